// Lobby signalling, TURN credentials and relay glue (see lobby_signal.h).
#include "net/lobby/lobby_signal.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "net/lobby/lobby_client.h"
#include "net/lobby/lobby_clock.h"
#include "net/lobby/lobby_messages.h"
#include "net/vask/vask_host_ice.h"
#include "net/vask/vask_host_relay.h"
#include "net/vask/vask_platform.h"
#include "runtime/platform/platform_crypto.h"

namespace {

// With a lifetime of 600 seconds, a request at age 539 is skipped (539 + 60 < 600), while one at
// age 540 goes out.
constexpr int64_t kTurnRefreshMarginSecs = 60;  // credentials this close to expiry are asked for again
constexpr int kRingEntries = 32;
constexpr size_t kRingTextBytes = 2048;
constexpr uint64_t kStashLifetimeMs = 60000;  // launch agents nobody took by then are destroyed
constexpr int kDefaultStunPort = 3478;

struct RingEntry {
  int type;
  int flag;
  int seat;  // the sender's seat in the member table, -1 when none
  char from[40];
  char text[kRingTextBytes];
};

// The head is the oldest entry and the tail the next one to write. They are equal both when the
// ring is empty and when it is full, so count tells the two apart.
struct Ring {
  RingEntry e[kRingEntries];
  int head, tail, count;
  int accept;
};
// Zeroed at start, so accept is 0 and pushes are ignored until psx_lobby_set_ice_signal_accept
// turns them on.
Ring s_ring{};

// The ICE agents a launch prepared for the match start.
struct IceLaunchStash {
  // Set by commit alone. Until then both take calls refuse, however many agents were added.
  int pending;
  int hub;  // 1: host hub records, 0: the guest agent
  int seats;
  vask_host_ice_seat seat[kLobbyIceStashSeats];
  vask_ice_agent* guest;
  uint64_t created_ms;
  // Why the last launch or handover failed. It outlives a discard, and is cleared by prepare,
  // lobby_ice_clear_error or a successful take.
  char error[200];
};
IceLaunchStash s_il{};

vask_host_ice* g_host_ice = nullptr;
vask_host_relay* g_host_relay = nullptr;
int g_relay_host_pref = 1;
int g_relay_via_ice_pref = 1;

// Discarding the stash destroys agents through this pointer, so a test can put its own function in
// place.
void (*s_destroy_agent)(vask_ice_agent*) = vask_host_ice_destroy_agent;

// TURN lifetimes are counted in wall-clock seconds, which can jump, so their users also check for
// a time before the obtained time. The stash age uses the monotonic clock instead.
int64_t wall_secs() { return int64_t(lobby_wall_ms() / 1000); }

// A zero ttl means the lifetime is unknown: such credentials are never dropped as expired, and
// never count as fresh enough to skip a request.
bool turn_lifetime_known() { return g_lc.turn.valid && g_lc.turn_obtained_at > 0 && g_lc.turn.ttl_secs != 0; }

bool linked_in_room() { return g_lc.connected && g_lc.socket >= 0 && g_lc.in_room; }

int send_signal_to(const char* player_id, int type, int flag, const char* text) {
  if (!linked_in_room()) return -1;
  static char msg[kLobbyQueueTextBytes];
  if (lobby_msg_signal(g_lc.join.lobby_id, player_id, type, flag, text, msg, 4608) < 0) return -1;
  lobby_send(msg);  // a full queue drops the signal silently
  return g_lc.connected ? 0 : -1;  // a frame that could not be written disconnects
}

void host_ice_send_signal(const char* peer_id, int type, int flag, const char* text, void*) {
  send_signal_to(peer_id ? peer_id : "", type, flag, text);
}

int host_relay_send(const char* text, void*) {
  if (!linked_in_room()) return -1;
  if (text && std::strlen(text) <= kLobbyMaxTextBytes) queue_send(text);
  if (g_lc.upgraded) flush_pending();
  return 0;
}

// The empty-id check keeps a local player without an id from matching a member whose id is also
// empty.
int local_seat() {
  for (int i = 0; i < g_lc.member_count; ++i)
    if (g_lc.local_player_id[0] && !std::strcmp(g_lc.members[i].player_id, g_lc.local_player_id))
      return g_lc.members[i].slot;
  return -1;
}

}  // namespace

