// Host port opening (see vask_host_port.h).
//
// Stages: 0 SSDP search, 1 device description, 2 AddPortMapping,
// 3 GetExternalIPAddress, 4 NAT-PMP address, 5 NAT-PMP mapping, 6 STUN,
// 7 done. A failing stage moves on to the next method; only the end of
// STUN reports a failure. The HTTP exchange of stages 1 to 3 is a
// non-blocking TCP client stepped once per pump.
#include "net/vask/vask_host_port.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "net/vask/vask_ice.h"
#include "net/vask/vask_stun.h"
#include "runtime/platform/platform_socket.h"
#include "runtime/platform/platform_udp.h"

namespace {

enum Stage { kSsdp = 0, kDescription, kAddMapping, kExternalIp, kPmpAddress, kPmpMapping, kStun, kDone };

constexpr uint64_t kSsdpStageMs = 2500;
constexpr uint64_t kHttpExchangeMs = 4000;
constexpr uint64_t kHttpStageMs = 4500;
constexpr uint64_t kPmpStageMs = 800;
constexpr uint64_t kStunStepMs = 500;
constexpr int kStunRequests = 3;
constexpr uint64_t kUnmapMs = 600;
constexpr uint32_t kLeaseS = 7200;
constexpr uint16_t kPmpPort = 5351;
constexpr size_t kResponseBytes = 65536;
constexpr size_t kSsdpReplyBytes = 2047;
constexpr size_t kGameReadBytes = 1500;
constexpr size_t kProbeMaxBytes = 251;
constexpr char kProbe[] = "TAVRIN_HOSTPROBE1 ";
constexpr char kProbeAck[] = "TAVRIN_HOSTPROBE1_ACK ";
constexpr char kSsdpGroup[] = "239.255.255.250";
constexpr uint16_t kSsdpPort = 1900;
constexpr const char* kSearchTargets[] = {"urn:schemas-upnp-org:device:InternetGatewayDevice:1",
                                          "urn:schemas-upnp-org:service:WANIPConnection:1"};
constexpr const char* kWanServices[] = {"urn:schemas-upnp-org:service:WANIPConnection:2",
                                        "urn:schemas-upnp-org:service:WANIPConnection:1",
                                        "urn:schemas-upnp-org:service:WANPPPConnection:1"};
constexpr char kStunFailure[] =
    "Could not find a public address for this machine: the lobby server will relay the match.";

struct HttpExchange {
  int state;  // 0 idle, 1 connecting, 2 sending, 3 receiving, 4 done, 5 failed
  int socket;
  char* request;
  size_t request_len, sent;
  char* response;  // kResponseBytes + 1, allocated once
  size_t response_len, content_length, header_len;
  uint64_t deadline_ms;
  int status;
};

void copy_text(char* dst, size_t size, const char* src) {
  if (size) std::snprintf(dst, size, "%s", src ? src : "");
}

void dotted(uint32_t ip, char* out, size_t size) {
  std::snprintf(out, size, "%u.%u.%u.%u", ip >> 24, ip >> 16 & 255u, ip >> 8 & 255u, ip & 255u);
}

uint64_t now_ms() { return vask_os_monotonic_ms(); }

bool ieq_prefix(const char* s, const char* prefix) {
  for (; *prefix; s++, prefix++)
    if (std::tolower((unsigned char)*s) != std::tolower((unsigned char)*prefix)) return false;
  return true;
}

const char* find_nocase(const char* hay, size_t len, const char* needle) {
  const size_t n = std::strlen(needle);
  for (size_t i = 0; i + n <= len; i++)
    if (ieq_prefix(hay + i, needle)) return hay + i;
  return nullptr;
}

}  // namespace

struct vask_host_port {
  vask_socket_t game_socket, ssdp_socket, natpmp_socket;
  HttpExchange exchange;
  int stage;
  int router_allowed;
  uint64_t deadline_ms;
  uint64_t stun_next_ms;
  int stun_sent;
  uint8_t stun_txn[12];
  vask_sockaddr_in stun_addr;
  char stun_server[128];
  char location[512];
  char control_url[512];
  char service_type[96];
  char lan_address[48];
  char gateway[48];
  char natpmp_public[48];
  vask_sockaddr_in gateway_addr;
  uint16_t mapped_port;
  int mapped_by_natpmp;
  VaskHostPortStatus status;
};

