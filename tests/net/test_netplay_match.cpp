// A match's start, shutdown and cold reset on 127.0.0.1: the transport
// rule and the hub's seat mapping, the seat plan and clamps a start makes,
// the refusals (before any socket opens where the identity is malformed),
// the handed-over ICE agents that every failure destroys, the memory-card
// blob and the sandboxes a guest or a host plays in; and the seat pads that
// reach the serial port from each publisher.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <utility>
#include <string>
#include <vector>

#include "net/netplay/netplay.h"
#include "net/netplay/netplay_config.h"
#include "net/netplay/netplay_match.h"
#include "runtime/mods/mod_netplay_profile.h"
#include "net/netplay/netplay_seats.h"
#include "net/rollback/netplay_rb.h"
#include "net/vask/vask_ice.h"
#include "net/vask/vask_proto.h"
#include "net/vask/vask_session.h"
#include "runtime/sio/memcard.h"
#include "runtime/sio/player_input.h"
#include "runtime/sio/sio.h"
#include "runtime/state/savestate.h"
#include "tests/net/vask_loopback.h"
#include "tests/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

// Port 0 in the bind address lets the system pick a free port, so matches in one process do not
// collide. The defaults are filled in first because the call would otherwise overwrite the fields
// set here. An empty peer suits a host that waits; a guest passes the address it dials.
PsxNetplayConfig lan_config(int slot, const char* peer = "") {
  PsxNetplayConfig c;
  psx_netplay_config_defaults(&c);
  c.enabled = 1;
  c.local_slot = slot;
  std::snprintf(c.bind, sizeof c.bind, "%s", "127.0.0.1:0");
  std::snprintf(c.peer, sizeof c.peer, "%s", peer);
  return c;
}

// A UDP port of 127.0.0.1 held for the life of the record.
struct HeldPort {
  vask_test::Peer peer;
  // Initialised from peer, so it must stay declared after it: members are built in declaration
  // order, and swapping the two would read a port that does not exist yet.
  int port = peer.port;
  std::string endpoint() const { return vask_test::loopback_text(port); }
};

// Returns the start's own code (0 on success, negative on a refusal) and replaces log with what
// went to stderr. Only stderr is taken, so a caller that also wants stdout wraps its own capture
// around this call. googletest allows one capture per stream at a time, so callers must not
// already be capturing stderr.
int start_captured(const PsxNetplayConfig& c, std::string* log) {
  testing::internal::CaptureStderr();
  const int r = psx_netplay_start(&c);
  *log = testing::internal::GetCapturedStderr();
  return r;
}

}  // namespace

TEST(NetplayTransport, DecisionFollowsTheRequestAndWhatIsAvailable) {
  // The transport column holds 0 for automatic, 1 for ICE asked and 2 for LAN asked. The expected
  // path is 0 for LAN, 1 for ICE, 2 for a host relay over ICE and -1 for a refusal.
  struct Case {
    const char* what;
    int transport, ice_host_relay, host_relay, force_relay, in_lobby, has_peer, ice, path;
  };
  // The rows pin an order of precedence as well as single answers. The host relay row also sets
  // force_relay and in_lobby with no peer, yet expects 0, so host relay is decided before the rule
  // that an input relay needs a peer. A host relay over ICE does not fall back: without ICE it
  // expects -1 even with host_relay and a peer set, whereas a plain ICE request without ICE falls
  // back to 0.
  const Case cases[] = {
      {"ICE host relay with ICE", 0, 1, 0, 0, 0, 0, 1, 2},
      {"ICE host relay, LAN forced", 2, 1, 0, 0, 0, 0, 1, -1},
      {"ICE host relay without ICE", 0, 1, 1, 0, 1, 1, 0, -1},
      {"host relay is LAN", 1, 0, 1, 1, 1, 0, 1, 0},
      {"LAN requested", 2, 0, 0, 1, 1, 0, 1, 0},
      {"input relay with a peer", 0, 0, 0, 1, 0, 1, 1, 0},
      {"input relay without a peer", 1, 0, 0, 1, 0, 0, 1, -1},
      {"lobby room without a peer", 0, 0, 0, 0, 1, 0, 1, -1},
      {"ICE asked and available", 1, 0, 0, 0, 0, 0, 1, 1},
      {"ICE asked, none in this build", 1, 0, 0, 0, 0, 1, 0, 0},
      {"automatic", 0, 0, 0, 0, 0, 0, 1, 0},
  };
  for (const Case& k : cases)
    EXPECT_EQ(psx_transport_decide(k.transport, k.ice_host_relay, k.host_relay, k.force_relay, k.in_lobby,
                                   k.has_peer, k.ice),
              k.path)
        << k.what;
}