// The result points into the live member table, so use it at once and do not keep it past the next
// table update.
const PsxLobbyMember* lobby_member_by_id(const char* player_id) {
  if (!player_id || !player_id[0]) return nullptr;
  for (int i = 0; i < g_lc.member_count; ++i)
    if (!std::strcmp(g_lc.members[i].player_id, player_id)) return &g_lc.members[i];
  return nullptr;
}

vask_host_ice* lobby_host_ice() { return g_host_ice; }

void lobby_signal_ring_push(int type, int flag, const char* from, int seat, const char* text) {
  if (!s_ring.accept) return;
  // When full, the oldest signal gives way to the newest. With head and tail both at 5, head moves
  // to 6 and slot 5 is overwritten.
  if (s_ring.count == kRingEntries) {
    s_ring.head = (s_ring.head + 1) % kRingEntries;
    --s_ring.count;
  }
  RingEntry& e = s_ring.e[s_ring.tail];
  e.type = type;
  e.flag = flag;
  e.seat = seat;
  std::snprintf(e.from, sizeof e.from, "%s", from ? from : "");
  std::snprintf(e.text, sizeof e.text, "%s", text ? text : "");
  s_ring.tail = (s_ring.tail + 1) % kRingEntries;
  ++s_ring.count;
}

// A launch calls this first, then adds seats or sets the guest, then commits. The discard resets
// the whole record but keeps the error text, so the fields are filled and the error cleared after
// it.
void lobby_ice_stash_prepare(int is_host) {
  psx_lobby_ice_discard();
  s_il.error[0] = 0;
  s_il.hub = is_host ? 1 : 0;
  s_il.created_ms = lobby_mono_ms();
}

// On 0 the stash owns the agent and destroys it if nobody takes it. On -1 nothing was stored and
// the agent stays with the caller.
int lobby_ice_stash_add_seat(int seat, const char* player_id, vask_ice_agent* agent) {
  if (s_il.seats >= kLobbyIceStashSeats) return -1;
  vask_host_ice_seat& r = s_il.seat[s_il.seats++];
  r.seat = seat;
  r.agent = agent;
  std::snprintf(r.peer_id, sizeof r.peer_id, "%.39s", player_id ? player_id : "");
  return 0;
}

void lobby_ice_stash_set_guest(vask_ice_agent* agent) { s_il.guest = agent; }

// Agents gathered so far are destroyed, and later take calls return failure without replacing this
// text.
void lobby_ice_stash_fail(const char* error) {
  psx_lobby_ice_discard();
  std::snprintf(s_il.error, sizeof s_il.error, "%s", error ? error : "");
}

void lobby_ice_stash_commit() { s_il.pending = 1; }

void lobby_ice_clear_error() { s_il.error[0] = 0; }

void lobby_signal_relay_step() {
  if (!g_host_relay) g_host_relay = vask_host_relay_create();
  if (!g_host_relay) return;
  const PsxLobbyMatchCaps& c = g_lc.match_caps;
  int port = 0;
  // The last colon is used, so "[::1]:7777" gives 7777. Trailing characters, an empty number or a
  // value outside 1..65535 leave the port at 0.
  if (const char* colon = std::strrchr(g_lc.local_bind, ':')) {
    char* end = nullptr;
    const long v = std::strtol(colon + 1, &end, 10);
    if (end && !*end && v >= 1 && v <= 65535) port = int(v);
  }
  VaskHostRelayArgs a{};
  // This relay and the ICE hub exclude each other through relay_via_ice: the relay needs it clear,
  // the hub step needs it set. The update below runs even when active is 0, so the relay is told
  // to stand down.
  a.active = linked_in_room() && c.valid && c.relay_host && !g_lc.launch_pending && !g_lc.join.local_is_spectator &&
                     !c.relay_via_ice
                 ? 1
                 : 0;
  a.is_host = g_lc.is_host;
  if (a.is_host && !port) a.active = 0;  // a host without a usable bind port has nothing to open
  a.port = uint16_t(port);
  a.host_endpoint = g_lc.join.host_endpoint;
  a.send_json = host_relay_send;
  vask_host_relay_update(g_host_relay, &a);
}