namespace {

// ---- the HTTP exchange ---------------------------------------------------------------

void http_close(HttpExchange& x) {
  if (x.socket >= 0) plat_socket_close(x.socket);
  x.socket = -1;
  std::free(x.request);
  x.request = nullptr;
}

// Starts a request to an http URL: 0, or -1 (nothing started).
int http_start(HttpExchange& x, const char* url, const char* soap_action, const char* body) {
  http_close(x);
  x.state = 0;
  char host[128], path[512];
  uint16_t port = 0;
  if (!vask_hr_url_safe(url) || vask_hr_url_split(url, host, sizeof host, &port, path, sizeof path) != 0) return -1;
  PlatSockaddrIn addr;
  if (plat_tcp_resolve_ipv4(host, port, &addr, 1) < 1) return -1;
  if (!x.response) x.response = static_cast<char*>(std::malloc(kResponseBytes + 1));
  if (!x.response) return -1;
  const size_t cap = 1024 + (body ? std::strlen(body) : 0);
  x.request = static_cast<char*>(std::malloc(cap));
  if (!x.request) return -1;
  int n;
  if (soap_action)
    n = std::snprintf(x.request, cap,
                      "POST %s HTTP/1.1\r\nHost: %s:%u\r\nUser-Agent: velmor-net\r\nContent-Type: text/xml; "
                      "charset=\"utf-8\"\r\nSOAPAction: \"%s\"\r\nContent-Length: %u\r\nConnection: close\r\n\r\n%s",
                      path, host, unsigned(port), soap_action, unsigned(std::strlen(body)), body);
  else
    n = std::snprintf(x.request, cap,
                      "GET %s HTTP/1.1\r\nHost: %s:%u\r\nUser-Agent: velmor-net\r\nAccept: text/xml\r\nConnection: "
                      "close\r\n\r\n",
                      path, host, unsigned(port));
  if (n < 0 || size_t(n) >= cap) {
    http_close(x);
    return -1;
  }
  x.request_len = size_t(n);
  x.sent = 0;
  x.response_len = x.content_length = x.header_len = 0;
  x.status = 0;
  x.socket = plat_tcp_socket_nonblocking();
  if (x.socket < 0 || plat_tcp_connect_start(x.socket, &addr) < 0) {
    http_close(x);
    return -1;
  }
  x.state = 1;
  x.deadline_ms = now_ms() + kHttpExchangeMs;
  return 0;
}

void http_finish(HttpExchange& x) {
  x.response[x.response_len] = '\0';
  const int status = vask_hr_http_split(x.response, x.response_len, nullptr);
  x.status = status;
  x.state = status > 0 ? 4 : 5;
  http_close(x);
}

void http_step(HttpExchange& x) {
  if (x.state < 1 || x.state > 3) return;
  if (now_ms() >= x.deadline_ms) {
    // What arrived is used when its headers are complete.
    if (x.state == 3 && x.header_len) {
      http_finish(x);
    } else {
      x.state = 5;
      http_close(x);
    }
    return;
  }
  if (x.state == 1) {
    const int r = plat_tcp_wait_connected(x.socket, 0);
    if (r < 0) {
      x.state = 5;
      http_close(x);
      return;
    }
    if (r == 1) return;
    x.state = 2;
  }
  if (x.state == 2) {
    while (x.sent < x.request_len) {
      const long n = plat_tcp_send(x.socket, x.request + x.sent, x.request_len - x.sent);
      if (n == -2) return;
      if (n < 0) {
        x.state = 5;
        http_close(x);
        return;
      }
      x.sent += size_t(n);
    }
    x.state = 3;
  }
  for (;;) {
    if (x.response_len >= kResponseBytes) {
      http_finish(x);
      return;
    }
    const long n = plat_socket_recv(x.socket, x.response + x.response_len, kResponseBytes - x.response_len);
    if (n == -2) return;
    if (n <= 0) {  // the peer closed (or failed): what arrived is the answer
      if (n < 0 && !x.response_len) {
        x.state = 5;
        http_close(x);
        return;
      }
      http_finish(x);
      return;
    }
    x.response_len += size_t(n);
    x.response[x.response_len] = '\0';
    if (!x.header_len) {
      const char* end = std::strstr(x.response, "\r\n\r\n");
      if (end) {
        x.header_len = size_t(end - x.response) + 4;
        const char* cl = find_nocase(x.response, x.header_len, "content-length:");
        if (cl) x.content_length = std::strtoul(cl + 15, nullptr, 10);
      }
    }
    if (x.header_len && x.content_length && x.response_len >= x.header_len + x.content_length) {
      http_finish(x);
      return;
    }
  }
}

const char* http_body(const HttpExchange& x) {
  const char* body = nullptr;
  vask_hr_http_split(x.response, x.response_len, &body);
  return body ? body : "";
}

// ---- stages ---------------------------------------------------------------------------

void close_udp(vask_socket_t* s) {
  if (vask_os_socket_valid(*s)) vask_os_socket_destroy(s);
  *s = VASK_INVALID_SOCKET;
}

void finish(vask_host_port* p, const char* endpoint, const char* method, const char* message) {
  copy_text(p->status.endpoint, sizeof p->status.endpoint, endpoint);
  copy_text(p->status.method, sizeof p->status.method, method);
  copy_text(p->status.message, sizeof p->status.message, message);
  copy_text(p->status.stage, sizeof p->status.stage, "done");
  p->status.done = 1;
  p->stage = kDone;
  close_udp(&p->ssdp_socket);
  close_udp(&p->natpmp_socket);
  http_close(p->exchange);
}

void start_stun(vask_host_port* p) {
  p->stage = kStun;
  copy_text(p->status.stage, sizeof p->status.stage, "stun");
  char host[128];
  uint16_t port = 0;
  if (vask_os_parse_hostport(p->stun_server, host, sizeof host, &port) != 0 || port == 0 ||
      vask_os_resolve_sockaddr(host, port, &p->stun_addr) != 0 || vask_os_random_bytes(p->stun_txn, 12) != 0) {
    finish(p, "", "", kStunFailure);
    return;
  }
  p->stun_sent = 0;
  p->stun_next_ms = 0;
}

void start_natpmp(vask_host_port* p) {
  close_udp(&p->ssdp_socket);
  http_close(p->exchange);
  if (!p->router_allowed) {
    start_stun(p);
    return;
  }
  p->stage = kPmpAddress;
  copy_text(p->status.stage, sizeof p->status.stage, "nat-pmp");
  uint32_t gw = 0;
  if (vask_hr_default_gateway(p->gateway, sizeof p->gateway) != 0 || plat_ipv4_parse(p->gateway, &gw) != 0) {
    p->gateway[0] = '\0';
    start_stun(p);
    return;
  }
  p->gateway_addr = plat_sockaddr_in_make(gw, kPmpPort);
  p->natpmp_socket = vask_os_socket_create_dgram();
  const vask_sockaddr_in any = plat_sockaddr_in_make(0, 0);
  const uint8_t req[2] = {0, 0};
  if (!vask_os_socket_valid(p->natpmp_socket) || vask_os_bind(p->natpmp_socket, &any) != 0 ||
      vask_os_set_nonblocking(p->natpmp_socket) != 0 ||
      vask_os_sendto(p->natpmp_socket, req, sizeof req, &p->gateway_addr) < 0) {
    close_udp(&p->natpmp_socket);
    start_stun(p);
    return;
  }
  p->deadline_ms = now_ms() + kPmpStageMs;
}

void start_ssdp(vask_host_port* p) {
  p->stage = kSsdp;
  copy_text(p->status.stage, sizeof p->status.stage, "upnp");
  if (!p->router_allowed) {
    start_stun(p);
    return;
  }
  p->ssdp_socket = vask_os_socket_create_dgram();
  const vask_sockaddr_in any = plat_sockaddr_in_make(0, 0);
  vask_sockaddr_in group;
  bool ok = vask_os_socket_valid(p->ssdp_socket) && vask_os_bind(p->ssdp_socket, &any) == 0 &&
            vask_os_set_nonblocking(p->ssdp_socket) == 0 &&
            vask_os_resolve_sockaddr(kSsdpGroup, kSsdpPort, &group) == 0;
  for (const char* st : kSearchTargets) {
    if (!ok) break;
    char msg[256];
    const int n = std::snprintf(msg, sizeof msg,
                                "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: "
                                "2\r\nST: %s\r\n\r\n",
                                st);
    vask_os_sendto(p->ssdp_socket, msg, size_t(n), &group);
  }
  if (!ok) {
    start_natpmp(p);
    return;
  }
  p->deadline_ms = now_ms() + kSsdpStageMs;
}

int send_soap(vask_host_port* p, const char* action, const char* const (*args)[2], int count, size_t limit) {
  char body[2048];
  const int n = vask_hr_soap_body(p->service_type, action, args, count, body, limit < sizeof body ? limit : sizeof body);
  if (n < 0) return -1;
  char soap_action[160];
  std::snprintf(soap_action, sizeof soap_action, "%s#%s", p->service_type, action);
  return http_start(p->exchange, p->control_url, soap_action, body);
}

int send_add_mapping(vask_host_port* p) {
  char port[8];
  std::snprintf(port, sizeof port, "%u", unsigned(p->status.port));
  const char* const args[][2] = {{"NewRemoteHost", ""},
                                 {"NewExternalPort", port},
                                 {"NewProtocol", "UDP"},
                                 {"NewInternalPort", port},
                                 {"NewInternalClient", p->lan_address},
                                 {"NewEnabled", "1"},
                                 {"NewPortMappingDescription", "Tavrin netplay host"},
                                 {"NewLeaseDuration", "7200"}};
  return send_soap(p, "AddPortMapping", args, 8, 2048);
}

void on_ssdp(vask_host_port* p) {
  for (;;) {
    char buf[kSsdpReplyBytes + 1];
    vask_sockaddr_in from;
    int would_block = 0;
    const int n = vask_os_recvfrom(p->ssdp_socket, buf, kSsdpReplyBytes, &from, &would_block);
    if (n < 0) break;
    buf[n] = '\0';
    char location[512], host[128], path[512];
    uint16_t port = 0;
    if (!vask_hr_ssdp_location(buf, size_t(n), location, sizeof location)) continue;
    // The description must come from the device that answered.
    char responder[16];
    dotted(vask_sockaddr_ipv4(from), responder, sizeof responder);
    if (!vask_hr_url_safe(location) || vask_hr_url_split(location, host, sizeof host, &port, path, sizeof path) != 0 ||
        std::strcmp(host, responder) != 0)
      continue;
    copy_text(p->location, sizeof p->location, location);
    close_udp(&p->ssdp_socket);
    if (http_start(p->exchange, p->location, nullptr, nullptr) != 0) {
      start_natpmp(p);
      return;
    }
    p->stage = kDescription;
    p->deadline_ms = now_ms() + kHttpStageMs;
    return;
  }
  if (now_ms() >= p->deadline_ms) start_natpmp(p);
}

void on_http(vask_host_port* p) {
  HttpExchange& x = p->exchange;
  http_step(x);
  if (x.state == 5 || (x.state != 4 && now_ms() >= p->deadline_ms)) {
    start_natpmp(p);
    return;
  }
  if (x.state != 4) return;
  if (x.status != 200) {
    start_natpmp(p);
    return;
  }
  if (p->stage == kDescription) {
    char host[128], path[512];
    uint16_t port = 0;
    uint32_t router = 0, local = 0;
    if (!vask_hr_igd_control_url(http_body(x), p->location, p->control_url, sizeof p->control_url, p->service_type,
                                 sizeof p->service_type) ||
        vask_hr_url_split(p->control_url, host, sizeof host, &port, path, sizeof path) != 0 ||
        plat_ipv4_parse(host, &router) != 0 || plat_ipv4_route_source(router, 9, &local) != 0) {
      start_natpmp(p);
      return;
    }
    dotted(local, p->lan_address, sizeof p->lan_address);
    if (send_add_mapping(p) != 0) {
      start_natpmp(p);
      return;
    }
    p->stage = kAddMapping;
    p->deadline_ms = now_ms() + kHttpStageMs;
  } else if (p->stage == kAddMapping) {
    p->mapped_port = p->status.port;
    if (send_soap(p, "GetExternalIPAddress", nullptr, 0, 1024) != 0) {
      start_natpmp(p);
      return;
    }
    p->stage = kExternalIp;
    p->deadline_ms = now_ms() + kHttpStageMs;
  } else {
    char ip[48];
    if (!vask_hr_xml_text(http_body(x), "NewExternalIPAddress", ip, sizeof ip) || !ip[0] ||
        !std::strcmp(ip, "0.0.0.0")) {
      start_natpmp(p);
      return;
    }
    char endpoint[64], message[200];
    std::snprintf(endpoint, sizeof endpoint, "%s:%u", ip, unsigned(p->status.port));
    std::snprintf(message, sizeof message, "Your router forwards UDP port %u (UPnP).", unsigned(p->status.port));
    finish(p, endpoint, "upnp", message);
  }
}

void on_natpmp(vask_host_port* p) {
  for (;;) {
    uint8_t buf[64];
    vask_sockaddr_in from;
    int would_block = 0;
    const int n = vask_os_recvfrom(p->natpmp_socket, buf, sizeof buf, &from, &would_block);
    if (n < 0) break;
    if (!vask_sockaddr_same(from, p->gateway_addr)) continue;  // only the gateway answers (RFC 6886)
    if (p->stage == kPmpAddress) {
      if (vask_hr_natpmp_parse_address(buf, size_t(n), p->natpmp_public, sizeof p->natpmp_public) != 0) continue;
      uint8_t req[12];
      vask_hr_natpmp_mapping_request(req, p->status.port, p->status.port, kLeaseS);
      if (vask_os_sendto(p->natpmp_socket, req, sizeof req, &p->gateway_addr) < 0) {
        close_udp(&p->natpmp_socket);
        start_stun(p);
        return;
      }
      p->stage = kPmpMapping;
      p->deadline_ms = now_ms() + kPmpStageMs;
      // One stage per pump, like the HTTP exchange: the mapping's answer is
      // read by the next pump, so its owner sees the mapping stage even
      // when the gateway answers at once.
      return;
    }
    int result = -1;
    uint16_t port = 0;
    if (vask_hr_natpmp_parse_mapping(buf, size_t(n), &result, &port) == 0 && result == 0 && port != 0) {
      p->mapped_port = port;
      p->mapped_by_natpmp = 1;
      char endpoint[64], message[200];
      std::snprintf(endpoint, sizeof endpoint, "%s:%u", p->natpmp_public, unsigned(port));
      std::snprintf(message, sizeof message, "Your router forwards UDP port %u (NAT-PMP).", unsigned(port));
      finish(p, endpoint, "nat-pmp", message);
      return;
    }
    close_udp(&p->natpmp_socket);
    start_stun(p);
    return;
  }
  if (now_ms() >= p->deadline_ms) {
    close_udp(&p->natpmp_socket);
    start_stun(p);
  }
}

void on_stun_step(vask_host_port* p) {
  const uint64_t now = now_ms();
  if (now < p->stun_next_ms) return;
  if (p->stun_sent >= kStunRequests) {
    finish(p, "", "", kStunFailure);
    return;
  }
  uint8_t req[kVaskStunRequestBytes];
  vask_stun_build_binding_request(p->stun_txn, req);
  vask_os_sendto(p->game_socket, req, sizeof req, &p->stun_addr);
  p->stun_sent++;
  p->stun_next_ms = now + kStunStepMs;
}

void read_game_socket(vask_host_port* p) {
  for (;;) {
    uint8_t buf[kGameReadBytes + 1];
    vask_sockaddr_in from;
    int would_block = 0;
    const int n = vask_os_recvfrom(p->game_socket, buf, kGameReadBytes, &from, &would_block);
    if (n < 0) return;
    const size_t plen = sizeof kProbe - 1;
    if (size_t(n) > plen && size_t(n) <= kProbeMaxBytes && !std::memcmp(buf, kProbe, plen)) {
      char ack[kProbeMaxBytes + 32];
      const size_t alen = sizeof kProbeAck - 1;
      std::memcpy(ack, kProbeAck, alen);
      std::memcpy(ack + alen, buf + plen, size_t(n) - plen);
      vask_os_sendto(p->game_socket, ack, alen + size_t(n) - plen, &from);
      p->status.probe_acks++;
      continue;
    }
    if (p->stage != kStun || !vask_sockaddr_same(from, p->stun_addr)) continue;  // only the STUN server answers
    uint32_t ip = 0;
    uint16_t port = 0;
    if (vask_stun_parse_binding_response_ex(buf, size_t(n), p->stun_txn, &ip, &port) == 0 && port != 0) {
      char addr[16], endpoint[64], message[200];
      dotted(ip, addr, sizeof addr);
      std::snprintf(endpoint, sizeof endpoint, "%s:%u", addr, unsigned(port));
      std::snprintf(message, sizeof message,
                    "No UPnP or NAT-PMP router answered. Players reach you only if UDP port %u is forwarded to this "
                    "machine; otherwise the lobby server relays the match.",
                    unsigned(p->status.port));
      finish(p, endpoint, "stun", message);
    }
  }
}

bool bind_game(vask_host_port* p, uint16_t port) {
  vask_socket_t s = vask_os_socket_create_dgram();
  if (!vask_os_socket_valid(s)) return false;
  const vask_sockaddr_in a = plat_sockaddr_in_make(0, port);
  if (vask_os_bind(s, &a) != 0 || vask_os_set_nonblocking(s) != 0) {
    vask_os_socket_destroy(&s);
    return false;
  }
  p->game_socket = s;
  p->status.port = port;
  return true;
}

void free_opener(vask_host_port* p) {
  close_udp(&p->game_socket);
  close_udp(&p->ssdp_socket);
  close_udp(&p->natpmp_socket);
  http_close(p->exchange);
  std::free(p->exchange.response);
  delete p;
}

}  // namespace

