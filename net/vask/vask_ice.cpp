// The ICE agent on libnice and the signal hold (see vask_ice.h).
//
// Why a thread per agent: libnice does its work (connectivity checks,
// keep-alives, TURN refreshes, reading the sockets) from sources attached
// to a GLib main context; something has to iterate that context all the
// time, also while the owner is busy running a guest frame. Each agent
// therefore owns one context and one thread that runs it. libnice itself is
// thread-safe, so the owner calls it directly; only the release of a
// library agent is done on the agent's thread (run_on_thread), so that no
// callback of that agent can be running while it is freed. The callbacks
// never call back into the owner: they fill fixed rings under the agent's
// mutex, and vask_ice_agent_poll emits from the owner's thread. The mutex is
// never held across a libnice call, because libnice may emit a callback
// synchronously from inside the call (host candidates during gathering).
//
// The agent is configured as RFC 5245 with
// trickle, UDP only, controlling on the offering side, STUN and TURN given
// as addresses (resolved here once at creation), the bind address as the
// only local address, the local port as the whole port range, UPnP off,
// and relay-only also as libnice's force-relay.
#include "net/vask/vask_ice.h"

#include <nice/agent.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>
#include <thread>

#include "net/vask/vask_platform.h"

namespace {

constexpr uint16_t kDefaultStunTurnPort = 3478;
constexpr guint kComponent = 1;

struct IceDatagram {
  uint32_t len;
  uint64_t at_ms;
  uint8_t data[kVaskIceDatagramBytes];
};

}  // namespace

struct vask_ice_agent {
  // The library agent (null while none) and its stream; written only on
  // the owner's thread.
  NiceAgent* nice;
  guint stream;
  GMainContext* ctx;
  GMainLoop* loop;
  std::thread thread;

  std::mutex lock;         // guards the rings, gathering_done_pending and recv_drops
  std::atomic<int> state;  // stored by the library thread, read without the lock
  vask_ice_emit_fn emit;
  void* emit_user;
  int gathering_done_pending;
  // Once set, remote descriptions and candidates are ignored; the relay restart clears it again
  // because it needs the peer's new ones.
  int frozen;
  uint32_t recv_drops;
  // Set once libnice has accepted a remote description. Another description after that is read as
  // a restart by the peer.
  int remote_set;

  char stun_ip[64];  // resolved; empty: none
  uint16_t stun_port;
  char turn_ip[64];
  uint16_t turn_port;
  char turn_username[192];
  char turn_password[128];  // never printed
  int has_turn;
  char bind_address[64];
  uint16_t local_port;
  // Marks the offering side, which gathers without waiting for the peer's description. create_nice
  // also derives the controlling role from it, and signal 6 can change it.
  int gather_early;

  char cand[kVaskIceCandQueue][kVaskIceSignalTextBytes];
  // The oldest entry is at head, the next free one at (head + count) modulo the size. With head 3
  // and count 2 the next candidate goes to slot 5, if the queue is longer than that.
  int cand_head, cand_count;
  IceDatagram ring[kVaskIceRecvSlots];
  int ring_head, ring_count;

  int gathering_started;
  // A start that was asked for but waits for the remote description.
  int gather_pending;
  // Atomic because on_state can run on the library thread or on the owner's, inside a library
  // call.
  std::atomic<int> pair_logged;
  int force_relay;
  // Allows one switch to relay-only: set by our own restart, by a peer's restart that we follow,
  // or by the owner.
  int relay_fallback_done;
  int remote_candidates;
  // Counted from trickled candidates; candidates inside a remote description are not included.
  int remote_public_candidates;
};

