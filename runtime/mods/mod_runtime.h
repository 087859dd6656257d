// Mod runtime services: the session's mod package manager (start-up and the
// one way its selection changes), and the services of the runtime proper
// (the plan's native plugins and their context are mod_plugins_runtime's;
// the services no plan content reaches yet do nothing). The
// machine core calls psx_mod_host_output_scope,
// psx_mod_function_entry_active, the function-entry context pair and
// psx_mod_dispatch_guest_function only through the hooks it owns
// (core_hooks.h), which mod_runtime.cpp fills at start-up.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "runtime/core/core_hooks.h"

// 0 when no mod call is serviced inside a host output scope; otherwise the
// code that mod-interface setters return unchanged to refuse the call:
// kPsxModHostOutputScope while a callback of a plugin whose plan record is
// host_output runs. Such a plugin only shapes what the host shows and plays,
// so it must not change the machine: its memory writes do nothing and its
// reads peek without side effects (mod_memory.h).
constexpr int kPsxModHostOutputScope = 0x484F;  // "HO"
int psx_mod_host_output_scope();
// The disc the active mods ask for (0 none); *armed is set when the request
// is armed. 0 without a provider, during netplay or before the title runs.
int mod_runtime_disc_request(int* armed);
// Records that a running mod forced VSync off; warns once, naming the
// calling package and feature, when the feature does not declare
// vsync = "off".
void mod_runtime_note_vsync_forced_off();
// Whether a mod forced VSync off in this session.
bool mod_runtime_vsync_forced_off();
// A mod function-entry hook, override or replacement is executing.
bool psx_mod_function_entry_active();

// The function-entry context saved around a nested guest call
// (ModFunctionEntryContext is the core's, core_hooks.h).
void mod_runtime_function_entry_context_save(ModFunctionEntryContext* out);
void mod_runtime_function_entry_context_restore(const ModFunctionEntryContext* in);

struct CPUState;
// g_psx_mod_guest_functions (the core's, core_hooks.h) is non-zero while any
// mod guest-function plugin exists.
// Runs a plugin registered for the guest function; non-zero when it replaced
// the call (pc is then the call's result, 0 for a plain return).
int psx_mod_dispatch_guest_function(CPUState* ctx, uint32_t target);
// Told of every guest function entry (the function-entry trace calls it
// first, before the target runs).
void mod_runtime_on_dispatch(uint32_t target);

// Snapshot records that the active plugins keep in machine states (each
// registered with psx_mod_register_snapshot_plugin). The blob holds one
// record per active provider in plugin-id order: the id's length (one
// byte), the id, the record's length (u32, little-endian) and its bytes.
// The layout cookie is a non-zero hash of the ordered ids and sizes, 0
// without records. States come from the player's files: a blob is read only
// once every length is checked against the blob and the provider's size.
// 1 unless a provider answers that it cannot be snapshotted now.
int psx_mod_snapshot_ready();
// 1 on success; *out (possibly null with *length 0) is freed by the caller.
int psx_mod_snapshot_capture(uint8_t** out, size_t* length);
uint32_t psx_mod_snapshot_layout_cookie();
// Non-zero when a state's record layout (its cookie) is acceptable.
int psx_mod_snapshot_layout_cookie_matches(uint32_t cookie);
int psx_mod_snapshot_validate(const uint8_t* data, size_t length);
int psx_mod_snapshot_read(const uint8_t* data, size_t length);
// Told after a load (with notification on) with the whole stream.
void psx_mod_snapshot_notify_loaded(const uint8_t* stream, size_t length);

// Runs the mod command an active plugin registered under name with the
// argument text, inside the plugin's context; its result, its reply copied
// into reply (size bytes, always terminated). An unknown name gives -1 and
// "unknown mod command".
int psx_mod_run_command(const char* name, const char* args, char* reply, size_t size);

