// The rollback engine on a fake machine whose state is a hash of the pads
// it applied (episodes, refusals, extension, the stall abort), and the
// wire reconciliation with that engine and the real input history against
// a peer session on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "net/netplay/netplay.h"
#include "net/netplay/netplay_config.h"
#include "net/netplay/netplay_frame.h"
#include "net/netplay/netplay_internal.h"
#include "net/netplay/netplay_match.h"
#include "runtime/state/netplay_digest.h"
#include "net/rollback/netplay_rb.h"
#include "runtime/state/rbe_snap_ring.h"
#include "net/rollback/vask_hash_confirm.h"
#include "net/rollback/vask_input_history.h"
#include "net/vask/vask_session.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/sio/player_input.h"
#include "runtime/sio/sio.h"
#include "tests/net/vask_session_rig.h"

namespace {

// ---- the fake machine --------------------------------------------------------------

uint32_t s_state;      // FNV-1a over every pad applied at a frame's end
uint16_t s_applied;    // the pad the running frame reads
uint32_t s_tip;        // the session's tick
uint64_t s_now;        // the stall watch's clock
vask_input_hist s_hist;

uint32_t fold(uint32_t state, uint32_t tick, uint16_t pad) {
  for (uint32_t v : {tick, uint32_t(pad)}) state = (state ^ v) * 0x01000193u;
  return state;
}

int fake_publish(uint32_t tick) {
  vask_input_frame f;
  s_applied = vask_ih_get(&s_hist, 1, tick, &f) ? f.buttons : 0xFFFF;
  return 2;
}

int capture_state(void*, uint32_t, uint8_t** buf, size_t* capacity, size_t* size) {
  if (*capacity < 4) {
    *buf = static_cast<uint8_t*>(std::realloc(*buf, 4));
    *capacity = 4;
  }
  std::memcpy(*buf, &s_state, 4);
  *size = 4;
  return 1;
}
uint32_t fake_save(RbeSnapRing* ring, uint32_t tick, CPUState*, uint32_t) {
  return rbe_snap_ring_capture(ring, tick, capture_state, nullptr) ? 0x80010000u : 0;
}
int fake_load(const uint8_t* data, size_t size, CPUState*) {
  if (size != 4) return 0;
  std::memcpy(&s_state, data, 4);
  return 1;
}
void fake_resume(CPUState*) {}
uint64_t fake_now() { return s_now; }
uint32_t fake_tip() { return s_tip; }

void put(uint32_t tick, uint16_t buttons, bool invented) {
  vask_input_frame f{};
  f.tick = tick;
  f.buttons = buttons;
  f.valid = 1;
  f.invented = invented ? 1 : 0;
  vask_ih_put(&s_hist, 1, &f);
}

// One engine bound to the fake machine; a live tick or a re-run tick is
// run as the host's frame loop runs them.
class FakeEngine {
 public:
  FakeEngine() {
    vask_ih_reset(&s_hist, 2);
    s_state = 0x811C9DC5u;
    s_tip = 0;
    s_now = 1000;
    NetplayRbBinding b{};
    b.input_history = &s_hist;
    b.seats = 2;
    b.local_slot = 0;
    b.cpu = &cpu_;
    b.publish_history = fake_publish;
    psx_netplay_rb_bind(&b);
    const NetplayRbMachine m{fake_save, fake_load, fake_resume, fake_now, fake_tip};
    psx_netplay_rb_set_machine_for_test(&m);
    psx_netplay_rb_start();
  }
  ~FakeEngine() {
    psx_netplay_rb_shutdown();
    psx_netplay_rb_bind(nullptr);
    psx_netplay_rb_set_machine_for_test(nullptr);
  }
  // A live tick: its pads applied, a safe point (the due capture), its end.
  void live_tick(uint16_t predicted) {
    put(s_tip, predicted, true);
    fake_publish(s_tip);
    psx_netplay_rb_poll(&cpu_, 0x80010000u);
    s_state = fold(s_state, s_tip, s_applied);
    psx_netplay_rb_request_snap(s_tip);
    ++s_tip;
  }
  // Frames while an episode is open: the barrier's admission (the load
  // comes right after it), a safe point, the frame's end.
  int run_episode() {
    int frames = 0;
    while (psx_netplay_rb_active() && frames < 200) {
      EXPECT_EQ(psx_netplay_rb_try_admit(), 1);
      psx_netplay_rb_flush_resume();
      if (!psx_netplay_rb_active()) break;
      psx_netplay_rb_poll(&cpu_, 0x80010000u);
      uint32_t t = 0;
      if (!psx_netplay_rb_replay_tick(&t)) break;
      s_state = fold(s_state, t, s_applied);
      psx_netplay_rb_finish_frame();
      ++frames;
    }
    return frames;
  }