namespace {

void log_line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void log_line(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  std::fflush(stderr);
}

void copy_text(char* dst, size_t size, const char* src) {
  if (!dst || size == 0) return;
  std::snprintf(dst, size, "%s", src ? src : "");
}

// A host name or address to dotted text; empty when it cannot be resolved.
void resolve_ip(const char* host, char* out, size_t size) {
  out[0] = '\0';
  vask_sockaddr_in addr;
  if (!host || !*host || vask_os_resolve_sockaddr(host, 0, &addr) != 0) return;
  const uint32_t ip = vask_sockaddr_ipv4(addr);
  if (ip == 0) return;
  std::snprintf(out, size, "%u.%u.%u.%u", ip >> 24, ip >> 16 & 255u, ip >> 8 & 255u, ip & 255u);
}

// ---- running calls on the agent's thread -------------------------------------

struct ThreadCall {
  void (*fn)(vask_ice_agent*);
  vask_ice_agent* agent;
  std::mutex m;
  std::condition_variable cv;
  bool done;
};

gboolean thread_call_cb(gpointer p) {
  ThreadCall* c = static_cast<ThreadCall*>(p);
  c->fn(c->agent);
  {
    std::lock_guard<std::mutex> g(c->m);
    c->done = true;
  }
  c->cv.notify_all();
  return G_SOURCE_REMOVE;
}

// GLib queues the call on the context, so this also works before thread_main has entered its loop:
// the call runs once the loop does. The record lives on this stack, which is why the function
// returns only after done is set.
void run_on_thread(vask_ice_agent* a, void (*fn)(vask_ice_agent*)) {
  ThreadCall c{fn, a, {}, {}, false};
  g_main_context_invoke(a->ctx, thread_call_cb, &c);
  std::unique_lock<std::mutex> g(c.m);
  c.cv.wait(g, [&] { return c.done; });
}

void release_nice(vask_ice_agent* a) {
  g_object_unref(a->nice);
  a->nice = nullptr;
}

// Closing a library agent: its TURN allocations are released first
// (nice_agent_close_async), on the agent's thread, and the owner waits a
// bounded time for that. The record is shared by the owner and the close
// callback; the last one out frees it, so an owner that stopped waiting
// leaves nothing dangling.
constexpr auto kCloseWait = std::chrono::milliseconds(2000);

struct CloseCall {
  NiceAgent* nice;
  vask_ice_agent* agent;
  std::atomic<int> refs;
  std::mutex m;
  std::condition_variable cv;
  bool done;
};

void close_call_release(CloseCall* c) {
  if (c->refs.fetch_sub(1) == 1) delete c;
}

// Runs when the TURN releases are finished, maybe after the owner gave up waiting, so it touches
// only the record and not the agent. Giving up the record comes last because the mutex and the
// condition variable live in it.
void close_done(GObject*, GAsyncResult*, gpointer p) {
  CloseCall* c = static_cast<CloseCall*>(p);
  g_object_unref(c->nice);
  {
    std::lock_guard<std::mutex> g(c->m);
    c->done = true;
  }
  c->cv.notify_all();
  close_call_release(c);
}

void drop_recv(NiceAgent*, guint, guint, guint, gchar*, gpointer) {}

// Runs on the agent's thread. It reads the agent's stream and context, which are still there:
// vask_ice_agent_destroy joins that thread only after this call has run, as the quit request is
// queued behind it.
gboolean close_start(gpointer p) {
  CloseCall* c = static_cast<CloseCall*>(p);
  // Nothing of this library agent reaches the record any more.
  g_signal_handlers_disconnect_by_data(c->nice, c->agent);
  // A callback of its own keeps libnice reading the sockets, so the answers
  // to the releases still arrive.
  nice_agent_attach_recv(c->nice, c->agent->stream, 1, c->agent->ctx, drop_recv, nullptr);
  nice_agent_close_async(c->nice, close_done, c);
  return G_SOURCE_REMOVE;
}

void quit_loop(vask_ice_agent* a) { g_main_loop_quit(a->loop); }

void thread_main(vask_ice_agent* a) {
  // Makes ctx the default for GLib calls made on this thread, so the completion of
  // nice_agent_close_async, started here by close_start, is delivered by this loop.
  g_main_context_push_thread_default(a->ctx);
  g_main_loop_run(a->loop);
  g_main_context_pop_thread_default(a->ctx);
}

// ---- library callbacks (library thread, or the owner inside a library call) ---

bool has_text(const char* s, const char* needle) { return s && std::strstr(s, needle) != nullptr; }

const char* candidate_kind(const char* line) {
  if (has_text(line, " typ relay")) return "relay";
  if (has_text(line, " typ srflx")) return "srflx";
  if (has_text(line, " typ prflx")) return "prflx";
  if (has_text(line, " typ host")) return "host";
  return "unknown";
}

void candidate_line(NiceAgent* n, NiceCandidate* c, char* out, size_t size) {
  out[0] = '\0';
  if (!n || !c) return;
  gchar* t = nice_agent_generate_local_candidate_sdp(n, c);
  copy_text(out, size, t);
  g_free(t);
}

void candidate_address(NiceCandidate* c, char* out, size_t size) {
  out[0] = '\0';
  if (!c) return;
  char ip[NICE_ADDRESS_STRING_LEN];
  nice_address_to_string(&c->addr, ip);
  std::snprintf(out, size, "%s:%u", ip, nice_address_get_port(&c->addr));
}

bool selected_pair(vask_ice_agent* a, char* local, size_t lsize, char* remote, size_t rsize, char* laddr,
                   size_t lasize, char* raddr, size_t rasize) {
  NiceCandidate* l = nullptr;
  NiceCandidate* r = nullptr;
  if (!a->nice || !nice_agent_get_selected_pair(a->nice, a->stream, kComponent, &l, &r)) return false;
  if (local) candidate_line(a->nice, l, local, lsize);
  if (remote) candidate_line(a->nice, r, remote, rsize);
  if (laddr) candidate_address(l, laddr, lasize);
  if (raddr) candidate_address(r, raddr, rasize);
  return true;
}

void log_selected_pair(vask_ice_agent* a, NiceAgent* n) {
  NiceCandidate* l = nullptr;
  NiceCandidate* r = nullptr;
  if (!nice_agent_get_selected_pair(n, a->stream, kComponent, &l, &r)) return;
  // The exchange lets only the first caller through: connected and completed both lead here, but
  // the pair is logged once until a restart clears the flag.
  if (a->pair_logged.exchange(1)) return;
  char local[512], remote[512], laddr[96], raddr[96];
  candidate_line(n, l, local, sizeof local);
  candidate_line(n, r, remote, sizeof remote);
  candidate_address(l, laddr, sizeof laddr);
  candidate_address(r, raddr, sizeof raddr);
  log_line("vask_ice: selected candidates\n  local:  %s\n  remote: %s\n", local[0] ? local : "(none)",
           remote[0] ? remote : "(none)");
  if (a->force_relay) {
    const char* lk = candidate_kind(local);
    const char* rk = candidate_kind(remote);
    if (std::strcmp(lk, "relay") != 0 || std::strcmp(rk, "relay") != 0)
      log_line("vask_ice: force_relay but pair is local=%s remote=%s (the ICE library still gathers local host; "
               "non-relay was stripped from signaled SDP/trickle)\n",
               lk, rk);
  }
  log_line("vask_ice: selected addresses local=%s remote=%s\n", laddr[0] ? laddr : "(none)",
           raddr[0] ? raddr : "(none)");
}

void on_state(NiceAgent* n, guint, guint, guint state, gpointer user) {
  vask_ice_agent* a = static_cast<vask_ice_agent*>(user);
  // libnice's states 1 to 5 keep their numbers, matching the names in vask_ice_state_name; its 0,
  // disconnected, and anything unknown become 0, idle.
  const int s = state >= 1 && state <= 5 ? int(state) : 0;
  {
    std::lock_guard<std::mutex> g(a->lock);
    a->state.store(s);
  }
  if (s == VASK_ICE_CONNECTED || s == VASK_ICE_COMPLETED) log_selected_pair(a, n);
  if (s == VASK_ICE_FAILED) log_line("vask_ice: state=FAILED (check STUN/TURN / NAT path)\n");
}

void on_candidate(NiceAgent* n, NiceCandidate* c, gpointer user) {
  vask_ice_agent* a = static_cast<vask_ice_agent*>(user);
  char line[kVaskIceSignalTextBytes];
  // The text is made before the lock is taken, since this is a libnice call.
  candidate_line(n, c, line, sizeof line);
  if (!line[0]) return;
  if (a->force_relay && !has_text(line, " typ relay")) return;
  std::lock_guard<std::mutex> g(a->lock);
  if (a->cand_count == kVaskIceCandQueue) {  // the oldest waiting candidate gives way
    a->cand_head = (a->cand_head + 1) % kVaskIceCandQueue;
    a->cand_count--;
  }
  copy_text(a->cand[(a->cand_head + a->cand_count) % kVaskIceCandQueue], kVaskIceSignalTextBytes, line);
  a->cand_count++;
}

void on_gathering_done(NiceAgent*, guint, gpointer user) {
  vask_ice_agent* a = static_cast<vask_ice_agent*>(user);
  std::lock_guard<std::mutex> g(a->lock);
  a->gathering_done_pending = 1;
}

// Also the path of the test injection. When the ring is full the oldest datagram is overwritten
// and counted, so fresh traffic wins; empty and oversized ones are dropped without being counted.
void store_datagram(vask_ice_agent* a, const uint8_t* data, size_t len) {
  if (len == 0 || len > size_t(kVaskIceDatagramBytes)) return;
  const uint64_t now = vask_os_monotonic_ms();
  std::lock_guard<std::mutex> g(a->lock);
  if (a->ring_count == kVaskIceRecvSlots) {
    a->ring_head = (a->ring_head + 1) % kVaskIceRecvSlots;
    a->ring_count--;
    a->recv_drops++;
  }
  IceDatagram& d = a->ring[(a->ring_head + a->ring_count) % kVaskIceRecvSlots];
  std::memcpy(d.data, data, len);
  d.len = uint32_t(len);
  d.at_ms = now;
  a->ring_count++;
}

void on_recv(NiceAgent*, guint, guint, guint len, gchar* buf, gpointer user) {
  store_datagram(static_cast<vask_ice_agent*>(user), reinterpret_cast<const uint8_t*>(buf), len);
}

// ---- the library agent ----------------------------------------------------------

int create_nice(vask_ice_agent* a) {
  NiceAgent* n = nice_agent_new_full(a->ctx, NICE_COMPATIBILITY_RFC5245, NICE_AGENT_OPTION_ICE_TRICKLE);
  if (!n) return -1;
  g_object_set(n, "controlling-mode", a->gather_early ? TRUE : FALSE, "upnp", FALSE, "ice-tcp", FALSE, "ice-udp",
               TRUE, nullptr);
  if (a->force_relay) g_object_set(n, "force-relay", TRUE, nullptr);
  if (a->stun_ip[0] && !a->force_relay)
    g_object_set(n, "stun-server", a->stun_ip, "stun-server-port", guint(a->stun_port), nullptr);
  bool ok = true;
  if (a->bind_address[0]) {
    NiceAddress addr;
    nice_address_init(&addr);
    ok = nice_address_set_from_string(&addr, a->bind_address) && nice_agent_add_local_address(n, &addr);
  }
  // Stream numbers start at 1; 0 is libnice's failure value and also stands for a bad bind address
  // here.
  const guint stream = ok ? nice_agent_add_stream(n, 1) : 0;
  ok = ok && stream != 0;
  if (ok && a->local_port) nice_agent_set_port_range(n, stream, kComponent, a->local_port, a->local_port);
  if (ok && a->has_turn)
    ok = nice_agent_set_relay_info(n, stream, kComponent, a->turn_ip, a->turn_port, a->turn_username,
                                   a->turn_password, NICE_RELAY_TYPE_TURN_UDP);
  if (ok) {
    g_signal_connect(n, "component-state-changed", G_CALLBACK(on_state), a);
    g_signal_connect(n, "new-candidate-full", G_CALLBACK(on_candidate), a);
    g_signal_connect(n, "candidate-gathering-done", G_CALLBACK(on_gathering_done), a);
    ok = nice_agent_attach_recv(n, stream, kComponent, a->ctx, on_recv, a);
  }
  // Stored on failure too, because release_nice takes the agent from a->nice. Afterwards a->nice
  // is null, which the other calls test.
  a->nice = n;
  a->stream = stream;
  if (!ok) {
    run_on_thread(a, release_nice);  // nothing was gathered: no allocation to release
    return -1;
  }
  return 0;
}

// Blocks the owner for about 2 s at most. The record takes over the reference to the library
// agent, so a->nice can be cleared even when the wait ran out: close_done drops the reference
// whenever it comes.
void destroy_nice(vask_ice_agent* a) {
  if (!a->nice) return;
  CloseCall* c = new CloseCall{a->nice, a, {2}, {}, {}, false};
  g_main_context_invoke(a->ctx, close_start, c);
  {
    std::unique_lock<std::mutex> g(c->m);
    c->cv.wait_for(g, kCloseWait, [&] { return c->done; });
  }
  close_call_release(c);
  a->nice = nullptr;
}

// Everything a restart forgets, once the library agent is gone.
void reset_for_restart(vask_ice_agent* a) {
  {
    std::lock_guard<std::mutex> g(a->lock);
    a->gathering_done_pending = 0;
    a->ring_head = a->ring_count = 0;
    a->cand_head = a->cand_count = 0;
    a->state.store(0);
  }
  // force_relay, relay_fallback_done, frozen, recv_drops and the server data survive a restart;
  // callers set what they want changed.
  a->remote_set = 0;
  a->gathering_started = 0;
  a->gather_pending = 0;
  a->pair_logged.store(0);
  a->remote_candidates = 0;
  a->remote_public_candidates = 0;
}

// Runs in the caller's thread, which is the owner's. Types 1, 3 and 5 go out: local description,
// local candidate, end of candidates.
void emit_signal(vask_ice_agent* a, int type, const char* text) {
  if (!a->emit) return;
  vask_ice_signal s;
  s.type = type;
  s.flag = 0;
  s.slot = 255;
  copy_text(s.text, sizeof s.text, text);
  a->emit(&s, a->emit_user);
}

void emit_local_description(vask_ice_agent* a) {
  // Set before the text is made, so gathering is not started a second time even when no
  // description comes out.
  a->gathering_started = 1;
  a->gather_pending = 0;
  gchar* sdp = a->nice ? nice_agent_generate_local_sdp(a->nice) : nullptr;
  if (!sdp) return;
  char text[kVaskIceDescBytes];
  const size_t n = std::strlen(sdp);
  if (n < sizeof text) {
    if (a->force_relay)
      vask_ice_filter_relay_sdp(sdp, text, sizeof text);
    else
      std::memcpy(text, sdp, n + 1);
    g_free(sdp);
    emit_signal(a, 1, text);
    return;
  }
  g_free(sdp);  // longer than the description buffer: nothing is emitted
}

int gather_and_emit(vask_ice_agent* a) {
  // With trickle the description is emitted right after gathering starts; the candidates follow
  // through on_candidate and vask_ice_agent_poll. On failure gathering_started stays 0, so the
  // start can be tried again.
  if (!a->nice || !nice_agent_gather_candidates(a->nice, a->stream)) return -1;
  emit_local_description(a);
  return 0;
}

// The fifth blank-separated field of a candidate line, after "a=" and
// "candidate:".
void candidate_connection_address(const char* text, char* out, size_t size) {
  out[0] = '\0';
  const char* p = text;
  if (!std::strncmp(p, "a=", 2)) p += 2;
  if (!std::strncmp(p, "candidate:", 10)) p += 10;
  // Foundation, component, transport and priority come first, so index 4 is the address:
  // "candidate:1 1 UDP 100 host.local 5000 typ host" gives host.local.
  for (int field = 0; field < 5; field++) {
    while (*p == ' ' || *p == '\t') p++;
    const char* start = p;
    while (*p && *p != ' ' && *p != '\t') p++;
    if (field == 4) {
      size_t n = size_t(p - start);
      if (n >= size) n = size - 1;
      std::memcpy(out, start, n);
      out[n] = '\0';
    }
    if (!*p) break;
  }
}

// Accepts exactly four decimal parts of 0 to 255 with nothing before or after; out is written only
// on success. Parts 1, 2, 3 and 4 give 0x01020304.
bool parse_dotted(const char* text, uint32_t* out) {
  uint32_t v = 0;
  const char* p = text;
  for (int part = 0; part < 4; part++) {
    if (*p < '0' || *p > '9') return false;
    uint32_t n = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
      n = n * 10 + uint32_t(*p - '0');
      if (++digits > 3 || n > 255) return false;
      p++;
    }
    v = v << 8 | n;
    if (part < 3) {
      if (*p != '.') return false;
      p++;
    }
  }
  if (*p) return false;
  *out = v;
  return true;
}

