// Websocket framing and SHA-1: digest vectors, the handshake's accept key,
// frame lengths a real websocket server reads back, and reading one frame
// at a time from crafted server bytes.
#include "net/vask/vask_ws.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/platform/platform_socket.h"
#include "tests/net/lobby_standin.h"

namespace {

std::string sha1_hex(const std::string& data) {
  uint8_t d[20];
  vask_sha1(data.data(), data.size(), d);
  std::string s(reinterpret_cast<const char*>(d), 20);
  return to_hex(s);
}

TEST(VaskWs, Sha1MatchesTheStandardVectors) {
  struct Case {
    std::string data;
    const char* digest;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const Case& c : cases) EXPECT_EQ(sha1_hex(c.data), c.digest) << c.data.size() << " bytes";
}

TEST(VaskWs, AcceptKeyFollowsTheHandshakeRule) {
  char out[kVaskWsAcceptChars + 1];
  ASSERT_EQ(vask_ws_accept_key("dGhlIHNhbXBsZSBub25jZQ==", out), 0);  // the example of RFC 6455
  EXPECT_STREQ(out, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  // The key and the 36-character GUID together must be 1..127 characters.
  struct Case {
    std::string key;
    int result;
  } cases[] = {{"", 0}, {std::string(91, 'k'), 0}, {std::string(92, 'k'), -1}};
  for (const Case& c : cases) EXPECT_EQ(vask_ws_accept_key(c.key.c_str(), out), c.result) << c.key.size();
  EXPECT_EQ(vask_ws_accept_key(nullptr, out), -1);

  char a[kVaskWsKeyChars + 1], b[kVaskWsKeyChars + 1];
  ASSERT_EQ(vask_ws_make_key(a), 0);
  ASSERT_EQ(vask_ws_make_key(b), 0);
  EXPECT_EQ(std::strlen(a), 24u);
  EXPECT_EQ(std::string(a + 22), "==");
  EXPECT_STRNE(a, b);
}

// A client connection of the test's own to the stand-in, upgraded by hand
// (a raw stand-in is told to answer). The answer is read byte by byte so
// frames behind it stay in the socket.
int open_upgraded(LobbyStandin& standin, bool raw) {
  const int port = standin.port();
  int fd = plat_socket_connect_loopback(port);
  if (fd < 0) return -1;
  char key[kVaskWsKeyChars + 1];
  vask_ws_make_key(key);
  const std::string req = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                          "\r\nSec-WebSocket-Version: 13\r\n\r\n";
  plat_socket_send_all(fd, req.data(), req.size(), 4096, 2000, 2000);
  plat_socket_set_blocking(fd, 0);
  if (raw && !(standin.wait("open ", nullptr, 30000, false) && standin.command("upgrade -"))) {
    plat_socket_close(fd);
    return -1;
  }
  std::string answer;
  const uint64_t end = standin_now_ms() + 5000;
  while (answer.find("\r\n\r\n") == std::string::npos && standin_now_ms() < end) {
    char c;
    long n = plat_socket_recv(fd, &c, 1);
    if (n == 1) answer += c;
    else if (n == -2) {
      int ready;
      plat_socket_wait_readable(&fd, 1, 20, &ready);
    } else break;
  }
  char accept[kVaskWsAcceptChars + 1];
  vask_ws_accept_key(key, accept);
  if (answer.find(" 101 ") == std::string::npos || answer.find(accept) == std::string::npos) {
    plat_socket_close(fd);
    return -1;
  }
  return fd;
}

TEST(VaskWs, TextFramesUseTheShortAndSixteenBitLengths) {
  LobbyStandin standin;
  ASSERT_TRUE(standin.start("ws"));
  vask_ws_stream s;
  s.socket = open_upgraded(standin, false);
  ASSERT_GE(s.socket, 0);
  struct Case {
    size_t len;
    int result;
  } cases[] = {{0, 0}, {125, 0}, {126, 0}, {65535, 0}, {65536, -1}};
  for (const Case& c : cases) {
    const std::string text = pattern_text(c.len);
    EXPECT_EQ(vask_ws_write_text(&s, text.c_str(), 1), c.result) << c.len;
    // A refused text sends nothing: the server's next message is the marker.
    EXPECT_EQ(vask_ws_write_text(&s, "marker", 1), 0);
    std::string line;
    if (c.result == 0) {
      ASSERT_TRUE(standin.wait("recv ", &line, 30000, false)) << c.len;
      const std::string body = c.len <= 512 ? to_hex(text) : "sha1=" + sha1_hex(text);
      EXPECT_EQ(line, "recv 1 " + std::to_string(c.len) + " " + body);
    }
    ASSERT_TRUE(standin.wait("recv ", &line, 30000, false)) << c.len;
    EXPECT_EQ(line, "recv 1 6 " + to_hex("marker")) << c.len;
  }
  EXPECT_EQ(vask_ws_write_text(&s, nullptr, 1), -1);
  plat_socket_close(s.socket);
}

TEST(VaskWs, ReadTextTakesOneFrameAtATime) {
  LobbyStandin standin;
  ASSERT_TRUE(standin.start("raw"));
  vask_ws_stream s;
  s.socket = open_upgraded(standin, true);
  ASSERT_GE(s.socket, 0);
  char buf[512];
  int closed = 1;
  EXPECT_EQ(vask_ws_read_text(&s, buf, sizeof buf, &closed), 0);  // nothing sent yet
  EXPECT_EQ(closed, 0);
  const std::string frames = ws_frame(0x9, "pi") + ws_frame(0x1, "hi") + ws_frame(0x1, "masked text", true) +
                             ws_frame(0x1, pattern_text(300)) + ws_frame(0x1, std::string(600, 'x')) +
                             ws_frame(0x2, "bin");
  ASSERT_TRUE(standin.command("send " + to_hex(frames), "ok", nullptr, 5000));
  auto next = [&] {
    for (int i = 0; i < 250; i++) {
      if (vask_ws_stream_wait_readable(&s, 20) == 1) return vask_ws_read_text(&s, buf, sizeof buf, &closed);
    }
    return -99;
  };
  EXPECT_EQ(next(), 0);  // the ping, consumed whole
  EXPECT_EQ(next(), 2);
  EXPECT_STREQ(buf, "hi");
  EXPECT_EQ(next(), 11);
  EXPECT_STREQ(buf, "masked text");
  EXPECT_EQ(next(), 300);
  EXPECT_EQ(std::string(buf), pattern_text(300));
  EXPECT_EQ(next(), -1);  // 600 bytes do not fit 512 with the NUL
  EXPECT_EQ(closed, 0);
  plat_socket_close(s.socket);

  // A binary frame and a 64-bit length are refused; a close frame and a
  // peer that hangs up set the closed flag.
  struct Case {
    std::string bytes;
    bool hang_up;
    int closed;
  } cases[] = {{ws_frame(0x2, "bin"), false, 0},
               {ws_frame(0x1, "long", false, true), false, 0},
               {ws_frame(0x8, ""), false, 1},
               {"", true, 1}};
  for (const Case& c : cases) {
    s.socket = open_upgraded(standin, true);
    ASSERT_GE(s.socket, 0);
    ASSERT_TRUE(standin.command(c.hang_up ? "hangup" : "send " + to_hex(c.bytes)));
    EXPECT_EQ(next(), -1);
    EXPECT_EQ(closed, c.closed) << to_hex(c.bytes);
    plat_socket_close(s.socket);
  }
}

}  // namespace