TEST(NetplayTransport, HubSeatsMapToSessionSlotsOrNameWhyNot) {
  struct Case {
    const char* what;
    std::vector<int> port_map;  // empty: no map
    int seats, host_spectates;
    std::vector<int> lobby;
    int result, error;
    std::vector<int> slots;
  };
  // With a port map the slot is the index at which the lobby seat stands in the map: for {9, 5, 7,
  // -1, -1}, seat 7 is at index 2 and seat 5 at index 1, giving {2, 1}. In the next map row seat 6
  // stands nowhere, so it has no slot. Slot 0 belongs to the host, which is why a spectating host
  // shifts seats 0 and 1 to slots 1 and 2. With four seats, connections for 1 and 3 leave slot 2
  // without one, and that refuses the whole mapping.
  const std::vector<Case> cases = {
      {"plain seats", {}, 3, 0, {2, 1}, 0, kHubMapOk, {2, 1}},
      {"host spectates: seat + 1", {}, 3, 1, {0, 1}, 0, kHubMapOk, {1, 2}},
      {"port map picks the slot", {9, 5, 7, -1, -1}, 3, 0, {7, 5}, 0, kHubMapOk, {2, 1}},
      {"two connections for one seat", {}, 3, 0, {1, 1}, -1, kHubMapTwoConnections, {}},
      {"two seats on one slot by the map", {9, 5, 5, -1, -1}, 3, 0, {5, 6}, -1, kHubMapNoSlot, {}},
      {"negative lobby seat", {}, 3, 0, {-1, 2}, -1, kHubMapNoSlot, {}},
      {"seat 0 is the host's", {}, 3, 0, {0, 1}, -1, kHubMapNoSlot, {}},
      {"seat beyond the seats", {}, 3, 0, {1, 3}, -1, kHubMapNoSlot, {}},
      {"a slot left unconnected", {}, 4, 0, {1, 3}, -1, kHubMapSlotUnconnected, {}},
      {"one seat is no match", {}, 1, 0, {1}, -1, kHubMapBadArguments, {}},
      {"nine connections", {}, 10, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}, -1, kHubMapBadArguments, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // The error starts at -7, which no row expects, so a successful call must write kHubMapOk
    // itself to pass. The slot array has nine places because the largest row hands over nine
    // connections.
    int slots[9] = {}, error = -7;
    // The pointer and the flag that says a map exists are separate arguments; the loop keeps them
    // in step, and the call after the loop sets them against each other.
    const int r = psx_ice_hub_map_seats(k.port_map.empty() ? nullptr : k.port_map.data(), !k.port_map.empty(), k.seats,
                                        k.host_spectates, k.lobby.data(), int(k.lobby.size()), slots, &error);
    EXPECT_EQ(r, k.result);
    EXPECT_EQ(error, k.error);
    // The slots are compared only on success; the failing rows list none and make no promise about
    // what the array then holds.
    if (r == 0) {
      EXPECT_EQ(std::vector<int>(slots, slots + k.lobby.size()), k.slots);
    }
  }
  int slots[2], error = 0;
  EXPECT_EQ(psx_ice_hub_map_seats(nullptr, 1, 3, 0, std::vector<int>{1, 2}.data(), 2, slots, &error), -1);
  EXPECT_EQ(error, kHubMapBadArguments);  // a map claimed but missing
  EXPECT_STREQ(psx_ice_hub_map_error_text(kHubMapTwoConnections), "two connections for one seat");
  EXPECT_STREQ(psx_ice_hub_map_error_text(kHubMapOk), "ok");
  EXPECT_STREQ(psx_ice_hub_map_error_text(9), "unknown");
}

