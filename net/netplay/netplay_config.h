// A netplay match's configuration and the controller's state.
//
// PsxNetplayConfig is the plain record the program's entry fills in three
// layers (psx_netplay_config_defaults, psx_netplay_apply_env, then the
// command line or the launcher's negotiated launch) and hands to the match
// start. The start turns it into the one controller state record g_np and
// the few named statics beside it; every query about the running match
// (devices, presentation, save states, the debug server) is answered from
// them by the accessors below and by psx_netplay_active, psx_netplay_is_host,
// psx_netplay_local_port and psx_netplay_input_player (netplay.h).
//
// All fields are written on the emulation thread (start, frame barrier,
// shutdown). The accessors are plain loads and may be called from any
// thread; another thread may see a match half set up or torn down and uses
// the answer only as a hint. The TURN password lives only in g_np and the
// ICE configuration handed to the session: never logged or written out.
#pragma once
#include <cstddef>
#include <cstdint>

#include "net/rollback/vask_hash_confirm.h"
#include "net/rollback/vask_input_history.h"
#include "runtime/sio/player_input.h"

struct CPUState;
struct vask_session;

constexpr int kNetplayMaxPortSlots = 5;
constexpr size_t kNetplayEndpointChars = 64;  // with the terminating zero
constexpr size_t kNetplayMatchKeyChars = 129;  // 128 characters and the terminating zero

struct PsxNetplayConfig {
  int enabled;          // netplay requested; the start does nothing without it
  int local_slot;       // this peer's seat (0 = host)
  int spectator;        // this peer only watches
  int relay_slot;       // a spectator's relay slot (1..255, not below seats)
  int host_spectates;   // the host runs the match with a muted pad
  int port_map_valid;   // port_of_slot holds a seat-to-port map
  int port_of_slot[kNetplayMaxPortSlots];  // controller port 0..3 or -1 per seat
  int seats;            // playing seats
  int player_count;     // players for diagnostics; <= 0 means seats
  unsigned occupied_mask;  // seats a real peer occupies; 0 means all
  int input_player;     // local controller 0..3 this peer plays; other values mean 0
  int input_delay;      // ticks
  int prediction;       // rollback prediction depth, ticks
  int force_input_relay;
  int host_relay;
  int ice_host_relay;
  int force_turn;
  int transport;        // 0 automatic, 1 ICE, 2 LAN
  int mode;             // 0 delay-sync, 1 rollback
  int guest_memcard;
  char session_value[65];  // "" or 64 hexadecimal characters
  unsigned session_id;     // 0 is treated as 1
  char bind[kNetplayEndpointChars];  // "address:port"
  char peer[kNetplayEndpointChars];  // "" on a listening host
  // The match key's text (every datagram is sealed under it), or "". From
  // the launcher's room, a file (PSX_NET_KEY_FILE, --net-key-file) or
  // PSX_NET_KEY; never from the command line itself, where every local
  // user could read it.
  char match_key[kNetplayMatchKeyChars];
  int open_match;  // the player asked for a match without a key
  int match_key_unreadable;  // a key file was named but gave no key: the start refuses
};

// Zero-fills the record and sets the defaults (two seats, delay 2,
// prediction 4, session 1, bind "0.0.0.0:7777", input player -1,
// delay-sync). Null is ignored.
void psx_netplay_config_defaults(PsxNetplayConfig* config);
// Overrides fields from the PSX_NETPLAY and PSX_NET_* variables (an unset
// or empty variable changes nothing); last, rollback falls back to
// delay-sync when the title's netplay profile forbids it. Ranges are left
// to the start, which clamps them. Null is ignored.
void psx_netplay_apply_env(PsxNetplayConfig* config);
// Reads a match key file: its first line without surrounding blanks, at
// most 128 characters. 0, or -1 (nothing written) when the file cannot be
// read, is empty or holds a longer line.
int psx_netplay_read_key_file(const char* path, char* out, size_t size);

