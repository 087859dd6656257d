// The rollback engine's two records: the per-seat input history (frames by
// tick, predictions that hold the last real input, promotion, the pad
// conversions) and the digest confirmation between peers, driven by
// scripted commits of two and three seats.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "net/rollback/vask_hash_confirm.h"
#include "net/rollback/vask_input_history.h"
#include "runtime/sio/player_input.h"

namespace {

vask_input_frame frame(uint32_t tick, uint16_t buttons, int invented = 0) {
  vask_input_frame f{};
  f.tick = tick;
  f.buttons = buttons;
  f.invented = uint8_t(invented);
  f.valid = 1;
  return f;
}

TEST(InputHistory, FramesAreKeptByTickAndStaleOnesRefused) {
  static vask_input_hist h;
  vask_ih_reset(&h, 2);
  vask_input_frame got{};
  vask_input_frame f = frame(5, 0xFFF7);
  EXPECT_EQ(vask_ih_get(&h, 0, 5, &got), 0);
  ASSERT_EQ(vask_ih_put(&h, 0, &f), 1);
  ASSERT_EQ(vask_ih_get(&h, 0, 5, &got), 1);
  EXPECT_EQ(std::memcmp(&got, &f, sizeof f), 0);
  EXPECT_EQ(vask_ih_get(&h, 1, 5, &got), 0);        // other seat
  EXPECT_EQ(vask_ih_get(&h, 0, 5 + 128, &got), 0);  // same slot, other tick

  // A tick a ring later takes the slot; the older one is then refused.
  vask_input_frame later = frame(5 + 128, 0xFFFE);
  ASSERT_EQ(vask_ih_put(&h, 0, &later), 1);
  EXPECT_EQ(vask_ih_get(&h, 0, 5, &got), 0);
  EXPECT_EQ(vask_ih_put(&h, 0, &f), 0);
  ASSERT_EQ(vask_ih_get(&h, 0, 5 + 128, &got), 1);
  EXPECT_EQ(got.buttons, 0xFFFE);

  vask_input_frame invalid = frame(6, 0);
  invalid.valid = 0;
  EXPECT_EQ(vask_ih_put(&h, 0, &invalid), 0);
  EXPECT_EQ(vask_ih_put(&h, 2, &f), 0);  // seat outside the history
  EXPECT_EQ(vask_ih_put(&h, -1, &f), 0);
  EXPECT_EQ(vask_ih_put(nullptr, 0, &f), 0);
  EXPECT_EQ(vask_ih_put(&h, 0, nullptr), 0);

  vask_ih_reset(&h, 2);
  EXPECT_EQ(vask_ih_get(&h, 0, 5 + 128, &got), 0);
  vask_ih_reset(&h, 99);
  EXPECT_EQ(h.seats, kVaskMaxSeats);
}

TEST(InputHistory, PredictionHoldsTheNewestRealFrameWithin128Ticks) {
  static vask_input_hist h;
  vask_ih_reset(&h, 2);
  vask_input_frame real = frame(10, 0xFFBF);
  real.axis1 = -40;
  real.pad_type = 1;
  ASSERT_EQ(vask_ih_put(&h, 1, &real), 1);
  vask_input_frame older = frame(9, 0x0000);
  ASSERT_EQ(vask_ih_put(&h, 1, &older), 1);

  vask_input_frame out{};
  ASSERT_EQ(vask_ih_invent_hold_last(&h, 1, 11, &out), 1);
  EXPECT_EQ(out.tick, 11u);
  EXPECT_EQ(out.buttons, 0xFFBF);
  EXPECT_EQ(out.axis1, -40);
  EXPECT_EQ(out.pad_type, 1);
  EXPECT_EQ(out.invented, 1);

  // An invented frame is no source for the next prediction, and the stored
  // prediction reads back marked invented.
  vask_input_frame got{};
  ASSERT_EQ(vask_ih_get(&h, 1, 11, &got), 1);
  EXPECT_EQ(got.invented, 1);
  ASSERT_EQ(vask_ih_invent_hold_last(&h, 1, 12, &out), 1);
  EXPECT_EQ(out.buttons, 0xFFBF);

  // Promoting the real input of 11 makes it the newest real frame.
  vask_input_frame arrived = frame(11, 0xFFFD, 1);
  ASSERT_EQ(vask_ih_promote(&h, 1, &arrived), 1);
  ASSERT_EQ(vask_ih_get(&h, 1, 11, &got), 1);
  EXPECT_EQ(got.invented, 0);
  ASSERT_EQ(vask_ih_invent_hold_last(&h, 1, 13, &out), 1);
  EXPECT_EQ(out.buttons, 0xFFFD);

  // 128 ticks after the last real frame it still holds; one more and the
  // prediction is the neutral frame.
  ASSERT_EQ(vask_ih_invent_hold_last(&h, 1, 11 + 128, &out), 1);
  EXPECT_EQ(out.buttons, 0xFFFD);
  ASSERT_EQ(vask_ih_invent_hold_last(&h, 1, 11 + 129, &out), 1);
  EXPECT_EQ(out.buttons, 0xFFFF);
  EXPECT_EQ(out.axis1, 0);
  EXPECT_EQ(out.pad_type, 0);
  EXPECT_EQ(out.invented, 1);
  EXPECT_EQ(out.valid, 1);

  // A seat with nothing yet, also at tick 0.
  ASSERT_EQ(vask_ih_invent_hold_last(&h, 0, 0, &out), 1);
  EXPECT_EQ(out.buttons, 0xFFFF);
  EXPECT_EQ(vask_ih_invent_hold_last(&h, 2, 0, &out), 0);
}

TEST(InputHistory, PadsBecomeNormalisedFramesAndBack) {
  PsxNetPad p;
  p.buttons = 0xFFF7;
  p.lx = 0x20, p.ly = 0x70, p.rx = 0xF0, p.ry = 0x98;  // 0x70 lies in the dead zone
  p.type = 1;
  vask_input_frame f;
  std::memset(&f, 0xAA, sizeof f);
  netplay_ih_pad_to_frame(&p, 42, 1, &f);
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&f);
  const uint8_t want[13] = {42, 0, 0, 0, 0xF7, 0xFF, 0xA0, 0x00, 1, 1, 1, 0x70, 0x18};
  EXPECT_EQ(std::memcmp(b, want, sizeof want), 0);
  EXPECT_EQ(b[13] | b[14] | b[15], 0);

