// The launcher's background job and the setup requests: host callbacks
// scripted and held on a condition variable until the test lets them
// answer, the poll turning each outcome into the model's state, the
// requests' refusals and the BIOS follow-up, and a quit in the middle of a
// job that ends the job's child process and joins the worker.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "launcher/launcher_jobs.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_setup_jobs.h"
#include "runtime/platform/platform_process.h"

namespace {

// One held callback: it reports entering, waits for the test's answer and
// returns it.
struct Gate {
    // hold runs on the worker, wait_entered and release on the test's thread. All three take this
    // mutex, and one condition variable carries both directions, so each wait has its own
    // predicate.
    std::mutex lock;
    std::condition_variable cv;
    // A two-way handshake: the worker raises entered, the test raises released. hold lowers both
    // on its way out, which lets one gate serve several jobs in a row.
    bool entered = false, released = false;
    int result = 0;
    std::string output, message;
    std::string input;
    // Counts entries rather than returns, so a test can show that a chained job ran (2) or that a
    // refused start reached no callback (0).
    int calls = 0;
    // Called from the worker.
    int hold(const char* in, char* out, size_t out_size, char* msg, size_t msg_size) {
        std::unique_lock<std::mutex> g(lock);
        // A null input is recorded as empty, because a std::string must not be built from a null
        // pointer.
        input = in ? in : "";
        ++calls;
        entered = true;
        cv.notify_all();
        // Waiting gives up the mutex, which is what lets wait_entered and release in. The
        // predicate also covers a release that came before the wait. After 20 seconds without an
        // answer the callback returns with whatever is stored, so the worker does not hang for
        // good.
        cv.wait_for(g, std::chrono::seconds(20), [&] { return released; });
        // The toolchain and BIOS callbacks have no output buffer and pass null here. snprintf cuts
        // an answer that is too long and still terminates it.
        if (out) std::snprintf(out, out_size, "%s", output.c_str());
        if (msg) std::snprintf(msg, msg_size, "%s", message.c_str());
        // Both flags drop before the mutex is given up. Otherwise the next callback would run
        // straight through on the old answer, and the next wait_entered would return before that
        // callback had begun.
        released = false;
        entered = false;
        return result;
    }
    void wait_entered() {
        std::unique_lock<std::mutex> g(lock);
        // A fatal assertion leaves this helper only; the test that called it runs on with the
        // failure recorded.
        ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(20), [&] { return entered; }));
    }
    // The whole answer is written under the mutex before released is seen, so hold cannot return
    // half of it. Arguments left out overwrite the previous answer with empty text, so a message
    // from one job does not show up in the next.
    void release(int r, const std::string& out = "", const std::string& msg = "") {
        std::lock_guard<std::mutex> g(lock);
        result = r;
        output = out;
        message = msg;
        released = true;
        cv.notify_all();
    }
};
// The host callbacks are plain function pointers and get no pointer to the fixture, so they find
// its gate here. SetUp sets it and TearDown clears it once the worker is gone.
Gate* g_gate = nullptr;

// The reporting function and its argument as the launcher handed them to the callback. With the
// worker held, the test calls them itself and so decides exactly when progress arrives.
VelmorLauncherCProgressFn g_progress_fn = nullptr;
void* g_progress_user = nullptr;

// The generate, rebuild, FMV optimize and FMV timing callbacks share this signature, so one
// function stands in for all four.
int gated_build(const char* in, char* out, size_t out_size, char* msg, size_t msg_size, VelmorLauncherCProgressFn fn,
                void* user) {
    // Stored before hold takes the mutex and raises entered, so a test that has returned from
    // wait_entered sees this job's pair.
    g_progress_fn = fn;
    g_progress_user = user;
    return g_gate->hold(in, out, out_size, msg, msg_size);
}
// The first two arguments are left unnamed; the tests read the mode and the zip path from
// g_prep_job instead. The gate records an empty input.
int gated_toolchain(int, const char*, char* msg, size_t msg_size, VelmorLauncherCProgressFn fn, void* user) {
    g_progress_fn = fn;
    g_progress_user = user;
    return g_gate->hold("", nullptr, 0, msg, msg_size);
}
// The path goes to the gate as its input, which lets a test check which BIOS file the job was
// given.
int gated_bios(void* user, const char* path, VelmorLauncherCProgressFn fn, char* msg, size_t msg_size) {
    g_progress_fn = fn;
    g_progress_user = user;
    return g_gate->hold(path, nullptr, 0, msg, msg_size);
}
// Two fixed answers for toolchain_is_ready; a test chooses the host's verdict by assigning one of
// them.
int ready_yes() { return 1; }
int ready_no() { return 0; }