int vask_host_port_open(vask_host_port** owner, uint16_t preferred_port, const char* stun_server, int router_allowed) {
  if (!owner) return -1;
  vask_host_port* p = new (std::nothrow) vask_host_port();
  if (!p) return -1;
  p->game_socket = p->ssdp_socket = p->natpmp_socket = VASK_INVALID_SOCKET;
  p->exchange.socket = -1;
  bool bound = false;
  if (preferred_port)
    bound = bind_game(p, preferred_port);
  else
    for (uint32_t port = kVaskHostPortFirst; port <= kVaskHostPortLast && !bound; port++) bound = bind_game(p, uint16_t(port));
  if (!bound) {
    free_opener(p);
    return -2;
  }
  const char* no_router = std::getenv("VASK_HOST_RELAY_NO_ROUTER");
  p->router_allowed = router_allowed && !(no_router && no_router[0] == '1') ? 1 : 0;
  if (stun_server && stun_server[0])
    copy_text(p->stun_server, sizeof p->stun_server, stun_server);
  else
    std::snprintf(p->stun_server, sizeof p->stun_server, "%s:%u", kVaskDefaultStunHost, unsigned(kVaskStunDefaultPort));
  std::snprintf(p->status.message, sizeof p->status.message, "Opening UDP port %u...", unsigned(p->status.port));
  *owner = p;
  const char* env = std::getenv("VASK_HOST_RELAY_ENDPOINT");
  if (env && env[0]) {
    finish(p, env, "env", "Advertising VASK_HOST_RELAY_ENDPOINT (test override).");
    return 0;
  }
  start_ssdp(p);
  return 0;
}

