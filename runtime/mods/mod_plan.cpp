// Installing the committed mod plan. Plans carry no contents this build
// can apply: only a plan without writes, overlays, derived discs, plugins
// and resources is installed (it changes nothing); any other is refused.
#include "runtime/mods/mod_plan.h"

namespace TolvaneV4 {

static bool s_installed;

bool install_plan(const ModResolution& plan, const PreparedPlanInputs& /*inputs*/, std::string* error) {
  uninstall_plan();
  const auto refuse = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (!plan.ok) return refuse(plan.errors.empty() ? "mod plan was not resolved" : plan.errors.front());
  if (!plan.writes.empty() || !plan.overlays.empty() || !plan.derived_discs.empty() || !plan.plugins.empty() ||
      !plan.resources.empty())
    return refuse("mod plan contents cannot be applied in this build");
  s_installed = true;
  return true;
}

void uninstall_plan() { s_installed = false; }

bool mod_plan_installed() { return s_installed; }

}  // namespace TolvaneV4
