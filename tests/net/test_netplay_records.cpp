// A match's plain records and pure rules: the configuration from the
// environment, the accessors over the controller state, the pad record's
// canonical form and its application to the serial port, and the BIOS
// settlement with the texts a refused or failed match shows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "net/netplay/netplay.h"
#include "net/netplay/netplay_bios.h"
#include "net/netplay/netplay_config.h"
#include "runtime/sio/pad_record.h"
#include "runtime/mods/mod_netplay_profile.h"
#include "net/vask/vask_proto.h"
#include "net/vask/vask_session.h"
#include "runtime/sio/player_input.h"
#include "runtime/sio/sio.h"

namespace {

// The environment test unsets these names before each row and again after the last one, so a value
// exported by the shell or set by an earlier row cannot reach the parser. A variable that
// psx_netplay_apply_env starts to read belongs here too, or its rows depend on the machine they
// run on.
const char* const kEnvNames[] = {
    "PSX_NETPLAY",        "PSX_NET_SLOT",       "PSX_NET_SLOTS", "PSX_NET_INPUT_PLAYER", "PSX_NET_DELAY",
    "PSX_NET_PREDICTION", "PSX_NET_SESSION_ID", "PSX_NET_BIND",  "PSX_NET_PEER",         "PSX_NET_TRANSPORT",
    "PSX_NET_FORCE_TURN", "PSX_NET_MODE",       "PSX_NET_GUEST_MEMCARD",                 "PSX_NET_HOST_SPECTATES",
};

// One row of the environment test. An empty before is skipped, but check is called unconditionally
// and has to be set.
struct EnvCase {
  const char* what;
  std::vector<std::pair<const char*, std::string>> env;
  std::function<void(PsxNetplayConfig&)> before;  // what an earlier layer set
  std::function<void(const PsxNetplayConfig&)> check;
  // When true, the row runs with a registered profile whose rollback_supported is 0. The default
  // lets the other rows omit the field.
  bool profile_without_rollback = false;
};

// The rows build a configuration in layers: defaults, then the before step, then the environment.
// A before step that sets a non-default value is what tells "left alone" apart from "reset to the
// default".
TEST(NetplayConfig, EnvironmentFillsTheFieldsRowByRow) {
  // Registration keeps the pointer, not a copy, so the record is static. The braces zero its
  // remaining fields, which leaves rollback_supported at 0.
  static PSXModNetplayProfile no_rollback{};
  no_rollback.id = "kestrova.test";
  no_rollback.version = "1.0";
  // The peer row's lambda captures this string by reference, so it has to be declared before the
  // table and outlive the loop. Of its 70 characters the configuration keeps 63.
  const std::string peer70(70, 'p');
  const std::vector<EnvCase> cases = {
      {"empty environment keeps the defaults", {}, nullptr,
       [](const PsxNetplayConfig& c) {
         EXPECT_EQ(c.enabled, 0);
         EXPECT_EQ(c.seats, 2);
         EXPECT_EQ(c.input_delay, 2);
         EXPECT_EQ(c.prediction, 4);
         EXPECT_EQ(c.session_id, 1u);
         EXPECT_STREQ(c.bind, "0.0.0.0:7777");
         EXPECT_STREQ(c.peer, "");
         EXPECT_EQ(c.input_player, -1);
         EXPECT_EQ(c.mode, 0);
         EXPECT_EQ(c.transport, 0);
       }},
      {"empty values change nothing",
       {{"PSX_NET_SLOTS", ""}, {"PSX_NET_BIND", ""}, {"PSX_NET_HOST_SPECTATES", ""}},
       [](PsxNetplayConfig& c) { c.host_spectates = 1; },
       [](const PsxNetplayConfig& c) {
         // An empty string counts as unset here. Reading it as the number 0 would have turned the
         // two default seats into none.
         EXPECT_EQ(c.seats, 2);
         EXPECT_STREQ(c.bind, "0.0.0.0:7777");
         EXPECT_EQ(c.host_spectates, 1);
       }},
      {"numbers, signed and unsigned",
       {{"PSX_NETPLAY", "yes"},
        {"PSX_NET_SLOT", "1"},
        {"PSX_NET_SLOTS", "3"},
        {"PSX_NET_INPUT_PLAYER", "2"},
        {"PSX_NET_DELAY", "-3"},
        {"PSX_NET_PREDICTION", "8"},
        {"PSX_NET_SESSION_ID", "4000000000"},
        {"PSX_NET_BIND", "192.168.1.5:7778"}},
       nullptr,
       [](const PsxNetplayConfig& c) {
         EXPECT_EQ(c.enabled, 1);
         EXPECT_EQ(c.local_slot, 1);
         EXPECT_EQ(c.seats, 3);
         EXPECT_EQ(c.input_player, 2);
         EXPECT_EQ(c.input_delay, -3);  // ranges are the start's business
         EXPECT_EQ(c.prediction, 8);
         // 4000000000 is above 2147483647, the largest signed 32-bit value, so the session id
         // needs an unsigned parse.
         EXPECT_EQ(c.session_id, 4000000000u);
         EXPECT_STREQ(c.bind, "192.168.1.5:7778");
       }},
      {"text that is no number changes nothing", {{"PSX_NET_SLOTS", "four"}, {"PSX_NET_SESSION_ID", "-1"}}, nullptr,
       [](const PsxNetplayConfig& c) {
         EXPECT_EQ(c.seats, 2);
         // A minus sign is refused for the unsigned id. A plain strtoul would accept "-1" and wrap
         // it round to a huge value.
         EXPECT_EQ(c.session_id, 1u);
       }},
      {"PSX_NETPLAY=0 neither enables nor clears", {{"PSX_NETPLAY", "0"}},
       [](PsxNetplayConfig& c) { c.enabled = 1; }, [](const PsxNetplayConfig& c) { EXPECT_EQ(c.enabled, 1); }},
      {"transport ice", {{"PSX_NET_TRANSPORT", "ice"}}, nullptr,
       [](const PsxNetplayConfig& c) { EXPECT_EQ(c.transport, 1); }},
      {"transport LAN", {{"PSX_NET_TRANSPORT", "LAN"}}, nullptr,
       [](const PsxNetplayConfig& c) { EXPECT_EQ(c.transport, 2); }},
      {"transport auto changes nothing", {{"PSX_NET_TRANSPORT", "auto"}},
       [](PsxNetplayConfig& c) { c.transport = 1; }, [](const PsxNetplayConfig& c) { EXPECT_EQ(c.transport, 1); }},
      {"FORCE_TURN 0 keeps an earlier 1", {{"PSX_NET_FORCE_TURN", "0"}},
       [](PsxNetplayConfig& c) { c.force_turn = 1; }, [](const PsxNetplayConfig& c) { EXPECT_EQ(c.force_turn, 1); }},
      {"FORCE_TURN 1 sets it", {{"PSX_NET_FORCE_TURN", "1"}}, nullptr,
       [](const PsxNetplayConfig& c) { EXPECT_EQ(c.force_turn, 1); }},
      {"mode rb selects rollback", {{"PSX_NET_MODE", "rb"}}, nullptr,
       [](const PsxNetplayConfig& c) { EXPECT_EQ(c.mode, 1); }},
      {"mode delay-sync clears rollback", {{"PSX_NET_MODE", "delay-sync"}},
       [](PsxNetplayConfig& c) { c.mode = 1; }, [](const PsxNetplayConfig& c) { EXPECT_EQ(c.mode, 0); }},
      {"unknown mode changes nothing", {{"PSX_NET_MODE", "turbo"}}, [](PsxNetplayConfig& c) { c.mode = 1; },
       [](const PsxNetplayConfig& c) { EXPECT_EQ(c.mode, 1); }},
      {"a 70-character peer is cut to 63", {{"PSX_NET_PEER", peer70}}, nullptr,
       [&](const PsxNetplayConfig& c) { EXPECT_EQ(std::string(c.peer), peer70.substr(0, 63)); }},
      {"guest card and host spectating turn either way",
       {{"PSX_NET_GUEST_MEMCARD", "0"}, {"PSX_NET_HOST_SPECTATES", "2"}},
       [](PsxNetplayConfig& c) { c.guest_memcard = 1; },
       [](const PsxNetplayConfig& c) {
         // Unlike FORCE_TURN, where 0 leaves an earlier 1 standing, a 0 here clears what the
         // earlier layer set.
         EXPECT_EQ(c.guest_memcard, 0);
         // The value 2 is stored as 1: a nonzero number becomes a plain flag.
         EXPECT_EQ(c.host_spectates, 1);
       }},
      {"rb under a profile without rollback gives delay-sync", {{"PSX_NET_MODE", "rb"}}, nullptr,
       [](const PsxNetplayConfig& c) { EXPECT_EQ(c.mode, 0); }, true},
  };
  for (const EnvCase& k : cases) {
    SCOPED_TRACE(k.what);
    for (const char* n : kEnvNames) unsetenv(n);
    for (const auto& [name, value] : k.env) setenv(name, value.c_str(), 1);
    // The profile is process-wide state, so it is dropped before each row. Without this, a row
    // that registered one would force delay-sync on the rows after it.
    psx_mod_netplay_clear_for_test();
    if (k.profile_without_rollback) {
      ASSERT_EQ(psx_mod_register_netplay_profile(&no_rollback), 1);
    }
    PsxNetplayConfig c;
    psx_netplay_config_defaults(&c);
    if (k.before) k.before(c);
    psx_netplay_apply_env(&c);
    k.check(c);
  }
  for (const char* n : kEnvNames) unsetenv(n);
  psx_mod_netplay_clear_for_test();
  // A null configuration has to be tolerated by both calls. Nothing is checked afterwards;
  // returning at all is the test.
  psx_netplay_config_defaults(nullptr);
  psx_netplay_apply_env(nullptr);
}

// A stand-in session: the accessors only test that one is held.
vask_session* fake_session() {
  // Only the address counts, as a non-null value. The byte is no session, so queries that ask the
  // session itself, such as psx_netplay_is_running on an active match, need the real one created
  // further down.
  static char token;
  return reinterpret_cast<vask_session*>(&token);
}

// The answers expected while no match is running. Port and slot use -1 because 0 is a real port
// and the host's slot, while counts, flags and the input player fall back to 0.
void expect_neutral() {
  EXPECT_EQ(psx_netplay_active(), 0);
  EXPECT_EQ(psx_netplay_is_running(), 0);
  EXPECT_EQ(psx_netplay_ice_failed(), 0);
  EXPECT_EQ(psx_netplay_is_host(), 0);
  EXPECT_EQ(psx_netplay_local_port(), -1);
  EXPECT_EQ(psx_netplay_input_player(), 0);
  EXPECT_EQ(psx_netplay_local_slot(), -1);
  EXPECT_EQ(psx_netplay_seat_count(), 0);
  EXPECT_STREQ(psx_netplay_transport_name(), "none");
  EXPECT_EQ(psx_netplay_is_spectator(), 0);
  EXPECT_EQ(psx_netplay_host_spectates(), 0);
}

TEST(NetplayState, AccessorsAreNeutralWithoutARunningMatch) {
  // g_np is global to the process, so the test clears it first instead of relying on what an
  // earlier test left behind.
  psx_netplay_state_clear();
  expect_neutral();
  // The buffer and the counter start with values that differ from the expected ones, so a snapshot
  // that returns 0 without writing its outputs would be noticed.
  char arch[8] = "x";
  int max_players = -1, players = -1;
  EXPECT_EQ(psx_netplay_diag_snapshot(arch, sizeof arch, &max_players, &players), 0);
  EXPECT_STREQ(arch, "");
  EXPECT_EQ(max_players, 0);

  // Active without a session is not running; a session without the active
  // flag only answers the spectator queries.
  g_np.active = 1;
  // The stored player is 2, yet the neutral answer is still 0: the accessor checks for a running
  // match before it reads the field.
  g_np.input_player = 2;
  expect_neutral();
  g_np.active = 0;
  g_np.session = fake_session();
  g_np.spectator = 1;
  EXPECT_EQ(psx_netplay_active(), 0);
  EXPECT_EQ(psx_netplay_is_spectator(), 1);
  psx_netplay_state_clear();
  expect_neutral();
}

// Walks one running match through its variations by editing g_np directly, then checks which
// globals psx_netplay_state_clear resets and which it leaves.
TEST(NetplayState, RunningMatchAnswersFromTheState) {
  psx_netplay_state_clear();
  g_np.active = 1;
  g_np.session = fake_session();
  g_np.seat_count = 3;
  g_np.local_slot = 0;
  g_np.input_player = 2;
  g_np.ice = 1;
  EXPECT_EQ(psx_netplay_active(), 1);
  // The host is whoever holds slot 0. The same match answers 0 further down, once local_slot is 1.
  EXPECT_EQ(psx_netplay_is_host(), 1);
  EXPECT_EQ(psx_netplay_local_slot(), 0);
  EXPECT_EQ(psx_netplay_seat_count(), 3);
  EXPECT_EQ(psx_netplay_input_player(), 2);
  EXPECT_STREQ(psx_netplay_transport_name(), "ice");
  // ice is still 1 here, so the hub flag takes precedence over it in the name. With both at 0 the
  // name is "lan", and "none" is kept for no running match.
  g_np.ice_hub = 1;
  EXPECT_STREQ(psx_netplay_transport_name(), "ice_hub");
  g_np.ice = g_np.ice_hub = 0;
  EXPECT_STREQ(psx_netplay_transport_name(), "lan");
  g_np.local_slot = 1;
  EXPECT_EQ(psx_netplay_is_host(), 0);

  // Running frames and a failed ICE agent are the session's own answers: a
  // session not started yet runs nothing and has no failed agent.
  vask_session_config cfg{};
  cfg.seats = 2;
  cfg.magic = kVaskProtoMagic;
  cfg.session_id = 1;
  vask_session_host_ops ops{};
  // The session is created but never started, so these callbacks have nothing to do and stay
  // empty.
  ops.sample_local = [](uint32_t, vask_input_entry*, void*) {};
  ops.publish = [](uint32_t, const vask_input_entry*, int, void*) {};
  vask_session* session = vask_session_create(&cfg, &ops);
  ASSERT_NE(session, nullptr);
  g_np.session = session;
  g_np.ice = 1;
  EXPECT_EQ(psx_netplay_is_running(), 0);
  EXPECT_EQ(psx_netplay_ice_failed(), 0);
  g_np.session = fake_session();
  g_np.ice = 0;
  vask_session_destroy(&session);

  // What a shutdown leaves: the CPU binding and the port table survive.
  CPUState* cpu = reinterpret_cast<CPUState*>(fake_session());
  psx_netplay_bind_cpu(cpu);
  g_np_port_map_valid = 1;
  g_np_host_spectates = 1;
  g_np_port_of_slot[0] = 3;
  psx_netplay_state_clear();
  EXPECT_EQ(g_np.cpu, cpu);
  // Clearing the valid flag is enough to retire the map. The entry 3 stays in the table but is not
  // consulted while the flag is 0.
  EXPECT_EQ(g_np_port_map_valid, 0);
  EXPECT_EQ(g_np_host_spectates, 0);
  EXPECT_EQ(g_np_port_of_slot[0], 3);
  // Pad buttons are active low, so 0xFFFF means nothing is pressed. A zeroed pad would mean every
  // button held down.
  EXPECT_EQ(g_np.sampled_pad.buttons, 0xFFFF);
  expect_neutral();
  // The clear keeps the CPU binding and the port table, so both are undone by hand before other
  // tests run.
  psx_netplay_bind_cpu(nullptr);
  for (int& p : g_np_port_of_slot) p = -1;
}

TEST(NetplayState, LocalPortFollowsTheMapThenHostSpectating) {
  struct Case {
    const char* what;
    int map_valid;
    int map[kNetplayMaxPortSlots];
    int host_spectates, spectator, local_slot, port;
  };
  // A spectator gets no port. Otherwise a valid map decides alone: {3,0,1,2,-1} sends slot 0 to
  // port 3 and slot 4 to none, even when the host spectates. Without a map, a spectating host
  // shifts the seats down by one, so slot 2 plays on port 1 and slot 0 gets 2-2-1 = -1, that is,
  // none. In a plain match the port equals the slot, and slot 5 is out of range.
  const Case cases[] = {
      {"plain seat", 0, {-1, -1, -1, -1, -1}, 0, 0, 1, 1},
      {"host spectates, slot 2", 0, {-1, -1, -1, -1, -1}, 1, 0, 2, 1},
      {"host spectates, the host itself", 0, {-1, -1, -1, -1, -1}, 1, 0, 0, -1},
      {"map {3,0,1,2,-1}, slot 0", 1, {3, 0, 1, 2, -1}, 0, 0, 0, 3},
      {"map wins over host spectating", 1, {3, 0, 1, 2, -1}, 1, 0, 4, -1},
      {"spectator", 0, {-1, -1, -1, -1, -1}, 0, 1, 1, -1},
      {"slot above 4", 0, {-1, -1, -1, -1, -1}, 0, 0, 5, -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    psx_netplay_state_clear();
    g_np.active = 1;
    g_np.session = fake_session();
    g_np.seat_count = 5;
    g_np.local_slot = k.local_slot;
    g_np.spectator = k.spectator;
    g_np_host_spectates = k.host_spectates;
    g_np_port_map_valid = k.map_valid;
    // The size comes from the row's array, so g_np_port_of_slot has to hold at least
    // kNetplayMaxPortSlots entries.
    std::memcpy(g_np_port_of_slot, k.map, sizeof k.map);
    EXPECT_EQ(psx_netplay_local_port(), k.port);
  }
  psx_netplay_state_clear();
  // psx_netplay_state_clear leaves the table as the last row wrote it, so the entries go back to
  // -1 here.
  for (int& p : g_np_port_of_slot) p = -1;

  // The test hook overrides the answer, and off gives the real one back.
  psx_netplay_set_active_for_test(1, 2);
  EXPECT_EQ(psx_netplay_active(), 1);
  EXPECT_EQ(psx_netplay_local_port(), 2);
  psx_netplay_set_active_for_test(0, 0);
  expect_neutral();
}

TEST(NetplayState, ReleasedPadsAreCanonicalForTheLastSeatCount) {
  // Starting from the four-seat form means that port 2 reading as disconnected below comes from
  // the two-seat release.
  sio_netplay_canonicalize_session_pads(4);
  sio_set_pad_state_slot(0, 0x1234);
  sio_set_pad_state_slot(2, 0x0F0F);
  // The release takes its seat count from this global rather than from g_np.seat_count, so the
  // test needs no running match.
  g_np_slot_count = 2;
  psx_netplay_release_pads();
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
  EXPECT_EQ(sio_get_pad_connected(1), 1);
  EXPECT_EQ(sio_get_pad_connected(2), 0);  // beyond two seats
  g_np_slot_count = 9;                     // clamped to 4
  psx_netplay_release_pads();
  EXPECT_EQ(sio_get_pad_connected(3), 1);
  // Puts the global back to 0 so the out-of-range 9 does not carry over into later tests.
  g_np_slot_count = 0;
}

PsxNetPad pad(uint16_t buttons, uint8_t a0, uint8_t a1, uint8_t a2, uint8_t a3, uint8_t type, uint8_t present = 0) {
  PsxNetPad p;
  p.buttons = buttons;
  p.lx = a0, p.ly = a1, p.rx = a2, p.ry = a3;
  p.type = type;
  p.valid = present;
  return p;
}

TEST(NetplayPad, NormalisedRecordIsTheCanonicalForm) {
  struct Case {
    const char* what;
    PsxNetPad in, out;
  };
  // An axis snaps to 128 when it is less than 24 away: 105 and 151 are 23 away and snap, while 104
  // and 152 are 24 away and stay. On a negCon only the first byte is an axis, so 140 snaps but the
  // pressures 110 and 150 stay, though they lie inside the zone. An unknown type turns into a
  // digital pad and keeps its buttons.
  const Case cases[] = {
      {"type 7 becomes a centred digital pad", pad(0xFFF7, 10, 200, 0, 255, 7), pad(0xFFF7, 128, 128, 128, 128, 0, 1)},
      {"digital pad is centred", pad(0x0000, 0, 255, 1, 2, 0), pad(0x0000, 128, 128, 128, 128, 0, 1)},
      {"analog dead zone edges", pad(0xFFFF, 104, 105, 151, 152, 1), pad(0xFFFF, 104, 128, 128, 152, 1, 1)},
      {"JogCon takes the same dead zone", pad(0xFFFF, 120, 0, 255, 130, 2), pad(0xFFFF, 128, 0, 255, 128, 2, 1)},
      {"negCon snaps only its twist", pad(0xFFFE, 140, 128, 110, 150, 3), pad(0xFFFE, 128, 128, 110, 150, 3, 1)},
      {"negCon twist outside the zone stays", pad(0xFFFF, 100, 0, 1, 2, 3), pad(0xFFFF, 100, 0, 1, 2, 3, 1)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    PsxNetPad p = k.in;
    psx_netplay_normalize_pad(&p);
    // A byte comparison is sound because the fields fill the eight bytes asserted below, leaving
    // no padding that could differ.
    EXPECT_EQ(std::memcmp(&p, &k.out, sizeof p), 0)
        << std::hex << p.buttons << " " << int(p.lx) << " " << int(p.ly) << " " << int(p.rx) << " " << int(p.ry)
        << " t" << int(p.type) << " v" << int(p.valid);
  }
  psx_netplay_normalize_pad(nullptr);
  static_assert(sizeof(PsxNetPad) == 8, "the pad record is eight bytes on the wire");
}

TEST(NetplayPad, AppliedRecordReachesOnePortOfTheSerialPort) {
  sio_netplay_canonicalize_session_pads(4);
  uint8_t sticks[4], negcon[3];

  psx_pad_apply_to_sio(1, pad(0xFFF7, 100, 20, 30, 40, 3, 1));  // negCon: twist, L=20, I=30, II=40
  EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFF7);
  sio_get_pad_sticks(1, sticks);
  sio_get_pad_negcon(1, negcon);
  // Only the twist reaches the stick bytes, on the first axis. The other three are centred, so the
  // button pressures are not mistaken for stick movement.
  EXPECT_EQ(std::vector<int>(sticks, sticks + 4), (std::vector<int>{100, 128, 128, 128}));
  // The serial port holds the pressures as I, II, L, while the record carries L, I, II. That is
  // why 20, 30, 40 comes back as 30, 40, 20.
  EXPECT_EQ(std::vector<int>(negcon, negcon + 3), (std::vector<int>{30, 40, 20}));

  psx_pad_apply_to_sio(1, pad(0xFFFF, 1, 2, 3, 4, 1, 1));  // analog clears the negCon bytes
  sio_get_pad_sticks(1, sticks);
  sio_get_pad_negcon(1, negcon);
  EXPECT_EQ(std::vector<int>(sticks, sticks + 4), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(std::vector<int>(negcon, negcon + 3), (std::vector<int>{0, 0, 0}));

  // Port 4 (and beyond) touches no port.
  psx_pad_apply_to_sio(4, pad(0x0000, 9, 9, 9, 9, 1, 1));
  psx_pad_apply_to_sio(-1, pad(0x0000, 9, 9, 9, 9, 1, 1));
  for (int port = 0; port < 4; port++) {
    // The refused records carry buttons 0x0000 and sticks of 9, values that no port holds at this
    // point. Finding either would mean an out-of-range port number had been wrapped or clamped
    // onto a real one.
    EXPECT_NE(sio_get_pad_buttons_slot(port), 0x0000) << port;
    sio_get_pad_sticks(port, sticks);
    EXPECT_NE(sticks[0], 9) << port;
  }
  // Leaves the serial port in the two-seat form instead of with this test's pad data.
  sio_netplay_canonicalize_session_pads(2);
}

// The arguments are not in field order: prefer comes before the optional local and present. The
// third field is derived from the CRC, where 0 stands for a seat with no dump.
NetplayBiosOffer offer(uint32_t crc, int can_open, int prefer, int local = 0, int present = 1) {
  return {present, can_open, crc ? 1 : 0, prefer, crc, local};
}

TEST(NetplayBios, SettlementDecidesForTheRoom) {
  // A and B are the CRCs that the conflict text below names as SCPH-1001 and SCPH-5500.
  constexpr uint32_t A = 0x37157331u, B = 0xFF3EEB8Cu;
  struct Case {
    const char* what;
    std::vector<NetplayBiosOffer> offers;
    // Fields in order: verdict, crc, first, second. Verdict 0 is OpenBIOS, 1 the shared dump named
    // by crc, and 2 a refusal. On a refusal, first and second are offer indices, with -1 for
    // unused: a conflict names two seats, a missing dump only one.
    NetplayBiosSettlement want;
    const char* refusal;
  };
  const char* conflict =
      "Players use different BIOS images (SCPH-1001 and SCPH-5500), and not everyone has OpenBIOS. Use the same BIOS "
      "dump.";
  const char* missing =
      "A player has no usable BIOS dump for this game (or an older build), and not everyone has OpenBIOS.";
  // With equal dumps, the shared dump stands when the local seat does not prefer OpenBIOS, or when
  // one seat cannot boot it. Without a common dump, OpenBIOS is the way out only if each seat can
  // boot it; otherwise the room is refused. A seat without a dump is reported ahead of a conflict:
  // in A, absent, B the refusal names seat 1, not the pair 0 and 2.
  const std::vector<Case> cases = {
      {"no offers", {}, {0, 0, -1, -1}, ""},
      {"same dump, local insists on it", {offer(A, 1, 0, 1), offer(A, 1, 1)}, {1, A, -1, -1}, ""},
      {"same dump, local prefers OpenBIOS too", {offer(A, 1, 1, 1), offer(A, 1, 1)}, {0, 0, -1, -1}, ""},
      {"same dump, nobody prefers OpenBIOS", {offer(A, 1, 0), offer(A, 1, 0)}, {1, A, -1, -1}, ""},
      {"same dump, one seat cannot boot OpenBIOS", {offer(A, 1, 1, 1), offer(A, 0, 1)}, {1, A, -1, -1}, ""},
      {"A, B, A with one seat lacking OpenBIOS", {offer(A, 1, 0), offer(B, 0, 0), offer(A, 1, 0)},
       {2, 0, 0, 1}, conflict},
      {"different dumps, all can boot OpenBIOS", {offer(A, 1, 0), offer(B, 1, 0)}, {0, 0, -1, -1}, ""},
      {"a seat absent before the conflict", {offer(A, 0, 0), offer(0, 1, 0, 0, 0), offer(B, 0, 0)},
       {2, 0, 1, -1}, missing},
      {"no dump anywhere, one seat lacks OpenBIOS", {offer(0, 1, 0), offer(0, 0, 0)}, {2, 0, 0, -1}, missing},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // The result is not initialised here, and the four fields are compared below, so the
    // settlement has to write them even when there are no offers.
    NetplayBiosSettlement r;
    const int n = int(k.offers.size());
    // For the empty row data() may be null, so a count of 0 must keep the function from reading
    // through it. The return value is the result pointer that was passed in.
    ASSERT_EQ(netplay_bios_settle(&r, k.offers.data(), n), &r);
    EXPECT_EQ(r.verdict, k.want.verdict);
    EXPECT_EQ(r.crc, k.want.crc);
    EXPECT_EQ(r.first, k.want.first);
    EXPECT_EQ(r.second, k.want.second);
    // The old text shows that a verdict other than refusal still empties the buffer.
    char text[256] = "stale";
    netplay_bios_describe_refusal(&r, k.offers.data(), n, text, sizeof text);
    EXPECT_STREQ(text, k.refusal);
  }
  EXPECT_STREQ(netplay_bios_token(0), "openbios");
  EXPECT_STREQ(netplay_bios_token(1), "scph1001");
  // A refusal settles on no BIOS, so its token is empty.
  EXPECT_STREQ(netplay_bios_token(2), "");
}

TEST(NetplayBios, CrcTextParsesOnlyEightDigitsBetweenBlanks) {
  struct Case {
    const char* text;
    uint32_t crc;
  };
  // Spaces and tabs may come before the digits, and a line ending only after them, so a leading
  // newline is refused. "0x371573" has the right length but fails on the x. Since 0 is also the
  // answer for a bad text, it can never stand for a real dump.
  const Case cases[] = {
      {"37157331", 0x37157331u},  {"  8d8cB7E4\r\n", 0x8D8CB7E4u}, {"\tff3eeb8c \t", 0xFF3EEB8Cu},
      {"3715733", 0},             {"371573311", 0},               {"3715733g", 0},
      {"37157331x", 0},           {"\n37157331", 0},              {"", 0},
      {"0x371573", 0},
  };
  for (const Case& k : cases) EXPECT_EQ(netplay_bios_parse_crc(k.text), k.crc) << '"' << k.text << '"';
  EXPECT_EQ(netplay_bios_parse_crc(nullptr), 0u);

  char text[32] = "stale";
  netplay_bios_format_crc(0xD786F0B9u, text, sizeof text);
  EXPECT_STREQ(text, "d786f0b9");
  // Zero means no dump and formats as an empty text, which the parser turns back into 0.
  netplay_bios_format_crc(0, text, sizeof text);
  EXPECT_STREQ(text, "");
  netplay_bios_describe_crc(0xD786F0B9u, text, sizeof text);
  EXPECT_STREQ(text, "SCPH-5552");
  // A CRC without a known model falls back to its hex digits, with the leading zeros kept.
  netplay_bios_describe_crc(0x00C0FFEEu, text, sizeof text);
  EXPECT_STREQ(text, "BIOS 00c0ffee");
}

TEST(NetplayBios, ExitReasonsAndBootMismatchGrace) {
  EXPECT_STREQ(netplay_exit_reason_text("netplay_peer_disconnect"),
               "The match ended: the other player left or stopped responding.");
  EXPECT_STREQ(netplay_exit_reason_text("netplay_admit_stall"),
               "The match ended: the players' games stopped running in step.");
  // Unknown reasons give a null pointer, not an empty text, so callers have to test the result
  // before showing it.
  EXPECT_EQ(netplay_exit_reason_text("netplay_unknown"), nullptr);
  EXPECT_EQ(netplay_exit_reason_text(nullptr), nullptr);

  // The arguments are the time the mismatch was first seen, the current time and the grace period.
  // A first time of 0 means none was seen, which wins even over a grace of 0.
  EXPECT_EQ(netplay_boot_mismatch_final(0, 100000, 0), 0);  // no mismatch seen
  // 2999 - 1000 = 1999 is still inside the grace of 2000; one tick later the difference equals it
  // and the mismatch is final.
  EXPECT_EQ(netplay_boot_mismatch_final(1000, 2999, 2000), 0);
  EXPECT_EQ(netplay_boot_mismatch_final(1000, 3000, 2000), 1);
  // In unsigned 32-bit arithmetic 0x00000700 - 0xFFFFFF00 = 0x800 = 2048, which is past 2000.
  // Comparing against first time plus grace, or subtracting in a wider type, would go wrong here.
  EXPECT_EQ(netplay_boot_mismatch_final(0xFFFFFF00u, 0x00000700u, 2000), 1);  // across the wrap
}

TEST(NetplayBios, StartFailureTextNamesTheCause) {
  struct Case {
    // has_netplay at 0 overrides the rest. After that, code -3 is explained through kind and err,
    // -4 has a fixed text, and -2 shows the general form that only quotes the number.
    int code, has_netplay;
    const char* bind;
    const char* peer;
    // As the rows use it, kind 1 is a port that would not open, 2 an unusable listen address, 3 a
    // socket that could not be created and 4 an unusable peer address. Kind 0 gives the general
    // sentence.
    int kind, err;
    const char* err_text;
    const char* want;
  };
  const Case cases[] = {
      {-3, 0, "0.0.0.0:7777", "", 1, 98, "", "This build has no netplay: it was built without the netplay library."},
      {-3, 1, "192.168.1.5:7777", "", 1, 10048, "",
       "Netplay could not open UDP port 7777 on 192.168.1.5 (system error 10048). Another program or the operating "
       "system holds that port. Choose another port and start again."},
      {-3, 1, "192.168.1.5:7777", "", 1, 98, "Address already in use",
       "Netplay could not open UDP port 7777 on 192.168.1.5 (system error 98). Another program or the operating "
       "system holds that port. Choose another port and start again."},
      {-3, 1, ":7777", "", 1, 98, "",
       "Netplay could not open UDP port 7777 on 0.0.0.0 (system error 98). Another program or the operating system "
       "holds that port. Choose another port and start again."},
      {-3, 1, "0.0.0.0:80", "", 1, 13, "",
       "Netplay could not open UDP port 80 on 0.0.0.0 (system error 13). The operating system does not allow this "
       "port. Choose another port and start again."},
      {-3, 1, "10.9.9.9:7777", "", 1, 99, "",
       "Netplay could not listen on 10.9.9.9 (system error 99). That address is not one of this computer's "
       "addresses. Check the listen address and start again."},
      {-3, 1, "10.0.0.1:7777", "", 1, 22, "Invalid argument",
       "Netplay could not open UDP port 7777 on 10.0.0.1 (system error 22: Invalid argument)."},
      {-3, 1, "10.0.0.1:7777", "", 1, 22, "Bad\targument",
       "Netplay could not open UDP port 7777 on 10.0.0.1 (system error 22)."},
      {-3, 1, "0.0.0.0:7777", "", 3, 24, "Too many open files",
       "Netplay could not open a network socket (system error 24: Too many open files)."},
      {-3, 1, "nowhere", "", 2, 0, "",
       "Netplay could not start: \"nowhere\" is not an address and a port to listen on."},
      {-3, 1, "0.0.0.0:7777", "host:x", 4, 0, "",
       "Netplay could not start: the other player's address \"host:x\" could not be used."},
      {-3, 1, nullptr, nullptr, 0, 0, nullptr, "Netplay could not start its connection on ."},
      {-4, 1, "", "", 0, 0, "", "Netplay could not start the online connection."},
      {-2, 1, "", "", 0, 0, "", "Netplay could not start (code -2)."},
  };
  for (const Case& k : cases) {
    char text[512] = "stale";
    netplay_start_failure_text(k.code, k.has_netplay, k.bind, k.peer, k.kind, k.err, k.err_text, text, sizeof text);
    EXPECT_STREQ(text, k.want);
  }
  // A long system message is left out rather than cut.
  const std::string long_words(81, 'w');
  char text[512];
  netplay_start_failure_text(-3, 1, "0.0.0.0:7777", "", 3, 5, long_words.c_str(), text, sizeof text);
  EXPECT_STREQ(text, "Netplay could not open a network socket (system error 5).");
  // A null buffer of size 0 has to be accepted without a write.
  netplay_start_failure_text(-4, 1, "", "", 0, 0, "", nullptr, 0);
}

}  // namespace
