// LAN room beacons (see vask_lan_beacon.h).
#include "net/vask/vask_lan_beacon.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "net/vask/vask_platform.h"
#include "net/vask/vask_text.h"

// Announces one room by UDP broadcast on the local network, or gathers other hosts' announcements
// into a fixed table. One record serves both roles, and the publisher flag set at opening decides
// which calls act on it. A publisher stores a room first, then a repeated tick formats and
// broadcasts it whenever the interval has passed. A listener is pumped: each datagram goes through
// inject, which checks it and updates the table that lookup, count and get read. Old entries stay
// in the table and readers skip them by age. Nothing here takes a lock, so calls on one record
// must not overlap.
struct vask_lan_beacon {
  vask_socket_t socket;
  uint16_t port;
  int publisher;
  int has_room;
  vask_lan_beacon_room room;
  uint64_t next_send_ms;
  struct Entry {
    vask_lan_beacon_room room;
    uint64_t last_seen;
    int used;
  } table[kVaskLanBeaconRooms];
  int count;
};

namespace {

constexpr char kTag[] = "VASKBC1";
constexpr char kAnnounce[] = "ANNOUNCE";
constexpr int kLines = 8;

void copy_text(char* dst, size_t size, const char* src) { std::snprintf(dst, size, "%s", src ? src : ""); }

// Texts go out on one line each: line breaks inside become blanks.
void one_line(char* dst, size_t size, const char* src) {
  copy_text(dst, size, src);
  // The receiver finds fields by line position, so a line break inside a name would shift every
  // field after it.
  for (char* p = dst; *p; p++)
    if (*p == '\r' || *p == '\n') *p = ' ';
}

// Takes the range from s up to end as decimal digits. An empty range, any other character or a
// value above max fails and leaves *out alone.
bool parse_uint(const char* s, const char* end, unsigned long max, unsigned long* out) {
  if (s == end) return false;
  unsigned long v = 0;
  for (const char* p = s; p < end; p++) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + unsigned(*p - '0');
    // Checking after each digit keeps v from overflowing: with max 65535 it reaches at most 655359
    // before being refused.
    if (v > max) return false;
  }
  *out = v;
  return true;
}

bool is_private(uint32_t ip) {
  const uint32_t a = ip >> 24, b = ip >> 16 & 255u;
  return a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

vask_lan_beacon* open_beacon(uint16_t port, bool publisher) {
  vask_lan_beacon* b = new (std::nothrow) vask_lan_beacon();
  if (!b) return nullptr;
  b->socket = vask_os_socket_create_dgram();
  b->port = port ? port : kVaskLanBeaconPort;
  b->publisher = publisher ? 1 : 0;
  bool ok = vask_os_socket_valid(b->socket);
  // Listeners bind a fixed port, so address reuse must be set before the bind. A publisher gets a
  // port picked by the system.
  if (ok && !publisher) ok = vask_os_setsockopt_reuseaddr(b->socket, 1) == 0;
  // Sockets refuse to send to the broadcast address without this option.
  if (ok) ok = vask_os_setsockopt_broadcast(b->socket, 1) == 0;
  if (ok) {
    vask_sockaddr_in a = plat_sockaddr_in_make(0, publisher ? 0 : b->port);
    ok = vask_os_bind(b->socket, &a) == 0 && vask_os_set_nonblocking(b->socket) == 0;
  }
  if (!ok) {
    vask_os_socket_destroy(&b->socket);
    delete b;
    return nullptr;
  }
  return b;
}

bool set_room(vask_lan_beacon* b, const vask_lan_beacon_room& r) {
  // The previous room goes before the new one is checked, so after a refused room the publisher
  // sends nothing.
  b->room = vask_lan_beacon_room{};
  b->has_room = 0;
  if (!r.room_key[0] || !vask_lan_beacon_endpoint_valid(r.endpoint)) return false;
  b->room = r;
  b->room.room_key[sizeof b->room.room_key - 1] = '\0';
  b->room.pw = r.pw ? 1 : 0;
  b->room.started = r.started ? 1 : 0;
  b->has_room = 1;
  // Makes the next tick send at once instead of waiting out the interval of the former room.
  b->next_send_ms = 0;
  return true;
}

// Splits the datagram into at most eight lines (a CR before each LF dropped).
int split_lines(const char* text, size_t len, const char* starts[kLines], const char* ends[kLines]) {
  int n = 0;
  const char* p = text;
  const char* end = text + len;
  while (p < end && n < kLines) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
    const char* e = nl ? nl : end;
    starts[n] = p;
    ends[n] = e > p && e[-1] == '\r' ? e - 1 : e;
    n++;
    if (!nl) break;
    p = nl + 1;
  }
  return n;
}

bool line_is(const char* s, const char* e, const char* want) {
  return size_t(e - s) == std::strlen(want) && !std::memcmp(s, want, size_t(e - s));
}

void line_copy(char* dst, size_t size, const char* s, const char* e) {
  size_t n = size_t(e - s);
  if (n >= size) n = size - 1;
  std::memcpy(dst, s, n);
  dst[n] = '\0';
}