void lobby_signal_hub_step() {
  if (!g_host_ice) g_host_ice = vask_host_ice_create();
  // Checked before the early return, so an old stash is released even when no hub could be
  // created. The age runs from prepare, not from commit.
  if (s_il.pending && lobby_mono_ms() - s_il.created_ms > kStashLifetimeMs) psx_lobby_ice_discard();
  if (!g_host_ice) return;
  const PsxLobbyMatchCaps& c = g_lc.match_caps;
  const int seat = local_seat();
  VaskHostIceArgs a{};
  a.is_host = g_lc.is_host;
  a.local_slot = seat;
  a.active = g_lc.connected && g_lc.socket >= 0 && seat >= 0 && g_lc.in_room && !g_lc.launch_pending &&
                     !g_lc.launched && !g_lc.join.local_is_spectator && c.valid && c.relay_host && c.relay_via_ice
                 ? 1
                 : 0;
  VaskHostIcePeerArg peers[kVaskHostIcePeers];
  int n = 0;
  // The host lists the other player members, up to the array's size, leaving out spectators,
  // members without an id and itself. A guest lists the host alone, and stays inactive while the
  // host is missing from the table or has no seat.
  if (g_lc.is_host) {
    for (int i = 0; i < g_lc.member_count && n < kVaskHostIcePeers; ++i) {
      const PsxLobbyMember& m = g_lc.members[i];
      if (m.is_spectator || !m.player_id[0] || !std::strcmp(m.player_id, g_lc.local_player_id)) continue;
      peers[n++] = {m.player_id, m.slot};
    }
  } else {
    const PsxLobbyMember* h = lobby_member_by_id(g_lc.host_player_id);
    if (h && h->slot >= 0) peers[n++] = {h->player_id, h->slot};
    else a.active = 0;
  }
  a.peers = peers;
  a.count = n;
  if (g_lc.turn.valid && g_lc.turn.stun_host[0]) {
    a.stun_host = g_lc.turn.stun_host;
    a.stun_port = uint16_t(g_lc.turn.stun_port < 1 ? kDefaultStunPort : g_lc.turn.stun_port);
  }
  a.emit_signal = host_ice_send_signal;
  a.send_json = host_relay_send;
  vask_host_ice_update(g_host_ice, &a);
}

void lobby_signal_teardown() {
  lobby_signal_relay_leave();
  psx_lobby_ice_discard();
  vask_host_ice_destroy(&g_host_ice);
}

// The relay object is kept, so the next relay step reuses it instead of creating another.
void lobby_signal_relay_leave() {
  if (g_host_relay) vask_host_relay_leave(g_host_relay);
}

// Safe to repeat: the reset clears the seat count and the guest, so a second call finds no agent
// to destroy. The error is carried over the reset so the launcher can still read why a launch
// failed.
void psx_lobby_ice_discard() {
  for (int i = 0; i < s_il.seats && i < kLobbyIceStashSeats; ++i)
    if (s_il.seat[i].agent) s_destroy_agent(s_il.seat[i].agent);
  if (s_il.guest) s_destroy_agent(s_il.guest);
  char keep[sizeof s_il.error];
  std::memcpy(keep, s_il.error, sizeof keep);
  s_il = IceLaunchStash{};
  std::memcpy(s_il.error, keep, sizeof keep);
}

void psx_lobby_clear_signals() { s_ring.head = s_ring.tail = s_ring.count = 0; }
// Gates new pushes only; signals already waiting can still be polled after it is turned off.
void psx_lobby_set_ice_signal_accept(int flag) { s_ring.accept = flag != 0; }
int psx_lobby_ice_available() { return vask_host_ice_available(); }

int psx_lobby_set_relay_host_pref(int flag) { return g_relay_host_pref = flag ? 1 : 0; }
int psx_lobby_relay_host_pref() { return g_relay_host_pref; }
int psx_lobby_set_relay_via_ice_pref(int flag) { return g_relay_via_ice_pref = flag ? 1 : 0; }
int psx_lobby_relay_via_ice_pref() { return g_relay_via_ice_pref; }

int psx_lobby_host_ice_status(VaskHostIceStatus* out) {
  if (!out) return 0;
  std::memset(out, 0, sizeof *out);
  if (g_host_ice) vask_host_ice_status(g_host_ice, out);
  return out->mode != 0;
}

