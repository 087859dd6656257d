// One lobby pump step with a full load: eight queued 17 KB texts flushed as
// masked frames and eight received 2 KB texts (room-list sized) split and
// handed to the handler, against the 16.68 ms of a 59.94 Hz frame. The pump
// runs once per launcher or game frame, so frame_ratio should stay at or
// below 0.02.
//
// The lobby is a thread of this program on 127.0.0.1: it answers the
// upgrade, reads and discards what the client sends, and writes the eight
// frames before each measured step.
//
// Handling one full room list (32 rooms with four LAN endpoints each and 64
// online players, about 17 KB: parse, filters, round-trip carry-over)
// against the same frame. The list comes on request, not every frame, so
// frame_ratio should stay at or below 0.05.
//
// Measured on the development machine (15 shared cores, other builds
// running): 85-145 us per pump step, frame_ratio 0.005-0.009; 177-179 us
// per room list, frame_ratio 0.011.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "net/lobby/lobby_client.h"
#include "net/lobby/lobby_messages.h"
#include "net/vask/vask_ws.h"
#include "runtime/platform/platform_socket.h"
#include "runtime/platform/platform_time.h"

namespace {

constexpr double kFrameSeconds = 0.01668;
constexpr int kTexts = 8;
constexpr size_t kSentBytes = 17 * 1024;
constexpr size_t kReceivedBytes = 2 * 1024;

std::atomic<int> g_write_round{0};   // rounds asked of the lobby thread
std::atomic<int> g_written_round{0}; // rounds it has written
std::atomic<int> g_stop{0};
int g_delivered = 0;

void count_text(const char*, size_t) { g_delivered++; }

uint64_t now_ms() { return plat_time_ns() / 1000000u; }

// The lobby thread: one connection, upgraded, then frames on request.
void lobby_thread(int listen_fd) {
  int fd = -1;
  while (fd < 0 && !g_stop.load()) {
    int ready = 0;
    plat_socket_wait_readable(&listen_fd, 1, 10, &ready);
    fd = plat_socket_accept(listen_fd);
  }
  if (fd < 0) return;
  plat_socket_set_blocking(fd, 0);
  std::string request;
  char buf[65536];
  while (request.find("\r\n\r\n") == std::string::npos && !g_stop.load()) {
    long n = plat_socket_recv(fd, buf, sizeof buf);
    if (n > 0) request.append(buf, size_t(n));
    else if (n == -2) {
      int ready = 0;
      plat_socket_wait_readable(&fd, 1, 10, &ready);
    } else {
      plat_socket_close(fd);
      return;
    }
  }
  const size_t k = request.find("Sec-WebSocket-Key: ");
  if (k == std::string::npos) {
    plat_socket_close(fd);
    return;
  }
  const std::string key = request.substr(k + 19, kVaskWsKeyChars);
  char accept[kVaskWsAcceptChars + 1];
  vask_ws_accept_key(key.c_str(), accept);
  const std::string answer = std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                         "Connection: Upgrade\r\nSec-WebSocket-Accept: ") + accept + "\r\n\r\n";
  vask_ws_stream s;
  s.socket = fd;
  vask_ws_stream_send_all(&s, answer.data(), answer.size(), 2000);
  std::string frames;
  const std::string text = "{\"op\":\"lobby_list\",\"pad\":\"" + std::string(kReceivedBytes - 28, 'r') + "\"}";
  for (int i = 0; i < kTexts; i++) {
    frames += char(0x81);
    frames += char(126);
    frames += char(text.size() >> 8);
    frames += char(text.size() & 0xFF);
    frames += text;
  }
  while (!g_stop.load()) {
    long n;
    while ((n = plat_socket_recv(fd, buf, sizeof buf)) > 0) {
    }
    if (n == 0 || n == -1) break;
    if (g_write_round.load() != g_written_round.load()) {
      vask_ws_stream_send_all(&s, frames.data(), frames.size(), 2000);
      g_written_round.fetch_add(1);
    }
    int ready = 0;
    plat_socket_wait_readable(&fd, 1, 1, &ready);
  }
  plat_socket_close(fd);
}

