// The package catalogue on package trees in scratch folders: what a scan
// takes in and leaves out (with its messages), bundled and installed
// versions of one package, the developer-channel filter, the move of the
// older packages/ layout (also when it fails, and with links in the old
// tree), and the manager's roots and copies.
#include "runtime/mods/mod_packages.h"
#include "runtime/mods/mod_packages_internal.h"
#include "tests/mods/mods_fixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace TolvaneV4;
using namespace mods_test;

namespace {

// Writes root/<area>/<id>/<version>/manifest.toml for a valid package.
fs::path put(const fs::path& root, const std::string& area, const std::string& id, const std::string& version,
             const std::string& tables = "") {
  // The folder names and the manifest come from the same id and version, so a tree made here
  // passes the catalogue's path check. Tests that need a mismatch write the manifest by hand
  // instead. The manifest path is returned so that callers can reach the version folder through
  // parent_path().
  const fs::path m = root / area / id / version / "manifest.toml";
  write_text(m, manifest_for(id, version, tables));
  return m;
}

// Looks up with find because operator[] would insert an empty package for an unknown id, and would
// not compile on a const manager. A version counts as present only when both the id and the
// version key exist.
bool has(const ModPackageManager& m, const std::string& id, const std::string& version) {
  const auto it = m.packages.find(id);
  return it != m.packages.end() && it->second.count(version);
}

}  // namespace

TEST(ModCatalog, ScanTakesValidVersionsAndReportsTheRest) {
  const fs::path root = case_dir();
  put(root, "bundled", "alpha", "1.0.0");
  put(root, "bundled", "alpha", "1.2.0");
  put(root, "installed", "beta", "0.1.0-rc.1");
  fs::create_directories(root / "installed" / "beta" / "0.2.0");  // no manifest: ignored silently
  write_text(root / "installed" / "stray.txt", "not a package");
  // A version folder named 1.0 holding version 1.0.0 is in the wrong place.
  const fs::path misplaced = root / "bundled" / "foo" / "1.0" / "manifest.toml";
  write_text(misplaced, manifest_for("foo", "1.0.0"));
  const fs::path wrong_id = root / "installed" / "gamma" / "1.0.0" / "manifest.toml";
  write_text(wrong_id, manifest_for("delta", "1.0.0"));
  const fs::path broken = root / "installed" / "eps" / "1.0.0" / "manifest.toml";
  // The appended feature has an id but an empty name, so the manifest sits in the right folder and
  // is rejected for its content alone.
  write_text(broken, manifest_for("eps", "1.0.0") + "[[feature]]\nid = \"x\"\nname = \"\"\n");

  ModPackageManager m(root);
  // A stale line planted before the scan. The comparison of the whole message list at the end
  // fails if scan adds to the old messages instead of replacing them.
  m.messages.push_back("from an earlier scan");
  std::string error;
  ASSERT_TRUE(m.scan(&error)) << error;
  // Only alpha and beta count: a rejected package must not leave an empty entry under its id
  // either. This check has to come before the operator[] lookups below, which would insert missing
  // keys and change the size.
  EXPECT_EQ(m.packages.size(), 2u);
  EXPECT_TRUE(has(m, "alpha", "1.0.0"));
  EXPECT_TRUE(has(m, "alpha", "1.2.0"));
  EXPECT_TRUE(has(m, "beta", "0.1.0-rc.1"));
  EXPECT_EQ(m.packages["alpha"]["1.0.0"].origin, ModPackageOrigin::bundled);
  EXPECT_EQ(m.packages["beta"]["0.1.0-rc.1"].origin, ModPackageOrigin::installed);
  EXPECT_EQ(m.packages["alpha"]["1.2.0"].folder, root / "bundled" / "alpha" / "1.2.0");

  std::vector<std::string> msgs = m.messages;
  // Directory iteration has no fixed order, so both lists are sorted and the test compares which
  // messages appear, not their sequence.
  std::sort(msgs.begin(), msgs.end());
  std::vector<std::string> want = {
      misplaced.string() + ": package path does not match manifest id/version",
      wrong_id.string() + ": package path does not match manifest id/version",
      // The reader's line, path first, behind the catalogue's own copy of the path.
      broken.string() + ": " + broken.string() + ": feature name is empty",
  };
  std::sort(want.begin(), want.end());
  EXPECT_EQ(msgs, want);
}

