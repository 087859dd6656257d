// The precision shadow's switches: enabling and suppression, checkpoints with
// exact and lossy rollback, the generation wrap, the store ring, and the
// per-session arm from settings, environment, mod request and netplay.
// Allocation failures are injected by this program's own calloc and realloc,
// which forward to the C library's unless a test arms them. The shadow's
// arrays live for the process, so the cases about the first enable or the
// first checkpoint rely on running in a process of their own (as ctest runs
// every case).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "runtime/gpu/gpu.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/pgxp.h"

// These are glibc's own entry points. The two replacements below forward to them by these names,
// because calling calloc or realloc there would call the replacement again without end.
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);

namespace {
// Threshold in bytes, compared with n * size. Small allocations keep working while a test is
// armed, so the failure can be aimed at one large block.
size_t g_fail_calloc_at_least = 0;  // 0: never fail
// While true, realloc returns null and leaves the old block as it was, still owned by the caller,
// which is what the C standard promises for a failed realloc.
bool g_fail_realloc = false;
}  // namespace

extern "C" void* calloc(size_t n, size_t size) {
  if (g_fail_calloc_at_least && n * size >= g_fail_calloc_at_least) return nullptr;
  return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, size_t size) {
  if (g_fail_realloc) return nullptr;
  return __libc_realloc(p, size);
}

