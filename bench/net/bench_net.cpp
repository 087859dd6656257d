// Traffic of the peer session: bytes each peer sends per admitted tick over
// 1000 ticks on 127.0.0.1, and that as a multiple of the 8-byte pad record
// it carries (over_pad), for two seats and for a three-seat hub (host and
// one guest), on a clean link and with 30 % of received datagrams lost to
// the link simulator. Two seats on a clean link are meant to stay within
// 1 KiB per tick (within_1k = 1).
//
// The seats run in one thread on the library's injected clock at the
// NTSC frame rate, each on its own frames: at its frame barrier a seat
// pumps and asks for admission, waiting one millisecond at a time (pumping
// again) until admitted, as the frame barrier does, then runs the frame.
// Every datagram passes a counting relay socket between the seats, so the
// figures are what goes on the wire (UDP payload bytes).
//
// State transfer: one 8 MiB block from a host to its guest on 127.0.0.1,
// each session pumped by its own thread on the real clock as the frame
// barrier does (pump, then wait up to 1 ms for a datagram). It prints the
// rate in MiB/s (until the host heard that the guest has everything), that
// as a ratio to a plain loop that sends and receives the same 8 MiB as
// 1120-byte datagrams between two sockets (ratio_to_plain), and the time as
// a share of 30 frames of 16.683 ms (over_30_frames, meant to stay at most
// 1), on a clean link and with 20 ms and 5 % loss from the link simulator.
// The transfer's progress lines go to standard error.
//
// Frame finish: the end-of-frame work of a match on a tick that carries the
// auxiliary digests (every 32nd), with the whole of main RAM, sound RAM and
// the device states digested, as a share of one 16.683 ms frame
// (over_frame), next to a tick without them (over_frame on tick 31).
//
// Datagram authenticator (BM_DatagramAuth): sealing one datagram under the
// match key and opening it again, as sender and receiver do, for an input
// bundle (120 bytes) and a full state chunk (1150 bytes): the time per
// datagram as a share of one 16.683 ms frame (over_frame) and as a multiple
// of the datagram's own FNV-1a checksum over the same bytes
// (over_checksum), both measured in this run.
//
// Rollback (BM_RollbackReplay, BM_RollbackCapture): two programs play
// netpad in rollback mode on 127.0.0.1 while the host's determinism
// self-test rewinds 16 ticks every 20; the host's engine line gives the
// frames re-simulated per second of replay, over 59.94 (resim_over_realtime,
// meant to be at least 2). One raw capture of the whole machine (all of
// VRAM dirty) into the engine's snapshot ring, as a share of the frame
// (over_frame, meant to stay at most 0.1), and the ring's memory once it
// holds its 40 ticks over the size of one state (ring_over_state, at most
// 41: the 40 buffers and the scratch one).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/netplay/netplay.h"
#include "net/netplay/netplay_config.h"
#include "net/netplay/netplay_match.h"
#include "net/rollback/netplay_rb.h"
#include "runtime/state/rbe_snap_ring.h"
#include "net/vask/vask_address.h"
#include "net/vask/vask_auth.h"
#include "net/vask/vask_session.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/platform/platform_process.h"
#include "runtime/state/capture_ring.h"
#include "tests/net/vask_loopback.h"
#include "tests/state/machine_boot.h"