void BM_LobbyPumpFullQueue(benchmark::State& st) {
  int listen_fd = -1, port = 0;
  for (int p = 47450; p < 47600 && listen_fd < 0; p++) {
    int err;
    const char* step;
    listen_fd = plat_socket_listen_loopback(p, 4, &err, &step);
    port = p;
  }
  if (listen_fd < 0) {
    st.SkipWithError("no loopback port");
    return;
  }
  g_stop.store(0);
  std::thread lobby(lobby_thread, listen_fd);
  psx_lobby_set_text_handler_for_test(count_text);
  const std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/";
  psx_lobby_connect(url.c_str());
  const uint64_t end = now_ms() + 5000;
  while (!g_lc.upgraded && now_ms() < end) {
    psx_lobby_pump();
    plat_sleep_us(1000);
  }
  if (!g_lc.upgraded) {
    st.SkipWithError("the lobby thread did not accept the upgrade");
  } else {
    uint64_t step_ns = 0;
    const std::string out = "{\"op\":\"signal\",\"text\":\"" + std::string(kSentBytes - 26, 's') + "\"}";
    for (auto _ : st) {
      st.PauseTiming();
      for (int i = 0; i < kTexts; i++) queue_send(out.c_str());
      g_delivered = 0;
      const int round = g_write_round.fetch_add(1) + 1;
      while (g_written_round.load() < round) plat_sleep_us(50);
      st.ResumeTiming();
      const uint64_t t0 = plat_time_ns();
      psx_lobby_pump();
      step_ns += plat_time_ns() - t0;
      st.PauseTiming();
      // Frames still in flight are taken outside the measured step.
      const uint64_t stop = now_ms() + 2000;
      while (g_delivered < kTexts && now_ms() < stop) psx_lobby_pump();
      if (g_delivered < kTexts || !psx_lobby_connected()) {
        st.SkipWithError("frames were lost");
        st.ResumeTiming();
        break;
      }
      st.ResumeTiming();
    }
    if (st.iterations() > 0)
      st.counters["frame_ratio"] = double(step_ns) * 1e-9 / double(st.iterations()) / kFrameSeconds;
  }
  psx_lobby_disconnect();
  g_stop.store(1);
  lobby.join();
  plat_socket_close(listen_fd);
  psx_lobby_set_text_handler_for_test(nullptr);
}

// A room list as full as one frame carries: 32 rooms, each with four LAN
// endpoints, and 64 online players.
std::string full_room_list() {
  std::string m = "{\"op\":\"lobby_list\",\"lobbies\":[";
  char buf[512];
  for (int i = 0; i < 32; i++) {
    std::snprintf(buf, sizeof buf,
                  "%s{\"lobby_id\":\"L-%04d-9f3a\",\"name\":\"Room %02d\",\"game_name\":\"Kestrova\","
                  "\"game_version\":\"1.0.0\",\"player_count\":2,\"max_slots\":4,\"has_password\":false,"
                  "\"host_country\":\"DE\",\"allow_spectators\":true,\"max_spectators\":4,\"spectator_count\":0,"
                  "\"host_endpoint\":\"203.0.113.%d:7777\",\"lan_endpoints\":[\"192.168.1.%d:7777\","
                  "\"10.0.0.%d:7777\",\"172.16.0.%d:7777\",\"192.168.56.%d:7777\"]}",
                  i ? "," : "", i, i, i + 1, i + 1, i + 1, i + 1, i + 1);
    m += buf;
  }
  m += "],\"players\":[";
  for (int i = 0; i < 64; i++) {
    std::snprintf(buf, sizeof buf,
                  "%s{\"display_name\":\"Player %02d\",\"country\":\"FR\",\"hosting\":%s,\"game_name\":\"Kestrova\"}",
                  i ? "," : "", i, i < 32 ? "true" : "false");
    m += buf;
  }
  return m + "]}";
}

void BM_LobbyHandleFullRoomList(benchmark::State& st) {
  const std::string list = full_room_list();
  if (list.size() > kLobbyMaxTextBytes) {
    st.SkipWithError("the list does not fit one frame");
    return;
  }
  lobby_client_reset_keep_identity();
  std::strcpy(g_lc.game_name, "Kestrova");
  std::strcpy(g_lc.client_version, "1.0.0");
  handle_server_json(list.c_str());
  if (g_lc.list_count != 32 || g_lc.online_count != 64) {
    st.SkipWithError("the list was not read whole");
    return;
  }
  uint64_t ns = 0;
  for (auto _ : st) {
    const uint64_t t0 = plat_time_ns();
    handle_server_json(list.c_str());
    ns += plat_time_ns() - t0;
  }
  st.counters["bytes"] = double(list.size());
  if (st.iterations() > 0) st.counters["frame_ratio"] = double(ns) * 1e-9 / double(st.iterations()) / kFrameSeconds;
  lobby_client_reset_keep_identity();
}

}  // namespace

BENCHMARK(BM_LobbyHandleFullRoomList)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LobbyPumpFullQueue)->Unit(benchmark::kMicrosecond)->UseRealTime();
