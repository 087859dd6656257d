// One ICE agent per peer pair, and the hold for signals that arrive before
// their agent exists.
//
// A vask_ice_agent wraps one libnice agent (RFC 5245 with trickle, UDP
// only): it builds the library's configuration from a VaskIceConfig, turns
// the library's callbacks (state, local candidate, end of gathering,
// received datagram) into queued data that the owner drains on its own
// thread, exchanges signalling messages (vask_ice_signal) with the peer
// through the lobby, and can fall back once to relay-only ICE through a
// TURN server. Signal texts are libnice's SDP lines; the states 0..5 are
// libnice's component states.
//
// Threads: each agent owns a GLib main context run by one thread of its
// own from creation to destruction (the library thread). The library's
// callbacks run there, or on the owner's thread inside a library call; they
// only fill the candidate queue, the receive ring, the gathering-done flag
// and the drop count under the agent's mutex, and store the state. Emits,
// pushes, restarts and destruction happen on the owner's thread, and no
// emit happens while the mutex is held. The TURN password is kept for the
// library and never printed.
//
// vask_sig_hold belongs to the host-side hub's thread and takes no lock.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int kVaskIceSignalTextBytes = 2048;  // with the terminating zero

// The public STUN server agents use when nothing else is configured.
constexpr char kVaskDefaultStunHost[] = "stun.l.google.com";
constexpr uint16_t kVaskDefaultStunPort = 19302;

// One signalling message. type: 1 local description, 2 remote
// description, 3 local candidate, 4 remote candidate, 5 end of
// candidates, 6 permission to gather. The receiving side turns an emitted
// 1 into a pushed 2 and an emitted 3 into a pushed 4.
struct vask_ice_signal {
  int type;
  uint8_t flag;  // type 6: gathering allowed; hub signals: the generation; else the sender's byte
  uint8_t slot;  // 255 when not set
  char text[kVaskIceSignalTextBytes];
};

struct vask_ice_agent;

// One seat of the host-side hub at launch: the guest's lobby seat and the
// agent connected to it (owned by whoever holds the record).
struct vask_host_ice_seat {
  int seat;
  vask_ice_agent* agent;
  char peer_id[64];
};

// Filled by the caller, read only during creation.
struct VaskIceConfig {
  const char* stun_host;  // null or empty: none
  uint16_t stun_port;     // 0: 3478
  const char* turn_host;  // used only when non-empty and both credentials are given
  uint16_t turn_port;     // 0: 3478
  const char* turn_username;
  const char* turn_password;
  const char* bind_address;  // null or empty: the library chooses
  uint16_t local_port;       // non-zero: the only local port
  uint8_t gather_early;      // the offering (controlling) side
  uint8_t force_relay;       // relay-only: no STUN, only relay candidates signalled or accepted
};

typedef void (*vask_ice_emit_fn)(const vask_ice_signal* signal, void* user);

// States (libnice's component states).
enum VaskIceState {
  VASK_ICE_IDLE = 0,
  VASK_ICE_GATHERING = 1,
  VASK_ICE_CONNECTING = 2,
  VASK_ICE_CONNECTED = 3,
  VASK_ICE_COMPLETED = 4,
  VASK_ICE_FAILED = 5,
};

constexpr int kVaskIceRecvSlots = 256;       // received datagrams waiting at most
constexpr int kVaskIceDatagramBytes = 2048;  // longest datagram kept
constexpr int kVaskIceCandQueue = 32;        // local candidates waiting for the poll
constexpr int kVaskIceDescBytes = 4096;      // a local description must be shorter

