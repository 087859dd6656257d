// The LAN host's pump against the 16.68 ms of a 59.94 Hz frame: one pass
// that serves one join pulse from each of seven guests (each pulse re-reads
// the state file, rewrites it and sends the seat tables to the seven
// peers). Goal frame_ratio at most 0.1; pulses come 400 ms apart per
// guest, so a real pass rarely holds more than one.
//
// The host beacons by broadcast: the benchmark runs in a network namespace
// of its own (root), with loopback only, where nothing leaves the machine.
#include <benchmark/benchmark.h>

#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "launcher/netplay/ae_np_lan_pump.h"
#include "launcher/netplay/ae_np_lan_seats.h"
#include "launcher/netplay/ae_np_lan_state.h"
#include "launcher/netplay/ae_np_lan_udp.h"
#include "launcher/netplay/ae_np_rooms.h"
#include "launcher/netplay/ae_np_settings.h"
#include "net/lobby/lobby_chat.h"
#include "net/vask/vask_platform.h"
#include "runtime/platform/platform_time.h"

namespace {

constexpr double kFrameSeconds = 0.01668;
constexpr int kGuests = 7;

struct GuestSock {
  vask_socket_t s = VASK_INVALID_SOCKET;
  std::string join;
};

void BM_LanHostPassSevenJoinPulses(benchmark::State& st) {
  if (unshare(CLONE_NEWNET) != 0 || std::system("ip link set lo up") != 0) {
    st.SkipWithError("no network namespace (root and iproute2 are needed)");
    return;
  }
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "kestrova_bench_lan_host";
  std::filesystem::create_directories(dir);
  ae_np_lan_set_program_path((dir / "kestrova").string().c_str());
  g_lnch_game_players = 8;
  psx_lobby_set_display_name("Host");
  char bind[96] = "127.0.0.1:7777";
  if (ae_np_create(nullptr, "Bench", bind, "", nullptr, 1, 8) != 0) {
    st.SkipWithError("the room could not be created");
    return;
  }
  // Eight seats (more than the title's four) for seven guests.
  AeLanLobbyState room;
  ae_np_read_lan_state(&room);
  room.seats = 8;
  ae_np_write_lan_state(room);
  const vask_sockaddr_in host = plat_sockaddr_in_make(0x7F000001u, 7777);
  GuestSock guests[kGuests];
  for (int i = 0; i < kGuests; ++i) {
    guests[i].s = vask_os_socket_create_dgram();
    vask_os_set_nonblocking(guests[i].s);
    guests[i].join = "ZENU3 JOIN\nguest-" + std::to_string(i) + "\nGuest " + std::to_string(i) +
                     "\n\nopenbios\n1\n0\n0\n0\n0\n";
  }
  // Seat everyone first, so each measured pass is seven pulses of seated
  // guests.
  for (int round = 0; round < 3; ++round) {
    for (GuestSock& g : guests) vask_os_sendto(g.s, g.join.data(), g.join.size(), &host);
    ae_np_lan_udp_pump();
  }
  char sink[kAeLanRecvBytes];
  uint64_t busy_ns = 0;
  for (auto _ : st) {
    st.PauseTiming();
    for (GuestSock& g : guests) {
      while (vask_os_recvfrom(g.s, sink, sizeof sink, nullptr, nullptr) >= 0) {
      }
      vask_os_sendto(g.s, g.join.data(), g.join.size(), &host);
    }
    st.ResumeTiming();
    const uint64_t t0 = plat_time_ns();
    ae_np_lan_udp_pump();
    busy_ns += plat_time_ns() - t0;
  }
  ae_np_read_lan_state(&room);
  int seated = 0;
  for (int i = 0; i < room.seats; ++i) seated += room.seat_names[i].empty() ? 0 : 1;
  st.counters["seated"] = seated;
  if (st.iterations() > 0) st.counters["frame_ratio"] = double(busy_ns) * 1e-9 / double(st.iterations()) / kFrameSeconds;
  ae_np_leave(nullptr);
  for (GuestSock& g : guests) vask_os_socket_destroy(&g.s);
  std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_LanHostPassSevenJoinPulses)->Unit(benchmark::kMicrosecond);
