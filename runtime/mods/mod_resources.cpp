// Resource paths: which file or folder on disk stands for a feature's
// resource at this moment. In order of precedence: the path the player
// chose (kept in the selection as UTF-8 text), the default the package
// ships inside its folder, and a default the mod runtime generated at
// start-up below the mods root (kept in memory only). A resource that names
// a shared source takes that source's one path instead, whichever package
// the player chose it in.
//
// Nothing here creates, copies or reads a file; only the package default is
// checked on disk, because a text the manifest reader judged safe can still
// reach outside the package through a link or junction on the way, and the
// package folder is all a package may hand out of its own. The player's
// path is returned as stored, even when it no longer exists: whoever opens
// it reports that. The manager has no lock; its owner serialises calls.
#include "runtime/mods/mod_packages_internal.h"

#include <cstdio>
#include <system_error>

namespace fs = std::filesystem;

namespace TolvaneV4 {

static bool refuse(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

static bool folder_format(const ModResource& resource) {
  return resource.format == "directory" || resource.format == "folder";
}

// Kind test after following links; a failed query counts as "not there".
static bool has_expected_kind(const fs::path& path, const ModResource& resource) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec) return false;
  return folder_format(resource) ? fs::is_directory(st) : fs::is_regular_file(st);
}

// The same containment rule as the package's overlay and patch files.
fs::path package_default_path(const ModPackage& package, const ModResource& resource) {
  const fs::path joined = mod_package_file(package.folder, resource.default_path);
  if (!has_expected_kind(joined, resource) || !mod_path_inside_folder(package.folder, joined)) return fs::path();
  return joined;
}

fs::path effective_resource_path(const ModPackage& package, const ModSelection& selection,
                                 const std::string& feature_id, const std::string& resource_id,
                                 const fs::path& fallback) {
  const ModFeature* feature = find_feature(package, feature_id);
  if (!feature || feature->legacy) return fs::path();
  const auto chosen = selection.features.find(feature_id);
  if (chosen != selection.features.end()) {
    const auto text = chosen->second.resources.find(resource_id);
    if (text != chosen->second.resources.end() && !text->second.empty()) return mod_path_from_utf8(text->second);
  }
  // A broken default does not fall through to the fallback: the package
  // meant its own file, and a generated folder would stand in silently.
  const ModResource* resource = find_resource(package, feature_id, resource_id);
  if (resource && !resource->default_path.empty() && !package.folder.empty())
    return package_default_path(package, *resource);
  return fallback;
}

fs::path ModPackageManager::generated_resource_default(const std::string& package_id, const std::string& feature_id,
                                                       const std::string& resource_id) const {
  const auto it = generated_defaults.find(ResourceKey(package_id, feature_id, resource_id));
  return it == generated_defaults.end() ? fs::path() : it->second;
}

fs::path ModPackageManager::feature_resource_path(const std::string& package_id, const std::string& feature_id,
                                                  const std::string& resource_id) const {
  const ModPackage* package = selected_package(package_id);
  if (!package) return fs::path();
  const ModResource* resource = find_resource(*package, feature_id, resource_id);
  if (!resource || resource->shared_source.empty())
    return effective_resource_path(*package, mod_selection_or_default(selections, package_id), feature_id,
                                   resource_id, generated_resource_default(package_id, feature_id, resource_id));

  // One path serves every resource of the shared source: the one chosen for
  // it, else the first one a selected package holds, by package id.
  const std::string& source = resource->shared_source;
  const auto stored = shared_source_paths.find(source);
  if (stored != shared_source_paths.end()) return stored->second;
  for (const auto& entry : packages) {
    const std::string& id = entry.first;
    const auto selection = selections.find(id);
    if (selection == selections.end()) continue;
    const ModPackage* other = find_selected(id, selection->second);
    if (!other) continue;
    for (const ModResource& r : other->resources) {
      if (r.shared_source != source) continue;
      fs::path path = effective_resource_path(*other, selection->second, r.feature, r.id,
                                              generated_resource_default(id, r.feature, r.id));
      if (!path.empty()) return path;
    }
  }
  return fs::path();
}

