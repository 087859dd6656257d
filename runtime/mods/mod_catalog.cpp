// The package catalogue: every version below the mods root's bundled/ and
// installed/ folders whose manifest reads cleanly and whose folders name its
// id and version, kept by id and version text; the one-time move of the
// older packages/ layout into installed/; and the audit of native plugin ids
// against the manifests of given folders (--audit-mod-plugins).
//
// A scan never stops at a bad package: a manifest that fails to read or sits
// in the wrong folder leaves one line in `messages` and is left out. Only a
// root that cannot be listed ends it. The catalogue is ordered by key, so the
// file system's listing order never shows in the result.
//
// The migration moves player data, so it is careful about two things: a
// failed move never deletes the old folder (a partial copy is removed
// instead, or the next scan would take it for the installed version and
// delete the complete old one), and neither the deletes nor the copy follow
// a symbolic link, so a link in the old tree cannot reach files outside the
// mods root.
#include "runtime/mods/mod_packages_internal.h"
#include "runtime/mods/mod_plugins.h"

#include "runtime/platform/platform_thread.h"

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace TolvaneV4 {

ModPackageManager::ModPackageManager(fs::path root_folder) : root(std::move(root_folder)) {}

void ModPackageManager::set_root(fs::path root_folder) {
  root = std::move(root_folder);  // a copy of the own root moves in unchanged
  packages.clear();
  selections.clear();
  shared_source_paths.clear();
  generated_defaults.clear();
}

fs::path ModPackageManager::installed_root() const { return root / "installed"; }

// The folders in dir (links followed to their targets), in listing order.
static bool list_folders(const fs::path& dir, std::vector<fs::path>& out, std::error_code& ec) {
  out.clear();
  ec.clear();
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (it->is_directory(kind)) out.push_back(it->path());
  }
  return !ec;
}

void mod_copy_tree(const fs::path& from, const fs::path& to, std::error_code& ec) {
  ec.clear();
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove_all(to, ignored);
  }
}

void ModPackageManager::migrate_legacy_root() {
  const fs::path legacy = root / "packages", installed = installed_root(), bundled = root / "bundled";
  std::error_code ec;
  if (!fs::exists(legacy, ec) || ec) return;
  size_t failures = 0;
  bool listing_failed = false;
  std::vector<fs::path> pkgs, vers;
  if (!list_folders(legacy, pkgs, ec)) listing_failed = true;
  for (const fs::path& pkg : pkgs) {
    if (!list_folders(pkg, vers, ec)) {
      listing_failed = true;
      continue;
    }
    for (const fs::path& ver : vers) {
      const fs::path rel = pkg.filename() / ver.filename();
      const fs::path dest = installed / rel;
      std::error_code e;
      // remove_all removes a link itself, never what it points at.
      if (fs::exists(bundled / rel, e) || fs::exists(dest, e)) {
        fs::remove_all(ver, e);
        continue;
      }
      fs::create_directories(dest.parent_path(), e);
      if (e) {
        failures++;
        continue;
      }
      fs::rename(ver, dest, e);
      if (!e) continue;
      mod_copy_tree(ver, dest, e);
      if (e) failures++;
      else fs::remove_all(ver, e);
    }
  }
  if (failures || listing_failed) {
    messages.push_back(legacy.string() + ": could not migrate " + std::to_string(failures) +
                       " package version(s) to " + installed.string() + "; the old catalog was left in place");
    return;
  }
  fs::remove_all(legacy, ec);
}

static bool scan_failed(const std::error_code& ec, std::string* error) {
  if (error) *error = "cannot scan packages: " + ec.message();
  return false;
}

// One version folder of a scan and what reading its manifest gave.
struct ScanJob {
  fs::path pkg_folder;
  fs::path ver_folder;
  bool present = false;  // manifest.toml exists
  bool ok = false;
  ModPackage package;
  std::string why;
};

struct ScanWork {
  std::vector<ScanJob>* jobs;
  std::atomic<size_t> next{0};
};

static void scan_worker(void* arg) {
  ScanWork* w = static_cast<ScanWork*>(arg);
  for (;;) {
    const size_t i = w->next.fetch_add(1);
    if (i >= w->jobs->size()) return;
    ScanJob& j = (*w->jobs)[i];
    const fs::path manifest = j.ver_folder / "manifest.toml";
    std::error_code e;
    j.present = fs::exists(manifest, e);
    if (j.present) j.ok = ModPackageManager::read_manifest(manifest, j.package, &j.why);
  }
}