class LauncherJobs : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so the gate starts with no calls and no
    // leftover answer.
    Gate gate;
    std::unique_ptr<LauncherModel> m{new LauncherModel};
    void SetUp() override {
        // Zero is the baseline the tests build on: null callbacks, empty texts, cleared flags.
        // This holds only while the model is plain data; a member with a constructor, such as a
        // std::string, would be broken by it.
        std::memset(m.get(), 0, sizeof *m);
        // Accepting a BIOS with this off is rolled back without a job, as the "wizard disabled"
        // case further down shows, so the fixture turns it on.
        m->setup_wizard_enabled = true;
        g_gate = &gate;
    }
    void TearDown() override {
        // A test that left its job held lets it go before the worker is joined.
        if (launcher_jobs_worker_busy()) gate.release(0);
        // The join has to come before g_gate is cleared, since a worker still inside a callback
        // uses that pointer. This also runs after tests that started no job or already stopped it,
        // so stopping must work with no worker.
        launcher_jobs_stop();
        g_gate = nullptr;
    }
    // Polls until the job was consumed (or a chained job started: kind changes).
    void poll_until_idle() {
        // steady_clock keeps the deadline right even if the system time is changed during the run.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (m->job_running && std::chrono::steady_clock::now() < until) {
            // The outcome reaches the model through this call, so waiting without polling would
            // leave job_running set.
            launcher_model_poll_prepare_disc(m.get());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_FALSE(m->job_running);
    }
    // Polls until the worker published its outcome and one poll consumed it.
    void poll_once_done() {
        // Polls the model exactly once, unlike poll_until_idle, so a test can look at the state
        // that a single poll leaves behind.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            {
                // The lock covers the check alone and is free during the sleep, when the worker
                // needs it to publish its outcome.
                std::lock_guard<std::mutex> g(g_prep_lock);
                if (g_prep_job.done) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        launcher_model_poll_prepare_disc(m.get());
    }
};

// The two jobs go through the same callback and gate in turn. The first answer, 1, makes one poll
// both finish the generate and start the rebuild; the second answer's output becomes the relaunch
// path.
TEST_F(LauncherJobs, AGenerateWithChainedRebuildStartsTheRebuildInTheSamePollAndItsSuccessRelaunches) {
    m->prepare_generate = gated_build;
    m->rebuild_game = gated_build;
    m->rebuild_after_generate = true;
    m->relaunch_after_rebuild = true;
    m->rebuild_progress = "Scheduling rebuild…";
    launcher_model_start_prepare_disc(m.get(), "/discs/game.cue");
    ASSERT_TRUE(m->job_running);
    EXPECT_STREQ(m->job_status, "Preparing disc image…");
    gate.wait_entered();
    EXPECT_EQ(gate.input, "/discs/game.cue");
    gate.release(1, "/discs/game.cue");
    // poll_until_idle would not do here: the chained rebuild keeps job_running set and sits held
    // in the gate, so it would poll until its deadline and fail.
    poll_once_done();
    // The same poll consumed the generate and started the rebuild.
    EXPECT_TRUE(m->job_running);
    EXPECT_STREQ(m->job_status, "Scheduling rebuild…");
    {
        // The rebuild's worker may already be running, so the shared job is read under its lock.
        std::lock_guard<std::mutex> g(g_prep_lock);
        EXPECT_EQ(g_prep_job.kind, kPrepJobRebuild);
    }
    gate.wait_entered();
    gate.release(1, "/build/velmor_deferred_rebuild.sh");
    poll_until_idle();
    EXPECT_EQ(m->exit_action, kLauncherExitRelaunch);
    EXPECT_STREQ(m->relaunch_path, "/build/velmor_deferred_rebuild.sh");
    EXPECT_STREQ(m->job_status, "Build complete — restarting…");
    // SetUp cleared this flag, so it shows a successful job setting it, and it is still set after
    // the whole chain.
    EXPECT_TRUE(m->sources_generated);
    EXPECT_EQ(gate.calls, 2);
}

