// The committed mod plan made real in the running session: install_plan
// takes a resolved plan with what the runtime prepared for it and arms its
// parts; uninstall_plan disarms them at each session start.
//
// This build applies no plan contents yet: a plan that would write the
// executable or the disc, overlay or derive a disc, activate a plugin or
// use a resource is refused whole, so a start never goes on without the
// mods the player chose while claiming to run them.
#pragma once
#include <filesystem>
#include <map>
#include <string>

#include "runtime/mods/mod_packages.h"

namespace TolvaneV4 {

// What the runtime prepared for installing a plan, fields in this order.
struct PreparedPlanInputs {
  std::filesystem::path disc_path;  // the stock disc the plan was resolved for; empty without one
  std::string game_id;              // game.toml's [game] id, empty without one
  std::string exe_sha256;           // the boot executable's SHA-256, lowercase hex
  std::map<std::filesystem::path, std::string> prepared;  // prepared file -> its SHA-256
};

// Arms the plan for the session. False with one line of text when the plan
// is not ok or cannot be applied; nothing is armed then.
bool install_plan(const ModResolution& plan, const PreparedPlanInputs& inputs, std::string* error);
// Disarms whatever install_plan armed; no plan is installed afterwards.
void uninstall_plan();
// Whether a plan is installed.
bool mod_plan_installed();

}  // namespace TolvaneV4
