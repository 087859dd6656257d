// A second lobby client for the latency tests, run as a process of its own:
//
//   lobby_peer ice URL MS            connects to the lobby stand-in at URL
//       and pumps the lobby for MS ms (the stand-in seats it and relays its
//       signals); prints "upgraded" once the link is up and "latency SEAT N"
//       whenever a member's latency changes.
//   lobby_peer beacon-host KEY BIND MS   hosts room KEY bound to BIND (no
//       server): the latency stages publish its LAN beacon and answer pings
//       on BIND for MS ms.
//   lobby_peer beacon-browse KEY MS      browses a room list holding only
//       room KEY (no endpoints): prints "beacon KEY ENDPOINT" once the
//       room's beacon is heard and "rtt N" once the list measurement reached
//       it through that endpoint, then exits 0; 1 when MS ms pass first.
//
// The psx_lobby lines on standard error are the test's to read.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "net/lobby/lobby_client.h"
#include "net/lobby/lobby_latency.h"
#include "net/vask/vask_lan_beacon.h"

namespace {

using Clock = std::chrono::steady_clock;

bool before(Clock::time_point end) { return Clock::now() < end; }
void nap() { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }

int run_ice(const char* url, int ms) {
  if (psx_lobby_connect(url) != 0) {
    std::printf("connect refused\n");
    return 1;
  }
  // The public STUN server is never asked from a test.
  psx_lobby_set_public_stun_host("127.0.0.1");
  int seen[kLobbyMemberLatencySlots];
  for (int& v : seen) v = -1;
  bool upgraded = false;
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (before(end)) {
    psx_lobby_pump();
    if (!upgraded && g_lc.upgraded) {
      upgraded = true;
      std::printf("upgraded\n");
      std::fflush(stdout);
    }
    for (int seat = 0; seat < 8; seat++) {
      const int v = psx_lobby_member_latency_ms(seat);
      if (v != seen[seat]) {
        seen[seat] = v;
        std::printf("latency %d %d\n", seat, v);
        std::fflush(stdout);
      }
    }
    nap();
  }
  psx_lobby_disconnect();
  return 0;
}

int run_beacon_host(const char* key, const char* bind, int ms) {
  lobby_client_reset_keep_identity();
  g_lc.in_room = 1;
  g_lc.is_host = 1;
  std::snprintf(g_lc.join.lobby_id, sizeof g_lc.join.lobby_id, "%s", key);
  std::snprintf(g_lc.local_bind, sizeof g_lc.local_bind, "%s", bind);
  std::snprintf(g_lc.game_name, sizeof g_lc.game_name, "%s", "Kestrova");
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (before(end)) {
    lobby_latency_pump_tail();
    nap();
  }
  lobby_latency_close_all();
  return 0;
}

int run_beacon_browse(const char* key, int ms) {
  lobby_client_reset_keep_identity();
  PsxLobbyListEntry& e = g_lc.list[0];
  std::snprintf(e.lobby_id, sizeof e.lobby_id, "%s", key);
  e.rtt_ms = -1;
  g_lc.list_count = 1;
  bool heard = false;
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (before(end)) {
    lobby_latency_pump_tail();
    char ep[64];
    if (!heard && vask_lan_beacon_lookup(lobby_lan_beacon_listener_for_test(), key, ep, sizeof ep)) {
      heard = true;
      std::printf("beacon %s %s\n", key, ep);
      std::fflush(stdout);
    }
    if (g_lc.list[0].rtt_ms >= 0) {
      std::printf("rtt %d\n", g_lc.list[0].rtt_ms);
      lobby_latency_close_all();
      return 0;
    }
    nap();
  }
  std::printf("timed out\n");
  lobby_latency_close_all();
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "ice" && argc == 4) return run_ice(argv[2], std::atoi(argv[3]));
  if (mode == "beacon-host" && argc == 5) return run_beacon_host(argv[2], argv[3], std::atoi(argv[4]));
  if (mode == "beacon-browse" && argc == 4) return run_beacon_browse(argv[2], std::atoi(argv[3]));
  std::fprintf(stderr,
               "usage: lobby_peer ice URL MS | beacon-host KEY BIND MS | beacon-browse KEY MS\n");
  return 2;
}