 private:
  CPUState cpu_{};
};

uint32_t straight_run(uint32_t ticks, uint16_t (*pad)(uint32_t)) {
  uint32_t st = 0x811C9DC5u;
  for (uint32_t t = 0; t < ticks; ++t) st = fold(st, t, pad(t));
  return st;
}
uint16_t corrected(uint32_t t) { return t >= 10 ? 0xFFBF : 0xFFFF; }

}  // namespace

TEST(RollbackEngine, AReplayEndsEqualToAStraightRunOnTheCorrectedInputs) {
  FakeEngine e;
  testing::internal::CaptureStderr();
  for (int t = 0; t < 20; ++t) e.live_tick(0xFFFF);  // the remote's press at 10 not seen yet
  for (uint32_t t = 10; t < 20; ++t) put(t, 0xFFBF, false);
  ASSERT_EQ(psx_netplay_rb_begin_rewind(10, 1), 1);
  EXPECT_EQ(psx_netplay_rb_episode_target(), 20u);
  EXPECT_EQ(psx_netplay_rb_load_pending(), 1);
  EXPECT_EQ(psx_netplay_rb_ignore_peer_frame_commit(12, 0), 1);  // this run's digest of 12 is abandoned
  EXPECT_EQ(psx_netplay_rb_ignore_peer_frame_commit(8, 0), 0);
  EXPECT_EQ(e.run_episode(), 11);  // 9 (the snapshot's tick) to 19
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(psx_netplay_rb_active(), 0);
  EXPECT_EQ(psx_netplay_rb_is_resimulating(), 0);
  EXPECT_EQ(s_state, straight_run(20, corrected));
  EXPECT_NE(log.find("tolvane: rb episode open mismatch=10 seat=1 load=9 target=20"), std::string::npos) << log;
  NetplayRbStats st;
  psx_netplay_rb_get_stats(&st);
  EXPECT_EQ(st.replayed_frames, 11u);
  EXPECT_EQ(st.loads, 1u);
  // The replay took its own snapshots: a later correction rewinds into it.
  for (int t = 0; t < 3; ++t) e.live_tick(0xFFBF);
  put(21, 0xFFFF, false);
  put(22, 0xFFFF, false);
  ASSERT_EQ(psx_netplay_rb_begin_rewind(21, 1), 1);
  e.run_episode();
  EXPECT_EQ(s_state, straight_run(23, [](uint32_t t) -> uint16_t { return t >= 10 && t < 21 ? 0xFFBF : 0xFFFF; }));
  EXPECT_EQ(psx_netplay_rb_sticky_bb_pc(), 0x80010000u);
  uint32_t pc = 0;
  EXPECT_EQ(psx_netplay_rb_recover_null_pc(nullptr, &pc), 1);
  EXPECT_EQ(pc, 0x80010000u);
}

TEST(RollbackEngine, RefusalsExtensionAndTheStallAbort) {
  FakeEngine e;
  testing::internal::CaptureStderr();
  EXPECT_EQ(psx_netplay_rb_begin_rewind(0, 1), 0);  // nothing before tick 0
  e.live_tick(0xFFFF);
  EXPECT_EQ(psx_netplay_rb_begin_rewind(1, 1), 0);  // no snapshot yet (tick 0's was due inside tick 1)
  for (int t = 0; t < 9; ++t) e.live_tick(0xFFFF);
  EXPECT_EQ(psx_netplay_rb_begin_rewind(11, 1), 0);  // beyond the tip
  ASSERT_EQ(psx_netplay_rb_begin_rewind(6, 1), 1);
  EXPECT_EQ(psx_netplay_rb_begin_rewind(7, 1), 0);  // one episode at a time
  // A later correction joins the open episode; one before its snapshot does not.
  EXPECT_EQ(psx_netplay_rb_tip_extend(5, 1), 0);
  EXPECT_EQ(psx_netplay_rb_tip_extend(9, 1), 1);
  EXPECT_EQ(psx_netplay_rb_episode_target(), 10u);
  s_tip = 12;  // (a target may rise up to the tip)
  EXPECT_EQ(psx_netplay_rb_tip_extend(12, 1), 1);
  EXPECT_EQ(psx_netplay_rb_episode_target(), 12u);
  // The load is made; then the replay makes no progress for 5 s.
  EXPECT_EQ(psx_netplay_rb_try_admit(), 1);
  psx_netplay_rb_flush_resume();
  EXPECT_EQ(psx_netplay_rb_is_resimulating(), 1);
  s_now += 4999;
  psx_netplay_rb_poll_replay_stall();
  EXPECT_EQ(psx_netplay_rb_active(), 1);
  s_now += 2;
  psx_netplay_rb_poll_replay_stall();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(psx_netplay_rb_active(), 0);
  EXPECT_EQ(psx_netplay_rb_is_resimulating(), 0);
  EXPECT_NE(log.find("tolvane: rb replay stalled 5001 ms at t=5"), std::string::npos) << log;
  NetplayRbStats st;
  psx_netplay_rb_get_stats(&st);
  EXPECT_EQ(st.aborts, 1u);
  EXPECT_EQ(st.refused, 4u);
}

