// Latency probes over UDP and over ICE (see vask_rtt_probe.h).
#include "net/vask/vask_rtt_probe.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "net/vask/vask_platform.h"

// Measures round-trip time in two independent ways: with text datagrams on a UDP socket, and with
// short tagged messages through an ICE agent. The UDP side sends its own clock reading, gets it
// back unchanged in the reply and subtracts it from the time at which the reply is read, so the
// two machines' clocks need not agree. The ICE side also subtracts the time the ping waited at the
// peer, and keeps the lowest result. Neither side has a thread here: the caller must keep pumping,
// both to take samples and to answer the other end's pings.
struct vask_rtt_probe {
  vask_socket_t socket;
  vask_sockaddr_in peer;
  int peer_known;
};

struct vask_ice_rtt {
  vask_ice_agent* agent;
  vask_ice_emit_fn emit;
  void* user;
  // Nonzero makes this end send pings; with zero it still answers them but takes no samples of its
  // own.
  int controlling;
  // Lowest sample so far, or -1 before the first one.
  int rtt_ms;
  int samples;
  uint64_t next_ping_ms;
  uint64_t started_ms;
  // Set once the relay restart has been attempted, whether or not it worked, so it is not tried
  // again.
  int relay_retried;
  char path[16];
};

namespace {

constexpr char kUdpTag[] = "VASKDJ1";
constexpr size_t kUdpMaxBytes = 256;
// Keeps a reply within the receive limit: 7 tag bytes, PONG, three newlines and 240 characters
// make 254 of 256 bytes.
constexpr size_t kMaxEchoChars = 240;  // a longer third line is not answered
constexpr char kIceTag[] = "VASKIR2";
constexpr size_t kIceTagLen = sizeof kIceTag - 1;
constexpr size_t kIceReadBytes = 63;
// Replies older than this are dropped, which also keeps the elapsed time well inside an int.
constexpr uint64_t kIceMaxAgeMs = 59999;

void copy_text(char* dst, size_t size, const char* src) {
  if (size) std::snprintf(dst, size, "%s", src ? src : "");
}

int send_text(vask_socket_t s, const vask_sockaddr_in& to, const char* text) {
  return vask_os_sendto(s, text, std::strlen(text), &to) < 0 ? -1 : 0;
}

// The lines of a datagram, CRs at their ends dropped.
int lines_of(char* text, char* lines[3]) {
  int n = 0;
  char* p = text;
  while (p && *p && n < 3) {
    char* nl = std::strchr(p, '\n');
    if (nl) *nl = '\0';
    size_t len = std::strlen(p);
    if (len && p[len - 1] == '\r') p[len - 1] = '\0';
    lines[n++] = p;
    p = nl ? nl + 1 : nullptr;
  }
  return n;
}

void ice_emit(const vask_ice_signal* s, void* user) {
  vask_ice_rtt* p = static_cast<vask_ice_rtt*>(user);
  if (p && p->emit) p->emit(s, p->user);
}

// The longest message is 39 characters (7 tag, 1 kind, 20 stamp, a space, 10 delay), so it fits
// both this buffer and the 63-byte read limit.
void ice_send(vask_ice_rtt* p, char kind, unsigned long long t, unsigned delay) {
  char msg[64];
  const int n = std::snprintf(msg, sizeof msg, "%s%c%llu %u", kIceTag, kind, t, delay);
  if (n > 0) vask_ice_agent_send(p->agent, reinterpret_cast<const uint8_t*>(msg), size_t(n));
}

void ice_measure(vask_ice_rtt* p, uint64_t now) {
  vask_ice_agent_selected_info(p->agent, p->path, sizeof p->path, nullptr, 0, nullptr, 0);
  uint8_t buf[kIceReadBytes + 1];
  size_t len = 0;
  uint64_t at = 0;
  // Drains the queue using each message's arrival time rather than the time of this pump, so a
  // slow caller does not inflate the result.
  while (vask_ice_agent_recv_at(p->agent, buf, kIceReadBytes, &len, &at) == 0) {
    buf[len] = '\0';
    const char* text = reinterpret_cast<const char*>(buf);
    // Eight bytes are the tag and the kind letter; the numbers are parsed from the ninth on.
    if (len < 8 || std::strncmp(text, kIceTag, kIceTagLen) != 0) continue;
    unsigned long long stamp = 0;
    unsigned delay = 0;
    if (std::sscanf(text + kIceTagLen + 1, "%llu %u", &stamp, &delay) != 2) continue;
    if (text[kIceTagLen] == 'P') {
      // Returns the sender's stamp unchanged, with the time the ping sat here unread. An arrival
      // later than now, which was read before the drain, counts as no wait.
      ice_send(p, 'Q', stamp, unsigned(now > at ? now - at : 0));
    } else if (text[kIceTagLen] == 'Q' && at >= stamp && at - stamp <= kIceMaxAgeMs) {
      const uint64_t elapsed = at - stamp;
      // A ping stamped 1000 whose answer arrives at 1050 with a delay of 12 gives 38. A delay as
      // large as the elapsed time gives 0 instead of wrapping.
      const int sample = int(delay < elapsed ? elapsed - delay : 0);
      if (p->rtt_ms < 0 || sample < p->rtt_ms) p->rtt_ms = sample;
      p->samples++;
    }
  }
  if (p->controlling && now >= p->next_ping_ms) {
    ice_send(p, 'P', now, 0);
    p->next_ping_ms = now + kVaskIceRttPingMs;
  }
}

}  // namespace

