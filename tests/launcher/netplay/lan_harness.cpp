// One launcher played through the netplay callback table from a script
// (its arguments), printing what it sees, one line per step. The LAN tests
// run several of these, each in a network namespace of its own.
//
//   lan_harness <folder> <display name> <step>...
//
// The folder stands for the executable's (the LAN state file lives there).
// Steps (texts may not hold blanks; "_" in a chat text becomes a blank):
//   create:<room>:<address>:<port>:<password>:<seats>
//                          a LAN room; prints "create <rc> <bind>"
//   join:lan:<address>:<port>:<password>       prints "join <rc>"
//   set_delay:<frames>     the input delay setting
//   delay                  prints "delay <frames>"
//   browse:<ms>            rescans and pumps until a room is listed; prints
//                          "room <id> <name> <players>/<max> rtt=<ms>" per row
//   members:<n>:<ms>       pumps until n members; prints "members <n> <names>"
//   chat:<text>            prints "chat <rc>"
//   heard:<text>:<ms>      pumps until the chat holds the text; "heard <0|1>"
//   touch:<file>           creates the file
//   wait:<file>:<ms>       pumps until the file exists; "wait <0|1>"
//   pump:<ms>              pumps
//   announcements          prints "announce <text>" for each system line
//   leave                  prints "leave"
//   in_lobby               prints "in_lobby <n>"
// Every wait is bounded by its own time.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "launcher/netplay/ae_np_callbacks.h"
#include "launcher/netplay/ae_np_lan_seats.h"
#include "launcher/netplay/ae_np_lan_state.h"
#include "launcher/netplay/ae_np_settings.h"
#include "net/lobby/lobby_chat.h"
#include "net/vask/vask_platform.h"

namespace {

const VelmorLauncherCNetplayCallbacks& t() { return g_lnch_netplay_callbacks; }

std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    const size_t c = s.find(':', at);
    out.push_back(s.substr(at, c == std::string::npos ? std::string::npos : c - at));
    if (c == std::string::npos) return out;
    at = c + 1;
  }
}

bool pump_until(const std::function<bool()>& cond, int ms) {
  const uint64_t end = vask_os_monotonic_ms() + uint64_t(ms);
  for (;;) {
    t().pump(nullptr);
    if (cond()) return true;
    if (vask_os_monotonic_ms() >= end) return false;
    vask_os_sleep_micros(2000);
  }
}

bool chat_holds(const std::string& text) {
  VelmorLauncherCNetplayChatMessage m{};
  for (int i = 0; i < t().chat_count(nullptr); ++i)
    if (t().chat_get(nullptr, i, &m) && text == m.text) return true;
  return false;
}

std::string blanks(std::string s) {
  for (char& c : s)
    if (c == '_') c = ' ';
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: lan_harness <folder> <name> <step>...\n");
    return 2;
  }
  ae_np_lan_set_program_path((std::filesystem::path(argv[1]) / "kestrova").string().c_str());
  ae_np_fill_runtime_slots(&g_lnch_netplay_callbacks);
  g_lnch_game_players = 4;
  t().set_player_name(nullptr, argv[2]);
  for (int i = 3; i < argc; ++i) {
    const std::vector<std::string> a = split(argv[i]);
    const std::string& op = a[0];
    auto arg = [&a](size_t k) { return k < a.size() ? a[k] : std::string(); };
    auto num = [&](size_t k) { return std::atoi(arg(k).c_str()); };
    if (op == "create") {
      char bind[96];
      // The bind text is the rest after the room: address and port.
      std::snprintf(bind, sizeof bind, "%s:%s", arg(2).c_str(), arg(3).c_str());
      const int rc = t().create(nullptr, arg(1).c_str(), bind, arg(4).c_str(), nullptr, 1, num(5));
      std::printf("create %d %s\n", rc, bind);
    } else if (op == "join") {
      // "lan:<address>:<port>" arrives split at its colons.
      const std::string id = arg(1) + ":" + arg(2) + ":" + arg(3);
      char bind[64] = "";
      std::printf("join %d\n", t().join(nullptr, id.c_str(), arg(4).c_str(), bind));
    } else if (op == "set_delay") {
      t().input_delay_set(nullptr, num(1));
    } else if (op == "delay") {
      std::printf("delay %d\n", t().input_delay_get(nullptr));
    } else if (op == "browse") {
      t().list_scope_set(nullptr, 1);
      pump_until(
          [] {
            if (t().list_count(nullptr) > 0) return true;
            t().request_list(nullptr);
            return false;
          },
          num(1));
      for (int k = 0; k < t().list_count(nullptr); ++k) {
        VelmorLauncherCNetplayLobby row{};
        if (t().list_get(nullptr, k, &row))
          std::printf("room %s %s %d/%d rtt=%d\n", row.id, row.name, row.player_count, row.max_slots, row.rtt_ms);
      }
    } else if (op == "members") {
      const int want = num(1);
      pump_until([want] { return t().member_count(nullptr) == want; }, num(2));
      std::string names;
      for (int k = 0; k < t().member_count(nullptr); ++k) {
        VelmorLauncherCNetplayMember m{};
        if (t().member_get(nullptr, k, &m)) names += std::string(names.empty() ? "" : ",") + m.name;
      }
      std::printf("members %d %s\n", t().member_count(nullptr), names.c_str());
    } else if (op == "chat") {
      std::printf("chat %d\n", t().chat_send(nullptr, blanks(arg(1)).c_str()));
    } else if (op == "heard") {
      const std::string text = blanks(arg(1));
      std::printf("heard %d\n", pump_until([&] { return chat_holds(text); }, num(2)) ? 1 : 0);
    } else if (op == "touch") {
      std::ofstream(arg(1)).put('1');
    } else if (op == "wait") {
      const std::string file = arg(1);
      std::printf("wait %d\n", pump_until([&] { return std::filesystem::exists(file); }, num(2)) ? 1 : 0);
    } else if (op == "pump") {
      pump_until([] { return false; }, num(1));
    } else if (op == "announcements") {
      for (int k = 0; k < g_lnch_lan_chat_count; ++k) {
        const AeLanChatEntry& e = g_lnch_lan_chat[(g_lnch_lan_chat_head + k) % kAeLanChatEntries];
        if (e.system) std::printf("announce %s\n", e.text);
      }
    } else if (op == "leave") {
      t().leave(nullptr);
      std::printf("leave\n");
    } else if (op == "in_lobby") {
      std::printf("in_lobby %d\n", t().in_lobby(nullptr));
    } else {
      std::printf("unknown step %s\n", argv[i]);
      return 2;
    }
    std::fflush(stdout);
  }
  return 0;
}