namespace {

constexpr uint32_t kTicks = 1000;
constexpr uint64_t kFrameUs = 16683;
constexpr uint32_t kLoopback = 0x7F000001u;
constexpr double kPadBytes = 8;

uint64_t s_clock_us = 0;
uint64_t clock_ms() { return s_clock_us / 1000; }

int free_port(int base) { return vask_udp_find_free_port(base, 2000); }
std::string endpoint(int port) { return "127.0.0.1:" + std::to_string(port); }

struct Seat {
  vask_session* s = nullptr;
  int port = 0;
  uint8_t slot = 0;
  ~Seat() { vask_session_destroy(&s); }
};

void sample(uint32_t tick, vask_input_entry* e, void* user) {
  const Seat* seat = static_cast<const Seat*>(user);
  e->length = 8;  // the pad record
  e->payload[0] = uint8_t(tick >> 4);
  e->payload[1] = seat->slot;
}
void publish(uint32_t, const vask_input_entry*, int, void*) {}

std::unique_ptr<Seat> make_seat(uint8_t seats, uint8_t slot, int port) {
  auto seat = std::make_unique<Seat>();
  seat->slot = slot;
  seat->port = port;
  vask_session_config c{};
  c.seats = seats;
  c.local_slot = slot;
  c.input_delay = 3;
  c.redundancy = 3;
  c.session_id = 0xBE7C4u;
  c.magic = kVaskProtoMagic;
  vask_session_host_ops ops{sample, publish, nullptr, nullptr, seat.get()};
  seat->s = vask_session_create(&c, &ops);
  return seat;
}

// A socket between one guest and its peer (the host, or the other seat):
// forwards each way and counts the bytes each side sent.
struct Relay {
  vask_socket_t sock = VASK_INVALID_SOCKET;
  int port = 0;
  int a_port = 0, b_port = 0;
  uint64_t from_a = 0, from_b = 0;
  Relay(int port_, int a, int b) : port(port_), a_port(a), b_port(b) {
    sock = vask_os_socket_create_dgram();
    vask_sockaddr_in addr = plat_sockaddr_in_make(kLoopback, uint16_t(port));
    vask_os_setsockopt_recvbuf(sock, 1 << 20);
    if (vask_os_bind(sock, &addr) != 0 || vask_os_set_nonblocking(sock) != 0) vask_os_socket_destroy(&sock);
  }
  ~Relay() { vask_os_socket_destroy(&sock); }
  void forward() {
    uint8_t buf[kVaskMaxDatagramBytes];
    vask_sockaddr_in src;
    for (;;) {
      int n = vask_os_recvfrom(sock, buf, sizeof buf, &src, nullptr);
      if (n <= 0) return;
      bool from_a_side = vask_sockaddr_port(src) == a_port;
      (from_a_side ? from_a : from_b) += uint64_t(n);
      vask_sockaddr_in dst = plat_sockaddr_in_make(kLoopback, uint16_t(from_a_side ? b_port : a_port));
      vask_os_sendto(sock, buf, size_t(n), &dst);
    }
  }
};

struct Rig {
  std::vector<std::unique_ptr<Seat>> seats;
  std::vector<std::unique_ptr<Relay>> relays;  // relay i: seat i + 1 (a) and the host (b)
  bool ok = true;
  std::vector<uint64_t> sent_at_end;  // per seat, bytes sent when it admitted its last tick

  // seats == 2: host and guest through one relay; else a hub host and
  // seats - 1 guests, each through its own relay.
  explicit Rig(uint8_t n) : sent_at_end(n, 0) {
    int port = free_port(41000 + int(s_clock_us % 7) * 100);
    const int host_port = port;
    seats.push_back(make_seat(n, 0, host_port));
    for (uint8_t g = 1; g < n; g++) {
      int gport = free_port(port + 1);
      int rport = free_port(gport + 1);
      port = rport;
      seats.push_back(make_seat(n, g, gport));
      relays.push_back(std::make_unique<Relay>(rport, gport, host_port));
    }
    if (n == 2) {
      ok &= vask_session_start_lan(seats[0]->s, endpoint(host_port).c_str(), endpoint(relays[0]->port).c_str()) == 0;
    } else {
      ok &= vask_session_start_lan_hub(seats[0]->s, endpoint(host_port).c_str()) == 0;
    }
    for (uint8_t g = 1; g < n; g++)
      ok &= vask_session_start_lan(seats[g]->s, endpoint(seats[g]->port).c_str(),
                                   endpoint(relays[g - 1]->port).c_str()) == 0;
  }

  void relay() {
    for (auto& r : relays) r->forward();
  }