  PsxNetPad back;
  netplay_ih_frame_to_pad(&f, &back);
  EXPECT_EQ(back.buttons, 0xFFF7);
  EXPECT_EQ(back.lx, 0x20);
  EXPECT_EQ(back.ly, 0x80);
  EXPECT_EQ(back.rx, 0xF0);
  EXPECT_EQ(back.ry, 0x98);
  EXPECT_EQ(back.type, 1);
  EXPECT_EQ(back.valid, 1);

  // A null pad is the neutral one; an invalid frame gives the neutral pad.
  netplay_ih_pad_to_frame(nullptr, 7, 0, &f);
  EXPECT_EQ(f.buttons, 0xFFFF);
  EXPECT_EQ(f.axis1, 0);
  EXPECT_EQ(f.axis2, 0);
  EXPECT_EQ(f.axis3, 0);
  EXPECT_EQ(f.valid, 1);
  EXPECT_EQ(f.invented, 0);
  f.valid = 0;
  back.buttons = 0;
  netplay_ih_frame_to_pad(&f, &back);
  EXPECT_EQ(back.buttons, 0xFFFF);
  EXPECT_EQ(back.lx, 0x80);
  EXPECT_EQ(back.valid, 0);
  netplay_ih_frame_to_pad(nullptr, &back);
  EXPECT_EQ(back.valid, 0);

  vask_input_frame g = frame(9, 0xFFEF, 1);
  g.axis1 = 5;
  g.axis2 = -6;
  g.axis3 = 77;
  vask_input_contract c{};
  vask_ih_frame_to_contract(&g, &c);
  EXPECT_EQ(c.tick, 9u);
  EXPECT_EQ(c.buttons, 0xFFEF);
  EXPECT_EQ(c.axis1, 5);
  EXPECT_EQ(c.axis2, -6);
  EXPECT_EQ(c.invented, 1);
}

