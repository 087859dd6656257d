// Mod runtime: the session's mod package manager (its start-up and the one
// way its selection changes), the plan committed at start-up for the title
// booted (with the netplay planning that resolves the same way), and the
// hooks of the mod runtime proper, whose bodies do nothing until plan
// contents are applied.
//
// Everything here runs on the main thread. The committed plan points into
// the catalogue of the manager that resolved it, so that manager is kept
// beside the plan and the two are replaced together; the session's own
// manager goes on taking the in-game menu's changes.
#include "runtime/mods/mod_runtime.h"

#include "runtime/mods/mod_netplay_profile.h"
#include "runtime/core/core_hooks.h"
#include "runtime/core/memory.h"
#include "runtime/disc/cue_sheet.h"
#include "runtime/disc/iso_reader.h"
#include "runtime/checksum/sha256.h"
#include "runtime/mods/mod_host_enh.h"
#include "runtime/mods/mod_packages_internal.h"
#include "runtime/mods/mod_plan.h"
#include "runtime/mods/mod_plugins_runtime.h"
#include "runtime/platform/platform_file.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>

// psx_mod_host_output_scope, psx_mod_function_entry_active, the
// function-entry context pair,
// psx_mod_dispatch_guest_function and
// mod_runtime_disc_request and mod_runtime_note_vsync_forced_off belong to
// the session's plugins
// (mod_plugins_runtime.cpp).

// The machine core reaches the mod runtime only through the hooks it owns.
static const bool s_core_hooks_installed = [] {
  g_psx_mod_hooks = PsxModHooks{psx_mod_host_output_scope, psx_mod_function_entry_active,
                                mod_runtime_function_entry_context_save, mod_runtime_function_entry_context_restore,
                                psx_mod_dispatch_guest_function};
  return true;
}();
// Nothing acts at a plain function entry: the hook stays for the dispatcher,
// which tells it of every entry.
void mod_runtime_on_dispatch(uint32_t) {}


// Snapshot records, mod commands and guest-function plugins belong to the
// session's plugins (mod_plugins_runtime.cpp).

// Live option changes are the session plugins' (mod_plugins_runtime.cpp).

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
  TolvaneV4::generate_texture_pack_defaults(s_mod_manager);
  s_mod_manager_ready = true;
  TolvaneV4::mod_plan_set_cache_folder(s_mod_manager.root);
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

// ---- The plan committed at start-up -------------------------------------------