// The session's one mod package manager: built on the "mods" folder in
// program_folder, its catalogue scanned and state.toml read. Each ignored
// manifest and each selection whose package is not installed gets a line
// on standard error. 0 when the scan or the read fails (the error is
// printed): the session then goes on without mods, and no change of the
// selection is taken (nor written) until a later init succeeds. Main thread.
int mod_runtime_init(const char* program_folder);
// What the session knows of the title before a plan is resolved: game.toml's
// [game] id (empty without one) and the way to read the boot executable of
// a disc path (the host's reader: true with the whole PS-X EXE in *exe and
// *is_disc set when the path is a disc image, not a bare executable). Told
// by the host after mod_runtime_init; main thread.
using ModBootExeReader = std::function<bool(const std::string& path, std::vector<uint8_t>* exe, bool* is_disc,
                                            std::string* error)>;
void mod_runtime_set_title(const std::string& game_id, ModBootExeReader read_boot_exe);
// The start-up commit, after a good mod_runtime_init and once the boot
// executable is read, before the devices: media preparation for the disc,
// then the plan for the game id, the executable's and the disc's SHA-256,
// installed for the session. disc_path is empty for a bare executable.
// Prints each implicitly enabled feature and, on success, "tolvane: mod
// plan <fingerprint> (<n> package(s))"; each failure as "tolvane: mod plan:
// <text>", and then returns 0: the start must stop. For a netplay session
// every resource of the plan must be verified media ("<package>/<feature>:
// netplay requires a verified size and SHA-256 for resource <id>").
// Without a catalogue (init failed) nothing is committed and 1 is returned.
int mod_runtime_commit_plan(const std::string& disc_path, const std::vector<uint8_t>& exe, bool netplay = false);
// The committed plan's executable writes, once the executable is in RAM
// (the host's load of it, and the title's first entry for one the BIOS
// loads): a guard mismatch or a write outside main RAM prints "tolvane: mod
// plan: <message>" and calls the refusal handler, which ends the session
// (the host's; without one the run goes on unchanged). Emulation thread.
void mod_runtime_on_executable_loaded();
void mod_runtime_set_plan_refused_handler(void (*handler)());
// The same pass after a state load: a write whose span holds neither its
// bytes nor its guard is skipped, its message printed once.
void mod_runtime_on_savestate_loaded();
// The derived disc the committed plan mounts in place of the stock disc,
// or "".
std::string mod_runtime_mounted_disc();
// The save-state content scope of the committed plan: its fingerprint when
// a participating package keeps its saves apart (save_compatibility
// "isolated"), else "" (shared slots).
std::string mod_runtime_savestate_scope();
// Netplay launch planning, before any commit: the commit's media
// preparation for disc_path (false with the reason in *error), and the
// fingerprint of the plan the commit would resolve for it ("" with the
// first error in *error when the plan is not ok, or has a resource that is
// not verified media).
bool mod_runtime_prepare_resources(const std::string& disc_path, std::string* error);
std::string mod_runtime_plan_fingerprint_portable(const std::string& disc_path, std::string* error);
// The SHA-256 (lowercase hex) mods pin a disc by: the file's own for one
// raw image file, else every sector as 2352 raw bytes in LBA order. False
// with a message when the image cannot be read.
bool mod_runtime_disc_sha256(const std::string& disc_path, std::string* sha256, std::string* error);

namespace TolvaneV4 {
struct ModPackage;
}
// The version of a package the committed plan runs (null without a plan or
// for a package the plan's manager does not select).
const TolvaneV4::ModPackage* mod_runtime_committed_package(const char* package_id);

// Whether the feature only runs on the host of a netplay match (every
// plugin it owns is of the netplay class "host_only"), in the version of
// the package the session's manager selects. False for a null argument, an
// unknown package or feature, or without a manager.
bool mod_runtime_feature_host_only(const char* package_id, const char* feature_id);

