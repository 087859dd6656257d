// Automatch (see lobby_automatch.h): the queue operations, the server's
// automatch messages and errors, and the latency probe to the server's
// probe endpoint.
#include "net/lobby/lobby_automatch.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "net/lobby/lobby_client.h"
#include "net/lobby/lobby_clock.h"
#include "net/lobby/lobby_messages.h"
#include "net/lobby/lobby_rooms.h"
#include "net/vask/vask_platform.h"

// All the functions here share this one state object. The latency and the socket start at -1
// because 0 is a real value for both: a reply can arrive within the same millisecond, and a
// descriptor can be 0.
PsxLobbyAutomatch g_am = [] {
  PsxLobbyAutomatch a{};
  a.rtt_ms = -1;
  a.probe_socket = -1;
  return a;
}();

namespace {

constexpr uint64_t kProbeTimeoutMs = 2000;
// Longest exemption array text, both brackets included but not the terminating null.
constexpr size_t kExemptArrayChars = 767;

void am_log(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
}

// Ends the current attempt with a text for the player. The text is copied and cut to the size of
// the error field, so callers may pass a local buffer. Ticket, match and offer fields stay as they
// are.
void fail_with(const char* text) {
  g_am.state = kAutomatchFailed;
  g_am.queue_requested = 0;
  std::snprintf(g_am.error, sizeof g_am.error, "%s", text);
  am_log("psx_lobby: automatch failed: %s\n", g_am.error);
}

// Returns to idle and forgets the ticket and the offer. The error text, the ruleset list and the
// measured latency survive. Clearing rtt_sent lets the same measurement be reported again for the
// next ticket.
void match_reset() {
  g_am.state = kAutomatchIdle;
  g_am.ticket_id[0] = 0;
  g_am.match_id[0] = 0;
  g_am.queued_secs = 0;
  g_am.pool = 0;
  g_am.rtt_sent = 0;
  g_am.queue_requested = 0;
  g_am.answer_deadline_ms = 0;
  std::memset(&g_am.found, 0, sizeof g_am.found);
}

// Can be called with no probe open. Zeroing the send time is what allows probe_send to start
// another one; the endpoint and any measured latency are kept.
void probe_close() {
  if (g_am.probe_socket >= 0) {
    vask_socket_t s = g_am.probe_socket;
    vask_os_socket_destroy(&s);
  }
  g_am.probe_socket = -1;
  g_am.probe_sent_ms = 0;
}

// The text of a value as the server sent it, for the size limits the
// protocol puts on nested objects.
size_t dumped_chars(const LobbyJson& v) { return v.dump().size(); }

// Without a usable probe object the earlier endpoint stays in force. A malformed endpoint string
// also keeps the earlier host and port, while magic and type are still replaced.
void probe_endpoint_from(const LobbyJson& msg) {
  const LobbyJson* p = json_get_object(msg, "probe");
  if (!p || dumped_chars(*p) > 255) return;
  char ep[160];
  if (json_get_str(*p, "endpoint", ep, sizeof ep) && ep[0]) {
    // The split is at the last colon: "host:9000" gives the 4 characters "host" and port 9000.
    const char* colon = std::strrchr(ep, ':');
    if (colon && colon[1]) {
      const int port = std::atoi(colon + 1);
      const size_t n = size_t(colon - ep);
      if (port > 0 && port <= 65535 && n < sizeof g_am.probe_host) {
        std::memcpy(g_am.probe_host, ep, n);
        g_am.probe_host[n] = 0;
        g_am.probe_port = port;
      }
    }
  }
  // The magic is a 32-bit value; a number above INT_MAX must not clamp.
  const LobbyJson* mg = json_find(*p, "magic");
  g_am.probe_magic = mg && mg->is_number_integer() ? uint32_t(mg->get<int64_t>()) : 0;
  g_am.probe_type = json_get_int(*p, "type", 200);
}

// Reads the pool size from the first object in "titles" and ignores later ones. With no such array
// the old number stays; an array with no object in it, or one whose first object is too long,
// gives 0.
void pool_from(const LobbyJson& msg) {
  const LobbyJson* t = json_find(msg, "titles");
  if (!t || !t->is_array()) return;
  g_am.pool = 0;
  for (const LobbyJson& e : *t) {
    if (!e.is_object()) continue;
    if (dumped_chars(e) <= 511) g_am.pool = json_get_int(e, "pool", 0);
    break;
  }
}

// Reports the latency at most once per ticket. The flag is set only when the message was accepted
// for sending, so a failed attempt can be repeated by a later call.
void send_rtt_once() {
  if (g_am.rtt_sent || g_am.rtt_ms < 0) return;
  char text[64];
  if (lobby_msg_automatch_rtt(g_am.rtt_ms, text, sizeof text) > 0 && queue_send(text)) g_am.rtt_sent = 1;
}

// Sends one probe datagram when an endpoint is known and none is in
// flight; on any failure nothing is kept.
void probe_send() {
  if (!g_am.probe_host[0] || g_am.probe_port <= 0 || g_am.probe_sent_ms) return;
  vask_sockaddr_in dst;
  if (vask_os_resolve_sockaddr(g_am.probe_host, uint16_t(g_am.probe_port), &dst) != 0) return;
  vask_socket_t s = vask_os_socket_create_dgram();
  if (!vask_os_socket_valid(s)) return;
  // The poll reads until nothing is left, so a blocking socket would stall it there.
  if (vask_os_set_nonblocking(s) != 0) {
    vask_os_socket_destroy(&s);
    return;
  }
  const uint64_t now = lobby_mono_ms();
  const uint32_t nonce = lobby_automatch_nonce(now);
  uint8_t d[14];
  lobby_automatch_probe_datagram(g_am.probe_magic, g_am.probe_type, nonce, d);
  if (vask_os_sendto(s, d, sizeof d, &dst) != int(sizeof d)) {
    vask_os_socket_destroy(&s);
    return;
  }
  // Must come before the assignments below, because it clears both the socket and the send time.
  probe_close();
  g_am.probe_socket = s;
  g_am.probe_nonce = nonce;
  // A send time of 0 means none in flight; a clock reading 0 counts as 1.
  g_am.probe_sent_ms = now ? now : 1;
}

// Each byte is widened to unsigned before shifting, so a high top byte does not shift into the
// sign bit of an int. Bytes 01 02 00 00 give 513.
int read_u32le(const uint8_t* p) { return int(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24); }

// Replaces the whole list with the server's answer. The endpoint is read first because the probe
// at the end needs it.
void on_rulesets_ok(const LobbyJson& m) {
  g_am.rulesets_ok = 1;
  g_am.ruleset_count = 0;
  probe_endpoint_from(m);
  const LobbyJson* arr = json_get_array(m, "rulesets");
  if (arr) {
    for (const LobbyJson& e : *arr) {
      // Entries beyond the fixed capacity are dropped. The count grows only when an entry is
      // stored, so skipped ones leave no gaps.
      if (g_am.ruleset_count >= kLobbyAutomatchRulesets) break;
      if (!e.is_object() || dumped_chars(e) > 1023) continue;
      PsxLobbyAutomatchRuleset r{};
      json_get_str(e, "id", r.id, sizeof r.id);
      json_get_str(e, "label", r.label, sizeof r.label);
      json_get_str(e, "caps_summary", r.caps_summary, sizeof r.caps_summary);
      json_get_str(e, "game_version", r.game_version, sizeof r.game_version);
      r.max_slots = json_get_int(e, "max_slots", 2);
      if (!r.id[0]) continue;
      g_am.rulesets[g_am.ruleset_count++] = r;
    }
  }
  am_log("psx_lobby: automatch %d ruleset(s) for \"%s\"\n", g_am.ruleset_count, g_lc.game_name);
  // Probing now gives the latency a chance to be known before the player queues.
  if (g_am.ruleset_count > 0 && g_am.rtt_ms < 0) probe_send();
}

void on_queued(const LobbyJson& m) {
  g_am.state = kAutomatchQueued;
  g_am.error[0] = 0;
  g_am.queue_requested = 0;
  json_get_str(m, "ticket_id", g_am.ticket_id, sizeof g_am.ticket_id);
  g_am.queued_secs = 0;
  pool_from(m);
  probe_endpoint_from(m);
  // With no latency yet, a probe is started and the poll reports the result when the reply comes.
  // Otherwise it is reported here, which does nothing if the queue request already carried it.
  if (g_am.rtt_ms < 0) probe_send();
  else send_rtt_once();
  am_log("psx_lobby: automatch queued (pool=%d)\n", g_am.pool);
}

void on_found(const LobbyJson& m) {
  std::memset(&g_am.found, 0, sizeof g_am.found);
  json_get_str(m, "match_id", g_am.match_id, sizeof g_am.match_id);
  const LobbyJson* opp = json_get_object(m, "opponent");
  if (opp && dumped_chars(*opp) <= 511) {
    json_get_str(*opp, "handle", g_am.found.opponent_handle, sizeof g_am.found.opponent_handle);
    json_get_str(*opp, "discord_username", g_am.found.discord_username, sizeof g_am.found.discord_username);
    json_get_str(*opp, "country", g_am.found.country, sizeof g_am.found.country);
  }
  // Top-level keys only: the opponent object is not where these live.
  LobbyJson top = LobbyJson::object();
  for (auto it = m.begin(); it != m.end(); ++it)
    if (it.key() != "opponent") top[it.key()] = it.value();
  json_get_str(top, "ruleset_id", g_am.found.ruleset_id, sizeof g_am.found.ruleset_id);
  json_get_str(top, "ruleset_label", g_am.found.ruleset_label, sizeof g_am.found.ruleset_label);
  g_am.found.est_rtt_ms = json_get_int(top, "est_rtt_ms", -1);
  g_am.accept_secs = json_get_int(top, "accept_secs", 15);
  // The server gives a duration, which is turned into a point on the local monotonic clock: 15
  // seconds becomes now plus 15000 ms. Zero or a negative number makes the offer expire at once.
  g_am.answer_deadline_ms = lobby_mono_ms() + 1000ull * uint64_t(g_am.accept_secs > 0 ? g_am.accept_secs : 0);
  g_am.state = kAutomatchFound;
  am_log("psx_lobby: automatch found opponent=\"%s\" est_rtt=%d ms, %d s to answer\n", g_am.found.opponent_handle,
         g_am.found.est_rtt_ms, g_am.accept_secs);
}

void on_cancelled(const LobbyJson& m) {
  char reason[32] = "";
  json_get_str(m, "reason", reason, sizeof reason);
  const int cooldown = json_get_int(m, "cooldown_secs", 0);
  // The reset has to precede fail_with, since it would otherwise turn the failed state back into
  // idle.
  match_reset();
  const bool timeout = !std::strcmp(reason, "timeout");
  // A timeout without cooldown reports a lapsed offer. A timeout or "declined" with a cooldown of
  // 30 reports "30 Second Cooldown For Declining". Other combinations just end in idle.
  if (timeout && cooldown < 1) {
    fail_with("The offer lapsed before you answered");
  } else if ((timeout || !std::strcmp(reason, "declined")) && cooldown >= 1) {
    char text[64];
    std::snprintf(text, sizeof text, "%d Second Cooldown For Declining", cooldown);
    fail_with(text);
  }
}

}  // namespace

