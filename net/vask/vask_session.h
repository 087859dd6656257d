// The peer session: one peer's end of a netplay match of 2 to 8 seats.
//
// A vask_session links the peers over its transport (vask_transport.h)
// with a small handshake (HELLO until a compatible peer is heard, READY
// until the match starts, START from the host), then exchanges every
// seat's input ahead of time in redundant bundles with acknowledgements,
// confirms each tick's input row by a digest that every peer must agree on
// before the tick is admitted (delay-sync mode), negotiates changes of the
// input delay, and watches the peers' liveness. Seat 0 is the host; an
// observer has local slot equal to the seat count and writes its relay slot
// into headers. Unoccupied seats play neutral inputs and never block.
//
// Everything happens when the owner calls vask_session_pump and the
// admission and send operations below: the session has no thread and takes
// no lock, and it belongs to the thread that pumps it. All tables are fixed
// arrays inside the record; the only allocations are the blocks of state
// transfers (one copy of ours, one buffer per source slot). Times are
// the session clock (the host's now_ms, else vask_os_monotonic_ms); only
// the creation stamp and the never-heard rule of the disconnect tests read
// the monotonic clock itself.
//
// Every operation accepts a null session and then returns its neutral
// value. Diagnostic lines go to standard error with the prefixes
// "velmor-net: " (handshake), "vask_state: " (transfer progress) and
// "velmor_net: " (full control queues), flushed at once.
#pragma once
#include <cstddef>
#include <cstdint>

#include "net/rollback/vask_input_history.h"
#include "net/vask/vask_ice.h"
#include "net/vask/vask_proto.h"
#include "net/vask/vask_transport.h"

constexpr uint32_t kVaskNoTick = 0xFFFFFFFFu;  // "nothing received" in frontiers and acknowledgements
constexpr uint32_t kVaskConfirmEntries = 128;  // row digests kept, index tick modulo 128
constexpr int kVaskSioQueueDepth = 32;
constexpr uint8_t kVaskMinDelay = 2;  // the range a delay change may ask for, in frames
constexpr uint8_t kVaskMaxDelay = 20;

struct vask_session_config {
  uint8_t seats;          // 2..8
  uint8_t local_slot;     // the local seat; equal to seats for an observer
  uint8_t relay_slot;     // non-zero: the slot written into headers (observers: at least seats)
  uint8_t input_delay;    // initial committed input delay in frames
  uint8_t redundancy;     // fewest recent ticks every bundle repeats
  uint32_t session_id;    // carried in every header
  uint32_t magic;         // header magic (kVaskProtoMagic)
  uint32_t occupied_mask;  // bit n: seat n is played; 0 means all
  // The match key (vask_auth.h): when key_len is non-zero every datagram is
  // sealed and checked under it. The session keeps its own prepared copy and
  // wipes it at destruction; the caller wipes this text.
  uint8_t key_len;
  char key_text[kVaskMatchKeyTextMax];
  // Non-zero: a guest takes a host's block only after answering no to the
  // host's probe for that very block (operation, argument, size and
  // checksum), the one way a block is ever sent to it; any other
  // STATE_BEGIN is dropped and counted. The match start sets it.
  uint8_t asked_state_only;
};

struct vask_session_host_ops {
  // Fills the local input of a tick. Required.
  void (*sample_local)(uint32_t tick, vask_input_entry* out, void* user);
  // An admitted row of seat-ordered entries (delay-sync mode). Required.
  void (*publish)(uint32_t tick, const vask_input_entry* row, int seats, void* user);
  // The session clock in ms; null: vask_os_monotonic_ms.
  uint64_t (*now_ms)(void* user);
  // An ICE signal for the lobby. Optional.
  void (*on_signal)(const vask_ice_signal* signal, void* user);
  void* user;
};