int psx_lobby_host_relay_status(VaskHostRelayStatus* out) {
  if (!out) return 0;
  std::memset(out, 0, sizeof *out);
  if (g_host_relay) vask_host_relay_status(g_host_relay, out);
  return out->role != 0;
}

void psx_lobby_host_relay_release_port() {
  if (g_host_relay) vask_host_relay_release_port(g_host_relay);
}

// Returns the number of seats handed over, which may be 0, or -1 on failure. With 3 seats stashed
// and a capacity of 2 it fails but leaves the stash pending, so the caller can try again with a
// larger array before the stash expires.
int psx_lobby_ice_take_hub(vask_host_ice_seat* out, int capacity) {
  if (!out || capacity < 1) return -1;
  if (s_il.pending && s_il.hub) {
    if (capacity < s_il.seats) {
      std::snprintf(s_il.error, sizeof s_il.error, "output array too small for %d seats", s_il.seats);
      return -1;
    }
    const int n = s_il.seats;
    std::memcpy(out, s_il.seat, sizeof(vask_host_ice_seat) * size_t(n));
    s_il = IceLaunchStash{};  // the agents are the caller's now
    return n;
  }
  // A reason recorded earlier, such as a failed launch, is more useful than this general one and
  // is kept.
  if (!s_il.error[0]) std::snprintf(s_il.error, sizeof s_il.error, "no ICE hub handover is pending");
  return -1;
}

vask_ice_agent* psx_lobby_ice_take_guest_agent() {
  if (s_il.pending && !s_il.hub && s_il.guest) {
    vask_ice_agent* a = s_il.guest;
    // The pointer is copied out first and the record reset by assignment. psx_lobby_ice_discard
    // would destroy the agent being handed over.
    s_il = IceLaunchStash{};
    return a;
  }
  if (!s_il.error[0]) std::snprintf(s_il.error, sizeof s_il.error, "no ICE guest handover is pending");
  return nullptr;
}

const char* psx_lobby_ice_launch_error() { return s_il.error; }
void psx_lobby_ice_destroy_agent(vask_ice_agent* agent) { vask_host_ice_destroy_agent(agent); }

// The outputs get their empty values first, so with nothing waiting the caller sees type 0, seat
// -1 and empty texts. Null outputs are skipped. An entry is consumed even when a small buffer cuts
// its text; 2048 bytes hold any entry whole.
int psx_lobby_poll_signal_full(int* type, int* flag, int* sender_seat, char* from, int from_size, char* text,
                               int size) {
  if (type) *type = 0;
  if (flag) *flag = 0;
  if (sender_seat) *sender_seat = -1;
  if (from && from_size > 0) from[0] = 0;
  if (text && size > 0) text[0] = 0;
  if (!s_ring.count) return 0;
  const RingEntry& e = s_ring.e[s_ring.head];
  if (type) *type = e.type;
  if (flag) *flag = e.flag;
  if (sender_seat) *sender_seat = e.seat;
  if (from && from_size > 0) std::snprintf(from, size_t(from_size), "%s", e.from);
  if (text && size > 0) std::snprintf(text, size_t(size), "%s", e.text);
  s_ring.head = (s_ring.head + 1) % kRingEntries;
  --s_ring.count;
  return 1;
}

int psx_lobby_poll_signal(int* type, int* flag, char* text, int size) {
  return psx_lobby_poll_signal_full(type, flag, nullptr, nullptr, 0, text, size);
}
int psx_lobby_poll_signal_from(int* type, int* flag, int* sender_seat, char* text, int size) {
  return psx_lobby_poll_signal_full(type, flag, sender_seat, nullptr, 0, text, size);
}

const char* psx_lobby_match_key() { return g_lc.match_key; }

void lobby_match_key_forget() { plat_secure_zero(g_lc.match_key, sizeof g_lc.match_key); }

