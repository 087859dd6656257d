// Pad record rules (see pad_record.h).
#include "runtime/sio/pad_record.h"

#include "runtime/sio/player_input.h"
#include "runtime/sio/sio.h"

namespace {
constexpr uint8_t kAxisCentre = 0x80;
// Sticks at rest wander a little around the centre; inside this band they
// are sent as centred so that sensor noise never reaches the other seat.
constexpr uint8_t kDeadZoneLow = 105, kDeadZoneHigh = 151;

uint8_t dead_zone(uint8_t v) { return v >= kDeadZoneLow && v <= kDeadZoneHigh ? kAxisCentre : v; }
}  // namespace

void psx_netplay_normalize_pad(PsxNetPad* pad) {
  if (!pad) return;
  pad->valid = 1;
  if (pad->type > kPadNegCon) pad->type = kPadDigital;
  if (pad->type == kPadDigital) {
    pad->lx = pad->ly = pad->rx = pad->ry = kAxisCentre;
  } else if (pad->type == kPadNegCon) {
    pad->lx = dead_zone(pad->lx);
  } else {
    pad->lx = dead_zone(pad->lx);
    pad->ly = dead_zone(pad->ly);
    pad->rx = dead_zone(pad->rx);
    pad->ry = dead_zone(pad->ry);
  }
}

void psx_pad_apply_to_sio(int port, const PsxNetPad& pad) {
  if (port < 0 || port > 3) return;
  // A multitap without analog mode cannot switch its pads' modes.
  if (sio_pad_on_multitap(port) && !sio_get_multitap_analog()) sio_set_pad_config_capable(port, 0);
  sio_set_pad_state_slot(port, pad.buttons);
  if (pad.type == kPadNegCon) {
    sio_set_pad_sticks(port, pad.lx, kAxisCentre, kAxisCentre, kAxisCentre);
    sio_set_pad_negcon(port, pad.rx, pad.ry, pad.ly);
  } else {
    sio_set_pad_sticks(port, pad.lx, pad.ly, pad.rx, pad.ry);
    sio_set_pad_negcon(port, 0, 0, 0);
  }
  sio_request_pad_type(port, pad.type > kPadNegCon ? int(kPadDigital) : int(pad.type));
}