// Reading is where a scan spends its time (the TOML library parses only a
// few MB/s, a few ms per manifest of some dozens of features and options),
// and manifests are independent: they are read on up to kMaxScanThreads
// threads, the calling one included. The reader keeps no state, so the
// threads share nothing but the job counter.
static constexpr unsigned kMaxScanThreads = 16;

static void read_jobs(std::vector<ScanJob>& jobs) {
  ScanWork work;
  work.jobs = &jobs;
  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  const size_t helpers = std::min<size_t>({jobs.size(), size_t(hw), size_t(kMaxScanThreads)}) - (jobs.empty() ? 0 : 1);
  std::vector<PlatThread*> threads;
  for (size_t i = 0; i < helpers; i++)
    if (PlatThread* t = plat_thread_start(scan_worker, &work, "mod-scan")) threads.push_back(t);
  scan_worker(&work);
  for (PlatThread* t : threads) plat_thread_join(t);
}

bool ModPackageManager::scan_root(const fs::path& dir, ModPackageOrigin origin, std::string* error) {
  std::error_code ec;
  const bool present = fs::exists(dir, ec);
  if (ec || !present) return true;
  std::vector<fs::path> pkgs, vers;
  if (!list_folders(dir, pkgs, ec)) return scan_failed(ec, error);
  // A package folder that cannot be listed ends the walk, but the versions
  // found before it are still read and added.
  std::vector<ScanJob> jobs;
  bool listed = true;
  for (const fs::path& pkg_folder : pkgs) {
    if (!list_folders(pkg_folder, vers, ec)) {
      listed = false;
      break;
    }
    for (const fs::path& ver_folder : vers) {
      jobs.emplace_back();
      jobs.back().pkg_folder = pkg_folder;
      jobs.back().ver_folder = ver_folder;
    }
  }
  read_jobs(jobs);
  // Judged and added on this thread, in listing order, as a one-by-one scan would.
  for (ScanJob& j : jobs) {
    if (!j.present) continue;  // a version folder without manifest.toml: no message
    const fs::path manifest = j.ver_folder / "manifest.toml";
    if (!j.ok) {
      messages.push_back(manifest.string() + ": " + j.why);
      continue;
    }
    ModPackage& package = j.package;
    if (package.id != j.pkg_folder.filename().string() || package.version != j.ver_folder.filename().string()) {
      messages.push_back(manifest.string() + ": package path does not match manifest id/version");
      continue;
    }
    if (std::find(skipped_ids.begin(), skipped_ids.end(), package.id) != skipped_ids.end()) continue;
    if (!developer && !strip_developer_features(package)) continue;
    package.origin = origin;
    package.overrides_bundled = false;
    auto& versions = packages[package.id];
    if (origin == ModPackageOrigin::installed)
      for (const auto& entry : versions)
        if (entry.second.origin == ModPackageOrigin::bundled) package.overrides_bundled = true;
    const std::string version = package.version;
    versions[version] = std::move(package);
  }
  return listed ? true : scan_failed(ec, error);
}

bool ModPackageManager::scan(std::string* error) {
  packages.clear();
  messages.clear();
  migrate_legacy_root();
  if (!scan_root(root / "bundled", ModPackageOrigin::bundled, error)) return false;
  return scan_root(root / "installed", ModPackageOrigin::installed, error);
}

ModPluginAudit mod_audit_registered_plugins(const std::vector<fs::path>& folders) {
  ModPluginAudit audit;
  std::set<std::string> declared;
  for (const fs::path& folder : folders) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
      audit.errors.push_back(folder.string() + ": not a directory");
      continue;
    }
    // Folder links are not walked into (a link loop would never end); a
    // manifest that is a link to a file is read.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().filename() != "manifest.toml") continue;
      std::error_code kind;
      if (!it->is_regular_file(kind)) continue;
      ModPackage package;
      std::string why;
      if (!ModPackageManager::read_manifest(it->path(), package, &why)) {
        audit.errors.push_back(it->path().string() + ": " + why);
        continue;
      }
      audit.manifests++;
      for (const ModPlugin& plugin : package.plugins) declared.insert(plugin.id);
    }
    if (ec) audit.errors.push_back(folder.string() + ": " + ec.message());
  }
  audit.declared.assign(declared.begin(), declared.end());
  for (const std::string& id : mod_registered_plugin_ids())
    if (!declared.count(id)) audit.undeclared.push_back(id);
  return audit;
}

}  // namespace TolvaneV4
