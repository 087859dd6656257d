// The mod commit job (see launcher_mod_commit.h).
#include "launcher/launcher_mod_commit.h"

#include "launcher/launcher_media.h"
#include "launcher/launcher_model.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <system_error>

// A commit passes through queue, start, run and join: one call fills in the job record, a later
// one starts the thread, the worker leaves its outcome in the record, and the join makes the
// record usable again. The launch preparation at the end either sets the exit action at once or
// queues the provider's commit on the job. Progress calls carry no job argument, so they find
// theirs through a thread-local pointer that is set only while the work runs.
LauncherModCommitJob* s_launch_commit = nullptr;
char g_mod_status[256];

namespace {

constexpr const char* kFailed = "The mod operation failed.";

// The job the calling worker thread runs (progress reports find it here).
thread_local LauncherModCommitJob* t_job = nullptr;

// Falls back to the general text when there is no provider, no error callback, or a null or empty
// answer, so callers can print the result unchecked.
const char* provider_error(const VelmorLauncherCModProvider* p) {
    const char* e = p && p->error ? p->error(p->user) : nullptr;
    return e && *e ? e : kFailed;
}

void run_job(LauncherModCommitJob* job) {
    t_job = job;
    int ok = 0;
    // An exception leaving a thread's body would terminate the process, so a throwing commit is
    // turned into an ordinary failure.
    try {
        ok = job->work(job->user, job->path);
    } catch (...) {
        ok = 0;
    }
    t_job = nullptr;
    {
        std::lock_guard<std::mutex> g(job->mutex);
        job->succeeded = ok != 0;
        // Success wins over a late cancel: work returning 1 after a cancel request is succeeded
        // and not cancelled; returning 0 makes it cancelled, and no error text is fetched.
        job->cancelled = !ok && job->cancel_requested.load();
        if (!ok && !job->cancelled) {
            const char* e = job->error_fn ? job->error_fn(job->user) : nullptr;
            std::snprintf(job->error, sizeof job->error, "%s", e && *e ? e : kFailed);
        }
    }
    // Stored last, after the mutex is released, so a thread that sees finished as true also sees
    // the outcome and error text.
    job->finished.store(true);
}

std::thread default_starter(void (*body)(LauncherModCommitJob*), LauncherModCommitJob* job) {
    return std::thread(body, job);
}

LauncherThreadStarter s_starter = default_starter;

}  // namespace

// Null restores the default starter.
void mod_commit_set_thread_starter(LauncherThreadStarter starter) { s_starter = starter ? starter : default_starter; }

bool mod_commit_queue(LauncherModCommitJob* job, LauncherModWorkFn work, LauncherModErrorFn error_fn, void* user,
                      const char* game_path, bool cancellable, bool launch) {
    // Refusing a running job also protects the thread member: assigning a new thread over one not
    // yet joined would terminate the process.
    if (!job || !work || job->queued || job->running) return false;
    job->work = work;
    job->error_fn = error_fn;
    // Only the pointer is kept, so the object behind it must outlive the work; the path is copied,
    // cut to 1023 characters.
    job->user = user;
    std::snprintf(job->path, sizeof job->path, "%s", game_path ? game_path : "");
    job->cancellable = cancellable;
    job->launch = launch;
    job->cancelled = job->succeeded = false;
    job->finished.store(false);
    job->cancel_requested.store(false);
    job->progress = -1.0f;
    job->step[0] = job->message[0] = job->error[0] = 0;
    job->queued = true;
    return true;
}

void mod_commit_start(LauncherModCommitJob* job) {
    if (!job || !job->queued) return;
    job->queued = false;
    try {
        job->thread = s_starter(run_job, job);
        // Set only once the starter has returned; after a throw running stays false, finished is
        // true and there is no thread to join.
        job->running = true;
    } catch (const std::exception& e) {
        const char* why = e.what();
        std::snprintf(job->message, sizeof job->message, "%s", why && *why ? why : kFailed);
        job->succeeded = false;
        job->finished.store(true);
    } catch (...) {
        std::snprintf(job->message, sizeof job->message, "%s", kFailed);
        job->succeeded = false;
        job->finished.store(true);
    }
}

void mod_commit_join(LauncherModCommitJob* job) {
    if (!job) return;
    // Blocks until the work returns. The joinable check makes this harmless for a job that never
    // started or was already joined.
    if (job->thread.joinable()) job->thread.join();
    job->running = false;
}

void mod_commit_request_cancel(LauncherModCommitJob* job) {
    if (job && job->cancellable) job->cancel_requested.store(true);
}

bool mod_commit_progress(float fraction, const char* step) {
    // Null on any thread not currently running a job's work, in which case nothing is stored and
    // false is returned.
    LauncherModCommitJob* job = t_job;
    if (!job) return false;
    std::lock_guard<std::mutex> g(job->mutex);
    job->progress = fraction;
    if (step) std::snprintf(job->step, sizeof job->step, "%s", step);
    return job->cancel_requested.load();
}

void mod_commit_snapshot(LauncherModCommitJob* job, float* progress, char* step, size_t step_size) {
    std::lock_guard<std::mutex> g(job->mutex);
    if (progress) *progress = job->progress;
    if (step && step_size) std::snprintf(step, step_size, "%s", job->step);
}

void mod_note_error(const VelmorLauncherCModProvider* provider) {
    std::snprintf(g_mod_status, sizeof g_mod_status, "%s", provider_error(provider));
}

bool mod_commit_launch(LauncherModel* model) {
    if (!model) return false;
    const VelmorLauncherCModProvider* p = model->mod_provider;
    if (!p || !p->commit) return true;
    const char* path = launcher_model_effective_rom_path(model);
    if (p->commit(p->user, path ? path : "")) return true;
    mod_note_error(p);
    return false;
}

bool mod_prepare_launch(LauncherModel* model, LauncherModCommitJob* job, char* error, size_t error_size) {
    if (error && error_size) error[0] = 0;
    const VelmorLauncherCModProvider* p = model->mod_provider;
    const char* path = launcher_model_effective_rom_path(model);
    if (!path) path = "";
    if (!p || !p->commit) {
        model->status_text[0] = 0;
        model->exit_action = kLauncherExitPlay;
        return true;
    }
    // True here means the earlier job carries on; exit_action is left untouched. Callers therefore
    // can't read true as "Play is set".
    if (job && job->running) return true;
    if (!p->prepares_content || !job) {
        if (p->commit(p->user, path)) {
            model->status_text[0] = 0;
            model->exit_action = kLauncherExitPlay;
            return true;
        }
        if (error && error_size) std::snprintf(error, error_size, "%s", provider_error(p));
        return false;
    }
    if (p->prepare_request && p->prepare_revision) {
        uint64_t revision = 0;
        if (!p->prepare_revision(p->user, path, &revision)) {
            if (error && error_size) std::snprintf(error, error_size, "%s", provider_error(p));
            return false;
        }
        const int r = p->prepare_request(p->user, path);
        if (r == 1) {
            model->status_text[0] = 0;
            model->exit_action = kLauncherExitPlay;
            return true;
        }
        // Answer 1 has set Play without a job, 2 goes on to queue the commit, and anything else is
        // a failure.
        if (r != 2) {
            if (error && error_size) std::snprintf(error, error_size, "%s", provider_error(p));
            return false;
        }
    }
    // Queued as not cancellable, with the launch flag set. Since a running job returned earlier,
    // this fails only when one is still queued and waiting to start.
    if (mod_commit_queue(job, p->commit, p->error, p->user, path, false, true)) return true;
    if (error && error_size) std::snprintf(error, error_size, "%s", kFailed);
    return false;
}
