// Public address discovery by STUN (see vask_stun.h).
//
// The request is re-sent on a doubling step (250 ms, then 500, ...) until
// half the time-out, then once more for the rest, so a lost datagram costs
// a quarter of a second rather than the whole wait: with 750 ms the request
// goes out at 0 and 250 ms, with 1000 ms at 0, 250 and 750 ms.
#include "net/vask/vask_stun.h"

#include <cstdio>
#include <cstring>

#include "net/vask/vask_ice.h"
#include "net/vask/vask_platform.h"

namespace {

constexpr uint16_t kBindingRequest = 0x0001;
constexpr uint16_t kBindingSuccess = 0x0101;
constexpr uint16_t kAttrMapped = 0x0001;
constexpr uint16_t kAttrXorMapped = 0x0020;
constexpr int kFirstStepMs = 250;
constexpr size_t kRecvBytes = 1500;

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

int clamp_timeout(int t) {
  if (t <= 0) return kVaskStunDefaultTimeoutMs;
  return t > kVaskStunMaxTimeoutMs ? kVaskStunMaxTimeoutMs : t;
}

// An address attribute's value: 0 and the address, -1 malformed.
int read_address(const uint8_t* v, uint16_t len, bool xored, uint32_t* ip, uint16_t* port) {
  if (len != 8 || v[0] != 0 || v[1] != 1) return -1;
  uint16_t p = be16(v + 2);
  uint32_t a = be32(v + 4);
  if (xored) {
    p ^= uint16_t(kVaskStunMagicCookie >> 16);
    a ^= kVaskStunMagicCookie;
  }
  const uint32_t first = a >> 24;
  if (first == 0 || first > 223 || p == 0) return -1;
  *ip = a;
  *port = p;
  return 0;
}

void dotted(uint32_t ip, char* out, size_t size) {
  std::snprintf(out, size, "%u.%u.%u.%u", ip >> 24, ip >> 16 & 255u, ip >> 8 & 255u, ip & 255u);
}

// One Binding exchange from a socket bound to bind_host:bind_port.
int discover(const vask_external_ipv4_config* cfg, const char* bind_host, uint16_t bind_port, uint32_t* ip,
             uint16_t* port) {
  vask_external_ipv4_config c;
  vask_external_ipv4_config_init(&c);
  if (cfg) c = *cfg;
  const char* host = c.server_host && c.server_host[0] ? c.server_host : kVaskDefaultStunHost;
  const uint16_t server_port = c.server_port ? c.server_port : kVaskStunDefaultPort;
  const int timeout = clamp_timeout(c.timeout_ms);
  vask_sockaddr_in server;
  if (vask_os_resolve_sockaddr(host, server_port, &server) != 0 || vask_sockaddr_ipv4(server) == 0) return -2;
  vask_sockaddr_in local;
  if (vask_os_resolve_sockaddr(bind_host, bind_port, &local) != 0) return -2;
  uint8_t txn[12];
  if (vask_os_random_bytes(txn, sizeof txn) != 0) return -6;
  uint8_t req[kVaskStunRequestBytes];
  vask_stun_build_binding_request(txn, req);
  vask_socket_t s = vask_os_socket_create_dgram();
  if (!vask_os_socket_valid(s)) return -3;
  vask_os_setsockopt_reuseaddr(s, 1);
  if (vask_os_set_nonblocking(s) != 0) {
    vask_os_socket_destroy(&s);
    return -3;
  }
  if (vask_os_bind(s, &local) != 0) {
    vask_os_socket_destroy(&s);
    return -7;
  }
  const uint64_t start = vask_os_monotonic_ms();
  const uint64_t end = start + uint64_t(timeout);
  int step = kFirstStepMs;
  bool malformed = false;
  int result = -4;
  bool done = false;
  while (!done) {
    uint64_t now = vask_os_monotonic_ms();
    if (now >= end) break;
    if (vask_os_sendto(s, req, sizeof req, &server) < 0) {
      result = -3;
      break;
    }
    const uint64_t wait_until = now + uint64_t(step) < end ? now + uint64_t(step) : end;
    step = step < timeout / 2 ? step * 2 : timeout;
    // Wait for this step; answers that do not settle it keep the wait going.
    while (!done) {
      now = vask_os_monotonic_ms();
      if (now >= wait_until) break;
      const int r = vask_os_poll_recv(s, int(wait_until - now));
      if (r < 0) {
        result = -3;
        done = true;
        break;
      }
      if (r == 0) break;
      for (;;) {
        uint8_t buf[kRecvBytes];
        vask_sockaddr_in from;
        int would_block = 0;
        const int n = vask_os_recvfrom(s, buf, sizeof buf, &from, &would_block);
        if (n < 0) {
          if (!would_block) {
            result = -3;
            done = true;
          }
          break;
        }
        if (!vask_sockaddr_same(from, server)) continue;  // only the server answers
        const int p = vask_stun_parse_binding_response_ex(buf, size_t(n), txn, ip, port);
        if (p == 0) {
          result = 0;
          done = true;
          break;
        }
        if (p < 0) malformed = true;
      }
    }
  }
  vask_os_socket_destroy(&s);
  if (result == -4 && malformed) result = -5;
  return result;
}

}  // namespace