  bool all_running() const {
    for (const auto& s : seats)
      if (!vask_session_is_running(s->s)) return false;
    return true;
  }

  // Links the seats, clears the counters, then runs until every seat has
  // admitted kTicks ticks. Each seat keeps its own frames: at its frame
  // barrier it pumps and asks for admission, again every ms while it
  // waits; once admitted it runs the frame (no pumping) until the next
  // barrier 16.683 ms after the last one, or at once when it is late. A
  // seat that is through keeps going: its peers still need its
  // confirmations.
  bool run() {
    if (!ok) return false;
    for (int ms = 0; ms < 10000 && !all_running(); ms++) {
      for (auto& s : seats) {
        relay();
        vask_session_pump(s->s);
      }
      s_clock_us += 1000;
    }
    if (!all_running()) return false;
    for (auto& r : relays) r->from_a = r->from_b = 0;
    std::vector<uint64_t> barrier(seats.size(), s_clock_us);
    const uint64_t give_up = s_clock_us + uint64_t(kTicks) * kFrameUs * 20;
    for (;;) {
      bool done = true;
      for (size_t i = 0; i < seats.size(); i++) {
        vask_session* s = seats[i]->s;
        if (vask_session_sim_tick(s) < kTicks) done = false;
        if (s_clock_us < barrier[i]) continue;
        relay();
        vask_session_pump(s);
        relay();
        if (vask_session_try_admit(s, vask_session_sim_tick(s))) {
          vask_session_advance(s);
          if (vask_session_sim_tick(s) == kTicks) sent_at_end[i] = bytes_sent_by(i);
          barrier[i] += kFrameUs;
          if (barrier[i] < s_clock_us) barrier[i] = s_clock_us;
        }
      }
      if (done) return true;
      if (s_clock_us > give_up) return false;
      s_clock_us += 1000;
    }
  }

