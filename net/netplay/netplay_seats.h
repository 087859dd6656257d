// Seat pads on the serial port: the controller ports a match connects, and
// how each seat's pad of an admitted tick reaches its port, the same way on
// every peer, so that the guest frame reads identical controllers
// everywhere.
//
// Seats map to ports through the match's port map (g_np_port_of_slot) when
// one is in force, else seat k plays port k (k - 1 while the host
// spectates: the host's own slot 0 has no pad). A port outside 0..3 gets
// nothing. Three publishers feed the ports: the session's publish callback
// in delay-sync mode, the input history in rollback mode and during a load
// barrier, and the rollback engine while it re-runs past ticks. Each keeps,
// for seats 0..4, the pad it applied and the tick it applied it for, which
// psx_netplay_sim_pad answers from.
//
// Emulation thread only.
#pragma once
#include <cstdint>

struct PsxNetPad;
struct vask_input_entry;

// Connects the ports a match of n seats uses and sets the multitap: with a
// port map, up to the highest mapped port (2 ports and no multitap up to
// port 1, at most 4); else 2, 3 or 4 ports by the seat count (one seat
// fewer while the host spectates), the multitap from 3 ports on. A port on
// the multitap stays configuration-capable only with multitap analog on.
// Returns the port count; *multitap (may be null) gets the multitap flag.
int force_session_pads_connected(int n, int* multitap = nullptr);
// Applies a pad to the seat's port. On the multitap without multitap
// analog the port shows a digital copy (same buttons, centred sticks).
void apply_pad_slot(int seat, const PsxNetPad& pad);

// The session's publish callback: the admitted row of input records, one
// per seat. A record that is not valid or shorter than a pad gives the
// neutral pad.
void host_publish(uint32_t tick, const vask_input_entry* row, int count, void* user);
// Applies every seat's input-history frame of the tick; seats without one
// keep their ports and cache entries. Returns the seat count.
int np_publish_hist_sio(uint32_t tick);
// An input record as a pad: the neutral pad (type 1) unless the record is
// valid and holds the eight pad bytes; normalised.
PsxNetPad np_entry_to_pad(const vask_input_entry* e);
// The rollback engine's callback: one seat's frame (axes as signed offsets
// from 0x80; a pad type above 3 reads as digital). Seats outside 0..4 are
// ignored; a seat at or above the seat count is cached but not applied.
void np_rb_apply_frame_slot(int seat, uint32_t tick, uint16_t buttons, int8_t axis1, int8_t axis2, uint8_t pad_type,
                            int8_t axis3, int8_t axis4);
// 1 and the seat's pad (seats 0..4) when the cached pad belongs to the
// current simulation tick; else 0.
int psx_netplay_sim_pad(int seat, PsxNetPad* out);
// Forgets every cached pad (cold reset, match start).
void np_sim_pad_cache_clear();

// Tests: replaces the answer of sio_pad_on_multitap (which has no
// multitap to report in this build); null restores it.
void np_seats_set_multitap_probe_for_test(int (*on_multitap)(int port));