// Multiplying by an odd constant and the xor are both one-to-one on 32 bits, so clock readings
// that differ in their low 32 bits give different nonces.
uint32_t lobby_automatch_nonce(uint64_t mono_ms) { return (uint32_t(mono_ms) * 0x9E3779B1u) ^ 0x9E3779B9u; }

// Layout, low byte first: magic in bytes 0 to 3, type in 4 and 5, nonce in 6 to 9, zeros in 10 to
// 13. Shifting keeps this independent of the host's byte order. Type 0 is sent as 200, which is C8
// 00 on the wire.
void lobby_automatch_probe_datagram(uint32_t magic, int type, uint32_t nonce, uint8_t out[14]) {
  const uint16_t t = uint16_t(type ? type : 200);
  for (int i = 0; i < 4; i++) out[i] = uint8_t(magic >> (8 * i));
  out[4] = uint8_t(t);
  out[5] = uint8_t(t >> 8);
  for (int i = 0; i < 4; i++) out[6 + i] = uint8_t(nonce >> (8 * i));
  std::memset(out + 10, 0, 4);
}

// Needs to be called repeatedly while a probe is in flight; it returns at once when there is none.
void lobby_automatch_probe_poll() {
  if (g_am.probe_socket < 0 || !g_am.probe_sent_ms) return;
  uint8_t buf[64];
  for (;;) {
    vask_sockaddr_in src;
    int would_block = 0;
    const int n = vask_os_recvfrom(g_am.probe_socket, buf, sizeof buf, &src, &would_block);
    if (n < 0) break;
    // The nonce is expected at offset 6, where the request carried it, so 10 bytes are the
    // minimum. Datagrams that are shorter or carry another nonce are skipped and reading goes on.
    if (n < 10 || uint32_t(read_u32le(buf + 6)) != g_am.probe_nonce) continue;
    const uint64_t now = lobby_mono_ms();
    uint64_t rtt = now > g_am.probe_sent_ms ? now - g_am.probe_sent_ms : 0;
    // A reply that is picked up late still counts, but is reported as 2000 ms at most.
    if (rtt > kProbeTimeoutMs) rtt = kProbeTimeoutMs;
    g_am.rtt_ms = int(rtt);
    am_log("psx_lobby: automatch probe %s:%d rtt=%d ms\n", g_am.probe_host, g_am.probe_port, g_am.rtt_ms);
    probe_close();
    // If the queue request is still unanswered, nothing is sent here; on_queued reports the
    // latency once the ticket exists.
    if (g_am.state == kAutomatchQueued) send_rtt_once();
    return;
  }
  // Checked after the socket has been drained, so a reply already waiting wins over the timeout.
  // The latency stays -1 and a later probe_send may try again.
  if (lobby_mono_ms() - g_am.probe_sent_ms > kProbeTimeoutMs) {
    am_log("psx_lobby: automatch probe timed out (%s:%d) -- queueing without a latency estimate\n", g_am.probe_host,
           g_am.probe_port);
    probe_close();
  }
}

