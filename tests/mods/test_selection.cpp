// The player's selections on a catalogue built in code: the version a
// selection picks, the queries, every setter's refusal (and the default
// entry the feature setters leave), requirements applied when a feature is
// switched on and cascaded when one goes off, and the effective selections
// with the features other packages' requirements switch on.
#include "runtime/mods/mod_packages.h"
#include "tests/mods/mods_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace TolvaneV4;
using namespace mods_test;

namespace {

// The name repeats the id, and flags such as legacy and quick keep their defaults until the caller
// sets them. With default_enabled true the feature counts as on without a stored choice, which is
// how host/x is on in the requirement tests below.
ModFeature feature(const std::string& id, bool default_enabled = false) {
  ModFeature f;
  f.id = id;
  f.name = id;
  f.default_enabled = default_enabled;
  return f;
}

ModFeature legacy_feature() {
  ModFeature f = feature("legacy");
  f.legacy = true;
  return f;
}

// The range 0..9 is set whatever the type, so for an integer option "9" is a valid value and "10"
// is refused. The label repeats the id.
ModOption option(const std::string& feature_id, const std::string& id, ModOptionType type,
                 const std::string& default_value) {
  ModOption o;
  o.feature = feature_id;
  o.id = id;
  o.label = id;
  o.type = type;
  o.default_value = default_value;
  // Just these two values are valid for a choice option, so "medium" is refused further down.
  if (type == ModOptionType::choice) o.choices = {{"fast", "Fast"}, {"slow", "Slow"}};
  o.min = 0;
  o.max = 9;
  return o;
}

// The default "*" sets no limit on the version, and conditions stay empty, so the requirement
// applies whenever its feature is on.
ModFeatureRequirement requirement(const std::string& feature_id, const std::string& package_id,
                                  const std::string& target, const std::string& version = "*") {
  ModFeatureRequirement r;
  r.feature = feature_id;
  r.package = package_id;
  r.requires_feature = target;
  r.version = version;
  return r;
}

// Options, constraints and requirements start empty. A test fills them in on the returned package
// before calling add(), which stores a copy.
ModPackage package(const std::string& id, const std::string& version, std::vector<ModFeature> features) {
  ModPackage p;
  p.id = id;
  p.version = version;
  p.features = std::move(features);
  return p;
}

// Versions of one package sit side by side under its id; adding the same id and version again
// replaces the earlier one. Later edits to p do not reach the manager.
void add(ModPackageManager& m, const ModPackage& p) { m.packages[p.id][p.version] = p; }

// Builds an entry as if the player had decided: explicit_choice makes enabled count, even when it
// is false and the feature is on by default.
ModFeatureSelection choice(bool enabled, std::map<std::string, std::string> values = {}) {
  ModFeatureSelection f;
  f.enabled = enabled;
  f.explicit_choice = true;
  f.values = std::move(values);
  return f;
}

// Compares two selections field by field. The size check lets a single walk over a's features be
// enough: with equal sizes and each id of a found in b, b cannot hold an extra one.
bool same(const ModSelection& a, const ModSelection& b) {
  if (a.enabled != b.enabled || a.version != b.version || a.values != b.values) return false;
  if (a.features.size() != b.features.size()) return false;
  for (const auto& [id, f] : a.features) {
    const auto it = b.features.find(id);
    if (it == b.features.end()) return false;
    const ModFeatureSelection& g = it->second;
    if (f.enabled != g.enabled || f.explicit_choice != g.explicit_choice || f.values != g.values ||
        f.resources != g.resources)
      return false;
  }
  return true;
}

// "whole" is a package without features (integer option speed 0..9);
// "feat" has a (choice mode), b (boolean on), c (on by default, integers lo
// <= hi) and d (requires the undeclared ghost); "pinned" is selected at a
// version that is not installed.
ModPackageManager catalogue() {
  ModPackageManager m;
  ModPackage whole = package("whole", "1.0.0", {legacy_feature()});
  whole.options = {option("legacy", "speed", ModOptionType::integer, "1")};
  add(m, whole);
  ModPackage feat = package("feat", "1.0.0", {feature("a"), feature("b"), feature("c", true), feature("d")});
  feat.options = {option("a", "mode", ModOptionType::choice, "slow"),
                  option("b", "on", ModOptionType::boolean, "false"), option("c", "lo", ModOptionType::integer, "1"),
                  option("c", "hi", ModOptionType::integer, "5")};
  // With the defaults lo = 1 and hi = 5 the order holds. Storing lo = 7 or lo = 9 breaks it,
  // though both lie within the options' own range 0..9.
  ModConstraint order;
  order.feature = "c";
  order.options = {"lo", "hi"};
  // feat declares no feature called ghost, so the requirement can never be met and switching d on
  // must be refused.
  feat.constraints = {order, requires_feature("d", "ghost")};
  add(m, feat);
  add(m, package("pinned", "1.0.0", {feature("p")}));
  // This is the only stored selection in the catalogue. The refusal test relies on that when it
  // counts the entries a call has added.
  m.selections["pinned"].version = "0.9.0";
  return m;
}

}  // namespace

