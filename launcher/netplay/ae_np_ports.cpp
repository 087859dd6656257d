// UDP port helpers (see ae_np_ports.h). The probes and the port rewrite are
// the network library's (net/vask/vask_address.h); this file puts the
// launcher's ranges and defaults on them.
#include "launcher/netplay/ae_np_ports.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/vask/vask_address.h"
#include "net/vask/vask_platform.h"

namespace {

// Probes and picks UDP ports and takes endpoint texts apart. The functions that probe call
// lng_net_startup first, so their callers need not start the socket library; the flag here is set
// once a start has succeeded. The text functions touch no socket and can be used at any time.
bool s_net_started = false;

}  // namespace

int lng_net_startup() {
  if (s_net_started) return 1;
  const int rc = vask_os_startup();
  // The flag stays false after a failure, so the next call tries again.
  if (rc != 0) return rc;
  s_net_started = true;
  return 0;
}

int launcher_udp_port_available(unsigned port) {
  if (port == 0 || port > 65535) return 0;
  lng_net_startup();
  return vask_udp_port_available(int(port));
}

int launcher_udp_find_free_port(unsigned first, int span) {
  lng_net_startup();
  const int start = first >= 1 && first <= 65535 ? int(first) : kAeNpDefaultHostPort;
  return vask_udp_find_free_port(start, span > 0 ? span : 32);
}

int launcher_udp_prepare_guest_bind(char* buffer, size_t size) {
  lng_net_startup();
  const int port = vask_udp_find_free_port(kAeNpFirstGuestPort, kAeNpGuestPortSpan);
  if (port < 0) return -1;
  if (!buffer || size < 16) return -1;
  const int n = std::snprintf(buffer, size, "0.0.0.0:%d", port);
  return n > 0 && size_t(n) < size ? 0 : -1;
}

int launcher_endpoint_port(const char* text) {
  if (!text || !text[0]) return kAeNpDefaultHostPort;
  return ae_np_lan_endpoint_port(text);
}

int launcher_endpoint_set_port(char* buffer, size_t size, int port) {
  return vask_endpoint_set_port(buffer, size, port);
}

int ae_np_lan_endpoint_port(const char* text) {
  const char* colon = text ? std::strrchr(text, ':') : nullptr;
  if (!colon || !colon[1]) return kAeNpDefaultHostPort;
  // Plain decimal conversion: leading digits count, anything else is 0.
  const long port = std::strtol(colon + 1, nullptr, 10);
  // "host:80x" gives 80, while "host:70000" and "host:x" both give 7777.
  return port >= 1 && port <= 65535 ? int(port) : kAeNpDefaultHostPort;
}

bool ae_np_lan_endpoint_host(const char* text, char out[64]) {
  const char* colon = text ? std::strrchr(text, ':') : nullptr;
  // 63 characters leave room for the terminator in out, which stays untouched when this returns
  // false.
  if (!colon || colon == text || colon - text > 63) return false;
  const size_t n = size_t(colon - text);
  std::memcpy(out, text, n);
  out[n] = 0;
  return true;
}