// Asks once per connection state: repeated calls return 0 without sending until a reset clears the
// flag. The flag is set only after the message was queued, so a failure can be retried.
int psx_lobby_automatch_request_rulesets() {
  if (!g_lc.connected || !g_lc.game_name[0]) return -1;
  if (g_am.rulesets_requested) return 0;
  char text[256];
  if (lobby_msg_automatch_rulesets(g_lc.game_name, text, sizeof text) <= 0 || !queue_send(text)) return -1;
  g_am.rulesets_requested = 1;
  return 0;
}

int psx_lobby_automatch_available() { return g_am.rulesets_ok && g_am.ruleset_count > 0; }
int psx_lobby_automatch_ruleset_count() { return g_am.ruleset_count; }

// Returns 1 with a copy of the entry, or 0 with the output untouched.
int psx_lobby_automatch_ruleset_get(int index, PsxLobbyAutomatchRuleset* out) {
  if (!out || index < 0 || index >= g_am.ruleset_count) return 0;
  *out = g_am.rulesets[index];
  return 1;
}

// A null or empty id selects the first ruleset in the list, which fails if none has been received.
// Returns 0 once the request is sent and -1 otherwise.
int psx_lobby_automatch_queue(const char* ruleset_id, int mods_enabled, const char* exemptions) {
  const char* rid = ruleset_id;
  if (!rid || !rid[0]) {
    if (g_am.ruleset_count <= 0 || !g_lc.connected || !g_am.rulesets[0].id[0]) return -1;
    rid = g_am.rulesets[0].id;
  } else if (!g_lc.connected) {
    return -1;
  }
  // Only one attempt may run at a time. queue_requested covers the gap between sending the request
  // and the server's answer, when the state does not show it yet.
  if (g_am.state == kAutomatchQueued || g_am.state == kAutomatchFound || g_am.state == kAutomatchAccepted ||
      g_am.queue_requested)
    return -1;
  if (std::strlen(g_lc.disc_fingerprint) != 64) {
    g_am.state = kAutomatchFailed;
    std::snprintf(g_am.error, sizeof g_am.error, "%s", "this build cannot fingerprint its disc, so it cannot queue");
    am_log("psx_lobby: automatch failed: %s\n", g_am.error);
    return -1;
  }
  // The exemption array, pieces split at ';' and newline, never trimmed.
  char exempt[kExemptArrayChars + 2] = "[";
  size_t len = 1;
  const char* p = exemptions ? exemptions : "";
  while (*p) {
    const size_t n = std::strcspn(p, ";\n");
    // 159 characters is what fits in the piece buffer with its terminator. Empty pieces, as
    // between two separators, are skipped.
    if (n >= 1 && n <= 159) {
      char piece[160], esc[kLobbyEscExemption];
      std::memcpy(piece, p, n);
      piece[n] = 0;
      const size_t e = json_escape(piece, esc, sizeof esc);
      // Two quotes, plus a comma unless this is the first piece. For "a;b" the length goes from 1
      // to 4 to 8, and the closing bracket makes it 9.
      const size_t add = (len > 1 ? 1 : 0) + e + 2;
      // The extra 1 reserves room for the closing bracket.
      if (len + add + 1 > kExemptArrayChars) {
        fail_with("too many mod exemptions to declare");
        return -1;
      }
      len += std::snprintf(exempt + len, sizeof exempt - len, "%s\"%s\"", len > 1 ? "," : "", esc);
    }
    p += n;
    // Steps over the separator, but not over the terminating null, which ends the loop.
    if (*p) p++;
  }
  exempt[len++] = ']';
  exempt[len] = 0;
  // This does not wait for a reply, so the request below still carries -1; the result follows in a
  // separate message.
  if (g_am.rtt_ms < 0) probe_send();
  char text[2048];
  if (lobby_msg_automatch_queue(g_lc.game_name, lobby_effective_version(), g_lc.disc_fingerprint, rid, mods_enabled,
                                exempt, g_am.rtt_ms, text, sizeof text) <= 0 ||
      !lobby_send(text))
    return -1;
  g_am.error[0] = 0;
  // The state is left alone until the server answers. A request that already held a measured
  // latency counts as having reported it.
  g_am.queue_requested = 1;
  g_am.rtt_sent = g_am.rtt_ms >= 0;
  return 0;
}

