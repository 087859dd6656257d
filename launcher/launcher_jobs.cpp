// The background job worker and its poll (see launcher_jobs.h).
#include "launcher/launcher_jobs.h"

#include <atomic>
#include <cstring>
#include <exception>

#include "launcher/launcher_bios.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_model.h"
#include "runtime/platform/platform_process.h"

// Runs one background job at a time for the launcher model: building, optimizing, fetching tools,
// or preparing a BIOS or disc. A start fills the single shared job record and launches a worker,
// which calls the model's callback for that kind and publishes the result by setting done. The
// frame side polls, copies progress into the model, and once done is set, takes the outcome and
// turns it into status texts, wizard steps and a kept or undone BIOS switch. One outcome can start
// the next job, as a generated disc may lead straight into a rebuild. Stopping ends the worker's
// child processes and joins it.
LauncherPrepJob g_prep_job;
// Guards the progress fields, done and the hand-over of the record. The worker fills output,
// message and ok without it, because the poll reads those only after seeing done under this lock.
std::mutex g_prep_lock;
bool g_prep_lock_ready = false;

namespace {

std::thread g_worker;
// The tag of the running job's child processes; a new one per job, so a
// stop never reaches the children of a later job.
std::atomic<uint64_t> g_job_tag{0};
// Incremented before use, so the first job gets tag 1 and 0 stays free to mean no job, the value
// the worker sets when it finishes.
uint64_t g_next_tag = 0;
// Null selects default_starter, so passing null to the setter restores plain std::thread.
LauncherJobThreadStarter g_starter = nullptr;

struct WorkerArgs {
    LauncherPrepJob* job;
    uint64_t tag;
};

std::thread default_starter(int (*body)(LauncherPrepJob*), LauncherPrepJob* job) { return std::thread(body, job); }

void copy_out(char* destination, size_t size, const char* text) { safe_copy(destination, size, text); }

// Takes the size from the array type, so it does not compile for a char pointer and the bound
// cannot drift from the field.
template <size_t N>
void set_text(char (&field)[N], const char* text) {
    copy_out(field, N, text);
}

// A host text when it is non-empty, else the fixed default.
const char* host_or(const char* host, const char* fallback) { return host && host[0] ? host : fallback; }

// Brings the user back to step 1 after a BIOS job or a failure, but only when setup is required or
// a BIOS step led here. The setup_after_bios flag is used up either way, so a later failure does
// not reopen the wizard because of it.
void reopen_wizard(LauncherModel* m) {
    if (m->setup_after_bios || m->setup_required) {
        m->setup_wizard_open = true;
        m->setup_wizard_step = 1;
    }
    m->setup_after_bios = false;
}

// Kinds 1, 3 and 4 end alike; their texts differ.
struct BuildKindTexts {
    const char* done;
    const char* restarting;
    const char* failed;
};
BuildKindTexts build_texts(int kind) {
    switch (kind) {
        case kPrepJobPgo:
            return {"FMV optimize complete.", "FMV optimize complete — restarting…", "FMV optimize failed."};
        case kPrepJobFmvTiming:
            return {"FMV timing applied.", "FMV timing applied — restarting…", "FMV timing apply failed."};
        default:
            return {"Build complete.", "Build complete — restarting…", "Rebuild failed."};
    }
}

// Runs on the polling thread without the lock held. Each branch leaves either job_status or
// job_result filled and the other empty, except where a chained rebuild takes over both.
void act_on_outcome(LauncherModel* m, int kind, bool ok, const char* output, const char* message) {
    if (kind == kPrepJobToolchain) {
        m->job_title[0] = '\0';
        if (ok) {
            m->toolchain_update_skipped = false;
            m->toolchain_ok = true;
            m->toolchain_has_update = false;
            set_text(m->job_status, "Build tools ready — continue with BIOS and disc.");
            m->setup_wizard_step = 1;
            m->job_result[0] = '\0';
        } else {
            m->job_status[0] = '\0';
            set_text(m->job_result, host_or(message, "Toolchain install failed."));
        }
        return;
    }
    if (kind == kPrepJobBiosPrepare) {
        m->job_title[0] = '\0';
        if (ok) {
            lm_commit_bios_switch(m);
            launcher_model_refresh_bios_status(m);
            m->job_result[0] = '\0';
            set_text(m->job_status, host_or(m->bios_prepare_done, "BIOS ready."));
        } else {
            lm_roll_back_bios_switch(m);
            m->job_status[0] = '\0';
            set_text(m->job_result, host_or(message, "BIOS prepare failed."));
        }
        reopen_wizard(m);
        return;
    }
    if (kind == kPrepJobRebuild || kind == kPrepJobPgo || kind == kPrepJobFmvTiming) {
        const BuildKindTexts texts = build_texts(kind);
        // Success needs an output path too: a callback returning 1 with an empty output lands in
        // the failure branch, which undoes the BIOS switch and shows its message or the default
        // text.
        if (ok && output[0]) {
            set_text(m->relaunch_path, output);
            lm_commit_bios_switch(m);
            m->setup_after_bios = false;
            lm_persist_setup_sidecars(m);
            m->sources_generated = true;
            const char* note = kind == kPrepJobPgo         ? m->pgo_exit_note
                               : kind == kPrepJobFmvTiming ? m->fmv_timing_exit_note
                                                           : m->rebuild_exit_note;
            set_text(m->job_status, host_or(note, texts.done));
            m->job_result[0] = '\0';
            // Overwrites the completion text just set, host note included, since the launcher is
            // about to exit and start relaunch_path.
            if (m->relaunch_after_rebuild) {
                set_text(m->job_status, texts.restarting);
                m->exit_action = kLauncherExitRelaunch;
            }
        } else {
            lm_roll_back_bios_switch(m);
            m->job_status[0] = '\0';
            set_text(m->job_result, host_or(message, texts.failed));
            reopen_wizard(m);
        }
        return;
    }
    // Kind 0 and any unknown kind: preparation or generation.
    if (ok && output[0]) {
        // Must come before the chained rebuild, which takes its input from the model's rom_path.
        launcher_model_set_rom(m, output);
        m->job_result[0] = '\0';
        // Returns with any BIOS switch still pending; the rebuild's own outcome then commits it or
        // rolls it back.
        if (m->rebuild_after_generate && m->rebuild_game) {
            launcher_model_begin_rebuild_locked(m);
            return;
        }
        lm_commit_bios_switch(m);
        m->setup_after_bios = false;
        m->sources_generated = true;
        set_text(m->job_status, host_or(m->generate_done, "Disc ready."));
    } else {
        lm_roll_back_bios_switch(m);
        m->job_status[0] = '\0';
        set_text(m->job_result, host_or(message, "Disc prepare failed."));
        reopen_wizard(m);
    }
}

}  // namespace