TEST(NetplayStart, SeatsSlotsAndDelayAreClampedIntoTheMatch) {
  struct Case {
    const char* what;
    int seats, host_spectates, slot, delay, mode;
    int want_seats, want_slot, want_delay;
    const char* log;  // a line the start must write ("" none)
  };
  // A row changes one input and gives the value after clamping: slot 7 of two seats becomes 1, the
  // last seat; -3 becomes 0; delay 33 becomes 20 and -4 becomes 0. Five seats survive only while
  // the host spectates, as four then play. Rollback raises a delay of 3 to 5 but leaves 0 alone,
  // so 0 is not treated as merely a short delay.
  const Case cases[] = {
      {"five seats become four", 5, 0, 0, 2, 0, 4, 0, 2, "transport=lan"},
      {"five stay five while the host spectates", 5, 1, 0, 2, 0, 5, 0, 2, "HOST SPECTATES"},
      {"one seat becomes two", 1, 0, 0, 2, 0, 2, 0, 2, ""},
      {"slot past the seats", 2, 0, 7, 2, 0, 2, 1, 2, ""},
      {"negative slot and delay", 2, 0, -3, -4, 0, 2, 0, 0, ""},
      {"delay above 20", 2, 0, 0, 33, 0, 2, 0, 20, ""},
      {"rollback lifts a short delay", 2, 0, 0, 3, 1, 2, 0, 5, "rb session delay floor 3 → 5 (rollback min)"},
      {"rollback keeps no delay", 2, 0, 0, 0, 1, 2, 0, 0, "mode=rollback"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // A nonzero slot, -3 included, gets a peer to dial, and slot 0 gets none. The test sets up
    // nothing to answer at that address: a start returns once it is set up and does not wait for
    // the other side.
    PsxNetplayConfig c = lan_config(k.slot, k.slot ? "127.0.0.1:9" : "");
    c.seats = k.seats;
    c.host_spectates = k.host_spectates;
    c.input_delay = k.delay;
    c.mode = k.mode;
    std::string log;
    // Start lines may go to either stream, so stdout is captured around the stderr capture and
    // both texts are joined before the search. The expected line may then come from either one.
    testing::internal::CaptureStdout();
    ASSERT_EQ(start_captured(c, &log), 0) << log;
    log += testing::internal::GetCapturedStdout();
    EXPECT_EQ(psx_netplay_active(), 1);
    EXPECT_EQ(g_np.seat_count, k.want_seats);
    // The slot count is kept apart from g_np.seat_count and has to follow the clamped value, not
    // the requested one.
    EXPECT_EQ(g_np_slot_count, k.want_seats);
    EXPECT_EQ(g_np.local_slot, k.want_slot);
    EXPECT_EQ(g_np.input_delay, k.want_delay);
    EXPECT_EQ(g_np.rollback, k.mode);
    if (k.log[0]) {
      EXPECT_NE(log.find(k.log), std::string::npos) << log;
    }
    // The scheduler is bound in every mode, the engine only in rollback.
    ASSERT_NE(np_sched_binding(), nullptr);
    EXPECT_EQ(np_sched_binding()->input_delay, k.want_delay);
    EXPECT_EQ(psx_netplay_rb_binding() != nullptr, k.mode == 1);
    // Each row starts a new match in the same global state, so it has to be shut down before the
    // next row. The checks after it prove that both bindings go away, also the scheduler's, which
    // is present without rollback.
    psx_netplay_shutdown();
    EXPECT_EQ(psx_netplay_active(), 0);
    EXPECT_EQ(np_sched_binding(), nullptr);
    EXPECT_EQ(psx_netplay_rb_binding(), nullptr);
  }
}

TEST(NetplayStart, PeersOnLoopbackStartPointToPointOrAsAHub) {
  // A two-seat host binds a point-to-point session; a three-seat host
  // without a peer binds a hub; a guest dials its host. Each start names
  // its transport and its endpoints.
  struct Case {
    const char* what;
    int seats, slot;
    bool peer;
    const char* arch;
  };
  HeldPort host;  // only an address for the guest to aim at
  const Case cases[] = {{"two-seat host", 2, 0, false, "p2p"},
                        {"three-seat host", 3, 0, false, "host_relay"},
                        {"guest", 2, 1, true, "p2p"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // The endpoint text is a temporary that lives until the end of this statement. That is long
    // enough, because lan_config copies it into the peer field.
    PsxNetplayConfig c = lan_config(k.slot, k.peer ? host.endpoint().c_str() : "");
    c.seats = k.seats;
    std::string log;
    ASSERT_EQ(start_captured(c, &log), 0) << log;
    EXPECT_NE(log.find("psx_netplay: started transport=lan slot=" + std::to_string(k.slot)), std::string::npos) << log;
    EXPECT_STREQ(g_np_diag_arch, k.arch);
    // Two seats give a direct session even for the host; the hub flag is expected only from three
    // seats up.
    EXPECT_EQ(g_np.session->transport.hub, k.seats > 2 ? 1 : 0);
    EXPECT_EQ(g_np.is_host, k.slot == 0);
    EXPECT_STREQ(g_np.match, "direct_ip");
    psx_netplay_shutdown();
  }
}

TEST(NetplayStart, RefusalsComeBeforeAnySocketOpens) {
  HeldPort held;  // a start that reached its bind would fail with -3 on it
  struct Case {
    const char* what;
    void (*edit)(PsxNetplayConfig*);
    // The codes separate the reasons: -1 for a match that is not enabled or a spectator without a
    // usable relay slot, -4 for a transport that cannot be used, -5 for a bad session value or a
    // missing ICE handover. None may be -3, the code of a failed bind, since the bind address
    // given here is already taken.
    int code;
    const char* log;
  };
  const Case cases[] = {
      {"not enabled", [](PsxNetplayConfig* c) { c->enabled = 0; }, -1, ""},
      {"session value of 63 characters",
       [](PsxNetplayConfig* c) { std::snprintf(c->session_value, sizeof c->session_value, "%s", std::string(63, 'a').c_str()); },
       -5, ""},
      {"session value with a g",
       [](PsxNetplayConfig* c) {
         // The length is the right 64, so the one letter outside the hexadecimal digits is the
         // only thing that can refuse this value. The row before it covers the opposite case,
         // valid digits but one too few.
         std::string v(64, '0');
         v[10] = 'g';
         std::snprintf(c->session_value, sizeof c->session_value, "%s", v.c_str());
       },
       -5, ""},
      {"spectator with relay slot below the seats",
       [](PsxNetplayConfig* c) {
         // Relay slots below the seat count belong to players. With two seats, slot 1 is too low,
         // and the next row shows that 256 is too high.
         c->spectator = 1;
         c->relay_slot = 1;
       },
       -1, "spectator without a usable relay slot (1, seats=2)"},
      {"spectator with relay slot 256",
       [](PsxNetplayConfig* c) {
         c->spectator = 1;
         c->relay_slot = 256;
       },
       -1, "spectator without a usable relay slot (256, seats=2)"},
      {"input relay without a peer", [](PsxNetplayConfig* c) { c->force_input_relay = 1; }, -4,
       "needs a peer or SFU endpoint"},
      {"host relay over ICE without a stash", [](PsxNetplayConfig* c) { c->ice_host_relay = 1; }, -5,
       "host relay over ICE refused: no ICE connection was handed over for this launch"},
      {"host relay over ICE on a LAN transport",
       [](PsxNetplayConfig* c) {
         c->ice_host_relay = 1;
         c->transport = 2;
       },
       -4, "host relay over ICE refused (PSX_NET_TRANSPORT=lan forces UDP)"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    PsxNetplayConfig c = lan_config(0);
    std::snprintf(c.bind, sizeof c.bind, "%s", held.endpoint().c_str());
    k.edit(&c);
    std::string log;
    EXPECT_EQ(start_captured(c, &log), k.code);
    if (k.log[0]) {
      EXPECT_NE(log.find(k.log), std::string::npos) << log;
    }
    // A refusal must leave no session behind, otherwise the next row would start on top of a
    // half-built match.
    EXPECT_EQ(g_np.session, nullptr);
    EXPECT_EQ(psx_netplay_active(), 0);
  }
  // An upper-case session value is the same value, and the held port then
  // fails the LAN start itself.
  PsxNetplayConfig c = lan_config(0);
  std::snprintf(c.bind, sizeof c.bind, "%s", held.endpoint().c_str());
  std::snprintf(c.session_value, sizeof c.session_value, "%s", std::string(64, 'F').c_str());
  std::string log;
  EXPECT_EQ(start_captured(c, &log), -3);
  EXPECT_EQ(g_np.session, nullptr);
}

namespace {
// Agents in the order they were destroyed. Comparing the whole vector catches a missed agent, one
// destroyed twice and a changed order.
std::vector<vask_ice_agent*> g_destroyed;
void count_destroy(vask_ice_agent* a) { g_destroyed.push_back(a); }
// Makes distinct non-null addresses, such as 0x30 for n = 3, with no object behind them. They may
// only be compared, so count_destroy has to be installed before any of them is put into the stash.
vask_ice_agent* fake_agent(uintptr_t n) { return reinterpret_cast<vask_ice_agent*>(n * 16); }
}  // namespace

TEST(NetplayStart, HandedOverIceAgentsAreDestroyedOnEveryFailure) {
  // Installed before the first stash is filled, because the real destroy function would read
  // memory through these made-up pointers.
  psx_netplay_set_ice_agent_destroy_for_test(count_destroy);
  HeldPort held;
  struct Case {
    const char* what;
    void (*edit)(PsxNetplayConfig*);
    int code;
  };
  // The rows fail at successively later stages: before anything is set up, at the session value,
  // at the seating of the handed-over players, and at the bind. The start owns the stash from its
  // first check on, so even a match that is not enabled must destroy the agents.
  const Case cases[] = {
      {"not enabled", [](PsxNetplayConfig* c) { c->enabled = 0; }, -1},
      {"bad session value", [](PsxNetplayConfig* c) { std::snprintf(c->session_value, 65, "%s", "abc"); }, -5},
      // Lobby seats 0 and 1 of a two-seat match: seat 0 has no session slot.
      {"host relay over ICE that cannot seat the players", [](PsxNetplayConfig* c) { c->ice_host_relay = 1; }, -5},
      {"LAN bind fails", [](PsxNetplayConfig*) {}, -3},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    g_destroyed.clear();
    const vask_host_ice_seat hub[2] = {{0, fake_agent(1), "a"}, {1, fake_agent(2), "b"}};
    // Stashes the two hub agents together with a third, separate agent, so the check below covers
    // both kinds of handover at once.
    psx_netplay_ice_stash_put_for_test(hub, 2, fake_agent(3), 1);
    ASSERT_EQ(psx_netplay_ice_stash_held(), 1);
    PsxNetplayConfig c = lan_config(0);
    // Only the last row gets as far as this bind; its edit changes nothing, so the taken port is
    // what fails it.
    std::snprintf(c.bind, sizeof c.bind, "%s", held.endpoint().c_str());
    k.edit(&c);
    std::string log;
    EXPECT_EQ(start_captured(c, &log), k.code);
    EXPECT_EQ(psx_netplay_ice_stash_held(), 0);
    // The hub agents go first in seat order, then the separate one, each exactly once.
    EXPECT_EQ(g_destroyed, (std::vector<vask_ice_agent*>{fake_agent(1), fake_agent(2), fake_agent(3)}));
  }
  // Without a lobby nothing is handed over: the stash stays empty.
  EXPECT_EQ(psx_netplay_ice_stash_from_lobby(), 0);
  EXPECT_EQ(psx_netplay_ice_stash_held(), 0);
  // Removes the recorder so that later tests in this process do not end up in it.
  psx_netplay_set_ice_agent_destroy_for_test(nullptr);
}

TEST(NetplayStart, OccupiedSeatsNameThePeersWhoseDigestsAreAwaited) {
  struct Case {
    int seats, slot;
    unsigned occupied;
    unsigned peers;
    bool sparse_line;
  };
  // The peers are a bit mask of seats without the local one. An occupied mask of 0 means every
  // seat is taken: four seats are 0xF, and removing seat 1 leaves 0xD. A mask that is given
  // narrows this, so 0x4 leaves only seat 2 to wait for, and just then the line about sparse seats
  // is expected.
  const Case cases[] = {{2, 0, 0, 0x2, false}, {4, 1, 0, 0xD, false}, {4, 0, 0x4, 0x4, true}, {3, 2, 0x1, 0x1, true}};
  HeldPort host;
  for (const Case& k : cases) {
    PsxNetplayConfig c = lan_config(k.slot, k.slot ? host.endpoint().c_str() : "");
    c.seats = k.seats;
    c.occupied_mask = k.occupied;
    std::string log;
    ASSERT_EQ(start_captured(c, &log), 0) << log;
    EXPECT_EQ(g_np_peer_seats, k.peers) << k.seats << " " << k.occupied;
    EXPECT_EQ(log.find("sparse seats get local neutral inputs") != std::string::npos, k.sparse_line) << log;
    psx_netplay_shutdown();
  }
}

namespace {
// Stands in for the multitap probe and reports one on ports 2 and 3, leaving the first two ports
// as plain pads.
int always_on_multitap(int port) { return port >= 2 ? 1 : 0; }

// Builds an input record by hand. Buttons go low byte first, so 0xFFF7 is stored as F7 FF; then
// come the four stick bytes, of which only the first varies while the rest stay centred at 0x80,
// and the pad type sits at index 6. A length of 6 therefore ends just before the type. Button bits
// are active low: 0xFFFF is nothing pressed and 0x0000 is everything pressed.
vask_input_entry entry(uint32_t tick, uint16_t buttons, uint8_t lx, uint8_t type, uint16_t length = 8) {
  vask_input_entry e{};
  e.tick = tick;
  e.length = length;
  e.payload[0] = uint8_t(buttons);
  e.payload[1] = uint8_t(buttons >> 8);
  e.payload[2] = lx;
  e.payload[3] = e.payload[4] = e.payload[5] = 0x80;
  e.payload[6] = type;
  e.payload[7] = 1;
  e.valid = 1;
  return e;
}

// Sets up the seat state of a match without starting one, so the seat code runs with no socket or
// session. The clear has to come first, as it would wipe the fields set after it. Slots beyond the
// given map become -1, and an empty map turns mapping off. All ports are disconnected at the end,
// so a port found connected later was connected by the code under test.
void match_shape(int seats, int host_spectates, std::vector<int> map = {}) {
  psx_netplay_state_clear();
  g_np.seat_count = seats;
  g_np_host_spectates = host_spectates;
  g_np_port_map_valid = map.empty() ? 0 : 1;
  for (int s = 0; s < kNetplayMaxPortSlots; ++s) g_np_port_of_slot[s] = s < int(map.size()) ? map[size_t(s)] : -1;
  vask_ih_reset(&g_np.input_hist, seats);
  np_sim_pad_cache_clear();
  sio_netplay_canonicalize_session_pads(4);
  for (int p = 0; p < 4; ++p) sio_set_pad_connected(p, 0);
}
}  // namespace

TEST(NetplaySeats, PortCountAndMultitapFollowTheSeats) {
  struct Case {
    const char* what;
    std::vector<int> map;
    int host_spectates, n;
    int ports, multitap;
  };
  // Without a map the count is the playing seats, held between 2 and 4: a spectating host takes
  // one off, so five seats give 4 ports. With a map it is the highest mapped port plus one under
  // the same limits: {1, 0} gives 2 even for three seats, {2, 0} gives 3 for two seats, and a port
  // 4 would give 5 and is held to 4. More than two ports need the multitap.
  const std::vector<Case> cases = {
      {"no seats", {}, 0, 0, 2, 0},
      {"two seats", {}, 0, 2, 2, 0},
      {"three seats", {}, 0, 3, 3, 1},
      {"five seats", {}, 0, 5, 4, 1},
      {"host spectates three", {}, 1, 3, 2, 0},
      {"host spectates four", {}, 1, 4, 3, 1},
      {"host spectates five", {}, 1, 5, 4, 1},
      {"map up to port 1", {1, 0, -1, -1, -1}, 0, 3, 2, 0},
      {"map up to port 4", {0, 4, 1, -1, -1}, 0, 3, 4, 1},
      {"map up to port 2", {2, 0, -1, -1, -1}, 0, 2, 3, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    match_shape(5, k.host_spectates, k.map);
    // Starts at -1, a value no row expects, so the call has to write the flag also when the answer
    // is 0.
    int multitap = -1;
    EXPECT_EQ(force_session_pads_connected(k.n, &multitap), k.ports);
    EXPECT_EQ(multitap, k.multitap);
    // The ports beyond the count are checked too: a pad connected there would show the game a
    // player who is not in the match.
    for (int p = 0; p < 4; ++p) EXPECT_EQ(sio_get_pad_connected(p), p < k.ports ? 1 : 0) << p;
  }
  psx_netplay_state_clear();
}

TEST(NetplaySeats, PublishedPadsReachTheSeatsPortsOnly) {
  uint8_t sticks[4];
  // Session rows: two seats play, a third record is past the seat count.
  match_shape(2, 0);
  const vask_input_entry row[3] = {entry(0, 0xFFF7, 0x20, kPadAnalog), entry(0, 0xBFFF, 0x80, kPadDigital),
                                   entry(0, 0x0000, 0x10, kPadAnalog)};
  // A marker on port 2. The third record would overwrite it with 0x0000 if the publisher went by
  // the number of records and not by the seats of the match.
  sio_set_pad_state_slot(2, 0x1234);
  host_publish(0, row, 3, nullptr);
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFF7);
  EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xBFFF);
  EXPECT_EQ(sio_get_pad_buttons_slot(2), 0x1234);  // seat 2 is not in the match
  PsxNetPad got;
  ASSERT_EQ(psx_netplay_sim_pad(0, &got), 1);  // tick 0 is the current one without a session
  EXPECT_EQ(got.buttons, 0xFFF7);
  ASSERT_EQ(psx_netplay_sim_pad(2, &got), 1);  // cached all the same
  EXPECT_EQ(got.buttons, 0x0000);
  // A record too short for a pad, or not valid, gives the neutral pad.
  vask_input_entry short_row[2] = {entry(0, 0x0000, 0x20, kPadAnalog, 6), entry(0, 0x0000, 0x20, kPadAnalog)};
  short_row[1].valid = 0;
  host_publish(0, short_row, 2, nullptr);
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
  EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFFF);

  // A multitap port without multitap analog shows a digital copy.
  np_seats_set_multitap_probe_for_test(always_on_multitap);
  match_shape(4, 0);
  sio_set_multitap_analog(0);
  // The stick arguments are signed offsets from the centre, unlike the raw bytes of a record. With
  // multitap analog off the buttons still pass but the sticks read 0x80; with it on, 0x30 arrives
  // as 0x80 + 0x30 = 0xB0.
  np_rb_apply_frame_slot(2, 7, 0xFFDF, 0x30, -0x30, kPadAnalog, 0, 0);
  EXPECT_EQ(sio_get_pad_buttons_slot(2), 0xFFDF);
  sio_get_pad_sticks(2, sticks);
  EXPECT_EQ(std::vector<int>(sticks, sticks + 4), (std::vector<int>{0x80, 0x80, 0x80, 0x80}));
  sio_set_multitap_analog(1);
  np_rb_apply_frame_slot(2, 7, 0xFFDF, 0x30, -0x30, kPadAnalog, 0, 0);
  sio_get_pad_sticks(2, sticks);
  EXPECT_EQ(sticks[0], 0xB0);
  sio_set_multitap_analog(0);
  // The probe and the analog switch are not part of match_shape, so they are put back here before
  // the next match is shaped.
  np_seats_set_multitap_probe_for_test(nullptr);

  // The rollback engine's seats: 4 is cached but not applied in a
  // two-seat match; 5 and negative seats are ignored.
  match_shape(2, 0);
  sio_set_pad_state_slot(3, 0x4321);
  np_rb_apply_frame_slot(3, 0, 0x0F0F, 0, 0, 9, 0, 0);
  EXPECT_EQ(sio_get_pad_buttons_slot(3), 0x4321);
  ASSERT_EQ(psx_netplay_sim_pad(3, &got), 1);
  EXPECT_EQ(got.buttons, 0x0F0F);
  EXPECT_EQ(got.type, kPadDigital);  // type 9 reads as digital
  np_rb_apply_frame_slot(5, 0, 0x0000, 0, 0, 0, 0, 0);
  np_rb_apply_frame_slot(-1, 0, 0x0000, 0, 0, 0, 0, 0);
  EXPECT_EQ(psx_netplay_sim_pad(5, &got), 0);
  // A pad cached for another tick is not the current one.
  np_rb_apply_frame_slot(1, 9, 0x0000, 0, 0, 0, 0, 0);
  EXPECT_EQ(psx_netplay_sim_pad(1, &got), 0);

  // The history publisher skips a seat without a frame: its port and cache
  // entry stay as they were.
  match_shape(2, 1);  // the host spectates: seat 1 plays port 0
  vask_input_frame f;
  PsxNetPad p;
  p.buttons = 0xFFEF;
  // Files the pad under tick 4, the tick published below. Only seat 1 gets a frame, which leaves
  // seat 0 as the one to be skipped.
  netplay_ih_pad_to_frame(&p, 4, 0, &f);
  ASSERT_EQ(vask_ih_put(&g_np.input_hist, 1, &f), 1);
  // Gives seat 0 a cache entry for tick 0 that the publish below must leave alone. The port value
  // 0xFFEF checked afterwards also shows that 0xAAAA did not stay on port 0.
  np_rb_apply_frame_slot(0, 0, 0xAAAA, 0, 0, 0, 0, 0);  // seat 0 has no port while the host spectates
  sio_set_pad_state_slot(1, 0x5555);
  // Returns 2 although only seat 1 has a frame and only port 0 changes, so the result must not be
  // read as the number of pads written.
  EXPECT_EQ(np_publish_hist_sio(4), 2);
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFEF);
  EXPECT_EQ(sio_get_pad_buttons_slot(1), 0x5555);
  ASSERT_EQ(psx_netplay_sim_pad(0, &got), 1);  // seat 0 kept its entry of tick 0
  EXPECT_EQ(got.buttons, 0xAAAA);

  // A cold reset forgets every cached pad.
  psx_netplay_cold_reset();
  EXPECT_EQ(psx_netplay_sim_pad(0, &got), 0);
  psx_netplay_state_clear();
}