// "pw=%d players=%d max=%d started=%d": all four or none.
void parse_counts(const char* s, const char* e, vask_lan_beacon_room* r) {
  char text[128];
  line_copy(text, sizeof text, s, e);
  int pw = 0, players = 0, max = 0, started = 0, used = 0;
  // %n stores how many characters were read and is not part of the 4. For "started=0x" the scan
  // stops at the x, text[used] is not zero, and the counts stay at zero.
  if (std::sscanf(text, "pw=%d players=%d max=%d started=%d%n", &pw, &players, &max, &started, &used) != 4 ||
      text[used] != '\0' || (pw != 0 && pw != 1) || (started != 0 && started != 1))
    return;
  r->pw = pw;
  r->players = players;
  r->max = max;
  r->started = started;
}

bool fresh(const vask_lan_beacon::Entry& e, uint64_t now) {
  // If now is behind last_seen, the unsigned subtraction would wrap to a huge age, so that case
  // counts as fresh.
  return e.used && (now < e.last_seen || now - e.last_seen <= kVaskLanBeaconFreshMs);
}

}  // namespace

int vask_lan_beacon_endpoint_valid(const char* endpoint) {
  if (!endpoint) return 0;
  const char* p = endpoint;
  uint32_t ip = 0;
  for (int part = 0; part < 4; part++) {
    const char* s = p;
    while (*p >= '0' && *p <= '9') p++;
    unsigned long v = 0;
    if (p - s > 3 || !parse_uint(s, p, 255, &v)) return 0;
    ip = ip << 8 | uint32_t(v);
    // The terminating zero fails here too, so p never steps past the end of a short text.
    if (*p != (part < 3 ? '.' : ':')) return 0;
    p++;
  }
  const char* s = p;
  while (*p >= '0' && *p <= '9') p++;
  unsigned long port = 0;
  if (*p || p - s > 5 || !parse_uint(s, p, 65535, &port) || port == 0) return 0;
  return is_private(ip) ? 1 : 0;
}

int vask_lan_beacon_publish_open(vask_lan_beacon** out, uint16_t port) {
  if (!out) return -1;
  *out = open_beacon(port, true);
  return *out ? 0 : -1;
}

int vask_lan_beacon_publish_set(vask_lan_beacon* b, const char* room_key, const char* endpoint, const char* name) {
  if (!b || !b->publisher) return -1;
  vask_lan_beacon_room r{};
  copy_text(r.room_key, sizeof r.room_key, room_key);
  copy_text(r.endpoint, sizeof r.endpoint, endpoint);
  copy_text(r.name, sizeof r.name, name);
  return set_room(b, r) ? 0 : -1;
}

int vask_lan_beacon_publish_set_room(vask_lan_beacon* b, const vask_lan_beacon_room* room) {
  if (!b || !b->publisher || !room) return -1;
  return set_room(b, *room) ? 0 : -1;
}

int vask_lan_beacon_format_announce(const vask_lan_beacon_room* room, char* buf, size_t size) {
  if (!room || !buf || size < 32) return -1;
  char key[40], ep[64], name[64], note[32], detail[64];
  one_line(key, sizeof key, room->room_key);
  one_line(ep, sizeof ep, room->endpoint);
  one_line(name, sizeof name, room->name);
  one_line(note, sizeof note, room->note);
  one_line(detail, sizeof detail, room->detail);
  // The order of these eight lines is the format: inject reads them back by index, so both must
  // change together.
  const int n = std::snprintf(buf, size, "%s\n%s\n%s\n%s\n%s\n%s\n%s\npw=%d players=%d max=%d started=%d\n", kTag,
                              kAnnounce, key, ep, name, note, detail, room->pw ? 1 : 0, room->players, room->max,
                              room->started ? 1 : 0);
  // snprintf returns the length it needed, so a result of size or more means the text was cut; a
  // partial announcement is never handed out.
  if (n < 0 || size_t(n) >= size) {
    buf[0] = '\0';
    return -1;
  }
  return n;
}

int vask_lan_beacon_publish_tick(vask_lan_beacon* b) {
  if (!b || !b->publisher || !vask_os_socket_valid(b->socket)) return -1;
  const uint64_t now = vask_os_monotonic_ms();
  if (!b->has_room || now < b->next_send_ms) return 0;
  char text[kVaskLanBeaconMaxBytes + 1];
  const int n = vask_lan_beacon_format_announce(&b->room, text, sizeof text);
  if (n < 0) return -1;
  const vask_sockaddr_in to = plat_sockaddr_in_make(0xFFFFFFFFu, b->port);
  if (vask_os_sendto(b->socket, text, size_t(n), &to) < 0) return -1;
  // Reached only after a successful send, so a failed one is tried again on the next tick.
  b->next_send_ms = now + kVaskLanBeaconIntervalMs;
  return 0;
}

int vask_lan_beacon_listen_open(vask_lan_beacon** out, uint16_t port) {
  if (!out) return -1;
  *out = open_beacon(port, false);
  return *out ? 0 : -1;
}