// Admission stall codes (vask_admit_stall_name gives their texts).
enum VaskAdmitStall {
  VASK_ADMIT_OK = 0,
  VASK_ADMIT_NOT_RUNNING = 1,
  VASK_ADMIT_STATE_XFER = 2,
  VASK_ADMIT_SIM_MISMATCH = 3,
  VASK_ADMIT_DESYNC = 4,
  VASK_ADMIT_WAIT_LOCAL_INPUT = 5,
  VASK_ADMIT_WAIT_REMOTE_INPUT = 6,
  VASK_ADMIT_WAIT_CONFIRM = 7,
};

// Session states.
enum VaskSessionState {
  VASK_SESSION_CONNECTING = 0,  // ICE agents gathering and checking
  VASK_SESSION_LINKING = 1,     // HELLO and READY every 100 ms
  VASK_SESSION_PEER_HEARD = 2,  // READY every 100 ms
  VASK_SESSION_RUNNING = 3,     // inputs flow, ticks are admitted
};

struct vask_session_stats {
  uint32_t sim_tick;
  uint8_t committed_delay;
  uint8_t local_slot;
  uint8_t seats;
  uint32_t running;
  uint32_t bye_seen;
  uint64_t ms_since_rx;       // 0 before any datagram
  uint32_t remote_frontier;   // highest tick held from any occupied remote seat
  int32_t remote_lead;        // remote_frontier - sim_tick
  uint32_t stall_code;
  uint32_t stall_count;
  uint32_t admitted;
  uint32_t stall_episodes;
  uint32_t stall_ms;
  uint32_t stall_max_ms;
  uint32_t desync, desync_tick, desync_local, desync_peer;
  uint32_t ice_state;
  char path[16];  // "lan" without ICE
  char path_local[96];
  char path_remote[96];
  uint32_t ice_drops;
  uint32_t state_busy;
  uint8_t state_op;
  uint32_t state_outgoing;
  uint32_t state_size;
  uint32_t state_done;
  uint32_t rx_count;
  uint32_t bundles_sent;
  // Datagrams dropped before use (vask_transport_drops) and state
  // transfers this peer never asked for.
  uint32_t keyed;
  uint32_t drop_unauthenticated;
  uint32_t drop_replayed;
  uint32_t drop_stranger;
  uint32_t drop_unasked_state;
  uint32_t state_receivers;
  uint32_t state_receivers_done;
  uint32_t state_inbound;
  uint32_t probe_mask, probe_replied;
  uint32_t gone_mask;
  int64_t peer_rx_age_ms[kVaskSlots];  // -1: local slot, beyond the seats, never heard
};

struct vask_arrival {
  uint32_t tick;
  uint64_t ms;  // 0: none recorded
};

struct vask_confirm_local {
  uint32_t tick;
  uint32_t digest;
  uint8_t valid;
  uint8_t sent;  // INPUT_CONFIRM went out at last_sent_ms
  uint64_t last_sent_ms;
};

struct vask_confirm_peer {
  uint32_t tick;
  uint32_t digest;
  uint8_t valid;
};

struct vask_sio_record {
  uint8_t b;
  uint32_t w;
  uint16_t h0, h1;
};

struct vask_modset_ack {
  char text[kVaskModsetAckMaxText + 1];
  uint8_t status;
};

// ---- state transfer records (vask_session_state.cpp) ---------------------------

constexpr uint32_t kVaskStateMaxBytes = 8388608;  // 8 MiB: the largest block a transfer moves
constexpr uint32_t kVaskStateChunkMapBytes = 937;  // 7496 bits, one per 1120-byte chunk of 8 MiB
constexpr int kVaskStateFocusSender = 8;           // focus value naming our own outgoing transfer

