// The rules that decide which mod features and packages the launcher lists,
// over a scripted provider.
#include <gtest/gtest.h>

#include "launcher/launcher_mod_visibility.h"
#include "tests/launcher/scripted_mod_provider.h"

namespace {

TEST(ModVisibility, FeatureListedAndConcealedByFlagsAndEnforcement) {
    struct Case {
        int enforce, hidden, enabled;
        int listed, concealed;
    } cases[] = {
        {0, 0, 0, 1, 0}, {0, 0, 1, 1, 0},  // an ordinary feature is always listed
        {0, 1, 0, 0, 0}, {0, 1, 1, 1, 0},  // concealed, not enforced: listed only while on
        {1, 0, 0, 1, 0}, {1, 1, 0, 0, 1}, {1, 1, 1, 0, 1},  // enforced: never listed, even when on
    };
    ScriptedModProvider provider;
    for (const Case& c : cases) {
        provider.table.hide_hidden_features = uint32_t(c.enforce);
        VelmorLauncherCModFeature f{};
        f.hidden = c.hidden;
        f.enabled = c.enabled;
        SCOPED_TRACE(::testing::Message() << "enforce " << c.enforce << " hidden " << c.hidden << " on " << c.enabled);
        EXPECT_EQ(launcher_mod_feature_listed(&provider.table, &f), c.listed);
        EXPECT_EQ(launcher_mod_feature_concealed(&provider.table, &f), c.concealed);
        // Without a provider nothing is enforced.
        EXPECT_EQ(launcher_mod_feature_listed(nullptr, &f), c.hidden ? c.enabled : 1);
        EXPECT_EQ(launcher_mod_feature_concealed(nullptr, &f), 0);
        EXPECT_EQ(launcher_mod_feature_listed(&provider.table, nullptr), 0);
        EXPECT_EQ(launcher_mod_feature_concealed(&provider.table, nullptr), 0);
    }
}

// "open": one ordinary and one concealed feature; "secret": concealed only
// (one off, one on); "empty": no feature; "flaky": an ordinary feature whose
// read can fail and a concealed one.
class ModPackageVisibility : public ::testing::Test {
protected:
    ScriptedModProvider provider;
    void SetUp() override {
        for (const char* id : {"open", "secret", "empty", "flaky"}) provider.add_package(id, "1.0.0");
        provider.add_feature("open", "camera");
        provider.add_feature("open", "debug_view", 1, 0);
        provider.add_feature("secret", "a", 1, 0);
        provider.add_feature("secret", "b", 1, 1);
        provider.add_feature("flaky", "visible");  // index 4
        provider.add_feature("flaky", "hidden", 1, 0);
    }
};

TEST_F(ModPackageVisibility, PackagesListedByEnforcementAndFailedReads) {
    struct Case {
        int enforce, fail_flaky_visible;
        const char* package;
        int listed;
    } cases[] = {
        // Not enforced: every package is listed, whatever its features.
        {0, 0, "open", 1}, {0, 0, "secret", 1}, {0, 0, "empty", 1}, {0, 1, "flaky", 1},
        // Enforced: concealed-only packages are hidden, featureless ones stay.
        {1, 0, "open", 1}, {1, 0, "secret", 0}, {1, 0, "empty", 1}, {1, 0, "flaky", 1},
        {1, 0, "unknown", 1},
        // A failed read is no match: only the concealed feature of "flaky" is seen.
        {1, 1, "flaky", 0},
    };
    for (const Case& c : cases) {
        provider.table.hide_hidden_features = uint32_t(c.enforce);
        provider.clear_failures();
        if (c.fail_flaky_visible) provider.fail_read("feature_get", 4);
        provider.calls.clear();
        SCOPED_TRACE(::testing::Message() << c.package << " enforce " << c.enforce << " fail " << c.fail_flaky_visible);
        EXPECT_EQ(launcher_mod_package_listed(&provider.table, c.package), c.listed);
        EXPECT_EQ(provider.calls["feature_count"], c.enforce ? 1 : 0);
    }
}

TEST_F(ModPackageVisibility, ListedFeatureCountFollowsTheFeatureRule) {
    EXPECT_EQ(launcher_mod_listed_feature_count(&provider.table), 3);  // camera, secret/b (on), flaky/visible
    provider.table.hide_hidden_features = 1;
    EXPECT_EQ(launcher_mod_listed_feature_count(&provider.table), 2);  // camera, flaky/visible
    provider.fail_read("feature_get", 4);
    EXPECT_EQ(launcher_mod_listed_feature_count(&provider.table), 1);
    EXPECT_EQ(provider.calls["feature_count"], 3);  // once per count
    provider.features.clear();
    EXPECT_EQ(launcher_mod_listed_feature_count(&provider.table), 0);
}

TEST_F(ModPackageVisibility, MissingProviderSlotsOrPackageIdListEverything) {
    provider.table.hide_hidden_features = 1;
    EXPECT_EQ(launcher_mod_package_listed(nullptr, "secret"), 1);
    EXPECT_EQ(launcher_mod_package_listed(&provider.table, nullptr), 1);
    EXPECT_EQ(launcher_mod_listed_feature_count(nullptr), 0);

    VelmorLauncherCModProvider no_count = provider.table;
    no_count.feature_count = nullptr;
    VelmorLauncherCModProvider no_get = provider.table;
    no_get.feature_get = nullptr;
    for (const VelmorLauncherCModProvider* t : {&no_count, &no_get}) {
        EXPECT_EQ(launcher_mod_package_listed(t, "secret"), 1);
        EXPECT_EQ(launcher_mod_listed_feature_count(t), 0);
    }
    EXPECT_EQ(provider.calls["feature_get"], 0);  // no slot is read when its partner is missing
    EXPECT_EQ(provider.calls["feature_count"], 0);
}

// A feature count the provider reports but cannot serve: every read fails,
// so nothing matches and nothing counts.
TEST_F(ModPackageVisibility, ReadsThatAllFailMatchNothing) {
    provider.table.hide_hidden_features = 1;
    for (int i = 0; i < int(provider.features.size()); ++i) provider.fail_read("feature_get", i);
    EXPECT_EQ(launcher_mod_package_listed(&provider.table, "secret"), 1);
    EXPECT_EQ(launcher_mod_listed_feature_count(&provider.table), 0);
}

}  // namespace