// Checks find_selected with a selection passed in by hand. Pinned rows are then stored in the
// manager as well, to show that its own queries agree.
TEST(ModSelections, SelectedVersionRule) {
  struct Case {
    std::vector<std::string> installed;
    std::string pinned;
    const char* selected;  // "" for none
  };
  // The first row tells number order from text order: as text "1.10.0" sorts before "1.2.0", but
  // 10 is above 2. In the fifth row both texts mean 1.0.0, and "01.0.0" wins because '0' sorts
  // before '1'.
  const Case cases[] = {
      {{"1.2.0", "1.10.0"}, "", "1.10.0"},  // numeric, not text order
      {{"1.0.0-beta", "1.0.0"}, "", "1.0.0"},
      {{"alpha", "beta"}, "", "beta"},  // no semantic versions: text order
      {{"1.5.0", "2.0"}, "", "2.0"},
      {{"1.0.0", "01.0.0"}, "", "01.0.0"},  // equal versions: the smallest text
      {{"1.0.0", "2.0.0"}, "1.0.0", "1.0.0"},
      {{"1.0.0", "2.0.0"}, "1.5.0", ""},  // a pinned version that was removed: no fallback
      {{}, "", ""},
  };
  for (const Case& c : cases) {
    ModPackageManager m;
    // The feature is on by default, so feature_enabled below depends only on whether a version was
    // found.
    for (const std::string& v : c.installed) add(m, package("p", v, {feature("f", true)}));
    ModSelection s;
    s.version = c.pinned;
    const ModPackage* got = m.find_selected("p", s);
    // A null result reads as the empty text. The conditional yields a std::string, so the check
    // against the const char* compares characters and not addresses.
    EXPECT_EQ(got ? got->version : "", c.selected) << c.pinned << " of " << c.installed.size();
    if (!c.pinned.empty()) {
      m.selections["p"] = s;
      // Compares addresses: both queries must return the very package held in the catalogue, or
      // null for the pinned 1.5.0 that is not installed.
      EXPECT_EQ(m.selected_package("p"), got);
      EXPECT_EQ(m.feature_enabled("p", "f"), got != nullptr);
    }
  }
}

