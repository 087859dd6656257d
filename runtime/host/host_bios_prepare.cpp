// BIOS preparation for the launcher (see host_bios_prepare.h).
#include "runtime/host/host_bios_prepare.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

#include "runtime/overlay/psx_bios_module.h"

namespace {

// ae_fill_bios_prepare_group records the executable's folder and installs ae_bios_prepare as the
// launcher's callback, so it has to run before relative paths can resolve against that folder.
// Each preparation then holds the lock while it points the module builder's progress hook at its
// own record, acquires the backend and clears the hook.
std::string g_exe_dir;

// The launcher's progress callback for the build that runs now. The module
// builder reports through one process-wide hook, so one preparation runs at
// a time.
struct PrepareProgress {
    VelmorLauncherCProgressFn fn;
    void* user;
};
std::mutex g_prepare_lock;

}  // namespace

void ae_bios_prepare_progress(void* ctx, float fraction, const char* text) {
    auto* p = static_cast<PrepareProgress*>(ctx);
    if (!p || !p->fn) return;
    p->fn(p->user, fraction, text);
}

int ae_bios_prepare(void* user, const char* path, VelmorLauncherCProgressFn progress, char* message,
                    size_t message_size) {
    // Longer text is cut to message_size, and a null or zero-sized buffer is skipped.
    auto say = [&](const char* text) {
        if (message && message_size) std::snprintf(message, message_size, "%s", text ? text : "");
    };
    if (!path || !*path) {
        say("No BIOS selected.");
        return 0;
    }
    std::filesystem::path file(path);
    // With the folder "/opt/game", "bios/a.bin" becomes "/opt/game/bios/a.bin"; absolute paths
    // stay as given.
    if (file.is_relative() && !g_exe_dir.empty()) file = std::filesystem::path(g_exe_dir) / file;
    std::lock_guard<std::mutex> one_at_a_time(g_prepare_lock);
    // This record lives on the stack, so the hook must be cleared before the function returns, on
    // failure as well as success.
    PrepareProgress p{progress, user};
    psx_bios_module_set_progress(ae_bios_prepare_progress, &p);
    char err[512] = {};
    BiosBackendDesc* backend =
        psx_bios_module_acquire(file.string().c_str(), g_exe_dir.c_str(), 1, err, sizeof err);
    psx_bios_module_set_progress(nullptr, nullptr);
    if (!backend) {
        say(err[0] ? err : "BIOS prepare failed.");
        return 0;
    }
    if (progress) progress(user, 1.0f, "BIOS ready.");
    // Empties the buffer on success, so no earlier text is left to be read as a reason.
    say("");
    return 1;
}

void ae_fill_bios_prepare_group(VelmorLauncherCGameInfo* info, const char* exe_dir) {
    if (!info) return;
    g_exe_dir = exe_dir ? exe_dir : "";
    info->bios_prepare = ae_bios_prepare;
    info->bios_prepare_title = "Prepare this BIOS";
    info->bios_prepare_note =
        "This BIOS is not part of the build yet. Preparing it compiles a backend from your own image on this "
        "machine, once (about a minute); no disc or rebuild is needed. Or use OpenBIOS to play now.";
    info->bios_prepare_button = "Prepare BIOS";
    info->bios_prepare_progress = "Compiling your BIOS for this build…";
    info->bios_prepare_done = "BIOS ready — continue to the launcher.";
}