// ---- UDP probe ----------------------------------------------------------------------

int vask_rtt_probe_open(vask_rtt_probe** out, const char* bind_text) {
  if (!out) return -1;
  *out = nullptr;
  char host[128] = "0.0.0.0";
  uint16_t port = 0;
  // Null or empty text binds to all interfaces on a port the system picks; explicit text must name
  // a nonzero port.
  if (bind_text && *bind_text && (vask_os_parse_hostport(bind_text, host, sizeof host, &port) != 0 || port == 0))
    return -1;
  vask_sockaddr_in addr;
  if (vask_os_resolve_sockaddr(host, port, &addr) != 0) return -1;
  vask_rtt_probe* p = new (std::nothrow) vask_rtt_probe();
  if (!p) return -1;
  p->socket = vask_os_socket_create_dgram();
  if (!vask_os_socket_valid(p->socket) || vask_os_setsockopt_reuseaddr(p->socket, 1) != 0 ||
      vask_os_bind(p->socket, &addr) != 0 || vask_os_set_nonblocking(p->socket) != 0) {
    vask_os_socket_destroy(&p->socket);
    delete p;
    return -1;
  }
  *out = p;
  return 0;
}

void vask_rtt_probe_close(vask_rtt_probe** p) {
  if (!p || !*p) return;
  vask_os_socket_destroy(&(*p)->socket);
  delete *p;
  *p = nullptr;
}

int vask_rtt_probe_set_peer(vask_rtt_probe* p, const char* peer_text) {
  if (!p) return -1;
  // Cleared first, so bad text also leaves the probe without a peer. Null or empty text forgets
  // the peer and succeeds, after which the next PING received sets it.
  p->peer_known = 0;
  if (!peer_text || !*peer_text) return 0;
  char host[128];
  uint16_t port = 0;
  if (vask_os_parse_hostport(peer_text, host, sizeof host, &port) != 0 || port == 0) return -1;
  if (peer_text[0] == ':') return -1;  // an empty host
  if (vask_os_resolve_sockaddr(host, port, &p->peer) != 0) return -1;
  p->peer_known = 1;
  return 0;
}

int vask_rtt_probe_peer_known(const vask_rtt_probe* p) { return p && p->peer_known; }