namespace {
// Reads the bytes without newline translation, so card images compare exactly. A file that cannot
// be opened gives an empty string and no error.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
// Writes a full-size card image whose fill byte tells later whose card is in play. The stream is a
// temporary, so the file is closed and complete when the statement ends and can be mounted
// straight away.
void write_card(const fs::path& p, char fill) {
  std::string image(kMemcardBytes, fill);
  image[0] = 'M', image[1] = 'C';
  std::ofstream(p, std::ios::binary) << image;
}
// Asks the card module which file a slot plays; the index counts from 0, so card 2 is index 1.
// Callers turn the pointer into a std::string at once and do not hold it across a change of card.
const char* card_path(int card) {
  const char* path = "";
  memcard_debug_info(card, &path, nullptr, nullptr, nullptr);
  return path;
}
}  // namespace

TEST(NetplaySaves, SandboxesKeepThePlayersOwnSavesAndComeBackAtShutdown) {
  const fs::path root = test_scratch_dir("netplay_saves") / "saves";
  const fs::path cards = test_scratch_dir("netplay_saves") / "cards";
  fs::create_directories(root);
  fs::create_directories(cards);
  write_card(cards / "card1.mcd", 'a');
  write_card(cards / "card2.mcd", 'b');
  // The images are kept in memory before any match runs, since the files themselves are what a
  // broken sandbox would change.
  const std::string own1 = read_file(cards / "card1.mcd"), own2 = read_file(cards / "card2.mcd");
  // These strings own the text that the slot specs point into and that is compared after each
  // shutdown, so they must outlive the specs.
  const std::string card1 = (cards / "card1.mcd").string(), card2 = (cards / "card2.mcd").string();
  const MemcardSlotSpec specs[2] = {{card1.c_str(), 1}, {card2.c_str(), 1}};
  memcard_init_slots(cards.string().c_str(), specs);
  savestate_configure(root.string().c_str(), 0x1234, 0x80010000u, "openbios", 77);
  // Only the address of this int is used, to check that the binding survives both shutdowns.
  // Nothing may read a CPU state through it.
  static int cpu_stand_in;
  CPUState* cpu = reinterpret_cast<CPUState*>(&cpu_stand_in);
  psx_netplay_bind_cpu(cpu);
  HeldPort host;

  // A guest: cards and save states move into <root>/netplay; the guest's
  // own files are never written.
  testing::internal::CaptureStdout();
  std::string log;
  ASSERT_EQ(start_captured(lan_config(1, host.endpoint().c_str()), &log), 0) << log;
  psx_netplay_bind_guest_saves();
  psx_netplay_bind_guest_saves();  // once is enough
  EXPECT_NE(testing::internal::GetCapturedStdout().find("tolvane: netplay guest sandbox -> " + (root / "netplay").string()),
            std::string::npos);
  // The value is the 0x1234 given to savestate_configure above, so the started match took its
  // integrity value from the save state settings.
  EXPECT_EQ(g_np.save_integrity[0], 0x1234u);
  EXPECT_EQ(std::string(savestate_dir()), (root / "netplay").string());
  EXPECT_EQ(std::string(card_path(0)), (root / "netplay" / "card1.mcd").string());
  EXPECT_EQ(std::string(card_path(1)), (root / "netplay" / "card2.mcd").string());
  uint8_t sector[128];
  std::memset(sector, 0x5A, sizeof sector);
  ASSERT_EQ(memcard_write_sector(0, 5, sector), 0);
  // The flush forces the write out to a file. Without it the player's own card could look
  // untouched merely because nothing had been written yet.
  memcard_flush(0);
  EXPECT_EQ(read_file(cards / "card1.mcd"), own1);
  psx_netplay_shutdown();
  EXPECT_EQ(read_file(cards / "card1.mcd"), own1);
  EXPECT_EQ(std::string(card_path(0)), card1);
  EXPECT_EQ(std::string(card_path(1)), card2);
  EXPECT_EQ(std::string(savestate_root_dir()), root.string());
  EXPECT_EQ(std::string(savestate_bios_token()), "openbios");  // the BIOS folder is back too
  EXPECT_EQ(std::string(savestate_dir()), (root / "openbios").string());
  uint8_t back[128];
  // Sector 5 starts at byte 5 * 128 = 640, well past the two header letters, so the player's own
  // card holds the fill letter there. Reading 0x5A would mean the sandbox image was still mounted
  // under the restored path.
  ASSERT_EQ(memcard_read_sector(0, 5, back), 0);
  EXPECT_EQ(back[0], uint8_t('a'));  // the guest's own card is in play again
  EXPECT_EQ(g_np.cpu, cpu);

  // A host with the guest's card: card 2 plays the guest card file, card 1
  // and the save folder stay.
  PsxNetplayConfig hc = lan_config(0);
  hc.guest_memcard = 1;
  testing::internal::CaptureStdout();
  ASSERT_EQ(start_captured(hc, &log), 0) << log;
  psx_netplay_bind_guest_saves();
  // Ends the capture and drops the text; the host part checks paths and bytes only.
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::string(card_path(1)), (root / "netplay" / "guest_card2.mcd").string());
  EXPECT_EQ(std::string(card_path(0)), card1);
  ASSERT_EQ(memcard_write_sector(1, 3, sector), 0);
  memcard_flush(1);
  EXPECT_EQ(read_file(cards / "card2.mcd"), own2);
  psx_netplay_shutdown();
  EXPECT_EQ(std::string(card_path(1)), card2);
  EXPECT_EQ(read_file(cards / "card2.mcd"), own2);
  EXPECT_EQ(g_np.cpu, cpu);
  psx_netplay_bind_cpu(nullptr);
  memcard_shutdown();
}

