// The UDP port helpers: endpoint texts taken apart and rewritten, and the
// bind probes against ports a helper holds, run in a network namespace of
// the test's own (ip netns, as the ICE tests make them), where the fixed
// ports 7777 and up are free whatever else runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/netplay/ae_np_ports.h"
#include "net/vask/vask_platform.h"
#include "runtime/platform/platform_process.h"
#include "tests/net/vask_ice_rig.h"

namespace {

TEST(LanPorts, EndpointPortsFallBackTo7777) {
  const struct {
    const char* text;
    int port;
  } cases[] = {
      {"192.168.1.5", 7777},   {"192.168.1.5:", 7777},     {"192.168.1.5:0", 7777}, {"192.168.1.5:70000", 7777},
      {"192.168.1.5:7790", 7790}, {"192.168.1.5:-5", 7777}, {"a:b:7001", 7001},     {"192.168.1.5:x", 7777},
      {":65535", 65535},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(launcher_endpoint_port(c.text), c.port) << c.text;
    EXPECT_EQ(ae_np_lan_endpoint_port(c.text), c.port) << c.text;
  }
  EXPECT_EQ(launcher_endpoint_port(nullptr), 7777);
  EXPECT_EQ(launcher_endpoint_port(""), 7777);
  EXPECT_EQ(ae_np_lan_endpoint_port(""), 7777);
}

TEST(LanPorts, EndpointPortRewrite) {
  const struct {
    const char* text;
    int port;
    int rc;
    const char* after;
  } cases[] = {
      {":7777", 7800, 0, "0.0.0.0:7800"},
      {"10.0.0.2", 7800, 0, "10.0.0.2:7800"},
      {"10.0.0.2:7777", 7800, 0, "10.0.0.2:7800"},
      {"", 7801, 0, "0.0.0.0:7801"},
      {"10.0.0.2:7777", 0, -1, "10.0.0.2:7777"},
      {"10.0.0.2:7777", 65536, -1, "10.0.0.2:7777"},
  };
  for (const auto& c : cases) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s", c.text);
    EXPECT_EQ(launcher_endpoint_set_port(buf, sizeof buf, c.port), c.rc) << c.text;
    EXPECT_STREQ(buf, c.after) << c.text;
  }
  char small[12] = "10.0.0.2";  // "10.0.0.2:7800" does not fit: unchanged
  EXPECT_EQ(launcher_endpoint_set_port(small, sizeof small, 7800), -1);
  EXPECT_STREQ(small, "10.0.0.2");
  EXPECT_EQ(launcher_endpoint_set_port(small, 3, 7800), -1);
  EXPECT_EQ(launcher_endpoint_set_port(nullptr, 64, 7800), -1);
}

TEST(LanPorts, EndpointHostPart) {
  char out[64];
  EXPECT_FALSE(ae_np_lan_endpoint_host(":7777", out));
  EXPECT_FALSE(ae_np_lan_endpoint_host("10.0.0.2", out));
  EXPECT_FALSE(ae_np_lan_endpoint_host(nullptr, out));
  ASSERT_TRUE(ae_np_lan_endpoint_host("10.0.0.2:7777", out));
  EXPECT_STREQ(out, "10.0.0.2");
  const std::string h63(63, 'h'), h64(64, 'h');
  ASSERT_TRUE(ae_np_lan_endpoint_host((h63 + ":1").c_str(), out));
  EXPECT_EQ(std::string(out), h63);
  EXPECT_FALSE(ae_np_lan_endpoint_host((h64 + ":1").c_str(), out));
}

TEST(LanPorts, NetStartupHappensOnce) {
  const int first = lng_net_startup();
  EXPECT_TRUE(first == 0 || first == 1);  // another test of this process may have started it
  EXPECT_EQ(lng_net_startup(), 1);
}

// The probe's output for these steps, run inside the namespace (made by
// the ICE tests' rig).
std::string probe(const vask_ice_test::Namespace& ns, const std::vector<std::string>& steps) {
  std::vector<std::string> argv = ns.exec_prefix();
  argv.push_back(LAN_PORT_PROBE);
  argv.insert(argv.end(), steps.begin(), steps.end());
  std::string out;
  vask_ice_test::run(argv, &out);
  return out;
}

TEST(LanPorts, FreePortSearchSkipsHeldPortsAndStopsAtItsSpan) {
  vask_ice_test::Namespace ns("lanp");
  ASSERT_FALSE(ns.ip.empty()) << "iproute2 is needed";
  ASSERT_TRUE(ns.made);
  EXPECT_EQ(probe(ns, {"avail:7777", "hold:7777", "avail:7777", "avail:0", "avail:65536", "find:7777:32", "find:0:0",
                      "find:70000:5"}),
            "1\nheld 1\n0\n0\n0\n7778\n7778\n7778\n");
  // 7777..7808 held: the default span of 32 finds nothing, a 33rd port is
  // the first free one.
  EXPECT_EQ(probe(ns, {"hold:7777-7808", "find:7777:32", "find:7777:0", "find:7777:-3", "find:7777:33",
                      "find:7790:1"}),
            "held 32\n-1\n-1\n-1\n7809\n-1\n");
  // From 65530 with span 32 only 65530..65535 are probed.
  EXPECT_EQ(probe(ns, {"find:65530:32", "hold:65530-65535", "find:65530:32", "find:65535:1"}),
            "65530\nheld 6\n-1\n-1\n");
}

TEST(LanPorts, GuestBindTakesTheFirstFreePortFrom7778) {
  vask_ice_test::Namespace ns("lanp");
  ASSERT_FALSE(ns.ip.empty()) << "iproute2 is needed";
  ASSERT_TRUE(ns.made);
  EXPECT_EQ(probe(ns, {"guest:64", "hold:7777-7778", "guest:64", "guest:16", "guest:15", "guest:0",
                      "hold:7779-7809", "guest:64"}),
            "0 0.0.0.0:7778\nheld 2\n0 0.0.0.0:7779\n0 0.0.0.0:7779\n-1 -\n-1 -\nheld 31\n-1 -\n");
}

}  // namespace