int vask_rtt_probe_ping_ts(vask_rtt_probe* p, uint64_t* ts) {
  if (!p || !p->peer_known) return -1;
  const uint64_t now = vask_os_monotonic_ms();
  char text[64];
  std::snprintf(text, sizeof text, "%s\nPING\n%llu\n", kUdpTag, (unsigned long long)now);
  if (send_text(p->socket, p->peer, text) != 0) return -1;
  if (ts) *ts = now;
  return 0;
}

int vask_rtt_probe_ping(vask_rtt_probe* p) { return vask_rtt_probe_ping_ts(p, nullptr); }

// Returns 1 at the first usable PONG, leaving later datagrams queued, 0 when the socket is empty
// and -1 on error. With a null rtt it drains the socket, and ts ends up with the last PONG's
// stamp.
int vask_rtt_probe_pump_ex(vask_rtt_probe* p, uint32_t* rtt, uint64_t* ts) {
  if (!p) return -1;
  for (;;) {
    char buf[kUdpMaxBytes + 1];
    vask_sockaddr_in from;
    int would_block = 0;
    const int n = vask_os_recvfrom(p->socket, buf, kUdpMaxBytes, &from, &would_block);
    if (n < 0) return would_block ? 0 : -1;
    buf[n] = '\0';
    char* lines[3] = {nullptr, nullptr, nullptr};
    const int count = lines_of(buf, lines);
    if (count < 2 || std::strcmp(lines[0], kUdpTag) != 0) continue;
    if (!std::strcmp(lines[1], "PING")) {
      const char* echo = count >= 3 ? lines[2] : "0";
      if (std::strlen(echo) <= kMaxEchoChars) {
        char text[kUdpMaxBytes + 32];
        std::snprintf(text, sizeof text, "%s\nPONG\n%s\n", kUdpTag, echo);
        send_text(p->socket, from, text);
      }
      // Without a peer, the first one to ping is adopted, so one end can start knowing no address.
      if (!p->peer_known) {
        p->peer = from;
        p->peer_known = 1;
      }
    } else if (!std::strcmp(lines[1], "PONG")) {
      const unsigned long long stamp = count >= 3 ? std::strtoull(lines[2], nullptr, 10) : 0;
      if (ts) *ts = stamp;
      if (!rtt) continue;
      const uint64_t now = vask_os_monotonic_ms();
      // A stamp ahead of our clock cannot give a time, so the loop moves on to the next datagram.
      if (now >= stamp) {
        const uint64_t d = now - stamp;
        *rtt = d > kVaskRttMaxMs ? kVaskRttMaxMs : uint32_t(d);
        return 1;
      }
    }
  }
}

int vask_rtt_probe_pump(vask_rtt_probe* p, uint32_t* rtt) { return vask_rtt_probe_pump_ex(p, rtt, nullptr); }

// Returns 1 with a time or 0 for every kind of failure, unlike the -1 used elsewhere. A timeout
// below 1 counts as 1 ms.
int vask_rtt_probe_once(const char* peer_text, int timeout_ms, uint32_t* rtt) {
  vask_rtt_probe* p = nullptr;
  if (vask_rtt_probe_open(&p, nullptr) != 0) return 0;
  int result = 0;
  if (vask_rtt_probe_set_peer(p, peer_text) == 0 && p->peer_known && vask_rtt_probe_ping(p) == 0) {
    const uint64_t end = vask_os_monotonic_ms() + uint64_t(timeout_ms < 1 ? 1 : timeout_ms);
    while (vask_os_monotonic_ms() < end) {
      uint32_t r = 0;
      if (vask_rtt_probe_pump(p, &r) == 1) {
        if (rtt) *rtt = r;
        result = 1;
        break;
      }
      vask_os_poll_recv(p->socket, 5);
    }
  }
  vask_rtt_probe_close(&p);
  return result;
}

// ---- ICE probe -------------------------------------------------------------------------