TEST(RollbackEngine, SchedulerWaitsAtThePredictionDepth) {
  vask_session* none = nullptr;
  const NetplaySchedBinding b{&none, 0, 4, 0, 0};
  np_sched_bind(&b);
  EXPECT_EQ(np_sched_wire_for_sim(77), 77u);
  EXPECT_EQ(np_sched_pre_admit(100, 100, nullptr), 0);  // no session: nothing to wait for
  np_sched_set_admit_stall("x");
  EXPECT_STREQ(np_sched_admit_stall_tag(), "x");
  np_sched_post_admit(1);
  EXPECT_STREQ(np_sched_admit_stall_tag(), "");
  np_sched_bind(nullptr);
}

// A remote input is guessed only at a tick that a rewind could reach: the
// first ticks, before any snapshot, wait for the real input.
TEST(RollbackEngine, NoGuessBeforeTheFirstSnapshot) {
  FakeEngine e;
  vask_session* none = nullptr;
  const NetplaySchedBinding b{&none, 0, 4, 0, 0};
  np_sched_bind(&b);
  int wait = 0;
  EXPECT_EQ(np_sched_on_remote_miss(1, 0, 0, nullptr, 4, &wait), 1);
  EXPECT_EQ(wait, 1);
  EXPECT_STREQ(np_sched_admit_stall_tag(), "boot_tip_wait");
  e.live_tick(0xFFFF);
  EXPECT_EQ(np_sched_on_remote_miss(1, 1, 1, nullptr, 4, &wait), 1);  // tick 0's snapshot is taken inside tick 1
  for (int t = 0; t < 3; ++t) e.live_tick(0xFFFF);
  np_sched_post_admit(0);
  EXPECT_EQ(np_sched_on_remote_miss(1, 4, 4, nullptr, 4, &wait), 0);
  EXPECT_EQ(wait, 0);
  EXPECT_STREQ(np_sched_admit_stall_tag(), "");
  np_sched_bind(nullptr);
}

// ---- reconciliation -----------------------------------------------------------------

