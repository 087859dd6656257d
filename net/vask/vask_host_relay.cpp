// The host relay's role machine and the guests' reachability probe (see
// vask_host_relay.h). A lobby message that was not sent is sent again on a
// later update; nothing else is reported beyond the status.
#include "net/vask/vask_host_relay.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "net/vask/vask_platform.h"

struct vask_host_probe {
  vask_socket_t socket;
  vask_sockaddr_in server;
  char probe[48];
  char answer[48];
  int attempts;
  int made;
  uint64_t next_send_ms;
};

struct vask_host_relay {
  vask_host_port* opener;
  vask_host_probe* probe;
  uint64_t open_retry_ms;
  uint64_t next_probe_ms;
  VaskHostRelayStatus status;
};

namespace {

void copy_text(char* dst, size_t size, const char* src) { std::snprintf(dst, size, "%s", src ? src : ""); }

// Forgets the probed endpoint and the reported path along with the probe. With probed_endpoint
// empty, the next guest update takes whatever endpoint the lobby announces as new and probes it
// immediately.
void clear_guest(vask_host_relay* r) {
  vask_host_probe_close(&r->probe);
  r->status.probing = 0;
  r->status.probed_endpoint[0] = '\0';
  r->status.path[0] = '\0';
  r->next_probe_ms = 0;
}

// Expects probed_endpoint to be filled in already. When the probe cannot be opened, r->probe stays
// null and the time set here keeps update_guest from trying again on every pump; the next try
// comes 20 s later.
void open_probe(vask_host_relay* r, uint64_t now) {
  if (vask_host_probe_open(&r->probe, r->status.probed_endpoint, kVaskHostProbeAttempts) == 0)
    r->status.probing = 1;
  else
    r->next_probe_ms = now + kVaskHostRelayFailRepeatMs;
}

void update_host(vask_host_relay* r, const VaskHostRelayArgs* a, uint64_t now) {
  r->status.role = 1;
  clear_guest(r);
  if (!r->opener) {
    if (now < r->open_retry_ms) return;
    if (vask_host_port_open(&r->opener, a->port, a->stun_server, 1) != 0) {
      r->open_retry_ms = now + kVaskHostRelayOpenRetryMs;
      // The opener is null here, so the status of an earlier one is wiped before the message goes
      // in; otherwise an old endpoint would still be shown.
      std::memset(&r->status.port, 0, sizeof r->status.port);
      std::snprintf(r->status.port.message, sizeof r->status.port.message, "UDP port %u is in use; retrying.",
                    unsigned(a->port));
      return;
    }
  }
  vask_host_port_pump(r->opener);
  vask_host_port_status(r->opener, &r->status.port);
  const VaskHostPortStatus& ps = r->status.port;
  // Nothing is sent until the opener is done with an endpoint, nor while that endpoint equals
  // advertised. advertised changes only after a successful send, which is what makes the next
  // update repeat a failed one.
  if (!ps.done || !ps.endpoint[0] || !std::strcmp(ps.endpoint, r->status.advertised)) return;
  char msg[160];
  std::snprintf(msg, sizeof msg, "{\"op\":\"set_host_endpoint\",\"host_endpoint\":\"%s\"}", ps.endpoint);
  if (a->send_json && a->send_json(msg, a->user) == 0) copy_text(r->status.advertised, sizeof r->status.advertised, ps.endpoint);
}

void update_guest(vask_host_relay* r, const VaskHostRelayArgs* a, uint64_t now) {
  r->status.role = 2;
  // A relay that was host gives up its opener here but leaves the mapping. Clearing advertised
  // makes it announce its endpoint again should it become host later.
  vask_host_port_release(&r->opener);
  r->status.advertised[0] = '\0';
  if (!a->host_endpoint || !a->host_endpoint[0]) {
    clear_guest(r);
    return;
  }
  // A changed endpoint drops the running probe and its outcome, since neither says anything about
  // the new address.
  if (std::strcmp(a->host_endpoint, r->status.probed_endpoint) != 0) {
    vask_host_probe_close(&r->probe);
    r->status.probing = 0;
    r->status.path[0] = '\0';
    copy_text(r->status.probed_endpoint, sizeof r->status.probed_endpoint, a->host_endpoint);
    open_probe(r, now);
  } else if (!r->probe && now >= r->next_probe_ms) {
    open_probe(r, now);
  }
  if (!r->probe) return;
  const int result = vask_host_probe_pump(r->probe);
  if (result == 0) return;
  vask_host_probe_close(&r->probe);
  r->status.probing = 0;
  const char* word = result > 0 ? "direct" : "fail";
  char msg[64];
  std::snprintf(msg, sizeof msg, "{\"op\":\"path_report\",\"path\":\"%s\"}", word);
  if (a->send_json && a->send_json(msg, a->user) == 0) {
    copy_text(r->status.path, sizeof r->status.path, word);
    r->status.reports++;
  }
  // Set even when the report was not sent: path then keeps its old value and the next probe, 45 s
  // after a direct result or 20 s after a failed one, brings a fresh result to report.
  r->next_probe_ms = now + (result > 0 ? kVaskHostRelayDirectRepeatMs : kVaskHostRelayFailRepeatMs);
}

}  // namespace