// Reads values and flags through the manager with as little stored as possible, so that each
// answer shows where it came from: the stored entry, the declared default or, for an unknown name,
// off or empty.
TEST(ModSelections, QueriesReadTheStoredSelectionOrItsDefault) {
  ModPackageManager m = catalogue();
  ModPackage quick = package("quick", "1.0.0", {feature("q")});
  // Must be set before add(), which copies the package.
  quick.features[0].quick = true;
  add(m, quick);
  // An entry holding only values leaves default_enabled in charge.
  m.selections["feat"].features["c"].values["lo"] = "3";
  EXPECT_TRUE(m.feature_enabled("feat", "c"));
  EXPECT_FALSE(m.feature_enabled("feat", "a"));
  EXPECT_FALSE(m.feature_enabled("feat", "nosuch"));
  EXPECT_EQ(m.feature_option_value("feat", "c", "lo"), "3");
  EXPECT_EQ(m.feature_option_value("feat", "c", "hi"), "5");
  // The selected version 0.9.0 is not installed, so there is no option to read and the answer is
  // empty.
  EXPECT_EQ(m.feature_option_value("pinned", "p", "x"), "");
  EXPECT_EQ(m.selected_feature("feat", "b")->id, "b");
  EXPECT_EQ(m.selected_feature("pinned", "p"), nullptr);

  EXPECT_TRUE(m.quick_visible("quick", "q"));
  EXPECT_FALSE(m.quick_visible("feat", "a"));
  // Keys have the form package/feature. The stored false outweighs the feature's own quick flag,
  // which made it visible two checks earlier.
  m.quick_mods["quick/q"] = false;
  m.quick_mods["gone/x"] = true;  // kept while the package is not installed
  EXPECT_FALSE(m.quick_visible("quick", "q"));
  EXPECT_TRUE(m.quick_visible("gone", "x"));

  m.selections["gone"].enabled = true;
  // pinned is not in the list: its package is installed, and only the selected version is absent.
  EXPECT_EQ(m.dormant_selections(), (std::vector<std::string>{"gone"}));
  // Uses count() because operator[] would create the entry whose absence is being checked.
  EXPECT_FALSE(m.selections.count("quick"));  // queries create no entry
}

