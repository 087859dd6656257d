// Installation of a package version from a player's ZIP archive, and the
// removal of an installed version.
//
// An install never leaves a half-written package where the catalogue looks:
// the archive is checked whole (mod_zip_read_directory), expanded into its
// own staging folder below root/.staging, its manifest read and filtered
// there, and only then is the folder published into installed/<id>/<version>
// by one rename. Every failure from the expansion on deletes the staging
// folder again; a staging folder found already there (a crash, or another
// install of the same archive running) is left alone and named in the
// message, never reused or deleted.
//
// The manifest's id and version become folder names. The id rule keeps ids
// plain, but a semantic version takes any text after "-", so the version is
// judged as a folder name before anything is published, and both install and
// removal check that the folder they act on lies below the installed root:
// removal deletes recursively. Neither delete follows a link: a link inside
// a package, or a version folder that is itself a link, goes away as a link
// and whatever it points at stays.
//
// Removal refuses a version that the effective selections use, or that an
// enabled package depends on, before it looks whether the version exists at
// all; the selection file is never touched, so a selection of a removed
// version stays dormant until the player installs it again.
#include "runtime/mods/mod_archive.h"
#include "runtime/mods/mod_packages.h"

#include "runtime/checksum/crc32.h"

#include <system_error>

namespace fs = std::filesystem;