  // Bytes seat i has sent so far: the host's through every relay, a
  // guest's through its own.
  uint64_t bytes_sent_by(size_t i) const {
    if (i > 0) return relays[i - 1]->from_a;
    uint64_t sum = 0;
    for (const auto& r : relays) sum += r->from_b;
    return sum;
  }
  double host_bytes_per_tick() const { return double(sent_at_end[0]) / kTicks; }
  double guest_bytes_per_tick() const { return double(sent_at_end[1]) / kTicks; }
};

void run_rig(benchmark::State& state) {
  const uint8_t seats = uint8_t(state.range(0));
  const int loss = int(state.range(1));
  unsetenv("VASK_SIM_LATENCY_MS");
  if (loss)
    setenv("VASK_SIM_LOSS_PCT", std::to_string(loss).c_str(), 1);
  else
    unsetenv("VASK_SIM_LOSS_PCT");
  s_clock_us = 1000000;
  vask_os_set_clock_for_test(clock_ms);
  for (auto _ : state) {
    Rig rig(seats);
    if (!rig.run()) {
      state.SkipWithError("the seats did not admit 1000 ticks");
      break;
    }
    const double host = rig.host_bytes_per_tick(), guest = rig.guest_bytes_per_tick();
    state.counters["host_bytes_per_tick"] = host;
    state.counters["host_over_pad"] = host / kPadBytes;
    state.counters["guest_bytes_per_tick"] = guest;
    state.counters["guest_over_pad"] = guest / kPadBytes;
    if (seats == 2 && loss == 0) state.counters["within_1k"] = host <= 1024 && guest <= 1024 ? 1 : 0;
  }
  vask_os_set_clock_for_test(nullptr);
  unsetenv("VASK_SIM_LOSS_PCT");
}

// ---- state transfer ----------------------------------------------------------------------

constexpr uint32_t kBlockBytes = 8u << 20;
constexpr size_t kChunkBytes = 1120;
constexpr double kThirtyFramesMs = 30 * 16.683;

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// MiB/s of 8 MiB sent as 1120-byte datagrams from one loopback socket to
// another, each read back before the next goes out; 0 when a socket fails.
double plain_loop_mib_per_s() {
  int a_port = free_port(43000), b_port = free_port(a_port + 1);
  vask_socket_t a = vask_os_socket_create_dgram(), b = vask_os_socket_create_dgram();
  vask_sockaddr_in a_addr = plat_sockaddr_in_make(kLoopback, uint16_t(a_port));
  vask_sockaddr_in b_addr = plat_sockaddr_in_make(kLoopback, uint16_t(b_port));
  double rate = 0;
  if (vask_os_bind(a, &a_addr) == 0 && vask_os_bind(b, &b_addr) == 0 && vask_os_set_nonblocking(b) == 0) {
    std::vector<uint8_t> chunk(kChunkBytes, 0x5A);
    uint8_t buf[kVaskMaxDatagramBytes];
    size_t received = 0;
    auto t0 = std::chrono::steady_clock::now();
    while (received < kBlockBytes) {
      if (vask_os_sendto(a, chunk.data(), chunk.size(), &b_addr) < 0) break;
      if (vask_os_poll_recv(b, 100) != 1) break;
      int n = vask_os_recvfrom(b, buf, sizeof buf, nullptr, nullptr);
      if (n <= 0) break;
      received += size_t(n);
    }
    double secs = seconds_since(t0);
    if (received >= kBlockBytes && secs > 0) rate = received / 1048576.0 / secs;
  }
  vask_os_socket_destroy(&a);
  vask_os_socket_destroy(&b);
  return rate;
}

// Seconds from the begin until the host's block is acknowledged whole (and
// the guest got it byte-exact), or a negative value when it did not arrive
// within 60 s.
double timed_transfer(const std::vector<uint8_t>& block) {
  const int host_port = free_port(44000);
  const int guest_port = free_port(host_port + 1);
  auto host = make_seat(2, 0, host_port);
  auto guest = make_seat(2, 1, guest_port);
  if (!host->s || !guest->s ||
      vask_session_start_lan(host->s, endpoint(host_port).c_str(), endpoint(guest_port).c_str()) != 0 ||
      vask_session_start_lan(guest->s, endpoint(guest_port).c_str(), endpoint(host_port).c_str()) != 0)
    return -1;
  std::atomic<int> guest_running{0}, host_done{0}, guest_ok{0}, give_up{0};
  double secs = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto late = [&] { return give_up.load() || std::chrono::steady_clock::now() > deadline; };
  std::thread guest_thread([&] {
    bool taken = false;
    while (!late() && !(taken && host_done.load())) {
      vask_session_pump(guest->s);
      if (vask_session_is_running(guest->s)) guest_running = 1;
      const uint8_t* data = nullptr;
      uint32_t size = 0;
      if (!taken && vask_session_state_take_ready(guest->s, nullptr, nullptr, &data, &size)) {
        taken = true;
        guest_ok = size == block.size() && std::memcmp(data, block.data(), size) == 0;
        vask_session_state_finish(guest->s, 0);
      }
      vask_session_wait_recv(guest->s, 1);
    }
  });
  while (!late() && !(vask_session_is_running(host->s) && guest_running.load())) {
    vask_session_pump(host->s);
    vask_session_wait_recv(host->s, 1);
  }
  if (!late() && vask_session_state_begin(host->s, 0, 0, block.data(), uint32_t(block.size())) == 0) {
    auto t0 = std::chrono::steady_clock::now();
    while (!late()) {
      vask_session_pump(host->s);
      if (vask_session_state_take_ready(host->s, nullptr, nullptr, nullptr, nullptr)) {
        secs = seconds_since(t0);
        vask_session_state_finish(host->s, 0);
        break;
      }
      vask_session_wait_recv(host->s, 1);
    }
  }
  host_done = 1;
  if (secs < 0) give_up = 1;
  guest_thread.join();
  return guest_ok.load() ? secs : -1;
}

void state_transfer(benchmark::State& state) {
  const int latency = int(state.range(0)), loss = int(state.range(1));
  unsetenv("VASK_SIM_LATENCY_MS");
  unsetenv("VASK_SIM_LOSS_PCT");
  if (latency) setenv("VASK_SIM_LATENCY_MS", std::to_string(latency).c_str(), 1);
  if (loss) setenv("VASK_SIM_LOSS_PCT", std::to_string(loss).c_str(), 1);
  std::vector<uint8_t> block(kBlockBytes);
  for (size_t i = 0; i < block.size(); i++) block[i] = uint8_t(i * 2654435761u >> 13);
  for (auto _ : state) {
    const double plain = plain_loop_mib_per_s();
    const double secs = timed_transfer(block);
    if (secs <= 0 || plain <= 0) {
      state.SkipWithError("the block did not arrive");
      break;
    }
    const double rate = kBlockBytes / 1048576.0 / secs;
    state.counters["mib_per_s"] = rate;
    state.counters["plain_mib_per_s"] = plain;
    state.counters["ratio_to_plain"] = rate / plain;
    state.counters["over_30_frames"] = secs * 1000 / kThirtyFramesMs;
  }
  unsetenv("VASK_SIM_LATENCY_MS");
  unsetenv("VASK_SIM_LOSS_PCT");
}

}  // namespace