// Each job is answered with 0. A host message is kept as it is; an empty one is replaced by a text
// that depends on the kind, so a toolchain job with "" ends in "Toolchain install failed."
TEST_F(LauncherJobs, FailuresKeepTheirStateAndFallBackToFixedTexts) {
    struct Case {
        int kind;
        const char* host_message;
        const char* result;
    } cases[] = {
        {kPrepJobToolchain, "", "Toolchain install failed."},
        {kPrepJobToolchain, "The pack's digest does not match.", "The pack's digest does not match."},
        {kPrepJobRebuild, "", "Rebuild failed."},
        {kPrepJobPgo, "", "FMV optimize failed."},
        {kPrepJobFmvTiming, "", "FMV timing apply failed."},
        {kPrepJobPrepare, "", "Disc prepare failed."},
        {kPrepJobBiosPrepare, "", "BIOS prepare failed."},
    };
    m->prepare_generate = m->rebuild_game = m->pgo_optimize = m->fmv_timing_optimize = gated_build;
    m->ensure_toolchain = gated_toolchain;
    m->bios_prepare = gated_bios;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // The cases share one model, so what the checks look at is put back before each of them.
        m->setup_wizard_step = 0;
        m->setup_wizard_open = false;
        // Text is put here first so that the empty status expected later means something.
        std::snprintf(m->job_status, sizeof m->job_status, "working");
        // Starts the job below the request functions, so their refusals, such as a missing disc,
        // do not apply and "in" is good enough as input.
        ASSERT_TRUE(lm_start_prep_job(m.get(), c.kind, "in"));
        gate.wait_entered();
        gate.release(0, "", c.host_message);
        poll_until_idle();
        EXPECT_STREQ(m->job_result, c.result);
        EXPECT_STREQ(m->job_status, "");
        // The model ends at -1 and not at the zero it started with, which keeps "no progress to
        // show" apart from a job at 0%.
        EXPECT_EQ(m->job_progress, -1.0f);
        // A failed toolchain job keeps the wizard where it was.
        EXPECT_EQ(m->setup_wizard_step, 0);
        EXPECT_EQ(m->exit_action, 0);
    }
}

// The toolchain already works here, but an update is pending and downloads are on, so the request
// starts a job in mode 2 instead of moving straight to the next page.
TEST_F(LauncherJobs, ASuccessfulToolchainJobMovesToTheMediaPage) {
    m->ensure_toolchain = gated_toolchain;
    m->build_dir_resolved = true;
    m->toolchain_auto_download = true;
    m->toolchain_has_update = true;
    m->toolchain_ok = true;
    launcher_model_start_ensure_toolchain(m.get());
    ASSERT_TRUE(m->job_running);
    EXPECT_STREQ(m->job_title, "Updating build tools…");
    EXPECT_STREQ(m->job_status, "Downloading toolchain update…");
    EXPECT_EQ(g_prep_job.toolchain_mode, 2);
    gate.wait_entered();
    gate.release(1);
    poll_until_idle();
    EXPECT_EQ(m->setup_wizard_step, 1);
    EXPECT_TRUE(m->toolchain_ok);
    EXPECT_FALSE(m->toolchain_has_update);
    EXPECT_STREQ(m->job_status, "Build tools ready — continue with BIOS and disc.");
    // gated_toolchain has no output buffer to fill, so this text comes from the launcher's side
    // and not from the callback.
    EXPECT_STREQ(g_prep_job.output, "ok");
}