TEST(NetplaySaves, CardBlobCarriesBothCardsBehindTheirPresentBytes) {
  const fs::path cards = test_scratch_dir("netplay_saves") / "blob";
  fs::create_directories(cards);
  write_card(cards / "card1.mcd", 'q');
  const std::string card1 = (cards / "card1.mcd").string();
  // The second slot is absent on purpose: the blob must still reserve room for it.
  const MemcardSlotSpec specs[2] = {{card1.c_str(), 1}, {nullptr, 0}};
  memcard_init_slots(cards.string().c_str(), specs);
  ASSERT_EQ(memcard_is_present(0), 1);
  ASSERT_EQ(memcard_is_present(1), 0);
  uint32_t crc = 0;
  uint8_t* blob = nullptr;
  // The size is 4 leading bytes plus two card images of 131072 bytes, 262148 in all. It does not
  // depend on which cards are present, so both sides can expect the same length.
  ASSERT_EQ(np_mc_blob_crc(&crc, &blob), 262148u);
  ASSERT_NE(blob, nullptr);
  EXPECT_EQ(blob[0], 1);
  EXPECT_EQ(blob[1], 0);
  EXPECT_EQ(blob[2] | blob[3], 0);
  // Byte 104 of the blob is byte 100 of the first card, past the two header letters, so it shows
  // the fill.
  EXPECT_EQ(blob[4 + 100], uint8_t('q'));
  bool second_zero = true;
  // An absent card is sent as zeros. Leftover memory here would change the checksum from run to
  // run and make equal cards look different.
  for (uint32_t i = 4 + kMemcardBytes; i < 262148u; ++i) second_zero = second_zero && blob[i] == 0;
  EXPECT_TRUE(second_zero);
  // The checksum runs over the whole blob including the leading bytes, so a missing card and a
  // present card full of zeros give different input.
  EXPECT_EQ(crc, vask_checksum(blob, 262148u));
  // The blob passes to the caller, who releases it with free and not with delete.
  std::free(blob);
  uint32_t again = 0;
  EXPECT_EQ(np_mc_blob_crc(&again, nullptr), 262148u);  // the bytes are optional
  EXPECT_EQ(again, crc);
  memcard_shutdown();
}