void vask_host_port_pump(vask_host_port* p) {
  if (!p) return;
  read_game_socket(p);
  switch (p->stage) {
    case kSsdp: on_ssdp(p); break;
    case kDescription:
    case kAddMapping:
    case kExternalIp: on_http(p); break;
    case kPmpAddress:
    case kPmpMapping: on_natpmp(p); break;
    case kStun: on_stun_step(p); break;
    default: break;
  }
}

void vask_host_port_status(const vask_host_port* p, VaskHostPortStatus* out) {
  if (!out) return;
  if (!p) {
    std::memset(out, 0, sizeof *out);
    return;
  }
  *out = p->status;
}

int vask_host_port_stage(const vask_host_port* p) { return p ? p->stage : -1; }

void vask_host_port_release(vask_host_port** p) {
  if (!p || !*p) return;
  free_opener(*p);
  *p = nullptr;
}

void vask_host_port_unmap_release(vask_host_port** pp) {
  if (!pp || !*pp) return;
  vask_host_port* p = *pp;
  if (p->mapped_port && !p->mapped_by_natpmp && p->control_url[0]) {
    char port[8];
    std::snprintf(port, sizeof port, "%u", unsigned(p->mapped_port));
    const char* const args[][2] = {{"NewRemoteHost", ""}, {"NewExternalPort", port}, {"NewProtocol", "UDP"}};
    if (send_soap(p, "DeletePortMapping", args, 3, 1024) == 0) {
      const uint64_t end = now_ms() + kUnmapMs;
      while (p->exchange.state >= 1 && p->exchange.state <= 3 && now_ms() < end) {
        http_step(p->exchange);
        vask_os_sleep_micros(10000);
      }
    }
  } else if (p->mapped_port && p->mapped_by_natpmp && p->gateway[0]) {
    vask_socket_t s = vask_os_socket_create_dgram();
    if (vask_os_socket_valid(s)) {
      uint8_t req[12];
      vask_hr_natpmp_mapping_request(req, p->status.port, 0, 0);
      vask_os_sendto(s, req, sizeof req, &p->gateway_addr);
      vask_os_socket_destroy(&s);
    }
  }
  vask_host_port_release(pp);
}