// The first description goes to the existing library agent. A later one rebuilds that agent
// beforehand, in the order destroy, reset, create, because the reset clears fields that the old
// agent's callbacks still write.
void push_remote_description(vask_ice_agent* a, const char* text) {
  if (a->frozen || !text[0]) return;
  if (a->remote_set) {
    // The peer restarted ICE: start over, relay-only when we can.
    const bool adopt = a->has_turn && !a->force_relay;
    if (adopt) log_line("vask_ice: peer ICE restart — adopting force_relay\n");
    destroy_nice(a);  // first: its callbacks read force_relay
    if (adopt) {
      a->force_relay = 1;
      // Keeps vask_ice_agent_restart_force_relay from restarting ICE once more.
      a->relay_fallback_done = 1;
    }
    reset_for_restart(a);
    if (create_nice(a) != 0) return;
  }
  if (!a->nice) return;
  char filtered[kVaskIceDescBytes];
  const char* sdp = text;
  if (a->force_relay) {
    vask_ice_filter_relay_sdp(text, filtered, sizeof filtered);
    sdp = filtered;
  }
  // A text that does not parse leaves remote_set at 0, so the next description counts as the first
  // and not as a restart.
  if (nice_agent_parse_remote_sdp(a->nice, sdp) < 0) return;
  a->remote_set = 1;
  // The answering side gathers now, after the offer. The offering side normally waits for
  // vask_ice_agent_start_gathering; it gathers here only when a start was already held back in
  // gather_pending.
  if (!a->gathering_started && !(a->gather_early && !a->gather_pending)) gather_and_emit(a);
}

