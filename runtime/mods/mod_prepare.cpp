// Media preparation: packages that name a media preparer (the manifest's
// `prepare` id) get it run once for every enabled feature, with the
// feature's input resources, and the files it returns become the player's
// resource paths. Beside it, the registry of built-in resolvers that
// resolution looks packages with a "builtin:<id>" resolver up in.
//
// The preparers are code compiled into the program, so they are trusted to
// run, but not trusted in what they answer: every output must be a declared,
// verified resource of the feature being prepared (its bytes are proved by
// size and SHA-256 when the plan reads it), and every required output must
// be there. All outputs of a call go into a working copy of the selections,
// which replaces them only when every package and feature succeeded, so a
// failure anywhere (a refusal, a cancel, an exception from a preparer)
// leaves the selections exactly as they were.
//
// Each preparer call is timed as launch stage 5 in the launch timing ring;
// that record's mutex is the only lock taken here. Both registries are
// function-local statics, unlocked: registration happens before
// preparation or resolution starts.
#include "runtime/platform/launch_timing.h"
#include "runtime/mods/mod_packages_internal.h"

#include <stdexcept>

namespace fs = std::filesystem;

namespace TolvaneV4 {

static std::map<std::string, MediaPreparer>& media_preparers() {
  static std::map<std::string, MediaPreparer> registry;
  return registry;
}

bool mod_register_media_preparer(const std::string& id, ModMediaPreparerFn first, ModMediaPreparerFn second) {
  if (!valid_id(id) || !first) return false;
  return media_preparers().emplace(id, MediaPreparer{std::move(first), std::move(second)}).second;
}

std::map<std::string, ModBuiltinResolverFn>& builtin_resolvers() {
  static std::map<std::string, ModBuiltinResolverFn> registry;
  return registry;
}

bool mod_register_builtin_resolver(const std::string& id, ModBuiltinResolverFn fn) {
  if (!valid_id(id) || !fn) return false;
  return builtin_resolvers().emplace(id, std::move(fn)).second;
}

void mod_clear_builtin_resolvers() { builtin_resolvers().clear(); }

static bool targets(const ModPackage& package, const std::string& target_id) {
  for (const ModTarget& t : package.targets)
    if (t.game_id == target_id || t.game_id == "*") return true;
  return false;
}

static const char kCanceled[] = "Preparation canceled.";

bool ModPackageManager::prepare_resources(const std::string& target_id, const fs::path& source_path,
                                          const fs::path& imports_folder, std::string* error, bool alternate,
                                          const std::function<bool(float, const std::string&)>& progress) {
  try {
    const std::map<std::string, ModSelection> effective = effective_selections(nullptr, nullptr, nullptr);
    std::map<std::string, ModSelection> working = selections;
    for (const auto& entry : packages) {
      const std::string& package_id = entry.first;
      const ModSelection& selection = mod_selection_or_default(effective, package_id);
      const ModPackage* package = find_selected(package_id, selection);
      if (!package || package->prepare.empty() || !targets(*package, target_id)) continue;
      for (const ModFeature& feature : package->features) {
        if (!is_feature_enabled(*package, selection, feature)) continue;
        const auto preparer = media_preparers().find(package->prepare);
        if (preparer == media_preparers().end())
          throw std::runtime_error(package->name + ": media preparer is not installed");
        if (progress && !progress(-1.0f, "Preparing " + feature.name)) throw std::runtime_error(kCanceled);

        ModPrepareContext context{*package,     feature.id, source_path, imports_folder,
                                  root.parent_path(), {},   progress};
        for (const ModResource& r : package->resources) {
          if (r.feature != feature.id || !r.input_only || !conditions_match(*package, selection, feature.id, r.when))
            continue;
          fs::path path = feature_resource_path(package_id, feature.id, r.id);
          if (path.empty() && r.required) throw std::runtime_error(package->name + ": select " + r.label);
          context.inputs[r.id] = std::move(path);  // an optional input without a path goes in empty
        }

        std::map<std::string, fs::path> outputs;
        std::string reason;
        {
          HostLaunchTimingScope timing(kHostLaunchStagePrepareMedia, package_id, feature.id);
          const ModMediaPreparerFn& fn = alternate ? preparer->second.second : preparer->second.first;
          if (!fn || !fn(context, outputs, reason)) throw std::runtime_error(package->name + ": " + reason);
          timing.complete();
        }

        for (const auto& [resource_id, path] : outputs) {
          const ModResource* r = find_resource(*package, feature.id, resource_id);
          if (!r || r->input_only || r->sha256.empty() || !conditions_match(*package, selection, feature.id, r->when))
            throw std::runtime_error("preparer returned an undeclared or unverified output");
          working[package_id].features[feature.id].resources[resource_id] = mod_utf8_of(path);
        }
        for (const ModResource& r : package->resources) {
          if (r.feature != feature.id || r.input_only || !r.required ||
              !conditions_match(*package, selection, feature.id, r.when))
            continue;
          if (!outputs.count(r.id)) throw std::runtime_error(package->name + ": preparer omitted " + r.label);
        }
      }
    }
    if (progress && !progress(-1.0f, "Verifying prepared content")) throw std::runtime_error(kCanceled);
    selections = std::move(working);
    return true;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
}

}  // namespace TolvaneV4
