// The match's frame gate against a peer session on 127.0.0.1: the local
// pad latched once per tick, delay-sync admission and its starvation
// latch, the wait tags, the frame finish's digests and commits, the LAN
// content agreement, the catch-up budget and the own view.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/netplay/netplay.h"
#include "net/netplay/netplay_config.h"
#include "net/netplay/netplay_diag.h"
#include "net/netplay/netplay_frame.h"
#include "net/netplay/netplay_internal.h"
#include "net/netplay/netplay_match.h"
#include "net/vask/vask_session.h"
#include <nlohmann/json.hpp>
#include "runtime/checksum/crc32.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/sio/player_input.h"
#include "tests/net/vask_session_rig.h"
#include "tests/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

// Sets a variable for the life of the record (nullopt unsets it).
class Env {
 public:
  Env(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~Env() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

void nap(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

PsxNetPad pad_of(uint16_t buttons) {
  PsxNetPad p;
  p.buttons = buttons;
  p.type = 0;
  p.valid = 1;
  return p;
}

// This process's match is the guest (seat 1); the test drives the host
// seat's session by hand, so it decides when the host's inputs go out.
class Match {
 public:
  explicit Match(int delay = 2) {
    host_ = vask_test::lan_seat(vask_test::config(2, 0, uint8_t(delay)), 0);
    PsxNetplayConfig c;
    psx_netplay_config_defaults(&c);
    c.enabled = 1;
    c.local_slot = 1;
    c.input_delay = delay;
    c.session_id = vask_test::kSid;
    std::snprintf(c.bind, sizeof c.bind, "%s", "127.0.0.1:0");
    std::snprintf(c.peer, sizeof c.peer, "%s", vask_test::loopback_text(host_->port).c_str());
    testing::internal::CaptureStderr();
    started_ = psx_netplay_start(&c) == 0;
    log_ = testing::internal::GetCapturedStderr();
    // The rig's host seat runs no content agreement; the content test
    // stands in for it by hand.
    np_content_reset();
    for (int i = 0; started_ && i < 3000 && !(running() && vask_session_is_running(host_->s)); ++i) {
      vask_session_pump(host_->s);
      psx_netplay_pump();
      nap(1);
    }
    // No tick runs before the memory-card phase: the rig's host asks
    // about the cards this side holds, which settles it.
    if (ok()) settle_cards();
  }
  void settle_cards() {
    uint32_t crc = 0;
    const uint32_t n = np_mc_blob_crc(&crc, nullptr);
    if (vask_session_state_probe(host_->s, 2, 0, n, crc) != 0) return;
    int yes = 0;
    for (int i = 0; i < 3000; ++i) {
      vask_session_pump(host_->s);
      psx_netplay_pump();
      if (vask_session_state_probe_take_reply(host_->s, &yes)) break;
      nap(1);
    }
    vask_session_state_probe_finish(host_->s);
    cards_settled_ = yes != 0;
  }
  ~Match() { psx_netplay_shutdown(); }
  bool ok() const { return started_ && running() && vask_session_is_running(host_->s); }
  bool cards_settled() const { return cards_settled_; }
  const std::string& log() const { return log_; }
  vask_session* host() { return host_->s; }
  static bool running() { return psx_netplay_is_running() != 0; }
  static uint32_t tick() { return psx_netplay_sim_tick(); }

  // The host seat takes its next tick when it holds our input for it.
  bool host_step() {
    vask_session_pump(host_->s);
    const uint32_t t = vask_session_sim_tick(host_->s);
    if (!vask_session_try_admit(host_->s, t)) return false;
    vask_session_advance(host_->s);
    return true;
  }
  // Both sides run in step until this side reaches the tick.
  bool run_to(uint32_t target) {
    for (int i = 0; i < 20000 && tick() < target; ++i) {
      host_step();
      psx_netplay_wait_recv(1);
      if (psx_netplay_poll_admit()) psx_netplay_finish_frame();
    }
    if (tick() != target) {
      char tag[96];
      psx_netplay_admit_wait_info(tag, sizeof tag, nullptr, nullptr);
      std::fprintf(stderr, "run_to %u stuck at %u (%s) host %u content %d\n", target, tick(), tag,
                   vask_session_sim_tick(host_->s), g_np_content.enabled);
    }
    return tick() == target;
  }
  // With the host stopped: runs this side until a poll is refused (the
  // first miss), so the host's inputs are used up.
  bool run_until_refused() {
    for (int i = 0; i < 200; ++i) {
      psx_netplay_wait_recv(2);
      if (!psx_netplay_poll_admit()) return true;
      psx_netplay_finish_frame();
    }
    return false;
  }
  // The host runs ahead until this side sees the remote lead at least there.
  bool deliver_until_lead(int lead) {
    for (int i = 0; i < 2000; ++i) {
      psx_netplay_pump();
      if (psx_netplay_remote_lead() >= lead) return true;
      host_step();
      psx_netplay_wait_recv(5);
    }
    return false;
  }

 private:
  bool cards_settled_ = false;
  std::unique_ptr<vask_test::Seat> host_;
  bool started_ = false;
  std::string log_;
};

// The input this side's session holds for its own seat at a tick.
uint16_t sent_buttons(uint32_t tick) {
  vask_input_entry e{};
  if (!vask_session_peek_input(g_np.session, g_np.local_slot, tick, &e) || !e.valid) return 0;
  return uint16_t(e.payload[0] | e.payload[1] << 8);
}

}  // namespace

TEST(NetplayStaging, FirstStagingOfATickIsItsSampleAndTheHostSpectatorIsQuiet) {
  Match m;
  ASSERT_TRUE(m.ok()) << m.log();
  ASSERT_TRUE(m.run_to(5));
  const uint32_t t = Match::tick();
  const int d = psx_netplay_input_delay();
  EXPECT_EQ(psx_netplay_needs_local_sample(), 1);
  PsxNetPad first = pad_of(0xFFF7), second = pad_of(0xBFFF);
  psx_netplay_stage_local(&first);
  EXPECT_EQ(psx_netplay_needs_local_sample(), 0);
  psx_netplay_stage_local(&second);
  uint16_t live = 0;
  EXPECT_EQ(psx_netplay_live_pad_buttons(&live), 1);
  EXPECT_EQ(live, 0xBFFF);  // the later pad reaches only the live pad
  for (int i = 0; i < 500 && !psx_netplay_poll_admit(); ++i) m.host_step(), psx_netplay_wait_recv(1);
  EXPECT_EQ(sent_buttons(t + uint32_t(d)), 0xFFF7);
  psx_netplay_finish_frame();
  EXPECT_EQ(psx_netplay_needs_local_sample(), 1);  // the next tick wants its own sample

  // A spectating host stages the quiet pad whatever is pressed.
  psx_netplay_shutdown();
  psx_netplay_state_clear();
  g_np.host_spectates = 1;
  PsxNetPad pressed = pad_of(0x0000);
  pressed.type = 1;
  psx_netplay_stage_local(&pressed);
  EXPECT_EQ(g_np.sampled_pad.buttons, 0xFFFF);
  EXPECT_EQ(g_np.sampled_pad.type, 0);
  EXPECT_EQ(g_np.live_pad.buttons, 0xFFFF);
  psx_netplay_stage_local(nullptr);
  EXPECT_EQ(psx_netplay_live_pad_buttons(&live), 0);
  EXPECT_EQ(live, 0xFFFF);
  psx_netplay_state_clear();
}

TEST(NetplayAdmission, StarvationLatchesAfterEnterMissesAndOpensAfterExitPollsAtTheDelay) {
  // misses: refused polls (the first included) before the host's input of
  // the tick arrives. Below ENTER the tick then runs; at ENTER the latch
  // holds it until EXIT polls in a row see the lead at D (+ the extra).
  struct Case {
    const char* what;
    std::optional<std::string> enter, exit_frames, hr_lead;
    uint32_t at_tick;
    int misses;
    bool latched;
    int exit_polls;  // refused polls at lead D before the tick runs
  };
  const Case cases[] = {
      {"below enter", {}, {}, {}, 70, 3, false, 0},
      {"at enter", {}, {}, {}, 70, 4, true, 2},
      {"enter 65 is the default", "65", {}, {}, 70, 4, true, 2},
      {"enter 4x is the default", "4x", {}, {}, 70, 3, false, 0},
      {"exit 1", {}, "1", {}, 70, 4, true, 0},
      {"hr lead 100 adds nothing", {}, {}, "100", 70, 4, true, 2},
      {"ticks below 60 never latch", {}, {}, {}, 10, 12, false, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Env e1("PSX_NET_STARVATION_ENTER_FRAMES", k.enter), e2("PSX_NET_STARVATION_EXIT_FRAMES", k.exit_frames),
        e3("PSX_NET_STARVATION_EXIT_HR_LEAD", k.hr_lead);
    Match m;
    ASSERT_TRUE(m.ok()) << m.log();
    ASSERT_TRUE(m.run_to(k.at_tick));
    ASSERT_TRUE(m.run_until_refused());
    for (int i = 1; i < k.misses; ++i) ASSERT_EQ(psx_netplay_poll_admit(), 0);
    ASSERT_TRUE(m.deliver_until_lead(0));
    if (!k.latched) {
      EXPECT_EQ(psx_netplay_poll_admit(), 1);
      continue;
    }
    EXPECT_EQ(psx_netplay_poll_admit(), 0) << "the tick's input is in, yet the latch holds it";
    const int d = psx_netplay_input_delay();
    ASSERT_TRUE(m.deliver_until_lead(d));
    for (int i = 0; i < k.exit_polls; ++i) EXPECT_EQ(psx_netplay_poll_admit(), 0) << i;
    EXPECT_EQ(psx_netplay_poll_admit(), 1);
  }
}

TEST(NetplayAdmission, CatchUpBudgetFollowsTheRecoveryBurstOnlyWithACap) {
  struct Case {
    std::optional<std::string> cap;
    int budget;
  };
  for (const Case& k : {Case{{}, 0}, Case{"8", 3}, Case{"0", 0}, Case{"65", 0}}) {
    SCOPED_TRACE(k.cap.value_or("unset"));
    Env burst("PSX_NET_STARVATION_RECOVERY_BURST", "3"), cap("PSX_NET_CATCHUP_CAP", k.cap),
        exit_frames("PSX_NET_STARVATION_EXIT_FRAMES", "1");
    Match m;
    ASSERT_TRUE(m.ok()) << m.log();
    ASSERT_TRUE(m.run_to(64));
    ASSERT_TRUE(m.run_until_refused());
    for (int i = 1; i < 4; ++i) ASSERT_EQ(psx_netplay_poll_admit(), 0);
    const int d = psx_netplay_input_delay();
    ASSERT_TRUE(m.deliver_until_lead(d));
    ASSERT_EQ(psx_netplay_remote_lead(), d);
    ASSERT_EQ(psx_netplay_poll_admit(), 1);
    EXPECT_EQ(psx_netplay_catchup_budget(), k.budget);
    EXPECT_EQ(psx_netplay_catchup_consume_frame(), 3);
    EXPECT_EQ(psx_netplay_catchup_budget(), k.budget ? k.budget - 1 : 0);
  }
}

TEST(NetplayAdmission, WaitTagsNameTheStallCutToTheBuffer) {
  char buf[32];
  uint32_t tick = 7;
  int32_t lead = 7;
  psx_netplay_admit_wait_info(buf, sizeof buf, &tick, &lead);
  EXPECT_STREQ(buf, "inactive");
  EXPECT_EQ(tick, 0u);
  Match m;
  ASSERT_TRUE(m.ok()) << m.log();
  g_np_content.enabled = 1;
  g_np_content.local_seat = 1;
  g_np_content.expected_mask = 3;
  g_np_content.matched_mask = 2;
  struct Case {
    size_t size;
    const char* tag;
  };
  for (const Case& k : {Case{sizeof buf, "content_agreement"}, Case{5, "cont"}, Case{1, ""}}) {
    std::memset(buf, 'x', sizeof buf);
    psx_netplay_admit_wait_info(buf, k.size, nullptr, nullptr);
    EXPECT_STREQ(buf, k.tag);
    if (k.size < sizeof buf) EXPECT_EQ(buf[k.size], 'x');  // nothing written past the size
  }
  EXPECT_EQ(psx_netplay_poll_admit(), 0);
}

TEST(NetplayFrameFinish, TicksZeroAndThirtyTwoCarryTheAuxiliaryDigestsAndOnlyAdmittedFramesCommit) {
  static CPUState cpu;
  psx_netplay_bind_cpu(&cpu);
  Match m;
  ASSERT_TRUE(m.ok()) << m.log();
  // A frame that was never admitted sends nothing and keeps the tick.
  psx_netplay_finish_frame();
  EXPECT_EQ(Match::tick(), 0u);
  EXPECT_EQ(np_part_ring_entry(0), nullptr);
  ASSERT_TRUE(m.run_to(33));
  for (uint32_t t : {0u, 31u, 32u}) {
    SCOPED_TRACE(t);
    const NetplayPartEntry* e = np_part_ring_entry(t);
    ASSERT_NE(e, nullptr);
    EXPECT_NE(e->core, 0u);
    if (t % 32) {
      EXPECT_EQ(e->av | e->cd | e->spu | e->mdec | e->aux, 0u);
      continue;
    }
    uint8_t bytes[8];
    for (int i = 0; i < 4; ++i) bytes[i] = uint8_t(e->spu >> (8 * i)), bytes[4 + i] = uint8_t(e->mdec >> (8 * i));
    EXPECT_EQ(e->aux, ~crc32_update(0xFFFFFFFFu, bytes, 8));
    EXPECT_NE(e->av, 0u);
  }
  // Every admitted tick went to the peer as a frame commit.
  uint32_t tick = 0, digest = 0, commits = 0;
  for (int i = 0; i < 500 && commits < 33; ++i) {
    vask_session_wait_recv(m.host(), 1);
    vask_session_pump(m.host());
    while (vask_session_take_rb_frame_commit(m.host(), &tick, &digest)) {
      if (const NetplayPartEntry* e = np_part_ring_entry(tick)) EXPECT_EQ(digest, e->core);
      ++commits;
    }
  }
  EXPECT_EQ(commits, 33u);
  psx_netplay_bind_cpu(nullptr);
}

TEST(NetplayContent, OneDifferingPartStallsTheMatchAndTellsThePeer) {
  Match m;
  ASSERT_TRUE(m.ok()) << m.log();
  g_np_content.enabled = 1;
  g_np_content.local_seat = 1;
  g_np_content.expected_mask = 3;
  g_np_content.matched_mask = 2;
  for (int w = 0; w < kNetplayContentWords; ++w) g_np_content.identity[w] = 0x1000u + uint32_t(w);
  // The peer's identity: the same but for part 2.
  auto send_parts = [&](uint32_t differing_part, uint32_t matched) {
    for (uint32_t part = 0; part < 4; ++part)
      vask_session_send_rb_sync(m.host(), 0x504D4431, 0x1000u + part * 2 + (part == differing_part ? 0x55 : 0),
                                0x1001u + part * 2, matched, 0, 4, uint8_t(part));
  };
  struct Case {
    uint32_t differing;
    const char* tag;
    int admits;
  };
  // All four parts equal, acknowledged by the peer: the match runs.
  send_parts(9, 3);
  bool admitted = false;
  for (int i = 0; i < 500 && !admitted; ++i) {
    m.host_step();
    psx_netplay_wait_recv(1);
    admitted = psx_netplay_poll_admit() != 0;
  }
  EXPECT_TRUE(admitted);
  EXPECT_EQ(psx_netplay_content_pending(), 0);
  psx_netplay_finish_frame();

  // Our plan, and the peer's in its own four parts.
  for (int w = 0; w < kNetplayContentWords; ++w) g_np_content.plan[w] = 0xA0000000u + uint32_t(w);
  char named[256] = "x";
  EXPECT_EQ(psx_netplay_content_mismatch_text(named, sizeof named), 0);  // no mismatch yet
  EXPECT_STREQ(named, "");
  testing::internal::CaptureStderr();
  send_parts(2, 3);
  for (uint32_t part = 0; part < 4; ++part)
    vask_session_send_rb_sync(m.host(), 0x504D5031, 0xB0000000u + part * 2, 0xB0000001u + part * 2, 3, 0, 4,
                              uint8_t(part));
  int admits = 0;
  for (int i = 0; i < 200; ++i) {
    m.host_step();
    psx_netplay_wait_recv(1);
    if (psx_netplay_poll_admit()) ++admits, psx_netplay_finish_frame();
    if (psx_netplay_content_mismatch()) break;
  }
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_EQ(psx_netplay_content_mismatch(), 1);
  EXPECT_NE(log.find("LAN content differs between peers"), std::string::npos) << log;
  // The plans may follow the mismatch by a pump or two.
  for (int i = 0; i < 300 && !psx_netplay_content_mismatch_text(named, sizeof named); ++i) {
    m.host_step();
    psx_netplay_wait_recv(1);
    psx_netplay_poll_admit();
  }
  const std::string both =
      "the content check refused the match: this program plays mod plan "
      "a0000000a0000001a0000002a0000003a0000004a0000005a0000006a0000007, seat 1 plays "
      "b0000000b0000001b0000002b0000003b0000004b0000005b0000006b0000007";
  EXPECT_EQ(std::string(named), both);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(psx_netplay_poll_admit(), 0);
  char tag[32];
  psx_netplay_admit_wait_info(tag, sizeof tag, nullptr, nullptr);
  EXPECT_STREQ(tag, "content_mismatch");
  // Our parts now carry the mismatch bit, which stalls the peer too.
  bool told = false;
  for (int i = 0; i < 300 && !told; ++i) {
    psx_netplay_pump();
    vask_session_wait_recv(m.host(), 1);
    vask_session_pump(m.host());
    uint32_t kind, w0, w1, mask;
    uint8_t seat, count, flags;
    while (vask_session_take_rb_sync(m.host(), &kind, &w0, &w1, &mask, &seat, &count, &flags))
      if (kind == 0x504D4431 && seat == 1 && (flags & 0x80)) told = true;
  }
  EXPECT_TRUE(told);
}

TEST(NetplayOwnView, FreshForEightTicksBehindAndAReplayKeepsTheNewerTick) {
  Match m;
  ASSERT_TRUE(m.ok()) << m.log();
  auto at = [](uint32_t t) { vask_session_set_sim_tick(g_np.session, t); };
  int x = 0, y = 0, w = 0, h = 0;
  at(100);
  psx_netplay_present_local_view(0, 0, 320, 240);
  struct Case {
    uint32_t tick;
    int shown;
  };
  for (const Case& k : {Case{108, 1}, Case{109, 0}, Case{36, 1}, Case{35, 0}}) {
    at(k.tick);
    EXPECT_EQ(psx_netplay_local_view(640, 480, &x, &y, &w, &h), k.shown) << k.tick;
  }
  at(100);
  EXPECT_EQ(psx_netplay_local_view(319, 480, &x, &y, &w, &h), 0);  // wider than the display
  at(60);  // a replay of past ticks
  psx_netplay_present_local_view(0, 0, 320, 240);
  at(108);
  EXPECT_EQ(psx_netplay_local_view(640, 480, &x, &y, &w, &h), 1);
  EXPECT_EQ(w, 320);
  for (auto r : {std::vector<int>{0, 0, 0, 10}, {1024, 0, 1, 1}, {1000, 0, 25, 1}, {0, 500, 1, 13}}) {
    psx_netplay_local_view_clear();
    psx_netplay_present_local_view(r[0], r[1], r[2], r[3]);
    EXPECT_EQ(psx_netplay_local_view(4096, 4096, &x, &y, &w, &h), 0) << r[0] << " " << r[1];
  }
}

TEST(NetplayOwnView, ShedsWhileBehindUnlessSwitchedOff) {
  struct Case {
    std::optional<std::string> shed;
    int expected;
  };
  for (const Case& k : {Case{{}, 1}, Case{"", 1}, Case{"0", 0}}) {
    SCOPED_TRACE(k.shed.value_or("unset"));
    Env e("PSX_NET_LOCAL_VIEW_SHED", k.shed);
    Match m(6);  // the host may run 2 x D ahead: lead minus D reaches 6
    ASSERT_TRUE(m.ok()) << m.log();
    // The host runs far ahead of this side: lead minus D above 3.
    for (int i = 0; i < 2000 && psx_netplay_remote_lead() - psx_netplay_input_delay() <= 3; ++i) {
      m.host_step();
      psx_netplay_wait_recv(2);
      psx_netplay_pump();
      psx_netplay_poll_admit();  // samples this side's inputs; the tick never finishes
    }
    testing::internal::CaptureStderr();
    const int shed = psx_netplay_local_view_shed();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(shed, k.expected);
  }
}

// ---- diagnostics ------------------------------------------------------------

TEST(NetplayDiag, SwitchTextsFollowTheirRules) {
  struct Hz {
    const char* v;
    uint32_t ms;
  };
  for (const Hz& c : {Hz{nullptr, 500}, Hz{"", 500}, Hz{"2", 500}, Hz{"10", 100}, Hz{"30", 33}, Hz{"100", 33},
                      Hz{"0", 1000}, Hz{"x", 500}})
    EXPECT_EQ(np_diag_interval_from(c.v), c.ms) << (c.v ? c.v : "(unset)");
  for (const char* v : {"11", "yes", "", "0", " 1"}) EXPECT_EQ(np_diag_exact_one(v), 0) << v;
  EXPECT_EQ(np_diag_exact_one("1"), 1);
  struct Window {
    const char* v;
    int on;
    uint32_t low, high;
  };
  for (const Window& c : {Window{"1", 1, 150, 250}, Window{"300-200", 1, 150, 250}, Window{"10-20", 1, 10, 20},
                          Window{"0", 0, 150, 250}, Window{"", 0, 150, 250}}) {
    uint32_t low = 0, high = 0;
    EXPECT_EQ(np_cd_bisect_window_from(c.v, &low, &high), c.on) << c.v;
    EXPECT_EQ(low, c.low) << c.v;
    EXPECT_EQ(high, c.high) << c.v;
  }
}

TEST(NetplayDiag, EscapedTextsRoundTripThroughAJsonParserAndAreCutWhole) {
  const std::string text = "lobby \"one\" \\ two\t\x01" "end";
  char out[80];
  np_diag_escape(text.c_str(), out, sizeof out);
  const nlohmann::json j = nlohmann::json::parse(std::string("{\"v\":\"") + out + "\"}");
  EXPECT_EQ(j["v"], "lobby \"one\" \\ twoend");
  // A cut never leaves half an escape behind.
  char small[8];
  np_diag_escape("abcdef\"gh", small, sizeof small);
  EXPECT_STREQ(small, "abcdef");
  EXPECT_NO_THROW(nlohmann::json::parse(std::string("\"") + small + "\""));
}

TEST(NetplayDiag, ContentNotesFromOutsideSeatsOrOurOwnAreTakenWithoutEffect) {
  np_content_reset();
  EXPECT_EQ(psx_netplay_content_note(0x504D4431, 1, 2, 3, 0, 4, 0), 0);  // agreement off
  g_np_content.enabled = 1;
  g_np_content.local_seat = 1;
  g_np_content.expected_mask = 3;
  EXPECT_EQ(psx_netplay_content_note(0x504D4431, 1, 2, 3, 0, 3, 0), 0);  // not four parts
  for (uint32_t seat : {9u, 1u}) {
    EXPECT_EQ(psx_netplay_content_note(0x504D4431, 0xBAD, 0xBAD, 3, seat, 4, 0), 1) << seat;
    EXPECT_EQ(g_np_content.mismatch, 0) << seat;
    EXPECT_EQ(g_np_content.matched_mask, 0u) << seat;
  }
  np_content_reset();
}

// PSX_NET_DIAG writes one summary, then periodic lines; a second match in
// the process starts the file afresh.
TEST(NetplayDiag, TheFileHoldsASummaryThenPeriodicLinesAndANewMatchTruncatesIt) {
  const fs::path dir = test_scratch_dir("netplay_diag");
  fs::create_directories(dir);
  const fs::path old = fs::current_path();
  fs::current_path(dir);
  Env on("PSX_NET_DIAG", "1"), hz("PSX_NET_DIAG_HZ", "100");
  auto lines = [] {
    std::ifstream in("saves/netplay/net_diag.jsonl");
    std::vector<nlohmann::json> out;
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line, nullptr, false));
    return out;
  };
  size_t first_count = 0;
  for (int match = 0; match < 2; ++match) {
    Match m;
    ASSERT_TRUE(m.ok()) << m.log();
    ASSERT_TRUE(m.run_to(match ? 5 : 20));
    for (int i = 0; i < 12; ++i) {
      psx_netplay_pump();
      nap(match ? 10 : 40);
    }
    const std::vector<nlohmann::json> got = lines();
    ASSERT_GE(got.size(), 2u);
    for (const nlohmann::json& j : got) ASSERT_FALSE(j.is_discarded());
    EXPECT_EQ(got[0]["type"], "summary");
    EXPECT_EQ(got[0]["transport"], "lan");
    EXPECT_EQ(got[0]["slot"], 1);
    EXPECT_EQ(got[0]["ice_nat"], "lan");
    for (size_t i = 1; i < got.size(); ++i) {
      EXPECT_FALSE(got[i].contains("type"));
      EXPECT_EQ(got[i]["transport"], "lan");
      EXPECT_EQ(got[i]["running"], 1);
    }
    if (match == 0)
      first_count = got.size();
    else
      EXPECT_LT(got.size(), first_count);
  }
  fs::current_path(old);
}