// ---- protocol pieces -------------------------------------------------------------------

int vask_hr_ssdp_location(const char* reply, size_t len, char* out, size_t size) {
  if (!reply || !out || size == 0) return 0;
  out[0] = '\0';
  const char* p = reply;
  const char* end = reply + len;
  while (p < end) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
    const char* e = nl ? nl : end;
    if (size_t(e - p) > 9 && ieq_prefix(p, "location:")) {
      const char* v = p + 9;
      while (v < e && (*v == ' ' || *v == '\t')) v++;
      const char* ve = e;
      while (ve > v && (ve[-1] == ' ' || ve[-1] == '\t' || ve[-1] == '\r')) ve--;
      size_t n = size_t(ve - v);
      if (n > 511) n = 511;
      if (n >= size) n = size - 1;
      std::memcpy(out, v, n);
      out[n] = '\0';
      return n > 0 ? 1 : 0;
    }
    if (!nl) break;
    p = nl + 1;
  }
  return 0;
}

int vask_hr_url_safe(const char* url) {
  if (!url || std::strncmp(url, "http://", 7) != 0 || !url[7]) return 0;
  for (const char* p = url; *p; p++) {
    const unsigned char c = (unsigned char)*p;
    if (c <= 0x20 || c == 0x7F || c == '@' || c == '\\') return 0;
  }
  return 1;
}