// Does nothing unless a switch is pending, so failure paths can call it freely. The old path is
// copied back before previous_bios_path is cleared, and the status refresh and the save come last
// so that they work on the restored state.
void lm_roll_back_bios_switch(LauncherModel* m) {
    if (!m->bios_switch_pending) return;
    set_text(m->settings.bios_path, m->previous_bios_path);
    m->bios_confirm_path[0] = '\0';
    m->bios_switch_pending = false;
    m->previous_bios_path[0] = '\0';
    launcher_model_refresh_bios_status(m);
    lm_persist_setup_sidecars(m);
}

// Keeps the bios_path already in the settings and only drops the means of going back, so a later
// rollback has no effect.
void lm_commit_bios_switch(LauncherModel* m) {
    if (!m->bios_switch_pending) return;
    m->bios_confirm_path[0] = '\0';
    m->bios_switch_pending = false;
    m->previous_bios_path[0] = '\0';
    lm_persist_setup_sidecars(m);
}

void launcher_jobs_set_thread_starter(LauncherJobThreadStarter starter) { g_starter = starter; }

// Called on the worker during a job. Reports between two polls overwrite each other and only the
// latest is shown; a null or empty text keeps the previous one.
void prep_progress_cb(void* user, float fraction, const char* text) {
    auto* job = static_cast<LauncherPrepJob*>(user);
    if (!job) return;
    std::lock_guard<std::mutex> g(g_prep_lock);
    job->progress = fraction;
    if (text && text[0]) set_text(job->progress_text, text);
    job->progress_dirty = 1;
}