void vask_stun_build_binding_request(const uint8_t txn[12], uint8_t out[kVaskStunRequestBytes]) {
  out[0] = uint8_t(kBindingRequest >> 8);
  out[1] = uint8_t(kBindingRequest);
  out[2] = out[3] = 0;
  for (int i = 0; i < 4; i++) out[4 + i] = uint8_t(kVaskStunMagicCookie >> (24 - 8 * i));
  std::memcpy(out + 8, txn, 12);
}

int vask_stun_parse_binding_response_ex(const uint8_t* msg, size_t len, const uint8_t txn[12], uint32_t* ipv4,
                                        uint16_t* port) {
  if (!msg || !txn || len < 20 || be16(msg) != kBindingSuccess || be32(msg + 4) != kVaskStunMagicCookie) return -1;
  if (std::memcmp(msg + 8, txn, 12) != 0) return 1;
  const size_t body = be16(msg + 2);
  if (body % 4 != 0 || body != len - 20 || body == 0) return -1;
  bool have_xor = false, have_plain = false;
  uint32_t xip = 0, pip = 0;
  uint16_t xport = 0, pport = 0;
  size_t at = 20;
  while (at < len) {
    if (at + 4 > len) return -1;
    const uint16_t type = be16(msg + at), alen = be16(msg + at + 2);
    const size_t padded = (size_t(alen) + 3) & ~size_t(3);
    if (at + 4 + padded > len) return -1;
    const uint8_t* v = msg + at + 4;
    if (type == kAttrXorMapped) {
      if (read_address(v, alen, true, &xip, &xport) != 0) return -1;
      have_xor = true;
    } else if (type == kAttrMapped) {
      if (read_address(v, alen, false, &pip, &pport) != 0) return -1;
      have_plain = true;
    }
    at += 4 + padded;
  }
  if (!have_xor && !have_plain) return -1;
  if (ipv4) *ipv4 = have_xor ? xip : pip;
  if (port) *port = have_xor ? xport : pport;
  return 0;
}

int vask_stun_parse_binding_response(const uint8_t* msg, size_t len, const uint8_t txn[12], uint32_t* ipv4) {
  return vask_stun_parse_binding_response_ex(msg, len, txn, ipv4, nullptr);
}

void vask_external_ipv4_config_init(vask_external_ipv4_config* cfg) {
  if (!cfg) return;
  cfg->server_host = kVaskDefaultStunHost;
  cfg->server_port = kVaskStunDefaultPort;
  cfg->timeout_ms = kVaskStunDefaultTimeoutMs;
}

int vask_external_ipv4_discover(const vask_external_ipv4_config* cfg, char* out, size_t size) {
  if (!out || size == 0) return -1;
  out[0] = '\0';
  uint32_t ip = 0;
  uint16_t port = 0;
  const int r = discover(cfg, "0.0.0.0", 0, &ip, &port);
  if (r != 0) return r;
  char text[16];
  dotted(ip, text, sizeof text);
  if (std::strlen(text) >= size) return -1;
  std::memcpy(out, text, std::strlen(text) + 1);
  return 0;
}

int vask_external_udp_endpoint_discover(const vask_external_ipv4_config* cfg, const char* local_endpoint, char* out,
                                        size_t size) {
  if (!out || size == 0 || !local_endpoint) return -1;
  out[0] = '\0';
  char host[128];
  uint16_t lport = 0;
  if (vask_os_parse_hostport(local_endpoint, host, sizeof host, &lport) != 0 || lport == 0) return -1;
  uint32_t ip = 0;
  uint16_t port = 0;
  const int r = discover(cfg, host, lport, &ip, &port);
  if (r != 0) return r;
  char addr[16], text[24];
  dotted(ip, addr, sizeof addr);
  std::snprintf(text, sizeof text, "%s:%u", addr, unsigned(port));
  if (std::strlen(text) >= size) return -1;
  std::memcpy(out, text, std::strlen(text) + 1);
  return 0;
}