namespace {

// A plan with the manager whose catalogue it points into.
struct CommittedPlan {
  TolvaneV4::ModPackageManager manager;
  TolvaneV4::ModResolution plan;
};

std::unique_ptr<CommittedPlan> s_commit;
std::string s_game_id;
ModBootExeReader s_read_boot_exe;
// The hashes of the last plan resolved for a disc (the commit's, or the
// netplay planning's): the settings plan of a match is resolved for them.
std::string s_last_exe_sha256, s_last_disc_sha256;

std::filesystem::path imports_folder() {
  const std::string data = plat_user_data_dir();
  return std::filesystem::path(data.empty() ? "." : data) / "kestrova" / "imports";
}

// Any package's selected version has a feature on in the effective
// selections: only then is the disc worth hashing.
bool any_feature_enabled(const TolvaneV4::ModPackageManager& m) {
  const std::map<std::string, TolvaneV4::ModSelection> effective = m.effective_selections(nullptr, nullptr, nullptr);
  for (const auto& entry : m.packages) {
    const auto held = effective.find(entry.first);
    const TolvaneV4::ModSelection none;
    const TolvaneV4::ModSelection& selection = held == effective.end() ? none : held->second;
    const TolvaneV4::ModPackage* package = m.find_selected(entry.first, selection);
    if (package && TolvaneV4::has_enabled_feature(*package, selection)) return true;
  }
  return false;
}

bool same_feature(const TolvaneV4::ModFeatureSelection& a, const TolvaneV4::ModFeatureSelection& b) {
  return a.enabled == b.enabled && a.explicit_choice == b.explicit_choice && a.values == b.values &&
         a.resources == b.resources;
}

bool same_selection(const TolvaneV4::ModSelection& a, const TolvaneV4::ModSelection& b) {
  return a.enabled == b.enabled && a.version == b.version && a.values == b.values &&
         std::equal(a.features.begin(), a.features.end(), b.features.begin(), b.features.end(),
                    [](const auto& x, const auto& y) {
                      return x.first == y.first && same_feature(x.second, y.second);
                    });
}

// Media preparation for the disc, its outputs recorded as the player's
// resource paths the way every selection change is (copy, save, swap), and
// only when they changed: a start without preparers writes nothing.
bool prepare_session_resources(const std::string& disc_path, std::string* error) {
  TolvaneV4::ModPackageManager candidate = s_mod_manager;
  if (!candidate.prepare_resources(s_game_id, std::filesystem::path(disc_path), imports_folder(), error, false, {}))
    return false;
  const auto& a = candidate.selections;
  const auto& b = s_mod_manager.selections;
  if (std::equal(a.begin(), a.end(), b.begin(), b.end(),
                 [](const auto& x, const auto& y) { return x.first == y.first && same_selection(x.second, y.second); }))
    return true;
  return TolvaneV4::mod_runtime_change_selection(
      [&](TolvaneV4::ModPackageManager& m, std::string*) {
        m.selections = candidate.selections;
        return true;
      },
      error);
}

// The commit's resolution: the exe's hash, the disc's when a feature is on
// (and the path is a disc), preview off. False with the reason when a hash
// cannot be had; a plan that is not ok is still returned through plan.
bool resolve_for(const TolvaneV4::ModPackageManager& m, const std::string& disc_path, const std::vector<uint8_t>& exe,
                 TolvaneV4::ModResolution& plan, std::string* error) {
  uint8_t digest[32];
  psx_sha256_compute(exe.data(), exe.size(), digest);
  const std::string exe_sha256 = psx_sha256_hex(digest);
  std::string disc_sha256;
  if (!disc_path.empty() && any_feature_enabled(m) && !mod_runtime_disc_sha256(disc_path, &disc_sha256, error))
    return false;
  s_last_exe_sha256 = exe_sha256;
  s_last_disc_sha256 = disc_sha256;
  plan = m.resolve(s_game_id, exe_sha256, disc_sha256, false);
  return true;
}

// Peers of a match must hold the same bytes for every resource: one that
// is only a path could differ between machines.
std::string netplay_problem(const TolvaneV4::ModResolution& plan) {
  for (const TolvaneV4::ModResolution::Resource& r : plan.resources)
    if (!r.bytes)
      return r.package + "/" + r.feature + ": netplay requires a verified size and SHA-256 for resource " + r.id;
  return std::string();
}

bool isolated_saves(const TolvaneV4::ModResolution& plan) {
  for (const TolvaneV4::ModPackage* p : plan.packages)
    if (p->save_compatibility == "isolated") return true;
  return false;
}

}  // namespace

void mod_runtime_set_title(const std::string& game_id, ModBootExeReader read_boot_exe) {
  s_game_id = game_id;
  s_read_boot_exe = std::move(read_boot_exe);
}

bool mod_runtime_disc_sha256(const std::string& disc_path, std::string* sha256, std::string* error) {
  namespace fs = std::filesystem;
  const auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  const fs::path path(disc_path);
  bool raw = false;
  const bool sheet = TolvaneV4::path_has_extension_ci(path, ".cue") || TolvaneV4::path_has_extension_ci(path, ".chd");
  if (!sheet && PS1::ISOReader::FirstFileIsRaw(disc_path, &raw) && raw) {
    // One raw image file: its bytes are the raw sectors in LBA order.
    std::string digest;
    int64_t size = 0;
    if (!TolvaneV4::read_file_sha256(path, digest, size, error)) return false;
    if (sha256) *sha256 = digest;
    return true;
  }
  PS1::ISOReader reader;
  std::string why;
  if (!reader.Open(disc_path, &why))
    return fail("cannot open disc image " + disc_path + (why.empty() ? "" : ": " + why));
  psx_sha256_ctx ctx;
  psx_sha256_init(&ctx);
  uint8_t sector[PS1::kSectorRawBytes];
  const uint32_t count = reader.GetSectorCount();
  for (uint32_t lba = 0; lba < count; lba++) {
    if (!reader.ReadRawSector(lba, sector))
      return fail("cannot read sector " + std::to_string(lba) + " of " + disc_path);
    psx_sha256_update(&ctx, sector, sizeof sector);
  }
  uint8_t digest[32];
  psx_sha256_final(&ctx, digest);
  if (sha256) *sha256 = psx_sha256_hex(digest);
  return true;
}

