// Helper of the state-file test: writes the LAN state file in the folder
// given, says "ready" once the first room is written, then alternates two
// rooms for ever (every write a whole room) until the test kills it.
#include <cstdio>
#include <string>

#include "launcher/netplay/ae_np_lan_state.h"

namespace {

AeLanLobbyState room(bool a) {
  AeLanLobbyState r;
  const char tag = a ? 'A' : 'B';
  r.room_name = a ? "Room A" : "Room B";
  r.game_name = "Kestrova";
  r.host_endpoint = a ? "10.0.0.1:7777" : "10.0.0.2:7790";
  r.seats = a ? 3 : 8;
  r.host_slot = a ? 0 : 5;
  r.session_id = a ? 11 : 22;
  for (int i = 0; i < r.seats; i++) {
    r.seat_names[i] = std::string(40, tag) + std::to_string(i);
    r.seat_ids[i] = std::string("id-") + tag + std::to_string(i);
  }
  r.match_caps_text = std::string(300, tag);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  ae_np_lan_set_program_path((std::string(argv[1]) + "/kestrova").c_str());
  const AeLanLobbyState rooms[2] = {room(true), room(false)};
  if (!ae_np_write_lan_state(rooms[0])) return 3;
  std::printf("ready\n");
  std::fflush(stdout);
  for (int i = 1;; i ^= 1)
    if (!ae_np_write_lan_state(rooms[i])) return 3;
}