// Only sends the request; the local state changes when the server's cancellation message arrives.
int psx_lobby_automatch_cancel() {
  if (!g_lc.connected) return -1;
  char text[64];
  if (lobby_msg_automatch_cancel(text, sizeof text) <= 0 || !lobby_send(text)) return -1;
  return 0;
}

int psx_lobby_automatch_state() { return g_am.state; }
int psx_lobby_automatch_queued_secs() { return g_am.queued_secs; }
int psx_lobby_automatch_pool() { return g_am.pool; }
const char* psx_lobby_automatch_error() { return g_am.error; }
int psx_lobby_automatch_room() { return g_am.room_from_automatch; }

int psx_lobby_automatch_found_get(PsxLobbyAutomatchFound* out) {
  if (!out || g_am.state != kAutomatchFound) return 0;
  // The caller's own value is saved before the copy overwrites it, and stands only if no deadline
  // is set.
  const int left = out->seconds_left;
  *out = g_am.found;
  out->seconds_left = left;
  if (g_am.answer_deadline_ms) {
    const uint64_t now = lobby_mono_ms();
    // Rounds up, so 14001 ms left shows as 15 and the count reaches 0 only at the deadline itself.
    out->seconds_left = now >= g_am.answer_deadline_ms ? 0 : int((g_am.answer_deadline_ms - now + 999) / 1000);
  }
  return 1;
}

