// Addresses and connection status (see ae_np_status.h).
#include "launcher/netplay/ae_np_status.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/netplay/ae_np_lan_udp.h"
#include "net/lobby/lobby_caps.h"
#include "net/lobby/lobby_client.h"
#include "net/lobby/lobby_signal.h"
#include "net/vask/vask_host_ice.h"
#include "net/vask/vask_host_relay.h"
#include "runtime/platform/platform_socket.h"
#include "runtime/platform/platform_udp.h"

namespace {

// The built-in IP-echo service answers the caller's address as plain text.
constexpr char kIpEchoHost[] = "api.ipify.org";
constexpr int kIpEchoPort = 80;
// The connect, the send and the wait for the reply are each given this limit, so one lookup can
// hold the thread for a multiple of it, with the name resolution on top.
constexpr int kEchoTimeoutMs = 3000;
std::string s_echo_host = kIpEchoHost;
int s_echo_port = kIpEchoPort;

// Never null: the setters below put the lobby client's function back when they are given null, so
// callers use both pointers without a check.
int (*s_ice_status)(VaskHostIceStatus*) = psx_lobby_host_ice_status;
int (*s_relay_status)(VaskHostRelayStatus*) = psx_lobby_host_relay_status;

bool lan_mode() { return g_lnch_hosting_lan || g_lnch_joined_lan; }

int add_address(void* user, uint32_t a, const char* name) {
  auto* list = static_cast<std::vector<VelmorLauncherCNetplayLocalAddress>*>(user);
  char text[64];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
  if (!std::strcmp(text, "0.0.0.0") || !std::strcmp(text, "127.0.0.1")) return 0;
  for (const VelmorLauncherCNetplayLocalAddress& e : *list)
    if (!std::strcmp(e.address, text)) return 0;
  VelmorLauncherCNetplayLocalAddress e{};
  std::snprintf(e.address, sizeof e.address, "%s", text);
  // A null adapter name is stored as an empty string and a longer one is cut at 63 characters.
  std::snprintf(e.adapter, sizeof e.adapter, "%.63s", name ? name : "");
  list->push_back(e);
  return 0;
}

// Appends text to buf while it fits whole: false when it did not.
bool append(char* buf, size_t size, const char* text) {
  const size_t have = std::strlen(buf), n = std::strlen(text);
  // The extra 1 is the terminator. With 10 characters held and 5 to add, a 16-byte buffer takes
  // the text whole, while a 15-byte one gets 4 of them and the result is false.
  if (have + n + 1 > size) {
    std::snprintf(buf + have, size - have, "%s", text);  // cut to what is left
    return false;
  }
  std::memcpy(buf + have, text, n + 1);
  return true;
}

// Any state other than completed or failed reads as "connecting". With an empty kind the format
// has no conversion, and printf ignores the spare argument.
void ice_state_text(const VaskHostIceStatusEntry& e, char (&out)[40]) {
  if (e.state == VASK_ICE_COMPLETED)
    std::snprintf(out, sizeof out, e.kind[0] ? "connected (%s)" : "connected", e.kind);
  else if (e.state == VASK_ICE_FAILED)
    std::snprintf(out, sizeof out, "failed");
  else
    std::snprintf(out, sizeof out, "connecting");
}

}  // namespace

// Entries already in the list stay and take part in the duplicate check, so a second call on the
// same list adds only new addresses.
void ae_np_collect_local_addresses(std::vector<VelmorLauncherCNetplayLocalAddress>* list) {
  if (list) plat_ipv4_adapter_addresses(add_address, list);
}

int ae_np_local_ip(void*, char* buf, size_t size) {
  if (!buf || size == 0) return 0;
  std::vector<VelmorLauncherCNetplayLocalAddress> list;
  ae_np_collect_local_addresses(&list);
  if (list.empty()) {
    std::snprintf(buf, size, "Unavailable");
    return 0;
  }
  std::snprintf(buf, size, "%s", list[0].address);
  return 1;
}