// Runs each refused call twice on a new catalogue, then compares all stored selections with those
// from before. A feature setter may leave a default entry for the package it names, and nothing
// else may differ.
TEST(ModSelections, EverySetterRefusalLeavesTheSelectionAsItWas) {
  struct Case {
    const char* what;
    // The manager is a parameter so that each row can run on a catalogue of its own.
    std::function<bool(ModPackageManager&, std::string*)> call;
    std::string message;
    const char* default_entry;  // the id of the default entry the call leaves, or null
  };
  using M = ModPackageManager;
  using S = std::string;
  // In the constraint row lo = 9 passes the range check, and only the comparison with hi = 5
  // refuses it. The last row expects no added entry because the catalogue already holds one for
  // pinned.
  const Case cases[] = {
      {"set_enabled unknown", [](M& m, S* e) { return m.set_enabled("nope", true, e); }, "package is not installed",
       nullptr},
      {"set_enabled pinned", [](M& m, S* e) { return m.set_enabled("pinned", true, e); },
       "package/version is not installed", nullptr},
      {"set_enabled features", [](M& m, S* e) { return m.set_enabled("feat", true, e); },
       "feature-style packages must be enabled per feature", nullptr},
      {"select_version absent", [](M& m, S* e) { return m.select_version("feat", "2.0.0", e); },
       "package version is not installed", nullptr},
      {"select_version empty", [](M& m, S* e) { return m.select_version("feat", "", e); },
       "package version is not installed", nullptr},
      {"select_version unknown", [](M& m, S* e) { return m.select_version("nope", "1.0.0", e); },
       "package version is not installed", nullptr},
      {"set_option pinned", [](M& m, S* e) { return m.set_option("pinned", "x", "1", e); },
       "package/version is not installed", nullptr},
      {"set_option features", [](M& m, S* e) { return m.set_option("feat", "mode", "fast", e); },
       "feature-style package options must name a feature", nullptr},
      {"set_option unknown", [](M& m, S* e) { return m.set_option("whole", "nosuch", "1", e); },
       "unknown package option", nullptr},
      {"set_option invalid", [](M& m, S* e) { return m.set_option("whole", "speed", "10", e); }, "invalid option value",
       nullptr},
      {"set_feature_option unknown package",
       [](M& m, S* e) { return m.set_feature_option("nope", "a", "mode", "fast", e); }, "unknown feature option",
       "nope"},
      {"set_feature_option legacy", [](M& m, S* e) { return m.set_feature_option("whole", "legacy", "speed", "2", e); },
       "unknown feature option", "whole"},
      {"set_feature_option unknown option", [](M& m, S* e) { return m.set_feature_option("feat", "a", "x", "1", e); },
       "unknown feature option", "feat"},
      {"set_feature_option invalid", [](M& m, S* e) { return m.set_feature_option("feat", "a", "mode", "medium", e); },
       "invalid feature option value", "feat"},
      {"set_feature_option constraint", [](M& m, S* e) { return m.set_feature_option("feat", "c", "lo", "9", e); },
       "feat/c: lo must be less than or equal to hi", "feat"},
      {"set_feature_enabled unknown package", [](M& m, S* e) { return m.set_feature_enabled("nope", "a", true, e); },
       "unknown package feature", "nope"},
      {"set_feature_enabled legacy", [](M& m, S* e) { return m.set_feature_enabled("whole", "legacy", true, e); },
       "unknown package feature", "whole"},
      {"set_feature_enabled unknown feature", [](M& m, S* e) { return m.set_feature_enabled("feat", "zz", true, e); },
       "unknown package feature", "feat"},
      {"set_feature_enabled invalid requirement",
       [](M& m, S* e) { return m.set_feature_enabled("feat", "d", true, e); }, "d: has an invalid feature requirement",
       "feat"},
      {"set_feature_enabled pinned", [](M& m, S* e) { return m.set_feature_enabled("pinned", "p", true, e); },
       "unknown package feature", nullptr},
  };
  for (const Case& c : cases) {
    // A new catalogue for each row keeps a default entry left by one call out of the next row's
    // count.
    ModPackageManager m = catalogue();
    const auto before = m.selections;
    std::string error;
    EXPECT_FALSE(c.call(m, &error)) << c.what;
    EXPECT_EQ(error, c.message) << c.what;
    EXPECT_FALSE(c.call(m, nullptr)) << c.what;  // no place for the message: still refused
    // At most one entry is added, although the call ran twice: the second call finds the entry the
    // first one left. A package already present in before adds none.
    size_t expected = before.size() + (c.default_entry && !before.count(c.default_entry) ? 1 : 0);
    EXPECT_EQ(m.selections.size(), expected) << c.what;
    for (const auto& [id, s] : m.selections) {
      const auto it = before.find(id);
      // An entry that is new must equal a default ModSelection; one that was there must be
      // unchanged.
      EXPECT_TRUE(same(s, it == before.end() ? ModSelection{} : it->second)) << c.what << ": " << id;
    }
  }

  // Switching c on when its stored values break its constraint names c.
  ModPackageManager m = catalogue();
  // Written straight into the map, because set_feature_option would refuse lo = 7 against the
  // default hi = 5.
  m.selections["feat"].features["c"] = choice(false, {{"lo", "7"}});
  std::string error;
  EXPECT_FALSE(m.set_feature_enabled("feat", "c", true, &error));
  EXPECT_EQ(error, "feat/c: lo must be less than or equal to hi");
  EXPECT_FALSE(m.selections["feat"].features["c"].enabled);
}

// Passes null for the error throughout, so the setters must also succeed without a place for a
// message.
TEST(ModSelections, SettersStoreWhatTheySet) {
  ModPackageManager m = catalogue();
  EXPECT_TRUE(m.set_enabled("whole", true, nullptr));
  EXPECT_TRUE(m.set_option("whole", "speed", "3", nullptr));
  // For a package without features, asking for its legacy feature gives the state of the package
  // switch set above.
  EXPECT_TRUE(m.feature_enabled("whole", "legacy"));
  EXPECT_EQ(m.feature_option_value("whole", "legacy", "speed"), "3");
  // Moves the selection from the absent 0.9.0 to the installed 1.0.0, so selected_package finds a
  // package again.
  EXPECT_TRUE(m.select_version("pinned", "1.0.0", nullptr));
  EXPECT_NE(m.selected_package("pinned"), nullptr);

  // A value creates the feature's entry without making a choice of it.
  EXPECT_TRUE(m.set_feature_option("feat", "c", "hi", "8", nullptr));
  EXPECT_FALSE(m.selections["feat"].features["c"].explicit_choice);
  EXPECT_TRUE(m.feature_enabled("feat", "c"));
  // Switching off keeps the values.
  EXPECT_TRUE(m.set_feature_enabled("feat", "c", false, nullptr));
  // c is on by default, so the stored choice of false must now outweigh default_enabled.
  EXPECT_FALSE(m.feature_enabled("feat", "c"));
  EXPECT_EQ(m.feature_option_value("feat", "c", "hi"), "8");
}