// A new agent, or null (null configuration, no memory, the library agent
// cannot be created). Prints one line when force_relay is set.
vask_ice_agent* vask_ice_agent_create(const VaskIceConfig* cfg, vask_ice_emit_fn emit, void* emit_user);
// Destroys the library agent, its thread and the record; *a becomes null.
void vask_ice_agent_destroy(vask_ice_agent** a);
// 0 or -1. Starts gathering, or marks it pending until the remote
// description arrives (answering side).
int vask_ice_agent_start_gathering(vask_ice_agent* a);
// Emits waiting local candidates (type 3) and the end of gathering (5).
void vask_ice_agent_poll(vask_ice_agent* a);
// Applies a signal from the peer (types 2, 4, 5, 6); others are ignored.
void vask_ice_agent_push_signal(vask_ice_agent* a, const vask_ice_signal* signal);
void vask_ice_agent_set_emit(vask_ice_agent* a, vask_ice_emit_fn emit, void* emit_user);
void vask_ice_agent_freeze(vask_ice_agent* a);
int vask_ice_agent_is_frozen(const vask_ice_agent* a);
int vask_ice_agent_state(const vask_ice_agent* a);  // 0 for null
// The length when connected (3 or 4) and the library took it, else -1.
int vask_ice_agent_send(vask_ice_agent* a, const uint8_t* data, size_t len);
// 0 and the oldest datagram (cut to size), or -1 when none or bad arguments.
int vask_ice_agent_recv(vask_ice_agent* a, uint8_t* buf, size_t size, size_t* len);
int vask_ice_agent_recv_at(vask_ice_agent* a, uint8_t* buf, size_t size, size_t* len, uint64_t* at_ms);
uint32_t vask_ice_agent_recv_drops(vask_ice_agent* a);
int vask_ice_agent_has_turn(const vask_ice_agent* a);
// At least one remote candidate accepted and none with a public IPv4 address.
int vask_ice_agent_remote_only_private(const vask_ice_agent* a);
int vask_ice_agent_remote_candidates(const vask_ice_agent* a);
int vask_ice_agent_remote_public_candidates(const vask_ice_agent* a);
int vask_ice_agent_is_force_relay(const vask_ice_agent* a);
int vask_ice_agent_relay_fallback_done(const vask_ice_agent* a);
void vask_ice_agent_mark_relay_fallback_done(vask_ice_agent* a);
// Restarts ICE relay-only (once per agent): 0, or -1 without TURN, after
// the fall-back already happened or when the library fails.
int vask_ice_agent_restart_force_relay(vask_ice_agent* a);
// The path kind ("relay", "srflx", "prflx", "host", "unknown") and the
// selected addresses ("ip:port"); each buffer may be null. Returns 0, or -1
// when addresses were asked for and no pair is selected.
int vask_ice_agent_selected_info(vask_ice_agent* a, char* kind, size_t kind_size, char* local, size_t local_size,
                                 char* remote, size_t remote_size);
// The selected pair's candidate lines (empty when none).
void vask_ice_agent_selected_candidates(vask_ice_agent* a, char* local, size_t local_size, char* remote,
                                        size_t remote_size);
const char* vask_ice_state_name(int state);

// Relay-only filtering of a description: candidate lines without
// " typ relay" are left out. Writes the result (the text unfiltered when
// the filtered one would not fit in 4095 bytes) and returns its length.
size_t vask_ice_filter_relay_sdp(const char* in, char* out, size_t out_size);
// 1 when the text is a dotted IPv4 address outside 10/8, 127/8,
// 169.254/16, 172.16/12 and 192.168/16.
int vask_ice_ipv4_is_public(const char* text);

// Tests: what the library thread does with one received datagram.
void vask_ice_agent_inject_recv_for_test(vask_ice_agent* a, const uint8_t* data, size_t len);

// ---- signal hold ---------------------------------------------------------------

constexpr int kVaskSigHoldQueues = 8;
constexpr int kVaskSigHoldItems = 24;

struct vask_sig_hold_item {
  vask_ice_signal signal;
  int slot;  // the sender's seat
};

struct vask_sig_hold_queue {
  char peer_id[64];
  vask_sig_hold_item* items;  // room for 24, allocated on first use; null: the queue is free
  int count;
  uint64_t created_ms;
};

struct vask_sig_hold {
  vask_sig_hold_queue queues[kVaskSigHoldQueues];
  uint32_t refused;
};

// 0 when stored, -1 otherwise (refusals for lack of room are counted).
int vask_sig_hold_push(vask_sig_hold* h, const char* peer_id, int slot, const vask_ice_signal* signal,
                       uint64_t now_ms);
int vask_sig_hold_count(const vask_sig_hold* h, const char* peer_id);
const vask_sig_hold_item* vask_sig_hold_get(const vask_sig_hold* h, const char* peer_id, int index);
void vask_sig_hold_drop(vask_sig_hold* h, const char* peer_id);
// Frees every queue (the refused count stays).
void vask_sig_hold_clear(vask_sig_hold* h);
// Frees every queue older than max_age_ms.
void vask_sig_hold_expire(vask_sig_hold* h, uint64_t now_ms, uint64_t max_age_ms);