namespace {

// The peer: a host session whose input of every tick is a table entry.
struct HostSeat {
  vask_session* s = nullptr;
  int port = vask_test::free_port();
  uint16_t buttons[128];
  uint8_t type[128];
  HostSeat() {
    for (int i = 0; i < 128; ++i) buttons[i] = 0xFFFF, type[i] = 0;
  }
  ~HostSeat() { vask_session_destroy(&s); }
};

void host_sample(uint32_t tick, vask_input_entry* e, void* user) {
  const HostSeat* h = static_cast<const HostSeat*>(user);
  e->length = 8;
  e->payload[0] = uint8_t(h->buttons[tick % 128]);
  e->payload[1] = uint8_t(h->buttons[tick % 128] >> 8);
  for (int i = 2; i < 6; ++i) e->payload[i] = 0x80;
  e->payload[6] = h->type[tick % 128];
  e->payload[7] = 1;
}
void host_publish(uint32_t, const vask_input_entry*, int, void*) {}

void nap(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The host seat's history frame of a tick in this side's history.
void set_frame(uint32_t tick, uint16_t buttons, bool invented) {
  vask_input_frame f{};
  f.tick = tick;
  f.buttons = buttons;
  f.valid = 1;
  f.invented = invented ? 1 : 0;
  vask_ih_put(&g_np.input_hist, 0, &f);
}

// This process is seat 1 of a rollback match at delay 0; the engine runs
// on the fake machine, so snapshots are planted by hand.
class RbMatch {
 public:
  RbMatch() {
    host_ = std::make_unique<HostSeat>();
    vask_session_config hc = vask_test::config(2, 0, 0);
    vask_session_host_ops ops{};
    ops.sample_local = host_sample;
    ops.publish = host_publish;
    ops.user = host_.get();
    host_->s = vask_session_create(&hc, &ops);
    vask_session_start_lan(host_->s, vask_test::loopback_text(host_->port).c_str(), nullptr);
    PsxNetplayConfig c;
    psx_netplay_config_defaults(&c);
    c.enabled = 1;
    c.local_slot = 1;
    c.input_delay = 0;
    c.mode = 1;
    c.session_id = vask_test::kSid;
    std::snprintf(c.bind, sizeof c.bind, "%s", "127.0.0.1:0");
    std::snprintf(c.peer, sizeof c.peer, "%s", vask_test::loopback_text(host_->port).c_str());
    testing::internal::CaptureStderr();
    started_ = psx_netplay_start(&c) == 0;
    log_ = testing::internal::GetCapturedStderr();
    np_content_reset();
    const NetplayRbMachine m{fake_save, fake_load, fake_resume, fake_now, nullptr};
    psx_netplay_rb_set_machine_for_test(&m);
    for (int i = 0; started_ && i < 3000 && !(psx_netplay_is_running() && vask_session_is_running(host_->s)); ++i) {
      vask_session_pump(host_->s);
      psx_netplay_pump();
      nap(1);
    }
  }
  ~RbMatch() {
    psx_netplay_rb_set_machine_for_test(nullptr);
    psx_netplay_rb_set_rewind_suppressed_for_test(0);
    psx_netplay_shutdown();
  }
  bool ok() const { return started_ && psx_netplay_is_running() && vask_session_is_running(host_->s); }
  const std::string& log() const { return log_; }
  HostSeat& host() { return *host_; }

  // This side stands at tick T with the engine's snapshots at every tick
  // before it and the host's seat predicted as given for every tick.
  void at_tick(uint32_t T, uint16_t predicted) {
    psx_netplay_rb_cold_reset();
    vask_ih_reset(&g_np.input_hist, 2);
    vask_hc_reset(&g_np.hash_confirm);
    np_reconcile_reset();
    vask_session_set_sim_tick(g_np.session, T);
    for (uint32_t t = 0; t < T; ++t) {
      set_frame(t, predicted, true);
      rbe_snap_ring_capture(psx_netplay_rb_ring(), t, capture_state, nullptr);
    }
  }
  // The host sends its inputs from..to; this side pumps until they are in.
  void deliver(uint32_t from, uint32_t to) {
    for (uint32_t t = from; t <= to; ++t) {
      vask_session_set_sim_tick(host_->s, t);
      vask_session_prepare_local_tip(host_->s, t);
    }
    vask_input_entry e;
    for (int i = 0; i < 400 && !vask_session_peek_remote_input(g_np.session, 0, to, &e); ++i) {
      vask_session_pump(host_->s);
      psx_netplay_wait_recv(1);
      psx_netplay_pump();
    }
    psx_netplay_pump();
  }
  // The digests agree through tick.
  static void confirm_through(uint32_t tick) {
    for (uint32_t t = 0; t <= tick; ++t) {
      vask_hc_note_local(&g_np.hash_confirm, t, 0x1000 + t);
      vask_hc_note_peer_from(&g_np.hash_confirm, 0, t, 0x1000 + t);
    }
  }

 private:
  std::unique_ptr<HostSeat> host_;
  bool started_ = false;
  std::string log_;
};

vask_input_frame hist(int seat, uint32_t tick) {
  vask_input_frame f{};
  vask_ih_get(&g_np.input_hist, seat, tick, &f);
  return f;
}

}  // namespace

TEST(RollbackReconcile, PredictionsAgainstTheRealInputs) {
  {
  RbMatch m;
  ASSERT_TRUE(m.ok()) << m.log();
  // Equal inputs: promoted without a word.
  m.at_tick(12, 0xFFFF);
  testing::internal::CaptureStderr();
  m.deliver(0, 11);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(hist(0, 5).invented, 0);
  EXPECT_EQ(psx_netplay_rb_active(), 0);
  EXPECT_EQ(log.find("rb wire"), std::string::npos) << log;
  }
  {
  // A pad-type change at a past tick rewinds, buttons equal or not.
  RbMatch m;
  ASSERT_TRUE(m.ok()) << m.log();
  m.at_tick(12, 0xFFFF);
  m.host().type[8] = 1;
  testing::internal::CaptureStderr();
  m.deliver(0, 11);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(psx_netplay_rb_active(), 1);
  EXPECT_NE(log.find("tolvane: rb episode open mismatch=8 seat=0"), std::string::npos) << log;
  EXPECT_EQ(hist(0, 8).pad_type, 1);
  }
  // A release at t rewrites the invented frames after it up to T+9 that
  // still show the press, which stay predictions.
  RbMatch m;
  ASSERT_TRUE(m.ok()) << m.log();
  m.at_tick(12, 0xFFF7);
  for (uint32_t t = 12; t <= 21; ++t) set_frame(t, 0xFFF7, true);
  for (uint32_t t = 0; t < 12; ++t) m.host().buttons[t] = t < 6 ? 0xFFF7 : 0xFFFF;
  testing::internal::CaptureStderr();
  m.deliver(0, 11);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("tolvane: rb scrub-ahead release slot=0 from=6 end=21"), std::string::npos) << log;
  for (uint32_t t : {12u, 21u}) {
    EXPECT_EQ(hist(0, t).buttons, 0xFFFF) << t;
    EXPECT_EQ(hist(0, t).invented, 1) << t;
  }
}

