// Resource paths and media preparation on catalogues built in code over
// temporary package folders: the precedence of the player's path, the
// package default (checked on disk, links that leave the package refused)
// and the generated default; shared sources across packages; every setter
// refusal; and preparers run per enabled feature with their inputs, outputs
// checked and recorded all at once, each call timed in the launch ring.
#include "runtime/platform/launch_timing.h"
#include "runtime/mods/mod_packages.h"
#include "tests/mods/mods_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace TolvaneV4;
using namespace mods_test;

namespace {

// Features are off unless a test asks otherwise. The name shows up in progress text, so id "main"
// is reported as "Preparing Feature main".
ModFeature feature(const std::string& id, bool default_enabled = false) {
  ModFeature f;
  f.id = id;
  f.name = "Feature " + id;
  f.default_enabled = default_enabled;
  return f;
}

// The label is what error messages quote: a required input with id "disc" and no path fails a run
// with "select Label disc".
ModResource resource(const std::string& feature_id, const std::string& id, const std::string& format = "file") {
  ModResource r;
  r.feature = feature_id;
  r.id = id;
  r.label = "Label " + id;
  r.format = format;
  return r;
}

// Takes and returns its resource by value so that calls nest, as in
// with_default(shared(resource(...), "x"), "disc.bin").
ModResource with_default(ModResource r, const std::string& default_path) {
  r.default_path = default_path;
  return r;
}

// Resources that name the same source string share one path, even across packages and under
// different feature or resource ids.
ModResource shared(ModResource r, const std::string& source) {
  r.input_only = true;
  r.shared_source = source;
  return r;
}

// Option values are text, so the default is "true" or "false" as a string, compared with the
// strings in a resource's conditions.
ModOption bool_option(const std::string& feature_id, const std::string& id, const std::string& default_value) {
  ModOption o;
  o.feature = feature_id;
  o.id = id;
  o.label = id;
  o.type = ModOptionType::boolean;
  o.default_value = default_value;
  return o;
}

// Each package gets version "1.0.0", which the tests use to look it up again. The package folder
// stays unset here; tests that need shipped files set it before calling add.
ModPackage package(const std::string& id, std::vector<ModFeature> features, std::vector<ModResource> resources) {
  ModPackage p;
  p.id = id;
  p.version = "1.0.0";
  p.name = "Package " + id;
  p.features = std::move(features);
  p.resources = std::move(resources);
  return p;
}

// Stores a copy. Adding the same id and version again replaces the entry, which is how tests put
// an altered package back; changes made to p afterwards do not reach the manager.
void add(ModPackageManager& m, const ModPackage& p) { m.packages[p.id][p.version] = p; }

// Only the file's existence matters to these tests, not its content.
void touch(const fs::path& path) { write_text(path, "x"); }

// ---- Resource paths ------------------------------------------------------------

// One package folder with a shipped file and folder, and links inside it
// that lead out of it and back into it.
struct Tree {
  // Members are initialised in declaration order, and folder and m are both built from dir, so dir
  // has to stay first.
  fs::path dir = case_dir();
  fs::path folder = dir / "mods" / "installed" / "demo" / "1.0.0";
  ModPackageManager m{dir / "mods"};
  Tree() {
    touch(folder / "shipped.bin");
    fs::create_directories(folder / "textures");
    touch(dir / "outside.bin");
    fs::create_directories(dir / "outside");
    // Both outward links have targets that exist, so an empty answer for them comes from leaving
    // the folder and not from a missing file.
    fs::create_symlink(dir / "outside.bin", folder / "leak.bin");
    fs::create_symlink(dir / "outside", folder / "leak");
    fs::create_symlink(folder / "shipped.bin", folder / "alias.bin");
    // "plain" and "pack" carry no package default, so they are the declared resources that can
    // reach a generated one. "file_as_folder" exists on disk but is of the wrong kind, and
    // "textures" shows that "directory" asks for a folder just as "folder" does.
    ModPackage p = package("demo", {feature("tex")},
                           {with_default(resource("tex", "shipped"), "shipped.bin"),
                            with_default(resource("tex", "missing"), "nope.bin"),
                            with_default(resource("tex", "file_as_folder", "folder"), "shipped.bin"),
                            with_default(resource("tex", "textures", "directory"), "textures"),
                            with_default(resource("tex", "leak"), "leak.bin"),
                            with_default(resource("tex", "leak_dir", "folder"), "leak"),
                            with_default(resource("tex", "alias"), "alias.bin"),
                            resource("tex", "plain"), resource("tex", "pack", "folder")});
    // Must come before add, which copies the package.
    p.folder = folder;
    add(m, p);
  }
};

TEST(ResourcePaths, PlayerPathThenPackageDefaultThenGeneratedDefault) {
  Tree t;
  // "pack" is left out on purpose, so that one declared resource has no path from anywhere.
  for (const char* id : {"shipped", "missing", "file_as_folder", "textures", "leak", "leak_dir", "alias", "plain"})
    ASSERT_TRUE(t.m.set_generated_feature_resource_default("demo", "tex", id, fs::path("generated") / id, nullptr))
        << id;
  // The defaults are given relative to the mods root and read back absolute: "generated/plain"
  // becomes <dir>/mods/generated/plain. Nothing is created there, so a generated default is
  // answered without a look at the disk.
  const fs::path generated = fs::absolute(t.dir / "mods" / "generated");
  struct Case {
    const char* id;
    fs::path expected;
  } cases[] = {
      {"shipped", t.folder / "shipped.bin"},
      {"textures", t.folder / "textures"},
      {"alias", t.folder / "alias.bin"},  // a link that stays inside: the joined path, not its target
      // A broken default never falls through to the generated one.
      {"missing", fs::path()},
      {"file_as_folder", fs::path()},
      {"leak", fs::path()},
      {"leak_dir", fs::path()},
      {"plain", generated / "plain"},
      {"pack", fs::path()},       // nothing at all
      {"undeclared", fs::path()},
  };
  // No selection exists yet, so these lookups also show that a package without an entry still
  // resolves to its installed version.
  for (const Case& c : cases) EXPECT_EQ(t.m.feature_resource_path("demo", "tex", c.id), c.expected) << c.id;

  // The player's path wins over both defaults and stays after its file went.
  const fs::path mine = t.dir / "mine.bin";
  // The setter insists on an existing file, so the file has to be there before the loop sets it.
  touch(mine);
  for (const char* id : {"shipped", "missing", "plain"}) {
    ASSERT_TRUE(t.m.set_feature_resource_path("demo", "tex", id, mine, nullptr)) << id;
    EXPECT_EQ(t.m.feature_resource_path("demo", "tex", id), mine) << id;
  }
  // The lookup does not repeat the setter's check. A stale path is answered as it stands instead
  // of falling back to shipped.bin, which is still there.
  fs::remove(mine);
  EXPECT_EQ(t.m.feature_resource_path("demo", "tex", "shipped"), mine);
  EXPECT_EQ(t.m.selections["demo"].features["tex"].resources["plain"], mine.string());

  // An undeclared resource id still answers a path the selection or the
  // generated defaults hold for it.
  t.m.selections["demo"].features["tex"].resources["undeclared"] = "by/hand";
  // The stored text comes back unchanged; a relative path is not joined to the package folder or
  // the mods root.
  EXPECT_EQ(t.m.feature_resource_path("demo", "tex", "undeclared"), fs::path("by/hand"));
  // No selected version: nothing.
  t.m.selections["demo"].version = "2.0.0";
  // The player's path for "shipped" is still stored, but the version is resolved first, and
  // "2.0.0" is not in the catalogue.
  EXPECT_EQ(t.m.feature_resource_path("demo", "tex", "shipped"), fs::path());
}

TEST(ResourcePaths, ThePackageDefaultNeedsItsKindAndToStayInside) {
  Tree t;
  const ModPackage& p = t.m.packages["demo"]["1.0.0"];
  // The result of find_resource is dereferenced unchecked, so the id has to be one that Tree
  // declares.
  EXPECT_EQ(package_default_path(p, *find_resource(p, "tex", "shipped")), t.folder / "shipped.bin");
  EXPECT_EQ(package_default_path(p, *find_resource(p, "tex", "leak")), fs::path());
  // A package folder reached through a link: both sides are made canonical.
  fs::create_symlink(t.folder, t.dir / "via");
  ModPackage linked = p;
  linked.folder = t.dir / "via";
  // The canonical forms serve only the comparison. The answer keeps the folder as given, with
  // "via" still in it.
  EXPECT_EQ(package_default_path(linked, *find_resource(p, "tex", "shipped")), t.dir / "via" / "shipped.bin");
  EXPECT_EQ(package_default_path(linked, *find_resource(p, "tex", "leak_dir")), fs::path());
  // Without a package folder the default is not looked at.
  ModPackage loose = p;
  loose.folder.clear();
  // The last argument is the generated default. The resource still names "shipped.bin", yet
  // without a folder this counts as having no package default, not as a broken one, which would
  // give an empty path.
  EXPECT_EQ(effective_resource_path(loose, ModSelection{}, "tex", "shipped", "fallback"), fs::path("fallback"));
}

TEST(ResourcePaths, ASharedSourceAnswersForEveryResourceThatNamesIt) {
  const fs::path dir = case_dir();
  ModPackageManager m(dir / "mods");
  // "aaa" would answer first, but has no selection entry and is skipped.
  ModPackage aaa = package("aaa", {feature("f")}, {with_default(shared(resource("f", "disc"), "x"), "disc.bin")});
  // The default of "aaa" is a real file inside its folder, so the missing selection entry is the
  // one thing that keeps it from answering.
  aaa.folder = dir / "aaa";
  touch(aaa.folder / "disc.bin");
  add(m, aaa);
  add(m, package("alpha", {feature("f")}, {shared(resource("f", "disc"), "x")}));
  add(m, package("beta", {feature("g")}, {resource("g", "other"), shared(resource("g", "source"), "x")}));
  add(m, package("gamma", {feature("h")}, {shared(resource("h", "disc"), "y")}));
  // Indexing creates an empty entry: "alpha" takes part in the search but holds no path, so the
  // search goes on to "beta".
  m.selections["alpha"];
  m.selections["beta"].features["g"].resources["source"] = "beta-disc.cue";
  // A path on a resource without a shared source. It must not be mistaken for the source's path,
  // although it belongs to the same package.
  m.selections["beta"].features["g"].resources["other"] = "other.bin";
  EXPECT_EQ(m.feature_resource_path("alpha", "f", "disc"), fs::path("beta-disc.cue"));
  EXPECT_EQ(m.feature_resource_path("beta", "g", "source"), fs::path("beta-disc.cue"));
  EXPECT_EQ(m.feature_resource_path("gamma", "h", "disc"), fs::path());

  // A path set on any of them is the source's one path, for all of them.
  const fs::path chosen = dir / "chosen.cue";
  touch(chosen);
  ASSERT_TRUE(m.set_feature_resource_path("alpha", "f", "disc", chosen, nullptr));
  // The setter files the path under the source name, not under the package that was asked.
  EXPECT_EQ(m.shared_source_paths["x"], chosen);
  const std::vector<std::tuple<std::string, std::string, std::string>> sharing = {
      {"aaa", "f", "disc"}, {"alpha", "f", "disc"}, {"beta", "g", "source"}};
  // The source-wide path is looked at before any package's own. It therefore overrides
  // "beta-disc.cue", which is still stored in the selection of "beta", and it reaches "aaa" even
  // though that package has no selection entry.
  for (const auto& [package_id, feature_id, resource_id] : sharing)
    EXPECT_EQ(m.feature_resource_path(package_id, feature_id, resource_id), chosen) << package_id;
  EXPECT_EQ(m.feature_resource_path("gamma", "h", "disc"), fs::path());
  EXPECT_TRUE(m.selections["alpha"].features.empty());  // not stored per package
}

// Each case breaks one condition and must give its exact message. The cases share one manager, so
// a single refused call that left a trace would show in the checks after the loop.
TEST(ResourcePaths, SettersRefuseAndLeaveEverythingAsItWas) {
  Tree t;
  ModPackage legacy = package("old", {feature("legacy")}, {resource("legacy", "disc")});
  // Resources of a legacy feature are declared like others, but the setter reports them as
  // unknown.
  legacy.features[0].legacy = true;
  add(t.m, legacy);
  ModPackage p = t.m.packages["demo"]["1.0.0"];
  p.resources.push_back(shared(resource("tex", "source"), "x"));
  add(t.m, p);
  const fs::path file = t.folder / "shipped.bin", folder = t.folder / "textures", none = t.dir / "none";
  struct Case {
    const char* package;
    const char* feature;
    const char* resource;
    fs::path path;
    const char* error;
  } cases[] = {
      {"nobody", "tex", "plain", file, "unknown feature resource"},
      {"demo", "nope", "plain", file, "unknown feature resource"},
      {"demo", "tex", "nope", file, "unknown feature resource"},
      {"old", "legacy", "disc", file, "unknown feature resource"},
      {"demo", "tex", "plain", fs::path(), "resource path is empty"},
      {"demo", "tex", "pack", file, "selected resource path is not a directory"},
      {"demo", "tex", "pack", none, "selected resource path is not a directory"},
      {"demo", "tex", "plain", folder, "selected resource path is not a file"},
      {"demo", "tex", "plain", none, "selected resource path is not a file"},
      {"demo", "tex", "source", folder, "selected resource path is not a file"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(t.m.set_feature_resource_path(c.package, c.feature, c.resource, c.path, &error)) << c.error;
    EXPECT_EQ(error, c.error);
  }
  // Has to run before the lines below, because indexing selections inserts an entry. A refused
  // call must not even leave an empty entry behind.
  EXPECT_TRUE(t.m.selections.empty());
  EXPECT_TRUE(t.m.shared_source_paths.empty());

  // Accepted: a link to a file for a file, a folder for a folder, kept as given.
  ASSERT_TRUE(t.m.set_feature_resource_path("demo", "tex", "plain", t.folder / "alias.bin", nullptr));
  ASSERT_TRUE(t.m.set_feature_resource_path("demo", "tex", "pack", folder, nullptr));
  EXPECT_EQ(t.m.selections["demo"].features["tex"].resources["plain"], (t.folder / "alias.bin").string());
  EXPECT_EQ(t.m.feature_resource_path("demo", "tex", "pack"), folder);
  // The legacy feature never has a path.
  t.m.generated_defaults[{"old", "legacy", "disc"}] = "/anything";
  // The entry was written straight into the map, so it is the lookup itself that turns the legacy
  // feature away, whatever is stored for it.
  EXPECT_EQ(t.m.feature_resource_path("old", "legacy", "disc"), fs::path());
}

// There are two kinds of refusal. An empty or absolute path, a shared-source resource and an
// unknown id are invalid outright. A relative path is refused for "..", "." or a trailing slash,
// even where it would still end below the root, as "./abc" would.
TEST(ResourcePaths, GeneratedDefaultsStayBelowTheModsRoot) {
  Tree t;
  ModPackage p = t.m.packages["demo"]["1.0.0"];
  p.resources.push_back(shared(resource("tex", "source"), "x"));
  add(t.m, p);
  struct Case {
    const char* package;
    const char* resource;
    fs::path path;
    const char* error;  // null: accepted
  } cases[] = {
      {"demo", "pack", "texture-packs/abc", nullptr},
      {"demo", "pack", "../abc", "generated resource default must stay relative to mods root"},
      {"demo", "pack", "./abc", "generated resource default must stay relative to mods root"},
      {"demo", "pack", "texture-packs/../../abc", "generated resource default must stay relative to mods root"},
      {"demo", "pack", "texture-packs/", "generated resource default must stay relative to mods root"},
      {"demo", "pack", "/tmp/abc", "invalid generated resource default"},
      {"demo", "pack", fs::path(), "invalid generated resource default"},
      {"demo", "source", "abc", "invalid generated resource default"},
      {"demo", "nope", "abc", "invalid generated resource default"},
      {"nobody", "pack", "abc", "invalid generated resource default"},
  };
  for (const Case& c : cases) {
    std::string error;
    const bool ok = t.m.set_generated_feature_resource_default(c.package, "tex", c.resource, c.path, &error);
    EXPECT_EQ(ok, c.error == nullptr) << c.path;
    EXPECT_EQ(error, c.error ? c.error : "") << c.path;
  }
  // The accepted case comes first and several refused ones use the same key. One entry here, with
  // the first path still in it below, shows that a refusal neither adds nor overwrites.
  ASSERT_EQ(t.m.generated_defaults.size(), 1u);
  const fs::path expected = fs::absolute(t.dir / "mods" / "texture-packs" / "abc");
  EXPECT_EQ(t.m.generated_resource_default("demo", "tex", "pack"), expected);
  EXPECT_EQ(t.m.feature_resource_path("demo", "tex", "pack"), expected);
  EXPECT_EQ(t.m.generated_resource_default("demo", "tex", "plain"), fs::path());
}

// With no selection the option's default decides: "hires" is "false", so "hd" is inactive. A
// stored value of "true" overrides that default. The feature stays off throughout, which does not
// matter to the answer.
TEST(ResourcePaths, ActivityFollowsTheConditionsNotTheFeatureSwitch) {
  ModPackageManager m(case_dir() / "mods");
  ModResource hd = resource("tex", "hd");
  hd.when = {{"hires", "true"}};
  ModPackage p = package("demo", {feature("tex")}, {resource("tex", "always"), hd});
  p.options = {bool_option("tex", "hires", "false")};
  add(m, p);
  EXPECT_TRUE(m.feature_resource_active("demo", "tex", "always"));  // the feature is off
  EXPECT_FALSE(m.feature_resource_active("demo", "tex", "hd"));
  m.selections["demo"].features["tex"].values["hires"] = "true";
  EXPECT_TRUE(m.feature_resource_active("demo", "tex", "hd"));
  // An unknown resource or package is reported as inactive, not as an error.
  EXPECT_FALSE(m.feature_resource_active("demo", "tex", "nope"));
  EXPECT_FALSE(m.feature_resource_active("nobody", "tex", "always"));
}

// ---- Media preparation ----------------------------------------------------------

// What one preparer call saw.
struct Call {
  // Holds values, not references, because the tests read it after the run has returned.
  std::string package, feature;
  fs::path source, imports, mods_parent;
  std::map<std::string, fs::path> inputs;
};

// A preparer id of its own for every registration: the registry is
// process-wide and never forgets one.
std::string fresh_id() {
  static int n = 0;
  return "test-preparer-" + std::to_string(++n);
}

// Package "prep" naming a preparer: feature "main" (on by default) with a
// required and an optional input, a required verified output, an optional
// one, a conditional one and one without a hash; feature "off" (off).
struct Prep {
  ModPackageManager m{case_dir() / "mods"};
  std::string id = fresh_id();
  std::vector<Call> calls;
  std::vector<std::pair<float, std::string>> progress_seen;
  // What the preparer answers, per feature.
  std::function<bool(const ModPrepareContext&, std::map<std::string, fs::path>&, std::string&)> answer =
      [](const ModPrepareContext&, std::map<std::string, fs::path>& out, std::string&) {
        // No such file is written, and the declared hash matches nothing real. The run records the
        // returned path without opening it.
        out["image"] = "prepared/image.bin";
        return true;
      };

  Prep() {
    ModResource disc = resource("main", "disc"), extra = resource("main", "extra");
    disc.input_only = extra.input_only = true;
    disc.required = true;
    // The hash alone does not make a resource an output; input_only keeps "disc" out of the names
    // a preparer may return.
    disc.sha256 = std::string(64, 'b');  // a donor disc: verified, but an input all the same
    disc.size = 2048;
    ModResource image = resource("main", "image"), opt = resource("main", "opt"), cond = resource("main", "cond");
    image.required = cond.required = true;
    // A hash is what lets a resource be returned as an output. "nosha" is declared without one and
    // is refused when a preparer returns it.
    image.sha256 = opt.sha256 = cond.sha256 = std::string(64, 'a');
    image.size = opt.size = cond.size = 4;
    // Required, but only while "big" is "true". With the default "false" the output is neither
    // demanded nor allowed.
    cond.when = {{"big", "true"}};
    ModPackage p = package("prep", {feature("main", true), feature("off")},
                           {disc, extra, image, opt, cond, resource("main", "nosha")});
    p.options = {bool_option("main", "big", "false")};
    // Only names the preparer. Registration is a separate step, so a test can also run with the
    // preparer absent.
    p.prepare = id;
    p.targets = {{"GAME_000.01", "", ""}};
    add(m, p);
    // A package without a preparer, and one for another title.
    add(m, package("plain", {feature("f", true)}, {}));
    // Uses the same preparer and has its main feature on, but no disc chosen. If the title did not
    // filter it out, each run would fail asking for its disc.
    ModPackage other = p;
    other.id = "other";
    other.targets = {{"OTHER_1", "", ""}};
    add(m, other);
  }
  // The registered function keeps this pointer and the registry outlives the test, so a Prep must
  // stay where it is once registered, and no later package may name its id.
  void register_preparer() {
    ASSERT_TRUE(mod_register_media_preparer(
        id,
        [this](const ModPrepareContext& c, std::map<std::string, fs::path>& out, std::string& error) {
          // Noted before the answer is asked for, so a call that refuses or throws is counted too.
          // The second function notes nothing, so alternate runs do not add to calls.
          calls.push_back({c.package.id, c.feature_id, c.source_path, c.imports_folder, c.mods_parent, c.inputs});
          return answer(c, out, error);
        },
        [](const ModPrepareContext&, std::map<std::string, fs::path>& out, std::string&) {
          out["image"] = "second/image.bin";
          return true;
        }));
  }
  // Writes to the selection directly, because the setter would demand that game.cue exists. The
  // entry made here carries no switch of its own, so "main" still runs by its default.
  void choose_disc() { m.selections["prep"].features["main"].resources["disc"] = "game.cue"; }
  // The callback cancels by returning false. Text that starts with "Preparing " precedes a
  // preparer call and is governed by cancel_first; other text, which is the closing verification
  // step, is governed by cancel_last.
  bool run(std::string* error, bool alternate = false, bool cancel_first = false, bool cancel_last = false) {
    return m.prepare_resources("GAME_000.01", "source.cue", "imports", error, alternate,
                               [&, cancel_first, cancel_last](float fraction, const std::string& text) {
                                 progress_seen.push_back({fraction, text});
                                 if (text.rfind("Preparing ", 0) == 0) return !cancel_first;
                                 return !cancel_last;
                               });
  }
};

TEST(MediaPreparation, WithoutAPreparerOnlyTheLastProgressStepRuns) {
  ModPackageManager m(case_dir() / "mods");
  add(m, package("plain", {feature("f", true)}, {}));
  std::vector<std::string> seen;
  ASSERT_TRUE(m.prepare_resources("GAME_000.01", "", "", nullptr, false, [&](float f, const std::string& text) {
    EXPECT_EQ(f, -1.0f);
    seen.push_back(text);
    return true;
  }));
  EXPECT_EQ(seen, std::vector<std::string>{"Verifying prepared content"});
  // A run with nothing to record must not create selection entries as a side effect.
  EXPECT_TRUE(m.selections.empty());
  // The progress callback is optional; an empty one must not be called.
  EXPECT_TRUE(m.prepare_resources("GAME_000.01", "", "", nullptr, false, {}));
}

TEST(MediaPreparation, PreparersRunPerEnabledFeatureAndTheirOutputsAreRecorded) {
  Prep p;
  // All features off: the preparer is never looked up (it is not even registered).
  p.m.selections["prep"].features["main"] = {false, true, {}, {}};
  EXPECT_TRUE(p.run(nullptr));
  std::string error;
  // Drops the explicit off switch, so "main" is on again by default and the lookup of its preparer
  // now happens and fails.
  p.m.selections.clear();
  EXPECT_FALSE(p.run(&error));
  EXPECT_EQ(error, "Package prep: media preparer is not installed");

  p.register_preparer();
  // The required input is checked before the call, so the preparer never sees a missing disc.
  // "extra" has no path either, but it is optional and raises no error.
  EXPECT_FALSE(p.run(&error));
  EXPECT_EQ(error, "Package prep: select Label disc");
  EXPECT_TRUE(p.calls.empty());

  p.choose_disc();
  uint64_t before = 0;
  // With no buffer the call only reads the running total. The ring is shared by the whole process,
  // so the tests compare totals before and after and do not expect fixed numbers.
  host_launch_timing_snapshot(nullptr, 0, nullptr, &before);
  // Earlier runs on this object may have left steps here, and the check below compares the whole
  // list.
  p.progress_seen.clear();
  ASSERT_TRUE(p.run(&error)) << error;
  ASSERT_EQ(p.calls.size(), 1u);  // "off" is off; "other" targets another title
  const Call& c = p.calls[0];
  EXPECT_EQ(c.package, "prep");
  EXPECT_EQ(c.feature, "main");
  EXPECT_EQ(c.source, fs::path("source.cue"));
  EXPECT_EQ(c.imports, fs::path("imports"));
  // The mods root is case_dir() / "mods", and the preparer is handed the folder above it.
  EXPECT_EQ(c.mods_parent, case_dir());
  // The optional input without a path goes in as an empty path.
  EXPECT_EQ(c.inputs, (std::map<std::string, fs::path>{{"disc", "game.cue"}, {"extra", ""}}));
  // Outputs are added beside the chosen inputs. The empty "extra" was passed to the preparer but
  // is not stored.
  EXPECT_EQ(p.m.selections["prep"].features["main"].resources,
            (std::map<std::string, std::string>{{"disc", "game.cue"}, {"image", "prepared/image.bin"}}));
  EXPECT_EQ(p.progress_seen, (std::vector<std::pair<float, std::string>>{
                                 {-1.0f, "Preparing Feature main"}, {-1.0f, "Verifying prepared content"}}));
  HostLaunchTimingRecord r;
  uint64_t total = 0;
  // A buffer of one receives the newest record, and the return value is the number of records
  // copied.
  ASSERT_EQ(host_launch_timing_snapshot(&r, 1, nullptr, &total), 1u);
  EXPECT_EQ(total, before + 1);
  EXPECT_EQ(r.stage, kHostLaunchStagePrepareMedia);
  EXPECT_STREQ(r.package, "prep");
  EXPECT_STREQ(r.feature, "main");
  EXPECT_TRUE(r.ok);

  // The alternate run calls the second function; an earlier output is replaced.
  ASSERT_TRUE(p.run(&error, true)) << error;
  EXPECT_EQ(p.m.selections["prep"].features["main"].resources["image"], "second/image.bin");

  // With "off" switched on as well: one call and one record per feature.
  p.m.selections["prep"].features["off"] = {true, true, {}, {}};
  p.calls.clear();
  host_launch_timing_snapshot(nullptr, 0, nullptr, &before);
  // The output is set for "main" only. "off" declares no resources, so any name returned for it
  // would be refused as undeclared.
  p.answer = [](const ModPrepareContext& c, std::map<std::string, fs::path>& out, std::string&) {
    if (c.feature_id == "main") out["image"] = "prepared/image.bin";
    return true;
  };
  ASSERT_TRUE(p.run(&error)) << error;
  EXPECT_EQ(p.calls.size(), 2u);
  host_launch_timing_snapshot(nullptr, 0, nullptr, &total);
  EXPECT_EQ(total, before + 2);
}

// Every failure leaves the selections as they were, earlier outputs of the
// same run included.
TEST(MediaPreparation, EveryFailureLeavesTheSelectionsUnchanged) {
  using Outputs = std::map<std::string, fs::path>;
  struct Case {
    // More than a label: a text beginning with "preparer " also turns on the check of the timing
    // record below, so rename with care.
    const char* what;
    // Null keeps the default answer of Prep, a successful one, so that the cancellation is the
    // only cause of failure.
    std::function<bool(const ModPrepareContext&, Outputs&, std::string&)> answer;
    bool cancel_first, cancel_last;
    // Missing required outputs and a preparer's own refusal are prefixed with the package.
    // Cancellation, undeclared outputs and exception text are passed on without a prefix.
    std::string error;
  } cases[] = {
      {"cancel before the call", nullptr, true, false, "Preparation canceled."},
      {"cancel at the end", nullptr, false, true, "Preparation canceled."},
      {"undeclared output",
       [](const ModPrepareContext&, Outputs& o, std::string&) { return o["image"] = "i", o["zzz"] = "z", true; },
       false, false, "preparer returned an undeclared or unverified output"},
      {"input as output",
       [](const ModPrepareContext&, Outputs& o, std::string&) { return o["image"] = "i", o["disc"] = "d", true; },
       false, false, "preparer returned an undeclared or unverified output"},
      {"output without a hash",
       [](const ModPrepareContext&, Outputs& o, std::string&) { return o["image"] = "i", o["nosha"] = "n", true; },
       false, false, "preparer returned an undeclared or unverified output"},
      {"output whose condition does not hold",
       [](const ModPrepareContext&, Outputs& o, std::string&) { return o["image"] = "i", o["cond"] = "c", true; },
       false, false, "preparer returned an undeclared or unverified output"},
      {"required output omitted",
       [](const ModPrepareContext&, Outputs& o, std::string&) { return o["opt"] = "o", true; }, false, false,
       "Package prep: preparer omitted Label image"},
      {"preparer refuses",
       [](const ModPrepareContext&, Outputs& o, std::string& e) { return o["image"] = "i", e = "bad disc", false; },
       false, false, "Package prep: bad disc"},
      {"preparer throws",
       [](const ModPrepareContext&, Outputs& o, std::string&) -> bool {
         // Sets a valid output before throwing, so the case also shows that results of a failed
         // call are discarded.
         o["image"] = "i";
         throw std::runtime_error("disc vanished");
       },
       false, false, "disc vanished"},
  };
  for (const Case& c : cases) {
    Prep p;
    p.register_preparer();
    p.choose_disc();
    // A second package whose outputs come first and must not stay recorded.
    ModPackage first = p.m.packages["prep"]["1.0.0"];
    first.id = "early";
    add(p.m, first);
    p.m.selections["early"].features["main"].resources["disc"] = "game.cue";
    // "early" succeeds with a valid output, and the case's own answer is used for "prep" alone.
    // This way a failure comes after another package has already finished.
    if (c.answer) p.answer = [&c](const ModPrepareContext& ctx, Outputs& o, std::string& e) {
      return ctx.package.id == "early" ? (o["image"] = "early.bin", true) : c.answer(ctx, o, e);
    };
    // Copied after both discs are chosen, so the comparison covers the player's inputs as well as
    // the absence of new outputs.
    const std::map<std::string, ModSelection> before = p.m.selections;
    uint64_t total_before = 0, total = 0;
    host_launch_timing_snapshot(nullptr, 0, nullptr, &total_before);
    std::string error;
    EXPECT_FALSE(p.run(&error, false, c.cancel_first, c.cancel_last)) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
    // "early.bin" must not appear here. Outputs are stored only once the whole run has passed, the
    // last progress step included; cancelling at the end shows this, as both calls had succeeded
    // by then.
    EXPECT_EQ(p.m.selections["early"].features["main"].resources, before.at("early").features.at("main").resources)
        << c.what;
    EXPECT_EQ(p.m.selections["prep"].features["main"].resources, before.at("prep").features.at("main").resources)
        << c.what;
    // The failing call was timed too, not ok (a cancel before it makes no call).
    HostLaunchTimingRecord r;
    host_launch_timing_snapshot(&r, 1, nullptr, &total);
    if (c.cancel_first) {
      EXPECT_EQ(total, total_before) << c.what;
    } else if (c.answer && std::string(c.what).rfind("preparer ", 0) == 0) {
      // Reached for the refusing and the throwing preparer. In the other output cases the call
      // itself returned true and the run failed afterwards, so no claim is made about their
      // record.
      EXPECT_STREQ(r.package, "prep") << c.what;
      EXPECT_FALSE(r.ok) << c.what;
    }
  }
  // A condition that holds admits the conditional output (and then requires it).
  Prep p;
  p.register_preparer();
  p.choose_disc();
  // Overrides the option's default. "cond" becomes active and required, so the default answer,
  // which returns just "image", is now incomplete.
  p.m.selections["prep"].features["main"].values["big"] = "true";
  std::string error;
  EXPECT_FALSE(p.run(&error));
  EXPECT_EQ(error, "Package prep: preparer omitted Label cond");
  p.answer = [](const ModPrepareContext&, Outputs& o, std::string&) { return o["image"] = "i", o["cond"] = "c", true; };
  EXPECT_TRUE(p.run(&error)) << error;
  EXPECT_EQ(p.m.selections["prep"].features["main"].resources["cond"], "c");
}

TEST(MediaPreparation, TimingLabelsAreCutAt63Bytes) {
  Prep p;
  p.register_preparer();
  ModPackage longer = p.m.packages["prep"]["1.0.0"];
  longer.id = std::string(70, 'p');
  // 64 is one byte over the limit and tests the boundary, while the package id of 70 is well past
  // it.
  longer.features[0].id = std::string(64, 'f');
  // Resources and options point to their feature by id, so they have to follow the rename or they
  // would no longer belong to it.
  for (ModResource& r : longer.resources) r.feature = longer.features[0].id;
  for (ModOption& o : longer.options) o.feature = longer.features[0].id;
  // The copy above was taken first because this destroys the original. Without the clearing, the
  // short "prep" would run as well and fail for want of a disc.
  p.m.packages.clear();
  add(p.m, longer);
  p.m.selections[longer.id].features[longer.features[0].id].resources["disc"] = "game.cue";
  std::string error;
  ASSERT_TRUE(p.run(&error)) << error;
  HostLaunchTimingRecord r;
  ASSERT_EQ(host_launch_timing_snapshot(&r, 1, nullptr, nullptr), 1u);
  EXPECT_EQ(std::string(r.package), std::string(63, 'p'));
  EXPECT_EQ(std::string(r.feature), std::string(63, 'f'));
  // One flag stands for both labels. Both are cut here, so this does not tell which of them set
  // it.
  EXPECT_TRUE(r.labels_truncated);
}

TEST(MediaPreparation, RegistriesKeepTheFirstEntry) {
  const std::string id = fresh_id();
  // Counts calls of the first function. The registry keeps a reference to this local after the
  // test ends, which is why the id must be a fresh one that no other test names.
  int used = 0;
  const auto first = [&](const ModPrepareContext&, std::map<std::string, fs::path>&, std::string&) {
    return ++used, true;
  };
  // The id has to be well formed and the first function present. The second may be empty, as the
  // next accepted registration shows.
  EXPECT_FALSE(mod_register_media_preparer("Bad Id", first, nullptr));
  EXPECT_FALSE(mod_register_media_preparer(fresh_id(), nullptr, first));
  EXPECT_TRUE(mod_register_media_preparer(id, first, nullptr));
  // The rejected function would refuse each call, so the successful run below proves that the
  // earlier entry was kept.
  EXPECT_FALSE(mod_register_media_preparer(id, [](const ModPrepareContext&, std::map<std::string, fs::path>&,
                                                   std::string&) { return false; },
                                            nullptr));
  // The kept entry is the first: it runs, and its empty second function fails the alternate run.
  ModPackageManager m(case_dir() / "mods");
  ModPackage p = package("prep", {feature("main", true)}, {});
  p.prepare = id;
  // "*" matches any title, so the made-up "ANY" reaches this package.
  p.targets = {{"*", "", ""}};
  add(m, p);
  std::string error;
  EXPECT_TRUE(m.prepare_resources("ANY", "", "", &error, false, {})) << error;
  EXPECT_EQ(used, 1);
  EXPECT_FALSE(m.prepare_resources("ANY", "", "", &error, true, {}));
  // No function ran to supply a reason, so only the package prefix is left.
  EXPECT_EQ(error, "Package prep: ");

  // This registry is process-wide too, but it can be emptied. Starting from nothing makes the
  // later count of one hold whatever was registered before.
  mod_clear_builtin_resolvers();
  const auto resolver = [](const ModPackage&, const ModSelection&, const ModBuiltinResolverContext&,
                           std::vector<ModResolution::Write>&, std::vector<std::string>&) { return true; };
  EXPECT_TRUE(mod_register_builtin_resolver("widescreen", resolver));
  EXPECT_FALSE(mod_register_builtin_resolver("widescreen", resolver));
  EXPECT_FALSE(mod_register_builtin_resolver("", resolver));
  EXPECT_FALSE(mod_register_builtin_resolver("ok", nullptr));
  EXPECT_EQ(builtin_resolvers().size(), 1u);
  EXPECT_TRUE(builtin_resolvers().count("widescreen"));
  // Removes the test's entry, so later tests in the process do not find "widescreen" already
  // taken.
  mod_clear_builtin_resolvers();
  EXPECT_TRUE(builtin_resolvers().empty());
}

}  // namespace
