// The launcher's background job: one long host operation at a time
// (preparing or generating from the player's disc, a rebuild, the build
// toolchain, the FMV optimisations, preparing a BIOS) runs on one worker
// thread so that the window keeps drawing. A job is one call of a host
// callback the model copied from the game information; the worker only
// calls it and records the outcome in the job record. The launcher thread
// polls once per frame (launcher_model_poll_prepare_disc): it takes over the
// progress text and fraction while the job runs and, once it ended, turns the
// outcome into the model's status and result lines, the wizard's page, the
// BIOS switch's commit or rollback, a chained rebuild or the relaunch.
//
// The starters of jobs are the setup requests (launcher_setup_jobs.h).
//
// Threads: the launcher thread starts jobs and polls; the worker writes the
// record's outputs and then publishes `done` under g_prep_lock; progress
// reports (from the worker or from threads of the host's own) write the
// progress fields under the lock. Nothing cancels a job while the launcher
// runs; when the launcher run ends with a job still running,
// launcher_jobs_stop ends the job's child processes and joins the worker, so
// no job outlives the run that owns its model.
#pragma once
#include <cstdint>
#include <mutex>
#include <thread>

struct LauncherModel;

// Job kinds (any kind above 5 runs as kind 0).
enum : int32_t {
    kPrepJobPrepare = 0,  // prepare disc / generate sources
    kPrepJobRebuild = 1,
    kPrepJobToolchain = 2,
    kPrepJobPgo = 3,
    kPrepJobFmvTiming = 4,
    kPrepJobBiosPrepare = 5,
};

struct LauncherPrepJob {
    LauncherModel* model;  // the owner; null once the poll consumed the outcome
    char input_path[512];  // disc, BIOS or chosen disc (511 characters kept)
    char output[512];      // prepared image, helper script, or "ok"
    char message[256];     // the callback's error or information text
    char progress_text[256];
    char toolchain_zip[512];  // toolchain job, mode 0
    float progress;           // -1 indeterminate
    int32_t kind;
    int32_t toolchain_mode;  // 0 install the zip, 1 download the pack, 2 download an update
    int32_t ok;
    int32_t done;
    int32_t progress_dirty;
};

extern LauncherPrepJob g_prep_job;
extern std::mutex g_prep_lock;
extern bool g_prep_lock_ready;

// The worker's body (returns 0) and the progress callback handed to host
// callbacks (user = the job record; any thread).
int prep_thread_main(LauncherPrepJob* job);
void prep_progress_cb(void* user, float fraction, const char* text);

// Once per frame while the setup wizard is enabled and it is open or a job runs.
void launcher_model_poll_prepare_disc(LauncherModel* model);
// Starts the rebuild job on the chosen disc (the poll's chained rebuild and
// the rebuild request).
void launcher_model_begin_rebuild_locked(LauncherModel* model);

// Starts a job of the kind on the input (the record cleared and filled, the
// model's job fields set, the worker created). The caller has checked that
// no job runs and sets the title and status; false when the thread could
// not be created ("Failed to start prepare thread.").
bool lm_start_prep_job(LauncherModel* model, int kind, const char* input, int toolchain_mode = 0,
                       const char* toolchain_zip = nullptr);

// The provisional BIOS switch (bios_switch_pending): rolling back puts the
// previous BIOS back, refreshes the BIOS status and persists the sidecars;
// committing keeps the new BIOS and persists. Both do nothing without a
// pending switch.
void lm_roll_back_bios_switch(LauncherModel* model);
void lm_commit_bios_switch(LauncherModel* model);

// At the end of a launcher run: a job still running has its child processes
// ended, and the worker is joined either way. Launcher thread.
void launcher_jobs_stop();
// True while a worker thread exists that has not published its outcome.
bool launcher_jobs_worker_busy();

// Tests: the function that starts the worker thread (null restores
// std::thread); a starter that throws is a thread that could not be created.
typedef std::thread (*LauncherJobThreadStarter)(int (*body)(LauncherPrepJob*), LauncherPrepJob* job);
void launcher_jobs_set_thread_starter(LauncherJobThreadStarter starter);
