// Seat pads on the serial port (see netplay_seats.h).
#include "net/netplay/netplay_seats.h"

#include "net/netplay/netplay_diag.h"

#include "net/netplay/netplay.h"
#include "net/netplay/netplay_config.h"
#include "runtime/sio/pad_record.h"
#include "net/vask/vask_proto.h"
#include "runtime/sio/player_input.h"
#include "runtime/sio/sio.h"

namespace {

// Five covers the highest seat that can reach a port: while the host spectates, seat 4 plays port
// 3.
constexpr int kCachedSeats = 5;  // seats 0..4 have a port at all
constexpr int kPorts = 4;
constexpr uint8_t kAxisCentre = 0x80;
constexpr uint16_t kPadBytes = 8;  // a PsxNetPad in a record's payload

// The tick says which frame the pad was applied for, and have tells a filled entry from a cleared
// one, whose tick is 0 as well.
struct SimPad {
  PsxNetPad pad;
  uint32_t tick;
  int have;
};
SimPad s_sim_pad_cache[kCachedSeats];

// Asked through a pointer so that a test can replace the answer. Port setup and pad application
// both use it and so agree on which ports are on the multitap.
int (*s_multitap_probe)(int port) = sio_pad_on_multitap;

void cache(int seat, uint32_t tick, const PsxNetPad& pad) {
  if (seat < 0 || seat >= kCachedSeats) return;
  s_sim_pad_cache[seat] = SimPad{pad, tick, 1};
}

// A seat the map does not cover gives -1. Without a map there is no upper bound (seat 6 gives port
// 6 or 5), so the caller must check the range, as apply_pad_slot does.
int seat_port(int seat) {
  if (g_np_port_map_valid) return seat >= 0 && seat < kNetplayMaxPortSlots ? g_np_port_of_slot[seat] : -1;
  return g_np_host_spectates ? seat - 1 : seat;
}

// The neutral pad: nothing pressed, centred, analog, present.
PsxNetPad neutral_pad() {
  PsxNetPad p;
  p.type = kPadAnalog;
  p.valid = 1;
  return p;
}

}  // namespace

// A record's payload is the eight pad bytes: buttons, four axes, type,
// present.
PsxNetPad np_entry_to_pad(const vask_input_entry* e) {
  PsxNetPad p = neutral_pad();
  if (!e || !e->valid || e->length < kPadBytes) return p;
  // Low byte first: bytes F7 FF give 0xFFF7. Bit 3, Start, is then clear, which note_local_apply
  // logs as 1.
  p.buttons = uint16_t(e->payload[0] | e->payload[1] << 8);
  p.lx = e->payload[2];
  p.ly = e->payload[3];
  p.rx = e->payload[4];
  p.ry = e->payload[5];
  // The type comes from a peer's record, so a value above the known range is turned into digital
  // before the pad is normalised.
  p.type = e->payload[6] > kPadNegCon ? uint8_t(kPadDigital) : e->payload[6];
  psx_netplay_normalize_pad(&p);
  return p;
}

namespace {

// The Start-button diagnostics watch what the local seat's port receives.
void note_local_apply(int seat, uint32_t tick, const PsxNetPad& pad) {
  if (seat != g_np.local_slot) return;
  np_diag_pad_edge("sio", seat, tick, pad.buttons);
  if (psx_start_bisect_enabled())
    psx_start_bisect_log("sio", tick, -1, -1, -1, (pad.buttons & (1u << 3)) ? 0 : 1, 0, psx_netplay_rb_tip_holding(),
                         psx_netplay_is_resimulating());
  if (psx_start_consumer_enabled()) psx_start_consumer_note(seat, tick, pad.buttons);
}

}  // namespace

// Two examples: seats mapped to ports 0, 1 and 3 give highest 3, so four ports and the multitap;
// four seats with a spectating host and no map give three pads, so three ports and the multitap.
// The loop connects ports below the count and disconnects none above it.
int force_session_pads_connected(int n, int* multitap) {
  int count = 2;
  int tap = 0;
  if (n <= 0) {
    // Nothing in play: the two plain ports.
  } else if (g_np_port_map_valid) {
    int highest = -1;
    for (int s = 0; s < n && s < kNetplayMaxPortSlots; ++s) {
      // Unmapped seats count as -1. If no seat is mapped, count becomes 0 and is raised to the two
      // plain ports below.
      const int p = g_np_port_of_slot[s] < 0 ? -1 : g_np_port_of_slot[s];
      if (p > highest) highest = p;
    }
    count = highest + 1;
    tap = 1;
    if (count <= 2) {
      count = 2;
      tap = 0;
    } else if (count > kPorts) {
      count = kPorts;
    }
  } else {
    // A spectating host holds a seat without a port.
    const int pads = g_np_host_spectates ? n - 1 : n;
    count = pads <= 2 ? 2 : pads >= kPorts ? kPorts : pads;
    tap = count > 2 ? 1 : 0;
  }
  sio_set_multitap(tap);
  for (int port = 0; port < count; ++port) {
    sio_connect_pad(port);
    sio_set_pad_config_capable(port, s_multitap_probe(port) && !sio_get_multitap_analog() ? 0 : 1);
  }
  if (multitap) *multitap = tap;
  return count;
}