// Our outgoing transfer (at most one).
struct vask_state_sender {
  int active, done;  // out; every receiver acknowledged all of it
  uint8_t op, arg;
  uint32_t xfer_id;
  uint32_t size, checksum;  // 1..8 MiB; FNV-1a 32 of the data
  uint8_t* data;            // the session's copy, owned
  uint32_t receivers;       // mask of receiving seats
  uint32_t acked[kVaskSlots];         // bytes acknowledged contiguously
  uint64_t progress_ms[kVaskSlots];   // last advance (or time-out) of each receiver; 0 none yet
  uint32_t behind;                    // receivers whose latest report fell below their acknowledgement
  uint32_t behind_acked[kVaskSlots];  // the lowest such report since
  uint32_t cursor;                    // next offset to send
  uint64_t drive_ms, begin_ms, start_ms;
  int begin_sent;
  uint64_t log_ms;
  uint32_t logged_acked;
  int logged;
  uint32_t window;        // bytes allowed beyond the slowest acknowledgement
  uint32_t chunk_budget;  // chunks per drive at most
  uint32_t timeout_ms;    // silence after which a receiver is rewound
};

// A transfer coming in from one source slot.
struct vask_state_receiver {
  int active, complete;  // being received; arrived whole with the right checksum
  uint8_t op, arg;
  uint32_t xfer_id, size, checksum;
  uint32_t frontier;        // bytes received contiguously from offset 0
  uint32_t acked_frontier;  // the frontier last acknowledged
  uint8_t* data;            // zero-filled, size bytes, owned
  uint64_t ack_ms, start_ms;
  uint8_t chunk_map[kVaskStateChunkMapBytes];  // bit k: the chunk at k x 1120 arrived
};

// The last STATE_BEGIN taken from a slot; it outlives the receiver so that
// repeats of a finished transfer are still answered.
struct vask_state_last_begin {
  uint32_t xfer_id;  // 0: none
  uint32_t size, checksum;
  uint8_t op, arg;
  int complete;
  uint64_t full_ack_ms;
};

struct vask_state_probe {
  int active;
  int outgoing;           // this session asked
  uint32_t mask;          // seats asked (outgoing)
  uint32_t replied, yes;  // outgoing: who answered, who holds the block
  int reply_pending;      // incoming: awaits the owner's answer
  int answered;           // incoming: the answer went out
  int my_reply;           // incoming: that answer
  int awaiting_done;      // incoming: answered yes, waits for STATE_PROBE_DONE
  uint8_t op, arg;
  uint32_t size, value;
  uint64_t send_ms;
};

struct vask_state_probe_last {
  int valid;
  uint8_t op, arg;
  uint32_t size, value;
};

// ---- rollback control queues (vask_session_rb.cpp) ------------------------------

constexpr int kVaskRbQueueDepth = 32;
constexpr int kVaskRbCommitDepth = 256;

struct vask_rb_sync_entry {
  uint32_t episode, mismatch_tick, load_tick, target_tick;
  uint8_t corrected_seat, op, flags, sender;
};
struct vask_rb_seal_entry {
  uint32_t episode, seal_base_tick, target_tick, first_tick;
  uint8_t seat, row_count, sender;
  uint8_t rows[kVaskSealMaxRows][kVaskSealRowBytes];
};
struct vask_rb_baseline_entry {
  uint32_t episode, load_tick, digest, ready, value_a, value_b;
  uint8_t sender;
};
struct vask_rb_post_entry {
  uint32_t episode, tip_tick, digest, value;
  uint8_t flag, sender;
};
struct vask_rb_commit_entry {
  uint32_t tick, digest;
  uint8_t sender;
};
struct vask_rb_resolved_entry {
  uint32_t tick;
  uint8_t sender;
};

// One bounded FIFO of received control messages: read index, write index
// and count over a fixed array.
template <typename T, int N>
struct vask_rb_queue {
  T e[N];
  int read, write, count;
};

struct vask_session;

// The context an ICE hub agent's emit callback gets: its session and slot.
struct vask_session_hub_bridge {
  vask_session* session;
  int slot;
};