// The promote gate of the correction test: counts its calls and answers
// what the case says.
struct Gate {
  int answer = 0;
  int calls = 0;
};
int gate_fn(void* user) {
  Gate* g = static_cast<Gate*>(user);
  g->calls++;
  return g->answer;
}

TEST(InputContract, EqualInputsReplaceAndSmallInventedStickCorrectionsAskTheGate) {
  vask_input_contract_params defaults{-1};
  vask_input_contract_params_init_defaults(&defaults);
  EXPECT_EQ(defaults.stick_tolerance, kVaskStickSmallDelta);
  EXPECT_GT(kVaskStickSmallDelta, 0);
  const int tol = kVaskStickSmallDelta;
  struct Case {
    const char* what;
    uint16_t buttons;  // the real input's (the prediction holds 0xFFFF)
    int axis1, axis2;  // the real input's (the prediction is centred: 0, 0)
    int invented;      // the prediction's flag
    int completed;
    int gate;          // the gate's answer; -1: no context at all
    int want;
    int gate_calls;
  };
  const Case cases[] = {
      {"equal, invented", 0xFFFF, 0, 0, 1, 1, 0, 2, 0},
      {"equal, a real frame, current tick", 0xFFFF, 0, 0, 0, 0, -1, 2, 0},
      {"a button", 0xFFEF, 0, 0, 1, 1, 1, 1, 0},
      {"a button and the stick", 0xFFEF, 1, 0, 1, 1, 1, 1, 0},
      {"small stick, confirmed", 0xFFFF, tol, -tol, 1, 1, 1, 3, 1},
      {"small stick, one axis", 0xFFFF, 0, 1, 1, 1, 1, 3, 1},
      {"small stick, not confirmed", 0xFFFF, 1, 1, 1, 1, 0, 1, 1},
      {"just past the tolerance", 0xFFFF, tol + 1, 0, 1, 1, 1, 1, 0},
      {"far, both axes", 0xFFFF, -100, 90, 1, 1, 1, 1, 0},
      {"small stick of a real frame", 0xFFFF, 1, 0, 0, 1, 1, 1, 0},
      {"small stick, the tick still to run", 0xFFFF, 1, 0, 1, 0, 1, 1, 0},
      {"small stick, no context", 0xFFFF, 1, 0, 1, 1, -1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const vask_input_contract predicted{40, 0xFFFF, 0, 0, uint8_t(c.invented)};
    const vask_input_contract real{40, c.buttons, int8_t(c.axis1), int8_t(c.axis2), 0};
    Gate g;
    g.answer = c.gate;
    const vask_input_contract_ctx ctx{gate_fn, &g};
    const vask_input_contract_ctx* use = c.gate < 0 ? nullptr : &ctx;
    EXPECT_EQ(vask_input_contract_stick_replace_decide(&predicted, &real, c.completed, &defaults, use), c.want);
    EXPECT_EQ(g.calls, c.gate_calls);
    // Without parameters the defaults apply.
    g.calls = 0;
    EXPECT_EQ(vask_input_contract_stick_replace_decide(&predicted, &real, c.completed, nullptr, use), c.want);
  }
  // A tolerance of 0 admits no stick correction; a context without a gate
  // none either; no contract is no answer.
  const vask_input_contract predicted{7, 0xFFFF, 3, 3, 1};
  const vask_input_contract real{7, 0xFFFF, 4, 3, 0};
  Gate yes;
  yes.answer = 1;
  const vask_input_contract_ctx ctx{gate_fn, &yes};
  const vask_input_contract_params exact{0};
  EXPECT_EQ(vask_input_contract_stick_replace_decide(&predicted, &real, 1, &exact, &ctx), 1);
  EXPECT_EQ(yes.calls, 0);
  const vask_input_contract_ctx no_gate{nullptr, &yes};
  EXPECT_EQ(vask_input_contract_stick_replace_decide(&predicted, &real, 1, &defaults, &no_gate), 1);
  EXPECT_EQ(vask_input_contract_stick_replace_decide(&predicted, &real, 1, &defaults, &ctx), 3);
  EXPECT_EQ(vask_input_contract_stick_replace_decide(nullptr, &real, 1, &defaults, &ctx), 0);
  EXPECT_EQ(vask_input_contract_stick_replace_decide(&predicted, nullptr, 1, &defaults, &ctx), 0);
}

// A scripted commit: L local, P from a peer seat, H heal (digest = the
// expected heal answer).
struct Op {
  char kind;
  int seat;
  uint32_t tick;
  uint32_t digest;
};
constexpr int64_t kNone = -1;

struct ConfirmCase {
  const char* what;
  uint32_t peer_mask;
  std::vector<Op> ops;
  int64_t resolved;  // kNone: nothing resolved
  int64_t mismatch;  // kNone: no tick differs
};

std::vector<Op> both(uint32_t from, uint32_t to, int peer = 1) {
  std::vector<Op> ops;
  for (uint32_t t = from; t <= to; t++) {
    ops.push_back({'L', 0, t, 100 + t});
    ops.push_back({'P', peer, t, 100 + t});
  }
  return ops;
}

std::vector<Op> operator+(std::vector<Op> a, const std::vector<Op>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(HashConfirm, ScriptedCommitsResolveTheAgreedSpan) {
  const std::vector<ConfirmCase> cases = {
      {"nothing committed", 0, {}, kNone, kNone},
      {"local alone resolves nothing", 0, {{'L', 0, 0, 100}, {'L', 0, 1, 101}}, kNone, kNone},
      {"in order", 0, both(0, 4), 4, kNone},
      {"peer first and out of order",
       0,
       {{'P', 1, 3, 103}, {'P', 1, 1, 101}, {'L', 0, 0, 100}, {'P', 1, 0, 100}, {'L', 0, 1, 101},
        {'L', 0, 3, 103}, {'L', 0, 2, 102}, {'P', 1, 2, 102}},
       3, kNone},
      {"the guest hears the host from seat 0", 0, both(0, 2, 0), 2, kNone},
      {"a mismatch stops the span", 0, both(0, 1) + std::vector<Op>{{'L', 0, 2, 999}, {'P', 1, 2, 102}} + both(3, 5),
       1, 2},
      {"a re-commit heals the mismatch", 0,
       both(0, 1) + std::vector<Op>{{'L', 0, 2, 999}, {'P', 1, 2, 102}} + both(3, 5) +
           std::vector<Op>{{'L', 0, 2, 102}},
       5, kNone},
      {"a peer's re-commit replaces its older digest", 0,
       both(0, 3) + std::vector<Op>{{'P', 1, 2, 555}}, 1, 2},
      {"the first mismatch is reported", 0,
       both(0, 2) + std::vector<Op>{{'L', 0, 5, 1}, {'P', 1, 5, 2}, {'L', 0, 3, 3}, {'P', 1, 3, 4}}, 2, 3},
      {"a lost commit is bridged by a later equal tick", 0,
       both(0, 1) + std::vector<Op>{{'L', 0, 2, 102}} + both(3, 4) + std::vector<Op>{{'H', 0, 0, 1}, {'H', 0, 0, 0}},
       4, kNone},
      {"no bridge over a tick that differs", 0,
       both(0, 1) + std::vector<Op>{{'L', 0, 2, 102}, {'L', 0, 3, 7}, {'P', 1, 3, 8}} + both(4, 4) +
           std::vector<Op>{{'H', 0, 0, 0}},
       1, 3},
      {"no bridge without a later complete tick", 0,
       both(0, 1) + std::vector<Op>{{'L', 0, 2, 102}, {'L', 0, 3, 103}, {'H', 0, 0, 0}}, 1, kNone},
      {"a bridged tick whose commit turns up different pulls the span back", 0,
       both(0, 1) + std::vector<Op>{{'L', 0, 2, 102}} + both(3, 4) +
           std::vector<Op>{{'H', 0, 0, 1}, {'P', 1, 2, 666}},
       1, 2},
      {"after a load the span starts at the load's tick", 0, both(1000, 1003), 1003, kNone},
      {"three seats await both peers", 0x6,
       both(0, 2, 1) + std::vector<Op>{{'P', 2, 0, 100}, {'P', 2, 1, 101}, {'P', 3, 2, 102}}, 1, kNone},
      {"three seats: a peer that differs from the local digest", 0x6,
       both(0, 1, 1) + std::vector<Op>{{'P', 2, 0, 100}, {'P', 2, 1, 42}}, 0, 1},
  };
  for (const ConfirmCase& k : cases) {
    SCOPED_TRACE(k.what);
    static vask_hash_confirm hc;
    vask_hc_reset(&hc);
    vask_hc_set_peer_mask(&hc, k.peer_mask);
    for (const Op& op : k.ops) {
      if (op.kind == 'L') vask_hc_note_local(&hc, op.tick, op.digest);
      if (op.kind == 'P') vask_hc_note_peer_from(&hc, op.seat, op.tick, op.digest);
      if (op.kind == 'H') {
        EXPECT_EQ(vask_hc_heal_stale_gap(&hc), int(op.digest));
      }
    }
    if (k.resolved == kNone) {
      EXPECT_EQ(vask_hc_resolved_through(&hc), 0u);
      EXPECT_EQ(vask_hc_confirm_through(&hc, 0), 0);
    } else {
      const uint32_t r = uint32_t(k.resolved);
      EXPECT_EQ(vask_hc_resolved_through(&hc), r);
      EXPECT_EQ(vask_hc_confirm_through(&hc, r), 1);
      EXPECT_EQ(vask_hc_confirm_through(&hc, r + 1), 0);
    }
    uint32_t tick = 0, local = 0, peer = 0;
    EXPECT_EQ(vask_hc_peek_mismatch(&hc, &tick, &local, &peer), k.mismatch != kNone ? 1 : 0);
    if (k.mismatch != kNone) {
      EXPECT_EQ(tick, uint32_t(k.mismatch));
      EXPECT_NE(local, peer);
    }
  }
}

TEST(HashConfirm, MismatchReportsBothDigestsAndTheRingForgetsOldTicks) {
  static vask_hash_confirm hc;
  vask_hc_reset(&hc);
  vask_hc_note_local(&hc, 0, 0xAAAA);
  vask_hc_note_peer_from(&hc, 1, 0, 0xBBBB);
  uint32_t tick = 9, local = 0, peer = 0;
  ASSERT_EQ(vask_hc_peek_mismatch(&hc, &tick, &local, &peer), 1);
  EXPECT_EQ(tick, 0u);
  EXPECT_EQ(local, 0xAAAAu);
  EXPECT_EQ(peer, 0xBBBBu);
  EXPECT_EQ(vask_hc_peek_mismatch(&hc, nullptr, nullptr, nullptr), 1);

  // 128 ticks later the slot belongs to the new tick; the old commit of it
  // is stale and dropped.
  for (uint32_t t = 1; t <= 128; t++) {
    vask_hc_note_local(&hc, t, t);
    vask_hc_note_peer_from(&hc, 1, t, t);
  }
  EXPECT_EQ(vask_hc_peek_mismatch(&hc, &tick, &local, &peer), 0);
  vask_hc_note_peer_from(&hc, 1, 0, 0xCCCC);
  EXPECT_EQ(vask_hc_peek_mismatch(&hc, &tick, &local, &peer), 0);
  // The lost head of the span is bridged once a later tick agrees.
  EXPECT_EQ(vask_hc_resolved_through(&hc), 0u);
  EXPECT_EQ(vask_hc_confirm_through(&hc, 0), 0);
  EXPECT_EQ(vask_hc_heal_stale_gap(&hc), 1);
  EXPECT_EQ(vask_hc_resolved_through(&hc), 128u);

  // Null records answer neutrally.
  vask_hc_reset(nullptr);
  vask_hc_note_local(nullptr, 1, 1);
  vask_hc_note_peer_from(nullptr, 1, 1, 1);
  EXPECT_EQ(vask_hc_heal_stale_gap(nullptr), 0);
  EXPECT_EQ(vask_hc_resolved_through(nullptr), 0u);
  EXPECT_EQ(vask_hc_confirm_through(nullptr, 0), 0);
  EXPECT_EQ(vask_hc_peek_mismatch(nullptr, &tick, &local, &peer), 0);
}

}  // namespace