// The old key is wiped before any check, so every failure leaves the host without a key.
// Spectators are dealt the key too, as only the host itself and members without an id are passed
// over.
int lobby_match_key_deal() {
  lobby_match_key_forget();
  if (!linked_in_room() || !g_lc.is_host) return -1;
  uint8_t raw[32];
  if (vask_os_random_bytes(raw, sizeof raw) != 0) return -1;
  char key[sizeof g_lc.match_key];
  // Each byte becomes two lowercase digits, 0x0a giving "0a". The last one, i = 31, writes at 62
  // and 63 with its terminator at 64, so match_key must hold at least 65 bytes.
  for (size_t i = 0; i < sizeof raw; ++i) std::snprintf(key + 2 * i, 3, "%02x", raw[i]);
  plat_secure_zero(raw, sizeof raw);
  int r = 0;
  static char msg[kLobbyQueueTextBytes];
  for (int i = 0; i < g_lc.member_count && r == 0; ++i) {
    const PsxLobbyMember& m = g_lc.members[i];
    if (!m.player_id[0] || !std::strcmp(m.player_id, g_lc.local_player_id)) continue;
    // Each copy goes to its member alone; one that is not sent (a full
    // queue) would leave that member keyless, so the start stops.
    if (lobby_msg_signal(g_lc.join.lobby_id, m.player_id, kSignalMatchKey, 0, key, msg, 4608) < 0 ||
        !lobby_send(msg) || !g_lc.connected)
      r = -1;
  }
  // The buffer is static and would otherwise keep the last key message after the return.
  plat_secure_zero(msg, sizeof msg);
  // The host adopts the key only once every copy was accepted for sending.
  if (r == 0) std::memcpy(g_lc.match_key, key, sizeof key);
  plat_secure_zero(key, sizeof key);
  return r;
}

// A refused key leaves the current one unchanged. The text must not be null, since its length is
// taken unchecked.
void lobby_match_key_receive(const char* from, const char* text) {
  // The host alone deals the key: a member's forged copy would otherwise
  // give the match a key the host does not hold (or one the forger knows).
  // (The host's own key reaches it this way only from a hand-off record.)
  if (!from || !from[0] || !g_lc.host_player_id[0] || std::strcmp(from, g_lc.host_player_id) != 0) {
    std::fprintf(stderr, "psx_lobby: a match key from \"%s\" refused (not the room's host)\n", from ? from : "");
    return;
  }
  const size_t n = std::strlen(text);
  bool hex = n == sizeof g_lc.match_key - 1;
  // Upper and lower case both pass. The cast is needed because isxdigit is undefined for negative
  // char values.
  for (size_t i = 0; hex && i < n; ++i) hex = std::isxdigit(static_cast<unsigned char>(text[i])) != 0;
  if (!hex) {
    std::fprintf(stderr, "psx_lobby: a malformed match key from the host refused\n");
    return;
  }
  std::memcpy(g_lc.match_key, text, n + 1);
}

int psx_lobby_send_signal(int type, int flag, const char* text) { return send_signal_to("", type, flag, text); }
// Returns 0 both when a request was queued and when the held credentials are still fresh; -1 means
// not connected.
int psx_lobby_request_turn_credentials() {
  if (!psx_lobby_connected()) return -1;
  const int64_t now = wall_secs();
  if (turn_lifetime_known() && now >= g_lc.turn_obtained_at &&
      now - g_lc.turn_obtained_at + kTurnRefreshMarginSecs < g_lc.turn.ttl_secs)
    return 0;
  queue_send("{\"op\":\"get_turn_credentials\"}");
  g_lc.turn_requested = 1;
  return 0;
}

PsxLobbyTurnCredentials psx_lobby_turn_credentials() {
  const int64_t now = wall_secs();
  // Credentials obtained at 1000 with a ttl of 600 are returned up to 1599 and wiped from 1600 on.
  // A clock set back before 1000 wipes them too, as their age can no longer be told.
  if (turn_lifetime_known() && (now < g_lc.turn_obtained_at || now - g_lc.turn_obtained_at >= g_lc.turn.ttl_secs)) {
    std::memset(&g_lc.turn, 0, sizeof g_lc.turn);
    g_lc.turn_obtained_at = 0;
    g_lc.turn_requested = 0;
  }
  return g_lc.turn;
}

// Null restores the real destroyer. psx_lobby_ice_destroy_agent does not go through this hook.
void lobby_signal_set_agent_destroyer_for_test(void (*destroy)(vask_ice_agent*)) {
  s_destroy_agent = destroy ? destroy : vask_host_ice_destroy_agent;
}