// Answers the current offer. Accepting changes the state without waiting for the server's
// confirmation, so a second call fails. Declining resets the match, which erases match_id, so the
// message has to be built first.
int psx_lobby_automatch_accept(int accept) {
  if (!g_lc.connected || g_am.state != kAutomatchFound) return -1;
  char text[160];
  if (lobby_msg_automatch_accept(g_am.match_id, accept, text, sizeof text) <= 0 || !lobby_send(text)) return -1;
  if (accept) g_am.state = kAutomatchAccepted;
  else match_reset();
  return 0;
}

void psx_lobby_automatch_refuse_local(const char* reason) {
  fail_with(reason && reason[0] ? reason : "automatch failed");
}

void lobby_automatch_clear() {
  // The socket must be closed before the state is overwritten, or its descriptor would be lost.
  probe_close();
  g_am = PsxLobbyAutomatch{};
  g_am.rtt_ms = -1;
  g_am.probe_socket = -1;
}

// Unlike lobby_automatch_clear, this keeps the error text and the probe endpoint. Clearing
// rulesets_requested lets the list be asked for again.
void lobby_automatch_reset_full() {
  match_reset();
  probe_close();
  g_am.rulesets_ok = 0;
  g_am.rulesets_requested = 0;
  g_am.ruleset_count = 0;
  g_am.rtt_ms = -1;
  g_am.room_from_automatch = 0;
}