TEST(NetplayStart, TitleProfileMustBeCommittedAndMayForceDelaySync) {
  static PSXModNetplayProfile profile{};
  profile.id = "kestrova.test";
  profile.version = "2.0";
  profile.rollback_supported = 0;
  ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);
  PsxNetplayConfig c = lan_config(0);
  // Asks for rollback although the profile does not support it; the successful start below must
  // fall back to delay sync, which leaves g_np.rollback at 0.
  c.mode = 1;
  c.session_id = 5;
  std::string log;
  EXPECT_EQ(start_captured(c, &log), -1);
  EXPECT_NE(log.find("tolvane: title netplay profile was not committed"), std::string::npos) << log;
  // The same configuration now starts, so committing the profile is the only thing the first
  // attempt lacked.
  psx_mod_netplay_set_active(1);
  ASSERT_EQ(start_captured(c, &log), 0) << log;
  EXPECT_NE(log.find("tolvane: trusted netplay profile forces delay-sync"), std::string::npos) << log;
  EXPECT_EQ(g_np.rollback, 0);
  // The profile's version is mixed into the session id every peer sends.
  EXPECT_EQ(g_np.session_id, psx_mod_netplay_session_id(5));
  EXPECT_NE(g_np.session_id, 5u);
  psx_netplay_shutdown();
  // Registration is global to the process. Left in place, the profile would change the mode and
  // the session id of later starts.
  psx_mod_netplay_clear_for_test();
}