vask_host_relay* vask_host_relay_create() { return new (std::nothrow) vask_host_relay(); }

void vask_host_relay_destroy(vask_host_relay** r) {
  if (!r || !*r) return;
  vask_host_port_unmap_release(&(*r)->opener);
  vask_host_probe_close(&(*r)->probe);
  delete *r;
  *r = nullptr;
}

void vask_host_relay_update(vask_host_relay* r, const VaskHostRelayArgs* a) {
  if (!r || !a) return;
  const uint64_t now = vask_os_monotonic_ms();
  if (!a->active) {
    vask_host_port_release(&r->opener);
    clear_guest(r);
    r->status.role = 0;
    return;
  }
  if (a->is_host)
    update_host(r, a, now);
  else
    update_guest(r, a, now);
}

void vask_host_relay_path_cleared(vask_host_relay* r) {
  if (!r || r->status.role != 2 || r->probe || !r->status.path[0]) return;
  r->status.path[0] = '\0';
  r->next_probe_ms = 0;
}

// Role, path and times are kept. An active update after this can open the port or probe again, so
// the owner has to stop updating while the match holds the port.
void vask_host_relay_release_port(vask_host_relay* r) {
  if (!r) return;
  vask_host_port_release(&r->opener);
  vask_host_probe_close(&r->probe);
  r->status.probing = 0;
}

void vask_host_relay_leave(vask_host_relay* r) {
  if (!r) return;
  vask_host_port_unmap_release(&r->opener);
  vask_host_probe_close(&r->probe);
  r->status = VaskHostRelayStatus{};
  r->open_retry_ms = 0;
  r->next_probe_ms = 0;
}

void vask_host_relay_status(const vask_host_relay* r, VaskHostRelayStatus* out) {
  if (!out) return;
  if (!r) {
    std::memset(out, 0, sizeof *out);
    return;
  }
  *out = r->status;
}

int vask_host_probe_open(vask_host_probe** out, const char* endpoint, int attempts) {
  if (!out || !endpoint) return -1;
  *out = nullptr;
  char host[128];
  uint16_t port = 0;
  vask_sockaddr_in server;
  if (vask_os_parse_hostport(endpoint, host, sizeof host, &port) != 0 || port == 0 ||
      vask_os_resolve_sockaddr(host, port, &server) != 0)
    return -1;
  uint32_t nonce = 0;
  if (vask_os_random_bytes(&nonce, sizeof nonce) != 0) return -1;
  vask_host_probe* p = new (std::nothrow) vask_host_probe();
  if (!p) return -1;
  p->socket = vask_os_socket_create_dgram();
  const vask_sockaddr_in any = plat_sockaddr_in_make(0, 0);
  if (!vask_os_socket_valid(p->socket) || vask_os_bind(p->socket, &any) != 0 ||
      vask_os_set_nonblocking(p->socket) != 0) {
    vask_os_socket_destroy(&p->socket);
    delete p;
    return -1;
  }
  p->server = server;
  // The nonce ties an answer to this probe. The longer text is 22 characters plus at most 10
  // digits, 32 in all, and fits the 48-byte buffer with its terminator.
  std::snprintf(p->probe, sizeof p->probe, "TAVRIN_HOSTPROBE1 %u", nonce);
  std::snprintf(p->answer, sizeof p->answer, "TAVRIN_HOSTPROBE1_ACK %u", nonce);
  p->attempts = attempts > 0 ? attempts : kVaskHostProbeAttempts;
  *out = p;
  return 0;
}

int vask_host_probe_pump(vask_host_probe* p) {
  if (!p) return -1;
  // Empties the socket before looking at the clock, so an answer that is already waiting wins over
  // the timeout. Length and bytes must both match; anything else is passed over.
  for (;;) {
    char buf[257];
    int would_block = 0;
    const int n = vask_os_recvfrom(p->socket, buf, 256, nullptr, &would_block);
    if (n < 0) break;
    if (size_t(n) == std::strlen(p->answer) && !std::memcmp(buf, p->answer, size_t(n))) return 1;
  }
  const uint64_t now = vask_os_monotonic_ms();
  if (now < p->next_send_ms) return 0;
  // Checked only after the gap has run out, so the last datagram gets its 400 ms too. With 6
  // attempts pumped on time, sends fall at 0, 400 and so on up to 2000 ms, and the probe fails at
  // 2400 ms.
  if (p->made >= p->attempts) return -1;
  vask_os_sendto(p->socket, p->probe, std::strlen(p->probe), &p->server);
  p->made++;
  p->next_send_ms = now + kVaskHostProbeGapMs;
  return 0;
}

void vask_host_probe_close(vask_host_probe** p) {
  if (!p || !*p) return;
  vask_os_socket_destroy(&(*p)->socket);
  delete *p;
  *p = nullptr;
}