void push_remote_candidate(vask_ice_agent* a, const char* text) {
  if (a->frozen || !a->nice || !text[0]) return;
  if (a->force_relay && !has_text(text, " typ relay")) return;
  a->remote_candidates++;
  char addr[64];
  candidate_connection_address(text, addr, sizeof addr);
  if (vask_ice_ipv4_is_public(addr)) a->remote_public_candidates++;
  // libnice reads candidate lines in their SDP attribute form.
  char line[kVaskIceSignalTextBytes + 2];
  // The buffer is two bytes longer than a signal text, so the added prefix does not cut the
  // candidate.
  if (std::strncmp(text, "a=", 2) != 0)
    std::snprintf(line, sizeof line, "a=%s", text);
  else
    copy_text(line, sizeof line, text);
  NiceCandidate* c = nice_agent_parse_remote_candidate_sdp(a->nice, a->stream, line);
  if (!c) return;
  // libnice takes a list, here of one. The list and the candidate remain ours and are freed after
  // the call.
  GSList* list = g_slist_append(nullptr, c);
  nice_agent_set_remote_candidates(a->nice, a->stream, kComponent, list);
  g_slist_free(list);
  nice_candidate_free(c);
}

}  // namespace

// ---- the agent's interface ------------------------------------------------------

vask_ice_agent* vask_ice_agent_create(const VaskIceConfig* cfg, vask_ice_emit_fn emit, void* emit_user) {
  if (!cfg) return nullptr;
  // The empty parentheses zero the plain members, so the flags, ring positions and texts start at
  // 0 without being set here.
  vask_ice_agent* a = new (std::nothrow) vask_ice_agent();
  if (!a) return nullptr;
  a->emit = emit;
  a->emit_user = emit_user;
  a->force_relay = cfg->force_relay ? 1 : 0;
  if (cfg->stun_host && cfg->stun_host[0] && !a->force_relay) {
    resolve_ip(cfg->stun_host, a->stun_ip, sizeof a->stun_ip);
    a->stun_port = cfg->stun_port ? cfg->stun_port : kDefaultStunTurnPort;
  }
  if (cfg->turn_host && cfg->turn_host[0] && cfg->turn_username && cfg->turn_password) {
    // A TURN server that does not resolve is none: the agent works without
    // relay rather than not at all.
    resolve_ip(cfg->turn_host, a->turn_ip, sizeof a->turn_ip);
    if (a->turn_ip[0]) {
      a->turn_port = cfg->turn_port ? cfg->turn_port : kDefaultStunTurnPort;
      copy_text(a->turn_username, sizeof a->turn_username, cfg->turn_username);
      copy_text(a->turn_password, sizeof a->turn_password, cfg->turn_password);
      a->has_turn = 1;
    }
  }
  copy_text(a->bind_address, sizeof a->bind_address, cfg->bind_address);
  a->local_port = cfg->local_port;
  a->gather_early = cfg->gather_early ? 1 : 0;
  // The loop's thread must exist before create_nice: its failure path waits in run_on_thread, and
  // vask_ice_agent_destroy does the same.
  a->ctx = g_main_context_new();
  a->loop = g_main_loop_new(a->ctx, FALSE);
  a->thread = std::thread(thread_main, a);
  if (create_nice(a) != 0) {
    vask_ice_agent_destroy(&a);
    return nullptr;
  }
  if (a->force_relay)
    log_line(a->has_turn ? "vask_ice: force_relay — strip non-relay from SDP/trickle (no STUN/srflx; the ICE library "
                           "may still gather local host)\n"
                         : "vask_ice: force_relay set but no TURN server in VaskIceConfig — agent created without "
                           "relay\n");
  return a;
}