int vask_hr_url_split(const char* url, char* host, size_t host_size, uint16_t* port, char* path, size_t path_size) {
  if (!url || std::strncmp(url, "http://", 7) != 0) return -1;
  const char* h = url + 7;
  const char* slash = std::strchr(h, '/');
  const char* hend = slash ? slash : h + std::strlen(h);
  const char* colon = static_cast<const char*>(std::memchr(h, ':', size_t(hend - h)));
  const char* name_end = colon ? colon : hend;
  const size_t hn = size_t(name_end - h);
  if (hn == 0 || hn > 127 || hn >= host_size) return -1;
  std::memcpy(host, h, hn);
  host[hn] = '\0';
  unsigned long pv = 80;
  if (colon) {
    if (colon + 1 == hend) return -1;
    pv = 0;
    for (const char* q = colon + 1; q < hend; q++) {
      if (*q < '0' || *q > '9') return -1;
      pv = pv * 10 + unsigned(*q - '0');
      if (pv > 65535) return -1;
    }
    if (pv == 0) return -1;
  }
  *port = uint16_t(pv);
  const char* ps = slash ? slash : "/";
  if (std::strlen(ps) > 511 || std::strlen(ps) >= path_size) return -1;
  copy_text(path, path_size, ps);
  return 0;
}

