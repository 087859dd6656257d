// The committed mod plan made real in the running session: install_plan
// takes a resolved plan with what the runtime prepared for it and arms its
// parts (executable writes for the passes below, the derived disc to mount,
// disc writes and overlays for every sector read, the native plugins the
// session activates); uninstall_plan disarms them at each session start.
// Resources are handed over as the plan holds them (overlays drawn from
// them are applied).
#pragma once
#include <filesystem>
#include <map>
#include <string>

#include "runtime/mods/mod_packages.h"

namespace TolvaneV4 {

// What the runtime prepared for installing a plan, fields in this order.
struct PreparedPlanInputs {
  std::filesystem::path disc_path;                        // the stock disc the plan was resolved for; empty without one
  std::string game_id;                                    // game.toml's [game] id, empty without one
  std::string exe_sha256;                                 // the boot executable's SHA-256, lowercase hex
  std::map<std::filesystem::path, std::string> prepared;  // prepared file -> its SHA-256
};

// Arms the plan for the session. False with one line of text when the plan
// is not ok or cannot be applied; nothing is armed then. A derived disc is
// built (or taken from the cache) by the VCDIFF decoder ("xdelta3", or the
// program TOLVANE_VCDIFF_DECODER names) from inputs.disc_path, which must
// be one raw image file.
bool install_plan(const ModResolution& plan, const PreparedPlanInputs& inputs, std::string* error);
// Disarms whatever install_plan armed; no plan is installed afterwards.
void uninstall_plan();
// Whether a plan is installed.
bool mod_plan_installed();
// The mods root whose ".derived" folder caches derived discs by their
// SHA-256 ("<output_sha256>.bin").
void mod_plan_set_cache_folder(const std::filesystem::path& mods_root);
// The derived disc the session mounts in place of the stock one, or empty.
std::filesystem::path mod_plan_mounted_disc();
// The installed plan's texture pack: its first folder resource with a
// texture_game_id that holds anything, or empty.
std::filesystem::path mod_plan_texture_pack();
// One pass of the executable writes over main RAM, in plan order. At the
// title's entry (after_load false) a guard mismatch ("<package>/<feature>:
// executable guard mismatch at main_exe:0x<address>") or a write outside
// main RAM ("...: executable write outside main RAM at ...") refuses the
// pass, nothing written, false with the message. After a state load such a
// write is skipped, its message printed once, and the rest applied.
bool mod_plan_apply_executable_writes(bool after_load, std::string* error);

}  // namespace TolvaneV4