namespace TolvaneV4 {

namespace {

// A refusal, carried whole to the operation's boundary (a member name in a
// message may hold any byte, a NUL included, which what() would cut).
struct Refusal {
  std::string message;
};

[[noreturn]] void fail(const std::string& message) { throw Refusal{message}; }

// One folder name: not empty, not "." or "..", without a separator of any
// platform, a drive or stream colon, or a NUL that would end it early.
bool plain_folder_name(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string("/\\:\0", 4)) == std::string::npos;
}

// installed root / id / version, after checking that its normal form is
// exactly two levels below the installed root's.
fs::path version_folder(const fs::path& installed, const std::string& id, const std::string& version) {
  if (!plain_folder_name(version) || !plain_folder_name(id)) fail("package version is not a safe folder name");
  const fs::path base = installed.lexically_normal();
  const fs::path target = (installed / id / version).lexically_normal();
  const fs::path rel = target.lexically_relative(base);
  auto part = rel.begin();
  const bool below = !rel.empty() && std::distance(rel.begin(), rel.end()) == 2 && *part != ".." && *part != "." &&
                     *std::next(part) != ".." && *std::next(part) != ".";
  if (!below) fail("package version is not a safe folder name");
  return target;
}

// Something of any kind (a dangling link included) is at path.
bool present(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// Deletes the staging folder unless the install published it. remove_all
// removes a link itself, never what it points at.
struct StagingGuard {
  fs::path folder;
  bool armed = false;
  ~StagingGuard() {
    if (!armed) return;
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
};

// Paths the manifest reader joined to the staging folder, moved along with
// the folder to its published place.
fs::path moved(const fs::path& path, const fs::path& from, const fs::path& to) {
  const fs::path rel = path.lexically_relative(from);
  if (rel.empty() || *rel.begin() == "..") return path;
  return to / rel;
}

}  // namespace

bool ModPackageManager::install_archive(const fs::path& archive, std::string* id, std::string* version,
                                        std::string* error) {
  StagingGuard guard;
  try {
    std::string bytes;
    std::string why;
    if (!read_file(archive, bytes, &why)) fail(why);
    const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
    std::vector<ModZipMember> members;
    if (!mod_zip_read_directory(data, bytes.size(), members, &why)) fail(why);

    const fs::path staging_root = root / ".staging";
    std::error_code ec;
    fs::create_directories(staging_root, ec);
    if (ec) fail("cannot create install staging root: " + ec.message());
    const fs::path staging = staging_root / ("install-" + std::to_string(crc32_compute(data, bytes.size())));
    const auto leftover = [&] { fail("install staging path already exists; remove " + staging.string()); };
    if (present(staging)) leftover();
    // create_directory answers false without an error when the folder
    // appeared since the look above: it is someone else's then.
    if (!fs::create_directory(staging, ec)) {
      if (ec) fail("cannot create staging directory: " + ec.message());
      leftover();
    }
    guard.folder = staging;
    guard.armed = true;

    if (!mod_zip_extract(data, bytes.size(), members, staging, &why)) fail(why);
    bytes.clear();
    bytes.shrink_to_fit();  // the manifest reader may read payloads as large again

    ModPackage package;
    if (!read_manifest(staging / "manifest.toml", package, &why)) fail(why);
    if (!developer && !strip_developer_features(package))
      fail("this package contains only developer-channel features, which are not available in this build");

    const fs::path target = version_folder(installed_root(), package.id, package.version);
    if (present(target)) fail("package version is already installed");
    fs::create_directories(target.parent_path(), ec);
    if (ec) fail("cannot create package directory: " + ec.message());
    fs::rename(staging, target, ec);
    if (ec) fail("cannot publish installed package: " + ec.message());
    guard.armed = false;

    package.folder = target;
    for (ModOverlay& overlay : package.overlays) overlay.file = moved(overlay.file, staging, target);
    for (ModDerivedDisc& disc : package.derived_discs) disc.patch = moved(disc.patch, staging, target);
    package.origin = ModPackageOrigin::installed;
    // As a scan would set it: bundled versions are in the catalogue first.
    package.overrides_bundled = false;
    auto& versions = packages[package.id];
    for (const auto& entry : versions)
      if (entry.second.origin == ModPackageOrigin::bundled) package.overrides_bundled = true;
    if (id) *id = package.id;
    if (version) *version = package.version;
    const std::string key = package.version;
    versions[key] = std::move(package);
    return true;
  } catch (const Refusal& r) {
    if (error) *error = r.message;
  } catch (const std::exception& e) {
    if (error) *error = e.what();  // the file system's own failures, an allocation
  }
  return false;
}

bool ModPackageManager::remove_version(const std::string& package_id, const std::string& version,
                                       std::string* error) {
  try {
    std::vector<ModResolution::ImplicitFeature> implicit;
    const std::map<std::string, ModSelection> effective = effective_selections(&implicit, nullptr, nullptr);
    const auto selection_of = [&](const std::string& pid) {
      const auto it = effective.find(pid);
      return it == effective.end() ? ModSelection{} : it->second;
    };

    const ModSelection own = selection_of(package_id);
    const ModPackage* in_use = find_selected(package_id, own);
    if (in_use && in_use->version == version && has_enabled_feature(*in_use, own)) {
      for (const ModResolution::ImplicitFeature& f : implicit)
        if (f.package == package_id)
          fail("cannot remove a version required by " + f.required_by_package + "/" + f.required_by_feature);
      fail("cannot remove an active package version");
    }
    for (const auto& entry : packages) {
      if (entry.first == package_id) continue;
      const ModSelection other_selection = selection_of(entry.first);
      const ModPackage* other = find_selected(entry.first, other_selection);
      if (!other || !has_enabled_feature(*other, other_selection)) continue;
      for (const ModRequirement& dependency : other->dependencies)
        if (dependency.id == package_id && version_satisfies(version, dependency.version))
          fail("cannot remove a version required by " + entry.first);
    }

    const auto versions = packages.find(package_id);
    if (versions == packages.end() || !versions->second.count(version)) fail("package version is not installed");
    if (versions->second.at(version).origin == ModPackageOrigin::bundled)
      fail("cannot remove a bundled package; it ships with the game");

    const fs::path folder = version_folder(installed_root(), package_id, version);
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec) fail("cannot remove package version: " + ec.message());
    versions->second.erase(version);
    if (versions->second.empty()) packages.erase(versions);
    return true;
  } catch (const Refusal& r) {
    if (error) *error = r.message;
  } catch (const std::exception& e) {
    if (error) *error = e.what();  // the file system's own failures, an allocation
  }
  return false;
}

}  // namespace TolvaneV4
