// Mod runtime: the session's mod package manager (its start-up and the one
// way its selection changes), and the hooks of the mod runtime proper, whose
// bodies do nothing until plans are applied.
#include "runtime/mods/mod_runtime.h"

#include "launcher/velmor_launcher_c.h"
#include "net/lobby/lobby_caps.h"
#include "net/netplay/netplay_profile.h"
#include "runtime/core/core_hooks.h"
#include "runtime/mods/mod_packages.h"
#include "runtime/overlay/func_override.h"
#include "runtime/platform/platform_file.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>

int psx_mod_host_output_scope() { return 0; }
// A running guest function override counts as function-entry activity.
bool psx_mod_function_entry_active() { return func_override_active() != 0; }
void mod_runtime_note_vsync_forced_off() {}
void mod_runtime_function_entry_context_save(ModFunctionEntryContext* out) {
  if (out) *out = ModFunctionEntryContext{};
}
void mod_runtime_function_entry_context_restore(const ModFunctionEntryContext*) {}
int psx_mod_dispatch_guest_function(CPUState*, uint32_t) { return 0; }

// The machine core reaches the mod runtime only through the hooks it owns.
static const bool s_core_hooks_installed = [] {
  g_psx_mod_hooks = PsxModHooks{psx_mod_host_output_scope, psx_mod_function_entry_active,
                                mod_runtime_function_entry_context_save, mod_runtime_function_entry_context_restore,
                                psx_mod_dispatch_guest_function};
  return true;
}();
void mod_runtime_on_dispatch(uint32_t) {}

int mod_runtime_disc_request(int* armed) {
    if (armed) *armed = 0;
    return 0;
}

// No provider of snapshot records exists: nothing to capture, and only a
// state without records (cookie 0) matches. A record blob is never accepted,
// since nothing could read it.
int psx_mod_snapshot_ready() { return 1; }
int psx_mod_snapshot_capture(uint8_t** out, size_t* length) {
  if (out) *out = nullptr;
  if (length) *length = 0;
  return 1;
}
uint32_t psx_mod_snapshot_layout_cookie() { return 0; }
int psx_mod_snapshot_layout_cookie_matches(uint32_t cookie) { return cookie == 0; }
int psx_mod_snapshot_validate(const uint8_t*, size_t) { return 0; }
int psx_mod_snapshot_read(const uint8_t*, size_t) { return 0; }
void psx_mod_snapshot_notify_loaded(const uint8_t*, size_t) {}

// No plan is active: nothing to query or change live.
int psx_mod_option_value(const char*, const char*, const char*, char* buffer, size_t length) {
  if (buffer && length) buffer[0] = '\0';
  return 0;
}
int psx_mod_option_live_host_only(const char*, const char*) { return 0; }
int psx_mod_option_live_capable(const char*, const char*) { return 0; }
int psx_mod_set_option_live(const char*, const char*, const char*, const char*) { return 0; }

// ---- The session's mod package manager ----------------------------------------
//
// Built once at start-up on the main thread; the in-game menu's changes come
// on the same thread (the host's pause service), one at a time. A change is
// made on a copy that replaces the manager only once state.toml holds it,
// so the selection in memory never runs ahead of the file.

static TolvaneV4::ModPackageManager s_mod_manager;
static bool s_mod_manager_ready;

int mod_runtime_init(const char* program_folder) {
  namespace fs = std::filesystem;
  s_mod_manager_ready = false;
  s_mod_manager = TolvaneV4::ModPackageManager(fs::path());
  s_mod_manager.set_root(fs::path(program_folder && *program_folder ? program_folder : ".") / "mods");
  s_mod_manager.skipped_ids.clear();
  plat_file_sweep_stale_temps((s_mod_manager.root / "state.toml").string());  // left by a save killed mid-write
  std::string error;
  // Without a complete catalogue and selection a save would rewrite
  // state.toml from what is missing: the session goes on without mods.
  if (!s_mod_manager.scan(&error) || !s_mod_manager.load_state(&error)) {
    std::fprintf(stderr, "tolvane: mods: %s\n", error.c_str());
    return 0;
  }
  for (const std::string& message : s_mod_manager.messages)
    std::fprintf(stderr, "tolvane: mod manifest ignored: %s\n", message.c_str());
  for (const std::string& id : s_mod_manager.dormant_selections())
    std::fprintf(stderr, "tolvane: mod selection %s is kept but dormant: the package is not installed\n", id.c_str());
  s_mod_manager_ready = true;
  return 1;
}