void vask_ice_agent_destroy(vask_ice_agent** pa) {
  if (!pa || !*pa) return;
  vask_ice_agent* a = *pa;
  *pa = nullptr;
  // Order matters: closing needs the running loop, the quit is queued on the loop so that it
  // cannot come before g_main_loop_run, and the context may go only after the thread has ended.
  destroy_nice(a);
  run_on_thread(a, quit_loop);
  a->thread.join();
  g_main_loop_unref(a->loop);
  g_main_context_unref(a->ctx);
  std::memset(a->turn_password, 0, sizeof a->turn_password);
  delete a;
}

int vask_ice_agent_start_gathering(vask_ice_agent* a) {
  if (!a || !a->nice) return -1;
  // The answering side must know the offer first; the start is remembered and
  // push_remote_description carries it out. 0 means accepted, not that gathering runs.
  if (!a->gather_early && !a->remote_set) {
    a->gather_pending = 1;
    return 0;
  }
  if (a->gathering_started) return 0;
  return gather_and_emit(a);
}

// Copies everything out under the lock and emits afterwards, so the library thread is not held up
// and the emit callback may call functions that lock the agent.
void vask_ice_agent_poll(vask_ice_agent* a) {
  if (!a) return;
  static thread_local char taken[kVaskIceCandQueue][kVaskIceSignalTextBytes];
  int count = 0, done = 0;
  {
    std::lock_guard<std::mutex> g(a->lock);
    for (; count < a->cand_count; count++)
      std::memcpy(taken[count], a->cand[(a->cand_head + count) % kVaskIceCandQueue], kVaskIceSignalTextBytes);
    // Candidates and the done flag are taken in one step and emitted in this order, so the end
    // mark does not overtake a candidate queued before it.
    a->cand_head = a->cand_count = 0;
    done = a->gathering_done_pending;
    a->gathering_done_pending = 0;
  }
  for (int i = 0; i < count && a->emit; i++) emit_signal(a, 3, taken[i]);
  if (done) emit_signal(a, 5, "");
}

