// Local IPv4 addresses, free ports and endpoint rewriting (see
// vask_address.h).
//
// The interface walk and the route probe are system calls in
// runtime/platform/platform_udp; the ranking is plain data work here, so it
// can be tested with made-up candidates.
#include "net/vask/vask_address.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/vask/vask_platform.h"

namespace {

// Builds a ranked list of the machine's IPv4 addresses, probes UDP ports by binding them, and
// rewrites the port in endpoint text. For the list, the platform walk feeds add_candidate, which
// grows a heap array; the route probe then supplies the default source address, and normalization
// filters, classes, sorts and de-duplicates into the caller's array. The heap array belongs to
// vask_ipv4_enumerate, which frees it on success and on failure.
constexpr uint32_t kDefaultRouteProbe = 0x08080808u;  // 8.8.8.8; any routable public address will do
constexpr uint16_t kRouteProbePort = 53;
constexpr size_t kFirstCandidates = 16;
const char kUnnamed[] = "Unnamed interface";

// The environment is read on the first call only, so later changes to the variable have no effect.
// Text that does not parse, or parses to zero, leaves the built-in address in place.
uint32_t route_probe_address() {
  static int s_read = 0;
  static uint32_t s_addr = kDefaultRouteProbe;
  if (!s_read) {
    s_read = 1;
    const char* env = std::getenv("VASK_ROUTE_PROBE_ADDR");
    uint32_t a = 0;
    if (env && *env && plat_ipv4_parse(env, &a) == 0 && a != 0) s_addr = a;
  }
  return s_addr;
}

// Tests prefixes by shifting away the host bits. For 172.16/12 the top twelve bits must equal 172
// * 16 + 1 = 2753, which covers second octets 16 to 31; 100.64/10 likewise covers 64 to 127. The
// result is a sort rank, so renumbering the classes changes the preference order.
int address_class(uint32_t a) {
  if ((a >> 24) == 10 || (a >> 20) == (172u << 4 | 1) || (a >> 16) == (192u << 8 | 168)) return 0;
  if ((a >> 22) == (100u << 2 | 1)) return 1;
  if ((a >> 16) == (169u << 8 | 254)) return 3;
  if ((a >> 24) == 127) return 4;
  return 2;
}

// Cuts by bytes and always terminates. The size must be at least 1, since size - 1 would wrap at
// zero.
void copy_name(char* dst, size_t size, const char* src) {
  if (!src) src = "";
  size_t n = std::strlen(src);
  if (n >= size) n = size - 1;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// The growing candidate array of the interface walk.
struct CandidateList {
  vask_ipv4_candidate* items = nullptr;
  size_t count = 0;
  size_t cap = 0;
};

// Callback of the interface walk. On -1 the count and the entries gathered so far stay valid,
// because a failed realloc leaves the old block alone, so the caller can still free the list.
int add_candidate(void* user, uint32_t addr, const char* name) {
  CandidateList* l = static_cast<CandidateList*>(user);
  if (l->count == l->cap) {
    size_t cap = l->cap ? l->cap * 2 : kFirstCandidates;
    if (cap < l->cap || cap > SIZE_MAX / sizeof(vask_ipv4_candidate)) return -1;
    void* p = std::realloc(l->items, cap * sizeof(vask_ipv4_candidate));
    if (!p) return -1;
    l->items = static_cast<vask_ipv4_candidate*>(p);
    l->cap = cap;
  }
  vask_ipv4_candidate& c = l->items[l->count++];
  std::memset(&c, 0, sizeof c);
  c.address = addr;
  copy_name(c.name, sizeof c.name, name && *name ? name : kUnnamed);
  return 0;
}

}  // namespace

// Default flag and class follow from the address within one list, so equal addresses end up side
// by side after sorting; the de-duplication depends on that.
int ranked_candidate_compare(const void* pa, const void* pb) {
  const vask_ipv4_candidate* a = static_cast<const vask_ipv4_candidate*>(pa);
  const vask_ipv4_candidate* b = static_cast<const vask_ipv4_candidate*>(pb);
  if (a->is_default != b->is_default) return a->is_default ? -1 : 1;
  if (a->addr_class != b->addr_class) return a->addr_class < b->addr_class ? -1 : 1;
  if (a->address != b->address) return a->address < b->address ? -1 : 1;
  return std::strncmp(a->name, b->name, sizeof a->name);
}

int vask_ipv4_normalize_candidates(const vask_ipv4_candidate* cands, size_t count, uint32_t default_route,
                                   vask_local_address* out, size_t cap) {
  if ((count > 0 && !cands) || (cap > 0 && !out) || count > 2147483647u) return -1;
  if (count == 0) return 0;
  vask_ipv4_candidate* v = static_cast<vask_ipv4_candidate*>(std::malloc(count * sizeof *v));
  if (!v) return -1;
  size_t n = 0;
  for (size_t i = 0; i < count; i++) {
    uint32_t a = cands[i].address;
    if ((a >> 24) == 0 || (a >> 24) >= 224) continue;
    v[n] = cands[i];
    v[n].name[sizeof v[n].name - 1] = '\0';
    // Zero means no default route is known, and then no entry is marked.
    v[n].is_default = default_route != 0 && a == default_route;
    v[n].addr_class = address_class(a);
    n++;
  }
  if (n >= 2) std::qsort(v, n, sizeof *v, ranked_candidate_compare);
  int distinct = 0;
  for (size_t i = 0; i < n; i++) {
    // Comparing with the previous entry is enough in sorted order. An address found on two
    // interfaces keeps the name that sorts first.
    if (i > 0 && v[i].address == v[i - 1].address) continue;
    if (size_t(distinct) < cap) {
      uint32_t a = v[i].address;
      std::snprintf(out[distinct].address, sizeof out[distinct].address, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255,
                    (a >> 8) & 255, a & 255);
      copy_name(out[distinct].name, sizeof out[distinct].name, v[i].name[0] ? v[i].name : kUnnamed);
    }
    // Counts past cap too: five distinct addresses with cap 2 write two entries and return 5, so a
    // caller must not read more than cap entries.
    distinct++;
  }
  std::free(v);
  return distinct;
}

int vask_ipv4_enumerate(vask_local_address* out, size_t cap) {
  if (cap > 0 && !out) return -1;
  CandidateList list;
  if (plat_ipv4_interfaces(add_candidate, &list) != 0) {
    std::free(list.items);
    return -1;
  }
  uint32_t def = 0;
  // A failed probe is not an error: the default is reset to zero and the list is ranked by class
  // alone.
  if (list.count > 0 && plat_ipv4_route_source(route_probe_address(), kRouteProbePort, &def) != 0) def = 0;
  int r = vask_ipv4_normalize_candidates(list.items, list.count, def, out, cap);
  std::free(list.items);
  return r;
}

// The probe socket is closed before returning, so a 1 describes that moment and reserves nothing;
// the later bind can still fail.
int vask_udp_port_available(int port) {
  if (port < 1 || port > 65535) return 0;
  vask_socket_t s = vask_os_socket_create_dgram();
  if (!vask_os_socket_valid(s)) return 0;
  vask_sockaddr_in a = plat_sockaddr_in_make(0, uint16_t(port));
  int ok = vask_os_bind(s, &a) == 0;
  vask_os_socket_destroy(&s);
  return ok ? 1 : 0;
}

int vask_udp_find_free_port(int first, int span) {
  if (first < 1 || first > 65535) first = 7777;
  if (span <= 0) span = 32;
  // The range is clipped at the top: first 65530 with span 32 tries six ports, 65530 to 65535.
  for (int i = 0; i < span && first + i <= 65535; i++)
    if (vask_udp_port_available(first + i)) return first + i;
  return -1;
}

int vask_endpoint_set_port(char* buf, size_t size, int port) {
  if (!buf || size < 4 || port < 1 || port > 65535) return -1;
  char host[64];
  uint16_t old_port = 0;
  // The caller's text may not be terminated within size; read no further.
  size_t len = strnlen(buf, size);
  char text[256];
  if (len >= sizeof text) len = sizeof text - 1;
  std::memcpy(text, buf, len);
  text[len] = '\0';
  // A text that parses gives its host part; one that does not (a port
  // that is no number, no colon, a host too long) keeps what stands before
  // the last colon, cut to 63 characters.
  if (text[0] == ':' || vask_os_parse_hostport(text, host, sizeof host, &old_port) != 0) {
    size_t n = 0;
    if (text[0] && text[0] != ':') {
      const char* colon = std::strrchr(text, ':');
      n = colon ? size_t(colon - text) : std::strlen(text);
      if (n > 63) n = 63;
      std::memcpy(host, text, n);
    }
    host[n] = '\0';
  }
  if (!host[0]) std::memcpy(host, "0.0.0.0", 8);
  char result[80];
  int n = std::snprintf(result, sizeof result, "%s:%d", host, port);
  // snprintf returns the length without the terminator, so a length equal to size is already too
  // long.
  if (n <= 0 || size_t(n) >= size) return -1;
  std::memcpy(buf, result, size_t(n) + 1);
  return 0;
}