int prep_thread_main(LauncherPrepJob* job) {
    // The job's children carry its tag, so a stop at the end of the run ends them.
    plat_child_set_thread_tag(g_job_tag.load());
    job->output[0] = '\0';
    job->message[0] = '\0';
    job->ok = 0;
    // Callbacks are read from the model on this thread, so the model has to outlive the worker;
    // launcher_jobs_stop joins it for that reason.
    LauncherModel* m = job->model;
    const char* missing = nullptr;
    int result = 0;
    switch (job->kind) {
        case kPrepJobRebuild:
        case kPrepJobPgo:
        case kPrepJobFmvTiming: {
            auto fn = job->kind == kPrepJobRebuild ? m->rebuild_game
                      : job->kind == kPrepJobPgo   ? m->pgo_optimize
                                                   : m->fmv_timing_optimize;
            if (!fn)
                missing = job->kind == kPrepJobRebuild ? "No rebuild callback."
                          : job->kind == kPrepJobPgo   ? "No PGO optimize callback."
                                                       : "No FMV timing optimize callback.";
            else
                result = fn(job->input_path, job->output, sizeof job->output, job->message, sizeof job->message,
                            prep_progress_cb, job);
            break;
        }
        case kPrepJobToolchain:
            // An empty zip path is passed as null, which tells the callback that no archive was
            // chosen.
            if (!m->ensure_toolchain)
                missing = "No toolchain ensure callback.";
            else
                result = m->ensure_toolchain(job->toolchain_mode, job->toolchain_zip[0] ? job->toolchain_zip : nullptr,
                                             job->message, sizeof job->message, prep_progress_cb, job);
            break;
        case kPrepJobBiosPrepare:
            if (!m->bios_prepare)
                missing = "No BIOS prepare callback.";
            else
                result = m->bios_prepare(job, job->input_path, prep_progress_cb, job->message, sizeof job->message);
            break;
        default:
            // prepare_generate is preferred when both exist. prepare_disc receives no progress
            // callback, so during it the fraction stays at -1.
            if (m->prepare_generate)
                result = m->prepare_generate(job->input_path, job->output, sizeof job->output, job->message,
                                             sizeof job->message, prep_progress_cb, job);
            else if (m->prepare_disc)
                result = m->prepare_disc(job->input_path, job->output, sizeof job->output, job->message,
                                         sizeof job->message);
            else
                missing = "No prepare callback.";
            break;
    }
    if (missing) {
        set_text(job->message, missing);
    } else {
        // A callback may leave its buffers unterminated at the very end.
        job->output[sizeof job->output - 1] = '\0';
        job->message[sizeof job->message - 1] = '\0';
        // Any nonzero return counts as success, negative values included.
        job->ok = result != 0 ? 1 : 0;
        if (job->ok && (job->kind == kPrepJobToolchain || job->kind == kPrepJobBiosPrepare))
            set_text(job->output, "ok");
    }
    plat_child_set_thread_tag(0);
    // Done is set last and under the lock: a poll that sees it also sees the finished output,
    // message and ok.
    std::lock_guard<std::mutex> g(g_prep_lock);
    job->done = 1;
    return 0;
}

// A worker that has published its outcome but is not yet joined counts as idle.
bool launcher_jobs_worker_busy() {
    if (!g_worker.joinable()) return false;
    std::lock_guard<std::mutex> g(g_prep_lock);
    return !g_prep_job.done;
}