// The worker stays held while the test sends the reports, so each poll sees exactly the report
// before it.
TEST_F(LauncherJobs, ProgressReportsReachTheModelAndANegativeFractionOnlyTheText) {
    m->rebuild_game = gated_build;
    // Without a path the rebuild request would be refused and no job would start.
    std::snprintf(m->rom_path, sizeof m->rom_path, "/discs/game.cue");
    launcher_model_start_rebuild(m.get());
    EXPECT_STREQ(m->job_status, "Building game…");
    gate.wait_entered();
    g_progress_fn(g_progress_user, 0.5f, "Compiling 10/20");
    launcher_model_poll_prepare_disc(m.get());
    EXPECT_FLOAT_EQ(m->job_progress, 0.5f);
    EXPECT_STREQ(m->job_status, "Compiling 10/20");
    // The fraction stays at the earlier 0.5 while the text changes, so a step of unknown length
    // does not throw the bar back.
    g_progress_fn(g_progress_user, -1.0f, "Linking");
    launcher_model_poll_prepare_disc(m.get());
    EXPECT_FLOAT_EQ(m->job_progress, 0.5f);
    EXPECT_STREQ(m->job_status, "Linking");
    // An empty text leaves the status; a null job is ignored.
    g_progress_fn(g_progress_user, 0.75f, "");
    // If this call were not ignored, the next poll would show 0.9 and "nobody" instead of 0.75 and
    // "Linking".
    prep_progress_cb(nullptr, 0.9f, "nobody");
    launcher_model_poll_prepare_disc(m.get());
    EXPECT_FLOAT_EQ(m->job_progress, 0.75f);
    EXPECT_STREQ(m->job_status, "Linking");
    // Another model's poll does not touch the job.
    std::unique_ptr<LauncherModel> other(new LauncherModel);
    std::memset(other.get(), 0, sizeof *other);
    // Marked as running so that its poll cannot pass merely because that model has no job; what
    // must stop it is that the job belongs to m.
    other->job_running = true;
    gate.release(1, "out");
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // poll_once_done would poll m and use up the outcome, so the test waits for done by
        // itself.
        auto done = [] {
            std::lock_guard<std::mutex> g(g_prep_lock);
            return g_prep_job.done != 0;
        };
        while (!done() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    launcher_model_poll_prepare_disc(other.get());
    EXPECT_TRUE(other->job_running);
    EXPECT_EQ(other->exit_action, 0);
    // The outcome is still there for its owner, which shows that the other model's poll did not
    // consume it.
    poll_until_idle();
    EXPECT_STREQ(m->job_status, "Build complete.");
    EXPECT_EQ(m->exit_action, 0);  // no relaunch asked
}

// The failure runs first and the success second on the same model, so the second round also shows
// that nothing of the first is left.
TEST_F(LauncherJobs, BiosPrepareFailureRestoresThePreviousBiosAndSuccessKeepsTheNewOne) {
    m->bios_prepare = gated_bios;
    m->bios_prepare_done = "BIOS ready — continue to the launcher.";
    for (int ok : {0, 1}) {
        SCOPED_TRACE(ok);
        // Accepting moves the confirmed path into the settings and remembers the old one until the
        // job ends. With 0 the settings return to old.bin; with 1 they keep scph1001.bin.
        std::snprintf(m->settings.bios_path, sizeof m->settings.bios_path, "/bios/old.bin");
        std::snprintf(m->bios_confirm_path, sizeof m->bios_confirm_path, "/bios/scph1001.bin");
        m->setup_wizard_open = true;
        launcher_model_bios_confirm_accept(m.get());
        ASSERT_TRUE(m->job_running);
        EXPECT_FALSE(m->setup_wizard_open);
        // While this is set, the outcome of the job still decides which BIOS stays. Both outcomes
        // clear it.
        EXPECT_TRUE(m->bios_switch_pending);
        EXPECT_STREQ(m->job_title, "Prepare this BIOS");
        EXPECT_STREQ(m->job_status, "Compiling your BIOS for this build…");
        gate.wait_entered();
        EXPECT_EQ(gate.input, "/bios/scph1001.bin");
        gate.release(ok, "", ok ? "" : "no overlay toolchain beside the executable (or no compiler)");
        poll_until_idle();
        EXPECT_STREQ(m->settings.bios_path, ok ? "/bios/scph1001.bin" : "/bios/old.bin");
        EXPECT_FALSE(m->bios_switch_pending);
        // Emptied after success as well, so a later failure has no old path to bring back.
        EXPECT_STREQ(m->previous_bios_path, "");
        EXPECT_STREQ(m->bios_confirm_path, "");
        EXPECT_STREQ(m->job_status, ok ? "BIOS ready — continue to the launcher." : "");
        EXPECT_STREQ(m->job_result, ok ? "" : "no overlay toolchain beside the executable (or no compiler)");
    }
}

// The callbacks are null from SetUp. Kind 9 ends with the same message as the prepare kind.
TEST_F(LauncherJobs, MissingCallbacksFinishWithTheirMessages) {
    struct Case {
        int kind;
        const char* message;
    } cases[] = {
        {kPrepJobPrepare, "No prepare callback."},
        {9, "No prepare callback."},
        {kPrepJobRebuild, "No rebuild callback."},
        {kPrepJobToolchain, "No toolchain ensure callback."},
        {kPrepJobPgo, "No PGO optimize callback."},
        {kPrepJobFmvTiming, "No FMV timing optimize callback."},
        {kPrepJobBiosPrepare, "No BIOS prepare callback."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // Starting succeeds even without a callback; the lack of one only shows as the outcome of
        // the job, through the usual poll.
        ASSERT_TRUE(lm_start_prep_job(m.get(), c.kind, "x"));
        poll_until_idle();
        EXPECT_STREQ(m->job_result, c.message);
    }
}

// Has the starter's signature and throws the error that std::thread throws when the system cannot
// create another thread.
std::thread refusing_starter(int (*)(LauncherPrepJob*), LauncherPrepJob*) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

TEST_F(LauncherJobs, AWorkerThatCannotStartLeavesNoJob) {
    m->bios_prepare = gated_bios;
    std::snprintf(m->settings.bios_path, sizeof m->settings.bios_path, "/bios/scph1001.bin");
    // The starter is shared by the whole process, so it is put back right after the call;
    // otherwise later tests could not start a worker.
    launcher_jobs_set_thread_starter(refusing_starter);
    launcher_model_begin_bios_prepare(m.get());
    launcher_jobs_set_thread_starter(nullptr);
    EXPECT_FALSE(m->job_running);
    EXPECT_STREQ(m->job_result, "Failed to start prepare thread.");
    // The start of a job sets a status text, so a failed start has to leave it empty again.
    EXPECT_STREQ(m->job_status, "");
    EXPECT_EQ(gate.calls, 0);
}

// A host callback that runs a long child process, as the generator does.
std::atomic<int> g_child_status{99};
// Atomic because the worker sets it while the test's thread polls it without a lock.
std::atomic<bool> g_child_started{false};
int child_build(const char*, char*, size_t, char* msg, size_t msg_size, VelmorLauncherCProgressFn, void*) {
    PlatChildSpec spec;
    // The child sleeps for 60 seconds, twice the 30 the test allows for stopping, so a stop that
    // waited for it to finish would fail the time check.
    spec.argv = {"/bin/sh", "-c", "sleep 60; echo late"};
    PlatChild* c = plat_child_start(spec, nullptr);
    if (!c) return 0;
    // Raised only once the process exists, so the test stops a job that really has a child to end.
    g_child_started = true;
    char buf[64];
    // Blocks while the child lives. When the stop ends the child, the read returns zero or less
    // and the callback goes on to collect the status.
    while (plat_child_read(c, buf, sizeof buf) > 0) {
    }
    g_child_status = plat_child_wait(c);
    plat_child_free(c);
    std::snprintf(msg, msg_size, "generator ended");
    return 0;
}

TEST_F(LauncherJobs, StoppingMidJobEndsTheChildAndJoinsTheWorker) {
    m->prepare_generate = child_build;
    // Cleared here because the flag outlives the fixture: when tests are repeated in one process,
    // an old true would let the stop come too early.
    g_child_started = false;
    launcher_model_start_prepare_disc(m.get(), "/discs/game.cue");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!g_child_started && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(g_child_started);
    EXPECT_TRUE(launcher_jobs_worker_busy());
    const auto t0 = std::chrono::steady_clock::now();
    // Returns after the worker is joined, so the callback has finished and g_child_status holds
    // its final value.
    launcher_jobs_stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
    // The variable starts at 99, so -1 can only come from the wait in child_build.
    EXPECT_EQ(g_child_status, -1);  // ended by a signal, not by finishing
    EXPECT_FALSE(launcher_jobs_worker_busy());
    // The ended job belongs to nobody: a later poll changes nothing.
    launcher_model_poll_prepare_disc(m.get());
    // The stop leaves the model alone and the poll finds no job of its own, so the flag stays set
    // and the callback's "generator ended" does not appear.
    EXPECT_TRUE(m->job_running);
    EXPECT_STREQ(m->job_result, "");
}

// ---- Requests ----------------------------------------------------------------------------------

int describe_unreadable(const char*, char*, size_t, char*, size_t, char* message, size_t message_size) {
    std::snprintf(message, message_size, "Cannot read the toolchain zip (not an archive).");
    return 0;
}

// Writes the zip's path into the list of programs, so the test can tell that the request passed on
// the path the player chose.
int describe_pack(const char* zip, char* sha, size_t sha_size, char* runs, size_t runs_size, char*, size_t) {
    // 64 characters is the length of a SHA-256 digest in hex; the receiving buffer needs room for
    // one more, the terminator.
    std::snprintf(sha, sha_size, "%s", std::string(64, 'a').c_str());
    std::snprintf(runs, runs_size, "%s: bin/cmake, bin/clang", zip);
    return 1;
}

// One model goes through the whole sequence, so each step builds on the flags and paths the step
// before it left. Moving a step means setting up its state again.
TEST_F(LauncherJobs, ToolchainRequests) {
    m->build_dir_resolved = true;
    m->ensure_toolchain = gated_toolchain;
    // A usable toolchain without an update: no job, the media page.
    m->toolchain_ok = true;
    EXPECT_TRUE(launcher_model_can_advance_toolchain(m.get()));
    launcher_model_start_ensure_toolchain(m.get());
    EXPECT_FALSE(m->job_running);
    EXPECT_EQ(m->setup_wizard_step, 1);
    EXPECT_STREQ(m->job_status, "Using existing portable toolchain.");
    // An update with neither download nor zip is refused, installed or not.
    m->setup_wizard_step = 0;
    m->toolchain_has_update = true;
    EXPECT_FALSE(launcher_model_can_advance_toolchain(m.get()));
    // Download is off and no zip is chosen, both from SetUp, so there is no source to install from
    // even though the present toolchain works.
    launcher_model_start_ensure_toolchain(m.get());
    EXPECT_FALSE(m->job_running);
    EXPECT_EQ(m->setup_wizard_step, 0);
    EXPECT_STREQ(m->job_result, "Select a cmake-clang-v1 toolchain zip, or enable automatic download.");
    // Skipping it continues.
    launcher_model_skip_toolchain_update(m.get());
    EXPECT_TRUE(m->toolchain_update_skipped);
    EXPECT_EQ(m->setup_wizard_step, 1);
    EXPECT_STREQ(m->job_status, "Keeping current toolchain — continue with BIOS and disc.");
    EXPECT_STREQ(m->job_result, "");
    // The update is still marked as available; the skip flag alone is what lets the player go on.
    EXPECT_TRUE(launcher_model_can_advance_toolchain(m.get()));
    // Not installed, the host's check says ready: the existing one is used.
    m->toolchain_ok = false;
    m->toolchain_has_update = false;
    m->toolchain_update_skipped = false;
    m->setup_wizard_step = 0;
    m->toolchain_is_ready = ready_yes;
    // The model says no toolchain and the host says ready. The host's answer wins and is written
    // back to toolchain_ok.
    launcher_model_start_ensure_toolchain(m.get());
    EXPECT_TRUE(m->toolchain_ok);
    EXPECT_EQ(m->setup_wizard_step, 1);
    // A zip installs in mode 0.
    m->toolchain_ok = false;
    m->toolchain_is_ready = ready_no;
    std::snprintf(m->toolchain_zip_path, sizeof m->toolchain_zip_path, "/dl/cmake-clang-v1-linux.zip");
    // Nothing installs before the player has seen the archive's digest and
    // programs and said yes; no way to describe it refuses it.
    m->describe_toolchain_archive = nullptr;
    launcher_model_start_ensure_toolchain(m.get());
    EXPECT_FALSE(m->job_running);
    EXPECT_FALSE(m->toolchain_confirm_open);
    EXPECT_STREQ(m->job_result, "Toolchain install is not available in this build.");
    m->describe_toolchain_archive = describe_unreadable;
    launcher_model_start_ensure_toolchain(m.get());
    EXPECT_FALSE(m->job_running);
    EXPECT_FALSE(m->toolchain_confirm_open);
    EXPECT_STREQ(m->job_result, "Cannot read the toolchain zip (not an archive).");
    m->describe_toolchain_archive = describe_pack;
    launcher_model_start_ensure_toolchain(m.get());
    EXPECT_FALSE(m->job_running);
    ASSERT_TRUE(m->toolchain_confirm_open);
    EXPECT_STREQ(m->toolchain_confirm_sha256, std::string(64, 'a').c_str());
    EXPECT_STREQ(m->toolchain_confirm_runs, "/dl/cmake-clang-v1-linux.zip: bin/cmake, bin/clang");
    launcher_model_toolchain_confirm_cancel(m.get());
    EXPECT_FALSE(m->toolchain_confirm_open);
    EXPECT_FALSE(m->job_running);
    // Cancelling kept the chosen zip, so the same request opens the confirmation again.
    launcher_model_start_ensure_toolchain(m.get());
    ASSERT_TRUE(m->toolchain_confirm_open);
    launcher_model_toolchain_confirm_accept(m.get());
    EXPECT_FALSE(m->toolchain_confirm_open);
    ASSERT_TRUE(m->job_running);
    EXPECT_STREQ(m->job_title, "Installing build tools…");
    EXPECT_STREQ(m->job_status, "Installing toolchain from zip…");
    // A chosen zip gives mode 0, where the automatic download in the earlier test gave 2.
    EXPECT_EQ(g_prep_job.toolchain_mode, 0);
    EXPECT_STREQ(g_prep_job.toolchain_zip, "/dl/cmake-clang-v1-linux.zip");
    EXPECT_FALSE(launcher_model_can_advance_toolchain(m.get()));  // a job runs
    gate.wait_entered();
    gate.release(1);
    poll_until_idle();
    // Without the host's callback.
    m->ensure_toolchain = nullptr;
    // The install just before succeeded and set this; left on, the request would use the existing
    // toolchain and not reach the check for the callback.
    m->toolchain_ok = false;
    launcher_model_start_ensure_toolchain(m.get());
    EXPECT_STREQ(m->job_result, "Toolchain install is not available in this build.");
}

// With no build folder the request marks the step as done and moves on, although no toolchain
// callback is set.
TEST_F(LauncherJobs, NoBuildFolderPassesTheToolchainStep) {
    m->build_dir_resolved = false;
    EXPECT_TRUE(launcher_model_can_advance_toolchain(m.get()));
    launcher_model_start_ensure_toolchain(m.get());
    EXPECT_FALSE(m->job_running);
    EXPECT_TRUE(m->toolchain_ok);
    EXPECT_EQ(m->setup_wizard_step, 1);
    // Skip needs a toolchain step.
    m->setup_wizard_step = 0;
    launcher_model_skip_toolchain_update(m.get());
    EXPECT_EQ(m->setup_wizard_step, 0);
}

// Each case has neither a BIOS callback nor a generate callback, so accepting starts no job. Only
// the case with setup required keeps the switch: the wizard opens at step 0 and the new path waits
// there. The others return to old.bin.
TEST_F(LauncherJobs, TheBiosFollowUpRollsBackWhenNothingCanUseTheSwitch) {
    struct Case {
        const char* name;
        bool wizard_enabled, build_dir, setup_required;
        bool wizard_open_after;
        int step_after;
    } cases[] = {
        {"wizard disabled", false, false, false, false, 0},
        {"no toolchain, no wizard demand", true, true, false, false, 0},
        {"no toolchain, setup required", true, true, true, true, 0},
        {"nothing to prepare", true, false, false, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the fixture's settings too, so the case alone decides whether the wizard is
        // enabled.
        std::memset(m.get(), 0, sizeof *m);
        m->setup_wizard_enabled = c.wizard_enabled;
        m->build_dir_resolved = c.build_dir;
        m->setup_required = c.setup_required;
        m->toolchain_is_ready = ready_no;
        // 5 is neither of the expected steps, so finding 0 or 1 later proves that the step was
        // set.
        m->setup_wizard_step = 5;
        std::snprintf(m->settings.bios_path, sizeof m->settings.bios_path, "/bios/old.bin");
        std::snprintf(m->bios_confirm_path, sizeof m->bios_confirm_path, "/bios/new.bin");
        m->bios_confirm_open = true;
        launcher_model_bios_confirm_accept(m.get());
        EXPECT_FALSE(m->job_running);
        EXPECT_FALSE(m->bios_confirm_open);
        EXPECT_EQ(m->setup_wizard_open, c.wizard_open_after);
        if (c.wizard_open_after) EXPECT_EQ(m->setup_wizard_step, c.step_after);
        if (c.setup_required) {
            // The wizard's toolchain page gets the switch; it stays pending.
            EXPECT_TRUE(m->bios_switch_pending);
            EXPECT_STREQ(m->settings.bios_path, "/bios/new.bin");
        } else {
            EXPECT_FALSE(m->bios_switch_pending);
            EXPECT_STREQ(m->settings.bios_path, "/bios/old.bin");
            EXPECT_STREQ(m->previous_bios_path, "");
        }
    }
}

// A disc and a generate callback are present but no bios_prepare, so the accepted BIOS leads to a
// new generate on that disc. Its failure undoes the switch just as a failed BIOS job does.
TEST_F(LauncherJobs, TheBiosFollowUpRegeneratesTheChosenDisc) {
    m->prepare_generate = gated_build;
    m->rom_set = true;
    std::snprintf(m->rom_path, sizeof m->rom_path, "/discs/game.cue");
    std::snprintf(m->settings.bios_path, sizeof m->settings.bios_path, "/bios/old.bin");
    std::snprintf(m->bios_confirm_path, sizeof m->bios_confirm_path, "/bios/new.bin");
    // The host's own text takes the place of the fixed "Preparing disc image…" that the first test
    // sees.
    m->generate_progress = "Generating BIOS + game sources…";
    launcher_model_bios_confirm_accept(m.get());
    ASSERT_TRUE(m->job_running);
    EXPECT_STREQ(m->job_status, "Generating BIOS + game sources…");
    gate.wait_entered();
    gate.release(0, "", "The generator failed.");
    poll_until_idle();
    // The generate failed: the switch goes back.
    EXPECT_STREQ(m->settings.bios_path, "/bios/old.bin");
    EXPECT_STREQ(m->job_result, "The generator failed.");
}

// A missing disc does not stop the confirmation from opening; the refusal comes on accepting,
// which closes it and leaves the reason in job_result.
TEST_F(LauncherJobs, FmvConfirmationsWithoutADisc) {
    m->pgo_optimize = gated_build;
    m->fmv_timing_optimize = gated_build;
    launcher_model_request_pgo_optimize(m.get());
    EXPECT_TRUE(m->pgo_confirm_open);
    launcher_model_pgo_confirm_accept(m.get());
    EXPECT_FALSE(m->pgo_confirm_open);
    EXPECT_FALSE(m->job_running);
    EXPECT_STREQ(m->job_result, "Select a disc image before optimizing FMV.");
    launcher_model_request_fmv_timing_optimize(m.get());
    EXPECT_TRUE(m->fmv_timing_confirm_open);
    launcher_model_fmv_timing_confirm_accept(m.get());
    EXPECT_FALSE(m->fmv_timing_confirm_open);
    EXPECT_STREQ(m->job_result, "Select a disc image before applying FMV timing.");
    // Cancel closes; without the host's callback nothing opens.
    launcher_model_request_pgo_optimize(m.get());
    launcher_model_pgo_confirm_cancel(m.get());
    EXPECT_FALSE(m->pgo_confirm_open);
    m->pgo_optimize = nullptr;
    launcher_model_request_pgo_optimize(m.get());
    EXPECT_FALSE(m->pgo_confirm_open);
    // With a disc the optimise starts under its title.
    m->pgo_optimize = gated_build;
    std::snprintf(m->rom_path, sizeof m->rom_path, "/discs/game.cue");
    // Accepted without a request first: the open flag is not needed for accepting, only the disc
    // and the callback.
    launcher_model_pgo_confirm_accept(m.get());
    ASSERT_TRUE(m->job_running);
    EXPECT_STREQ(m->job_title, "Optimize FMV Playback");
    EXPECT_STREQ(m->job_status, "Optimizing FMV (instrument → train → rebuild)…");
    // A request while it runs is ignored.
    launcher_model_request_pgo_optimize(m.get());
    EXPECT_FALSE(m->pgo_confirm_open);
    gate.wait_entered();
    gate.release(1, "/build/velmor_deferred_rebuild.sh");
    poll_until_idle();
    EXPECT_STREQ(m->job_status, "FMV optimize complete.");
}

// The callback is present, so the empty disc path is the only reason to refuse; the progress test
// starts the same request with a path.
TEST_F(LauncherJobs, RebuildWithoutADiscIsRefused) {
    m->rebuild_game = gated_build;
    launcher_model_start_rebuild(m.get());
    EXPECT_FALSE(m->job_running);
    EXPECT_STREQ(m->job_result, "Select a ROM before rebuilding.");
}

}  // namespace