void lobby_automatch_room_joined() {
  // Read before the reset sets it to idle. Only a room joined from a found or accepted offer
  // counts as an automatch room.
  const int was = g_am.state;
  match_reset();
  g_am.room_from_automatch = (was == kAutomatchFound || was == kAutomatchAccepted) ? 1 : 0;
}

void lobby_automatch_room_ended() {
  match_reset();
  g_am.room_from_automatch = 0;
}

// Returns 1 for every automatch op it knows, even when the state makes it ignore the message, and
// 0 so that the caller can tell the op was not handled here.
int lobby_automatch_handle_op(const char* op, const LobbyJson& m) {
  if (!op) return 0;
  if (!std::strcmp(op, "automatch_rulesets_ok")) {
    on_rulesets_ok(m);
  } else if (!std::strcmp(op, "automatch_queued")) {
    on_queued(m);
  } else if (!std::strcmp(op, "automatch_status")) {
    // A status arriving outside the queue is ignored, so it cannot alter the numbers of an ended
    // attempt.
    if (g_am.state == kAutomatchQueued) {
      g_am.queued_secs = json_get_int(m, "queued_secs", g_am.queued_secs);
      pool_from(m);
    }
  } else if (!std::strcmp(op, "automatch_found")) {
    on_found(m);
  } else if (!std::strcmp(op, "automatch_accept_ok")) {
    // A confirmation that arrives after the match was reset does not bring it back.
    if (!json_get_bool(m, "accept", 1)) match_reset();
    else if (g_am.state == kAutomatchFound || g_am.state == kAutomatchAccepted) g_am.state = kAutomatchAccepted;
  } else if (!std::strcmp(op, "automatch_requeue")) {
    // A message without the "queued" field counts as re-queued. The ticket is kept, while the
    // offer and its deadline are dropped.
    if (json_get_bool(m, "queued", 1)) {
      g_am.state = kAutomatchQueued;
      std::memset(&g_am.found, 0, sizeof g_am.found);
      g_am.answer_deadline_ms = 0;
      pool_from(m);
      am_log("psx_lobby: automatch re-queued (the offer lapsed)\n");
    } else {
      fail_with("The server is out of rooms -- try again shortly");
    }
  } else if (!std::strcmp(op, "automatch_cancelled")) {
    on_cancelled(m);
  } else if (!std::strcmp(op, "automatch_rtt_ok")) {
  } else {
    return 0;
  }
  return 1;
}

int lobby_automatch_error(const char* code, const LobbyJson& m) {
  if (!code) return 0;
  // Errors are claimed only while an attempt is pending or active; otherwise 0 is returned and the
  // state is untouched.
  if (!g_am.queue_requested && g_am.state != kAutomatchQueued && g_am.state != kAutomatchFound &&
      g_am.state != kAutomatchAccepted)
    return 0;
  static const struct {
    const char* code;
    const char* text;
  } kTexts[] = {
      {"need_account", "Sign in to use automatch"},
      {"automatch_off", "This server has no automatch queues"},
      {"already_queued", "This account is already in a queue"},
      {"already_in_lobby", "Leave the room first"},
      {"unknown_ruleset", "That queue type is gone -- refresh"},
      {"need_disc_fp", "The server needs a disc fingerprint this build did not send"},
      {"version_not_pooled", "This release is not the one this queue pools"},
      {"mods_not_pooled", "Turn off sim-affecting mods to queue"},
      {"mod_not_approved", "A mod exemption is not on this queue's approved list"},
      {"slots_not_pooled", "Automatch is two-player only"},
      {"queue_full", "The queue is full -- try again shortly"},
  };
  for (const auto& t : kTexts)
    if (!std::strcmp(code, t.code)) {
      fail_with(t.text);
      return 1;
    }
  if (!std::strcmp(code, "cooldown")) {
    const int secs = json_get_int(m, "retry_secs", 0);
    char text[64];
    // Without a usable number of seconds the text leaves the number out.
    if (secs >= 1) std::snprintf(text, sizeof text, "%d Second Cooldown For Declining", secs);
    else std::snprintf(text, sizeof text, "Cooldown For Declining");
    fail_with(text);
    return 1;
  }
  return 0;
}