TEST(RollbackReconcile, DigestsConfirmedMakeALateReleaseSilentUnlessSwitchedOff) {
  for (const char* silent : {"", "0"}) {
    SCOPED_TRACE(silent);
    if (*silent)
      setenv("PSX_RB_HC_SILENT", silent, 1);
    else
      unsetenv("PSX_RB_HC_SILENT");
    np_reconcile_reset_switches_for_test();
    RbMatch m;
    ASSERT_TRUE(m.ok()) << m.log();
    m.at_tick(12, 0xFFF7);
    // Start released at 9 (the scrub carries the release to 10 and 11),
    // then a new press at 11.
    for (uint32_t t = 0; t < 12; ++t) m.host().buttons[t] = t < 9 ? 0xFFF7 : t < 11 ? 0xFFFF : 0xFFFB;
    RbMatch::confirm_through(10);
    testing::internal::CaptureStderr();
    m.deliver(0, 11);
    const std::string log = testing::internal::GetCapturedStderr();
    if (!*silent) {
      EXPECT_NE(log.find("tolvane: rb wire hc-silent-promote sim=12 n=1 first_t=9"), std::string::npos) << log;
      // Tick 11 is not confirmed: its press rewinds.
      EXPECT_NE(log.find("tolvane: rb episode open mismatch=11"), std::string::npos) << log;
    } else {
      EXPECT_EQ(log.find("hc-silent-promote sim"), std::string::npos) << log;
      EXPECT_NE(log.find("tolvane: rb episode open mismatch=9"), std::string::npos) << log;
    }
    EXPECT_EQ(hist(0, 9).buttons, 0xFFFF);
    EXPECT_EQ(hist(0, 9).invented, 0);
  }
  unsetenv("PSX_RB_HC_SILENT");
  np_reconcile_reset_switches_for_test();
}

