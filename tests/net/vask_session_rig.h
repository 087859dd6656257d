// The peer-session tests' rig: the injected clock, seats that sample and
// publish recognisable inputs, crafted handshake datagrams, and the steps
// that let sessions pump each other on 127.0.0.1.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "net/vask/vask_session.h"
#include "net/vask/vask_session_int.h"
#include "tests/net/vask_loopback.h"

namespace vask_test {

constexpr uint32_t kSid = 0x5E551011u;
constexpr uint32_t kMagic = kVaskProtoMagic;

inline uint64_t s_clock = 0;
inline uint64_t clock_now() { return s_clock; }

inline void clear_sim_env() {
  for (const char* v : {"VASK_SIM_LATENCY_MS", "VASK_SIM_LOSS_PCT", "VASK_SIM_JITTER_MS", "VASK_SIM_SEED"})
    unsetenv(v);
}

// Every test runs on the injected clock, starting at 1000 ms, with the
// link simulator off unless it says otherwise.
class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_sim_env();
    s_clock = 1000;
    vask_os_set_clock_for_test(clock_now);
  }
  void TearDown() override {
    vask_os_set_clock_for_test(nullptr);
    clear_sim_env();
  }
};

// One seat's end: its session and the rows it published. Its input of a
// tick is 8 bytes naming the slot and the tick, so every seat's input
// differs from every other's.
struct Seat {
  vask_session* s = nullptr;
  int port = free_port();
  uint8_t slot = 0;
  std::vector<uint32_t> published;  // digest of every published row, in tick order
  std::vector<uint32_t> published_ticks;
  int samples = 0;
  ~Seat() { vask_session_destroy(&s); }
};

inline void sample(uint32_t tick, vask_input_entry* e, void* user) {
  Seat* seat = static_cast<Seat*>(user);
  seat->samples++;
  e->length = 8;
  e->payload[0] = seat->slot;
  std::memcpy(e->payload + 1, &tick, 4);
  e->payload[5] = 0xA5;
}

inline void publish(uint32_t tick, const vask_input_entry* row, int seats, void* user) {
  Seat* seat = static_cast<Seat*>(user);
  uint32_t h = vask_checksum(&tick, 4);
  for (int n = 0; n < seats; n++) h = h * 31 + vask_checksum(row[n].payload, row[n].length) + row[n].length;
  seat->published.push_back(h);
  seat->published_ticks.push_back(tick);
}

inline vask_session_config config(uint8_t seats, uint8_t local, uint8_t delay = 2, uint32_t mask = 0) {
  vask_session_config c{};
  c.seats = seats;
  c.local_slot = local;
  c.input_delay = delay;
  c.redundancy = 3;
  c.session_id = kSid;
  c.magic = kMagic;
  c.occupied_mask = mask;
  return c;
}

inline std::unique_ptr<Seat> make_seat(const vask_session_config& c) {
  auto seat = std::make_unique<Seat>();
  seat->slot = c.local_slot;
  vask_session_host_ops ops{};
  ops.sample_local = sample;
  ops.publish = publish;
  ops.user = seat.get();
  seat->s = vask_session_create(&c, &ops);
  return seat;
}

// A seat whose peer is the socket `peer_port` (0: learned from traffic).
inline std::unique_ptr<Seat> lan_seat(const vask_session_config& c, int peer_port) {
  auto seat = make_seat(c);
  EXPECT_NE(seat->s, nullptr);
  std::string peer = peer_port ? loopback_text(peer_port) : std::string();
  EXPECT_EQ(vask_session_start_lan(seat->s, loopback_text(seat->port).c_str(), peer_port ? peer.c_str() : nullptr),
            0);
  return seat;
}

// ---- crafted datagrams ---------------------------------------------------

inline Bytes encoded(int n, const uint8_t* buf) { return n > 0 ? Bytes(buf, buf + n) : Bytes{}; }

// Rewrites the checksum after a test changed a byte.
inline Bytes reseal(Bytes b) {
  uint32_t c = vask_proto_checksum(b.data(), b.size() - 4);
  for (int i = 0; i < 4; i++) b[b.size() - 4 + i] = uint8_t(c >> (8 * i));
  return b;
}

inline Bytes hello(uint8_t slot, uint8_t seats, uint8_t delay, uint8_t version = kVaskProtoVersion) {
  uint8_t buf[64];
  Bytes b = encoded(vask_proto_encode_hello(buf, sizeof buf, kMagic, kSid, slot, seats, delay), buf);
  b[13] = version;
  return reseal(b);
}
inline Bytes ready(uint8_t slot) {
  uint8_t buf[64];
  return encoded(vask_proto_encode_ready(buf, sizeof buf, kMagic, kSid, slot), buf);
}
inline Bytes start() {
  uint8_t buf[64];
  return encoded(vask_proto_encode_start(buf, sizeof buf, kMagic, kSid, 0), buf);
}
inline Bytes bye(uint8_t slot) {
  uint8_t buf[64];
  return encoded(vask_proto_encode_bye(buf, sizeof buf, kMagic, kSid, slot), buf);
}

inline std::vector<vask_proto_msg> decode_all(const std::vector<Bytes>& dgrams, uint16_t type) {
  std::vector<vask_proto_msg> out;
  for (const Bytes& d : dgrams) {
    auto m = std::make_unique<vask_proto_msg>();
    if (vask_proto_decode(d.data(), d.size(), kMagic, m.get()) == 0 && m->type == type) out.push_back(*m);
  }
  return out;
}

// Delivers crafted datagrams and lets the session take them.
inline void inject(const Peer& from, Seat& to, std::initializer_list<Bytes> dgrams) {
  for (const Bytes& d : dgrams) from.send(to.port, d);
  vask_session_wait_recv(to.s, 100);
  vask_session_pump(to.s);
}

// A running guest in slot `slot` whose host is the injector `host`.
inline std::unique_ptr<Seat> running_guest(const Peer& host, vask_session_config c) {
  auto g = lan_seat(c, host.port);
  inject(host, *g, {hello(0, c.seats, c.input_delay), start()});
  EXPECT_TRUE(vask_session_is_running(g->s));
  host.drain();
  return g;
}

// Real sessions pumping each other: one ms per step, every seat pumps and
// then tries to admit its tick.
inline void step(const std::vector<Seat*>& seats, uint64_t ms = 1) {
  s_clock += ms;
  for (Seat* p : seats) vask_session_pump(p->s);
  for (Seat* p : seats)
    if (vask_session_is_running(p->s) && vask_session_try_admit(p->s, vask_session_sim_tick(p->s)))
      vask_session_advance(p->s);
}

inline bool all_running(const std::vector<Seat*>& seats) {
  for (Seat* p : seats)
    if (!vask_session_is_running(p->s)) return false;
  return true;
}

}  // namespace vask_test
