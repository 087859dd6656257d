// Per-seat input history (see vask_input_history.h for the record and rules).
#include "net/rollback/vask_input_history.h"

#include <cstdlib>
#include <cstring>

#include "runtime/sio/pad_record.h"
#include "runtime/sio/player_input.h"

namespace {

// Keeps each seat's frames in a ring indexed by tick modulo 128 and converts between pads, frames
// and the smaller contracts compared for corrections. Apart from a reset, writes pass slot_takes,
// so the tick in a slot never goes back, while reads demand an exact tick and miss a slot that has
// moved on. A guess from vask_ih_invent_hold_last is later overwritten at the same tick by
// vask_ih_promote. The reset must come first, because its seat count bounds the seat checks.
constexpr uint16_t kButtonsReleased = 0xFFFF;

bool seat_ok(const vask_input_hist* h, int seat) { return h && seat >= 0 && seat < h->seats; }

vask_input_frame* slot_of(vask_input_hist* h, int seat, uint32_t tick) {
  return &h->ring[seat][tick % kVaskIhRingTicks];
}

// A slot may be taken by tick when it is empty, holds that tick or an older
// one; a newer tick in it means tick lies more than a ring behind.
bool slot_takes(const vask_input_frame* s, uint32_t tick) { return !s->valid || s->tick <= tick; }

// The shared path of put and promote. An equal tick is accepted, which lets a received frame
// replace the guess made for it; after tick 130 took slot 2, a late tick 2 is refused.
int store(vask_input_hist* h, int seat, const vask_input_frame* f, int force_real) {
  if (!seat_ok(h, seat) || !f || !f->valid) return 0;
  vask_input_frame* s = slot_of(h, seat, f->tick);
  if (!slot_takes(s, f->tick)) return 0;
  *s = *f;
  if (force_real) s->invented = 0;
  return 1;
}

void neutral_frame(uint32_t tick, vask_input_frame* out) {
  std::memset(out, 0, sizeof *out);
  out->tick = tick;
  out->buttons = kButtonsReleased;
  out->valid = 1;
}

}  // namespace

void vask_ih_reset(vask_input_hist* h, int seats) {
  if (!h) return;
  std::memset(h, 0, sizeof *h);
  h->seats = seats < 1 ? 1 : seats > kVaskMaxSeats ? kVaskMaxSeats : seats;
}

int vask_ih_put(vask_input_hist* h, int seat, const vask_input_frame* f) { return store(h, seat, f, 0); }

int vask_ih_promote(vask_input_hist* h, int seat, const vask_input_frame* f) { return store(h, seat, f, 1); }

int vask_ih_get(const vask_input_hist* h, int seat, uint32_t tick, vask_input_frame* out) {
  if (!seat_ok(h, seat)) return 0;
  const vask_input_frame* s = &h->ring[seat][tick % kVaskIhRingTicks];
  if (!s->valid || s->tick != tick) return 0;
  if (out) *out = *s;
  return 1;
}

int vask_ih_invent_hold_last(vask_input_hist* h, int seat, uint32_t tick, vask_input_frame* out) {
  if (!seat_ok(h, seat)) return 0;
  vask_input_frame f;
  neutral_frame(tick, &f);
  // Newest first: tick-1 back to tick-128 (the last reads the slot tick is
  // about to take, before it is overwritten).
  for (uint32_t back = 1; back <= kVaskIhRingTicks && back <= tick; back++) {
    // The stored tick must match as well, since the slot may hold a frame from another lap of the
    // ring. The loop's bound on tick stops the subtraction at tick 0: for tick 5 it visits 4 down
    // to 0.
    const vask_input_frame* s = slot_of(h, seat, tick - back);
    if (s->valid && !s->invented && s->tick == tick - back) {
      f = *s;
      f.tick = tick;
      break;
    }
  }
  f.invented = 1;
  f.valid = 1;
  vask_input_frame* s = slot_of(h, seat, tick);
  // On refusal out stays untouched, so the caller must test the result before using the frame.
  if (!slot_takes(s, tick)) return 0;
  *s = f;
  if (out) *out = f;
  return 1;
}

void vask_ih_frame_to_contract(const vask_input_frame* f, vask_input_contract* out) {
  if (!f || !out) return;
  out->tick = f->tick;
  out->buttons = f->buttons;
  out->axis1 = f->axis1;
  out->axis2 = f->axis2;
  out->invented = f->invented;
}

void netplay_ih_pad_to_frame(const PsxNetPad* pad, uint32_t tick, int invented, vask_input_frame* out) {
  if (!out) return;
  PsxNetPad p = pad ? *pad : PsxNetPad{};
  psx_netplay_normalize_pad(&p);
  std::memset(out, 0, sizeof *out);
  out->tick = tick;
  out->buttons = p.buttons;
  // Byte 0 becomes -128, 0x80 becomes 0 and 0xFF becomes 127, so the whole byte range fits and
  // netplay_ih_frame_to_pad can reverse it exactly.
  out->axis1 = int8_t(int(p.lx) - 0x80);
  out->axis2 = int8_t(int(p.ly) - 0x80);
  out->axis3 = int8_t(int(p.rx) - 0x80);
  out->axis4 = int8_t(int(p.ry) - 0x80);
  out->pad_type = p.type;
  out->invented = invented ? 1 : 0;
  out->valid = 1;
}

void netplay_ih_frame_to_pad(const vask_input_frame* f, PsxNetPad* out) {
  if (!out) return;
  *out = PsxNetPad{};
  if (!f || !f->valid) return;
  out->buttons = f->buttons;
  out->lx = uint8_t(int(f->axis1) + 0x80);
  out->ly = uint8_t(int(f->axis2) + 0x80);
  out->rx = uint8_t(int(f->axis3) + 0x80);
  out->ry = uint8_t(int(f->axis4) + 0x80);
  out->type = f->pad_type;
  psx_netplay_normalize_pad(out);
}

void vask_input_contract_params_init_defaults(vask_input_contract_params* out) {
  if (out) *out = vask_input_contract_params{kVaskStickSmallDelta};
}

int vask_input_contract_stick_replace_decide(const vask_input_contract* predicted, const vask_input_contract* real,
                                             int completed_tick, const vask_input_contract_params* params,
                                             const vask_input_contract_ctx* ctx) {
  if (!predicted || !real) return 0;
  if (predicted->buttons != real->buttons) return 1;
  // Widened to int because the difference can reach 255, from -128 to 127.
  const int d1 = std::abs(int(predicted->axis1) - int(real->axis1));
  const int d2 = std::abs(int(predicted->axis2) - int(real->axis2));
  if (d1 == 0 && d2 == 0) return 2;
  vask_input_contract_params p;
  if (params) p = *params;
  else vask_input_contract_params_init_defaults(&p);
  const int tolerance = p.stick_tolerance > 0 ? p.stick_tolerance : 0;
  // With the default tolerance of 8, a move from 10 to 18 is still small and one from 10 to 19 is
  // not. A prediction not marked invented gets no tolerance at all.
  if (!predicted->invented || d1 > tolerance || d2 > tolerance) return 1;
  if (!completed_tick || !ctx || !ctx->promote_gate) return 1;
  return ctx->promote_gate(ctx->user) ? 3 : 1;
}
