// A selection judged against a package built in code: version requirement
// texts, the feature-enabled rule, effective option values, when-condition
// matching and constraints with their messages.
#include "runtime/mods/mod_packages.h"
#include "tests/mods/mods_fixture.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace TolvaneV4;
using mods_test::requires_feature;

namespace {

// Fields not set here, such as legacy, keep the struct's own initial values, so a test that needs
// the legacy rules sets that flag itself.
ModFeature feature(const std::string& id, const std::string& name, bool default_enabled = false) {
  ModFeature f;
  f.id = id;
  f.name = name;
  f.default_enabled = default_enabled;
  return f;
}

// Puts the same bounds, -100 to 100, on each option whatever its type. The constraint tests pass
// integers far beyond them and still expect a verdict, so ordering does not depend on this range.
ModOption option(const std::string& feature_id, const std::string& id, const std::string& label,
                 const std::string& default_value, ModOptionType type = ModOptionType::integer) {
  ModOption o;
  o.feature = feature_id;
  o.id = id;
  o.label = label;
  o.type = type;
  o.default_value = default_value;
  o.min = -100;
  o.max = 100;
  return o;
}

// Leaves kind at the struct's initial value, which the tests rely on to mean an integer ordering.
// The sequence in options matters, because neighbours are compared in the order given.
ModConstraint ordered(const std::string& feature_id, std::vector<std::string> options,
                      ModConstraintDirection direction = ModConstraintDirection::nondecreasing) {
  ModConstraint c;
  c.feature = feature_id;
  c.direction = direction;
  c.options = std::move(options);
  return c;
}

// Features: "view" (on by default) with integers near, mid and far, and
// "core" (off by default, shown as "Core Engine") with the choice mode; a
// feature "bare" with no name.
ModPackage package() {
  ModPackage p;
  p.id = "demo";
  // FeatureEnabledRule picks features by index, so "view" must stay first and "core" second.
  p.features = {feature("view", "View", true), feature("core", "Core Engine"), feature("bare", "")};
  // The defaults carry the ordering tests: near 4, mid 4 and far 7 satisfy near <= far, while the
  // reversed pair, 7 <= 4, fails without any stored value.
  p.options = {option("view", "near", "Near plane", "4"), option("view", "mid", "Middle", "4"),
               option("view", "far", "Far plane", "7"), option("core", "mode", "Render mode", "fast", ModOptionType::choice),
               option("core", "unnamed", "", "a", ModOptionType::choice)};
  return p;
}

// Takes the selection by value and returns the changed copy, so calls can be nested and the
// caller's own selection is left alone. Other features' entries survive, but the named feature's
// stored values are replaced as a whole: leaving out the last argument clears them.
ModSelection with_feature(ModSelection s, const std::string& id, bool enabled,
                          std::map<std::string, std::string> values = {}) {
  ModFeatureSelection& f = s.features[id];
  f.enabled = enabled;
  // Without this flag the enabled value above is ignored and the feature falls back to its
  // default, as FeatureEnabledRule shows.
  f.explicit_choice = true;
  f.values = std::move(values);
  return s;
}

}  // namespace

