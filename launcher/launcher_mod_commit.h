// The mod commit job: before Play the chosen mods are committed for the game
// image (the mod provider's `commit`), which may take long, so it runs on a
// thread of its own while the frame loop draws the "Preparing game" window.
// The job keeps its progress and step text under its mutex, can be asked to
// cancel (only a job that reads cancellation is cancellable), remembers
// whether Play follows when it succeeds (the launch flag) and keeps two error
// texts: its own and the provider's.
//
// Also here: the synchronous commit at Play (mod_commit_launch), the launch
// preparation that chooses between the two (mod_prepare_launch) and the mods
// screens' shared status line (g_mod_status, mod_note_error).
//
// The job record belongs to the frame loop's run (s_launch_commit points to
// it); the worker writes only under the mutex or through the atomics.
#pragma once
#include <atomic>
#include <cstddef>
#include <mutex>
#include <thread>

struct LauncherModel;
struct VelmorLauncherCModProvider;

// Work run on the job's thread: non-zero on success. It may report progress
// and read cancellation through mod_commit_progress.
typedef int (*LauncherModWorkFn)(void* user, const char* game_path);
typedef const char* (*LauncherModErrorFn)(void* user);

struct LauncherModCommitJob {
    std::mutex mutex;
    std::thread thread;
    bool queued = false;   // asked to start; the frame loop starts the thread
    bool running = false;  // started and not joined yet
    std::atomic<bool> finished{false};
    std::atomic<bool> cancel_requested{false};
    bool cancellable = false;
    bool cancelled = false;  // the work ended on a cancellation
    bool succeeded = false;
    bool launch = false;           // Play follows a success
    bool close_after_job = false;  // the window was asked to close meanwhile
    float progress = -1.0f;        // 0..1, or negative: indeterminate
    char step[256] = {};
    char message[1024] = {};  // the job's own error text
    char error[1024] = {};    // the provider's error text
    LauncherModWorkFn work = nullptr;
    LauncherModErrorFn error_fn = nullptr;
    void* user = nullptr;
    char path[1024] = {};
};

// The live job of the launcher run, null outside it.
extern LauncherModCommitJob* s_launch_commit;

// Queues the work (false while a job is queued or running, or without work).
bool mod_commit_queue(LauncherModCommitJob* job, LauncherModWorkFn work, LauncherModErrorFn error_fn, void* user,
                      const char* game_path, bool cancellable, bool launch);
// Starts the queued job's thread; a thread that cannot start gives its
// reason (or "The mod operation failed.") as the job's error and a finished,
// failed job.
void mod_commit_start(LauncherModCommitJob* job);
// How the job's thread is started (std::thread by default); a starter that
// throws stands for a thread that cannot start.
typedef std::thread (*LauncherThreadStarter)(void (*body)(LauncherModCommitJob*), LauncherModCommitJob* job);
void mod_commit_set_thread_starter(LauncherThreadStarter starter);
// Joins a finished or (after asking it to cancel) running job.
void mod_commit_join(LauncherModCommitJob* job);
void mod_commit_request_cancel(LauncherModCommitJob* job);
// From the work, on the job's thread: stores the progress (negative keeps
// the bar indeterminate) and the step text (null keeps it); true when the
// job was asked to cancel (only a cancellable job is ever asked).
bool mod_commit_progress(float fraction, const char* step);
// The progress and step text, copied under the mutex.
void mod_commit_snapshot(LauncherModCommitJob* job, float* progress, char* step, size_t step_size);

// The mods screens' one status line.
extern char g_mod_status[256];
// Puts the provider's error (or "The mod operation failed.") into g_mod_status.
void mod_note_error(const VelmorLauncherCModProvider* provider);

// Commits the mods synchronously for the effective game path: true when
// there is nothing to commit or the commit succeeded; false keeps the
// launcher open with the error noted.
bool mod_commit_launch(LauncherModel* model);
// The launch preparation at Play: no provider or no commit slot sets Play;
// a provider that prepares content is queued on the job (Play follows its
// success), one that does not commits now. False on failure, with the error
// text in `error` (the provider's text or "The mod operation failed.").
bool mod_prepare_launch(LauncherModel* model, LauncherModCommitJob* job, char* error, size_t error_size);