// One connected agent handed to vask_session_start_ice_hub_adopt.
struct vask_session_ice_pair {
  int slot;  // 1..7
  vask_ice_agent* agent;
};

struct vask_session {
  vask_session_config cfg;  // input_delay follows the committed delay
  vask_session_host_ops ops;
  vask_transport transport;

  // ICE (vask_session_ice.cpp); the session owns every agent here.
  VaskIceConfig ice_cfg;  // as given to the last start; read only at creation
  vask_ice_agent* ice_agent;  // the single agent of ICE mode
  vask_ice_agent* hub_agents[kVaskSlots];  // one per guest slot 1..7 in hub mode
  vask_session_hub_bridge hub_bridge[kVaskSlots];
  uint32_t hub_mask;  // slots with hub agents; 0 when not in hub mode
  uint64_t ice_start_ms;
  uint64_t ice_connected_ms;  // 0 until the agents first connected in this attempt

  // Handshake and liveness
  int state;     // VaskSessionState
  int host;      // local slot 0 and no observer
  int observer;  // local slot equals the seat count
  uint8_t wire_slot;
  uint8_t ready[kVaskSlots];
  uint8_t start_sent;
  uint8_t ready_started;
  uint64_t last_hello_ms, last_ready_ms;
  uint64_t created_ms;  // monotonic
  uint64_t last_rx_ms;  // 0 before the first accepted datagram
  uint64_t peer_rx_ms[kVaskSlots];  // 0 = never heard
  int bye_seen;
  uint32_t gone_mask;
  uint8_t peer_wire_version;  // another protocol version a peer spoke (255 for 0)
  uint32_t rx_count;
  uint32_t bundles_sent;
  uint32_t unasked_state_drops;  // STATE_BEGINs this peer never asked for

  // Inputs
  vask_ring local_ring;
  vask_ring rx_ring[kVaskSlots];  // the local slot's stays empty
  uint32_t sim_tick;
  uint8_t committed_delay;
  int delay_pending;
  uint8_t pending_delay;
  uint32_t delay_apply_tick;
  uint8_t delay_sync_sent;
  uint64_t last_delay_sync_ms;
  uint32_t rx_frontier[kVaskSlots];  // highest tick received contiguously (three or more seats)
  uint32_t peer_ack[kVaskSlots];     // what each seat reports having received from us
  uint8_t peer_ack_seen[kVaskSlots];
  uint32_t peer_ack2;  // two seats: the other seat's frontier
  uint32_t bundle_tick;
  int bundle_sent;
  uint64_t bundle_ms;
  int send_suppressed;
  vask_arrival arrival[kVaskSlots][kVaskRingEntries];
  vask_confirm_local confirm_local[kVaskConfirmEntries];
  vask_confirm_peer confirm_peer[kVaskConfirmEntries][kVaskSlots];
  int admits_rows;     // the owner admits through vask_session_try_admit (delay-sync)
  int inputs_arrived;  // a remote entry was stored since the pump last answered
  int desync;
  uint32_t desync_tick, desync_local, desync_peer;
  uint16_t rb_epoch;  // input epoch, +1 per hard resync

  // Admission statistics
  uint32_t stall_code;
  uint32_t stall_count;  // consecutive
  uint32_t admitted;
  uint32_t stall_episodes;
  uint64_t stall_start_ms;  // 0: no stall open
  uint32_t stall_ms, stall_max_ms;

  // Side channels
  vask_sio_record sio_queue[kVaskSioQueueDepth];
  int sio_read, sio_write, sio_count;
  char modset_text[kVaskModsetMaxText + 1];
  uint8_t modset_pending;
  vask_modset_ack modset_acks[kVaskSlots];
  uint32_t modset_ack_mask;