// Options and feature switches of the player's mods, as the in-game menu
// changes them, each through mod_runtime_change_selection (1 when the change
// was made and saved). Without a mod manager no package or feature exists:
// every query answers 0 and every change is refused (0).
// Copies the live value of a mod option into buffer (empty first): the value
// the committed plan runs with. 0 when an argument is missing, no plan is
// committed or the option is unknown.
int psx_mod_option_value(const char* mod_id, const char* feature, const char* option, char* buffer, size_t length);
// 1 when the feature's live options may be changed by the host in netplay.
int psx_mod_option_live_host_only(const char* package, const char* feature);
// 1 when the feature's options apply live, 0 when they need a restart.
int psx_mod_option_live_capable(const char* package, const char* feature);
// Sets an option in the mod manager (copy, edit, save); 0 for a null argument.
int psx_mod_feature_set_option(const char* package, const char* feature, const char* option, const char* value);
// Changes the live option during play (in netplay only host-only features).
int psx_mod_set_option_live(const char* package, const char* feature, const char* option, const char* value);
// Switches a feature on (on non-zero) or off; 0 for a null argument.
int psx_mod_feature_enable(const char* package, const char* feature, int on);
// Writes the mod selection file.
int psx_mod_save_selection();

struct VelmorLauncherCModProvider;
namespace TolvaneV4 {
class ModPackageManager;
// The one way the session's selection changes: edit runs on a copy of the
// manager (a setter), the copy's state.toml is saved, and only then does
// the copy replace the manager. False with the message of the edit or of
// the save; the manager and state.toml then stay as they were.
bool mod_runtime_change_selection(const std::function<bool(ModPackageManager&, std::string*)>& edit,
                                  std::string* error);
// The host's one mod provider table for the launcher (never null), over the
// session's manager: reads fill the launcher's records, changes go through
// mod_runtime_change_selection, commit runs the start-up commit for the game
// path. Main thread (mod_launcher_provider.cpp).
VelmorLauncherCModProvider* mod_runtime_launcher_provider();
// Non-zero makes the launcher hide features their manifest marks hidden (the
// provider's hide flag); the title's [runtime] hide_hidden_mod_features.
void mod_runtime_set_hide_hidden_features(int hide);
// The session's manager after a good mod_runtime_init, else null; the
// title's game id and its boot executable reader (mod_runtime_set_title).
const ModPackageManager* mod_runtime_manager();
const std::string& mod_runtime_title_id();
bool mod_runtime_read_boot_exe(const std::string& path, std::vector<uint8_t>* exe, bool* is_disc, std::string* error);
// The launcher entered (true) or left (false) its netplay views; the netplay
// lobby profile of the mods follows it.
void mod_runtime_set_netplay_lobby_view(bool in_netplay_views);
// The last state told (false before any).
bool mod_runtime_netplay_lobby_view();
}  // namespace TolvaneV4
// Whether a textured primitive drawn from a mod texture bank may share a
// textured batch under check-mask or subtractive blending: 1 only when bank
// batching is switched on, a bank texture is selected, check-mask is off and
// the mode is 0, 1 or 3 (runtime/mods/mod_texture_banks.h switches it).
int mod_texture_bank_batchable(int bank_selected, int check_mask, int mode);

// ---- netplay's mod services ---------------------------------------------------
//
// The session value every peer of a match hashes into its execution
// identity is the fingerprint of the mod plan committed at start-up ("" until
// one is committed).
// 64 lower-case hexadecimal digits, or "" while no plan was committed.
std::string mod_runtime_session_plan_fingerprint();
// Told by the start-up commit of the fingerprint of the plan it committed
// (a plan without packages when no mod is selected); anything that is not
// 64 hexadecimal digits forgets the plan. Stored folded to lower case.
void mod_runtime_note_committed_plan(const std::string& fingerprint);
// The fingerprint of the plan of one installed package: its version (""
// for the selected one) and exactly the features the comma-separated list
// names switched on, resolved as the start-up commit resolves a plan (the
// lobby's settings package of a match). False with the first error
// otherwise (a package or version that is not installed, or a plan that
// cannot be resolved).
bool mod_runtime_package_plan_fingerprint(const std::string& id, const std::string& version, const std::string& feats,
                                          std::string* fingerprint, std::string* error);
// A match is about to start: a registered title netplay profile is
// committed for it (active). Returns 1.
int mod_runtime_netplay_commit_profile();
// The match ended: the profile is inactive again and the options identity
// cleared.
void mod_runtime_netplay_release_profile();