namespace {

// Sets environment variables for one scope and restores what was there.
struct EnvScope {
  std::vector<std::pair<std::string, std::string>> saved;
  std::vector<std::string> unset_after;
  // The old value is copied into a string before setenv runs, since setenv may invalidate the
  // pointer getenv returned. Variables that did not exist are listed apart, because restoring them
  // as empty strings would not be the same as unset. Name a variable once per scope: a second
  // entry would save the value the first one had just set.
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

}  // namespace

// The ICE peer-to-peer path: TURN or the explicit STUN-only override, and
// relay-only only with TURN. The STUN server is always named (the public
// default is never looked up); the TURN password is printed nowhere and not
// kept in the state.
TEST(NetplayStart, TheIcePathNeedsTurnOrTheStunOnlyOverride) {
  // A distinctive text that the test searches for in the output, so one stray print of the
  // password fails a row.
  constexpr const char* kPass = "pw-7c1e5b";
  struct Case {
    const char* what;
    // The list does not own its pairs. The arrays behind it live as long as cases because they are
    // written directly in its initialiser; a Case filled from a list built elsewhere would dangle.
    std::initializer_list<std::pair<const char*, const char*>> env;
    int code;
    const char* log;
  };
  const Case cases[] = {
      {"STUN only", {}, -4,
       "psx_netplay: ICE STUN-only (no TURN) stun=127.0.0.1:19302 bind="},
      {"force TURN without credentials", {{"PSX_NET_ALLOW_STUN_ONLY", "1"}, {"PSX_NET_FORCE_TURN", "1"}}, -4,
       "psx_netplay: FORCE_TURN requires Coturn credentials (lobby get_turn_credentials or PSX_NET_TURN_*)"},
      {"STUN only allowed", {{"PSX_NET_ALLOW_STUN_ONLY", "1"}}, 0, "psx_netplay: started transport=ice"},
      {"TURN", {{"PSX_NET_TURN_HOST", "127.0.0.1"}, {"PSX_NET_TURN_USER", "vask"}, {"PSX_NET_TURN_PASS", kPass},
                {"PSX_NET_TURN_PORT", "3479"}}, 0,
       "psx_netplay: ICE stun=127.0.0.1:19302 turn=127.0.0.1:3479 user=vask bind="},
      {"TURN, relay only", {{"PSX_NET_TURN_HOST", "127.0.0.1"}, {"PSX_NET_TURN_USER", "vask"},
                            {"PSX_NET_TURN_PASS", kPass}, {"PSX_NET_FORCE_TURN", "1"}}, 0,
       "psx_netplay: FORCE_TURN — ICE will use relay-only candidates"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Two scopes, because the STUN host applies to every row. They unwind in reverse order, so the
    // row's own variables are restored first and the shared one last.
    EnvScope base({{"PSX_NET_STUN_HOST", "127.0.0.1"}});
    EnvScope env(k.env);
    PsxNetplayConfig c = lan_config(0);
    c.transport = 1;
    std::string log;
    testing::internal::CaptureStdout();
    EXPECT_EQ(start_captured(c, &log), k.code);
    log += testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find(k.log), std::string::npos) << log;
    EXPECT_EQ(log.find(kPass), std::string::npos) << log;
    // Checked after refused starts as well, so the password must be wiped on the failing paths and
    // not only once a session runs.
    EXPECT_EQ(g_np.turn_password[0], '\0');
    if (k.code == 0) {
      EXPECT_EQ(g_np.ice, 1);
      EXPECT_STREQ(psx_netplay_transport_name(), "ice");
      EXPECT_NE(log.find("peer=(ice)"), std::string::npos) << log;
      // The output of the shutdown is searched too, because closing the agent is another moment at
      // which credentials could be printed.
      testing::internal::CaptureStderr();
      psx_netplay_shutdown();
      log = testing::internal::GetCapturedStderr();
      EXPECT_EQ(log.find(kPass), std::string::npos) << log;
    } else {
      EXPECT_EQ(g_np.session, nullptr);
    }
  }
}

namespace {

struct QueuedSignal {
  int type, flag, sender;
  std::string text;
};
std::vector<QueuedSignal> g_signals;

// Hands out the queued signals oldest first, returning 1 for each and 0 once the queue is empty,
// which ends the drain. The entry is copied before the erase, as a reference to it would be left
// dangling. Text longer than size is cut off by snprintf and still terminated.
int poll_queued(int* type, int* flag, int* sender, char* text, int size) {
  if (g_signals.empty()) return 0;
  const QueuedSignal q = g_signals.front();
  g_signals.erase(g_signals.begin());
  *type = q.type;
  *flag = q.flag;
  *sender = q.sender;
  std::snprintf(text, size_t(size), "%s", q.text.c_str());
  return 1;
}

}  // namespace

// On a two-seat ICE match only the other player's signals reach the agent:
// another room member (or a sender the lobby could not seat) could
// otherwise hijack the path or restart it.
TEST(NetplayStart, OnlyTheOtherPlayersSignalsReachTheIceAgent) {
  // Without the STUN-only override this start would be refused with -4 and there would be no agent
  // to test.
  EnvScope env({{"PSX_NET_STUN_HOST", "127.0.0.1"}, {"PSX_NET_ALLOW_STUN_ONLY", "1"}});
  PsxNetplayConfig c = lan_config(0);
  c.transport = 1;
  std::string log;
  ASSERT_EQ(start_captured(c, &log), 0) << log;
  ASSERT_NE(g_np.session, nullptr);
  const std::string cand = "a=candidate:1 1 UDP 2015364095 127.0.0.1 9 typ host";
  // The local slot is 0, so of the senders 1, 2, -1, 0 and 1 only the two entries from 1 count,
  // giving the 2 candidates expected below. The text is the same in all five, so nothing but the
  // sender can decide. Sender 0 is the local player itself and is dropped as well.
  g_signals = {{3, 255, 1, cand}, {3, 255, 2, cand}, {3, 255, -1, cand}, {3, 255, 0, cand}, {3, 255, 1, cand}};
  psx_netplay_set_signal_source_for_test(poll_queued);
  drain_lobby_signals();
  psx_netplay_set_signal_source_for_test(nullptr);
  // Refused signals are taken off the queue like the accepted ones. If they stayed, they would
  // hold up the signals behind them.
  EXPECT_TRUE(g_signals.empty());
  // Has to be read before the shutdown, while the session and its agent still exist.
  EXPECT_EQ(vask_ice_agent_remote_candidates(g_np.session->ice_agent), 2);
  testing::internal::CaptureStderr();
  psx_netplay_shutdown();
  testing::internal::GetCapturedStderr();
}