TEST(ModSelections, QuickVisibilityIsSavedOrPutBack) {
  const fs::path dir = case_dir();
  ModPackageManager m = catalogue();
  // The root decides where the state is written, so it has to be set before the first change that
  // saves.
  m.root = dir / "mods";
  std::string error;
  EXPECT_FALSE(m.set_quick_visible("feat", "zz", true, &error));
  EXPECT_EQ(error, "unknown feature: feat/zz");
  ASSERT_TRUE(m.set_quick_visible("feat", "a", true, &error)) << error;
  EXPECT_TRUE(m.quick_visible("feat", "a"));
  // A second manager on the same root shows that the list reached the disk and was not just kept
  // in memory.
  ModPackageManager back = catalogue();
  back.root = m.root;
  ASSERT_TRUE(back.load_state(&error)) << error;
  EXPECT_EQ(back.quick_mods, m.quick_mods);

  // A mods folder that cannot be made: the save fails and the list is as before.
  write_text(dir / "file", "not a folder");
  // The parent of this path is an ordinary file, so no folder can be created below it.
  m.root = dir / "file" / "mods";
  EXPECT_FALSE(m.set_quick_visible("feat", "b", true, &error));
  // rfind with position 0 tests for a prefix; the rest of the message is left unchecked.
  EXPECT_EQ(error.rfind("cannot create mods directory: ", 0), 0u) << error;
  EXPECT_FALSE(m.quick_visible("feat", "b"));
  // After the failed save feat/b must be absent from the list, not stored as false, and the
  // earlier feat/a must still be there.
  EXPECT_EQ(m.quick_mods, (std::map<std::string, bool>{{"feat/a", true}}));
}

// Requires-feature constraints inside one package, applied on switching a
// feature on and cascaded on switching one off or changing an option.
TEST(ModSelections, RequirementsInsideAPackage) {
  ModPackage p = package("pkg", "1.0.0", {feature("a"), feature("b"), feature("c")});
  p.options = {option("b", "mode", ModOptionType::choice, "slow")};
  struct Case {
    const char* what;
    std::vector<ModConstraint> constraints;
    std::map<std::string, ModFeatureSelection> start;
    std::function<bool(ModPackageManager&)> edit;
    std::map<std::string, bool> enabled;  // expected, every one explicit
    const char* mode;                     // b's mode afterwards
  };
  // In the cascade row b goes off. The first walk checks c while a is still on and leaves it, then
  // switches a off; only a second walk finds c's requirement broken. Stopping after one walk would
  // leave c on without a. The row before it shows that a circle of requirements comes to an end.
  const Case cases[] = {
      {"enabling a sets b and its option",
       {requires_feature("a", "b", "mode", "fast")},
       {},
       [](ModPackageManager& m) { return m.set_feature_enabled("pkg", "a", true, nullptr); },
       {{"a", true}, {"b", true}},
       "fast"},
      {"a and b require each other",
       {requires_feature("a", "b"), requires_feature("b", "a")},
       {},
       [](ModPackageManager& m) { return m.set_feature_enabled("pkg", "a", true, nullptr); },
       {{"a", true}, {"b", true}},
       "slow"},
      // c's constraint comes first: a goes off in the first walk, c in the second.
      {"a cascade over two walks",
       {requires_feature("c", "a"), requires_feature("a", "b")},
       {{"a", choice(true)}, {"b", choice(true)}, {"c", choice(true)}},
       [](ModPackageManager& m) { return m.set_feature_enabled("pkg", "b", false, nullptr); },
       {{"a", false}, {"b", false}, {"c", false}},
       "slow"},
      {"an option that breaks a requirement",
       {requires_feature("a", "b", "mode", "fast")},
       {{"a", choice(true)}, {"b", choice(true, {{"mode", "fast"}})}},
       [](ModPackageManager& m) { return m.set_feature_option("pkg", "b", "mode", "slow", nullptr); },
       {{"a", false}, {"b", true}},
       "slow"},
  };
  for (const Case& c : cases) {
    ModPackageManager m;
    ModPackage q = p;
    q.constraints = c.constraints;
    add(m, q);
    m.selections["pkg"].features = c.start;
    EXPECT_TRUE(c.edit(m)) << c.what;
    const auto& features = m.selections["pkg"].features;
    // Counts the entries too, so a feature the edit had no reason to touch, such as c in the first
    // row, must not gain one.
    EXPECT_EQ(features.size(), c.enabled.size()) << c.what;
    for (const auto& [id, on] : c.enabled) {
      // An assertion, because at() below throws when the entry is missing.
      ASSERT_TRUE(features.count(id)) << c.what << ": " << id;
      EXPECT_EQ(features.at(id).enabled, on) << c.what << ": " << id;
      // Features switched by a requirement or by the cascade are also stored as explicit choices,
      // just like the one the edit named.
      EXPECT_TRUE(features.at(id).explicit_choice) << c.what << ": " << id;
    }
    EXPECT_EQ(m.feature_option_value("pkg", "b", "mode"), c.mode) << c.what;
  }
}

