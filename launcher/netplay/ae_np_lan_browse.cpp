// LAN room browsing (see ae_np_lan_browse.h).
#include "launcher/netplay/ae_np_lan_browse.h"

#include "launcher/netplay/ae_np_lan_state.h"
#include "launcher/netplay/ae_np_lan_udp.h"
#include "launcher/netplay/ae_np_ports.h"
#include "launcher/netplay/ae_np_settings.h"
#include "net/vask/vask_platform.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Finds LAN rooms by broadcasting a query, collecting the beacons that come back and keeping them
// in a small table keyed by endpoint. A rescan opens the one browse socket, the pump reads beacons
// from it until the deadline, and the end of the scan prunes old entries. The room in the local
// state file is added too: at once when hosting, otherwise when the scan ends or cannot start. The
// table is shared with the list code and has no lock, so calls must stay on one thread.
AeLanDiscovered g_lnch_lan_discovered[kAeLanDiscoveredMax];
int g_lnch_lan_discovered_n = 0;
// -1 means not measured; hosting sets it to 0.
int g_lnch_lan_latency_ms = -1;

namespace {

vask_socket_t s_browse_sock = VASK_INVALID_SOCKET;
uint32_t s_browse_t0 = 0;
uint32_t s_browse_deadline = 0;  // 0 idle
// Set while the state file's room waits for the scan to end, so that a beacon with a real round
// trip time can get in first.
bool s_browse_file_pending = false;

uint32_t steady_ms() { return uint32_t(vask_os_monotonic_ms()); }
uint32_t (*s_now)() = steady_ms;

int clamp_int(int v, int lo, int hi) { return std::min(hi, std::max(lo, v)); }

template <size_t N>
void copy_text(char (&dst)[N], const std::string& src) {
  std::snprintf(dst, N, "%s", src.c_str());
}

// An entry for a room of the state file.
AeLanDiscovered entry_from_room(const AeLanLobbyState& room, int rtt_ms) {
  AeLanDiscovered e;
  copy_text(e.endpoint, room.host_endpoint);
  copy_text(e.name, room.room_name.empty() ? std::string("LAN Lobby") : room.room_name);
  copy_text(e.game, room.game_name.empty() ? std::string("PSX") : room.game_name);
  int named = 0;
  // Bounded by the array as well as by the file's seat count. Four seats with two names count as
  // two players.
  for (int i = 0; i < room.seats && i < kAeLanMaxSeats; ++i) named += room.seat_names[i].empty() ? 0 : 1;
  e.players = named;
  e.max_players = std::max(2, room.seats);
  e.has_password = room.password.empty() ? 0 : 1;
  e.rtt_ms = rtt_ms;
  // The room from the file is given this launcher's own delay, prediction and rollback settings.
  e.input_delay = g_lnch_lobby_input_delay;
  e.input_prediction = g_lnch_lobby_input_prediction;
  e.rollback = g_lnch_rollback ? 1 : 0;
  // Zero is replaced by 1, as it is for beacons, so a listed room has a non-zero session id.
  e.session_id = room.session_id ? room.session_id : 1u;
  e.last_seen_ms = ae_np_lan_now_ms();
  return e;
}

bool read_file_room(AeLanLobbyState* room) {
  const bool remote = g_lnch_remote_lan;
  // The remote flag is down only for the read and is restored whether or not the read succeeds, so
  // this must not return early.
  g_lnch_remote_lan = false;
  const bool ok = ae_np_read_lan_state(room);
  g_lnch_remote_lan = remote;
  return ok;
}

}  // namespace