int mod_runtime_commit_plan(const std::string& disc_path, const std::vector<uint8_t>& exe, bool netplay) {
  TolvaneV4::uninstall_plan();
  s_commit.reset();
  mod_runtime_note_committed_plan("");
  psx_mod_set_main_ram_8mb(0);  // a session without the 8 MB mod has the console's 2 MB
  mod_host_enh_refresh();       // nothing requested without a plan
  if (!s_mod_manager_ready) return 1;  // no catalogue: the session runs without mods
  const auto stop = [](const std::string& why) {
    std::fprintf(stderr, "tolvane: mod plan: %s\n", why.c_str());
    return 0;
  };
  std::string error;
  if (!prepare_session_resources(disc_path, &error)) return stop(error);
  auto commit = std::make_unique<CommittedPlan>();
  commit->manager = s_mod_manager;
  if (!resolve_for(commit->manager, disc_path, exe, commit->plan, &error)) return stop(error);
  const TolvaneV4::ModResolution& plan = commit->plan;
  for (const TolvaneV4::ModResolution::ImplicitFeature& f : plan.implicit_features)
    std::fprintf(stderr, "tolvane: mod feature %s/%s activated implicitly (required by %s/%s)\n", f.package.c_str(),
                 f.feature.c_str(), f.required_by_package.c_str(), f.required_by_feature.c_str());
  if (!plan.ok) {
    for (const std::string& e : plan.errors) stop(e);
    return 0;
  }
  if (netplay && !netplay_problem(plan).empty()) return stop(netplay_problem(plan));
  TolvaneV4::PreparedPlanInputs inputs;
  inputs.disc_path = disc_path;
  inputs.game_id = s_game_id;
  inputs.exe_sha256 = s_last_exe_sha256;
  for (const TolvaneV4::ModResolution::Resource& r : plan.resources)
    if (r.bytes) inputs.prepared[r.path] = r.sha256;
  if (!TolvaneV4::install_plan(plan, inputs, &error)) return stop(error);
  // The 8 MB mod asks now, ahead of activation: the RAM size request is
  // taken once, when the host sets up memory right after the commit.
  if (mod_plugins_held("psx.enhancement.ram-8mb")) psx_mod_set_main_ram_8mb(1);
  std::fprintf(stderr, "tolvane: mod plan %s (%zu package(s))\n", plan.fingerprint.c_str(), plan.packages.size());
  mod_runtime_note_committed_plan(plan.fingerprint);
  s_commit = std::move(commit);
  // What the built-in host mods ask: start-up reads it before activation.
  mod_host_enh_refresh();
  return 1;
}

namespace {
void (*s_plan_refused)();
}

void mod_runtime_set_plan_refused_handler(void (*handler)()) { s_plan_refused = handler; }

std::string mod_runtime_mounted_disc() { return TolvaneV4::mod_plan_mounted_disc().string(); }

void mod_runtime_on_executable_loaded() {
  std::string error;
  if (TolvaneV4::mod_plan_apply_executable_writes(false, &error)) return;
  std::fprintf(stderr, "tolvane: mod plan: %s\n", error.c_str());
  std::fflush(stderr);
  if (s_plan_refused) s_plan_refused();
}

void mod_runtime_on_savestate_loaded() { TolvaneV4::mod_plan_apply_executable_writes(true, nullptr); }

std::string mod_runtime_savestate_scope() {
  return s_commit && isolated_saves(s_commit->plan) ? s_commit->plan.fingerprint : std::string();
}

bool mod_runtime_prepare_resources(const std::string& disc_path, std::string* error) {
  if (!s_mod_manager_ready) return true;  // no catalogue, nothing to prepare
  return prepare_session_resources(disc_path, error);
}

std::string mod_runtime_plan_fingerprint_portable(const std::string& disc_path, std::string* error) {
  const auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return std::string();
  };
  if (!s_mod_manager_ready) return fail("no mod catalogue in this session");
  if (!s_read_boot_exe) return fail("the boot executable of " + disc_path + " cannot be read here");
  std::vector<uint8_t> exe;
  bool is_disc = false;
  std::string why;
  if (!s_read_boot_exe(disc_path, &exe, &is_disc, &why)) return fail(why);
  TolvaneV4::ModResolution plan;
  if (!resolve_for(s_mod_manager, is_disc ? disc_path : std::string(), exe, plan, &why)) return fail(why);
  if (!plan.ok) return fail(plan.errors.empty() ? "mod plan was not resolved" : plan.errors.front());
  if (!netplay_problem(plan).empty()) return fail(netplay_problem(plan));
  return plan.fingerprint;
}