  // State transfer and probes
  vask_state_sender xfer_out;
  vask_state_receiver xfer_in[kVaskSlots];  // one per source slot
  vask_state_last_begin last_begin[kVaskSlots];
  vask_state_probe probe;
  vask_state_probe_last probe_last;  // the last probe finished with STATE_PROBE_DONE
  uint32_t xfer_counter;             // last transfer id taken
  uint32_t learned_window, learned_chunks;  // carried from one ICE transfer to the next
  int focus;  // taken transfer: 8 ours, 0..7 a source slot, -1 none
  int busy;   // a transfer or probe holds inputs back

  // Rollback control channel
  int rb_peer_slot;       // -1: none; else the only slot episode and state messages come from
  int rb_last_take_from;  // sender of the message taken last; -1 none
  uint32_t rb_ctrl_dropped;
  vask_rb_queue<vask_rb_sync_entry, kVaskRbQueueDepth> rb_sync;
  vask_rb_queue<vask_rb_seal_entry, kVaskRbQueueDepth> rb_seal;
  vask_rb_queue<vask_rb_baseline_entry, kVaskRbQueueDepth> rb_baseline;
  vask_rb_queue<vask_rb_post_entry, kVaskRbQueueDepth> rb_post;
  vask_rb_queue<vask_rb_commit_entry, kVaskRbCommitDepth> rb_commit;
  vask_rb_queue<vask_rb_resolved_entry, kVaskRbQueueDepth> rb_resolved;
};

// ---- seats, start, receive and liveness --------------------------------------

// A new session (state 0), or null: null arguments, sample_local or publish
// missing, seats outside 2..8, local_slot above seats, an observer whose
// relay slot is non-zero and below seats, or no memory.
vask_session* vask_session_create(const vask_session_config* cfg, const vask_session_host_ops* ops);
// Shuts the transport down and frees the session; *s becomes null.
void vask_session_destroy(vask_session** s);
// LAN to one peer (peer text null: learned from traffic), or as the hub of
// up to seven guests: 0 and state 1, or -1 when the bind fails.
int vask_session_start_lan(vask_session* s, const char* bind_text, const char* peer_text);
int vask_session_start_lan_hub(vask_session* s, const char* bind_text);
// ICE to one peer: 0 (state 0) or -1. The agent stays when only gathering
// fails.
int vask_session_start_ice(vask_session* s, const VaskIceConfig* cfg);
// One new agent per guest slot of the mask (bits 1..7, non-zero): 0 or -1.
int vask_session_start_ice_hub(vask_session* s, const VaskIceConfig* cfg, uint32_t slot_mask);
// Takes over connected (state 4) agents, 1..7 pairs: 0, or -1 with the
// agents left to the caller.
int vask_session_start_ice_hub_adopt(vask_session* s, const vask_session_ice_pair* pairs, int count);
// Takes over one connected agent as the single agent: 0 or -1.
int vask_session_adopt_ice_agent(vask_session* s, vask_ice_agent* agent);
// A signal for the hub agent of a slot: 0, or -1 for a bad slot or one
// without an agent.
int vask_session_push_signal_from(vask_session* s, int slot, const vask_ice_signal* signal);
// 0 without agents; the single agent's state; a hub: 5 when any failed,
// else the lowest state (4 when all are connected).
int vask_session_ice_state(const vask_session* s);
// One step: receive, handshake, bundles, delay announcements.
void vask_session_pump(vask_session* s);
// LAN: 1 when a datagram became readable within the time, else 0. Other
// transports sleep for the time and answer 0.
int vask_session_wait_recv(vask_session* s, int timeout_ms);
// BYE three times straight through the transport: 0, or -1 without one.
int vask_session_send_bye(vask_session* s);
int vask_session_is_running(const vask_session* s);
int vask_session_local_slot(const vask_session* s);  // -1 without a session
int vask_session_is_observer(const vask_session* s);
// Clears *out and fills it; a null output is ignored.
void vask_session_get_stats(const vask_session* s, vask_session_stats* out);
// 1 when the match should be treated as lost: a BYE, or no datagram for
// timeout_ms (timeout 0: only a BYE).
int vask_session_peer_disconnected(const vask_session* s, uint64_t timeout_ms);
// Restarts the liveness timers of every live seat (after a long local stall).
void vask_session_touch_peer_liveness(vask_session* s);
// 1 when that remote seat sent BYE.
int vask_session_peer_gone(const vask_session* s, int slot);
uint32_t vask_session_peer_gone_mask(const vask_session* s);
// ms since that remote seat's last datagram, or -1 (local slot, bad slot,
// never heard).
int64_t vask_session_peer_rx_age_ms(const vask_session* s, int slot);
// 1 when that occupied remote seat is gone or timed out.
int vask_session_peer_slot_disconnected(const vask_session* s, int slot, uint64_t timeout_ms);
// Mask of the occupied remote seats that are gone or timed out.
uint32_t vask_session_disconnected_peers(const vask_session* s, uint64_t timeout_ms);
// 0, or the other protocol version a peer spoke (-1 when it sent 0).
int vask_session_peer_wire_version_mismatch(const vask_session* s);
const char* vask_admit_stall_name(uint32_t code);
// Hands a signal from the lobby to the session's single ICE agent; ignored
// without one (a LAN session has none, and this build makes no agents).
void vask_session_push_signal(vask_session* s, const vask_ice_signal* signal);
const char* vask_version_string();