// Builds the entry in a local and copies it out at the end, so a refused beacon leaves out
// untouched.
bool ae_np_lan_parse_beacon(const char* data, const vask_sockaddr_in& sender, uint32_t arrival, uint32_t scan_t0,
                            AeLanDiscovered* out) {
  if (!data || !out) return false;
  static const char kToken[] = "ZENU1 BEACON\n";
  if (std::strncmp(data, kToken, sizeof kToken - 1) != 0) return false;
  const char* p = data + sizeof kToken - 1;
  std::string lines[10];
  int n = 0;
  while (n < 10 && *p) {
    const char* nl = std::strchr(p, '\n');
    if (!nl) {
      // A last line without its line feed is taken only from the seventh on: a beacon cut off in
      // its sixth line is refused, one cut off in its eighth is kept.
      if (n < 6) return false;  // the first six lines must be whole
      lines[n++] = p;
      break;
    }
    lines[n++].assign(p, size_t(nl - p));
    p = nl + 1;
  }
  if (n < 6 || lines[0].empty() || lines[1].empty() || lines[2].empty()) return false;
  AeLanDiscovered e;
  copy_text(e.name, lines[0]);
  copy_text(e.game, lines[1]);
  // Only the port is taken from the announced endpoint; the address is the one the packet came
  // from. A missing, unreadable or out of range port, such as 70000, becomes 7777.
  const size_t colon = lines[2].rfind(':');
  int port = colon == std::string::npos ? 0 : std::atoi(lines[2].c_str() + colon + 1);
  if (port < 1 || port > 65535) port = 7777;
  char addr[24];
  const uint32_t ip = vask_sockaddr_ipv4(sender);
  if (std::snprintf(addr, sizeof addr, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 255, (ip >> 8) & 255, ip & 255) > 0)
    std::snprintf(e.endpoint, sizeof e.endpoint, "%s:%d", addr, port);
  else
    copy_text(e.endpoint, lines[2]);
  e.players = std::atoi(lines[3].c_str());
  e.max_players = clamp_int(std::atoi(lines[4].c_str()), 2, 8);
  e.has_password = std::atoi(lines[5].c_str()) != 0;
  const unsigned session = n > 6 ? unsigned(std::strtoul(lines[6].c_str(), nullptr, 10)) : 1u;
  e.session_id = session ? session : 1u;
  // Lines after the sixth are optional, so a shorter beacon gets delay 6, prediction 10 and
  // rollback on.
  e.input_delay = n > 7 ? clamp_int(std::atoi(lines[7].c_str()), 2, 20) : 6;
  e.input_prediction = n > 8 ? clamp_int(std::atoi(lines[8].c_str()), 2, 16) : 10;
  e.rollback = n > 9 ? std::atoi(lines[9].c_str()) != 0 : 1;
  if (n > 10) copy_text(e.challenge, lines[10]);
  // Counted from the start of the scan, so it includes the wait until the pump read the beacon.
  e.rtt_ms = int(arrival - scan_t0);
  e.last_seen_ms = ae_np_lan_now_ms();
  *out = e;
  return true;
}

namespace {

void end_scan() {
  vask_os_socket_destroy(&s_browse_sock);
  s_browse_t0 = 0;
  s_browse_deadline = 0;
  // Pruned before the promotion, because an expired entry with the same endpoint would otherwise
  // keep the file's room out.
  ae_np_lan_discovered_prune(ae_np_lan_now_ms());
  if (s_browse_file_pending) {
    s_browse_file_pending = false;
    // The player may have hosted or joined while the scan ran; then the file's room is not added.
    if (!g_lnch_hosting_lan && !g_lnch_joined_lan) ae_np_lan_file_promote_without_rtt();
  }
}

}  // namespace

uint32_t ae_np_lan_now_ms() { return s_now(); }
void ae_np_lan_set_clock_for_test(uint32_t (*now_ms)()) { s_now = now_ms ? now_ms : steady_ms; }

void ae_np_lan_browse_reset_for_test() {
  vask_os_socket_destroy(&s_browse_sock);
  s_browse_t0 = s_browse_deadline = 0;
  s_browse_file_pending = false;
  g_lnch_lan_discovered_n = 0;
}

void ae_np_lan_discovered_insert(const AeLanDiscovered& entry) {
  if (!entry.endpoint[0]) return;
  for (int i = 0; i < g_lnch_lan_discovered_n; ++i) {
    // A known endpoint is overwritten in place, so repeated beacons neither duplicate a room nor
    // move its row.
    if (std::strcmp(g_lnch_lan_discovered[i].endpoint, entry.endpoint) == 0) {
      g_lnch_lan_discovered[i] = entry;
      return;
    }
  }
  if (g_lnch_lan_discovered_n < kAeLanDiscoveredMax) {
    g_lnch_lan_discovered[g_lnch_lan_discovered_n++] = entry;
    return;
  }
  // With the table full, the entry heard longest ago gives way.
  int oldest = 0;
  for (int i = 1; i < g_lnch_lan_discovered_n; ++i)
    if (g_lnch_lan_discovered[i].last_seen_ms < g_lnch_lan_discovered[oldest].last_seen_ms) oldest = i;
  g_lnch_lan_discovered[oldest] = entry;
}

// Moves the kept entries forward in place and in order. The unsigned difference gives the right
// age even when the clock wrapped after the entry was heard.
void ae_np_lan_discovered_prune(uint32_t now_ms) {
  int kept = 0;
  for (int i = 0; i < g_lnch_lan_discovered_n; ++i)
    if (now_ms - g_lnch_lan_discovered[i].last_seen_ms <= kAeLanDiscoveredKeepMs)
      g_lnch_lan_discovered[kept++] = g_lnch_lan_discovered[i];
  g_lnch_lan_discovered_n = kept;
}