int psx_mod_option_value(const char* mod_id, const char* feature, const char* option, char* buffer, size_t length) {
  if (buffer && length) buffer[0] = '\0';
  if (!mod_id || !feature || !option || !buffer || !length || !s_commit) return 0;
  const TolvaneV4::ModPackage* package = s_commit->manager.selected_package(mod_id);
  if (!package || !TolvaneV4::find_option(*package, feature, option)) return 0;
  std::string value;
  // A value changed during play holds over the plan's.
  if (!mod_plugins_live_option(mod_id, feature, option, &value))
    value = s_commit->manager.feature_option_value(s_commit->plan, mod_id, feature, option);
  std::snprintf(buffer, length, "%s", value.c_str());
  return 1;
}

const TolvaneV4::ModPackage* mod_runtime_committed_package(const char* package_id) {
  return package_id && s_commit ? s_commit->manager.selected_package(package_id) : nullptr;
}

// The launcher's mod provider (mod_launcher_provider.cpp) reads the
// session's manager and the title it resolves plans for.
const TolvaneV4::ModPackageManager* TolvaneV4::mod_runtime_manager() {
  return s_mod_manager_ready ? &s_mod_manager : nullptr;
}
const std::string& TolvaneV4::mod_runtime_title_id() { return s_game_id; }
bool TolvaneV4::mod_runtime_read_boot_exe(const std::string& path, std::vector<uint8_t>* exe, bool* is_disc,
                                          std::string* error) {
  if (s_read_boot_exe) return s_read_boot_exe(path, exe, is_disc, error);
  if (error) *error = "the boot executable of " + path + " cannot be read here";
  return false;
}
// The launcher's frame loop tells this from the main thread; the title's
// netplay profile hears it only when it asked (its lobby_view callback).
namespace {
bool s_netplay_lobby_view = false;
}
void TolvaneV4::mod_runtime_set_netplay_lobby_view(bool in_netplay_views) {
  s_netplay_lobby_view = in_netplay_views;
  const PSXModNetplayProfile* profile = psx_mod_netplay_profile();
  if (profile && profile->lobby_view) profile->lobby_view(in_netplay_views ? 1 : 0);
}
bool TolvaneV4::mod_runtime_netplay_lobby_view() { return s_netplay_lobby_view; }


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

bool mod_runtime_package_plan_fingerprint(const std::string& id, const std::string& version, const std::string& feats,
                                          std::string* fingerprint, std::string* error) {
  if (fingerprint) fingerprint->clear();
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  const auto installed = s_mod_manager.packages.find(id);
  if (!s_mod_manager_ready || installed == s_mod_manager.packages.end())
    return fail("mod package " + id + " is not installed");
  if (!version.empty() && !installed->second.count(version))
    return fail("mod package " + id + " " + version + " is not installed");
  // The plan of this one package: the player's options for it, the
  // version the caps name, exactly the features the features text lists
  // (comma-separated, each an id and its options, which follow in the
  // player's selection) switched on, resolved as the start-up commit
  // resolves the session's plan.
  TolvaneV4::ModPackageManager m = s_mod_manager;
  TolvaneV4::ModSelection selection = TolvaneV4::mod_selection_or_default(s_mod_manager.selections, id);
  selection.version = version;
  std::set<std::string> listed;
  for (size_t at = 0; at <= feats.size();) {
    size_t end = feats.find(',', at);
    if (end == std::string::npos) end = feats.size();
    size_t n = 0;
    while (at + n < end && (std::isalnum((unsigned char)feats[at + n]) || std::strchr("-._", feats[at + n]))) n++;
    if (n) listed.insert(feats.substr(at, n));
    at = end + 1;
  }
  const TolvaneV4::ModPackage* package = m.find_selected(id, selection);
  if (!package) return fail("mod package " + id + " is not installed");
  for (const TolvaneV4::ModFeature& f : package->features) {
    if (f.legacy) {
      selection.enabled = listed.count(f.id) != 0;
      continue;
    }
    TolvaneV4::ModFeatureSelection& entry = selection.features[f.id];
    entry.enabled = listed.count(f.id) != 0;
    entry.explicit_choice = true;
  }
  m.selections.clear();
  m.selections[id] = selection;
  const TolvaneV4::ModResolution plan = m.resolve(s_game_id, s_last_exe_sha256, s_last_disc_sha256, false);
  if (!plan.ok) return fail(plan.errors.empty() ? "mod plan was not resolved" : plan.errors.front());
  if (fingerprint) *fingerprint = plan.fingerprint;
  return true;
}

int mod_runtime_netplay_commit_profile() {
  if (psx_mod_netplay_profile()) psx_mod_netplay_set_active(1);
  return 1;
}

void mod_runtime_netplay_release_profile() {
  psx_mod_netplay_set_active(0);
  psx_mod_netplay_set_options_identity("");
}