// ---- input exchange and delay negotiation ------------------------------------

// Delay-sync admission of a tick: 1 when admitted and published, else 0
// with the stall code set.
int vask_session_try_admit(vask_session* s, uint32_t tick);
// sim_tick + 1, then a pending delay change that is due takes effect.
void vask_session_advance(vask_session* s);
// Sets sim_tick; a pending change due by then takes effect.
void vask_session_set_sim_tick(vask_session* s, uint32_t tick);
uint32_t vask_session_sim_tick(const vask_session* s);
uint8_t vask_session_committed_delay(const vask_session* s);
// Announces a change of the input delay (clamped to 2..20) from
// sim_tick + 2 x delay + 8: 1 when announced or re-announced, 0 when not
// running or nothing changes.
int vask_session_request_delay_change(vask_session* s, int delay);
// Rollback mode: fills every missing local entry of tick .. tick + delay
// from one sample and sends a bundle; 1, or 0 when not running at that tick.
int vask_session_prepare_local_tip(vask_session* s, uint32_t tick);
// After a state load: the payload becomes the local entry of sim_tick ..
// sim_tick + delay - 1 and a bundle goes out at once. 0, or -1 when not
// running or the payload is missing or not 1..32 bytes.
int vask_session_prime_delay_inputs(vask_session* s, const uint8_t* payload, size_t len);
// A seat's stored entry of a tick (the local ring for the local slot).
int vask_session_peek_input(const vask_session* s, int slot, uint32_t tick, vask_input_entry* out);
// An occupied remote seat's received entry; an unoccupied seat answers 1
// with a neutral entry. 0 for the local slot or a bad slot.
int vask_session_peek_remote_input(const vask_session* s, int slot, uint32_t tick, vask_input_entry* out);
// Forgets every received input and acknowledgement.
void vask_session_clear_remote_inputs(vask_session* s);
// 1 and the first input desync found (each output may be null), else 0.
int vask_session_input_desync(const vask_session* s, uint32_t* tick, uint32_t* local_digest,
                              uint32_t* peer_digest);