TEST(ModCatalog, InstalledVersionOverridesBundledOne) {
  const fs::path root = case_dir();
  put(root, "bundled", "foo", "1.0.0", "[[feature]]\nid = \"b\"\nname = \"Bundled\"\n");
  // Same id and version as the bundled package but another feature id, so the id found after the
  // scan ("i" or "b") tells which manifest won.
  put(root, "installed", "foo", "1.0.0", "[[feature]]\nid = \"i\"\nname = \"Installed\"\n");
  put(root, "installed", "foo", "2.0.0");
  put(root, "installed", "solo", "1.0.0");
  ModPackageManager m(root);
  ASSERT_TRUE(m.scan(nullptr));
  // Three foo folders give two versions: the two copies of 1.0.0 share one key, and 2.0.0 is the
  // other.
  ASSERT_EQ(m.packages["foo"].size(), 2u);
  const ModPackage& same = m.packages["foo"]["1.0.0"];
  EXPECT_EQ(same.origin, ModPackageOrigin::installed);
  EXPECT_TRUE(same.overrides_bundled);
  EXPECT_EQ(same.features[0].id, "i");
  // The flag goes by package id, not by exact version: 2.0.0 has no bundled twin, yet the bundled
  // foo 1.0.0 is enough to set it. solo has no bundled version at all and stays unflagged.
  EXPECT_TRUE(m.packages["foo"]["2.0.0"].overrides_bundled);
  EXPECT_FALSE(m.packages["solo"]["1.0.0"].overrides_bundled);
}

TEST(ModCatalog, DeveloperFeaturesAndSkippedIdsLeaveNoMessage) {
  const fs::path root = case_dir();
  const std::string dev = "[[feature]]\nid = \"dev\"\nname = \"Dev\"\nchannel = \"developer\"\n";
  // The two packages show both outcomes of the filter. devonly has nothing left without its
  // developer feature and drops out whole; mixed loses feature dev with its option x and keeps
  // main with option y.
  put(root, "installed", "devonly", "1.0.0", dev);
  put(root, "installed", "mixed", "1.0.0",
      dev + "[[feature]]\nid = \"main\"\nname = \"Main\"\nchannel = \"experimental\"\n"
            "[[option]]\nfeature = \"dev\"\nid = \"x\"\nlabel = \"X\"\ntype = \"boolean\"\n"
            "[[option]]\nfeature = \"main\"\nid = \"y\"\nlabel = \"Y\"\ntype = \"boolean\"\n");
  put(root, "installed", "skipme", "1.0.0");
  ModPackageManager m(root);
  // Has to be set before the scan, which is where the listed ids are left out.
  m.skipped_ids = {"skipme"};
  ASSERT_TRUE(m.scan(nullptr));
  EXPECT_FALSE(m.developer_features());
  EXPECT_FALSE(m.packages.count("devonly"));
  EXPECT_FALSE(m.packages.count("skipme"));
  ASSERT_TRUE(has(m, "mixed", "1.0.0"));
  const ModPackage& p = m.packages["mixed"]["1.0.0"];
  ASSERT_EQ(p.features.size(), 1u);
  EXPECT_EQ(p.features[0].id, "main");
  ASSERT_EQ(p.options.size(), 1u);
  EXPECT_EQ(p.options[0].id, "y");
  EXPECT_TRUE(m.messages.empty());
}

// Everything a developer feature owns goes with it; what other features
// merely point at it stays.
TEST(ModCatalog, StripDeveloperFeaturesRemovesWhatTheyOwn) {
  ModPackage p;
  ModFeature dev;
  dev.id = "dev";
  dev.channel = ModChannel::developer;
  ModFeature keep;
  keep.id = "keep";
  p.features = {dev, keep};
  // Adds one entry owned by feature f to each of seven lists of p. Called for dev and keep, it
  // leaves two entries per list, of which one should survive the strip.
  auto owned = [&](const std::string& f) {
    p.options.push_back(ModOption{});
    p.options.back().feature = f;
    p.constraints.push_back(ModConstraint{});
    p.constraints.back().feature = f;
    // Both constraints point at dev, including the one keep owns. That separates ownership from
    // mere reference: removing by requires_feature would wrongly take keep's constraint too.
    p.constraints.back().requires_feature = "dev";
    p.requirements.push_back(ModFeatureRequirement{});
    p.requirements.back().feature = f;
    p.patches.push_back(ModPatch{});
    p.patches.back().feature = f;
    p.overlays.push_back(ModOverlay{});
    p.overlays.back().feature = f;
    p.plugins.push_back(ModPlugin{});
    p.plugins.back().feature = f;
    p.resources.push_back(ModResource{});
    p.resources.back().feature = f;
  };
  owned("dev");
  owned("keep");
  ASSERT_TRUE(strip_developer_features(p));
  EXPECT_EQ(p.features.size(), 1u);
  for (size_t n : {p.options.size(), p.constraints.size(), p.requirements.size(), p.patches.size(),
                   p.overlays.size(), p.plugins.size(), p.resources.size()})
    EXPECT_EQ(n, 1u);
  EXPECT_EQ(p.constraints[0].feature, "keep");
  EXPECT_EQ(p.constraints[0].requires_feature, "dev");
  // Now the last feature is a developer one as well. Stripping it leaves the package without
  // features, which the false result reports, and the entries keep owned go too.
  p.features[0].channel = ModChannel::developer;
  EXPECT_FALSE(strip_developer_features(p));
  EXPECT_TRUE(p.options.empty());
}

