// One seat of a two-seat match over ICE, run by the ICE tests inside a
// network namespace. Signals go through files in a folder both seats see:
// each seat appends what its session emits to "sig<seat>.txt" (type and
// hex text per line) and reads the other seat's file as it grows.
//
//   vask_ice_peer SEAT DIR BIND_IP TURN_IP TURN_PORT TURN_USER TURN_PASS TICKS
//
// Prints "ticks N digest D path P fallback F" and exits 0 once N ticks were
// admitted and the other seat has them too (each creates "done<seat>" in
// DIR); 1 on a time-out. When its
// agent has fallen back to relay-only ICE it creates "fallback<seat>" in
// DIR, so the test can see the moment.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "net/vask/vask_session.h"

namespace {

struct Seat {
  int slot = 0;
  uint32_t digest = 0x811C9DC5u;
  uint32_t rows = 0;
  uint32_t digest_rows = 0;
  uint32_t want = 300;
  std::string out_path;
};

void sample(uint32_t tick, vask_input_entry* e, void* user) {
  Seat* s = static_cast<Seat*>(user);
  e->length = 8;
  std::memset(e->payload, 0, 8);
  e->payload[0] = uint8_t(s->slot);
  std::memcpy(e->payload + 1, &tick, 4);
}

void publish(uint32_t tick, const vask_input_entry* row, int seats, void* user) {
  Seat* s = static_cast<Seat*>(user);
  s->rows++;
  if (tick >= s->want) return;
  s->digest_rows++;
  for (int n = 0; n < seats; n++) s->digest = vask_checksum(row[n].payload, row[n].length) ^ (s->digest * 31u);
}

void on_signal(const vask_ice_signal* sig, void* user) {
  Seat* s = static_cast<Seat*>(user);
  std::string line = std::to_string(sig->type) + " ";
  static const char kHex[] = "0123456789abcdef";
  for (const char* p = sig->text; *p; p++) {
    line += kHex[uint8_t(*p) >> 4];
    line += kHex[uint8_t(*p) & 15];
  }
  std::ofstream f(s->out_path, std::ios::app);
  f << line << "\n";
}

// New complete lines of the other seat's file, pushed into the session.
void read_signals(vask_session* session, const std::string& path, std::streamoff* offset) {
  std::ifstream f(path);
  if (!f) return;
  f.seekg(*offset);
  std::string line;
  while (std::getline(f, line)) {
    if (f.eof()) break;  // a line still being written
    *offset = f.tellg();
    vask_ice_signal sig{};
    const size_t sp = line.find(' ');
    if (sp == std::string::npos) continue;
    const int type = std::atoi(line.substr(0, sp).c_str());
    sig.type = type == 1 ? 2 : type == 3 ? 4 : type;
    sig.slot = 255;
    size_t n = 0;
    for (size_t i = sp + 1; i + 1 < line.size() && n + 1 < sizeof sig.text; i += 2)
      sig.text[n++] = char(std::stoi(line.substr(i, 2), nullptr, 16));
    vask_session_push_signal(session, &sig);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 9) {
    std::fprintf(stderr, "usage: vask_ice_peer SEAT DIR BIND_IP TURN_IP TURN_PORT TURN_USER TURN_PASS TICKS\n");
    return 2;
  }
  Seat seat;
  seat.slot = std::atoi(argv[1]);
  const std::string dir = argv[2];
  seat.out_path = dir + "/sig" + std::to_string(seat.slot) + ".txt";
  const std::string in_path = dir + "/sig" + std::to_string(1 - seat.slot) + ".txt";
  seat.want = uint32_t(std::atoi(argv[8]));

  vask_session_config cfg{};
  cfg.seats = 2;
  cfg.local_slot = uint8_t(seat.slot);
  cfg.input_delay = 2;
  cfg.redundancy = 3;
  cfg.session_id = 0x1CE5EA7u;
  cfg.magic = kVaskProtoMagic;
  vask_session_host_ops ops{};
  ops.sample_local = sample;
  ops.publish = publish;
  ops.on_signal = on_signal;
  ops.user = &seat;
  vask_session* s = vask_session_create(&cfg, &ops);
  VaskIceConfig ice{};
  ice.bind_address = argv[3];
  ice.turn_host = argv[4];
  ice.turn_port = uint16_t(std::atoi(argv[5]));
  ice.turn_username = argv[6];
  ice.turn_password = argv[7];
  ice.gather_early = seat.slot == 0 ? 1 : 0;
  if (!s || vask_session_start_ice(s, &ice) != 0) {
    std::printf("start failed\n");
    return 1;
  }
  std::streamoff offset = 0;
  const auto start = std::chrono::steady_clock::now();
  // The other seat may still need this one's datagrams once this one has
  // its ticks: each says it is done with a file, and each stays until the
  // other's is there. The bound is reached only by a match that hangs.
  const std::string done_mine = dir + "/done" + std::to_string(seat.slot),
                    done_other = dir + "/done" + std::to_string(1 - seat.slot);
  bool done = false;
  bool marked = false;
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(240)) {
    read_signals(s, in_path, &offset);
    vask_session_pump(s);
    if (!marked && vask_ice_agent_relay_fallback_done(s->ice_agent)) {
      std::ofstream(dir + "/fallback" + std::to_string(seat.slot)) << "1\n";
      marked = true;
    }
    if (vask_session_is_running(s) && vask_session_try_admit(s, vask_session_sim_tick(s))) vask_session_advance(s);
    if (seat.digest_rows >= seat.want && !done) {
      std::ofstream(done_mine) << "1\n";
      done = true;
    }
    if (done && std::ifstream(done_other)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  vask_session_stats st;
  vask_session_get_stats(s, &st);
  std::printf("ticks %u digest %08x path %s fallback %d\n", seat.digest_rows, seat.digest, st.path,
              vask_ice_agent_relay_fallback_done(s->ice_agent));
  std::fflush(stdout);
  vask_session_send_bye(s);
  vask_session_destroy(&s);
  return seat.digest_rows >= seat.want ? 0 : 1;
}