int vask_lan_beacon_listen_inject(vask_lan_beacon* b, const uint8_t* data, size_t len) {
  if (!b || b->publisher || !data || len == 0 || len > size_t(kVaskLanBeaconMaxBytes)) return 0;
  const char* text = reinterpret_cast<const char*>(data);
  const char* s[kLines];
  const char* e[kLines];
  const int n = split_lines(text, len, s, e);
  // Tag, type, a non-empty key and the endpoint are required; later lines may be missing and leave
  // their fields empty or zero.
  if (n < 4 || !line_is(s[0], e[0], kTag) || !line_is(s[1], e[1], kAnnounce) || s[2] == e[2]) return 0;
  vask_lan_beacon_room r{};
  line_copy(r.room_key, sizeof r.room_key, s[2], e[2]);
  line_copy(r.endpoint, sizeof r.endpoint, s[3], e[3]);
  // The length is tested on the raw line, because a cut endpoint could still look valid with a
  // shortened port.
  if (size_t(e[3] - s[3]) >= sizeof r.endpoint || !vask_lan_beacon_endpoint_valid(r.endpoint)) return 0;
  if (n > 4) line_copy(r.name, sizeof r.name, s[4], e[4]);
  if (n > 5) line_copy(r.note, sizeof r.note, s[5], e[5]);
  if (n > 6) line_copy(r.detail, sizeof r.detail, s[6], e[6]);
  // The room's texts are shown in the room list as they are kept here.
  vask_text_clean(r.name);
  vask_text_clean(r.note);
  vask_text_clean(r.detail);
  if (n > 7) parse_counts(s[7], e[7], &r);
  const uint64_t now = vask_os_monotonic_ms();
  vask_lan_beacon::Entry* slot = nullptr;
  // A known key reuses its slot, so each key appears once and a repeat replaces the room's data
  // and renews its time.
  for (auto& en : b->table)
    if (en.used && !std::strcmp(en.room.room_key, r.room_key)) {
      slot = &en;
      break;
    }
  if (!slot)
    for (auto& en : b->table)
      if (!en.used) {
        slot = &en;
        b->count++;
        break;
      }
  if (!slot) {  // full: the room heard longest ago gives way
    slot = &b->table[0];
    for (auto& en : b->table)
      if (en.last_seen < slot->last_seen) slot = &en;
  }
  slot->room = r;
  slot->last_seen = now;
  slot->used = 1;
  return 1;
}

int vask_lan_beacon_listen_pump(vask_lan_beacon* b) {
  if (!b || b->publisher || !vask_os_socket_valid(b->socket)) return 0;
  int accepted = 0;
  for (;;) {
    // The spare byte reveals oversized datagrams: they arrive as more than the maximum and are
    // skipped instead of being parsed cut short.
    uint8_t buf[kVaskLanBeaconMaxBytes + 1];
    int would_block = 0;
    const int n = vask_os_recvfrom(b->socket, buf, sizeof buf, nullptr, &would_block);
    // Ends the loop on an empty queue as on any error, which relies on the socket being
    // non-blocking.
    if (n < 0) break;
    if (n > 0 && n <= kVaskLanBeaconMaxBytes) accepted += vask_lan_beacon_listen_inject(b, buf, size_t(n));
  }
  return accepted;
}

int vask_lan_beacon_lookup(const vask_lan_beacon* b, const char* room_key, char* out, size_t size) {
  if (!b || !room_key || !out || size == 0) return 0;
  const uint64_t now = vask_os_monotonic_ms();
  for (const auto& en : b->table) {
    if (!en.used || std::strcmp(en.room.room_key, room_key) != 0) continue;
    // Keys are unique in the table, so a stale match ends the search, with out left untouched.
    if (!fresh(en, now) || !en.room.endpoint[0]) return 0;
    copy_text(out, size, en.room.endpoint);
    return 1;
  }
  return 0;
}

int vask_lan_beacon_count(const vask_lan_beacon* b) {
  if (!b) return 0;
  const uint64_t now = vask_os_monotonic_ms();
  int n = 0;
  for (const auto& en : b->table) n += fresh(en, now) ? 1 : 0;
  return n;
}

// The index counts fresh entries only: with slot 0 stale and slots 1 and 2 fresh, index 0 gives
// slot 1. Rooms can age out between calls, so a caller looping up to an earlier count must handle
// a 0.
int vask_lan_beacon_get(const vask_lan_beacon* b, int index, vask_lan_beacon_room* out) {
  if (!b || !out || index < 0) return 0;
  const uint64_t now = vask_os_monotonic_ms();
  for (const auto& en : b->table) {
    if (!fresh(en, now)) continue;
    if (index-- == 0) {
      *out = en.room;
      return 1;
    }
  }
  return 0;
}

void vask_lan_beacon_close(vask_lan_beacon** b) {
  if (!b || !*b) return;
  vask_os_socket_destroy(&(*b)->socket);
  delete *b;
  *b = nullptr;
}