namespace {

constexpr uint32_t kSw = 0x2B << 26;  // SW $0, 0($0): register 0 stores an invalid record
// 4,456,448 * 36 = 160,432,128 bytes. Used as the calloc threshold, it makes the memory shadow's
// allocation fail and lets smaller requests through.
constexpr uint32_t kShadowBytes = 0x440000u * 36u;

// Returns the live flag of a memory shadow word, not its generation. The value and flags come back
// even when the word is not live, which the rollback tests use to tell "restored but invalidated"
// from "overwritten". Either pointer may be null.
uint32_t mem_gen_live(uint32_t a, uint32_t* value = nullptr, uint32_t* flags = nullptr) {
  int live = 0;
  pgxp_debug_shadow(0, a, &live, value, flags, nullptr, nullptr, nullptr);
  return uint32_t(live);
}

// A precise word at guest address a, through the SWC2 hook.
void precise_word(uint32_t a, uint32_t word, int32_t x, int32_t y) {
  // The word reaches memory in two steps: SXY2 is seeded with position, depth 9 and the valid
  // mark, then the SWC2 hook stores that register at a. SXY2 keeps the seed afterwards, and the
  // nested rollback test relies on that. Callers enable PGXP first.
  pgxp_test_seed_gte_sxy(2, word, x, y, 9, 1);
  psx_pgxp_cop2(nullptr, (0x3Au << 26) | (14u << 16), word, a);
}

struct Env {
  const char* name;
  const char* value;  // null: unset
};
void set_env(const Env& e) {
  // The 1 replaces a value already set. An empty string is still set, as an empty variable, which
  // the arm has to tell apart from an unset one.
  if (e.value) setenv(e.name, e.value, 1);
  else unsetenv(e.name);
}
// Removes the four variables the session arm reads, so a value from the developer's shell or an
// earlier case cannot decide the outcome.
void clear_env() {
  for (const char* n : {"PSX_GEOMETRY_CORRECTION", "PSX_PERSPECTIVE_TEXTURING", "PSX_PGXP_CPU_MODE", "PSX_PGXP_CULLING"})
    unsetenv(n);
}

TEST(PgxpSwitches, NothingIsAllocatedOrActiveBeforeTheFirstEnable) {
  // Start from a non-null pointer and a non-zero count, so the checks prove that the call writes
  // both outputs even when there is no ring.
  const PgxpStoreRecord* ring = reinterpret_cast<const PgxpStoreRecord*>(1);
  uint32_t entries = 7;
  EXPECT_EQ(pgxp_store_ring(&ring, &entries), 0u);
  EXPECT_EQ(ring, nullptr);
  EXPECT_EQ(entries, 0u);
  EXPECT_EQ(pgxp_enabled(), 0);
  // The generation starts at 1, and the first enable invalidates once, giving 2.
  EXPECT_EQ(pgxp_test_generation(), 1u);
  pgxp_set_enabled(1);
  EXPECT_EQ(pgxp_test_generation(), 2u);
  EXPECT_EQ(pgxp_store_ring(&ring, &entries), 0u);
  EXPECT_NE(ring, nullptr);
  EXPECT_EQ(entries, 0x40000u);
  // SW of a precise word is recorded with its source and destination.
  pgxp_set_trace_sources(nullptr, nullptr);
  // The word is x = 4, y = 5, and the precise position in 16.16 is 4.5 (0x48000) and 5.0
  // (0x50000). The depth is 0.
  pgxp_test_seed_gte_sxy(2, 0x00050004, 0x48000, 0x50000, 0, 1);
  psx_pgxp_cop2(nullptr, (0x3Au << 26) | (14u << 16), 0x00050004, 0x80001000);
  EXPECT_EQ(pgxp_store_ring(&ring, &entries), 1u);
  EXPECT_EQ(ring[0].opcode, 0x3A);
  EXPECT_EQ(ring[0].addr, 0x80001000u);
  EXPECT_EQ(ring[0].src_live, 1);
  // The flags are 3 because the seed had depth 0. The nested checkpoint test stores depth 9 and
  // reads 7.
  EXPECT_EQ(ring[0].dst_flags, 3u);
  EXPECT_EQ(ring[0].dst_x, 0x48000);
}

TEST(PgxpSwitches, EnablingWhileSuppressedWaitsForTheLastEnd) {
  // Start from off, so that the enable under suppression is a real change with an invalidation to
  // defer.
  pgxp_set_enabled(0);
  pgxp_suppress_begin();
  pgxp_suppress_begin();
  const uint32_t gen = pgxp_test_generation();
  pgxp_set_enabled(1);
  // Two separate answers: enabled reports the setting, active whether the shadow is working now.
  // Suppression clears the second and leaves the first.
  EXPECT_EQ(pgxp_enabled(), 1);
  EXPECT_EQ(pgxp_test_active(), 0);
  EXPECT_EQ(pgxp_test_generation(), gen) << "the invalidation is deferred";
  pgxp_suppress_end();
  EXPECT_EQ(pgxp_test_active(), 0);
  EXPECT_EQ(pgxp_test_suppress_depth(), 1);
  pgxp_suppress_end();
  EXPECT_EQ(pgxp_test_active(), 1);
  // The deferred invalidation happens once, at the end that brings the depth from 1 to 0.
  EXPECT_EQ(pgxp_test_generation(), gen + 1);
  // An end without a begin changes nothing.
  pgxp_suppress_end();
  // The depth stops at 0. If it went to -1, the next begin would only bring it back to 0 and would
  // suppress nothing.
  EXPECT_EQ(pgxp_test_suppress_depth(), 0);
  EXPECT_EQ(pgxp_test_active(), 1);
  EXPECT_EQ(pgxp_test_generation(), gen + 1);
}

TEST(PgxpSwitches, ProjectionTrackingInvalidatesOnChangeOnly) {
  const uint32_t gen = pgxp_test_generation();
  // Tracking is already off, so this is no change and the shadow stays valid.
  pgxp_set_projection_tracking(0);
  EXPECT_EQ(pgxp_test_generation(), gen);
  pgxp_set_projection_tracking(5);
  // Any non-zero argument is stored as 1.
  EXPECT_EQ(pgxp_projection_tracking(), 1);
  EXPECT_EQ(pgxp_test_generation(), gen + 1);
}

TEST(PgxpSwitches, GenerationWrapClearsEverythingAndSpoilsACheckpoint) {
  pgxp_set_enabled(1);
  precise_word(0x80002000, 0x00010001, 0x10000, 0x10000);
  const uint32_t gen = pgxp_test_generation();
  pgxp_checkpoint_begin();
  // Put the counter on its last value, so that the next invalidation wraps. It lands on 1, not 0,
  // and clears the memory shadow, since old records could otherwise match a generation number that
  // is used again.
  pgxp_test_set_generation(0xFFFFFFFFu);
  pgxp_invalidate_all();
  EXPECT_EQ(pgxp_test_generation(), 1u);
  uint32_t value = 1;
  EXPECT_EQ(mem_gen_live(0x80002000, &value), 0u);
  EXPECT_EQ(value, 0u) << "the memory shadow was cleared";
  pgxp_checkpoint_rollback();
  // The rollback goes back to the generation saved at the begin and then invalidates, hence gen +
  // 1 and not a step on from the wrapped value 1. The cleared records cannot be brought back, so
  // nothing may stay live.
  EXPECT_EQ(pgxp_test_generation(), gen + 1) << "a lossy rollback ends in an invalidation";
  EXPECT_EQ(mem_gen_live(0x80002000), 0u);
}

TEST(PgxpCheckpoint, NestedRollbackRestoresExactlyAtTheOutermostEnd) {
  pgxp_set_enabled(1);
  precise_word(0x80003000, 0x00020003, 0x38000, 0x28000);
  const uint32_t gen = pgxp_test_generation();
  pgxp_checkpoint_begin();
  // The second begin only deepens the nesting. The state that comes back is the one from before
  // the first.
  pgxp_checkpoint_begin();
  psx_pgxp_store(nullptr, kSw, 0x80003000, 0x1234);       // overwrite the precise word
  psx_pgxp_store(nullptr, kSw, 0x1F800010, 0x99);         // a scratchpad word
  precise_word(0x80003004, 0x00040004, 0x40000, 0x40000);  // a new precise word
  pgxp_invalidate_all();
  pgxp_checkpoint_rollback();  // inner: only counts
  uint32_t value = 0;
  // The inner rollback has undone nothing: the word still shows the 0x1234 stored inside.
  EXPECT_EQ(mem_gen_live(0x80003000, &value), 0u);
  EXPECT_EQ(value, 0x1234u);
  pgxp_checkpoint_rollback();
  // The invalidation made inside is undone as well. Without the old generation the restored
  // records would not be live.
  EXPECT_EQ(pgxp_test_generation(), gen);
  int live = 0;
  uint32_t flags = 0, z = 0;
  int32_t x = 0, y = 0;
  ASSERT_EQ(pgxp_debug_shadow(0, 0x80003000, &live, &value, &flags, &x, &y, &z), 1);
  EXPECT_EQ(live, 1);
  EXPECT_EQ(value, 0x00020003u);
  EXPECT_EQ(x, 0x38000);
  EXPECT_EQ(y, 0x28000);
  EXPECT_EQ(flags, 7u);
  EXPECT_EQ(z, 9u);
  EXPECT_EQ(mem_gen_live(0x80003004), 0u) << "the word made inside is gone";
  EXPECT_EQ(mem_gen_live(0x1F800010), 0u);
  // Registers come back too.
  uint32_t word;
  int valid;
  pgxp_test_get_gte_sxy(2, &word, nullptr, nullptr, nullptr, &valid);
  // Inside the checkpoint SXY2 was seeded again with 0x00040004, so reading 0x00020003 shows that
  // the register shadow was restored along with memory.
  EXPECT_EQ(word, 0x00020003u);
  EXPECT_EQ(valid, 1);
  pgxp_checkpoint_rollback();  // unmatched: nothing
  EXPECT_EQ(pgxp_test_generation(), gen);
}

TEST(PgxpCheckpoint, ALogThatCannotGrowRestoresWhatItHasThenInvalidates) {
  pgxp_set_enabled(1);
  precise_word(0x80004000, 0x00010002, 0x20000, 0x10000);
  const uint32_t gen = pgxp_test_generation();
  pgxp_checkpoint_begin();
  g_fail_realloc = false;
  psx_pgxp_store(nullptr, kSw, 0x80004000, 5);  // logged (the log starts with room)
  // From here the log cannot grow. The loop stores to 65,536 further words, all at different
  // addresses, because a repeated store to one word would not be another first change.
  g_fail_realloc = true;
  // More first changes than the starting log holds.
  for (uint32_t i = 1; i <= 0x10000; i++) psx_pgxp_store(nullptr, kSw, 0x80004000 + 4 * i, i);
  // Disarmed before the rollback and the checks, so that growing the log is the one step that
  // meets the failure.
  g_fail_realloc = false;
  pgxp_checkpoint_rollback();
  uint32_t value = 0;
  mem_gen_live(0x80004000, &value);
  EXPECT_EQ(value, 0x00010002u) << "the logged word got its contents back";
  EXPECT_EQ(mem_gen_live(0x80004000), 0u) << "but everything is invalidated";
  EXPECT_EQ(pgxp_test_generation(), gen + 1);
  // The next checkpoint is exact again.
  precise_word(0x80004000, 0x00010002, 0x20000, 0x10000);
  // The failed log must not mark later checkpoints as lossy: this one restores the word and keeps
  // it live.
  pgxp_checkpoint_begin();
  psx_pgxp_store(nullptr, kSw, 0x80004000, 5);
  pgxp_checkpoint_rollback();
  EXPECT_EQ(mem_gen_live(0x80004000), 1u);
}

TEST(PgxpCheckpoint, NoBitmapMeansLossy) {
  pgxp_set_enabled(1);
  precise_word(0x80005000, 0x00010002, 0x20000, 0x10000);
  // Armed after the enable and just around the begin, so the failure hits what the first
  // checkpoint allocates and not the shadow itself.
  g_fail_calloc_at_least = 557088;
  pgxp_checkpoint_begin();
  g_fail_calloc_at_least = 0;
  psx_pgxp_store(nullptr, kSw, 0x80005000, 5);
  pgxp_checkpoint_rollback();
  uint32_t value = 0;
  EXPECT_EQ(mem_gen_live(0x80005000, &value), 0u);
  // Unlike the log that could not grow, not even the value returns: the 5 stored inside remains,
  // and the invalidation makes it dead.
  EXPECT_EQ(value, 5u) << "nothing could be logged";
}

TEST(PgxpSwitches, MemoryShadowAllocationFailureKeepsPgxpOff) {
  // Stays armed through the session arm further down, which tries to enable PGXP again and must
  // fail in the same way.
  g_fail_calloc_at_least = kShadowBytes;
  pgxp_set_enabled(1);
  EXPECT_EQ(pgxp_enabled(), 0);
  EXPECT_EQ(pgxp_test_active(), 0);
  PgxpProjectiveScope scope{};
  // A scope cannot open when enabling fails, and it reports this with 0.
  EXPECT_EQ(pgxp_projective_scope_begin(&scope), 0);
  // The session says what is really on.
  clear_env();
  PsxPgxpSessionSettings s{};
  s.geometry_correction = 1;
  s.perspective_texturing = 1;
  s.cpu_mode = 1;
  PsxPgxpSessionResult r{};
  testing::internal::CaptureStderr();
  psx_pgxp_session_arm(&r, &s, nullptr);
  const std::string err = testing::internal::GetCapturedStderr();
  g_fail_calloc_at_least = 0;
  EXPECT_NE(err.find("tolvane: PGXP memory shadow could not be allocated"), std::string::npos) << err;
  EXPECT_EQ(r.texture_correction, 0);
  EXPECT_EQ(r.cpu_mode, 0);
  // Compared with the GTE's actual state, not a fixed value: the point is that the result agrees
  // with what was applied.
  EXPECT_EQ(r.geometry_correction, gte_geometry_correction_enabled());
  EXPECT_EQ(gpu_texture_correction_enabled(), 0);
  gte_geometry_correction_set(0);
}

TEST(PgxpSwitches, ProjectiveScopeEnablesForItsLength) {
  pgxp_set_enabled(0);
  pgxp_set_cpu_mode(0);
  PgxpProjectiveScope scope{};
  ASSERT_EQ(pgxp_projective_scope_begin(&scope), 1);
  // The refused second begin must leave the scope's saved state alone. Saving again would record
  // "on", and the end would then leave PGXP and CPU mode running.
  EXPECT_EQ(pgxp_projective_scope_begin(&scope), 0) << "already open";
  EXPECT_EQ(pgxp_enabled(), 1);
  EXPECT_EQ(pgxp_cpu_mode(), 1);
  pgxp_projective_scope_end(&scope);
  EXPECT_EQ(pgxp_enabled(), 0);
  EXPECT_EQ(pgxp_cpu_mode(), 0);
  EXPECT_EQ(pgxp_test_active(), 0);
}

// Session arm: environment x setting x mod request x mod_only x netplay.
TEST(PgxpSession, ArmDecidesFromEnvironmentSettingsAndMod) {
  // One row of the table: the environment, the settings, the mod's request, the two session flags
  // and the expected result.
  struct Case {
    const char* what;
    Env env[4];
    int geom_setting, tex_setting, cpu_setting;
    int mod, mod_cpu, mod_cull;
    int mod_only, netplay;
    PsxPgxpSessionResult want;
  };
  const Env kUnset[4] = {{"PSX_GEOMETRY_CORRECTION", nullptr},
                         {"PSX_PERSPECTIVE_TEXTURING", nullptr},
                         {"PSX_PGXP_CPU_MODE", nullptr},
                         {"PSX_PGXP_CULLING", nullptr}};
  // Builds a case from the four variables in the order geometry, texturing, CPU mode, culling.
  // Null leaves a variable unset.
  auto env = [&](const char* g, const char* t, const char* c, const char* k) {
    Case x{};
    x.env[0] = {kUnset[0].name, g};
    x.env[1] = {kUnset[1].name, t};
    x.env[2] = {kUnset[2].name, c};
    x.env[3] = {kUnset[3].name, k};
    return x;
  };
  std::vector<Case> cases;
  // Argument order after the case: three settings (geometry, texturing, CPU mode), three mod
  // values (request, CPU mode, culling), then mod_only and netplay. In the expected result the
  // last two numbers are CPU mode and culling.
  auto add = [&](const char* what, Case c, int gs, int ts, int cs, int m, int mc, int mk, int only, int net,
                 PsxPgxpSessionResult want) {
    c.what = what;
    c.geom_setting = gs, c.tex_setting = ts, c.cpu_setting = cs;
    c.mod = m, c.mod_cpu = mc, c.mod_cull = mk;
    c.mod_only = only, c.netplay = net;
    c.want = want;
    cases.push_back(c);
  };
  add("defaults: all off", env(nullptr, nullptr, nullptr, nullptr), 0, 0, 0, 0, 0, 0, 0, 0, {0, 0, 0, 0});
  add("settings", env(nullptr, nullptr, nullptr, nullptr), 1, 1, 1, 0, 0, 0, 0, 0, {1, 1, 1, 0});
  add("mod asks, culling too", env(nullptr, nullptr, nullptr, nullptr), 0, 0, 0, 1, 1, 1, 0, 0, {1, 1, 1, 1});
  add("mod_only without a request", env(nullptr, nullptr, nullptr, nullptr), 1, 1, 1, 0, 0, 0, 1, 0, {0, 0, 0, 0});
  // The geometry setting is ignored here and the mod's request alone turns on both corrections.
  // CPU mode stays 0 because the mod did not ask for it.
  add("mod_only with a request", env(nullptr, nullptr, nullptr, nullptr), 1, 0, 0, 1, 0, 1, 1, 0, {1, 1, 0, 1});
  // Culling has no variable set and the mod asks for it, yet it is off because the environment
  // turned geometry correction off.
  add("environment beats settings and mod", env("0", "0", "0", nullptr), 1, 1, 1, 1, 1, 1, 0, 0, {0, 0, 0, 0});
  add("environment beats mod_only", env("1", "1", "1", "1"), 0, 0, 0, 0, 0, 0, 1, 0, {1, 1, 1, 1});
  add("empty value counts as off", env("", nullptr, "", nullptr), 1, 0, 1, 0, 0, 0, 0, 0, {0, 0, 0, 0});
  // Both the variable and the mod ask for culling, and netplay overrules them. The corrections
  // themselves stay on.
  add("netplay: never culling", env(nullptr, nullptr, nullptr, "1"), 1, 0, 0, 1, 0, 1, 0, 1, {1, 1, 0, 0});
  add("no culling without geometry", env("0", nullptr, nullptr, "1"), 0, 0, 0, 0, 0, 0, 0, 0, {0, 0, 0, 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All four variables are set or unset for each case, so nothing carries over from the case
    // before.
    for (const Env& e : c.env) set_env(e);
    // The request has to come before the arm, which consumes it. The trace still reports it
    // afterwards.
    pgxp_mod_request(c.mod, c.mod_cpu, c.mod_cull);
    PsxPgxpSessionSettings s{};
    s.geometry_correction = c.geom_setting;
    s.perspective_texturing = c.tex_setting;
    s.cpu_mode = c.cpu_setting;
    s.mod_only = c.mod_only;
    s.netplay = c.netplay;
    PsxPgxpSessionResult r{};
    PsxPgxpSessionTrace t{};
    ASSERT_EQ(psx_pgxp_session_arm(&r, &s, &t), &r);
    EXPECT_EQ(r.geometry_correction, c.want.geometry_correction);
    EXPECT_EQ(r.texture_correction, c.want.texture_correction);
    EXPECT_EQ(r.cpu_mode, c.want.cpu_mode);
    EXPECT_EQ(r.culling, c.want.culling);
    // Applied as decided; PGXP runs with either correction.
    EXPECT_EQ(gte_geometry_correction_enabled(), c.want.geometry_correction);
    EXPECT_EQ(gpu_texture_correction_enabled(), c.want.texture_correction);
    EXPECT_EQ(pgxp_cpu_mode(), c.want.cpu_mode);
    EXPECT_EQ(pgxp_culling(), c.want.culling);
    EXPECT_EQ(pgxp_enabled(), (c.want.geometry_correction || c.want.texture_correction) ? 1 : 0);
    EXPECT_EQ(t.mod_request, c.mod);
    EXPECT_EQ(t.mod_only, c.mod_only);
    EXPECT_EQ(t.netplay, c.netplay);
    EXPECT_EQ(pgxp_mod_requested(nullptr, nullptr), 0) << "the request is taken";
  }
  clear_env();
}

TEST(PgxpSession, TraceRecordsInputsAndDefaultsApply) {
  clear_env();
  setenv("PSX_PGXP_CPU_MODE", "0", 1);
  PsxPgxpSessionSettings s{};
  s.geometry_correction = 1;
  s.cpu_mode = 1;
  s.tolerance = 3.0f;
  // This 0 and the tolerance of 3.0 have no effect yet, because their _set flags are still 0. The
  // arm applies 0.5 and 1 instead.
  s.position_fallback = 0;
  PsxPgxpSessionResult r{};
  PsxPgxpSessionTrace t{};
  pgxp_mod_request(1, 1, 0);
  psx_pgxp_session_arm(&r, &s, &t);
  EXPECT_EQ(r.cpu_mode, 0) << "PSX_PGXP_CPU_MODE=0 wins over setting and mod";
  EXPECT_FLOAT_EQ(pgxp_tolerance(), 0.5f) << "tolerance not set: the default";
  EXPECT_EQ(pgxp_position_fallback(), 1);
  EXPECT_EQ(t.geometry_correction, 1);
  // The trace gives -1 for a variable that is not set, which keeps it apart from one set to "0",
  // as CPU mode is here.
  EXPECT_EQ(t.env_geometry_correction, -1);
  EXPECT_EQ(t.env_cpu_mode, 0);
  EXPECT_EQ(t.mod_cpu, 1);
  // The values stay as they were and only the flags change, so the second arm shows that the flags
  // decide whether a setting counts.
  s.tolerance_set = 1;
  s.position_fallback_set = 1;
  psx_pgxp_session_arm(&r, &s, nullptr);
  EXPECT_FLOAT_EQ(pgxp_tolerance(), 3.0f);
  EXPECT_EQ(pgxp_position_fallback(), 0);
  // Session reset clears a request made before it.
  pgxp_mod_request(1, 0, 0);
  psx_pgxp_session_reset();
  EXPECT_EQ(pgxp_mod_requested(nullptr, nullptr), 0);
  clear_env();
  gte_geometry_correction_set(0);
}

}  // namespace