// The controller state. Groups owned by the match start, input staging,
// frame finish and load/save transfers are filled there; this header fixes
// the record.
struct PsxNetplayState {
  vask_session* session;  // null when none
  // Local input staging.
  PsxNetPad sampled_pad;
  int sampled;
  PsxNetPad live_pad;
  int live;
  int sample_latch;
  uint32_t sample_tick;
  int active;  // 1 from a successful start until shutdown
  int seat_count;  // 2..5
  int local_slot;  // a spectator's equals the seat count
  int spectator;
  int host_spectates;
  int input_player;  // 0..3
  // Frame admission.
  int admitted;
  uint32_t admit_tick;
  // Guest save sandbox: what it replaced.
  int guest_sandbox;
  char saved_state_dir[512];
  char saved_card_path[2][512];
  uint32_t save_integrity[2];
  // Load/save and memory-card transfers.
  int transfer_state;
  int transfer_slot;
  uint32_t transfer_size;
  int transfer_flags;
  int guest_card;        // copy of guest_memcard
  int guest_card_ready;  // the guest's card has arrived (1 when none is awaited)
  int host_card_sandbox;
  int card2_had_path;
  int ice;      // transport: both 0 LAN, ice alone ICE, ice_hub alone host relay over ICE
  int ice_hub;
  int turn_configured;
  int force_input_relay;
  int is_host;
  int input_delay;  // D, ticks
  int prediction;   // P, 2..16
  unsigned session_id;  // after the profile mix
  unsigned start_counter;
  int stun_port, turn_port;
  char stun_host[128];
  char turn_host[128];
  char turn_user[192];
  char turn_password[128];
  char local_address[kNetplayEndpointChars];
  char bind[kNetplayEndpointChars];
  char peer[kNetplayEndpointChars];
  char match[32];  // "hosted_lobby" or "direct_ip"
  char lobby_server[256];
  char lobby_id[64];
  CPUState* cpu;  // kept across shutdown
  vask_hash_confirm hash_confirm;
  int rollback;
  vask_input_hist input_hist;
};

extern PsxNetplayState g_np;
// Controller port of each seat (all -1 without a port map), kept after
// shutdown like the other statics below except the two flags.
extern int g_np_port_of_slot[kNetplayMaxPortSlots];
extern int g_np_port_map_valid;
extern int g_np_host_spectates;
// Seats remote peers occupy (occupied seats below the seat count, minus
// the local seat).
extern unsigned g_np_peer_seats;
// Seat count, kept after shutdown for psx_netplay_release_pads.
extern int g_np_slot_count;
extern char g_np_diag_arch[24];  // "ice_host_relay", "server_relay", "p2p" or "host_relay"
extern int g_np_diag_configured;
extern int g_np_diag_player_count;
extern int g_np_diag_max_players;

// Zero-fills the state record except the CPU binding and clears the
// host-spectates and port-map flags: what every shutdown leaves.
void psx_netplay_state_clear();

// Datagrams the match's session dropped before use (all 0 without one).
struct PsxNetplayDrops {
  int keyed;                 // the match seals its datagrams under a key
  uint32_t unauthenticated;  // no valid code, or a reflection of this peer's own
  uint32_t replayed;
  uint32_t stranger;         // from an address that holds no seat
  uint32_t unasked_state;    // state transfers this peer never asked for
};
void psx_netplay_drops(PsxNetplayDrops* out);

// Running and the session itself runs frames.
int psx_netplay_is_running();
// Running over ICE and the session's ICE agent has failed.
int psx_netplay_ice_failed();
// "none" when not running, else "ice_hub", "ice" or "lan".
const char* psx_netplay_transport_name();
// Session present and the flag set (the active flag is not tested).
int psx_netplay_is_spectator();
int psx_netplay_host_spectates();
// The local slot while running, else -1.
int psx_netplay_local_slot();
// The seat count while running, else 0.
int psx_netplay_seat_count();
unsigned psx_netplay_peer_seats();
// Copies the match shape into text (cut, terminated) when text and size
// are non-zero and the player counts through the non-null pointers;
// returns whether a match was configured since load.
int psx_netplay_diag_snapshot(char* text, size_t size, int* max_players, int* players);
// The emulated CPU's state record, for digests; survives shutdown.
void psx_netplay_bind_cpu(CPUState* cpu);
// Back to canonical session pads for the last seat count (2..4).
void psx_netplay_release_pads();