// Follows requirements across packages: host/x is on by default and host/y by choice, and together
// they bring in lib and old, neither of which has a stored selection.
TEST(ModSelections, EffectiveSelectionsFollowOtherPackagesRequirements) {
  ModPackageManager m;
  // host/x requires lib/core (>= 1.0.0), which requires lib/base inside lib;
  // host/y requires the whole package "old", which has no features.
  ModPackage host = package("host", "1.0.0", {feature("x", true), feature("y")});
  // lib's installed 1.2.0 satisfies >=1.0.0, and the second requirement accepts any version of
  // old.
  host.requirements = {requirement("x", "lib", "core", ">=1.0.0"), requirement("y", "old", "legacy")};
  add(m, host);
  ModPackage lib = package("lib", "1.2.0", {feature("core"), feature("base")});
  lib.constraints = {requires_feature("core", "base")};
  add(m, lib);
  add(m, package("old", "1.0.0", {legacy_feature()}));
  m.selections["host"].features["y"] = choice(true);

  std::vector<ModResolution::ImplicitFeature> implicit;
  std::vector<ModResolution::Diagnostic> diagnostics;
  std::vector<std::string> notes;
  const auto effective = m.effective_selections(&implicit, &diagnostics, &notes);
  EXPECT_TRUE(diagnostics.empty());
  EXPECT_TRUE(notes.empty());
  // Two entries and not three: base comes on through lib's own constraint, not through a
  // requirement of another package. The count is asserted because both elements are indexed below.
  ASSERT_EQ(implicit.size(), 2u);
  EXPECT_EQ(implicit[0].package + "/" + implicit[0].feature + " by " + implicit[0].required_by_package + "/" +
                implicit[0].required_by_feature,
            "lib/core by host/x");
  EXPECT_EQ(implicit[1].package + "/" + implicit[1].feature, "old/legacy");
  const ModSelection& l = effective.at("lib");
  EXPECT_TRUE(l.features.at("core").enabled && l.features.at("core").explicit_choice);
  EXPECT_TRUE(l.features.at("base").enabled);
  EXPECT_TRUE(effective.at("old").enabled);  // the package switch, not a feature entry
  // The stored selections are untouched; the launcher's query tells apart
  // what the player chose and what a requirement switched on.
  EXPECT_FALSE(m.selections.count("lib"));
  EXPECT_TRUE(m.feature_implicitly_enabled("lib", "core"));
  // x is on by its own default, so it does not count as switched on by a requirement.
  EXPECT_FALSE(m.feature_implicitly_enabled("host", "x"));
  EXPECT_FALSE(m.feature_implicitly_enabled("lib", "base"));  // only the feature named is listed
  // Each output may be null, and the result has as many selections as before.
  EXPECT_EQ(m.effective_selections(nullptr, nullptr, nullptr).size(), effective.size());
}