void vask_ice_agent_push_signal(vask_ice_agent* a, const vask_ice_signal* s) {
  if (!a || !s) return;
  char text[kVaskIceSignalTextBytes];
  copy_text(text, sizeof text, s->text);
  // Types 2 and 4 are the remote counterparts of the emitted 1 and 3. Type 5 passes the peer's end
  // of candidates to libnice, and 6 sets whether this side offers.
  switch (s->type) {
    case 2: push_remote_description(a, text); return;
    case 4: push_remote_candidate(a, text); return;
    case 5:
      if (a->nice) nice_agent_peer_candidate_gathering_done(a->nice, a->stream);
      return;
    case 6:
      a->gather_early = s->flag ? 1 : 0;
      // A start held back for the offer is released when this side turns out to be the offering
      // one.
      if (a->gather_early && a->gather_pending && !a->gathering_started) gather_and_emit(a);
      return;
    default: return;
  }
}

void vask_ice_agent_set_emit(vask_ice_agent* a, vask_ice_emit_fn emit, void* emit_user) {
  if (!a) return;
  a->emit = emit;
  a->emit_user = emit_user;
}

void vask_ice_agent_freeze(vask_ice_agent* a) {
  if (a) a->frozen = 1;
}
int vask_ice_agent_is_frozen(const vask_ice_agent* a) { return a ? a->frozen : 0; }
int vask_ice_agent_state(const vask_ice_agent* a) { return a ? a->state.load() : 0; }

int vask_ice_agent_send(vask_ice_agent* a, const uint8_t* data, size_t len) {
  if (!a || !a->nice || !data || len == 0) return -1;
  const int s = a->state.load();
  if (s != VASK_ICE_CONNECTED && s != VASK_ICE_COMPLETED) return -1;
  const gint r = nice_agent_send(a->nice, a->stream, kComponent, guint(len), reinterpret_cast<const gchar*>(data));
  return r < 0 ? -1 : int(len);
}

// Hands out the oldest datagram. One longer than buf is cut and its rest is lost, since the slot
// is given up either way; -1 stands for bad arguments and for an empty ring alike.
int vask_ice_agent_recv_at(vask_ice_agent* a, uint8_t* buf, size_t size, size_t* len, uint64_t* at_ms) {
  if (!a || !buf || size == 0 || !len) return -1;
  std::lock_guard<std::mutex> g(a->lock);
  if (a->ring_count == 0) return -1;
  const IceDatagram& d = a->ring[a->ring_head];
  const size_t n = d.len < size ? d.len : size;
  std::memcpy(buf, d.data, n);
  *len = n;
  if (at_ms) *at_ms = d.at_ms;
  a->ring_head = (a->ring_head + 1) % kVaskIceRecvSlots;
  a->ring_count--;
  return 0;
}

int vask_ice_agent_recv(vask_ice_agent* a, uint8_t* buf, size_t size, size_t* len) {
  return vask_ice_agent_recv_at(a, buf, size, len, nullptr);
}

uint32_t vask_ice_agent_recv_drops(vask_ice_agent* a) {
  if (!a) return 0;
  std::lock_guard<std::mutex> g(a->lock);
  return a->recv_drops;
}