TEST(ModVersions, RequirementTexts) {
  struct Case {
    const char* version;
    const char* requirement;
    bool ok;
  };
  // The empty text and "*" accept even a text that is no version. A requirement with no known
  // operator must equal the version letter for letter, which is why "=1.2.0" fails against
  // "1.2.0". The caret asks for the same major number and at least the operand, so 1.4.2 meets
  // "^1.2.0" while 1.1.9 and 2.0.0 do not.
  const Case cases[] = {
      {"0.0.1", "", true},
      {"anything", "*", true},
      {"1.10.0", ">=1.9.0", true},  // numeric, not text order
      {"1.0.0-rc1", ">=1.0.0", false},
      {"1.0.0", ">=1.0.0-rc1", true},
      {"1.0.0", "<=1.0.0", true},
      {"1.0.1", "<=1.0.0", false},
      {"1.0.0", ">1.0.0", false},
      {"1.0.1", ">1.0.0", true},
      {"1.0.0-alpha.10", "<1.0.0-alpha.2", true},  // pre-releases compare as text
      {"1.0.0", "<1.0.0", false},
      {"1.4.2", "^1.2.0", true},
      {"1.1.9", "^1.2.0", false},
      {"2.0.0", "^1.2.0", false},
      {"0.9.0", "^0.1.0", true},  // major 0 is not narrowed
      {"1.2.0", "^1.2", false},   // the operand must be a version
      {"1.2", "^1.0.0", false},
      {"1.2.0", "1.2.0", true},
      {"1.2.0", "1.2", false},  // exact text
      {"1.2.0", "=1.2.0", false},
      // Nothing is trimmed: " 1.0.0" is no version, and "1.2.0" sorts after it.
      {"1.2.0", ">= 1.0.0", true},
      {"1.2.0", "<= 9.0.0", false},
      // Two- and four-part texts and build suffixes compare as text.
      {"1.0", "<1.0.0", true},
      {"1.0.0.0", ">1.0.0", true},
      {"1.0.0+build", ">1.0.0", true},
      {"1.0.0+build", "^1.0.0", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(version_satisfies(c.version, c.requirement), c.ok) << c.version << " against " << c.requirement;
}

TEST(ModEvaluation, FeatureEnabledRule) {
  const ModPackage p = package();
  const ModFeature& view = p.features[0];  // default on
  const ModFeature& core = p.features[1];  // default off
  // With no entry for a feature, its default_enabled decides: view is on and core is off.
  ModSelection s;
  EXPECT_TRUE(is_feature_enabled(p, s, view));
  EXPECT_FALSE(is_feature_enabled(p, s, core));
  s.enabled = true;  // the package switch decides only for the legacy feature
  EXPECT_FALSE(is_feature_enabled(p, s, core));
  s.features["view"].values["near"] = "1";  // values alone are no choice
  // Setting enabled directly leaves explicit_choice unset, so core is still expected to be off
  // below.
  s.features["core"].enabled = true;
  EXPECT_TRUE(is_feature_enabled(p, s, view));
  EXPECT_FALSE(is_feature_enabled(p, s, core));
  // Both features now carry an explicit choice, and each one overrides the default in the opposite
  // direction.
  s = with_feature(with_feature(s, "view", false), "core", true);
  EXPECT_FALSE(is_feature_enabled(p, s, view));
  EXPECT_TRUE(is_feature_enabled(p, s, core));

  ModFeature legacy = feature("legacy", "Legacy", true);
  legacy.legacy = true;
  // The legacy feature has every other reason to be on, a default of true and an explicit choice
  // of true, yet it stays off until the package switch is set.
  ModSelection off = with_feature({}, "legacy", true);
  EXPECT_FALSE(is_feature_enabled(p, off, legacy));
  off.enabled = true;
  EXPECT_TRUE(is_feature_enabled(p, off, legacy));
}

TEST(ModEvaluation, EffectiveOptionValuesAndConditions) {
  ModPackage p = package();
  // "ghost" has no declared option and "mid" holds no integer, to show that a stored text is
  // returned as it stands.
  ModSelection s = with_feature({}, "view", true, {{"near", "9"}, {"ghost", "x"}, {"mid", "not a number"}});
  s.values["far"] = "1";  // package-level values belong to the legacy feature only
  EXPECT_EQ(effective_option_value(p, s, "view", "near"), "9");
  EXPECT_EQ(effective_option_value(p, s, "view", "mid"), "not a number");  // stored values are not checked again
  EXPECT_EQ(effective_option_value(p, s, "view", "far"), "7");
  EXPECT_EQ(effective_option_value(p, s, "view", "ghost"), "x");
  EXPECT_EQ(effective_option_value(p, s, "core", "mode"), "fast");
  // The lookup is by feature and option together: near exists only under view, so asking core for
  // it gives the empty text, not 4.
  EXPECT_EQ(effective_option_value(p, s, "core", "near"), "");
  EXPECT_EQ(effective_option_value(p, s, "missing", "near"), "");

  ModPackage legacy;
  ModFeature f = feature("legacy", "L");
  f.legacy = true;
  legacy.features = {f};
  legacy.options = {option("legacy", "speed", "Speed", "2")};
  // The 5 stored under the feature is passed over for a legacy feature. The result is the default
  // 2 until the package-level values hold "speed", and then it is 3.
  ModSelection ls = with_feature({}, "legacy", true, {{"speed", "5"}});
  EXPECT_EQ(effective_option_value(legacy, ls, "legacy", "speed"), "2");
  ls.values["speed"] = "3";
  EXPECT_EQ(effective_option_value(legacy, ls, "legacy", "speed"), "3");

  struct Case {
    std::map<std::string, std::string> conditions;
    bool match;
  };
  // Every listed pair must match, so an empty map matches trivially. In s, near is the stored 9
  // and far is the default 7, so a condition can be met by a default as well.
  const Case cases[] = {
      {{}, true},
      {{{"near", "9"}, {"far", "7"}}, true},
      {{{"near", "9"}, {"far", "8"}}, false},
      {{{"near", "09"}}, false},  // texts compare exactly
      {{{"unknown", ""}}, true},  // no value and no default: the empty text
  };
  for (const Case& c : cases) EXPECT_EQ(conditions_match(p, s, "view", c.conditions), c.match);
}

TEST(ModEvaluation, OrderedIntegerConstraints) {
  const ModPackage p = package();
  struct Case {
    std::vector<std::string> options;
    ModConstraintDirection direction;
    std::map<std::string, std::string> values;
    bool ok;
    const char* message;
  };
  const auto down = ModConstraintDirection::nonincreasing;
  const auto up = ModConstraintDirection::nondecreasing;
  // Equal neighbours pass in both directions, as 4, 4, 7 does going up and 7, 7 going down.
  // Integers must be in plain form, so "04" is refused, and the whole signed 64-bit range is
  // accepted.
  const std::vector<Case> cases = {
      {{"near", "mid", "far"}, up, {{"near", "4"}, {"mid", "4"}, {"far", "7"}}, true, ""},
      {{"near", "mid"}, up, {{"near", "4"}, {"mid", "3"}}, false, "Near plane must be less than or equal to Middle"},
      {{"far", "near"}, down, {{"far", "7"}, {"near", "7"}}, true, ""},
      {{"near", "far"}, down, {{"near", "4"}, {"far", "7"}}, false,
       "Near plane must be greater than or equal to Far plane"},
      // The first broken pair is reported; ids without an option show as ids.
      {{"near", "x1", "far"}, up, {{"near", "1"}, {"x1", "9"}, {"far", "2"}}, false,
       "x1 must be less than or equal to Far plane"},
      {{"near", "mid"}, up, {{"near", "04"}, {"mid", "5"}}, false, "constraint references a non-integer value"},
      {{"near", "mid"}, up, {{"near", "1"}, {"mid", ""}}, false, "constraint references a non-integer value"},
      {{"near", "mid"}, up, {{"near", "-9223372036854775808"}, {"mid", "9223372036854775807"}}, true, ""},
      {{"near"}, up, {{"near", "junk"}}, true, ""},  // fewer than two: nothing to order
  };
  for (const Case& c : cases) {
    // The marker text shows whether the message was written at all: a satisfied constraint must
    // leave it as it was.
    std::string message = "untouched";
    const ModConstraint k = ordered("view", c.options, c.direction);
    // Values come only from this callback, which gives the empty text for an id missing from the
    // row and never falls back to the package's defaults. The package serves to turn ids into
    // labels for the message.
    const bool ok = constraint_satisfied(
        p, k, [&](const std::string& id) { return c.values.count(id) ? c.values.at(id) : std::string(); }, &message);
    EXPECT_EQ(ok, c.ok) << c.message;
    EXPECT_EQ(message, *c.message ? c.message : "untouched");
  }
  // Another kind is not judged here; no place for a message is fine.
  EXPECT_FALSE(constraint_satisfied(p, requires_feature("view", "core"), [](const std::string&) { return "1"; }));
  // Takes the non-integer failure path with no message pointer, which must not be needed to report
  // the result.
  EXPECT_FALSE(constraint_satisfied(p, ordered("view", {"near", "far"}), [](const std::string&) { return "x"; }));
}

TEST(ModEvaluation, ConstraintsOnASelection) {
  ModPackage p = package();
  // An empty selection leaves each feature at its default.
  const ModSelection view_only;                       // view on by default, core off
  const ModSelection both = with_feature({}, "core", true);
  const ModSelection view_off = with_feature({}, "view", false);
  struct Case {
    const char* what;
    ModConstraint constraint;
    const ModSelection* selection;
    bool ok;
    const char* message;
  };
  ModConstraint odd_kind = ordered("view", {"near", "far"});
  // The ordering itself would hold, 4 <= 7, and its owner is on, so the expected failure can come
  // only from the kind.
  odd_kind.kind = ModConstraintKind(5);
  // The owning feature is looked at first: when it is off or undeclared the constraint holds,
  // whatever its target or values. Next the target must be enabled, and only then is its option
  // compared. Messages use the name or label and fall back to the id when that is empty.
  const std::vector<Case> cases = {
      {"owner off", requires_feature("view", "core"), &view_off, true, ""},
      {"owner undeclared", requires_feature("ghost", "core"), &view_only, true, ""},
      {"target off", requires_feature("view", "core"), &view_only, false, "requires Core Engine to be enabled"},
      {"target on", requires_feature("view", "core"), &both, true, ""},
      {"target undeclared", requires_feature("view", "ghost"), &view_only, false, "requires ghost to be enabled"},
      {"target without a name", requires_feature("view", "bare"), &view_only, false, "requires bare to be enabled"},
      {"option at its default", requires_feature("view", "core", "mode", "fast"), &both, true, ""},
      {"option differs", requires_feature("view", "core", "mode", "exact"), &both, false,
       "requires Core Engine Render mode = exact"},
      {"option without a label", requires_feature("view", "core", "unnamed", "b"), &both, false,
       "requires Core Engine unnamed = b"},
      {"ordered on the selection", ordered("view", {"far", "near"}), &view_only, false,
       "Far plane must be less than or equal to Near plane"},
      {"ordered, owner off", ordered("view", {"far", "near"}), &view_off, true, ""},
      {"unsupported kind", odd_kind, &view_only, false, "unsupported constraint kind"},
  };
  for (const Case& c : cases) {
    std::string message;
    EXPECT_EQ(runtime_constraint_satisfied(p, *c.selection, c.constraint, &message), c.ok) << c.what;
    EXPECT_EQ(message, c.message) << c.what;
  }
  // The selection's own values decide, not the defaults.
  const ModSelection chosen = with_feature(with_feature({}, "core", true, {{"mode", "exact"}}), "view", true,
                                           {{"far", "3"}});
  EXPECT_TRUE(runtime_constraint_satisfied(p, chosen, requires_feature("view", "core", "mode", "exact")));
  // Mixes a stored value with a default: far is 3 from the selection and near is still 4, so 3 <=
  // 4 holds where the defaults gave 7 <= 4.
  EXPECT_TRUE(runtime_constraint_satisfied(p, chosen, ordered("view", {"far", "near"})));

  // The whole package: the first failing constraint in declaration order.
  p.constraints = {ordered("view", {"near", "far"}), requires_feature("core", "view"),
                   requires_feature("view", "core"), ordered("view", {"far", "near"})};
  std::string failing = "none", message;
  // The first constraint holds with 4 <= 7, and the second is skipped because its owner, core, is
  // off. The third fails as core is not enabled. The fourth would fail too but is not reached, so
  // the message is the third's and failing names the owner, view.
  EXPECT_FALSE(package_constraints_satisfied(p, view_only, &failing, &message));
  EXPECT_EQ(failing, "view");
  EXPECT_EQ(message, "requires Core Engine to be enabled");
  // Both outputs are reset so that the next checks can tell that success writes neither of them.
  failing = "none";
  message.clear();
  // With view switched off and core off by default, no constraint has an active owner, so all four
  // hold.
  EXPECT_TRUE(package_constraints_satisfied(p, view_off, &failing, &message));
  EXPECT_EQ(failing, "none");
  EXPECT_EQ(message, "");
  // Turning core on satisfies the second and third constraints, but far 7 <= near 4 still fails
  // the fourth. Null for both outputs is accepted even on failure.
  EXPECT_FALSE(package_constraints_satisfied(p, both, nullptr, nullptr));
}