// Starts a new input epoch with empty rings at tick 0 and sending
// suppressed; messages of the old epoch are ignored from then on.
void vask_session_hard_resync(vask_session* s);
void vask_session_set_input_send_suppress(vask_session* s, int suppress);
// Serial-port multi-transfer records, sent twice: 0, or -1 without a
// transport or before a peer was heard.
int vask_session_send_sio_multi_xfer(vask_session* s, uint8_t b, uint32_t w, uint16_t h0, uint16_t h1);
int vask_session_poll_sio_multi_xfer(vask_session* s, uint8_t* b, uint32_t* w, uint16_t* h0, uint16_t* h1);
// The mod-set text and its answers, each sent once.
int vask_session_send_modset(vask_session* s, const char* text);
// 1 and the pending text when it fits size (the pending text is consumed
// either way); 0 when none, or for a null or empty buffer.
int vask_session_take_modset(vask_session* s, char* buf, size_t size);
int vask_session_send_modset_ack(vask_session* s, uint8_t status, const char* text);
// 1 and the pending answer of the lowest slot (text cut to size - 1).
int vask_session_take_modset_ack(vask_session* s, uint8_t* status, char* buf, size_t size);

// ---- state transfer and probes (vask_session_state.cpp) ----------------------
//
// A block of 1..8 MiB (a save state, the memory cards, a key frame) goes
// from one peer to the others as acknowledged chunks of 1120 bytes. The
// operation code and argument are the owner's; the session gives three
// codes a rule: 5 is the only one a guest may send (to the host), the host
// sends and probes 0..4 and 6, and a probe of 1 or 4 is settled by the
// receiver's yes without the host's end message. While a transfer or probe
// runs the session is busy: bundles and admission wait.

// Starts our transfer (the data is copied): 0, or -1 when refused (no data,
// size outside 1..8 MiB, not running, an observer, a transfer active in
// either direction, a code this seat may not send, nobody to send to, or
// no memory).
int vask_session_state_begin(vask_session* s, uint8_t op, uint8_t arg, const uint8_t* data, uint32_t size);
// 1 while a state transfer or probe holds inputs back.
int vask_session_state_busy(const vask_session* s);
// 1 and the finished transfer (ours once every receiver has it, else the
// lowest slot's completed one), which becomes the focus; the data stays
// the session's until finished. Outputs may be null.
int vask_session_state_take_ready(vask_session* s, uint8_t* op, uint8_t* arg, const uint8_t** data, uint32_t* size);
// The same with the source slot (the local slot for our own).
int vask_session_state_take_ready_from(vask_session* s, int* slot, uint8_t* op, uint8_t* arg, const uint8_t** data,
                                       uint32_t* size);
// Releases the focused transfer (or, without a focus, a finished one, else
// everything), hard-resyncs when asked and computes the busy mark again.
void vask_session_state_finish(vask_session* s, int hard_resync);
// Releases one transfer: -1 all, the local slot our own, 0..7 that slot's
// incoming one. 0, or -1 for another slot.
int vask_session_state_finish_from(vask_session* s, int slot, int hard_resync);
// 1 when the slot left our transfer's receivers or our probe's mask.
int vask_session_state_drop_peer(vask_session* s, int slot);
// 1 and that receiver's acknowledged bytes and the size of our transfer.
int vask_session_state_progress(const vask_session* s, int slot, uint32_t* acked, uint32_t* size);
// Receivers of our transfer that have not acknowledged everything.
uint32_t vask_session_state_pending_receivers(const vask_session* s);
// Slots with an active incoming transfer.
uint32_t vask_session_state_inbound_mask(const vask_session* s);
// The host asks every receiver whether it holds a block (size and value):
// 0, or -1 when refused.
int vask_session_state_probe(vask_session* s, uint8_t op, uint8_t arg, uint32_t size, uint32_t value);
// 1 when every probed seat replied; *all_yes: every one holds the block.
int vask_session_state_probe_take_reply(vask_session* s, int* all_yes);
// 1 when that probed seat replied, with its answer.
int vask_session_state_probe_take_reply_from(vask_session* s, int slot, int* yes);
// 1 during our probe: its mask, who replied and who said yes.
int vask_session_state_probe_replies(const vask_session* s, uint32_t* mask, uint32_t* replied, uint32_t* yes);
// 1 when a probe from the host awaits this peer's answer, with its fields.
int vask_session_state_probe_pending(const vask_session* s, uint8_t* op, uint8_t* arg, uint32_t* size,
                                     uint32_t* value);