// Each row gives host/x a requirement that fails for a different reason, next to one of host/y
// that is met. The failure must give exactly one diagnostic and one note.
TEST(ModSelections, UnmetRequirementsAreReportedOnce) {
  struct Case {
    ModFeatureRequirement requirement;
    const char* pinned;  // lib's selected version text
    std::string message;
  };
  // The rows fail one step later each time: the package is unknown, its selected version is not
  // installed, its version 1.2.0 is below 2.0.0, and finally the feature does not exist.
  const Case cases[] = {
      {requirement("x", "ghost", "f"), "",
       "host/x requires ghost/f, but package ghost is not in this build's mod catalog"},
      {requirement("x", "lib", "core"), "0.1.0",
       "host/x requires lib/core, but the selected version of lib is not installed"},
      {requirement("x", "lib", "core", ">=2.0.0"), "",
       "host/x requires lib/core, but lib 1.2.0 does not satisfy >=2.0.0"},
      {requirement("x", "lib", "nope"), "", "host/x requires lib/nope, but lib has no feature nope"},
  };
  for (const Case& c : cases) {
    ModPackageManager m;
    // y's requirement is met and switches lib/other on: a second pass runs.
    ModPackage host = package("host", "1.0.0", {feature("x", true), feature("y", true)});
    // y's requirement names aux/other, in a package no row alters, so it is met in every row.
    // Switching that feature on changes the selections, and x's failure must not be reported a
    // second time when they are gone through again.
    host.requirements = {c.requirement, requirement("y", "aux", "other")};
    add(m, host);
    add(m, package("lib", "1.2.0", {feature("core")}));
    add(m, package("aux", "1.0.0", {feature("other")}));
    // Only the second row pins a version: 0.1.0 is not installed, and the installed 1.2.0 must not
    // be used in its place.
    if (*c.pinned) m.selections["lib"].version = c.pinned;
    std::vector<ModResolution::ImplicitFeature> implicit;
    std::vector<ModResolution::Diagnostic> diagnostics;
    std::vector<std::string> notes;
    m.effective_selections(&implicit, &diagnostics, &notes);
    ASSERT_EQ(diagnostics.size(), 1u) << c.message;
    EXPECT_EQ(diagnostics[0].message, c.message);
    EXPECT_EQ(diagnostics[0].package + "/" + diagnostics[0].feature, "host/x");
    EXPECT_EQ(diagnostics[0].other_package + "/" + diagnostics[0].other_feature,
              c.requirement.package + "/" + c.requirement.requires_feature);
    EXPECT_EQ(notes, (std::vector<std::string>{"requirement:host/x"}));
    // Only aux/other was switched on; the requirement that failed adds no implicit feature.
    ASSERT_EQ(implicit.size(), 1u) << c.message;
    EXPECT_EQ(implicit[0].package, "aux");
  }

  // A requirement whose feature is off, or whose condition does not match,
  // is not looked at.
  ModPackageManager m;
  ModPackage host = package("host", "1.0.0", {feature("x"), feature("w", true)});
  host.options = {option("w", "hq", ModOptionType::boolean, "false")};
  ModFeatureRequirement when = requirement("w", "ghost", "f");
  // The condition reads hq, an option of the requiring feature w. Its default "false" does not
  // match, so the absent package ghost goes unreported at first.
  when.conditions = {{"hq", "true"}};
  host.requirements = {requirement("x", "ghost", "f"), when};
  add(m, host);
  std::vector<ModResolution::Diagnostic> diagnostics;
  m.effective_selections(nullptr, &diagnostics, nullptr);
  EXPECT_TRUE(diagnostics.empty());
  // Stores only a value, so w stays on by default and the condition alone changes. x is still off,
  // which is why a single diagnostic is expected although both requirements name ghost/f.
  m.selections["host"].features["w"].values["hq"] = "true";
  m.effective_selections(nullptr, &diagnostics, nullptr);
  EXPECT_EQ(diagnostics.size(), 1u);
}