TEST(ModCatalog, RootThatCannotBeListedEndsTheScan) {
  const fs::path root = case_dir();
  // A regular file in place of the folder exists but cannot be listed. That is an error, unlike a
  // root that is absent, which the end of this test expects to scan as an empty catalogue.
  write_text(root / "bundled", "a file where the folder belongs");
  put(root, "installed", "foo", "1.0.0");
  ModPackageManager m(root);
  std::string error;
  EXPECT_FALSE(m.scan(&error));
  // rfind with position 0 is a starts-with test. What follows the prefix is only required to be
  // non-empty, so the test does not depend on the wording of the system's error.
  EXPECT_EQ(error.rfind("cannot scan packages: ", 0), 0u) << error;
  EXPECT_GT(error.size(), std::string("cannot scan packages: ").size());
  EXPECT_TRUE(m.packages.empty());  // installed/ is not scanned after bundled/ failed

  ModPackageManager none(case_dir() / "absent");
  EXPECT_TRUE(none.scan(&error));
  EXPECT_TRUE(none.packages.empty());
}

TEST(ModCatalog, LegacyLayoutMovesIntoInstalled) {
  const fs::path root = case_dir();
  // Three cases share the old folder: moved exists only there, dup also exists bundled, and both
  // also exists installed. The marker features on the newer copies show later which manifest was
  // kept.
  put(root, "packages", "moved", "1.0.0");
  write_text(root / "packages" / "moved" / "1.0.0" / "data" / "file.bin", "payload");
  put(root, "packages", "dup", "1.0.0");
  put(root, "bundled", "dup", "1.0.0", "[[feature]]\nid = \"bundled\"\nname = \"B\"\n");
  put(root, "packages", "both", "2.0.0");
  put(root, "installed", "both", "2.0.0", "[[feature]]\nid = \"installed\"\nname = \"I\"\n");
  // A loose file beside the package folders must not keep the old packages/ folder alive after the
  // move.
  write_text(root / "packages" / "README", "left over");
  ModPackageManager m(root);
  ASSERT_TRUE(m.scan(nullptr));
  EXPECT_TRUE(m.messages.empty());
  EXPECT_FALSE(fs::exists(root / "packages"));
  EXPECT_TRUE(fs::exists(root / "installed" / "moved" / "1.0.0" / "data" / "file.bin"));
  ASSERT_TRUE(has(m, "moved", "1.0.0"));
  EXPECT_EQ(m.packages["moved"]["1.0.0"].origin, ModPackageOrigin::installed);
  // Versions already present elsewhere are dropped, not moved over them.
  EXPECT_EQ(m.packages["dup"]["1.0.0"].features[0].id, "bundled");
  // Had dup been moved as well, the installed copy would now hide the bundled one.
  EXPECT_FALSE(fs::exists(root / "installed" / "dup"));
  EXPECT_EQ(m.packages["both"]["2.0.0"].features[0].id, "installed");
}

TEST(ModCatalog, FailedMigrationKeepsTheOldFolder) {
  const fs::path root = case_dir();
  put(root, "packages", "a", "1.0.0");
  put(root, "packages", "b", "1.0.0");
  write_text(root / "installed", "a file: no folder can be made below it");
  ModPackageManager m(root);
  std::string error;
  m.scan(&error);
  // One message sums up the whole failed move: a 1.0.0 and b 1.0.0 make the count of 2, rather
  // than one line per version.
  ASSERT_EQ(m.messages.size(), 1u);
  EXPECT_EQ(m.messages[0], (root / "packages").string() + ": could not migrate 2 package version(s) to " +
                               (root / "installed").string() + "; the old catalog was left in place");
  EXPECT_TRUE(fs::exists(root / "packages" / "a" / "1.0.0" / "manifest.toml"));
  EXPECT_TRUE(fs::exists(root / "packages" / "b" / "1.0.0" / "manifest.toml"));
}