// Answers the pending probe: 0, or -1 when none is pending.
int vask_session_state_probe_reply(vask_session* s, int have);
// Ends our probe (STATE_PROBE_DONE when everyone said yes).
void vask_session_state_probe_finish(vask_session* s);

// ---- rollback control channel (vask_session_rb.cpp) --------------------------
//
// Six message types of the rollback engine, sent at once (epoch-tagged)
// and queued per type on receipt until the engine takes them, oldest
// first, each with its sender. Sends work only while running: 0 after
// sending, -1 when not running or encoding fails. Takes answer 1 and the
// oldest entry (every output may be null), or 0 when the queue is empty.

int vask_session_send_rb_sync(vask_session* s, uint32_t episode, uint32_t mismatch_tick, uint32_t load_tick,
                              uint32_t target_tick, uint8_t corrected_seat, uint8_t op, uint8_t flags);
int vask_session_take_rb_sync(vask_session* s, uint32_t* episode, uint32_t* mismatch_tick, uint32_t* load_tick,
                              uint32_t* target_tick, uint8_t* corrected_seat, uint8_t* op, uint8_t* flags);
// rows: row_count input frames (more than 24 are cut to 24); -1 also for
// null rows.
int vask_session_send_rb_seal_rows(vask_session* s, uint32_t episode, uint32_t seal_base_tick, uint32_t target_tick,
                                   uint8_t seat, uint32_t first_tick, const vask_input_frame* rows,
                                   uint16_t row_count);
// rows: at least 24 frames; frame k gets tick first_tick + k.
int vask_session_take_rb_seal_rows(vask_session* s, uint32_t* episode, uint32_t* seal_base_tick,
                                   uint32_t* target_tick, uint8_t* seat, uint32_t* first_tick, vask_input_frame* rows,
                                   uint16_t* row_count);
int vask_session_send_rb_baseline(vask_session* s, uint32_t episode, uint32_t load_tick, uint32_t digest,
                                  uint32_t ready, uint32_t value_a, uint32_t value_b);
int vask_session_take_rb_baseline(vask_session* s, uint32_t* episode, uint32_t* load_tick, uint32_t* digest,
                                  uint32_t* ready, uint32_t* value_a, uint32_t* value_b);
int vask_session_send_rb_post(vask_session* s, uint32_t episode, uint32_t tip_tick, uint32_t digest, uint32_t value,
                              uint8_t flag);
int vask_session_take_rb_post(vask_session* s, uint32_t* episode, uint32_t* tip_tick, uint32_t* digest,
                              uint32_t* value, uint8_t* flag);
int vask_session_send_rb_frame_commit(vask_session* s, uint32_t tick, uint32_t digest);
int vask_session_take_rb_frame_commit(vask_session* s, uint32_t* tick, uint32_t* digest);
int vask_session_send_rb_resolved(vask_session* s, uint32_t tick);
int vask_session_take_rb_resolved(vask_session* s, uint32_t* tick);
// The sender of the message taken last (here or a mod-set answer); -1 none.
int vask_session_rb_last_take_from(const vask_session* s);
// Messages dropped because their queue was full.
uint32_t vask_session_rb_ctrl_dropped(const vask_session* s);
// The one slot episode control and state messages are taken from (and
// transfers go to); -1 clears.
void vask_session_set_rb_peer_slot(vask_session* s, int slot);
// 1 and the highest tick held from an occupied remote seat (0 when none).
int vask_session_remote_tip(const vask_session* s, int slot, uint32_t* tick);
// ms since that seat's entry of the tick arrived (0 when ahead), or -1:
// local or bad slot, or no arrival recorded for exactly that tick.
int64_t vask_session_remote_arrival_age_ms(const vask_session* s, int slot, uint32_t tick);
