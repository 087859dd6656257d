// Shared set-up of the LAN lobby tests: a state file in a folder of the
// test's own (the recorded program path points there), the lobby's
// globals back at their start values, and loopback sockets that stand in
// for guests.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/netplay/ae_np_lan_browse.h"
#include "launcher/netplay/ae_np_lan_seats.h"
#include "launcher/netplay/ae_np_lan_state.h"
#include "launcher/netplay/ae_np_lan_udp.h"
#include "launcher/netplay/ae_np_offers.h"
#include "launcher/netplay/ae_np_settings.h"
#include "net/vask/vask_platform.h"
#include "runtime/platform/platform_file.h"
#include "tests/scratch_dir.h"

namespace lan_test {

constexpr uint32_t kLoopback = 0x7F000001u;

inline void reset_lobby_globals() {
  ae_np_lan_udp_close();
  g_lnch_hosting_lan = g_lnch_joined_lan = g_lnch_remote_lan = false;
  g_lnch_remote_lan_state = AeLanLobbyState();
  g_lnch_lan_endpoint.clear();
  g_lnch_lan_my_slot = -1;
  std::memset(g_lnch_lan_peers, 0, sizeof g_lnch_lan_peers);
  for (int i = 0; i < kAeLanMaxSeats; i++) ae_np_lan_clear_slot_bios(i);
  g_lnch_lan_swap = {};
  g_lnch_lan_chat_head = g_lnch_lan_chat_count = 0;
  g_lnch_lan_chat_seq = g_lnch_lan_chat_seq_base = 0;
  g_lnch_memcard_offer = {};
  g_lnch_lobby_input_delay = 6;
  g_lnch_lobby_input_prediction = 10;
  g_lnch_rollback = 1;
  g_lnch_guest_memcard = 1;
  g_lnch_lan_latency_ms = -1;
  g_lnch_list_scope = 0;
  g_netplay_content_negotiation = 0;
  g_lnch_mod_plan_error.clear();
  g_lnch_bios_offer = {};
  g_lnch_lan_join_pulse_ms = 0;
  ae_np_lan_browse_reset_for_test();
  g_lnch_lan_beacon_announce_ms = 0;
  psx_lobby_set_bios_offer(nullptr);
}

// Each test's own folder, holding the state file.
class LanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_scratch_dir("lan") / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    ae_np_lan_set_program_path((dir_ / "kestrova").string().c_str());
    reset_lobby_globals();
  }
  void TearDown() override { reset_lobby_globals(); }
  std::string file() const { return (dir_ / kAeLanStateFileName).string(); }
  std::string file_text() const {
    std::string t;
    plat_file_read_all(file(), &t);
    return t;
  }
  void put_file(const std::string& text) const { ASSERT_TRUE(plat_file_replace_text(file(), text)); }
  std::filesystem::path dir_;
};

// A guest's socket on 127.0.0.1 (a port the system picks).
struct Guest {
  vask_socket_t s = VASK_INVALID_SOCKET;
  vask_sockaddr_in addr{};
  Guest() {
    s = vask_os_socket_create_dgram();
    // Port 0 would leave the port unknown without a name query; probe a
    // random range instead, as the network library's tests do.
    uint8_t r[2];
    vask_os_random_bytes(r, sizeof r);
    for (int tries = 0; tries < 200 && vask_os_socket_valid(s); tries++) {
      const int port = 20000 + ((r[0] << 8 | r[1]) + tries * 97) % 30000;
      addr = plat_sockaddr_in_make(kLoopback, uint16_t(port));
      if (vask_os_bind(s, &addr) == 0) {
        vask_os_set_nonblocking(s);
        return;
      }
    }
    vask_os_socket_destroy(&s);
  }
  ~Guest() { vask_os_socket_destroy(&s); }
  Guest(const Guest&) = delete;
  Guest& operator=(const Guest&) = delete;
  // Every datagram that arrives within wait_ms of the last one (the first
  // waited for at most first_ms), in order.
  std::vector<std::string> receive(int first_ms = 1000, int wait_ms = 200) const {
    std::vector<std::string> out;
    char buf[kAeLanRecvBytes];
    int timeout = first_ms;
    while (vask_os_poll_recv(s, timeout) == 1) {
      const int n = vask_os_recvfrom(s, buf, sizeof buf - 1, nullptr, nullptr);
      if (n < 0) break;
      out.emplace_back(buf, size_t(n));
      timeout = wait_ms;
    }
    return out;
  }
};

// The first line of each message.
inline std::vector<std::string> tokens(const std::vector<std::string>& msgs) {
  std::vector<std::string> out;
  for (const std::string& m : msgs) out.push_back(m.substr(0, m.find('\n')));
  return out;
}

}  // namespace lan_test