// The index counts into a list gathered anew on each call, so it can name another address once the
// adapters change. An index past the end leaves the record zeroed; a negative one leaves it
// untouched.
int ae_np_local_address_get(void*, int index, VelmorLauncherCNetplayLocalAddress* out) {
  if (!out || index < 0) return 0;
  std::memset(out, 0, sizeof *out);
  std::vector<VelmorLauncherCNetplayLocalAddress> list;
  ae_np_collect_local_addresses(&list);
  if (size_t(index) >= list.size()) return 0;
  *out = list[size_t(index)];
  return out->address[0] ? 1 : 0;
}

void ae_np_set_ip_echo_service(const char* host, int port) {
  if (!host || !host[0]) {
    s_echo_host = kIpEchoHost;
    s_echo_port = kIpEchoPort;
    return;
  }
  s_echo_host = host;
  // A port outside 1..65535 falls back to 80, so 70000 gives 80 while the given host is kept.
  s_echo_port = port > 0 && port < 65536 ? port : kIpEchoPort;
}

int ae_np_external_ip(void*, char* buf, size_t size) {
  if (!buf || size == 0) return 0;
  PlatSockaddrIn addr;
  if (plat_tcp_resolve_ipv4(s_echo_host.c_str(), uint16_t(s_echo_port), &addr, 1) < 1) return 0;
  const int fd = plat_tcp_socket_nonblocking();
  if (fd < 0) return 0;
  int r = plat_tcp_connect_start(fd, &addr);
  // A result of 1 means the connect is still under way; only r == 0 after this wait lets the
  // request go out.
  if (r == 1) r = plat_tcp_wait_connected(fd, kEchoTimeoutMs);
  std::string req = "GET / HTTP/1.1\r\nHost: " + s_echo_host +
                    "\r\nUser-Agent: tolvane-netplay/1.0\r\nConnection: close\r\n\r\n";
  char reply[1024];
  // Stays -1 when the connect, the send or the wait fails, so every path after the socket exists
  // reaches the one close below before the result is judged.
  long got = -1;
  if (r == 0 && plat_socket_send_all(fd, req.data(), req.size(), req.size(), kEchoTimeoutMs, kEchoTimeoutMs) ==
                    req.size()) {
    int ready = 0;
    // Reads one byte less than the array holds, which leaves room for the terminator written at
    // reply[got].
    if (plat_socket_wait_readable(&fd, 1, kEchoTimeoutMs, &ready) > 0) got = plat_socket_recv(fd, reply, sizeof reply - 1);
  }
  plat_socket_close(fd);
  if (got <= 0) return 0;
  reply[got] = 0;
  const char* body = std::strstr(reply, "\r\n\r\n");
  // When the blank line that ends the headers is found, the scan starts behind it, so digits in
  // the status line are not taken for the address.
  const char* p = body ? body + 4 : reply;
  while (*p && !((*p >= '0' && *p <= '9') || *p == '.')) p++;
  char ip[64];
  size_t n = 0;
  while (n < 63 && ((p[n] >= '0' && p[n] <= '9') || p[n] == '.')) {
    ip[n] = p[n];
    n++;
  }
  ip[n] = 0;
  if (!n) return 0;
  std::snprintf(buf, size, "%s", ip);
  return 1;
}

int ae_np_ice_status_line(char* buf, size_t size) {
  if (!buf || size == 0) return 0;
  buf[0] = 0;
  VaskHostIceStatus st;
  if (!s_ice_status(&st)) return 0;
  // Held within the entries array, so the loop below cannot run past it whatever count the source
  // reports.
  const int count = st.count < 0 ? 0 : st.count > kVaskHostIcePeers ? kVaskHostIcePeers : st.count;
  char state[40];
  // Mode 2 is the guest's view, where entry 0 is the connection to the host. Other modes are
  // worded for the host, with one line per seat.
  if (st.mode == 2) {
    if (count == 0) {
      std::snprintf(buf, size, "Connecting to the host...");
    } else if (st.entries[0].state == VASK_ICE_FAILED) {
      std::snprintf(buf, size, "Connection to the host failed. Check that your firewall allows the game, then rejoin.");
    } else {
      ice_state_text(st.entries[0], state);
      std::snprintf(buf, size, "Connection to the host: %s.", state);
    }
    return 1;
  }
  if (count == 0) {
    std::snprintf(buf, size, "Waiting for guests to connect through you...");
    return 1;
  }
  int connected = 0;
  bool full = false;
  for (int i = 0; i < count; i++) {
    if (st.entries[i].state == VASK_ICE_COMPLETED) connected++;
    // Once a line has been cut nothing more is appended, so the text ends at the cut.
    if (full) continue;
    ice_state_text(st.entries[i], state);
    char line[80];
    // Slots count from 0 and seats from 1, so slot 1 shows as "Seat 2". The line break goes before
    // each line but the first, leaving none at the end.
    std::snprintf(line, sizeof line, "%sSeat %d: %s", i ? "\n" : "", st.entries[i].slot + 1, state);
    full = !append(buf, size, line);
  }
  // The hint needs a list that fitted whole and at least one open connection: 2 of 3 completed
  // shows it, 3 of 3 does not.
  if (!full && connected < count)
    append(buf, size,
           "\nPlay starts once every seat is connected. A seat that stays on failed can't reach you; check its "
           "firewall.");
  return 1;
}