int vask_ice_agent_has_turn(const vask_ice_agent* a) { return a && a->has_turn > 0; }
// False while no candidate has come. Addresses that are not dotted IPv4, such as host names, count
// as not public.
int vask_ice_agent_remote_only_private(const vask_ice_agent* a) {
  return a && a->remote_candidates > 0 && a->remote_public_candidates == 0;
}
int vask_ice_agent_remote_candidates(const vask_ice_agent* a) { return a ? a->remote_candidates : 0; }
int vask_ice_agent_remote_public_candidates(const vask_ice_agent* a) { return a ? a->remote_public_candidates : 0; }
int vask_ice_agent_is_force_relay(const vask_ice_agent* a) { return a ? a->force_relay : 0; }
int vask_ice_agent_relay_fallback_done(const vask_ice_agent* a) { return a ? a->relay_fallback_done : 0; }
void vask_ice_agent_mark_relay_fallback_done(vask_ice_agent* a) {
  if (a) a->relay_fallback_done = 1;
}

// Runs at most once per agent and needs TURN. A peer using this code sees our new description as a
// second one and turns relay-only as well if it can.
int vask_ice_agent_restart_force_relay(vask_ice_agent* a) {
  if (!a || !a->has_turn || a->relay_fallback_done) return -1;
  log_line("vask_ice: auto TURN fallback — restarting ICE with force_relay (STUN/host path failed or stalled)\n");
  // The library agent goes first: its callbacks read force_relay.
  destroy_nice(a);
  a->force_relay = 1;
  a->relay_fallback_done = 1;
  reset_for_restart(a);
  // The peer's answer to the restart has to get through again.
  a->frozen = 0;
  if (create_nice(a) != 0) return -1;
  // The reset cleared remote_set, so the answering side always ends here and gathers when the
  // peer's new description comes.
  if (!a->gather_early && !a->remote_set) {
    a->gather_pending = 1;
    return 0;
  }
  return gather_and_emit(a);
}

int vask_ice_agent_selected_info(vask_ice_agent* a, char* kind, size_t kind_size, char* local, size_t local_size,
                                 char* remote, size_t remote_size) {
  if (kind && kind_size) kind[0] = '\0';
  if (local && local_size) local[0] = '\0';
  if (remote && remote_size) remote[0] = '\0';
  if (!a) return -1;
  char lline[512] = "", rline[512] = "", laddr[96] = "", raddr[96] = "";
  const bool have = selected_pair(a, lline, sizeof lline, rline, sizeof rline, laddr, sizeof laddr, raddr,
                                  sizeof raddr);
  const char* k = "unknown";
  if (have && lline[0]) {
    const char* lk = candidate_kind(lline);
    if (rline[0]) {
      const char* rk = candidate_kind(rline);
      // Relay on either side makes the pair a relay one; else the remote kind counts, or the local
      // one when the remote is unknown. Local host with remote srflx gives srflx, local relay with
      // remote host gives relay.
      k = !std::strcmp(lk, "relay") || !std::strcmp(rk, "relay") ? "relay" : std::strcmp(rk, "unknown") ? rk : lk;
    } else {
      k = lk;
    }
  }
  if (kind && kind_size) copy_text(kind, kind_size, k);
  // A caller that wants just the kind gets 0 even without a pair, with the kind unknown.
  if (!local && !remote) return 0;
  if (!have) return -1;
  if (local && local_size) copy_text(local, local_size, laddr);
  if (remote && remote_size) copy_text(remote, remote_size, raddr);
  return 0;
}

void vask_ice_agent_selected_candidates(vask_ice_agent* a, char* local, size_t local_size, char* remote,
                                        size_t remote_size) {
  if (local && local_size) local[0] = '\0';
  if (remote && remote_size) remote[0] = '\0';
  if (a) selected_pair(a, local, local_size, remote, remote_size, nullptr, 0, nullptr, 0);
}

const char* vask_ice_state_name(int state) {
  static const char* const kNames[] = {"idle", "gathering", "connecting", "connected", "completed", "failed"};
  return state >= 0 && state <= 5 ? kNames[state] : "unknown";
}

// Works line by line: lines that are no candidates pass, candidate lines pass when they are of
// type relay. Line ends become a bare newline, and the last line gets one even if it had none.
// Returns the length written.
size_t vask_ice_filter_relay_sdp(const char* in, char* out, size_t out_size) {
  if (!out || out_size == 0) return 0;
  out[0] = '\0';
  if (!in) return 0;
  constexpr size_t kLimit = kVaskIceDescBytes - 1;  // the filtered text must fit in 4095 bytes
  const size_t cap = out_size - 1 < kLimit ? out_size - 1 : kLimit;
  size_t n = 0;
  bool fits = true;
  const char* p = in;
  while (*p) {
    const char* end = std::strchr(p, '\n');
    const size_t raw = end ? size_t(end - p) : std::strlen(p);
    size_t len = raw;
    if (len > 0 && p[len - 1] == '\r') len--;
    const char* q = p;
    while (q < p + len && (*q == ' ' || *q == '\t')) q++;
    const bool is_cand = !std::strncmp(q, "a=candidate:", 12) || !std::strncmp(q, "candidate:", 10);
    bool relay = false;
    if (is_cand) {
      // The view ends with the line, so a relay candidate further down cannot vouch for this one,
      // as a plain strstr would allow.
      std::string_view line(p, len);
      relay = line.find(" typ relay") != std::string_view::npos;
    }
    if (!is_cand || relay) {
      if (n + len + 1 > cap) {
        fits = false;
        break;
      }
      std::memcpy(out + n, p, len);
      n += len;
      out[n++] = '\n';
    }
    p += raw;
    if (*p == '\n') p++;
  }
  if (!fits) {
    copy_text(out, out_size, in);
    return std::strlen(out);
  }
  out[n] = '\0';
  return n;
}