// The pointer leads into the table, so the next insert or prune may change what it shows.
const AeLanDiscovered* ae_np_lan_discovered_find(const char* endpoint) {
  if (!endpoint) return nullptr;
  for (int i = 0; i < g_lnch_lan_discovered_n; ++i)
    if (std::strcmp(g_lnch_lan_discovered[i].endpoint, endpoint) == 0) return &g_lnch_lan_discovered[i];
  return nullptr;
}

void ae_np_lan_browse_start(uint32_t duration_ms) {
  // One scan at a time: a second start neither extends the deadline nor sends again.
  if (vask_os_socket_valid(s_browse_sock)) return;
  lng_net_startup();
  vask_socket_t s = vask_os_socket_create_dgram();
  // Port 0 lets the system choose a free port.
  const vask_sockaddr_in any = plat_sockaddr_in_make(0, 0);
  if (!vask_os_socket_valid(s) || vask_os_set_nonblocking(s) != 0 || vask_os_setsockopt_broadcast(s, 1) != 0 ||
      vask_os_bind(s, &any) != 0) {
    vask_os_socket_destroy(&s);
    return;
  }
  static const char kBrowse[] = "ZENU1 BROWSE\n";
  for (int port = kAeLanBrowseFirstPort; port <= kAeLanBrowseLastPort; ++port) {
    const vask_sockaddr_in to = plat_sockaddr_in_make(0xFFFFFFFFu, uint16_t(port));
    // A failed send is passed over, so the remaining ports are still tried.
    vask_os_sendto(s, kBrowse, sizeof kBrowse - 1, &to);
  }
  s_browse_sock = s;
  s_browse_t0 = ae_np_lan_now_ms();
  s_browse_deadline = s_browse_t0 + duration_ms;
  // Zero stands for idle, so a sum that wraps to exactly 0 is moved on by 1 ms.
  if (!s_browse_deadline) s_browse_deadline = 1;
}

bool ae_np_lan_browse_active() { return vask_os_socket_valid(s_browse_sock); }

void ae_np_lan_browse_pump() {
  if (!vask_os_socket_valid(s_browse_sock)) return;
  char buf[1024];
  // Bounded like the lobby pump: the rest waits for the next pass.
  for (int i = 0; i < 256; ++i) {
    vask_sockaddr_in from{};
    int would_block = 0;
    // One byte is held back for the terminator, since the parser reads the buffer as a string.
    const int n = vask_os_recvfrom(s_browse_sock, buf, sizeof buf - 1, &from, &would_block);
    if (n < 0) {
      if (would_block) break;
      continue;
    }
    buf[n] = 0;
    AeLanDiscovered e;
    if (ae_np_lan_parse_beacon(buf, from, ae_np_lan_now_ms(), s_browse_t0, &e)) ae_np_lan_discovered_insert(e);
  }
  // The signed difference copes with the wrap: at 0xFFFFFFF0 with a deadline of 100 it is -116, so
  // the scan goes on. The check follows the reading, so beacons already waiting are still taken.
  if (int32_t(ae_np_lan_now_ms() - s_browse_deadline) < 0) return;
  end_scan();
}

bool ae_np_lan_browse_take_file_pending() {
  const bool pending = s_browse_file_pending;
  s_browse_file_pending = false;
  return pending;
}

void ae_np_lan_file_promote_without_rtt() {
  AeLanLobbyState room;
  g_lnch_lan_latency_ms = -1;
  if (!read_file_room(&room) || room.started) return;
  // An entry that is already listed stays, so a measured time is not replaced by -1.
  if (ae_np_lan_discovered_find(room.host_endpoint.c_str())) return;
  ae_np_lan_discovered_insert(entry_from_room(room, -1));
}

void ae_np_lan_rescan() {
  if (g_lnch_hosting_lan) {
    g_lnch_lan_latency_ms = 0;
    ae_np_lan_browse_start(200);
    AeLanLobbyState room;
    if (read_file_room(&room) && !room.started) ae_np_lan_discovered_insert(entry_from_room(room, 0));
    return;
  }
  if (g_lnch_joined_lan) return;
  // Set before the start, because it is the end of the scan that consumes it. If no socket could
  // be opened, no end will come, so the file's room is promoted at once below.
  s_browse_file_pending = true;
  ae_np_lan_browse_start(300);
  if (!ae_np_lan_browse_active()) {
    s_browse_file_pending = false;
    ae_np_lan_file_promote_without_rtt();
    return;
  }
  ae_np_lan_browse_pump();
}
