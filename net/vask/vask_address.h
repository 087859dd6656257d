// The machine's IPv4 addresses in preference order, free UDP ports, and
// endpoint text with a new port.
//
// The lobby shows the listed addresses to the player and the match start
// binds the first one, so the order matters: the address the default route
// leaves from first, then private, carrier-grade shared, public, link-local
// and loopback addresses; 0.x.x.x and multicast never. The list is IPv4
// only. Nothing here prints; any thread may call it.
#pragma once
#include <cstddef>
#include <cstdint>

// One listed address: dotted text and the interface's name (UTF-8).
struct vask_local_address {
  char address[16];
  char name[128];
};

// An address before ranking (host byte order).
struct vask_ipv4_candidate {
  uint32_t address;
  char name[128];
  int is_default;  // the default route leaves from this address
  int addr_class;  // 0 private, 1 shared (100.64/10), 2 public, 3 link-local, 4 loopback
};

// The distinct usable addresses of interfaces that are up, best first: the
// count found (only the first cap are written; out may be null when cap is
// 0), 0 when none, -1 on failure. The default route is found by
// connecting a datagram socket (nothing is sent) to VASK_ROUTE_PROBE_ADDR,
// a dotted public IPv4 address read once (8.8.8.8 when unset or not one).
int vask_ipv4_enumerate(vask_local_address* out, size_t cap);
// Drops 0.x.x.x and multicast, marks the default-route address (0 = none),
// classes, sorts and de-duplicates the candidates into out: the count of
// distinct addresses (may exceed cap), -1 on bad arguments or when memory
// runs out. The candidates are left as they were.
int vask_ipv4_normalize_candidates(const vask_ipv4_candidate* cands, size_t count, uint32_t default_route,
                                   vask_local_address* out, size_t cap);
// qsort order of two vask_ipv4_candidate: default route first, lower class,
// lower address, then names byte-wise.
int ranked_candidate_compare(const void* a, const void* b);

// 1 when a fresh UDP socket binds to 0.0.0.0 on port (closed again); 0 for
// a port outside 1..65535 or a failed socket or bind.
int vask_udp_port_available(int port);
// The first port from first (7777 when outside 1..65535) upwards, for span
// ports (32 when not positive) and never past 65535, that a fresh UDP
// socket binds to on 0.0.0.0; -1 when none does.
int vask_udp_find_free_port(int first, int span);
// Rewrites buf ("host:port", "host" or "") to host:port with the new port
// (1..65535); an empty host becomes 0.0.0.0. 0, or -1 when it does not fit
// or an argument is bad.
int vask_endpoint_set_port(char* buf, size_t size, int port);