TEST(RollbackReconcile, ASweepOnlyPromotesAndTheEarlierDeferredRewindOpensNextPass) {
  for (bool confirmed : {false, true}) {
    SCOPED_TRACE(confirmed);
    RbMatch m;
    ASSERT_TRUE(m.ok()) << m.log();
    m.at_tick(20, 0xFFFF);
    m.host().buttons[10] = m.host().buttons[7] = 0xFFBF;
    set_frame(7, 0xFFBF, false);  // 7 is known for now
    // Two passes while rewinds are suppressed: a correction at 10, then
    // one at 7; the earlier is kept.
    psx_netplay_rb_set_rewind_suppressed_for_test(1);
    testing::internal::CaptureStderr();
    m.deliver(0, 10);
    set_frame(7, 0xFFFF, true);
    psx_netplay_pump();
    psx_netplay_rb_set_rewind_suppressed_for_test(0);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(psx_netplay_rb_active(), 0);
    EXPECT_NE(log.find("promote-no-resim sim=20 n=1 reason=cooldown first_t=10"), std::string::npos) << log;
    EXPECT_EQ(hist(0, 10).buttons, 0xFFBF);
    EXPECT_EQ(hist(0, 7).buttons, 0xFFBF);
    if (confirmed) RbMatch::confirm_through(10);
    // A sweep request is taken once.
    psx_netplay_rb_request_promote_sweep_for_test();
    EXPECT_EQ(psx_netplay_rb_take_promote_sweep(), 1);
    EXPECT_EQ(psx_netplay_rb_take_promote_sweep(), 0);
    testing::internal::CaptureStderr();
    psx_netplay_pump();
    log = testing::internal::GetCapturedStderr();
    if (confirmed) {
      EXPECT_EQ(psx_netplay_rb_active(), 0) << log;
      EXPECT_EQ(log.find("deferred rewind"), std::string::npos) << log;
    } else {
      EXPECT_NE(log.find("tolvane: rb deferred rewind t=7 slot=0"), std::string::npos) << log;
      EXPECT_NE(log.find("tolvane: rb episode open mismatch=7 seat=0"), std::string::npos) << log;
    }
  }
}

TEST(RollbackReconcile, EveryOldTickThePeerSendsAgainIsAnswered) {
  // The peer holds our lost re-commits of two ticks and sends its own
  // digests of both again: each is answered with ours, not only the
  // oldest (a question left unanswered ends in a recovery episode over a
  // fork that is none).
  RbMatch m;
  ASSERT_TRUE(m.ok()) << m.log();
  m.at_tick(40, 0xFFFF);
  np_frame_records_reset();
  for (uint32_t t = 0; t < 40; ++t) np_part_ring_put_for_test(t, 0x1000 + t);
  RbMatch::confirm_through(39);
  vask_session* host = m.host().s;
  vask_session_send_rb_frame_commit(host, 39, 0x1000 + 39);
  for (uint32_t t : {10u, 25u}) vask_session_send_rb_frame_commit(host, t, 0x1000 + t);
  bool answered[40] = {};
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3000 && !(answered[10] && answered[25]); ++i) {
    psx_netplay_pump();
    vask_session_pump(host);
    uint32_t tick, digest;
    while (vask_session_take_rb_frame_commit(host, &tick, &digest)) {
      if (tick < 40) {
        EXPECT_EQ(digest, 0x1000 + tick) << tick;
        answered[tick] = true;
      }
    }
    psx_netplay_wait_recv(1);
  }
  EXPECT_TRUE(answered[10]);
  EXPECT_TRUE(answered[25]);
  EXPECT_FALSE(answered[39]);  // the newest commit is no question
  // Our answer is an old commit to the peer, which answers it in turn:
  // a tick asked about again and again is answered a few times only.
  int answers = 0, after_last = 0;
  for (int i = 0; i < 3000 && after_last < 100; ++i) {
    if (answers >= 3) ++after_last;
    vask_session_send_rb_frame_commit(host, 25, 0x1000 + 25);
    psx_netplay_pump();
    vask_session_pump(host);
    uint32_t tick, digest;
    while (vask_session_take_rb_frame_commit(host, &tick, &digest))
      if (tick == 25) ++answers;
    psx_netplay_wait_recv(2);
  }
  testing::internal::GetCapturedStderr();
  EXPECT_GE(answers, 1);
  EXPECT_LE(answers, 3);  // four in all, the first counted above
}

TEST(RollbackReconcile, StartHeldAcrossASnapshotLoadStaysPressed) {
  psx_netplay_state_clear();
  g_np.local_slot = 1;
  sio_set_pad_state_slot(1, 0xFFFF);  // the snapshot's tick had nothing pressed
  g_np.sampled_pad.buttons = 0xFFF7;  // the player holds Start now
  g_np.sampled = 1;
  EXPECT_EQ(psx_netplay_on_rb_snap_loaded(), 1);
  EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFF7);
  g_np.local_slot = 5;
  EXPECT_EQ(psx_netplay_on_rb_snap_loaded(), 0);
  psx_netplay_state_clear();
  // The gate answers from the digests.
  vask_hash_confirm hc;
  vask_hc_reset(&hc);
  EXPECT_EQ(np_hash_confirm_promote_gate(nullptr), 0);
}