void ae_np_set_ice_status_source_for_test(int (*fn)(VaskHostIceStatus* out)) {
  s_ice_status = fn ? fn : psx_lobby_host_ice_status;
}

void ae_np_set_relay_status_source_for_test(int (*fn)(VaskHostRelayStatus* out)) {
  s_relay_status = fn ? fn : psx_lobby_host_relay_status;
}

int ae_np_relay_status(void*, char* buf, size_t size) {
  if (!buf || size == 0) return 0;
  buf[0] = 0;
  if (lan_mode() || !psx_lobby_in_lobby()) return 0;
  // The ICE text goes first: when that status exists, the port relay's texts below would describe
  // a path the match does not take.
  if (ae_np_ice_status_line(buf, size)) return 1;
  const PsxLobbyMatchCaps caps = psx_lobby_match_caps();
  // The match is set to use ICE but has no ICE status yet, so nothing is shown in place of the
  // port relay's text.
  if (caps.valid && caps.relay_host && caps.relay_via_ice) return 0;
  VaskHostRelayStatus rs;
  s_relay_status(&rs);
  if (rs.role == 1) {
    int guests = 0, reachable = 0;
    for (int i = 0; i < g_lc.member_count; i++) {
      const PsxLobbyMember& m = g_lc.members[i];
      // Guests are the members who are neither spectators, this player nor the host. The host test
      // needs a known host id, since an empty one would match a member with an empty id.
      if (m.is_spectator || !std::strcmp(m.player_id, g_lc.local_player_id) ||
          (g_lc.host_player_id[0] && !std::strcmp(m.player_id, g_lc.host_player_id)))
        continue;
      guests++;
      // A direct path counts only while its report is fresh, so a guest with an old report lowers
      // the "x of y" figure.
      if (!std::strcmp(m.path, "direct") && m.path_fresh) reachable++;
    }
    if (!rs.port.done) {
      std::snprintf(buf, size, "You carry the match. Opening UDP port %u (%s)...", unsigned(rs.port.port),
                    rs.port.stage[0] ? rs.port.stage : "starting");
    } else if (rs.port.endpoint[0]) {
      std::snprintf(buf, size, "You carry the match at %s (%s). Guests who can reach you: %d of %d%s", rs.port.endpoint,
                    rs.port.method, reachable, guests,
                    reachable < guests ? ". Any guest who cannot sends the match through the lobby server's relay."
                                       : ".");
    } else {
      std::snprintf(buf, size, "%s", rs.port.message);
    }
    return 1;
  }
  if (rs.role == 2) {
    const char* host = rs.probed_endpoint[0] ? rs.probed_endpoint : "the host";
    // A probe under way outranks the last known path, so a repeated check shows "Checking" again.
    // After that, any path but "direct" reads as relayed by the lobby server.
    if (rs.probing || !rs.path[0])
      std::snprintf(buf, size, "The host carries the match. Checking you can reach %s...", host);
    else if (!std::strcmp(rs.path, "direct"))
      std::snprintf(buf, size, "The host carries the match; you reach it directly (%s).", host);
    else
      std::snprintf(buf, size, "The host's port did not answer (%s): the lobby server will relay this match. Retrying.",
                    host);
    return 1;
  }
  return 0;
}