// Call it only when no job is running: the join would otherwise block the caller until that job
// ends. Joining also matters because assigning to a std::thread that is still joinable terminates
// the program. Returns false when the thread cannot start, with the reason in job_result.
bool lm_start_prep_job(LauncherModel* m, int kind, const char* input, int toolchain_mode, const char* toolchain_zip) {
    // The lock is a plain static mutex, ready before any worker exists.
    g_prep_lock_ready = true;
    // The previous worker has published its outcome (the poll consumed it):
    // it only has its return left.
    if (g_worker.joinable()) g_worker.join();
    std::memset(&g_prep_job, 0, sizeof g_prep_job);
    g_prep_job.model = m;
    // A negative fraction means no measurable progress yet.
    g_prep_job.progress = -1.0f;
    g_prep_job.kind = kind;
    g_prep_job.toolchain_mode = toolchain_mode;
    set_text(g_prep_job.input_path, input);
    set_text(g_prep_job.toolchain_zip, toolchain_zip);
    m->job_running = true;
    m->job_pulse = 0.0f;
    m->job_progress = -1.0f;
    m->job_result[0] = '\0';
    // Set before the thread starts, because the worker reads its tag from here first.
    g_job_tag = ++g_next_tag;
    try {
        g_worker = (g_starter ? g_starter : default_starter)(prep_thread_main, &g_prep_job);
    } catch (const std::exception&) {
        g_prep_job.model = nullptr;
        m->job_running = false;
        set_text(m->job_result, "Failed to start prepare thread.");
        m->job_status[0] = '\0';
        return false;
    }
    return true;
}

void launcher_model_begin_rebuild_locked(LauncherModel* m) {
    if (!m) return;
    // The status is set first: a thread that fails to start clears it.
    set_text(m->job_status, host_or(m->rebuild_progress, "Building game…"));
    lm_start_prep_job(m, kPrepJobRebuild, m->rom_path);
}

void launcher_model_poll_prepare_disc(LauncherModel* m) {
    if (!m || !m->job_running) return;
    // Advances per poll, not per second: from 0 it wraps after about fifty calls.
    m->job_pulse += 0.02f;
    if (m->job_pulse > 1.0f) m->job_pulse = 0.0f;
    int kind, ok;
    char output[512], message[256];
    {
        std::lock_guard<std::mutex> g(g_prep_lock);
        if (g_prep_job.model != m) return;
        if (g_prep_job.progress_dirty) {
            // A negative report leaves the last fraction in place: after 0.4, a report of -1 still
            // shows 0.4 while its text is updated.
            if (g_prep_job.progress >= 0.0f) m->job_progress = g_prep_job.progress;
            if (g_prep_job.progress_text[0]) set_text(m->job_status, g_prep_job.progress_text);
            g_prep_job.progress_dirty = 0;
        }
        if (!g_prep_job.done) return;
        kind = g_prep_job.kind;
        ok = g_prep_job.ok;
        // Copied out because acting on the outcome may start another job, which wipes the shared
        // record.
        copy_out(output, sizeof output, g_prep_job.output);
        copy_out(message, sizeof message, g_prep_job.message);
        g_prep_job.model = nullptr;
    }
    m->job_running = false;
    m->job_progress = -1.0f;
    // Called after job_running is cleared, so that a chained job can set it again and have it stay
    // set.
    act_on_outcome(m, kind, ok != 0, output, message);
}

void launcher_jobs_stop() {
    if (!g_worker.joinable()) return;
    bool done;
    {
        std::lock_guard<std::mutex> g(g_prep_lock);
        done = g_prep_job.done != 0;
        // The run that owns the model ends: a late outcome belongs to nobody.
        g_prep_job.model = done ? nullptr : g_prep_job.model;
    }
    // Ending the children lets a callback waiting on them return. The lock is already released
    // here, since the worker needs it to publish done and the join would otherwise never finish.
    if (!done) plat_child_kill_tagged(g_job_tag.load());
    g_worker.join();
    std::lock_guard<std::mutex> g(g_prep_lock);
    g_prep_job.model = nullptr;
}
