// The code-generation host's shared state and its children's environment
// (see setup_host.h).
#include "launcher/setup/setup_host.h"

#include <cstdlib>
#include <map>
#include <mutex>

#include "runtime/platform/platform_process.h"

const CodegenHostConfig* g_cfg = nullptr;
int g_ready = 0;
int g_relaunch_is_helper = 0;
std::string g_display, g_cmake_target, g_exe_basename;
std::string g_project_root;
std::string g_cli_path, g_game_toml, g_python, g_cmake, g_build_dir, g_exe_path, g_helper_path;
std::string g_toolchain_bin, g_cli_toolchain_bin;
std::string g_tc_repair_note;
std::string g_loop_breaker_note;
std::string g_disc_paths[kHostMaxDiscs];
VelmorLauncherCDisc g_disc_roster[kHostMaxDiscs];
int g_num_discs = 0;
std::string g_wizard_bios;
int g_wizard_bios_explicit = 0;
std::string g_wizard_discs[kHostMaxDiscs];
int g_wizard_disc_count = 0;

namespace {
// The overlay has a lock of its own, although the host's callers take turns:
// it is read while a child's environment is built on whichever thread runs
// the host, and a torn map would hand a child garbage. It is never held
// across a child's run.
std::mutex s_env_lock;
std::map<std::string, std::string> s_env;
}  // namespace

void setup_host_reset(const CodegenHostConfig* cfg) {
    g_cfg = cfg;
    g_ready = 0;
    g_relaunch_is_helper = 0;
    g_display = cfg && cfg->display_name ? cfg->display_name : "";
    g_cmake_target = cfg && cfg->cmake_target ? cfg->cmake_target : "";
    g_exe_basename = cfg && cfg->exe_basename ? cfg->exe_basename : "";
    for (std::string* s : {&g_project_root, &g_cli_path, &g_game_toml, &g_python, &g_cmake, &g_build_dir, &g_exe_path,
                           &g_helper_path, &g_toolchain_bin, &g_cli_toolchain_bin, &g_tc_repair_note,
                           &g_loop_breaker_note, &g_wizard_bios})
        s->clear();
    for (int i = 0; i < kHostMaxDiscs; ++i) {
        g_disc_paths[i].clear();
        g_wizard_discs[i].clear();
        g_disc_roster[i] = VelmorLauncherCDisc{};
    }
    g_num_discs = 0;
    g_wizard_bios_explicit = 0;
    g_wizard_disc_count = 0;
    std::lock_guard<std::mutex> lock(s_env_lock);
    s_env.clear();
}

std::string host_env_get(const char* name, bool* set) {
    if (set) *set = false;
    if (!name || !*name) return "";
    {
        std::lock_guard<std::mutex> lock(s_env_lock);
        auto it = s_env.find(name);
        if (it != s_env.end()) {
            if (set) *set = true;
            return it->second;
        }
    }
    const char* v = std::getenv(name);
    if (!v) return "";
    if (set) *set = true;
    return v;
}

void host_env_set(const char* name, const std::string& value) {
    if (!name || !*name) return;
    std::lock_guard<std::mutex> lock(s_env_lock);
    s_env[name] = value;
}

std::vector<std::string> host_child_env() {
    std::vector<std::string> overrides;
    {
        std::lock_guard<std::mutex> lock(s_env_lock);
        for (const auto& kv : s_env) overrides.push_back(kv.first + "=" + kv.second);
    }
    return plat_environ_with(overrides);
}