// ---- frame finish ----------------------------------------------------------------------

constexpr double kFrameMs = 16.683;

void frame_finish(benchmark::State& state) {
  const uint32_t tick = uint32_t(state.range(0));
  static CPUState cpu;
  PsxNetplayConfig c;
  psx_netplay_config_defaults(&c);
  c.enabled = 1;
  std::snprintf(c.bind, sizeof c.bind, "%s", "127.0.0.1:0");
  if (psx_netplay_start(&c) != 0) {
    state.SkipWithError("the match did not start");
    return;
  }
  psx_netplay_bind_cpu(&cpu);
  double total_ms = 0;
  int64_t n = 0;
  for (auto _ : state) {
    vask_session_set_sim_tick(g_np.session, tick);
    g_np.admitted = 1;
    const auto t0 = std::chrono::steady_clock::now();
    psx_netplay_finish_frame();
    total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    ++n;
  }
  state.counters["over_frame"] = n ? total_ms / double(n) / kFrameMs : 0;
  psx_netplay_bind_cpu(nullptr);
  psx_netplay_shutdown();
}

void datagram_auth(benchmark::State& state) {
  const size_t len = size_t(state.range(0));
  static const char kText[] = "a bench's match key";
  vask_auth_key key;
  vask_auth_key_from_text(kText, sizeof kText - 1, &key);
  std::vector<uint8_t> msg(len + kVaskAuthTrailerBytes);
  for (size_t i = 0; i < len; ++i) msg[i] = uint8_t(i * 31 + 7);
  constexpr int kRounds = 20000;
  uint32_t seq = 1, sink = 0;
  double auth_ms = 0, sum_ms = 0;
  int64_t n = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < kRounds; ++r) {
      uint8_t slot = 0;
      uint32_t got = 0;
      vask_auth_seal(&key, msg.data(), len, msg.size(), 1, seq++);
      sink += uint32_t(vask_auth_open(&key, msg.data(), msg.size(), &slot, &got)) + got;
    }
    auth_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < kRounds; ++r) {
      msg[0] = uint8_t(r);
      sink += vask_proto_checksum(msg.data(), len);
    }
    sum_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    n += kRounds;
  }
  benchmark::DoNotOptimize(sink);
  vask_auth_key_wipe(&key);
  const double per = n ? auth_ms / double(n) : 0;
  state.counters["us_per_datagram"] = per * 1000;
  state.counters["over_frame"] = per / kFrameMs;
  state.counters["over_checksum"] = sum_ms > 0 ? auth_ms / sum_ms : 0;
}