int vask_hr_xml_text(const char* xml, const char* name, char* out, size_t size) {
  if (!xml || !name || !out || size == 0) return 0;
  out[0] = '\0';
  const size_t nlen = std::strlen(name);
  for (const char* p = std::strchr(xml, '<'); p; p = std::strchr(p + 1, '<')) {
    const char* tag = p + 1;
    if (*tag == '/' || *tag == '?' || *tag == '!') continue;
    const char* tend = tag;
    while (*tend && *tend != '>' && *tend != ' ' && *tend != '/') tend++;
    if (*tend != '>') continue;
    const char* local = tag;
    for (const char* q = tag; q < tend; q++)
      if (*q == ':') local = q + 1;
    if (size_t(tend - local) != nlen || std::strncmp(local, name, nlen) != 0) continue;
    const char* text = tend + 1;
    const char* close = std::strstr(text, "</");
    if (!close) return 0;
    size_t n = size_t(close - text);
    if (n >= size) n = size - 1;
    std::memcpy(out, text, n);
    out[n] = '\0';
    return 1;
  }
  return 0;
}

int vask_hr_absolute_url(const char* base, const char* rel, char* out, size_t size) {
  if (!base || !rel || !out || size == 0) return -1;
  if (std::strstr(rel, "://")) {
    if (std::strlen(rel) >= size) return -1;
    copy_text(out, size, rel);
    return 0;
  }
  const char* scheme_end = std::strstr(base, "://");
  if (!scheme_end) return -1;
  const char* host_start = scheme_end + 3;
  const char* path_start = std::strchr(host_start, '/');
  const size_t root_len = path_start ? size_t(path_start - base) : std::strlen(base);
  int n;
  if (rel[0] == '/') {
    n = std::snprintf(out, size, "%.*s%s", int(root_len), base, rel);
  } else {
    const char* last = path_start ? std::strrchr(path_start, '/') : nullptr;
    if (last)
      n = std::snprintf(out, size, "%.*s%s", int(last + 1 - base), base, rel);
    else
      n = std::snprintf(out, size, "%s/%s", base, rel);
  }
  return n < 0 || size_t(n) >= size ? -1 : 0;
}

int vask_hr_igd_control_url(const char* xml, const char* location, char* url, size_t url_size, char* type,
                            size_t type_size) {
  if (!xml || !location || !url || !type) return 0;
  char lhost[128], path[512];
  uint16_t lport = 0;
  if (vask_hr_url_split(location, lhost, sizeof lhost, &lport, path, sizeof path) != 0) return 0;
  char urlbase[512] = "";
  vask_hr_xml_text(xml, "URLBase", urlbase, sizeof urlbase);
  for (const char* want : kWanServices) {
    for (const char* s = std::strstr(xml, "<service>"); s; s = std::strstr(s + 1, "<service>")) {
      const char* e = std::strstr(s, "</service>");
      if (!e) break;
      char block[2048];
      size_t n = size_t(e - s);
      if (n >= sizeof block) n = sizeof block - 1;
      std::memcpy(block, s, n);
      block[n] = '\0';
      char st[128], ctl[512];
      if (!vask_hr_xml_text(block, "serviceType", st, sizeof st) || std::strcmp(st, want) != 0) continue;
      if (!vask_hr_xml_text(block, "controlURL", ctl, sizeof ctl) || !ctl[0]) continue;
      char abs[512];
      if (vask_hr_absolute_url(urlbase[0] ? urlbase : location, ctl, abs, sizeof abs) != 0) return 0;
      // The control URL must be a plain http URL on the router that answered.
      char chost[128], cpath[512];
      uint16_t cport = 0;
      if (!vask_hr_url_safe(abs) || vask_hr_url_split(abs, chost, sizeof chost, &cport, cpath, sizeof cpath) != 0 ||
          std::strcmp(chost, lhost) != 0)
        return 0;
      copy_text(url, url_size, abs);
      copy_text(type, type_size, want);
      return 1;
    }
  }
  return 0;
}

