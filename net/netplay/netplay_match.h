// Match start, shutdown and cold reset.
//
// psx_netplay_start turns a finished PsxNetplayConfig into a running
// match: it plans the seats, derives the match's content identity (what
// every peer must agree on before a tick runs: this build, the session's
// mod plan and the title's netplay profile), chooses the transport, creates
// the peer session with the controller's callbacks, binds the rollback
// engine and the frame scheduler, and fills the controller state g_np. The
// program's entry calls, in order: psx_netplay_config_defaults,
// psx_netplay_apply_env, its own overrides, psx_netplay_start,
// psx_netplay_bind_cpu, psx_netplay_bind_guest_saves; psx_netplay_cold_reset
// when the console resets; psx_netplay_shutdown when the match ends or the
// program exits.
//
// This file also owns the memory-card and save-state sandboxes of a match
// (a guest never writes its own saves; a host playing with the guest's card
// never overwrites its own card 2), the hand-over of ICE connections from
// the lobby (the stash, which owns its agents until the session takes them
// or they are destroyed: never leaked), the transport rule and the seat
// mapping of the host relay over ICE.
//
// This build carries no ICE library: psx_transport_decide is asked with
// ICE unavailable, so a match that needs ICE is refused (-4) and every
// stashed agent is destroyed.
//
// Emulation thread only. Diagnostic lines go to standard error with the
// prefixes "tolvane: " and "psx_netplay: ", flushed at once; a few start
// decisions go to standard output.
#pragma once
#include <cstddef>
#include <cstdint>

struct PsxNetplayConfig;
struct vask_ice_signal;
struct vask_ice_agent;
struct vask_host_ice_seat;

constexpr int kNetplayIceStashEntries = 8;
constexpr uint32_t kNetplayCardBlobBytes = 4 + 2 * 131072;

// Start codes (netplay_start_failure_text turns them into words).
enum NetplayStartCode : int {
  kNetplayStartOk = 0,
  kNetplayStartRefused = -1,   // not enabled; profile not committed; spectator without a relay slot
  kNetplayStartSession = -2,   // the session could not be created
  kNetplayStartLan = -3,       // the LAN transport could not start
  kNetplayStartOnline = -4,    // the online connection could not start
  kNetplayStartIdentity = -5,  // a malformed session value or content identity
  kNetplayStartAdopt = -6,     // the handed-over ICE connection was lost
  kNetplayStartKey = -7,       // no match key where one is needed, or an unreadable key file
};

// 0 on success, else a code above. A failed start leaves no session (and
// no stashed ICE agent) behind.
int psx_netplay_start(const PsxNetplayConfig* config);
// Sends BYE, destroys the session, stops the rollback engine, leaves the
// sandboxes (the player's own cards and save folder are back in force),
// zeroes the state (keeping the CPU binding) and runs the cold reset.
void psx_netplay_shutdown();
// What a reset console must not carry over: the pad caches and traces, the
// per-frame records, the rollback engine's per-boot state, the overlay
// loader's remembered misses and the interrupt controller's resume latches.
void psx_netplay_cold_reset();
// While running: stores the save-state integrity pair, then a guest enters
// the guest sandbox and a host with the guest's card the host card sandbox
// (each once).
void psx_netplay_bind_guest_saves();

// The memory cards as one blob (1 byte per card present, 2 zero bytes,
// then both raw images, zeros for an absent card): its size
// (kNetplayCardBlobBytes) and checksum, or 0 when memory is short or an
// export fails. *blob (may be null) receives the bytes, freed by the
// caller with std::free.
uint32_t np_mc_blob_crc(uint32_t* crc, uint8_t** blob);

// The transport for a request (0 automatic, 1 ICE, 2 LAN): 2 host relay
// over ICE, 1 ICE, 0 LAN, -1 refused.
int psx_transport_decide(int transport, int ice_host_relay, int host_relay, int force_input_relay, int in_lobby,
                         int has_peer, int ice_available);
// Seats the host relay's connections: session_slots[i] is connection i's
// session slot. 0, or -1 with *error (also 0 on success) one of:
enum NetplayHubMapError : int {
  kHubMapOk = 0,
  kHubMapBadArguments = 1,
  kHubMapNoSlot = 2,          // a connected seat holds no session slot
  kHubMapTwoConnections = 3,  // two connections for one seat
  kHubMapSlotUnconnected = 4, // a session slot has no connection
};
int psx_ice_hub_map_seats(const int* port_map, int port_map_valid, int seats, int host_spectates,
                          const int* lobby_seats, int connections, int* session_slots, int* error);
const char* psx_ice_hub_map_error_text(int code);

// The ICE connections the lobby's waiting room made for this launch: 1
// when taken (any earlier stash is destroyed first), else 0.
int psx_netplay_ice_stash_from_lobby();
int psx_netplay_ice_stash_held();
// Destroys every held agent and empties the stash.
void psx_netplay_ice_stash_discard();
// Every ICE signal the lobby holds goes to the session (dropped on the host
// relay over ICE path).
void drain_lobby_signals();
// The session's signal for the lobby; null is ignored.
void host_on_signal(const vask_ice_signal* signal, void* user);

// Called when a match starts to switch presentation to the deterministic
// software GPU path; the program's start-up installs it. Null: none.
void psx_netplay_set_force_sw_gpu(void (*fn)());

// Tests: puts agents into the stash as a hand-over would, and replaces how
// agents are destroyed (null restores psx_lobby_ice_destroy_agent).
void psx_netplay_ice_stash_put_for_test(const vask_host_ice_seat* entries, int count, vask_ice_agent* guest, int host);
void psx_netplay_set_ice_agent_destroy_for_test(void (*destroy)(vask_ice_agent* agent));
// Tests: where drain_lobby_signals takes its signals from (null: the lobby).
void psx_netplay_set_signal_source_for_test(int (*poll)(int* type, int* flag, int* sender_seat, char* text,
                                                        int size));
