// The player's selections held by the package manager: which installed
// version a selection picks, the queries the launcher and the in-game menu
// ask, the setters they call, the rules that keep one package's selection
// consistent (requirements switched on with a feature, broken ones
// switched off), and the effective selections that resolution works from,
// with the features other packages' requirements switch on.
//
// A package id without a stored selection behaves as a default one, and no
// query creates an entry. The two feature setters work on a candidate copy
// and replace the stored selection only when every constraint of the
// package holds on it, so a refused edit leaves nothing half done. The
// manager has no lock: its owner serialises every call.
#include "runtime/mods/mod_packages_internal.h"

#include <algorithm>

namespace TolvaneV4 {

static const ModSelection& selection_in(const std::map<std::string, ModSelection>& map, const std::string& id) {
  return mod_selection_or_default(map, id);
}

static bool refuse(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

// A package that stands as a whole: its one feature is the implicit one.
static bool legacy_only(const ModPackage& package) {
  return package.features.size() == 1 && package.features[0].legacy;
}

bool has_enabled_feature(const ModPackage& package, const ModSelection& selection) {
  return std::any_of(package.features.begin(), package.features.end(),
                     [&](const ModFeature& f) { return is_feature_enabled(package, selection, f); });
}

bool apply_feature_requirements(const ModPackage& package, ModSelection& selection, const std::string& feature_id,
                                std::set<std::string>& visiting, std::string* message) {
  if (!visiting.insert(feature_id).second) return true;
  for (const ModConstraint& c : package.constraints) {
    if (c.kind != ModConstraintKind::requires_feature || c.feature != feature_id) continue;
    const ModFeature* target = find_feature(package, c.requires_feature);
    if (!target || target->legacy) {
      visiting.erase(feature_id);
      return refuse(message, feature_id + ": has an invalid feature requirement");
    }
    ModFeatureSelection& entry = selection.features[c.requires_feature];
    entry.enabled = true;
    entry.explicit_choice = true;
    if (!c.requires_option.empty()) entry.values[c.requires_option] = c.requires_value;
    if (!apply_feature_requirements(package, selection, c.requires_feature, visiting, message)) {
      visiting.erase(feature_id);
      return false;
    }
  }
  visiting.erase(feature_id);
  return true;
}

// Every change switches an enabled feature off, so the walks end.
void cascade_unsatisfied_feature_requirements(const ModPackage& package, ModSelection& selection) {
  for (bool changed = true; changed;) {
    changed = false;
    for (const ModConstraint& c : package.constraints) {
      if (c.kind != ModConstraintKind::requires_feature) continue;
      const ModFeature* owner = find_feature(package, c.feature);
      if (!owner || owner->legacy || !is_feature_enabled(package, selection, *owner)) continue;
      if (runtime_constraint_satisfied(package, selection, c)) continue;
      ModFeatureSelection& entry = selection.features[c.feature];
      entry.enabled = false;
      entry.explicit_choice = true;
      changed = true;
    }
  }
}

// ---- Queries -------------------------------------------------------------------

const ModPackage* ModPackageManager::find_selected(const std::string& package_id, const ModSelection& selection) const {
  const auto it = packages.find(package_id);
  if (it == packages.end() || it->second.empty()) return nullptr;
  if (!selection.version.empty()) {
    // A pinned version that was removed picks nothing: falling back to
    // another version would run what the player did not choose.
    const auto v = it->second.find(selection.version);
    return v == it->second.end() ? nullptr : &v->second;
  }
  // Ascending text order, replaced only by a strictly greater version: of
  // versions that compare equal the byte-wise smallest text stays.
  const std::string* best_text = nullptr;
  const ModPackage* best = nullptr;
  for (const auto& [text, package] : it->second) {
    if (!best || compare_semver(text, *best_text) > 0) {
      best_text = &text;
      best = &package;
    }
  }
  return best;
}

const ModPackage* ModPackageManager::selected_package(const std::string& package_id) const {
  return find_selected(package_id, selection_in(selections, package_id));
}

const ModFeature* ModPackageManager::selected_feature(const std::string& package_id,
                                                      const std::string& feature_id) const {
  const ModPackage* package = selected_package(package_id);
  return package ? find_feature(*package, feature_id) : nullptr;
}

bool ModPackageManager::feature_enabled(const std::string& package_id, const std::string& feature_id) const {
  const ModPackage* package = selected_package(package_id);
  const ModFeature* feature = package ? find_feature(*package, feature_id) : nullptr;
  return feature && is_feature_enabled(*package, selection_in(selections, package_id), *feature);
}

bool ModPackageManager::quick_visible(const std::string& package_id, const std::string& feature_id) const {
  const auto it = quick_mods.find(package_id + "/" + feature_id);
  if (it != quick_mods.end()) return it->second;
  const ModFeature* feature = selected_feature(package_id, feature_id);
  return feature && feature->quick;
}

std::string ModPackageManager::feature_option_value(const std::string& package_id, const std::string& feature_id,
                                                    const std::string& option_id) const {
  const ModPackage* package = selected_package(package_id);
  if (!package) return std::string();
  return effective_option_value(*package, selection_in(selections, package_id), feature_id, option_id);
}

std::vector<std::string> ModPackageManager::dormant_selections() const {
  std::vector<std::string> ids;
  for (const auto& entry : selections) {
    const auto it = packages.find(entry.first);
    if (it == packages.end() || it->second.empty()) ids.push_back(entry.first);
  }
  return ids;
}

// ---- Setters -------------------------------------------------------------------

bool ModPackageManager::set_enabled(const std::string& package_id, bool enabled, std::string* error) {
  if (!packages.count(package_id)) return refuse(error, "package is not installed");
  const ModPackage* package = selected_package(package_id);
  if (!package) return refuse(error, "package/version is not installed");
  if (!legacy_only(*package)) return refuse(error, "feature-style packages must be enabled per feature");
  selections[package_id].enabled = enabled;
  return true;
}

bool ModPackageManager::select_version(const std::string& package_id, const std::string& version, std::string* error) {
  const auto it = packages.find(package_id);
  if (it == packages.end() || !it->second.count(version)) return refuse(error, "package version is not installed");
  selections[package_id].version = version;
  return true;
}

bool ModPackageManager::set_option(const std::string& package_id, const std::string& option_id,
                                   const std::string& value, std::string* error) {
  const ModPackage* package = selected_package(package_id);
  if (!package) return refuse(error, "package/version is not installed");
  if (!legacy_only(*package)) return refuse(error, "feature-style package options must name a feature");
  const ModOption* option = find_option(*package, package->features[0].id, option_id);
  if (!option) return refuse(error, "unknown package option");
  if (!valid_option_value(*option, value)) return refuse(error, "invalid option value");
  selections[package_id].values[option_id] = value;
  return true;
}

// The candidate's constraints, then the commit of all four fields.
static bool check_and_commit(const ModPackage& package, const std::string& package_id, const std::string& feature_id,
                             ModSelection& stored, ModSelection&& candidate, std::string* error) {
  std::string failing, message;
  if (!package_constraints_satisfied(package, candidate, &failing, &message))
    return refuse(error, package_id + "/" + (failing.empty() ? feature_id : failing) + ": " + message);
  stored = std::move(candidate);
  return true;
}

bool ModPackageManager::set_feature_option(const std::string& package_id, const std::string& feature_id,
                                           const std::string& option_id, const std::string& value, std::string* error) {
  ModSelection& stored = selections[package_id];
  const ModPackage* package = find_selected(package_id, stored);
  const ModFeature* feature = package ? find_feature(*package, feature_id) : nullptr;
  const ModOption* option = feature && !feature->legacy ? find_option(*package, feature_id, option_id) : nullptr;
  if (!option) return refuse(error, "unknown feature option");
  if (!valid_option_value(*option, value)) return refuse(error, "invalid feature option value");
  ModSelection candidate = stored;
  candidate.features[feature_id].values[option_id] = value;
  cascade_unsatisfied_feature_requirements(*package, candidate);
  return check_and_commit(*package, package_id, feature_id, stored, std::move(candidate), error);
}

bool ModPackageManager::set_feature_enabled(const std::string& package_id, const std::string& feature_id, bool enabled,
                                            std::string* error) {
  ModSelection& stored = selections[package_id];
  const ModPackage* package = find_selected(package_id, stored);
  const ModFeature* feature = package ? find_feature(*package, feature_id) : nullptr;
  if (!feature || feature->legacy) return refuse(error, "unknown package feature");
  ModSelection candidate = stored;
  if (enabled) {
    std::set<std::string> visiting;
    if (!apply_feature_requirements(*package, candidate, feature_id, visiting, error)) return false;
  }
  ModFeatureSelection& entry = candidate.features[feature_id];
  entry.enabled = enabled;
  entry.explicit_choice = true;
  if (!enabled) cascade_unsatisfied_feature_requirements(*package, candidate);
  return check_and_commit(*package, package_id, feature_id, stored, std::move(candidate), error);
}

bool ModPackageManager::set_quick_visible(const std::string& package_id, const std::string& feature_id, bool visible,
                                          std::string* error) {
  if (!selected_feature(package_id, feature_id))
    return refuse(error, "unknown feature: " + package_id + "/" + feature_id);
  const std::map<std::string, bool> before = quick_mods;
  quick_mods[package_id + "/" + feature_id] = visible;
  if (save_state(error)) return true;
  quick_mods = before;  // the list shown must be the list on disk
  return false;
}

// ---- Effective selections -----------------------------------------------------------

std::map<std::string, ModSelection> ModPackageManager::effective_selections(
    std::vector<ModResolution::ImplicitFeature>* implicit, std::vector<ModResolution::Diagnostic>* diagnostics,
    std::vector<std::string>* notes) const {
  std::map<std::string, ModSelection> working = selections;
  // Every pass walks all requirements again, the last one (which changes
  // nothing) included: an unmet requirement is reported once, not per pass.
  std::set<std::string> reported;
  for (bool changed = true; changed;) {
    changed = false;
    for (const auto& entry : packages) {
      const std::string& package_id = entry.first;
      const ModPackage* package = find_selected(package_id, selection_in(working, package_id));
      if (!package) continue;
      for (const ModFeatureRequirement& r : package->requirements) {
        // Read again for each requirement: an earlier one may have switched
        // on a feature of this very package.
        const ModSelection& selection = selection_in(working, package_id);
        const ModFeature* owner = find_feature(*package, r.feature);
        if (!owner || !is_feature_enabled(*package, selection, *owner)) continue;
        if (!conditions_match(*package, selection, r.feature, r.conditions)) continue;
        const auto unmet = [&](const std::string& reason) {
          const std::string text =
              package_id + "/" + r.feature + " requires " + r.package + "/" + r.requires_feature + ", but " + reason;
          if (!reported.insert(text).second) return;
          if (diagnostics) diagnostics->push_back({text, "", package_id, r.feature, r.package, r.requires_feature});
          if (notes) notes->push_back("requirement:" + package_id + "/" + r.feature);
        };
        const auto other = packages.find(r.package);
        if (other == packages.end() || other->second.empty()) {
          unmet("package " + r.package + " is not in this build's mod catalog");
          continue;
        }
        const ModPackage* target = find_selected(r.package, selection_in(working, r.package));
        if (!target) {
          unmet("the selected version of " + r.package + " is not installed");
          continue;
        }
        if (!version_satisfies(target->version, r.version)) {
          unmet(r.package + " " + target->version + " does not satisfy " + r.version);
          continue;
        }
        const ModFeature* required = find_feature(*target, r.requires_feature);
        if (!required) {
          unmet(r.package + " has no feature " + r.requires_feature);
          continue;
        }
        ModSelection& target_selection = working[r.package];
        if (is_feature_enabled(*target, target_selection, *required)) continue;
        // The implicit feature of a whole package follows the package
        // switch: a feature entry would leave it off, and the passes would
        // never end.
        if (required->legacy) {
          target_selection.enabled = true;
        } else {
          ModFeatureSelection& on = target_selection.features[r.requires_feature];
          on.enabled = true;
          on.explicit_choice = true;
          std::set<std::string> visiting;
          apply_feature_requirements(*target, target_selection, r.requires_feature, visiting, nullptr);
        }
        if (implicit) implicit->push_back({r.package, r.requires_feature, package_id, r.feature});
        changed = true;
      }
    }
  }
  return working;
}

bool ModPackageManager::feature_implicitly_enabled(const std::string& package_id, const std::string& feature_id) const {
  if (feature_enabled(package_id, feature_id)) return false;
  std::vector<ModResolution::ImplicitFeature> implicit;
  effective_selections(&implicit, nullptr, nullptr);
  return std::any_of(implicit.begin(), implicit.end(), [&](const ModResolution::ImplicitFeature& f) {
    return f.package == package_id && f.feature == feature_id;
  });
}

}  // namespace TolvaneV4