void apply_pad_slot(int seat, const PsxNetPad& pad) {
  const int port = seat_port(seat);
  // Catches both the -1 of a seat without a port and the unbounded result seat_port can give
  // without a map.
  if (port < 0 || port >= kPorts) return;
  if (s_multitap_probe(port) && !sio_get_multitap_analog()) {
    // Pads on a multitap without analog mode are digital pads.
    sio_set_pad_connected(port, 1);
    sio_set_pad_config_capable(port, 0);
    PsxNetPad digital;
    digital.buttons = pad.buttons;
    digital.lx = digital.ly = digital.rx = digital.ry = kAxisCentre;
    digital.type = kPadDigital;
    digital.valid = 1;
    psx_pad_apply_to_sio(port, digital);
  } else {
    sio_set_pad_connected(port, 1);
    sio_set_pad_config_capable(port, 1);
    psx_pad_apply_to_sio(port, pad);
  }
}

void host_publish(uint32_t tick, const vask_input_entry* row, int count, void*) {
  if (!row || count <= 0) return;
  int n = g_np.seat_count < count ? g_np.seat_count : count;
  if (n > kCachedSeats) n = kCachedSeats;
  // Ports follow the smaller of seat count and row length, while the loop runs over the row. With
  // two seats and a row of four, seats 0 and 1 are applied and seats 2 and 3 only cached.
  force_session_pads_connected(n);
  for (int seat = 0; seat < count && seat < kCachedSeats; ++seat) {
    const PsxNetPad pad = np_entry_to_pad(&row[seat]);
    if (seat < g_np.seat_count) {
      apply_pad_slot(seat, pad);
      note_local_apply(seat, tick, pad);
    }
    cache(seat, tick, pad);
  }
}

int np_publish_hist_sio(uint32_t tick) {
  const int seats = g_np.seat_count;

  force_session_pads_connected(seats);
  for (int seat = 0; seat < seats && seat < kCachedSeats; ++seat) {
    vask_input_frame f;
    // A seat without a frame of the tick keeps what its port shows.
    if (!vask_ih_get(&g_np.input_hist, seat, tick, &f)) continue;
    PsxNetPad pad;
    netplay_ih_frame_to_pad(&f, &pad);
    apply_pad_slot(seat, pad);
    note_local_apply(seat, tick, pad);
    cache(seat, tick, pad);
  }
  return seats;
}

void np_rb_apply_frame_slot(int seat, uint32_t tick, uint16_t buttons, int8_t axis1, int8_t axis2, uint8_t pad_type,
                            int8_t axis3, int8_t axis4) {
  // Checked before anything is touched, so a frame for a seat outside the cache does not even
  // reconnect the ports.
  if (seat < 0 || seat >= kCachedSeats) return;
  vask_input_frame f{};
  f.tick = tick;
  f.buttons = buttons;
  f.axis1 = axis1;
  f.axis2 = axis2;
  f.axis3 = axis3;
  f.axis4 = axis4;
  f.pad_type = pad_type > kPadNegCon ? uint8_t(kPadDigital) : pad_type;
  f.valid = 1;
  PsxNetPad pad;
  netplay_ih_frame_to_pad(&f, &pad);
  force_session_pads_connected(g_np.seat_count);
  if (seat < g_np.seat_count) {
    apply_pad_slot(seat, pad);
    note_local_apply(seat, tick, pad);
  }
  cache(seat, tick, pad);
}

int psx_netplay_sim_pad(int seat, PsxNetPad* out) {
  if (seat < 0 || seat >= kCachedSeats || !out) return 0;
  const SimPad& c = s_sim_pad_cache[seat];
  // The tick must match exactly. A pad left from an earlier tick, or from a re-run of past ticks,
  // is refused, and *out stays untouched.
  if (!c.have || c.tick != psx_netplay_sim_tick()) return 0;
  *out = c.pad;
  return 1;
}

void np_sim_pad_cache_clear() {
  for (SimPad& c : s_sim_pad_cache) c = SimPad{};
}

void np_seats_set_multitap_probe_for_test(int (*on_multitap)(int port)) {
  s_multitap_probe = on_multitap ? on_multitap : sio_pad_on_multitap;
}