BENCHMARK(datagram_auth)->Name("BM_DatagramAuth")->ArgNames({"bytes"})->Args({120})->Args({1150})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK(frame_finish)->Name("BM_FrameFinish")->ArgNames({"tick"})->Args({32})->Args({31})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK(state_transfer)->Name("BM_StateTransfer8MiB")->ArgNames({"latency_ms", "loss_pct"})
    ->Args({0, 0})->Args({20, 5})->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(run_rig)->Name("BM_SessionTraffic")->ArgNames({"seats", "loss_pct"})
    ->Args({2, 0})->Args({3, 0})->Args({2, 30})->Args({3, 30})->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- rollback ------------------------------------------------------------------------

void rollback_replay(benchmark::State& state) {
  const int pa = vask_test::free_port();
  int pb = vask_test::free_port();
  while (pb == pa) pb = vask_test::free_port();
  const std::string a = "127.0.0.1:" + std::to_string(pa), b = "127.0.0.1:" + std::to_string(pb);
  double replay_s = 0;
  unsigned replayed = 0;
  for (auto _ : state) {
    const std::vector<std::string> env{"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "PSX_NET_MODE=rollback",
                                       "PSX_TEST_MAX_FRAMES=500"};
    std::vector<std::string> henv = env;
    henv.push_back("PSX_RB_DET_SELFTEST=20");
    PlatProcessResult h, g;
    std::thread host([&] {
      plat_process_run({KESTROVA_PROGRAM, "--headless", "--netplay", "--net-slot", "0", "--net-bind", a, "--net-delay",
                        "0", NETPAD_EXE},
                       henv, 60000, &h);
    });
    std::thread guest([&] {
      plat_process_run({KESTROVA_PROGRAM, "--headless", "--netplay", "--net-slot", "1", "--net-bind", b, "--net-peer",
                        a, "--net-delay", "0", NETPAD_EXE},
                       env, 60000, &g);
    });
    host.join();
    guest.join();
    const size_t at = h.output.find("tolvane: rb engine episodes=");
    if (at == std::string::npos) {
      state.SkipWithError("the host's engine line is missing (no episodes ran)");
      return;
    }
    unsigned episodes = 0, refused = 0, loads = 0, frames = 0;
    double seconds = 0;
    std::sscanf(h.output.c_str() + at, "tolvane: rb engine episodes=%u refused=%u loads=%u replayed=%u replay_s=%lf",
                &episodes, &refused, &loads, &frames, &seconds);
    replay_s += seconds;
    replayed += frames;
  }
  state.counters["replayed_frames"] = replayed;
  state.counters["resim_over_realtime"] = replay_s > 0 ? double(replayed) / replay_s / 59.94 : 0;
}

void rollback_capture(benchmark::State& state) {
  static CPUState cpu;
  static bool booted = false;
  if (!booted) {
    boot_whole_machine(&cpu);
    for (uint32_t i = 0; i < 64; i++) fill_vram((i % 8) * 128, (i / 8) * 64, 128, 64, 0x102030u * (i + 1));
    booted = true;
  }
  psx_netplay_rb_start();
  RbeSnapRing* ring = psx_netplay_rb_ring();
  uint32_t tick = 0;
  size_t one = 0;
  double total_ms = 0;
  int64_t n = 0;
  for (auto _ : state) {
    gpu_vram_mark_rows(0, 512);
    const auto t0 = std::chrono::steady_clock::now();
    if (!psx_capture_ring_save(ring, tick++, &cpu, 0x600DB105u, 0x80010000u)) {
      state.SkipWithError("capture failed");
      break;
    }
    total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    ++n;
  }
  while (tick < 41) psx_capture_ring_save(ring, tick++, &cpu, 0x600DB105u, 0x80010000u);
  rbe_snap_ring_peek(ring, tick - 1, &one);
  state.counters["over_frame"] = n ? total_ms / double(n) / kFrameMs : 0;
  state.counters["ring_over_state"] = one ? double(rbe_snap_ring_bytes(ring)) / double(one) : 0;
  psx_netplay_rb_shutdown();
}

BENCHMARK(rollback_replay)->Name("BM_RollbackReplay")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(rollback_capture)->Name("BM_RollbackCapture")->Unit(benchmark::kMillisecond);
