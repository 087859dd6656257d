// Runs one pre-match helper inside a network namespace for the tests:
//
//   vask_reach_peer open STUN_SERVER UNMAP     opens the game port (7777..),
//       pumps until the result is final, answers one probe round, prints
//       "method M endpoint E port P stage S", then, when UNMAP is 1, removes
//       the mapping ("unmapped") and exits, else releases the opener.
//   vask_reach_peer relay STUN_SERVER HOW       a host relay until its endpoint
//       is advertised, then "release" (the match takes the port) or "leave".
//   vask_reach_peer publish KEY ENDPOINT MS    announces a room for MS ms.
//   vask_reach_peer listen MS [N]              says "listening" once its socket
//       is open, listens for MS ms (or until N beacons were heard), then
//       prints each room heard.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "net/vask/vask_host_port.h"
#include "net/vask/vask_host_relay.h"
#include "net/vask/vask_lan_beacon.h"
#include "net/vask/vask_platform.h"

namespace {

using Clock = std::chrono::steady_clock;

// The opener ends every stage on its own clock (all of them within about
// 20 s); this bound is reached only by one that hangs, however slowly a
// loaded machine runs this process.
constexpr auto kHang = std::chrono::seconds(180);

int open_port(const char* stun, bool unmap) {
  vask_host_port* p = nullptr;
  if (vask_host_port_open(&p, 0, stun, 1) != 0) {
    std::printf("open failed\n");
    return 1;
  }
  VaskHostPortStatus st{};
  vask_host_port_status(p, &st);
  // A guest on this machine probes the game port all along; the stages in
  // which an answer came back are printed.
  vask_socket_t guest = vask_os_socket_create_dgram();
  const vask_sockaddr_in any = plat_sockaddr_in_make(0, 0);
  vask_os_bind(guest, &any);
  vask_os_set_nonblocking(guest);
  const vask_sockaddr_in game = plat_sockaddr_in_make(0x7F000001u, st.port);
  std::vector<std::string> stages, answered;
  auto note = [](std::vector<std::string>& list, const std::string& stage) {
    if (list.empty() || list.back() != stage) list.push_back(stage);
  };
  const auto end = Clock::now() + kHang;
  // A probe every round: each stage that lasts a round is probed in it,
  // however few rounds a loaded machine fits into a stage's time.
  for (int after = 0; after < 20 && Clock::now() < end; after += st.done ? 1 : 0) {
    const std::string stage = std::to_string(vask_host_port_stage(p));
    vask_os_sendto(guest, "TAVRIN_HOSTPROBE1 x", 19, &game);
    vask_host_port_pump(p);
    char buf[64];
    while (vask_os_recvfrom(guest, buf, sizeof buf, nullptr, nullptr) > 0) note(answered, stage);
    vask_host_port_status(p, &st);
    note(stages, std::to_string(vask_host_port_stage(p)));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  vask_os_socket_destroy(&guest);
  auto join = [](const std::vector<std::string>& list) {
    std::string out;
    for (const std::string& s : list) out += (out.empty() ? "" : ",") + s;
    return out;
  };
  std::printf("method %s endpoint %s port %u stages %s answered %s\n", st.method[0] ? st.method : "-",
              st.endpoint[0] ? st.endpoint : "-", unsigned(st.port), join(stages).c_str(), join(answered).c_str());
  std::printf("message %s\n", st.message);
  std::fflush(stdout);
  if (unmap) {
    vask_host_port_unmap_release(&p);
    std::printf("unmapped\n");
  } else {
    vask_host_port_release(&p);
  }
  return st.done ? 0 : 1;
}

int send_json(const char* text, void*) {
  std::printf("lobby %s\n", text);
  return 0;
}

int relay(const char* stun, const std::string& how) {
  vask_host_relay* r = vask_host_relay_create();
  VaskHostRelayArgs a{1, 1, 0, nullptr, stun, send_json, nullptr};
  VaskHostRelayStatus st{};
  const auto end = Clock::now() + kHang;
  while (!st.advertised[0] && Clock::now() < end) {
    vask_host_relay_update(r, &a);
    vask_host_relay_status(r, &st);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::printf("method %s advertised %s\n", st.port.method, st.advertised[0] ? st.advertised : "-");
  if (how == "release") {
    vask_host_relay_release_port(r);  // the opener is gone, so destroying removes nothing
    vask_host_relay_destroy(&r);
  } else {
    vask_host_relay_leave(r);
    vask_host_relay_destroy(&r);
  }
  std::printf("%s done\n", how.c_str());
  return st.advertised[0] ? 0 : 1;
}

int publish(const char* key, const char* endpoint, int ms) {
  vask_lan_beacon* b = nullptr;
  if (vask_lan_beacon_publish_open(&b, 0) != 0 || vask_lan_beacon_publish_set(b, key, endpoint, "Test game") != 0) {
    std::printf("publish failed\n");
    return 1;
  }
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    vask_lan_beacon_publish_tick(b);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  vask_lan_beacon_close(&b);
  return 0;
}

int listen(int ms, int enough) {
  vask_lan_beacon* b = nullptr;
  if (vask_lan_beacon_listen_open(&b, 0) != 0) {
    std::printf("listen failed\n");
    return 1;
  }
  std::printf("listening\n");
  std::fflush(stdout);
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  int heard = 0;
  while (Clock::now() < end && (enough == 0 || heard < enough)) {
    heard += vask_lan_beacon_listen_pump(b);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  vask_lan_beacon_room r;
  for (int i = 0; vask_lan_beacon_get(b, i, &r); i++) std::printf("room %s %s %s\n", r.room_key, r.endpoint, r.name);
  std::printf("heard %d\n", heard);
  vask_lan_beacon_close(&b);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "open" && argc == 4) return open_port(argv[2], std::atoi(argv[3]) == 1);
  if (mode == "relay" && argc == 4) return relay(argv[2], argv[3]);
  if (mode == "publish" && argc == 5) return publish(argv[2], argv[3], std::atoi(argv[4]));
  if (mode == "listen" && (argc == 3 || argc == 4)) return listen(std::atoi(argv[2]), argc == 4 ? std::atoi(argv[3]) : 0);
  std::fprintf(stderr, "usage: see the file's header\n");
  return 2;
}