// The ranges starting with 10, 127, 169.254, 172.16 to 172.31 and 192.168 give 0. Every other
// dotted address counts as public, so 172.15 does and 172.16 does not. Text that is no dotted
// address gives 0.
int vask_ice_ipv4_is_public(const char* text) {
  uint32_t v = 0;
  if (!text || !parse_dotted(text, &v)) return 0;
  const uint32_t a = v >> 24, b = v >> 16 & 255u;
  if (a == 10 || a == 127) return 0;
  if (a == 169 && b == 254) return 0;
  if (a == 172 && b >= 16 && b <= 31) return 0;
  if (a == 192 && b == 168) return 0;
  return 1;
}

void vask_ice_agent_inject_recv_for_test(vask_ice_agent* a, const uint8_t* data, size_t len) {
  if (a) store_datagram(a, data, len);
}

// ---- signal hold ------------------------------------------------------------------

namespace {

// A queue is in use exactly while items is set; peer_id of a free one means nothing.
vask_sig_hold_queue* find_queue(vask_sig_hold* h, const char* id) {
  for (vask_sig_hold_queue& q : h->queues)
    if (q.items && !std::strcmp(q.peer_id, id)) return &q;
  return nullptr;
}

void free_queue(vask_sig_hold_queue& q) {
  std::free(q.items);
  q = vask_sig_hold_queue{};
}

}  // namespace

// Appends to the peer's queue, taking a free one for its first signal. refused counts the signals
// lost to a lack of queues, memory or room, but not bad arguments.
int vask_sig_hold_push(vask_sig_hold* h, const char* peer_id, int slot, const vask_ice_signal* signal,
                       uint64_t now_ms) {
  if (!h || !signal || !peer_id || !peer_id[0]) return -1;
  vask_sig_hold_queue* q = find_queue(h, peer_id);
  if (!q) {
    for (vask_sig_hold_queue& f : h->queues)
      if (!f.items) {
        q = &f;
        break;
      }
    if (!q) {
      h->refused++;
      return -1;
    }
    // All slots are allocated at once, so a pointer from vask_sig_hold_get stays good while more
    // signals are pushed. If this fails, items stays null and the queue stays free.
    q->items = static_cast<vask_sig_hold_item*>(std::calloc(kVaskSigHoldItems, sizeof(vask_sig_hold_item)));
    if (!q->items) {
      h->refused++;
      return -1;
    }
    copy_text(q->peer_id, sizeof q->peer_id, peer_id);
    q->count = 0;
    // The age runs from the first signal and is not renewed by later ones.
    q->created_ms = now_ms;
  }
  if (q->count >= kVaskSigHoldItems) {
    h->refused++;
    return -1;
  }
  q->items[q->count].signal = *signal;
  // The signal was copied as it came, so its text is terminated here.
  q->items[q->count].signal.text[kVaskIceSignalTextBytes - 1] = '\0';
  q->items[q->count].slot = slot;
  q->count++;
  return 0;
}

int vask_sig_hold_count(const vask_sig_hold* h, const char* peer_id) {
  if (!h || !peer_id || !peer_id[0]) return 0;
  const vask_sig_hold_queue* q = find_queue(const_cast<vask_sig_hold*>(h), peer_id);
  return q ? q->count : 0;
}

// Index 0 is the oldest signal. The pointer is good until the queue is dropped, cleared or
// expired.
const vask_sig_hold_item* vask_sig_hold_get(const vask_sig_hold* h, const char* peer_id, int index) {
  if (!h || !peer_id || !peer_id[0]) return nullptr;
  const vask_sig_hold_queue* q = find_queue(const_cast<vask_sig_hold*>(h), peer_id);
  if (!q || index < 0 || index >= q->count) return nullptr;
  return &q->items[index];
}

void vask_sig_hold_drop(vask_sig_hold* h, const char* peer_id) {
  if (!h || !peer_id || !peer_id[0]) return;
  if (vask_sig_hold_queue* q = find_queue(h, peer_id)) free_queue(*q);
}

void vask_sig_hold_clear(vask_sig_hold* h) {
  if (!h) return;
  for (vask_sig_hold_queue& q : h->queues)
    if (q.items) free_queue(q);
}

void vask_sig_hold_expire(vask_sig_hold* h, uint64_t now_ms, uint64_t max_age_ms) {
  if (!h) return;
  // The first comparison keeps the unsigned difference from wrapping when now_ms is before
  // created_ms. Created at 1000 with a maximum age of 5000, a queue is kept at 6000 and freed
  // whole at 6001.
  for (vask_sig_hold_queue& q : h->queues)
    if (q.items && now_ms > q.created_ms && now_ms - q.created_ms > max_age_ms) free_queue(q);
}