bool ModPackageManager::set_generated_feature_resource_default(const std::string& package_id,
                                                               const std::string& feature_id,
                                                               const std::string& resource_id,
                                                               const fs::path& relative_path, std::string* error) {
  const ModPackage* package = selected_package(package_id);
  const ModResource* resource = package ? find_resource(*package, feature_id, resource_id) : nullptr;
  if (!resource || !resource->shared_source.empty() || relative_path.empty() || relative_path.has_root_name() ||
      relative_path.has_root_directory())
    return refuse(error, "invalid generated resource default");
  // Plain names only: "." and ".." would step out of the mods root, and a
  // trailing separator (an empty last element) names no entry.
  for (const fs::path& element : relative_path)
    if (element.empty() || element == "." || element == "..")
      return refuse(error, "generated resource default must stay relative to mods root");
  std::error_code ec;
  fs::path absolute = fs::absolute(root / relative_path, ec);
  if (ec) return refuse(error, ec.message());
  generated_defaults[ResourceKey(package_id, feature_id, resource_id)] = std::move(absolute);
  return true;
}

void generate_texture_pack_defaults(ModPackageManager& manager) {
  for (const auto& entry : manager.selections) {
    const ModPackage* package = manager.selected_package(entry.first);
    if (!package) continue;
    for (const ModResource& r : package->resources) {
      if (!folder_format(r) || r.texture_game_id.empty() || !r.shared_source.empty()) continue;
      if (!effective_resource_path(*package, entry.second, r.feature, r.id, fs::path()).empty()) continue;
      const fs::path relative = fs::path("texture-packs") / entry.first / r.feature / r.id;
      std::string error;
      if (!manager.set_generated_feature_resource_default(entry.first, r.feature, r.id, relative, &error)) {
        std::fprintf(stderr, "tolvane: mods: %s/%s: %s: %s\n", entry.first.c_str(), r.feature.c_str(), r.id.c_str(),
                     error.c_str());
        continue;
      }
      std::error_code ec;
      fs::create_directories(manager.root / relative, ec);
      if (ec)
        std::fprintf(stderr, "tolvane: mods: cannot create %s: %s\n", (manager.root / relative).string().c_str(),
                     ec.message().c_str());
    }
  }
}

bool ModPackageManager::set_feature_resource_path(const std::string& package_id, const std::string& feature_id,
                                                  const std::string& resource_id, const fs::path& path,
                                                  std::string* error) {
  const ModPackage* package = selected_package(package_id);
  const ModFeature* feature = package ? find_feature(*package, feature_id) : nullptr;
  const ModResource* resource = feature ? find_resource(*package, feature_id, resource_id) : nullptr;
  if (!resource || feature->legacy) return refuse(error, "unknown feature resource");
  if (path.empty()) return refuse(error, "resource path is empty");
  if (!has_expected_kind(path, *resource))
    return refuse(error, folder_format(*resource) ? "selected resource path is not a directory"
                                                  : "selected resource path is not a file");
  if (!resource->shared_source.empty()) {
    shared_source_paths[resource->shared_source] = path;
    return true;
  }
  selections[package_id].features[feature_id].resources[resource_id] = mod_utf8_of(path);
  return true;
}

bool ModPackageManager::feature_resource_active(const std::string& package_id, const std::string& feature_id,
                                                const std::string& resource_id) const {
  const ModPackage* package = selected_package(package_id);
  const ModResource* resource = package ? find_resource(*package, feature_id, resource_id) : nullptr;
  return resource && conditions_match(*package, mod_selection_or_default(selections, package_id), feature_id,
                                      resource->when);
}

}  // namespace TolvaneV4