bool mod_runtime_feature_host_only(const char* package_id, const char* feature_id) {
  if (!package_id || !feature_id || !s_mod_manager_ready) return false;
  const TolvaneV4::ModFeature* feature = s_mod_manager.selected_feature(package_id, feature_id);
  return feature && feature->host_only;
}

bool TolvaneV4::mod_runtime_change_selection(const std::function<bool(ModPackageManager&, std::string*)>& edit,
                                             std::string* error) {
  if (!s_mod_manager_ready) {
    if (error) *error = "no mod catalogue in this session";
    return false;
  }
  ModPackageManager candidate = s_mod_manager;
  if (!edit(candidate, error) || !candidate.save_state(error)) return false;
  s_mod_manager = std::move(candidate);
  return true;
}

// A refused change is reported: the in-game menu has no other place for it.
static int change_or_report(const std::function<bool(TolvaneV4::ModPackageManager&, std::string*)>& edit) {
  std::string error;
  if (TolvaneV4::mod_runtime_change_selection(edit, &error)) return 1;
  if (s_mod_manager_ready) std::fprintf(stderr, "tolvane: mods: %s\n", error.c_str());
  return 0;
}

int psx_mod_feature_set_option(const char* package, const char* feature, const char* option, const char* value) {
  if (!package || !feature || !option || !value) return 0;
  return change_or_report([&](TolvaneV4::ModPackageManager& m, std::string* error) {
    return m.set_feature_option(package, feature, option, value, error);
  });
}

int psx_mod_feature_enable(const char* package, const char* feature, int on) {
  if (!package || !feature) return 0;
  return change_or_report([&](TolvaneV4::ModPackageManager& m, std::string* error) {
    return m.set_feature_enabled(package, feature, on != 0, error);
  });
}

int psx_mod_save_selection() {
  return change_or_report([](TolvaneV4::ModPackageManager&, std::string*) { return true; });
}

// The launcher's mod provider: the host's one table. No slot is served yet,
// so every function slot is null and the Mods screens hide their controls;
// the texts are null (the picker's defaults) and concealment is not enforced.
static VelmorLauncherCModProvider s_launcher_provider = {};
VelmorLauncherCModProvider* TolvaneV4::mod_runtime_launcher_provider() { return &s_launcher_provider; }
// No netplay profile switches loads by lobby view yet.
void TolvaneV4::mod_runtime_set_netplay_lobby_view(bool) {}

int mod_texture_bank_batchable(int, int, int) { return 0; }

// ---- netplay's mod services ---------------------------------------------------

namespace {
std::string s_committed_plan;  // the committed plan's fingerprint, "" none

bool hex64(const std::string& t) {
  if (t.size() != 64) return false;
  for (char c : t)
    if (!std::isxdigit((unsigned char)c)) return false;
  return true;
}
}  // namespace

std::string mod_runtime_session_plan_fingerprint() { return s_committed_plan; }

void mod_runtime_note_committed_plan(const std::string& fingerprint) {
  s_committed_plan.clear();
  if (!hex64(fingerprint)) return;
  for (char c : fingerprint) s_committed_plan.push_back(char(std::tolower((unsigned char)c)));
}

bool mod_runtime_netplay_settings_fingerprint(const PsxLobbyMatchCaps* caps, std::string* fingerprint,
                                              std::string* error) {
  if (fingerprint) fingerprint->clear();
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (!caps || !caps->valid || caps->mod_count != 1 || !caps->mods[0].id[0])
    return fail("the match capabilities carry no single settings package");
  const PsxLobbyModPkg& pkg = caps->mods[0];
  const std::string id(pkg.id, strnlen(pkg.id, sizeof pkg.id));
  const std::string version(pkg.ver, strnlen(pkg.ver, sizeof pkg.ver));
  const auto installed = s_mod_manager.packages.find(id);
  if (!s_mod_manager_ready || installed == s_mod_manager.packages.end())
    return fail("mod package " + id + " is not installed");
  if (!version.empty() && !installed->second.count(version))
    return fail("mod package " + id + " " + version + " is not installed");
  // The plan of this one package (its features text as the selection) is
  // resolved as the start-up commit resolves the session's plan, and its
  // fingerprint is the answer; plan resolution is not part of this build.
  return fail("mod plans cannot be resolved in this build");
}

int mod_runtime_netplay_commit_profile() {
  if (psx_mod_netplay_profile()) psx_mod_netplay_set_active(1);
  return 1;
}

void mod_runtime_netplay_release_profile() {
  psx_mod_netplay_set_active(0);
  psx_mod_netplay_set_options_identity("");
}