int vask_ice_rtt_open(vask_ice_rtt** out, const VaskIceConfig* cfg, vask_ice_emit_fn emit, void* user) {
  if (!out || !cfg) return -1;
  *out = nullptr;
  vask_ice_rtt* p = new (std::nothrow) vask_ice_rtt();
  if (!p) return -1;
  p->emit = emit;
  p->user = user;
  p->controlling = cfg->gather_early ? 1 : 0;
  p->rtt_ms = -1;
  copy_text(p->path, sizeof p->path, "pending");
  p->started_ms = vask_os_monotonic_ms();
  // The agent gets p as its callback argument, so emit and user are set before it is created.
  p->agent = vask_ice_agent_create(cfg, ice_emit, p);
  if (!p->agent || vask_ice_agent_start_gathering(p->agent) != 0) {
    vask_ice_agent_destroy(&p->agent);
    delete p;
    return -1;
  }
  *out = p;
  return 0;
}

void vask_ice_rtt_close(vask_ice_rtt** p) {
  if (!p || !*p) return;
  // The agent goes first because its callback still points at this object.
  vask_ice_agent_destroy(&(*p)->agent);
  delete *p;
  *p = nullptr;
}

void vask_ice_rtt_push_signal(vask_ice_rtt* p, const vask_ice_signal* signal) {
  if (p && p->agent && signal) vask_ice_agent_push_signal(p->agent, signal);
}

void vask_ice_rtt_pump(vask_ice_rtt* p) {
  if (!p || !p->agent) return;
  vask_ice_agent_poll(p->agent);
  int state = vask_ice_agent_state(p->agent);
  const uint64_t now = vask_os_monotonic_ms();
  // One fallback to relay, for an agent that has TURN and is not yet forced to relay. The wait
  // counts from open, so a link that connected and dropped after that time restarts at once.
  if (!p->relay_retried && !vask_ice_agent_is_force_relay(p->agent) && vask_ice_agent_has_turn(p->agent) &&
      state != VASK_ICE_CONNECTED && state != VASK_ICE_COMPLETED) {
    if (state == VASK_ICE_FAILED) {
      copy_text(p->path, sizeof p->path, "failed");
      return;
    }
    if (now - p->started_ms < kVaskIceRttRelayRetryMs) return;
    const int r = vask_ice_agent_restart_force_relay(p->agent);
    p->relay_retried = 1;
    if (r == 0) {
      p->started_ms = now;
      // Samples from the earlier path would otherwise hold the minimum down for the relayed one.
      p->rtt_ms = -1;
      p->samples = 0;
      copy_text(p->path, sizeof p->path, "pending");
    }
    // Polls again so that the checks below see the state after the restart attempt.
    vask_ice_agent_poll(p->agent);
    state = vask_ice_agent_state(p->agent);
  }
  if (state == VASK_ICE_CONNECTED || state == VASK_ICE_COMPLETED)
    ice_measure(p, now);
  else if (state == VASK_ICE_FAILED)
    copy_text(p->path, sizeof p->path, "failed");
}

int vask_ice_rtt_state(const vask_ice_rtt* p) { return p ? vask_ice_agent_state(p->agent) : 0; }
int vask_ice_rtt_ms(const vask_ice_rtt* p) { return p ? p->rtt_ms : -1; }
int vask_ice_rtt_samples(const vask_ice_rtt* p) { return p ? p->samples : 0; }

void vask_ice_rtt_selected_path(const vask_ice_rtt* p, char* out, size_t size) {
  if (!out || size == 0) return;
  if (!p) {
    copy_text(out, size, "none");
    return;
  }
  copy_text(out, size, p->path[0] ? p->path : "pending");
}

// The probe keeps ownership; the pointer is good until vask_ice_rtt_close.
vask_ice_agent* vask_ice_rtt_agent(vask_ice_rtt* p) { return p ? p->agent : nullptr; }