int vask_hr_soap_body(const char* service_type, const char* action, const char* const (*args)[2], int count,
                      char* out, size_t size) {
  if (!service_type || !action || !out || size == 0 || count < 0 || (count > 0 && !args)) return -1;
  int n = std::snprintf(out, size,
                        "<?xml version=\"1.0\"?>\r\n<s:Envelope "
                        "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:%s xmlns:u=\"%s\">",
                        action, service_type);
  if (n < 0 || size_t(n) >= size) return -1;
  for (int i = 0; i < count; i++) {
    const int m = std::snprintf(out + n, size - size_t(n), "<%s>%s</%s>", args[i][0], args[i][1], args[i][0]);
    if (m < 0 || size_t(n + m) >= size) return -1;
    n += m;
  }
  const int m = std::snprintf(out + n, size - size_t(n), "</u:%s></s:Body></s:Envelope>\r\n", action);
  if (m < 0 || size_t(n + m) >= size) return -1;
  return n + m;
}

void vask_hr_natpmp_mapping_request(uint8_t out[12], uint16_t internal_port, uint16_t external_port,
                                    uint32_t lifetime_s) {
  out[0] = 0;
  out[1] = 1;  // UDP mapping
  out[2] = out[3] = 0;
  out[4] = uint8_t(internal_port >> 8);
  out[5] = uint8_t(internal_port);
  out[6] = uint8_t(external_port >> 8);
  out[7] = uint8_t(external_port);
  for (int i = 0; i < 4; i++) out[8 + i] = uint8_t(lifetime_s >> (24 - 8 * i));
}

int vask_hr_natpmp_parse_mapping(const uint8_t* buf, size_t len, int* result, uint16_t* port) {
  if (!buf || len < 16 || buf[0] != 0 || buf[1] != 129) return -1;
  const int r = buf[2] << 8 | buf[3];
  if (result) *result = r;
  if (r == 0 && port) *port = uint16_t(buf[10] << 8 | buf[11]);
  return 0;
}

int vask_hr_natpmp_parse_address(const uint8_t* buf, size_t len, char* out, size_t size) {
  if (!buf || !out || size == 0 || len < 12 || buf[0] != 0 || buf[1] != 128 || (buf[2] << 8 | buf[3]) != 0) return -1;
  const uint32_t ip = uint32_t(buf[8]) << 24 | uint32_t(buf[9]) << 16 | uint32_t(buf[10]) << 8 | buf[11];
  dotted(ip, out, size);
  return 0;
}

int vask_hr_gateway_from_route(const char* text, char* out, size_t size) {
  if (!text || !out || size == 0) return -1;
  out[0] = '\0';
  const char* line = std::strchr(text, '\n');  // the header line
  while (line && *line) {
    line++;
    char iface[64], dest[16], gw[16];
    if (std::sscanf(line, "%63s %15s %15s", iface, dest, gw) == 3 && !std::strcmp(dest, "00000000") &&
        std::strcmp(gw, "00000000") != 0) {
      char* end = nullptr;
      const unsigned long v = std::strtoul(gw, &end, 16);
      if (end && *end == '\0' && v != 0) {
        // Printed low byte first: the first octet is the lowest byte.
        std::snprintf(out, size, "%lu.%lu.%lu.%lu", v & 255ul, v >> 8 & 255ul, v >> 16 & 255ul, v >> 24 & 255ul);
        return 0;
      }
    }
    line = std::strchr(line, '\n');
  }
  return -1;
}

int vask_hr_default_gateway(char* out, size_t size) {
  char table[16384];
  if (plat_ipv4_route_table_text(table, sizeof table) != 0) return -1;
  return vask_hr_gateway_from_route(table, out, size);
}

int vask_hr_http_split(const char* response, size_t len, const char** body) {
  if (body) *body = nullptr;
  if (!response || len < 5 || std::strncmp(response, "HTTP/", 5) != 0) return -1;
  const char* sp = static_cast<const char*>(std::memchr(response, ' ', len));
  if (!sp) return -1;
  char* end = nullptr;
  const long status = std::strtol(sp + 1, &end, 10);
  if (end == sp + 1 || status <= 0) return -1;
  if (body) {
    const char* b = std::strstr(response, "\r\n\r\n");
    if (b)
      *body = b + 4;
    else if ((b = std::strstr(response, "\n\n")))
      *body = b + 2;
  }
  return int(status);
}
