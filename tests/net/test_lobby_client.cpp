// The lobby client's link: URL parsing, JSON escaping, the send queue, and
// the connection against a stand-in lobby on 127.0.0.1 (websockets library,
// TLS, and a raw mode for crafted bytes): the upgrade check, the frame
// splitter, ping, close, the worker's generations and connect failures.
#include "net/lobby/lobby_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/lobby/lobby_json.h"
#include "runtime/platform/platform_socket.h"
#include "tests/net/lobby_standin.h"

namespace {

// Holds the texts in order of arrival. A test that runs several cases clears it between them,
// since the checks look at its size and whole content.
std::vector<std::string> g_texts;

// Replaces the JSON handler, so tests can send texts that are not JSON. The length check requires
// a terminating zero right behind the text and none inside it.
void record_text(const char* text, size_t len) {
  EXPECT_EQ(std::strlen(text), len);
  g_texts.emplace_back(text, len);
}

// True later than psx_lobby_connected(), which already holds while the answer to the upgrade is
// awaited.
bool upgraded() { return g_lc.upgraded != 0; }
// Both parts are needed: just after psx_lobby_connect() the client is connecting but not yet
// connected, and a test of the second alone would end the wait at once.
bool disconnected() { return !psx_lobby_connected() && !psx_lobby_connecting(); }

class LobbyLink : public ::testing::Test {
 protected:
  void SetUp() override {
    g_texts.clear();
    psx_lobby_set_text_handler_for_test(record_text);
  }
  void TearDown() override {
    psx_lobby_disconnect();
    // Collect a worker still running, so no test leaves one behind.
    pump_until([] { return !psx_lobby_connecting(); }, 8000);
    psx_lobby_set_text_handler_for_test(nullptr);
    // The environment belongs to the whole process, so a CA file or lobby URL left set would
    // change the tests that follow.
    unsetenv("SSL_CERT_FILE");
    unsetenv("SSL_CERT_DIR");
    unsetenv("PSX_NET_LOBBY_URL");
  }
  // Connects to the raw stand-in and answers the upgrade with tail behind it.
  bool connect_raw(LobbyStandin& standin, const std::string& tail = "") {
    if (psx_lobby_connect(standin.url().c_str()) != 0) return false;
    if (!standin.wait("open ")) return false;
    return standin.command("upgrade " + to_hex(tail)) && pump_until(upgraded);
  }
};

// The scheme is optional and means plain ws when absent. The port defaults to 8765 for wss too,
// and a port must be a number from 1 to 65535.
TEST_F(LobbyLink, UrlsTakeHostPortAndPath) {
  struct Case {
    const char* url;
    int result;
    const char* host;
    int port;
    const char* path;
    int secure;
  } cases[] = {
      {"ws://lobbyhost:9000/lobby", 0, "lobbyhost", 9000, "/lobby", 0},
      {"ws://lobbyhost", 0, "lobbyhost", 8765, "/", 0},
      {"lobbyhost:12/a/b", 0, "lobbyhost", 12, "/a/b", 0},
      {"ws://[::1]:9000/x", 0, "[::1]:9000", 8765, "/x", 0},  // "]" keeps the whole host part
      {"wss://lobbyhost/a", 0, "lobbyhost", 8765, "/a", 1},
      {"wss://lobbyhost:443", 0, "lobbyhost", 443, "/", 1},
      {"ws://lobbyhost:abc/", -1, "", 0, "", 0},
      {"ws://lobbyhost:0", -1, "", 0, "", 0},
      {"ws://lobbyhost:65536", -1, "", 0, "", 0},
      {"ws://:9000/x", -1, "", 0, "", 0},
      {"ws:///x", -1, "", 0, "", 0},
  };
  for (const Case& c : cases) {
    PsxLobbyUrl u;
    ASSERT_EQ(parse_ws_url(c.url, &u), c.result) << c.url;
    // For a refused URL the result alone is checked, not what the struct holds.
    if (c.result != 0) continue;
    EXPECT_STREQ(u.host, c.host) << c.url;
    EXPECT_EQ(u.port, c.port) << c.url;
    EXPECT_STREQ(u.path, c.path) << c.url;
    EXPECT_EQ(u.secure, c.secure) << c.url;
  }
  PsxLobbyUrl u;
  const std::string long_host = "ws://" + std::string(300, 'h') + "/p";
  ASSERT_EQ(parse_ws_url(long_host.c_str(), &u), 0);
  // A host that is too long is cut to 127 characters, not refused.
  EXPECT_EQ(std::strlen(u.host), 127u);
  EXPECT_EQ(parse_ws_url(nullptr, &u), -1);
  EXPECT_EQ(psx_lobby_connect("ws://lobbyhost:abc"), -1);
  // A bad URL fails in the call itself, before any connecting starts.
  EXPECT_FALSE(psx_lobby_connecting());
}

// With a capacity of 5 the limit is 3 characters: "ab" and an escaped quote would need 4, so the
// quote is left out whole, while "a" and an escaped quote fit exactly. Half a pair would leave a
// lone backslash that swallows the closing quote of the JSON string.
TEST(LobbyJson, EscapeKeepsPairsWhole) {
  struct Case {
    const char* in;
    size_t capacity;
    const char* out;
  } cases[] = {
      {"plain", 16, "plain"},
      {"a\"b\\c", 16, "a\\\"b\\\\c"},
      {"l1\nl2\r\t", 16, "l1\\nl2\\r\\t"},
      {"x\x01y\x1fz", 16, "xyz"},         // other control characters are dropped
      {"\xc3\xa9t\xc3\xa9", 16, "\xc3\xa9t\xc3\xa9"},  // UTF-8 as it is
      {"abcdef", 5, "abc"},               // at most capacity - 2 characters
      {"ab\"", 5, "ab"},                  // the pair would pass the limit
      {"a\"", 5, "a\\\""},
      {"abc", 2, ""},
      {nullptr, 8, ""},
  };
  for (const Case& c : cases) {
    char out[32];
    // Filled with a visible character, so a missing terminator shows up as a trailing "#" in the
    // comparison.
    std::memset(out, '#', sizeof out);
    const size_t n = json_escape(c.in, out, c.capacity);
    EXPECT_STREQ(out, c.out) << (c.in ? c.in : "(null)");
    EXPECT_EQ(n, std::strlen(c.out));
  }
}

TEST_F(LobbyLink, SendQueueHoldsEightTextsShorterThanTheLimit) {
  lobby_client_reset_keep_identity();
  // The limit is exclusive: a text of exactly that many characters is refused, one shorter is
  // taken.
  EXPECT_EQ(queue_send(std::string(kLobbyQueueTextBytes, 'x').c_str()), 0);
  EXPECT_EQ(queue_send(nullptr), 0);
  EXPECT_EQ(queue_send(std::string(kLobbyQueueTextBytes - 1, 'x').c_str()), 1);
  // Starts at 1 because the long text already holds the first of the eight places.
  for (int i = 1; i < kLobbySendQueueTexts; i++) EXPECT_EQ(queue_send("t"), 1) << i;
  EXPECT_EQ(queue_send("ninth"), 0);
  EXPECT_EQ(g_lc.send_count, kLobbySendQueueTexts);
  // Flushing too early must keep the texts, since they are meant to wait for the upgrade.
  flush_pending();  // not upgraded: nothing leaves
  EXPECT_EQ(g_lc.send_count, kLobbySendQueueTexts);
  lobby_client_reset_keep_identity();
}

// Texts queued before the link is up must neither get lost nor overtake one another, and the hello
// takes its place in the same queue.
TEST_F(LobbyLink, TextsQueuedWhileConnectingGoOutInOrder) {
  LobbyStandin standin;
  ASSERT_TRUE(standin.start("ws"));
  std::strcpy(g_lc.display_name, "Ann \"Q\"\n");
  std::strcpy(g_lc.game_name, "Kestrova");
  ASSERT_EQ(psx_lobby_connect(standin.url().c_str()), 0);
  EXPECT_TRUE(psx_lobby_connecting());
  EXPECT_EQ(queue_send("{\"op\":\"first\"}"), 1);
  // The hello is built from the name and game in g_lc, so the quote and the newline in the name
  // have to come out escaped.
  queue_hello();
  EXPECT_EQ(queue_send("{\"op\":\"third\"}"), 1);
  EXPECT_EQ(g_lc.send_count, 3);
  std::string line;
  ASSERT_TRUE(standin.wait("open ", &line));
  // The line gives the connection's number, the path and a last word, which in raw mode is the
  // accept key and here is a dash.
  EXPECT_EQ(line, "open 1 /lobby -");
  const std::string expected[] = {
      "{\"op\":\"first\"}",
      "{\"op\":\"hello\",\"display_name\":\"Ann \\\"Q\\\"\\n\",\"game_name\":\"Kestrova\"}",
      "{\"op\":\"third\"}",
  };
  for (const std::string& text : expected) {
    ASSERT_TRUE(standin.wait("recv ", &line));
    // The size counts bytes of the text itself, before the hex doubles it.
    EXPECT_EQ(line, "recv 1 " + std::to_string(text.size()) + " " + to_hex(text));
  }
  EXPECT_TRUE(psx_lobby_connected());
  EXPECT_FALSE(psx_lobby_connecting());
  EXPECT_EQ(g_lc.send_count, 0);
  // The identity survives the connect's reset.
  EXPECT_STREQ(g_lc.game_name, "Kestrova");
  EXPECT_STREQ(g_lc.client_version, "0.2.0");

  // The server's texts reach the handler; a queued text goes out at the
  // next pump; a second connect while connected changes nothing.
  ASSERT_TRUE(standin.command("text " + to_hex("{\"op\":\"welcome\"}")));
  ASSERT_TRUE(pump_until([] { return g_texts.size() == 1; }));
  EXPECT_EQ(g_texts[0], "{\"op\":\"welcome\"}");
  // Returns 0 as a fresh connect would. That no second link was opened shows in the "recv 1"
  // below, still the first connection.
  EXPECT_EQ(psx_lobby_connect(standin.url().c_str()), 0);
  EXPECT_EQ(queue_send("later"), 1);
  ASSERT_TRUE(standin.wait("recv ", &line));
  EXPECT_EQ(line, "recv 1 5 " + to_hex("later"));
}

TEST_F(LobbyLink, PingIsAnsweredAndCloseDisconnects) {
  LobbyStandin standin;
  ASSERT_TRUE(standin.start("ws"));
  ASSERT_EQ(psx_lobby_connect(standin.url().c_str()), 0);
  ASSERT_TRUE(pump_until(upgraded));
  ASSERT_TRUE(standin.wait("open "));
  std::string reply;
  ASSERT_TRUE(standin.command("ping", "", &reply));  // the stand-in's next line: "pong" or "nopong"
  EXPECT_EQ(reply, "pong");
  EXPECT_TRUE(psx_lobby_connected());
  ASSERT_TRUE(standin.command("close"));
  // The client drops the link by itself here; psx_lobby_disconnect() is not called until TearDown.
  EXPECT_TRUE(pump_until(disconnected));
  EXPECT_TRUE(standin.wait("closed 1"));
  // Ping and close are dealt with inside the client and do not reach the text handler.
  EXPECT_TRUE(g_texts.empty());
}

// Two cases connect and two must fail, one for the signer and one for the name. In the last the CA
// is right, but the certificate names a host and the client dialled an address.
TEST_F(LobbyLink, TlsNeedsATrustedCertificateForTheHostDialled) {
  const TestPki& pki = test_pki();
  ASSERT_TRUE(pki.ok);
  struct Case {
    const char* name;
    const std::string* ca;
    const std::string* cert;
    const std::string* key;
    const char* host;
    bool connects;
  } cases[] = {
      {"trusted, by address", &pki.ca, &pki.cert, &pki.key, "127.0.0.1", true},
      {"trusted, by name", &pki.ca, &pki.dns_only_cert, &pki.dns_only_key, "localhost", true},
      {"another CA", &pki.other_ca, &pki.cert, &pki.key, "127.0.0.1", false},
      {"names another host", &pki.ca, &pki.dns_only_cert, &pki.dns_only_key, "127.0.0.1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LobbyStandin standin;
    ASSERT_TRUE(standin.start("wss", *c.cert, *c.key));
    // Set again for each case, before its connect: the client has to pick up the CA anew for each
    // connection, or the case with another CA would still trust the first one.
    setenv("SSL_CERT_FILE", c.ca->c_str(), 1);
    setenv("SSL_CERT_DIR", (pki.dir + "/nodir").c_str(), 1);  // nothing else is trusted
    const std::string url = std::string("wss://") + c.host + ":" + std::to_string(standin.port()) + "/secure";
    // Returns 0 even where the certificate is bad, because the handshake runs later in the worker;
    // the failure shows up through pumping.
    ASSERT_EQ(psx_lobby_connect(url.c_str()), 0);
    EXPECT_EQ(g_lc.secure, 1);
    if (c.connects) {
      ASSERT_TRUE(pump_until(upgraded));
      std::string line;
      ASSERT_TRUE(standin.wait("open ", &line));
      EXPECT_EQ(line, "open 1 /secure -");
      EXPECT_EQ(queue_send("over tls"), 1);
      ASSERT_TRUE(standin.wait("recv ", &line));
      EXPECT_EQ(line, "recv 1 8 " + to_hex("over tls"));
      // A payload above 125 bytes uses the 16-bit length field, so this also takes a longer frame
      // through TLS.
      ASSERT_TRUE(standin.command("textn 3000"));
      ASSERT_TRUE(pump_until([] { return g_texts.size() == 1; }));
      EXPECT_EQ(g_texts[0], pattern_text(3000));
    } else {
      ASSERT_TRUE(pump_until(disconnected));
      EXPECT_FALSE(g_lc.upgraded);
      int opened = -1, closed = -1;
      ASSERT_TRUE(standin.count(&opened, &closed));
      // The certificate is checked before the HTTP request is written, so a server that fails the
      // check does not even learn the path.
      EXPECT_EQ(opened, 0);  // no upgrade request ever reached the server
    }
    // A connect while still connected changes nothing, so without this the next case would go on
    // using the old link.
    psx_lobby_disconnect();
    g_texts.clear();
  }
}

// The status must be exactly 101 and the accept key must match, however the answer is split. The
// last case sends 4124 bytes with no blank line, more than the client will hold for a head, so it
// gives up.
TEST_F(LobbyLink, UpgradeNeedsA101WithTheRightAcceptKey) {
  LobbyStandin standin;
  ASSERT_TRUE(standin.start("raw"));
  const std::string welcome = ws_frame(0x1, "{\"op\":\"welcome\"}");
  struct Case {
    const char* name;
    // The answer in pieces sent one after another; "ACCEPT" stands for the
    // right key.
    std::vector<std::string> pieces;
    bool accepted;
  } cases[] = {
      {"split over reads, a frame in the last segment",
       {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n", "Connection: Upgrade\r\nSec-WebSocket-Ac",
        "cept: ACCEPT\r\n\r\n" + welcome},
       true},
      {"header name in another case",
       {"HTTP/1.1 101 Switching Protocols\r\nsec-websocket-accept:ACCEPT  \r\n\r\n" + welcome},
       true},
      {"403 with 101 in its body",
       {"HTTP/1.1 403 Forbidden\r\nSec-WebSocket-Accept: ACCEPT\r\nContent-Length: 3\r\n\r\n101"},
       false},
      {"wrong accept key",
       {"HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: AAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\n\r\n"},
       false},
      {"no accept key", {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n" + welcome}, false},
      {"1010 is not 101", {"HTTP/1.1 1010 Odd\r\nSec-WebSocket-Accept: ACCEPT\r\n\r\n"}, false},
      {"answer head of 4096 bytes", {"HTTP/1.1 101 OK\r\nX-Pad: " + std::string(4100, 'p')}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_texts.clear();
    ASSERT_EQ(psx_lobby_connect(standin.url().c_str()), 0);
    std::string open;
    ASSERT_TRUE(standin.wait("open ", &open));
    const std::string accept = open.substr(open.rfind(' ') + 1);
    // At this point the socket is up but the upgrade is still open, the state in which the pieces
    // have to be read.
    ASSERT_TRUE(pump_until([] { return psx_lobby_connected() != 0; }));
    size_t sent = 0;
    for (size_t i = 0; i < c.pieces.size(); i++) {
      std::string piece = c.pieces[i];
      const size_t at = piece.find("ACCEPT");
      // The search heeds case, so it finds the placeholder and not the "Accept" in the header
      // name.
      if (at != std::string::npos) piece.replace(at, 6, accept);
      ASSERT_TRUE(standin.command("send " + to_hex(piece)));
      // Counted after the replacement, since the client's count below is of the bytes really sent.
      sent += piece.size();
      // The last piece is left out: it settles the upgrade, after which there is no pending answer
      // to measure.
      if (i + 1 < c.pieces.size()) {
        // Each earlier piece is read and kept, the upgrade still pending.
        ASSERT_TRUE(pump_until([&] { return g_lc.upgrade_reply_len == sent; }));
        ASSERT_TRUE(psx_lobby_connected());
        ASSERT_FALSE(g_lc.upgraded);
      }
    }
    if (c.accepted) {
      // The frame came in the same segment as the end of the head, so bytes behind the blank line
      // must go on to the frame splitter and not be thrown away.
      ASSERT_TRUE(pump_until([] { return g_texts.size() == 1; }));
      EXPECT_EQ(g_texts[0], "{\"op\":\"welcome\"}");
      EXPECT_TRUE(g_lc.upgraded);
    } else {
      ASSERT_TRUE(pump_until(disconnected));
      // A frame behind a refused answer must not be delivered, as in the case without a key.
      EXPECT_TRUE(g_texts.empty());
    }
    psx_lobby_disconnect();
    ASSERT_TRUE(standin.wait("closed "));
  }
}

// A frame whose end can be found may be dropped and the next one read. One that is masked, has a
// 64-bit length or exceeds the buffer ends the link, because the splitter does not step over it.
TEST_F(LobbyLink, SplitterDeliversWholeTextsAndRefusesWhatItCannotSkip) {
  LobbyStandin standin;
  ASSERT_TRUE(standin.start("raw"));
  const std::string a = ws_frame(0x1, "{\"n\":1}"), b = ws_frame(0x1, "{\"n\":2}");
  const std::string largest = pattern_text(kLobbyMaxTextBytes);
  // The masked and the 64-bit case carry just seven bytes, so it is their form and not their size
  // that is refused. The good frame behind each bad one must not arrive.
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> delivered;
    bool stays_connected;
  } cases[] = {
      {"two frames in one read", a + b, {"{\"n\":1}", "{\"n\":2}"}, true},
      {"the largest text", ws_frame(0x1, largest) + a, {largest, "{\"n\":1}"}, true},
      {"a text one byte longer is dropped", ws_frame(0x1, pattern_text(kLobbyMaxTextBytes + 1)) + b, {"{\"n\":2}"},
       true},
      {"binary and pong frames are dropped", ws_frame(0x2, "bin") + ws_frame(0xA, "") + a, {"{\"n\":1}"}, true},
      {"a masked frame disconnects", ws_frame(0x1, "{\"n\":0}", true) + a, {}, false},
      {"a 64-bit length disconnects", ws_frame(0x1, "{\"n\":0}", false, true) + a, {}, false},
      {"a frame longer than the buffer disconnects", ws_frame(0x1, pattern_text(20000)) + a, {}, false},
      {"a close frame disconnects", a + ws_frame(0x8, "") + b, {"{\"n\":1}"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_texts.clear();
    ASSERT_TRUE(connect_raw(standin));
    ASSERT_TRUE(standin.command("send " + to_hex(c.bytes)));
    if (c.stays_connected) {
      ASSERT_TRUE(pump_until([&] { return g_texts.size() >= c.delivered.size(); }));
      // The wait ends as soon as enough texts are there, so these extra pumps give a surplus text
      // or a late disconnect the chance to show.
      for (int k = 0; k < 10; k++) psx_lobby_pump();
      EXPECT_TRUE(psx_lobby_connected());
    } else {
      ASSERT_TRUE(pump_until(disconnected));
    }
    // Compares order and content as well. For the close frame, the text before it counts and the
    // one after it does not.
    EXPECT_EQ(g_texts, c.delivered);
    psx_lobby_disconnect();
    ASSERT_TRUE(standin.wait("closed "));
  }
}

TEST_F(LobbyLink, TwoQuickConnectsStartOneWorker) {
  LobbyStandin standin;
  ASSERT_TRUE(standin.start("raw"));
  ASSERT_EQ(psx_lobby_connect(standin.url().c_str()), 0);
  // Called while the first worker is still at it: this reports success but must not start a second
  // one.
  ASSERT_EQ(psx_lobby_connect(standin.url().c_str()), 0);
  ASSERT_TRUE(standin.wait("open "));
  ASSERT_TRUE(standin.command("upgrade -"));
  ASSERT_TRUE(pump_until(upgraded));
  // A fifth of a second for a second connection to turn up, since its absence cannot be waited
  // for.
  plat_sleep_us(200000);
  EXPECT_EQ(standin.seen("accept ").size(), 1u);
  // The frames of the one connection still flow.
  EXPECT_EQ(queue_send("only"), 1);
  std::string line;
  ASSERT_TRUE(standin.wait("frame ", &line));
  // The line ends with the length, 4, and the text in hex.
  EXPECT_EQ(line, "frame 1 1 1 4 " + to_hex("only"));  // a masked text frame
}

// A worker may outlive the disconnect that gave it up. It then has to close its own socket and
// must not touch the connection started since.
TEST_F(LobbyLink, AStaleWorkersSocketIsClosed) {
  const TestPki& pki = test_pki();
  ASSERT_TRUE(pki.ok);
  setenv("SSL_CERT_FILE", pki.ca.c_str(), 1);
  LobbyStandin standin;
  ASSERT_TRUE(standin.start("raw"));
  // The raw server never answers a TLS handshake: the first worker waits in
  // it until the disconnect abandons it.
  ASSERT_EQ(psx_lobby_connect(standin.url("wss").c_str()), 0);
  // The TCP connection stands, so the worker is now in the TLS handshake and the disconnect below
  // catches it there.
  ASSERT_TRUE(standin.wait("accept 1"));
  psx_lobby_disconnect();
  ASSERT_EQ(psx_lobby_connect(standin.url().c_str()), 0);
  // Nobody else holds the first socket, so this line comes only if it was closed on the client's
  // side.
  ASSERT_TRUE(standin.wait("closed 1"));
  ASSERT_TRUE(standin.wait("open 2 "));
  ASSERT_TRUE(standin.command("upgrade " + to_hex(ws_frame(0x1, "fresh"))));
  ASSERT_TRUE(pump_until([] { return g_texts.size() == 1; }));
  EXPECT_EQ(g_texts[0], "fresh");
  // One accept for each connect; the abandoned attempt was not tried again.
  EXPECT_EQ(standin.seen("accept ").size(), 2u);
}

// One deadline covers the TLS handshake and the upgrade. It must not start afresh with each byte,
// or the slow answer would hold the client for as long as it trickles in.
TEST_F(LobbyLink, AServerThatNeverFinishesTheHandshakeIsLeftAndTheStatusSaysSo) {
  const TestPki& pki = test_pki();
  ASSERT_TRUE(pki.ok);
  setenv("SSL_CERT_FILE", pki.ca.c_str(), 1);
  // The dribbled answer would be a good one, but its head (3 KB of padding
  // in it) takes a minute at a byte every 20 ms.
  const std::string pad = "HTTP/1.1 101 Switching Protocols\r\nX-Pad: " + std::string(3000, 'p') + "\r\n";
  struct Case {
    const char* what;
    const char* scheme;
    const char* command;  // what the server does once the request is in; null: nothing at all
  } cases[] = {
      {"the upgrade is never answered", "ws", nullptr},
      {"the upgrade is answered a byte at a time", "ws", "dribble"},
      {"the TLS handshake is never answered", "wss", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LobbyStandin standin;
    ASSERT_TRUE(standin.start("raw"));
    // Emptied so the code left by the case before cannot satisfy the check below.
    psx_lobby_set_last_error("");
    ASSERT_EQ(psx_lobby_connect(standin.url(c.scheme).c_str()), 0);
    ASSERT_TRUE(standin.wait("accept 1"));
    // The TLS case has no command, and no "open" line could be awaited there, as no request gets
    // through an unfinished handshake.
    if (c.command) {
      ASSERT_TRUE(standin.wait("open 1 "));
      // The padding comes to 3043 bytes, below the 4096 at which a head is refused for its size,
      // so the deadline is what ends this case.
      ASSERT_TRUE(standin.command(std::string(c.command) + " " + to_hex(pad)));
    }
    // Held at most the deadline (the bound here is only for a hang).
    ASSERT_TRUE(pump_until(disconnected, 60000));
    EXPECT_EQ(g_lc.upgraded, 0);
    EXPECT_EQ(g_lc.socket, -1);
    // The failure is reported through the same field as join errors, so the status can show it.
    EXPECT_STREQ(g_lc.join.last_error, kLobbyNoAnswerCode);
    ASSERT_TRUE(standin.wait("closed 1"));
  }
}

TEST_F(LobbyLink, ARefusedPortEndsConnectingWithinAFewPumps) {
  // A port that was just free: nothing listens there.
  int err = 0;
  const char* step = nullptr;
  int port = 0;
  // Stops at the first port that can be bound. Binding and closing it shows that no one else was
  // listening there.
  for (int p = 47311; p < 47400 && !port; p++) {
    int fd = plat_socket_listen_loopback(p, 1, &err, &step);
    if (fd >= 0) {
      plat_socket_close(fd);
      port = p;
    }
  }
  ASSERT_NE(port, 0);
  const std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/";
  // The refusal is not known yet, so the call itself succeeds and the pumping below finds out.
  ASSERT_EQ(psx_lobby_connect(url.c_str()), 0);
  EXPECT_TRUE(pump_until(disconnected, 2000));
  EXPECT_EQ(g_lc.socket, -1);
}

TEST_F(LobbyLink, DefaultUrlComesFromTheEnvironment) {
  unsetenv("PSX_NET_LOBBY_URL");
  // Copied into a string, so the later comparison does not depend on the returned pointer once the
  // environment changes.
  const std::string builtin = psx_lobby_default_url();
  EXPECT_EQ(builtin.rfind("ws://", 0), 0u) << builtin;
  EXPECT_EQ(builtin.substr(builtin.size() - 5), ":8765") << builtin;
  setenv("PSX_NET_LOBBY_URL", "", 1);
  // A variable that is set but empty counts as not set.
  EXPECT_EQ(psx_lobby_default_url(), builtin);

  LobbyStandin standin;
  ASSERT_TRUE(standin.start("ws"));
  setenv("PSX_NET_LOBBY_URL", standin.url("ws", "/from-env").c_str(), 1);
  // A null URL means the default one, looked up at the call, so the variable set a moment ago
  // applies, path included.
  ASSERT_EQ(psx_lobby_connect(nullptr), 0);
  std::string line;
  ASSERT_TRUE(standin.wait("open ", &line));
  EXPECT_EQ(line, "open 1 /from-env -");
  EXPECT_TRUE(pump_until(upgraded));
}

}  // namespace
