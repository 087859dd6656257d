// What the lobby uses before a match: STUN discovery against a stub and
// coturn on 127.0.0.1, the port opener's protocol pieces and its STUN
// stage, the host relay's role machine on an injected clock, LAN room
// beacons, and latency probes over UDP and ICE.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "net/vask/vask_host_port.h"
#include "net/vask/vask_host_relay.h"
#include "net/vask/vask_lan_beacon.h"
#include "net/vask/vask_rtt_probe.h"
#include "net/vask/vask_stun.h"
#include "tests/net/unsafe_text_cases.h"
#include "tests/net/vask_ice_rig.h"
#include "tests/net/vask_loopback.h"

namespace {

using vask_test::Bytes;
using vask_test::kLoopback;

// ---- STUN -------------------------------------------------------------------------------

void put16(Bytes& b, uint16_t v) {
  // Network byte order, high byte first: 0x2112 goes out as 0x21 then 0x12. STUN fields are read
  // that way whatever the host's own order.
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
void put32(Bytes& b, uint32_t v) {
  // Shifts by 24, 16, 8 and 0, so the top byte is pushed first.
  for (int i = 3; i >= 0; i--) b.push_back(uint8_t(v >> (8 * i)));
}

// One address attribute in plain host-order values; stun_response does the XOR and the byte order,
// so test cases can state the address they expect back.
struct Attr {
  uint16_t type;
  uint32_t ip;
  uint16_t port;
};

// A Binding success response with address attributes (XOR ones encoded).
Bytes stun_response(const uint8_t txn[12], std::vector<Attr> attrs, uint16_t type = 0x0101) {
  // The body is built before the header because the header's length field needs its final size.
  Bytes body;
  for (const Attr& a : attrs) {
    put16(body, a.type);
    // The value is 8 bytes long: a zero byte, family 1 for IPv4, two bytes of port and four of
    // address. With the 4-byte attribute header that makes 12 bytes per attribute, a multiple of
    // four, so no padding is needed.
    put16(body, 8);
    body.push_back(0);
    body.push_back(1);
    // The XOR form masks the port with the top half of the magic cookie and the address with the
    // whole of it. Port 4000 is 0x0FA0, and 0x0FA0 ^ 0x2112 gives 0x2EB2 on the wire; the parser
    // has to undo this, while a 0x0001 attribute is sent as it is.
    const bool x = a.type == 0x0020;
    put16(body, x ? uint16_t(a.port ^ 0x2112) : a.port);
    put32(body, x ? a.ip ^ 0x2112A442u : a.ip);
  }
  Bytes m;
  put16(m, type);
  put16(m, uint16_t(body.size()));
  put32(m, 0x2112A442u);
  // The array parameter is really a pointer, so the caller must provide 12 readable bytes. They
  // complete the 20-byte header: type, length, cookie, transaction.
  m.insert(m.end(), txn, txn + 12);
  m.insert(m.end(), body.begin(), body.end());
  return m;
}

constexpr uint32_t kIpA = 0xCB0071C8u;  // 203.0.113.200
constexpr uint32_t kIpB = 0xC6336401u;  // 198.51.100.1

TEST(VaskStun, BindingResponsesGiveTheXorAddressFirst) {
  const uint8_t txn[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const uint8_t other[12] = {9};
  // The expected result is 0 for a usable address, 1 for a response to some other transaction and
  // -1 for a response that cannot be used. The address and port are compared only when the result
  // is 0.
  struct Case {
    const char* what;
    Bytes msg;
    int result;
    uint32_t ip;
    uint16_t port;
  };
  Bytes short_len = stun_response(txn, {{0x0020, kIpA, 4000}});
  // Bytes 2 and 3 hold the body length. One attribute makes it 12, so writing 4 into the low byte
  // claims less than what follows the header.
  short_len[3] = 4;  // the length no longer matches the bytes
  const Case cases[] = {
      {"both attributes", stun_response(txn, {{0x0001, kIpB, 1111}, {0x0020, kIpA, 4000}}), 0, kIpA, 4000},
      {"MAPPED alone", stun_response(txn, {{0x0001, kIpB, 1111}}), 0, kIpB, 1111},
      {"zero port", stun_response(txn, {{0x0020, kIpA, 0}}), -1, 0, 0},
      {"address 0.x", stun_response(txn, {{0x0020, 0x00010203u, 5}}), -1, 0, 0},
      {"multicast address", stun_response(txn, {{0x0020, 0xE0000001u, 5}}), -1, 0, 0},
      {"another transaction", stun_response(other, {{0x0020, kIpA, 4000}}), 1, 0, 0},
      {"no address", stun_response(txn, {}), -1, 0, 0},
      {"not a success response", stun_response(txn, {{0x0020, kIpA, 4000}}, 0x0111), -1, 0, 0},
      {"length mismatch", short_len, -1, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    uint32_t ip = 0;
    uint16_t port = 0;
    EXPECT_EQ(vask_stun_parse_binding_response_ex(k.msg.data(), k.msg.size(), txn, &ip, &port), k.result);
    if (k.result == 0) {
      EXPECT_EQ(ip, k.ip);
      EXPECT_EQ(port, k.port);
    }
  }
}

// A STUN server stand-in on 127.0.0.1: answers each request as told, and
// counts the requests.
struct StunStub {
  // kSilent counts a request and sends nothing; kWrongTxn flips the first transaction byte;
  // kMalformed sends port 0, which the parser refuses; kFromElsewhere sends a correct answer, but
  // from the second socket, so only the source port gives it away.
  enum Mode { kAnswer, kSilent, kWrongTxn, kMalformed, kFromElsewhere };
  vask_test::Peer sock, elsewhere;
  Mode mode;
  // Written on the stub's thread and read by the test, hence atomic. A test that needs the final
  // count has to wait for it, as the stub may still be behind when discovery returns.
  std::atomic<int> requests{0};
  std::atomic<bool> stop{false};
  std::thread thread;
  explicit StunStub(Mode m) : mode(m) {
    // Started in the constructor's body, when the sockets, the mode and both atomics are already
    // initialised, since the thread uses them at once.
    thread = std::thread([this] {
      while (!stop) {
        // The short wait bounds how long the destructor blocks: stop is looked at again after 20
        // ms at the latest when nothing arrives.
        if (vask_os_poll_recv(sock.s, 20) != 1) continue;
        uint8_t buf[1500];
        vask_sockaddr_in from;
        const int n = vask_os_recvfrom(sock.s, buf, sizeof buf, &from, nullptr);
        // Only a bare Binding request counts: exactly the 20-byte header with type 0x0001. Other
        // datagrams are neither answered nor counted, which keeps the request count exact.
        if (n != 20 || buf[0] != 0 || buf[1] != 1) continue;
        requests++;
        uint8_t txn[12];
        std::memcpy(txn, buf + 8, 12);
        if (mode == kWrongTxn) txn[0] ^= 0xFF;
        Bytes r = stun_response(txn, {{0x0020, kIpA, uint16_t(mode == kMalformed ? 0 : 4242)}});
        // Left after the count was raised, so a silent server still shows how many requests
        // reached it.
        if (mode == kSilent) continue;
        const vask_test::Peer& out = mode == kFromElsewhere ? elsewhere : sock;
        vask_os_sendto(out.s, r.data(), r.size(), &from);
      }
    });
  }
  // The thread uses the sockets and atomics of this object, so it has to be joined before the
  // members are destroyed.
  ~StunStub() {
    stop = true;
    thread.join();
  }
  vask_external_ipv4_config config(int timeout_ms) const {
    vask_external_ipv4_config c;
    vask_external_ipv4_config_init(&c);
    c.server_host = "127.0.0.1";
    c.server_port = uint16_t(sock.port);
    c.timeout_ms = timeout_ms;
    return c;
  }
};

// The results separate two failures. An answer from another port or with another transaction is
// ignored, so discovery runs into its time-out and gives -4; an answer that does belong to the
// request but holds no usable address gives -5.
TEST(VaskStun, DiscoveryTakesOnlyTheServersAnswerToItsTransaction) {
  struct Case {
    StunStub::Mode mode;
    int result;
  };
  const Case cases[] = {
      {StunStub::kAnswer, 0},
      {StunStub::kFromElsewhere, -4},
      {StunStub::kWrongTxn, -4},
      {StunStub::kMalformed, -5},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(int(k.mode));
    StunStub stub(k.mode);
    // 300 ms is what the two ignored-answer cases wait in full, so it is kept short.
    const vask_external_ipv4_config c = stub.config(300);
    char out[32];
    EXPECT_EQ(vask_external_ipv4_discover(&c, out, sizeof out), k.result);
    if (k.result == 0) {
      EXPECT_STREQ(out, "203.0.113.200");
    } else {
      // On failure the buffer must hold an empty string, not stay untouched: out is uninitialised
      // before the call.
      EXPECT_STREQ(out, "");
    }
  }
  // A time-out of 5000 waits 1000 ms at most, with three requests (the
  // upper bound tells the cap from the 5000 asked for, with room for a
  // loaded machine's late wake-ups).
  StunStub silent(StunStub::kSilent);
  const vask_external_ipv4_config c = silent.config(5000);
  char out[32];
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(vask_external_ipv4_discover(&c, out, sizeof out), -4);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  // 50 ms of slack below the 1000 ms cap, so that clock rounding does not fail the test.
  EXPECT_GE(ms, 950);
  EXPECT_LT(ms, 4000);
  // The stub counts the requests on its own thread.
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
       silent.requests.load() < 3 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(silent.requests.load(), 3);
  // A buffer too small for the address.
  StunStub answer(StunStub::kAnswer);
  const vask_external_ipv4_config ac = answer.config(500);
  char small[10] = "x";
  EXPECT_EQ(vask_external_ipv4_discover(&ac, small, sizeof small), -1);
  EXPECT_STREQ(small, "");
  // The local endpoint has to be an address with a real port: port 0 and text that does not parse
  // are both refused with -1, although the server would answer.
  EXPECT_EQ(vask_external_udp_endpoint_discover(&ac, "127.0.0.1:0", out, sizeof out), -1);
  EXPECT_EQ(vask_external_udp_endpoint_discover(&ac, "nonsense", out, sizeof out), -1);
  vask_external_ipv4_config nowhere = ac;
  // The top-level domain .invalid is reserved and does not resolve, so this reaches the name
  // lookup failure, reported as -2, apart from the time-out's -4.
  nowhere.server_host = "name.invalid";
  EXPECT_EQ(vask_external_ipv4_discover(&nowhere, out, sizeof out), -2);
}

TEST(VaskStun, CoturnOnLoopbackSeesTheBoundSocketsEndpoint) {
  vask_ice_test::Coturn turn;
  ASSERT_TRUE(turn.start()) << "coturn (turnserver) is needed";
  vask_external_ipv4_config c;
  vask_external_ipv4_config_init(&c);
  c.server_host = "127.0.0.1";
  c.server_port = uint16_t(turn.port);
  const int port = vask_test::free_port();
  // There is no address translation on loopback, so the endpoint the server sees must be the very
  // one the request was bound to. A socket bound to some other port would show up as a different
  // text.
  const std::string local = vask_test::loopback_text(port);
  char out[32];
  ASSERT_EQ(vask_external_udp_endpoint_discover(&c, local.c_str(), out, sizeof out), 0);
  EXPECT_EQ(std::string(out), local);
}

// ---- the port opener's pieces ---------------------------------------------------------

TEST(VaskHostPort, RouterAnswersAreReadByTheirRules) {
  // The rules for the header: its name matches in any letter case, blanks around the value are
  // dropped, a blank before the colon makes the line no match, and the name has to match whole, so
  // X-Location does not count.
  struct Loc {
    const char* reply;
    int found;
    const char* value;
  };
  const Loc locs[] = {
      {"HTTP/1.1 200 OK\r\nLocation: http://192.168.1.1:5000/rootDesc.xml \r\nST: x\r\n\r\n", 1,
       "http://192.168.1.1:5000/rootDesc.xml"},
      {"HTTP/1.1 200 OK\r\nlOcAtIoN:\thttp://10.0.0.1/d.xml\r\n\r\n", 1, "http://10.0.0.1/d.xml"},
      {"HTTP/1.1 200 OK\r\nLOCATION : http://10.0.0.1/d.xml\r\n\r\n", 0, ""},
      {"HTTP/1.1 200 OK\r\nX-Location: http://10.0.0.1/d.xml\r\n\r\n", 0, ""},
  };
  for (const Loc& k : locs) {
    SCOPED_TRACE(k.reply);
    char out[512];
    EXPECT_EQ(vask_hr_ssdp_location(k.reply, std::strlen(k.reply), out, sizeof out), k.found);
    if (k.found) EXPECT_STREQ(out, k.value);
  }
  // The URL later goes into a request, so CR, LF and blanks are refused, as they would end the
  // request line early. Other schemes, a user part and an empty host are refused as well.
  struct Url {
    const char* url;
    int safe;
  };
  const Url urls[] = {
      {"http://192.168.1.1:5000/rootDesc.xml", 1}, {"http://192.168.1.1/x\r\nHost: evil", 0},
      {"http://192.168.1.1/a b", 0},             {"https://192.168.1.1/", 0},
      {"http://user@192.168.1.1/", 0},           {"http://", 0},
  };
  for (const Url& k : urls) EXPECT_EQ(vask_hr_url_safe(k.url), k.safe) << k.url;

  // The PPP service is listed first, but the IP service must be chosen, so the order in the
  // document does not decide. Its control URL is relative: "ctl/IPConn" against ".../rootDesc.xml"
  // replaces the last path part and gives "/ctl/IPConn".
  const char* ppp_first =
      "<root><device><serviceList>"
      "<service><serviceType>urn:schemas-upnp-org:service:WANPPPConnection:1</serviceType>"
      "<controlURL>/ctl/PPPConn</controlURL></service>"
      "<service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
      "<controlURL>ctl/IPConn</controlURL></service>"
      "</serviceList></device></root>";
  char url[512], type[96];
  ASSERT_EQ(vask_hr_igd_control_url(ppp_first, "http://192.168.1.1:5000/rootDesc.xml", url, sizeof url, type,
                                    sizeof type),
            1);
  EXPECT_STREQ(url, "http://192.168.1.1:5000/ctl/IPConn");
  EXPECT_STREQ(type, "urn:schemas-upnp-org:service:WANIPConnection:1");
  struct Bad {
    const char* what;
    const char* ctl;
  };
  // The service type around each of these is valid, so the 0 can only come from the control URL.
  // An absolute URL must stay on the host that sent the description.
  const Bad bad[] = {
      {"another host", "http://10.9.9.9:80/ctl"},
      {"CR LF in the URL", "/ctl\r\nX: y"},
      {"a blank in the URL", "/ctl x"},
  };
  for (const Bad& k : bad) {
    SCOPED_TRACE(k.what);
    const std::string xml = std::string("<service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1") +
                            "</serviceType><controlURL>" + k.ctl + "</controlURL></service>";
    EXPECT_EQ(vask_hr_igd_control_url(xml.c_str(), "http://192.168.1.1:5000/rootDesc.xml", url, sizeof url, type,
                                      sizeof type),
              0);
  }
  // A URLBase wins over the LOCATION; prefixed element names count.
  const char* based = "<URLBase>http://192.168.1.1:6000/igd/</URLBase><service><s:serviceType>"
                      "urn:schemas-upnp-org:service:WANIPConnection:2</s:serviceType><controlURL>c</controlURL>"
                      "</service>";
  ASSERT_EQ(vask_hr_igd_control_url(based, "http://192.168.1.1:5000/rootDesc.xml", url, sizeof url, type, sizeof type),
            1);
  // Port 6000 and the path /igd/ come from URLBase; resolving "c" against the LOCATION would have
  // given port 5000 and "/c".
  EXPECT_STREQ(url, "http://192.168.1.1:6000/igd/c");

  // Name and value pairs in the order they are to appear. An empty value still produces its
  // opening and closing tags, as the expected text shows.
  const char* const args[][2] = {{"NewRemoteHost", ""}, {"NewProtocol", "UDP"}};
  char body[1024];
  ASSERT_GT(vask_hr_soap_body("urn:x:1", "DeletePortMapping", args, 2, body, sizeof body), 0);
  EXPECT_NE(std::string(body).find("<u:DeletePortMapping xmlns:u=\"urn:x:1\"><NewRemoteHost></NewRemoteHost>"
                                   "<NewProtocol>UDP</NewProtocol></u:DeletePortMapping></s:Body></s:Envelope>\r\n"),
            std::string::npos)
      << body;
  // A body that does not fit gives -1 rather than the length of a cut text, so half a request is
  // not taken for a whole one.
  EXPECT_EQ(vask_hr_soap_body("urn:x:1", "DeletePortMapping", args, 2, body, 64), -1);

  uint8_t req[12];
  vask_hr_natpmp_mapping_request(req, 7777, 7777, 7200);
  // Version 0, operation 1 for a UDP mapping and two reserved bytes, then the inner port, the
  // wanted outer port and the lifetime. 7777 is 0x1E61 and 7200 seconds are 0x00001C20.
  EXPECT_EQ(Bytes(req, req + 12), (Bytes{0, 1, 0, 0, 0x1E, 0x61, 0x1E, 0x61, 0, 0, 0x1C, 0x20}));
  // The reply's operation is the request's plus 128, so 129 answers 1. The outer port granted here
  // is 0x1E62, or 7778, unlike the inner 7777, so the check below shows that the parser returns
  // the granted port and not the requested one.
  const uint8_t mapping[16] = {0, 129, 0, 0, 0, 0, 0, 9, 0x1E, 0x61, 0x1E, 0x62, 0, 0, 0x1C, 0x20};
  int result = -1;
  uint16_t port = 0;
  ASSERT_EQ(vask_hr_natpmp_parse_mapping(mapping, sizeof mapping, &result, &port), 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(port, 7778);
  // 12 bytes is the length of an address reply; a mapping reply needs all 16.
  EXPECT_EQ(vask_hr_natpmp_parse_mapping(mapping, 12, &result, &port), -1);
  // Operation 128 answers the address request, 0. The last four bytes are the address in reading
  // order.
  const uint8_t address[12] = {0, 128, 0, 0, 0, 0, 0, 1, 198, 51, 100, 7};
  char text[32];
  ASSERT_EQ(vask_hr_natpmp_parse_address(address, sizeof address, text, sizeof text), 0);
  EXPECT_STREQ(text, "198.51.100.7");

  // The kernel's routing table prints addresses as little-endian hex, so 0101A8C0 stands for the
  // bytes C0 A8 01 01, or 192.168.1.1. The first row is the local network with no gateway; the
  // default route, with destination and mask 0, is the one that counts.
  const char* route =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "eth0\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
      "eth0\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
  ASSERT_EQ(vask_hr_gateway_from_route(route, text, sizeof text), 0);
  EXPECT_STREQ(text, "192.168.1.1");
  EXPECT_EQ(vask_hr_gateway_from_route("Iface\tDestination\tGateway\n", text, sizeof text), -1);

  const char* resp = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 2\r\n\r\nno";
  const char* b = nullptr;
  // An error status is still split into status and body, so the caller can read what a router says
  // along with a 500.
  EXPECT_EQ(vask_hr_http_split(resp, std::strlen(resp), &b), 500);
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(b, "no");
  // 18 is the full length of this text, so the refusal comes from the protocol name and not from a
  // cut response.
  EXPECT_EQ(vask_hr_http_split("SIP/2.0 200 OK\r\n\r\n", 18, &b), -1);
}

// Sets environment variables for one scope and restores what was there.
struct EnvScope {
  // Values are copied into strings because the pointer getenv returns may no longer hold once
  // setenv changes the same variable.
  std::vector<std::pair<std::string, std::string>> saved;
  // Variables that did not exist before. They are kept apart because an unset variable and one set
  // to an empty text are different things to getenv.
  std::vector<std::string> unset_after;
  EnvScope(std::initializer_list<std::pair<const char*, const char*>> vars) {
    for (const auto& [k, v] : vars) {
      if (const char* old = std::getenv(k))
        saved.emplace_back(k, old);
      else
        unset_after.emplace_back(k);
      setenv(k, v, 1);
    }
  }
  ~EnvScope() {
    for (const auto& [k, v] : saved) setenv(k.c_str(), v.c_str(), 1);
    for (const std::string& k : unset_after) unsetenv(k.c_str());
  }
};

std::string probe_text(const char* rest) { return std::string("TAVRIN_HOSTPROBE1 ") + rest; }

// The probe answer a peer gets from the opener's game socket, or "".
std::string probe(const vask_test::Peer& peer, vask_host_port* opener, const std::string& text) {
  VaskHostPortStatus st;
  vask_host_port_status(opener, &st);
  // The port is taken from the opener's status, not from the caller, so this also works when the
  // opener picked it. The text is sent once and not repeated.
  peer.send(st.port, Bytes(text.begin(), text.end()));
  // The opener is pumped before each wait of 5 ms, so an unanswered probe takes about half a
  // second until the empty text is returned. Tests that expect no answer pay this time in full.
  for (int i = 0; i < 100; i++) {
    vask_host_port_pump(opener);
    if (vask_os_poll_recv(peer.s, 5) == 1) {
      uint8_t buf[512];
      const int n = vask_os_recvfrom(peer.s, buf, sizeof buf, nullptr, nullptr);
      if (n > 0) return std::string(reinterpret_cast<char*>(buf), size_t(n));
    }
  }
  return {};
}

TEST(VaskHostPort, WithoutTheRouterStunFromTheGameSocketGivesTheEndpoint) {
  // Declared first, so it is destroyed last: the variable stays set for as long as the opener and
  // the stub live.
  EnvScope env({{"VASK_HOST_RELAY_NO_ROUTER", "1"}});
  StunStub stun(StunStub::kAnswer);
  const std::string server = vask_test::loopback_text(stun.sock.port);
  vask_host_port* opener = nullptr;
  const int port = vask_test::free_port();
  ASSERT_EQ(vask_host_port_open(&opener, uint16_t(port), server.c_str(), 1), 0);
  EXPECT_EQ(vask_host_port_stage(opener), 6);  // no SSDP, no NAT-PMP
  VaskHostPortStatus st;
  vask_host_port_status(opener, &st);
  EXPECT_STREQ(st.stage, "stun");
  EXPECT_EQ(st.port, port);
  vask_test::Peer guest;
  // Probed before the loop below waits for the result, so a guest gets its answer on the same
  // socket that is also asking the STUN server.
  EXPECT_EQ(probe(guest, opener, probe_text("17")), "TAVRIN_HOSTPROBE1_ACK 17");
  for (int i = 0; i < 200 && !st.done; i++) {
    vask_host_port_pump(opener);
    vask_host_port_status(opener, &st);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(st.done, 1);
  EXPECT_STREQ(st.method, "stun");
  // Both parts are the stub's invention, not the local port, so they can only have come out of its
  // answer.
  EXPECT_STREQ(st.endpoint, "203.0.113.200:4242");
  EXPECT_STREQ(st.stage, "done");
  // Probes are still answered once the result is final; bare prefixes and
  // long texts are not.
  EXPECT_EQ(probe(guest, opener, probe_text("after")), "TAVRIN_HOSTPROBE1_ACK after");
  EXPECT_EQ(probe(guest, opener, "TAVRIN_HOSTPROBE1 "), "");
  EXPECT_EQ(probe(guest, opener, probe_text(std::string(240, 'x').c_str())), "");
  vask_host_port_status(opener, &st);
  // One for "17" and one for "after". The bare prefix and the long text were received too but must
  // not raise the count.
  EXPECT_EQ(st.probe_acks, 2u);
  vask_host_port_release(&opener);
  EXPECT_EQ(opener, nullptr);
  // Releasing has to close the socket as well as clear the pointer, or the match could not bind
  // the port next.
  EXPECT_EQ(vask_udp_port_available(port), 1);
}

uint64_t s_opener_clock = 0;
// The clock hook is a plain function without user data, so the time it returns lives in a
// file-level variable.
uint64_t opener_clock() { return s_opener_clock; }

TEST(VaskHostPort, ThreeUnansweredStunRequestsEndWithoutAnEndpoint) {
  EnvScope env({{"VASK_HOST_RELAY_NO_ROUTER", "1"}});
  StunStub stun(StunStub::kSilent);
  const std::string server = vask_test::loopback_text(stun.sock.port);
  // The opener's clock steps 5 ms a pump, so the time it takes is counted
  // in its own milliseconds, however slowly a loaded machine pumps it.
  s_opener_clock = 100000;
  // Set before the opener is created, so that the times it stores and those it compares them with
  // come from one clock.
  vask_os_set_clock_for_test(opener_clock);
  vask_host_port* opener = nullptr;
  ASSERT_EQ(vask_host_port_open(&opener, uint16_t(vask_test::free_port()), server.c_str(), 1), 0);
  VaskHostPortStatus st{};
  const uint64_t t0 = s_opener_clock;
  // 15000 is a limit for an opener that never finishes, in the same fake milliseconds: 3000 pumps
  // at 5 ms each.
  while (!st.done && s_opener_clock - t0 < 15000) {
    vask_host_port_pump(opener);
    vask_host_port_status(opener, &st);
    s_opener_clock += 5;
  }
  const uint64_t ms = s_opener_clock - t0;
  // Put back before the assertions that follow, since a failed ASSERT leaves the test function at
  // once and later tests need the real clock.
  vask_os_set_clock_for_test(nullptr);
  // The stub counts the requests on its own thread.
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
       stun.requests.load() < 3 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(st.done, 1);
  EXPECT_STREQ(st.endpoint, "");
  EXPECT_STREQ(st.message,
               "Could not find a public address for this machine: the lobby server will relay the match.");
  // The limits are in fake time, so they mean 280 to 400 pumps of 5 ms, and a slow machine does
  // not change them.
  EXPECT_GE(ms, 1400u);
  EXPECT_LE(ms, 2000u);
  EXPECT_EQ(stun.requests.load(), 3);
  vask_host_port_release(&opener);
}

TEST(VaskHostPort, WithoutAPreferenceTheFirstFreePortFrom7777IsTaken) {
  std::vector<vask_socket_t> held;
  // Makes 7777 to 7780 busy, whether by these sockets or by others that already hold them. The
  // first port the opener can then get is 7781.
  for (uint16_t p = 7777; p <= 7780; p++) {
    vask_socket_t s = vask_os_socket_create_dgram();
    const vask_sockaddr_in a = plat_sockaddr_in_make(0, p);
    if (vask_os_bind(s, &a) == 0)
      held.push_back(s);
    else
      vask_os_socket_destroy(&s);  // someone else holds it: busy all the same
  }
  // An endpoint given by the environment ends the search at once, so the test sees the port choice
  // without any router or STUN traffic.
  EnvScope env({{"VASK_HOST_RELAY_ENDPOINT", "203.0.113.5:7781"}});
  vask_host_port* opener = nullptr;
  // Port 0 stands for no preference here; the other tests pass the port they want.
  ASSERT_EQ(vask_host_port_open(&opener, 0, "127.0.0.1:9", 1), 0);
  VaskHostPortStatus st;
  vask_host_port_status(opener, &st);
  EXPECT_EQ(st.port, 7781);
  EXPECT_EQ(st.done, 1);
  EXPECT_STREQ(st.method, "env");
  vask_host_port_release(&opener);
  for (vask_socket_t& s : held) vask_os_socket_destroy(&s);
}

// ---- the host relay ------------------------------------------------------------------------

uint64_t s_clock = 0;
// The time moves only when a test changes s_clock, so intervals of many seconds can be checked to
// the millisecond.
uint64_t test_clock() { return s_clock; }

struct Lobby {
  std::vector<std::string> sent;
  int refuse = 0;  // the next n sends fail
  // The send callback is a plain function pointer, so the Lobby comes back through user. It must
  // outlive the relay's last update with these arguments.
  static int send(const char* text, void* user) {
    Lobby* l = static_cast<Lobby*>(user);
    // A refused text is not recorded, so sent holds just what the lobby accepted.
    if (l->refuse > 0) {
      l->refuse--;
      return -1;
    }
    l->sent.push_back(text);
    return 0;
  }
};

class VaskHostRelay : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set again for each test, so none inherits the time another one left behind. It does not
    // start at 0, which leaves room for times that lie before the start.
    s_clock = 100000;
    vask_os_set_clock_for_test(test_clock);
  }
  // gtest calls this even after a failed ASSERT in the test body, so the real clock returns in any
  // case.
  void TearDown() override { vask_os_set_clock_for_test(nullptr); }
  static VaskHostRelayStatus status(const vask_host_relay* r) {
    VaskHostRelayStatus s;
    vask_host_relay_status(r, &s);
    return s;
  }
};

TEST_F(VaskHostRelay, ABusyPortIsRetriedEveryFiveSeconds) {
  // Router traffic only ever happens inside the tests' namespaces.
  EnvScope env({{"VASK_HOST_RELAY_NO_ROUTER", "1"}});
  vask_test::Peer holder;
  vask_host_relay* r = vask_host_relay_create();
  Lobby lobby;
  // The second field makes this side the host, which shows as role 1 below; the guest test passes
  // 0 there and gets role 2. The port asked for is the one the holder has bound.
  VaskHostRelayArgs a{1, 1, uint16_t(holder.port), nullptr, "127.0.0.1:9", Lobby::send, &lobby};
  vask_host_relay_update(r, &a);
  const std::string want = "UDP port " + std::to_string(holder.port) + " is in use; retrying.";
  EXPECT_EQ(std::string(status(r).port.message), want);
  // The role is taken although the port could not be opened, which is why later updates go on
  // trying.
  EXPECT_EQ(status(r).role, 1);
  // The holder leaves, but the next attempt waits for its time.
  vask_socket_t s = holder.s;
  vask_os_socket_destroy(&s);
  // The socket was destroyed through a copy of its handle, so the holder must not keep a number
  // that the system may give to another socket, such as the relay's.
  holder.s = VASK_INVALID_SOCKET;
  // The two steps bracket the interval: 4999 ms after the failed attempt nothing may change, and
  // at exactly 5000 ms the port, free by now, is opened.
  s_clock += 4999;
  vask_host_relay_update(r, &a);
  EXPECT_EQ(std::string(status(r).port.message), want);
  s_clock += 1;
  vask_host_relay_update(r, &a);
  EXPECT_EQ(status(r).port.port, holder.port);
  vask_host_relay_destroy(&r);
}

TEST_F(VaskHostRelay, TheHostAdvertisesItsEndpointOnceAndRepeatsAFailedSend) {
  EnvScope env({{"VASK_HOST_RELAY_ENDPOINT", "203.0.113.5:7777"}});
  vask_host_relay* r = vask_host_relay_create();
  Lobby lobby;
  lobby.refuse = 1;
  VaskHostRelayArgs a{1, 1, uint16_t(vask_test::free_port()), nullptr, nullptr, Lobby::send, &lobby};
  // This update has its send refused, the next one succeeds and the third must stay quiet. The
  // clock stands still throughout, so the repeat hangs on the failure and not on elapsed time.
  vask_host_relay_update(r, &a);
  EXPECT_TRUE(lobby.sent.empty());
  EXPECT_STREQ(status(r).advertised, "");
  vask_host_relay_update(r, &a);
  vask_host_relay_update(r, &a);
  ASSERT_EQ(lobby.sent.size(), 1u);
  EXPECT_EQ(lobby.sent[0], "{\"op\":\"set_host_endpoint\",\"host_endpoint\":\"203.0.113.5:7777\"}");
  // Filled only once the lobby accepted the text; after the refused send it was still empty.
  EXPECT_STREQ(status(r).advertised, "203.0.113.5:7777");
  EXPECT_STREQ(status(r).port.method, "env");
  // Leaving clears everything.
  vask_host_relay_leave(r);
  EXPECT_EQ(status(r).role, 0);
  EXPECT_STREQ(status(r).advertised, "");
  vask_host_relay_destroy(&r);
}

TEST_F(VaskHostRelay, AGuestReportsWhetherTheHostAnswersItsProbes) {
  // The host: an opener on 127.0.0.1 that answers probes.
  EnvScope env({{"VASK_HOST_RELAY_ENDPOINT", "127.0.0.1:1"}});
  vask_host_port* opener = nullptr;
  const int port = vask_test::free_port();
  ASSERT_EQ(vask_host_port_open(&opener, uint16_t(port), nullptr, 0), 0);
  const std::string host = vask_test::loopback_text(port);
  vask_host_relay* r = vask_host_relay_create();
  Lobby lobby;
  // A guest: no port of its own and the host's endpoint to probe. The endpoint is a pointer into
  // host, so that string has to stay unchanged while updates use it.
  VaskHostRelayArgs a{1, 0, 0, host.c_str(), nullptr, Lobby::send, &lobby};
  // Each round moves the fake clock by 10 ms but sleeps one real millisecond, so that datagrams
  // can cross the loopback. The opener is pumped on both sides of the sleep so that its answer is
  // normally waiting by the next update. 44000 fake ms are 4400 rounds.
  auto run = [&](uint64_t ms, const std::function<bool()>& until) {
    for (uint64_t t = 0; t < ms && !until(); t += 10) {
      vask_host_relay_update(r, &a);
      vask_host_port_pump(opener);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      vask_host_port_pump(opener);
      s_clock += 10;
    }
  };
  run(1000, [&] { return !lobby.sent.empty(); });
  ASSERT_EQ(lobby.sent.size(), 1u);
  EXPECT_EQ(lobby.sent[0], "{\"op\":\"path_report\",\"path\":\"direct\"}");
  EXPECT_STREQ(status(r).path, "direct");
  EXPECT_EQ(status(r).role, 2);
  // Again 45 s later, not before.
  run(44000, [] { return false; });
  EXPECT_EQ(lobby.sent.size(), 1u);
  // From 44 s after the last stop to 46 s, so the 45 s mark falls inside this run.
  run(2000, [&] { return lobby.sent.size() > 1; });
  EXPECT_EQ(lobby.sent.size(), 2u);
  EXPECT_EQ(status(r).reports, 2);

  // A silent host: "fail" after six probes 400 ms apart.
  vask_test::Peer silent;
  const std::string quiet = vask_test::loopback_text(silent.port);
  // From here the relay sees a different endpoint, which makes it start over without waiting for
  // the 45 s.
  a.host_endpoint = quiet.c_str();
  const uint64_t t0 = s_clock;
  run(5000, [&] { return lobby.sent.size() > 2; });
  ASSERT_EQ(lobby.sent.size(), 3u);
  EXPECT_EQ(lobby.sent[2], "{\"op\":\"path_report\",\"path\":\"fail\"}");
  // Six probes of 400 ms each make 2400 ms; the last one also gets its full wait before the path
  // counts as failed. The upper limit leaves 100 ms for the 10 ms steps.
  EXPECT_GE(s_clock - t0, 2400u);
  EXPECT_LE(s_clock - t0, 2500u);
  EXPECT_EQ(silent.drain().size(), 6u);
  // A new endpoint cancels the probe in flight and starts another at once.
  s_clock += 20000;
  vask_host_relay_update(r, &a);
  // 20 s after a failure the guest is already probing again, sooner than the 45 s it leaves
  // between reports of a working path.
  EXPECT_EQ(status(r).probing, 1);
  a.host_endpoint = host.c_str();
  vask_host_relay_update(r, &a);
  EXPECT_EQ(status(r).probing, 1);
  EXPECT_EQ(std::string(status(r).probed_endpoint), host);
  // The old endpoint's "fail" must not be shown for the new one, so the path is empty until the
  // new probe has a result.
  EXPECT_STREQ(status(r).path, "");
  vask_host_relay_release_port(r);
  // Giving the port up for the match has to stop a probe that is still running, too.
  EXPECT_EQ(status(r).probing, 0);
  vask_host_relay_destroy(&r);
  vask_host_port_release(&opener);
}

// ---- LAN room beacons -----------------------------------------------------------------------

class VaskLanBeacon : public VaskHostRelay {};

// Hands the listener a datagram's bytes directly, so parsing is tested without sending anything.
// The result is 1 when the room was taken and 0 when it was refused. The fixture's fake clock
// decides how old a room is.
int inject(vask_lan_beacon* b, const std::string& t) {
  return vask_lan_beacon_listen_inject(b, reinterpret_cast<const uint8_t*>(t.data()), t.size());
}

TEST_F(VaskLanBeacon, RoomTextsAreKeptWithoutControlsOrDirectionChanges) {
  vask_lan_beacon* l = nullptr;
  ASSERT_EQ(vask_lan_beacon_listen_open(&l, uint16_t(vask_test::free_port())), 0);
  for (const unsafe_text::Case& c : unsafe_text::cases()) {
    SCOPED_TRACE(c.what);
    // The letters on both sides show that only the unwanted characters go and that the text does
    // not end at the first of them; the expected text covers the whole string.
    const std::string t = "a" + c.utf8 + "b";
    // The room key stays the same in each round, so the announcement replaces the earlier one and
    // index 0 is always the room just injected. The same text fills name, note and detail, as all
    // three must be filtered.
    ASSERT_EQ(inject(l, "VASKBC1\nANNOUNCE\nroom-a\n192.168.1.5:7777\n" + t + "\n" + t + "\n" + t + "\n"), 1);
    vask_lan_beacon_room room;
    ASSERT_EQ(vask_lan_beacon_get(l, 0, &room), 1);
    EXPECT_EQ(std::string(room.name), c.kept);
    EXPECT_EQ(std::string(room.note), c.kept);
    EXPECT_EQ(std::string(room.detail), c.kept);
  }
  vask_lan_beacon_close(&l);
}

TEST_F(VaskLanBeacon, TheListenerKeepsFreshPrivateRoomsOnly) {
  vask_lan_beacon* l = nullptr;
  ASSERT_EQ(vask_lan_beacon_listen_open(&l, uint16_t(vask_test::free_port())), 0);
  struct Case {
    const char* what;
    std::string text;
    int accepted;
  };
  const Case cases[] = {
      {"four lines", "VASKBC1\nANNOUNCE\nroom-a\n192.168.1.5:7777\n", 1},
      {"CR LF", "VASKBC1\r\nANNOUNCE\r\nroom-b\r\n10.0.0.7:7777\r\nGame\r\nn\r\nd\r\npw=1 players=2 max=4 started=0\r\n",
       1},
      {"a public endpoint", "VASKBC1\nANNOUNCE\nroom-c\n203.0.113.9:7777\n", 0},
      {"port 0", "VASKBC1\nANNOUNCE\nroom-c\n192.168.1.5:0\n", 0},
      {"trailing text", "VASKBC1\nANNOUNCE\nroom-c\n192.168.1.5:7777x\n", 0},
      {"an empty key", "VASKBC1\nANNOUNCE\n\n192.168.1.5:7777\n", 0},
      {"another tag", "VASKBC2\nANNOUNCE\nroom-c\n192.168.1.5:7777\n", 0},
  };
  // The first two are taken and the other five refused, which gives the count of 2 below. The
  // refused ones each break one rule and are otherwise well formed.
  for (const Case& k : cases) EXPECT_EQ(inject(l, k.text), k.accepted) << k.what;
  EXPECT_EQ(vask_lan_beacon_count(l), 2);
  vask_lan_beacon_room room;
  ASSERT_EQ(vask_lan_beacon_get(l, 0, &room), 1);
  EXPECT_STREQ(room.room_key, "room-a");
  // An announcement may end after the endpoint line; texts it leaves out are empty and its counts
  // are 0.
  EXPECT_STREQ(room.name, "");
  EXPECT_EQ(room.max, 0);
  ASSERT_EQ(vask_lan_beacon_get(l, 1, &room), 1);
  EXPECT_STREQ(room.name, "Game");
  EXPECT_EQ(room.pw, 1);
  EXPECT_EQ(room.players, 2);
  EXPECT_EQ(room.max, 4);
  // Bad counts leave all four at 0.
  EXPECT_EQ(inject(l, "VASKBC1\nANNOUNCE\nroom-d\n10.0.0.8:1\n\n\n\npw=2 players=2 max=4 started=0\n"), 1);
  ASSERT_EQ(vask_lan_beacon_get(l, 2, &room), 1);
  // pw=2 is outside 0 and 1, and it discards the well-formed players=2 along with it. The room
  // itself is still listed.
  EXPECT_EQ(room.players, 0);
  // Stale after 5000 ms.
  char ep[64];
  // A room exactly 5000 ms old is still found, one of 5001 ms is not. All the rooms so far were
  // heard at the same fake time, so they vanish together and the count drops to 0.
  s_clock += 5000;
  EXPECT_EQ(vask_lan_beacon_lookup(l, "room-a", ep, sizeof ep), 1);
  EXPECT_STREQ(ep, "192.168.1.5:7777");
  s_clock += 1;
  EXPECT_EQ(vask_lan_beacon_lookup(l, "room-a", ep, sizeof ep), 0);
  EXPECT_EQ(vask_lan_beacon_count(l), 0);
  // The 33rd distinct room replaces the one seen longest ago.
  for (int i = 0; i < 33; i++) {
    // One millisecond between rooms gives each its own time of last hearing, so r0 is clearly the
    // oldest. All 33 fit into 33 ms, far from the 5000 ms limit, so r0 can only be gone because
    // the list holds 32.
    s_clock += 1;
    ASSERT_EQ(inject(l, "VASKBC1\nANNOUNCE\nr" + std::to_string(i) + "\n10.1.0." + std::to_string(i + 1) + ":7777\n"),
              1);
  }
  EXPECT_EQ(vask_lan_beacon_count(l), 32);
  EXPECT_EQ(vask_lan_beacon_lookup(l, "r0", ep, sizeof ep), 0);
  EXPECT_EQ(vask_lan_beacon_lookup(l, "r32", ep, sizeof ep), 1);
  // The room after the replaced one survives: one newcomer costs one room.
  EXPECT_EQ(vask_lan_beacon_lookup(l, "r1", ep, sizeof ep), 1);
  vask_lan_beacon_close(&l);
  EXPECT_EQ(l, nullptr);

  vask_lan_beacon* p = nullptr;
  ASSERT_EQ(vask_lan_beacon_publish_open(&p, 0), 0);
  // The publisher keeps to the listener's rules for endpoint and key, so it does not send
  // announcements that its own kind would refuse.
  EXPECT_EQ(vask_lan_beacon_publish_set(p, "k", "203.0.113.9:7777", "n"), -1);
  EXPECT_EQ(vask_lan_beacon_publish_set(p, "", "192.168.1.5:7777", "n"), -1);
  vask_lan_beacon_room r{};
  std::snprintf(r.room_key, sizeof r.room_key, "key");
  std::snprintf(r.endpoint, sizeof r.endpoint, "192.168.1.5:7777");
  // CR and LF each turn into a blank, hence the two blanks in the expected text. Left in, they
  // would start a new line and shift the fields after it.
  std::snprintf(r.name, sizeof r.name, "two\r\nlines");
  // Any value but 0 goes out as 1, the only other value the listener accepts.
  r.pw = 5;
  char text[512];
  ASSERT_GT(vask_lan_beacon_format_announce(&r, text, sizeof text), 0);
  EXPECT_STREQ(text, "VASKBC1\nANNOUNCE\nkey\n192.168.1.5:7777\ntwo  lines\n\n\npw=1 players=0 max=0 started=0\n");
  EXPECT_EQ(vask_lan_beacon_format_announce(&r, text, 16), -1);
  // A handle opened for publishing keeps no rooms, so even a well-formed announcement is refused
  // there.
  EXPECT_EQ(vask_lan_beacon_listen_inject(p, reinterpret_cast<const uint8_t*>(text), std::strlen(text)), 0);
  vask_lan_beacon_close(&p);
}

// ---- latency probes --------------------------------------------------------------------------

TEST(VaskRttProbe, PingsAndPongsOnLoopback) {
  vask_rtt_probe* a = nullptr;
  vask_rtt_probe* b = nullptr;
  const int bport = vask_test::free_port();
  // Opened without a local address, so b cannot know it beforehand and has to learn it from the
  // pings.
  ASSERT_EQ(vask_rtt_probe_open(&a, nullptr), 0);
  ASSERT_EQ(vask_rtt_probe_open(&b, vask_test::loopback_text(bport).c_str()), 0);
  vask_rtt_probe* refused = nullptr;
  EXPECT_EQ(vask_rtt_probe_open(&refused, "127.0.0.1:0"), -1);
  EXPECT_EQ(vask_rtt_probe_ping(a), -1);  // no peer yet
  ASSERT_EQ(vask_rtt_probe_set_peer(a, vask_test::loopback_text(bport).c_str()), 0);
  EXPECT_EQ(vask_rtt_probe_set_peer(b, ":7777"), -1);
  EXPECT_EQ(vask_rtt_probe_peer_known(b), 0);
  // Two pings: b answers both and adopts a as its peer.
  ASSERT_EQ(vask_rtt_probe_ping(a), 0);
  ASSERT_EQ(vask_rtt_probe_ping(a), 0);
  // Starts above the limit checked below, so a pump that reports a pong without writing the time
  // fails the test.
  uint32_t rtt = 99999;
  for (int i = 0; i < 100 && !vask_rtt_probe_peer_known(b); i++) {
    vask_rtt_probe_pump(b, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(vask_rtt_probe_peer_known(b), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // b became known at the first ping it read; this further pump, after a pause, answers the second
  // ping if that came in later.
  vask_rtt_probe_pump(b, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Both pongs are waiting by now, yet a pump reports at most one. A caller that wants every
  // sample has to pump until it gets 0.
  EXPECT_EQ(vask_rtt_probe_pump(a, &rtt), 1);  // the first pong
  EXPECT_LT(rtt, 1000u);
  EXPECT_EQ(vask_rtt_probe_pump(a, &rtt), 1);  // the second, on the next pump
  EXPECT_EQ(vask_rtt_probe_pump(a, &rtt), 0);
  // b can now ping a.
  ASSERT_EQ(vask_rtt_probe_ping(b), 0);
  // A raw ping without a third line is echoed with "0"; a stale pong is cut
  // to 60000 ms.
  vask_test::Peer raw;
  const std::string ping = "VASKDJ1\nPING\n";
  raw.send(bport, Bytes(ping.begin(), ping.end()));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  vask_rtt_probe_pump(b, nullptr);
  const Bytes pong = raw.recv();
  EXPECT_EQ(std::string(pong.begin(), pong.end()), "VASKDJ1\nPONG\n0\n");
  // The third line is the sender's time of the ping, so this pong claims a round trip of 70000 ms
  // or a little more, beyond the cap.
  const std::string old = "VASKDJ1\nPONG\n" + std::to_string(vask_os_monotonic_ms() - 70000) + "\n";
  raw.send(bport, Bytes(old.begin(), old.end()));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  uint32_t capped = 0;
  uint64_t ts = 0;
  // The one pong b can read here is the raw peer's: a is not pumped again after b's ping and so
  // never answers it.
  ASSERT_EQ(vask_rtt_probe_pump_ex(b, &capped, &ts), 1);
  EXPECT_EQ(capped, 60000u);
  vask_rtt_probe_close(&a);
  vask_rtt_probe_close(&b);
  // Nothing is expected to answer there, so after 50 ms the single probe gives 0, meaning no
  // measurement.
  EXPECT_EQ(vask_rtt_probe_once("127.0.0.1:9", 50, &rtt), 0);
}

// One end of a probe pair with its outbox. The probe is given this object's address for the
// callback, so the object must not move while the probe is open.
struct IceRttSide {
  vask_ice_rtt* p = nullptr;
  std::vector<vask_ice_signal> out;
  ~IceRttSide() { vask_ice_rtt_close(&p); }
  // The signal is copied, as it is kept in the outbox until pipe_signals delivers it, after the
  // callback has returned.
  static void emit(const vask_ice_signal* s, void* user) { static_cast<IceRttSide*>(user)->out.push_back(*s); }
};

void pipe_signals(IceRttSide& from, IceRttSide& to) {
  for (const vask_ice_signal& s : from.out) {
    // Signals are put into the form for pushing first. Should the push make the receiver answer,
    // that goes into its own outbox, so the list being walked here does not change.
    const vask_ice_signal pushed = vask_ice_test::as_pushed(s);
    vask_ice_rtt_push_signal(to.p, &pushed);
  }
  // Emptied after delivery, so that no signal is handed over twice.
  from.out.clear();
}

// Pumps both ends, exchanges their signals and then asks whether the condition holds. With deliver
// false the signals pile up in the outboxes. The last check after the loop catches a condition
// that came true right at the limit.
bool run_rtt(IceRttSide& x, IceRttSide& y, const std::function<bool()>& done, int ms, bool deliver = true) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    vask_ice_rtt_pump(x.p);
    vask_ice_rtt_pump(y.p);
    if (deliver) {
      pipe_signals(x, y);
      pipe_signals(y, x);
    }
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

TEST(VaskIceRtt, TwoProbesInOneProcessMeasureARoundTrip) {
  IceRttSide x, y;
  // Callers may ask before a probe exists: without one the time is -1 and the path "none", while
  // an open probe that has not connected yet says "pending".
  EXPECT_EQ(vask_ice_rtt_ms(nullptr), -1);
  char path[16];
  vask_ice_rtt_selected_path(nullptr, path, sizeof path);
  EXPECT_STREQ(path, "none");
  const VaskIceConfig cx = vask_ice_test::loopback_config(true), cy = vask_ice_test::loopback_config(false);
  ASSERT_EQ(vask_ice_rtt_open(&x.p, &cx, IceRttSide::emit, &x), 0);
  ASSERT_EQ(vask_ice_rtt_open(&y.p, &cy, IceRttSide::emit, &y), 0);
  vask_ice_rtt_selected_path(x.p, path, sizeof path);
  EXPECT_STREQ(path, "pending");
  // Two samples show that pinging goes on after the first pong. The limit is for an agent that
  // hangs; normally the loop ends well before it.
  ASSERT_TRUE(run_rtt(x, y, [&] { return vask_ice_rtt_samples(x.p) >= 2; }, vask_ice_test::kAgentHangMs));
  EXPECT_GE(vask_ice_rtt_ms(x.p), 0);
  EXPECT_LT(vask_ice_rtt_ms(x.p), 1000);
  EXPECT_EQ(vask_ice_rtt_samples(y.p), 0);  // only the controlling side pings
  vask_ice_rtt_selected_path(x.p, path, sizeof path);
  EXPECT_STREQ(path, "host");
}

TEST(VaskIceRtt, AProbeStillUnconnectedAfter3500MsRestartsRelayOnlyOnce) {
  vask_ice_test::Coturn turn;
  ASSERT_TRUE(turn.start()) << "coturn (turnserver) is needed";
  IceRttSide x, y;
  const VaskIceConfig cx = turn.config(true, false), cy = turn.config(false, false);
  // Only x is opened, and its signals stay in x.out. That outbox is sorted out below, once the
  // restart has happened.
  ASSERT_EQ(vask_ice_rtt_open(&x.p, &cx, IceRttSide::emit, &x), 0);
  // Nothing reaches the peer for 3.5 s: x stays unconnected and restarts.
  const auto t0 = std::chrono::steady_clock::now();
  // Catches the log line of the restart, which comes during this loop. gtest allows one stderr
  // capture at a time, so this one is fetched before the second begins.
  testing::internal::CaptureStderr();
  while (!vask_ice_agent_relay_fallback_done(vask_ice_rtt_agent(x.p)) &&
         std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(vask_ice_test::kAgentHangMs)) {
    vask_ice_rtt_pump(x.p);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string err = testing::internal::GetCapturedStderr();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_TRUE(vask_ice_agent_relay_fallback_done(vask_ice_rtt_agent(x.p))) << err;
  // 100 ms of slack below the nominal 3500 ms; a restart at once, without waiting for a direct
  // path, would fail here.
  EXPECT_GE(ms, 3400);
  EXPECT_TRUE(vask_ice_agent_is_force_relay(vask_ice_rtt_agent(x.p)));
  EXPECT_NE(err.find("vask_ice: auto TURN fallback"), std::string::npos) << err;
  // The peer joins now and hears what x said since its restart (the new
  // description and relay candidates only); they measure afresh.
  ASSERT_EQ(vask_ice_agent_restart_force_relay(vask_ice_rtt_agent(x.p)), -1);  // once only
  // Finds the last description in the outbox, which is the one made by the restart. With
  // descriptions at, say, 0 and 5, last is 5 and signals 0 to 4 are dropped, so y never hears of
  // candidates from the first attempt.
  size_t last = 0;
  for (size_t i = 0; i < x.out.size(); i++)
    if (x.out[i].type == 1) last = i;
  x.out.erase(x.out.begin(), x.out.begin() + long(last));
  ASSERT_FALSE(x.out.empty());
  for (const vask_ice_signal& s : x.out)
    if (s.type == 1 || s.type == 3) {
      // After the restart neither the description nor a candidate may offer a direct address, or
      // the pair could connect without the relay.
      EXPECT_EQ(std::string(s.text).find(" typ host"), std::string::npos) << s.text;
    }
  ASSERT_EQ(vask_ice_rtt_open(&y.p, &cy, IceRttSide::emit, &y), 0);
  testing::internal::CaptureStderr();
  const bool ok = run_rtt(x, y, [&] { return vask_ice_rtt_samples(x.p) >= 1; }, vask_ice_test::kAgentHangMs);
  const std::string err2 = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ok) << err2;
  char path[16];
  vask_ice_rtt_selected_path(x.p, path, sizeof path);
  EXPECT_STREQ(path, "relay");
  EXPECT_GE(vask_ice_rtt_ms(x.p), 0);
}

}  // namespace

// ---- namespaces: a router with miniupnpd, and a LAN bridge -------------------------------

#include <future>

namespace {

using vask_ice_test::Namespace;
using vask_ice_test::program;
using vask_ice_test::run;
using vask_ice_test::TempDir;

// Runs the helper program inside a namespace: the namespace's prefix comes first, then the program
// and its arguments. The exit code is -2 when it could not be run or did not finish properly, so a
// test for 0 covers that too.
PlatProcessResult reach_peer(const Namespace& ns, std::vector<std::string> args, std::vector<std::string> env = {}) {
  std::vector<std::string> argv = ns.exec_prefix();
  argv.push_back(VASK_REACH_PEER);
  argv.insert(argv.end(), args.begin(), args.end());
  PlatProcessResult r;
  if (!plat_process_run(argv, env, 300000, &r)) r.exit_code = -2;
  return r;
}

std::string word_after(const std::string& out, const std::string& key) {
  const size_t at = out.find(key + " ");
  if (at == std::string::npos) return {};
  const size_t from = at + key.size() + 1;
  return out.substr(from, out.find_first_of(" \n", from) - from);
}

// miniupnpd run by the test in the router's namespace, from its own files.
struct Miniupnpd {
  PlatChild* child = nullptr;
  std::thread reader;
  // Filled by the reader thread, so start takes m before searching it.
  std::string log;
  std::mutex m;
  bool ended = false;
  bool start(const Namespace& router, const TempDir& dir, bool upnp, bool natpmp) {
    // The name tells the enabled methods apart, such as miniupnpdun.conf for both and
    // miniupnpdn.conf for NAT-PMP alone, so the three daemons of one test do not share a file.
    const std::string conf = (dir.path / (std::string("miniupnpd") + (upnp ? "u" : "") + (natpmp ? "n" : "") + ".conf"))
                                 .string();
    std::FILE* f = std::fopen(conf.c_str(), "w");
    if (!f) return false;
    std::fprintf(f,
                 "ext_ifname=rw\nlistening_ip=r0\nport=5000\nenable_upnp=%s\nenable_natpmp=%s\nsecure_mode=yes\n"
                 "uuid=3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b\nupnp_table_name=miniupnpd\n"
                 "upnp_nat_table_name=miniupnpd\nallow 1024-65535 10.88.0.0/24 1024-65535\n"
                 "deny 0-65535 0.0.0.0/0 0-65535\n",
                 upnp ? "yes" : "no", natpmp ? "yes" : "no");
    std::fclose(f);
    PlatChildSpec spec;
    spec.argv = router.exec_prefix();
    for (const std::string& a : {program("miniupnpd"), std::string("-d"), std::string("-f"), conf, std::string("-P"),
                                 (dir.path / "miniupnpd.pid").string()})
      spec.argv.push_back(a);
    spec.lower_priority = false;
    std::string err;
    child = plat_child_start(spec, &err);
    if (!child) return false;
    // Reads for as long as the daemon runs, not just until it is ready, because a full pipe would
    // block it. The end of the output is what sets ended.
    reader = std::thread([this] {
      char buf[4096];
      long n;
      while ((n = plat_child_read(child, buf, sizeof buf)) > 0) {
        std::lock_guard<std::mutex> g(m);
        log.append(buf, size_t(n));
      }
      std::lock_guard<std::mutex> g(m);
      ended = true;
    });
    // Ready once it says its last socket is bound: NAT-PMP's comes after
    // the HTTP and SSDP ones. With neither method it refuses to run, and
    // its end is what the test waits for. The bound is reached only by a
    // daemon that hangs.
    const char* ready = natpmp ? "Listening for NAT-PMP" : upnp ? "HTTP listening" : "Why did you run me";
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < until) {
      {
        std::lock_guard<std::mutex> g(m);
        // With neither method the message alone is not enough; the daemon must have gone as well,
        // so that nothing is left that could answer.
        if (log.find(ready) != std::string::npos && (upnp || natpmp || ended)) return true;
        if (ended) break;  // it stopped without getting ready
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::lock_guard<std::mutex> g(m);
    ADD_FAILURE() << "miniupnpd never said \"" << ready << "\":\n" << log;
    return false;
  }
  // The order matters: the kill ends the output, which lets the reader finish, and only then may
  // the child be waited for and freed, as the reader still uses it. Clearing the pointer makes a
  // second call do nothing.
  void stop() {
    if (!child) return;
    plat_child_kill(child);
    if (reader.joinable()) reader.join();
    plat_child_wait(child);
    plat_child_free(child);
    child = nullptr;
  }
  ~Miniupnpd() { stop(); }
};

// The host's namespace sits behind a router namespace (miniupnpd with UPnP
// and NAT-PMP, an nftables NAT) towards a WAN namespace where coturn
// answers STUN. The WAN side uses addresses outside the private, shared,
// documentation and benchmark ranges (miniupnpd refuses to forward from
// those); they are used nowhere but inside these namespaces.
TEST(VaskHostPortRouter, UpnpThenNatPmpThenStunBehindARouter) {
  Namespace host("h"), router("r"), wan("w");
  ASSERT_TRUE(host.made && router.made && wan.made) << "network namespaces (iproute2, root) are needed";
  ASSERT_FALSE(program("miniupnpd").empty()) << "miniupnpd is needed: tools/setup.sh installs miniupnpd-nftables";
  const std::string nft = program("nft");
  ASSERT_FALSE(nft.empty());
  for (Namespace* n : {&host, &router, &wan}) ASSERT_TRUE(n->in({"link", "set", "lo", "up"}));
  // Each veth pair is one cable: h0 to r0 joins host and router, rw to w0 joins router and WAN.
  // The far end is created directly in the other namespace.
  ASSERT_TRUE(host.in({"link", "add", "h0", "type", "veth", "peer", "name", "r0", "netns", router.name}));
  ASSERT_TRUE(router.in({"link", "add", "rw", "type", "veth", "peer", "name", "w0", "netns", wan.name}));
  ASSERT_TRUE(host.in({"addr", "add", "10.88.0.2/24", "dev", "h0"}));
  ASSERT_TRUE(host.in({"link", "set", "h0", "up"}));
  // The host has no route to the WAN but this one, so STUN has to pass through the router, and the
  // gateway the opener looks up is 10.88.0.1.
  ASSERT_TRUE(host.in({"route", "add", "default", "via", "10.88.0.1"}));
  ASSERT_TRUE(router.in({"addr", "add", "10.88.0.1/24", "dev", "r0"}));
  ASSERT_TRUE(router.in({"link", "set", "r0", "up"}));
  ASSERT_TRUE(router.in({"addr", "add", "45.45.0.1/24", "dev", "rw"}));
  ASSERT_TRUE(router.in({"link", "set", "rw", "up"}));
  ASSERT_TRUE(wan.in({"addr", "add", "45.45.0.2/24", "dev", "w0"}));
  ASSERT_TRUE(wan.in({"link", "set", "w0", "up"}));
  TempDir dir;
  auto in_router = [&](std::vector<std::string> args, std::string* out = nullptr) {
    std::vector<std::string> argv = router.exec_prefix();
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, out);
  };
  ASSERT_TRUE(in_router({program("sysctl"), "-qw", "net.ipv4.ip_forward=1"}));
  const std::string rules = (dir.path / "router.nft").string();
  {
    std::FILE* f = std::fopen(rules.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // Three tables: masquerading towards the WAN, counters for the SSDP port 1900 and the NAT-PMP
    // port 5351, and the empty miniupnpd chains, hooked in by jumps, which the daemon fills with
    // its mappings.
    std::fputs("table ip vasknat {\n chain post {\n  type nat hook postrouting priority 100; policy accept;\n"
               "  oifname \"rw\" masquerade;\n }\n}\n"
               "table ip vaskcount {\n chain in {\n  type filter hook input priority -10; policy accept;\n"
               "  udp dport 1900 counter;\n  udp dport 5351 counter;\n }\n}\n"
               "table inet miniupnpd {\n chain forward {\n  type filter hook forward priority 0; policy accept;\n"
               "  jump miniupnpd;\n }\n chain miniupnpd {\n }\n"
               " chain prerouting {\n  type nat hook prerouting priority -100; policy accept;\n"
               "  jump prerouting_miniupnpd;\n }\n"
               " chain postrouting {\n  type nat hook postrouting priority 100; policy accept;\n"
               "  jump postrouting_miniupnpd;\n }\n chain prerouting_miniupnpd {\n }\n"
               " chain postrouting_miniupnpd {\n }\n}\n",
               f);
    std::fclose(f);
  }
  ASSERT_TRUE(in_router({nft, "-f", rules}));
  vask_ice_test::Coturn stun;
  ASSERT_TRUE(stun.start("45.45.0.2", wan.exec_prefix())) << "coturn (turnserver) is needed";
  const std::string stun_server = "45.45.0.2:3478";
  // Lists the chain where the daemon puts its port forwards, so a mapping is checked in the router
  // itself and not just in what the opener reports.
  auto mappings = [&] {
    std::string out;
    in_router({nft, "list", "chain", "inet", "miniupnpd", "prerouting_miniupnpd"}, &out);
    return out;
  };

  {
    // Lives for this block only: its destructor stops the daemon before the next block starts one
    // with other methods enabled.
    Miniupnpd daemon;
    ASSERT_TRUE(daemon.start(router, dir, true, true));
    PlatProcessResult r = reach_peer(host, {"open", stun_server, "0"});
    ASSERT_EQ(r.exit_code, 0) << r.output << daemon.log;
    EXPECT_EQ(word_after(r.output, "method"), "upnp") << r.output;
    // The address is the router's WAN side, and the port is the first one tried.
    EXPECT_EQ(word_after(r.output, "endpoint"), "45.45.0.1:7777") << r.output;
    EXPECT_NE(r.output.find("Your router forwards UDP port 7777 (UPnP)."), std::string::npos) << r.output;
    // Probes are answered while the router is asked and after the end.
    EXPECT_EQ(word_after(r.output, "stages"), "0,1,2,3,7") << r.output;
    EXPECT_EQ(word_after(r.output, "answered").rfind("0,", 0), 0u) << r.output;
    EXPECT_NE(word_after(r.output, "answered").find("7"), std::string::npos) << r.output;
    // The run above was told "0" and leaves its mapping behind; the next one passes "1" and has to
    // remove it.
    EXPECT_NE(mappings().find("dport 7777"), std::string::npos) << mappings();
    // Unmapping removes it again.
    r = reach_peer(host, {"open", stun_server, "1"});
    EXPECT_NE(r.output.find("unmapped"), std::string::npos) << r.output;
    EXPECT_EQ(mappings().find("dport 7777"), std::string::npos) << mappings();
    // The host relay: releasing the port for the match keeps the mapping,
    // leaving removes it.
    r = reach_peer(host, {"relay", stun_server, "release"});
    EXPECT_NE(r.output.find("lobby {\"op\":\"set_host_endpoint\",\"host_endpoint\":\"45.45.0.1:7777\"}"),
              std::string::npos)
        << r.output;
    // The match is about to use the port, so the forward in the router has to outlive the relay's
    // own socket.
    EXPECT_NE(mappings().find("dport 7777"), std::string::npos) << mappings();
    r = reach_peer(host, {"relay", stun_server, "leave"});
    EXPECT_NE(r.output.find("leave done"), std::string::npos) << r.output;
    EXPECT_EQ(mappings().find("dport 7777"), std::string::npos) << mappings();
  }
  {
    Miniupnpd daemon;
    ASSERT_TRUE(daemon.start(router, dir, false, true));
    const PlatProcessResult r = reach_peer(host, {"open", stun_server, "1"});
    ASSERT_EQ(r.exit_code, 0) << r.output << daemon.log;
    EXPECT_EQ(word_after(r.output, "method"), "nat-pmp") << r.output;
    // With UPnP off the search stage 0 stays without an answer, and the opener goes on to 4 and 5,
    // skipping the UPnP stages 1 to 3.
    EXPECT_EQ(word_after(r.output, "stages"), "0,4,5,7") << r.output;
    EXPECT_EQ(word_after(r.output, "endpoint"), "45.45.0.1:7777") << r.output;
  }
  {
    Miniupnpd daemon;
    // Returns true once the daemon has refused to run, so from here on the router forwards packets
    // but answers neither method.
    ASSERT_TRUE(daemon.start(router, dir, false, false));
    const PlatProcessResult r = reach_peer(host, {"open", stun_server, "0"});
    ASSERT_EQ(r.exit_code, 0) << r.output << daemon.log;
    EXPECT_EQ(word_after(r.output, "method"), "stun") << r.output;
    // Only the address is compared: the port is chosen by the router's masquerading and need not
    // be 7777.
    EXPECT_EQ(word_after(r.output, "endpoint").rfind("45.45.0.1:", 0), 0u) << r.output;
    // Neither router method answered: SSDP, NAT-PMP and STUN all ran, and
    // probes were answered while the router was asked (the STUN stage, over
    // in a moment here, is covered on 127.0.0.1).
    EXPECT_EQ(word_after(r.output, "stages"), "0,4,6,7") << r.output;
    EXPECT_EQ(word_after(r.output, "answered").rfind("0,4,", 0), 0u) << r.output;
  }
  // No router traffic at all when the router is not to be used.
  // Counters made afresh for that run.
  ASSERT_TRUE(in_router({nft, "delete", "table", "ip", "vaskcount"}));
  const std::string counting = (dir.path / "count.nft").string();
  {
    std::FILE* f = std::fopen(counting.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("table ip vaskcount {\n chain in {\n  type filter hook input priority -10; policy accept;\n"
               "  udp dport 1900 counter;\n  udp dport 5351 counter;\n }\n}\n",
               f);
    std::fclose(f);
  }
  ASSERT_TRUE(in_router({nft, "-f", counting}));
  const PlatProcessResult r = reach_peer(host, {"open", stun_server, "0"}, {"VASK_HOST_RELAY_NO_ROUTER=1"});
  EXPECT_EQ(word_after(r.output, "method"), "stun") << r.output;
  EXPECT_EQ(word_after(r.output, "stages"), "6,7") << r.output;
  std::string counts;
  ASSERT_TRUE(in_router({nft, "list", "table", "ip", "vaskcount"}, &counts));
  EXPECT_EQ(counts.find("packets 1"), std::string::npos) << counts;
  // Both ports must show exactly 0, so a single SSDP or NAT-PMP packet to the router fails the
  // test.
  EXPECT_NE(counts.find("udp dport 1900 counter packets 0"), std::string::npos) << counts;
  EXPECT_NE(counts.find("udp dport 5351 counter packets 0"), std::string::npos) << counts;
}

TEST(VaskLanBeaconBridge, APublisherIsHeardInAnotherNamespaceOnTheBridge) {
  Namespace bridge("b"), pub("p"), lis("l");
  ASSERT_TRUE(bridge.made && pub.made && lis.made) << "network namespaces (iproute2, root) are needed";
  ASSERT_TRUE(bridge.in({"link", "add", "br0", "type", "bridge"}));
  ASSERT_TRUE(bridge.in({"addr", "add", "192.168.77.1/24", "dev", "br0"}));
  ASSERT_TRUE(bridge.in({"link", "set", "br0", "up"}));
  struct End {
    Namespace* ns;
    const char* peer;
    const char* addr;
  };
  // Both ends can call their interface v0, as each has its own namespace, but the peers bp and bl
  // meet in the bridge's namespace and need different names. Attaching them to br0 puts both ends
  // on one network.
  for (const End& e : {End{&pub, "bp", "192.168.77.2/24"}, End{&lis, "bl", "192.168.77.3/24"}}) {
    ASSERT_TRUE(e.ns->in({"link", "set", "lo", "up"}));
    ASSERT_TRUE(e.ns->in({"link", "add", "v0", "type", "veth", "peer", "name", e.peer, "netns", bridge.name}));
    ASSERT_TRUE(e.ns->in({"addr", "add", e.addr, "dev", "v0"}));
    ASSERT_TRUE(e.ns->in({"link", "set", "v0", "up"}));
    ASSERT_TRUE(e.ns->in({"route", "add", "default", "via", "192.168.77.1"}));
    ASSERT_TRUE(bridge.in({"link", "set", e.peer, "master", "br0"}));
    ASSERT_TRUE(bridge.in({"link", "set", e.peer, "up"}));
  }
  // The listener first, and the publisher only once it listens; it stops
  // once it heard two beacons (the bound is for a hang). The publisher's
  // 2.5 s hold three.
  PlatChildSpec spec;
  spec.argv = lis.exec_prefix();
  for (const char* a : {VASK_REACH_PEER, "listen", "120000", "2"}) spec.argv.push_back(a);
  spec.lower_priority = false;
  std::string err;
  PlatChild* listener = plat_child_start(spec, &err);
  ASSERT_NE(listener, nullptr) << err;
  std::string out;
  char buf[4096];
  long n;
  // The text is checked before each read, so the loop does not block on a listener that has
  // already said it is ready. It also ends when the listener reports a failure or closes its
  // output.
  while (out.find("listening\n") == std::string::npos && out.find("failed") == std::string::npos &&
         (n = plat_child_read(listener, buf, sizeof buf)) > 0)
    out.append(buf, size_t(n));
  const bool listening = out.find("listening\n") != std::string::npos;
  const PlatProcessResult p =
      listening ? reach_peer(pub, {"publish", "room-77", "192.168.77.2:7777", "2500"}) : PlatProcessResult{};
  while ((n = plat_child_read(listener, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  const int listener_exit = plat_child_wait(listener);
  plat_child_free(listener);
  // The assertions come after the child was waited for and freed, so a failure here leaves no
  // listener running.
  ASSERT_TRUE(listening) << out;
  EXPECT_EQ(p.exit_code, 0) << p.output;
  ASSERT_EQ(listener_exit, 0) << out;
  EXPECT_NE(out.find("room room-77 192.168.77.2:7777 Test game"), std::string::npos) << out;
  // When the listener printed no count, word_after gives an empty text, atoi makes 0 of it and the
  // check fails as it should.
  EXPECT_GE(std::atoi(word_after(out, "heard").c_str()), 2) << out;
}

}  // namespace