// Deleting or moving an old version folder never touches what a link in it
// points at.
TEST(ModCatalog, LinksInTheOldTreeKeepTheirTargets) {
  const fs::path root = case_dir() / "mods";
  const fs::path outside = case_dir() / "outside";
  write_text(outside / "keep.txt", "precious");
  write_text(outside / "dir" / "inner.txt", "precious too");
  for (const char* id : {"gone", "moved"}) {
    // Each old version gets a link to a file and a link to a folder. The folder link is the
    // riskier one, since a recursive delete that followed it would empty outside/dir.
    const fs::path ver = put(root, "packages", id, "1.0.0").parent_path();
    fs::create_symlink(outside / "keep.txt", ver / "file-link");
    fs::create_directory_symlink(outside / "dir", ver / "dir-link");
  }
  // The bundled twin sends gone down the delete path, while moved has no twin and takes the move
  // path, so both are tried with links inside.
  put(root, "bundled", "gone", "1.0.0");
  ModPackageManager m(root);
  ASSERT_TRUE(m.scan(nullptr));
  EXPECT_TRUE(m.messages.empty());
  EXPECT_FALSE(fs::exists(root / "packages"));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  EXPECT_TRUE(fs::exists(outside / "dir" / "inner.txt"));
  const fs::path moved = root / "installed" / "moved" / "1.0.0";
  // is_symlink looks at the link itself, where exists would follow it and also accept a copied
  // file.
  EXPECT_TRUE(fs::is_symlink(moved / "file-link"));
  EXPECT_EQ(fs::read_symlink(moved / "dir-link"), outside / "dir");
}

// The copy that stands in for a rename across file systems: links stay
// links, and a copy that fails leaves nothing behind.
TEST(ModCatalog, TreeCopyKeepsLinksAndUndoesAFailedCopy) {
  const fs::path base = case_dir();
  const fs::path outside = base / "outside";
  write_text(outside / "big.bin", "outside data");
  const fs::path from = base / "from";
  write_text(from / "manifest.toml", "x");
  write_text(from / "sub" / "a.bin", "a");
  fs::create_symlink(outside / "big.bin", from / "sub" / "link");
  std::error_code ec;
  mod_copy_tree(from, base / "to", ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_TRUE(fs::is_regular_file(base / "to" / "sub" / "a.bin"));
  EXPECT_TRUE(fs::is_symlink(base / "to" / "sub" / "link"));
  EXPECT_EQ(fs::read_symlink(base / "to" / "sub" / "link"), outside / "big.bin");

  // A FIFO cannot be copied: the whole copy is undone.
  ASSERT_EQ(::mkfifo((from / "sub" / "pipe").c_str(), 0600), 0);
  // ec was checked to be clear after the first copy, so an error seen now comes from this call.
  // The undo may remove only the destination; the source must stay whole.
  mod_copy_tree(from, base / "to2", ec);
  EXPECT_TRUE(ec);
  EXPECT_FALSE(fs::exists(base / "to2"));
  EXPECT_TRUE(fs::exists(from / "sub" / "a.bin"));
}

TEST(ModCatalog, RootsAndCopies) {
  ModPackageManager m(case_dir());
  EXPECT_EQ(m.installed_root(), case_dir() / "installed");
  put(case_dir(), "installed", "foo", "1.0.0");
  ASSERT_TRUE(m.scan(nullptr));
  m.messages = {"kept"};
  m.quick_mods["foo/legacy"] = true;
  m.skipped_ids = {"bar"};
  m.selections["foo"].version = "1.0.0";
  m.shared_source_paths["disc"] = "/d";
  m.generated_defaults[{"foo", "legacy", "r"}] = "/g";

  const ModPackageManager copy = m;  // a plain value: copy-edit-swap works on copies
  EXPECT_EQ(copy.packages.size(), 1u);
  EXPECT_EQ(copy.selections.at("foo").version, "1.0.0");
  EXPECT_FALSE(copy.developer_features());

  // Passing the manager its own root checks two things: the path survives even though the argument
  // is the member being set, and setting an unchanged root still drops the catalogue, selections,
  // source paths and generated defaults. Messages, quick mods and skipped ids stay.
  m.set_root(m.root);
  EXPECT_EQ(m.root, case_dir());
  EXPECT_TRUE(m.packages.empty());
  EXPECT_TRUE(m.selections.empty());
  EXPECT_TRUE(m.shared_source_paths.empty());
  EXPECT_TRUE(m.generated_defaults.empty());
  EXPECT_EQ(m.messages, std::vector<std::string>{"kept"});
  EXPECT_EQ(m.quick_mods.size(), 1u);
  EXPECT_EQ(m.skipped_ids, std::vector<std::string>{"bar"});
  // A rescan keeps selections and replaces catalogue and messages.
  m.selections["foo"].enabled = true;
  ASSERT_TRUE(m.scan(nullptr));
  EXPECT_TRUE(m.messages.empty());
  EXPECT_TRUE(m.selections["foo"].enabled);
  // The copy was taken before set_root and still holds its package, so clearing and rescanning the
  // original did not reach it.
  EXPECT_EQ(copy.packages.size(), 1u);
}
