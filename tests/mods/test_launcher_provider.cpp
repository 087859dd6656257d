// The launcher's mod provider over a written mods folder: the records it
// fills (texts cut to their arrays, author links kept to 8, the feature
// rows in catalogue order with their groups, channels and quick flags),
// indexes out of range and null texts refused with a reason, and the changes
// it makes reaching state.toml (features, options, quick flags, resource
// paths) and the catalogue (install from a ZIP, removal).
#include "launcher/velmor_launcher_c.h"
#include "runtime/mods/mod_runtime.h"
#include "tests/mods/mods_fixture.h"
#include "tests/mods/zip_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace mods_test;

namespace {

// The number is part of both name and URL, so a record shows which entries survived a cut: with n
// = 9 and eight slots kept, the last one left is A8 and A9 is dropped.
std::string links(int n) {
    std::string s;
    for (int i = 1; i <= n; ++i)
        s += "[[author_link]]\nname = \"A" + std::to_string(i) + "\"\nurl = \"https://a" + std::to_string(i) +
             ".example\"\n";
    return s;
}

// Two packages: "alpha" with two features, an option of each kind and a
// folder resource; "beta" without features (its implicit feature only).
void write_mods(const fs::path& dir) {
    // The keys up to `description` have to come before links(9), because TOML gives every key
    // after a table header to that table. The name of 200 N's is meant to outgrow the record's
    // array. The options of "shine" are level, tint, soft and hard in that order, and the tests
    // fetch them by those indexes, 0 to 3. "soft" names "hard" before it is declared, and "hard"
    // starts as "true", so "soft" starts out disabled.
    write_text(dir / "mods" / "installed" / "alpha" / "1.0.0" / "manifest.toml",
               "format_version = 11\nid = \"alpha\"\nversion = \"1.0.0\"\nname = \"" + std::string(200, 'N') +
                   "\"\nauthor = \"A1 and A9\"\nlicense = \"MIT\"\nsource_name = \"Home\"\n"
                   "source_url = \"https://alpha.example\"\ndescription = \"Alpha things\"\n" +
                   links(9) + kTarget +
                   "[[feature]]\nid = \"shine\"\nname = \"Shine\"\ngroup = \"Looks\"\nchannel = \"experimental\"\n"
                   "quick = true\n"
                   "[[feature]]\nid = \"speed\"\nname = \"Speed\"\ndefault_enabled = true\n"
                   "[[option]]\nfeature = \"shine\"\nid = \"level\"\nlabel = \"Level\"\ntype = \"integer\"\n"
                   "default = 20\nmin = 0\nmax = 100\nstep = 10\n"
                   "[[option]]\nfeature = \"shine\"\nid = \"tint\"\nlabel = \"Tint\"\ntype = \"choice\"\n"
                   "default = \"warm\"\n[[option.choice]]\nvalue = \"warm\"\nlabel = \"Warm\"\n"
                   "[[option.choice]]\nvalue = \"cold\"\nlabel = \"\"\n"
                   "[[option]]\nfeature = \"shine\"\nid = \"soft\"\nlabel = \"Soft\"\ntype = \"boolean\"\n"
                   "default = \"false\"\ndisabled_by = \"hard\"\n"
                   "[[option]]\nfeature = \"shine\"\nid = \"hard\"\nlabel = \"Hard\"\ntype = \"boolean\"\n"
                   "default = \"true\"\n"
                   "[[resource]]\nfeature = \"shine\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"directory\"\n");
    // This option names no feature, since beta has no [[feature]] table. It therefore counts as an
    // option of the package and also of the one row that stands for it, which the tests address as
    // "legacy".
    write_text(dir / "mods" / "installed" / "beta" / "1.0.0" / "manifest.toml",
               manifest_for("beta", "1.0.0",
                            "[[option]]\nid = \"loud\"\nlabel = \"Loud\"\ntype = \"boolean\"\ndefault = \"false\"\n"));
}

// The manifests must be on disk before mod_runtime_init is called, and the provider is fetched
// only after that. A fatal failure in SetUp makes googletest skip the test body, so the tests can
// use `p` without checking it again.
struct ProviderCase : ::testing::Test {
    fs::path dir;
    VelmorLauncherCModProvider* p = nullptr;
    void SetUp() override {
        dir = case_dir();
        write_mods(dir);
        ASSERT_EQ(mod_runtime_init(dir.string().c_str()), 1);
        mod_runtime_set_title("GAME_000.01", nullptr);
        p = TolvaneV4::mod_runtime_launcher_provider();
    }
    // The flag belongs to the runtime and not to the fixture, so it would carry over into the next
    // test. TearDown runs even when an assertion ended the test early.
    void TearDown() override { TolvaneV4::mod_runtime_set_hide_hidden_features(0); }
    // Reads the file again on each call, so comparisons see what was written to disk and not what
    // the runtime holds in memory.
    std::string state() const { return read_text(dir / "mods" / "state.toml"); }
};

TEST_F(ProviderCase, PackageRecordsFilledCutAndRefusedOutOfRange) {
    ASSERT_NE(p->feature_set_quick, nullptr);  // filled when handed out
    EXPECT_EQ(p->package_count(p->user), 2);
    VelmorLauncherCModPackage pkg;
    ASSERT_EQ(p->package_get(p->user, 0, &pkg), 1);
    EXPECT_STREQ(pkg.id, "alpha");
    // The length can only equal the array size less one when the text fills every byte before the
    // terminator. With 200 N's this works for arrays of up to 201 bytes; a larger array would hold
    // the whole name, and the test would need a longer one.
    EXPECT_EQ(std::strlen(pkg.name), sizeof pkg.name - 1);  // cut to fit, terminated
    EXPECT_STREQ(pkg.author, "A1 and A9");
    EXPECT_EQ(pkg.author_link_count, 8);  // 8 of the 9 links
    // Index 7 is the last slot. Finding A8 there shows that the first eight links are kept in
    // manifest order.
    EXPECT_STREQ(pkg.author_links[7].label, "A8");
    EXPECT_STREQ(pkg.author_links[7].url, "https://a8.example");
    EXPECT_STREQ(pkg.source_label, "Home");
    EXPECT_STREQ(pkg.license, "MIT");
    EXPECT_EQ(pkg.enabled, 1);  // "speed" is on by default
    EXPECT_EQ(pkg.option_count, 0);  // feature options are not package options
    EXPECT_EQ(pkg.removable, 1);
    EXPECT_EQ(pkg.has_load_problem, 0);
    // With two packages the valid indexes are 0 and 1, so 2 is the first one past the end.
    for (int bad : {-1, 2}) {
        // Filling the record with non-zero bytes first means that an empty id afterwards can only
        // come from the call itself, not from what the previous package_get left behind.
        std::memset(&pkg, 0x55, sizeof pkg);
        EXPECT_EQ(p->package_get(p->user, bad, &pkg), 0);
        EXPECT_EQ(pkg.id[0], 0);  // cleared all the same
    }
    EXPECT_EQ(p->package_get(p->user, 0, nullptr), 0);

    // Packages come in the order alpha, beta. Unlike alpha, beta reports an option on the package
    // itself, because it declares no features.
    ASSERT_EQ(p->package_get(p->user, 1, &pkg), 1);
    EXPECT_EQ(pkg.option_count, 1);
    VelmorLauncherCModOption o;
    ASSERT_EQ(p->option_get(p->user, "beta", 0, &o), 1);
    EXPECT_STREQ(o.value, "false");
    EXPECT_EQ(p->option_get(p->user, "beta", 1, &o), 0);
    EXPECT_EQ(p->version_count(p->user, "beta"), 1);
    VelmorLauncherCModVersion v;
    ASSERT_EQ(p->version_get(p->user, "beta", 0, &v), 1);
    EXPECT_STREQ(v.version, "1.0.0");
    EXPECT_EQ(v.selected, 1);
    EXPECT_EQ(p->version_get(p->user, "beta", 1, &v), 0);
}

TEST_F(ProviderCase, FeatureRowsOptionsAndChoices) {
    // One index runs through the rows of both packages: 0 and 1 are alpha's, 2 is beta's, and 3 is
    // the first to be refused.
    EXPECT_EQ(p->feature_count(p->user), 3);  // alpha's two, beta's implicit one
    VelmorLauncherCModFeature f;
    ASSERT_EQ(p->feature_get(p->user, 0, &f), 1);
    EXPECT_STREQ(f.id, "shine");
    EXPECT_STREQ(f.package_id, "alpha");
    EXPECT_STREQ(f.group, "Looks");
    EXPECT_EQ(f.state, 1);
    EXPECT_EQ(f.quick_visible, 1);
    EXPECT_EQ(f.enabled, 0);
    EXPECT_EQ(f.option_count, 4);
    EXPECT_EQ(f.author_link_count, 8);  // the package's author and links
    ASSERT_EQ(p->feature_get(p->user, 1, &f), 1);
    EXPECT_STREQ(f.id, "speed");
    EXPECT_STREQ(f.group, "");  // the general group
    EXPECT_EQ(f.enabled, 1);
    ASSERT_EQ(p->feature_get(p->user, 2, &f), 1);
    EXPECT_STREQ(f.package_id, "beta");
    EXPECT_EQ(f.option_count, 1);
    EXPECT_EQ(p->feature_get(p->user, 3, &f), 0);
    EXPECT_EQ(p->feature_get(p->user, -1, &f), 0);

    VelmorLauncherCModOption o;
    ASSERT_EQ(p->feature_option_get(p->user, "alpha", "shine", 0, &o), 1);
    // The value crosses the interface as text even for an integer option, while min, max and step
    // are numbers.
    EXPECT_STREQ(o.value, "20");
    EXPECT_EQ(o.kind, 2);
    EXPECT_EQ(o.min, 0);
    EXPECT_EQ(o.max, 100);
    EXPECT_EQ(o.step, 10);
    ASSERT_EQ(p->feature_option_get(p->user, "alpha", "shine", 2, &o), 1);
    EXPECT_STREQ(o.id, "soft");
    EXPECT_EQ(o.disabled, 1);  // "hard" is on
    EXPECT_EQ(p->feature_option_get(p->user, "alpha", "shine", 4, &o), 0);
    EXPECT_EQ(p->feature_option_get(p->user, "alpha", "nope", 0, &o), 0);
    VelmorLauncherCModChoice c;
    // Index 1 is "cold", whose label is empty in the manifest. The empty label is passed on as it
    // is and not replaced by the value.
    ASSERT_EQ(p->feature_choice_get(p->user, "alpha", "shine", "tint", 1, &c), 1);
    EXPECT_STREQ(c.value, "cold");
    EXPECT_STREQ(c.label, "");
    EXPECT_EQ(p->feature_choice_get(p->user, "alpha", "shine", "tint", 2, &c), 0);
}

TEST_F(ProviderCase, ChangesReachStateTomlAndNullTextsAreRefused) {
    EXPECT_EQ(p->feature_enable(p->user, "alpha", "shine", 1), 1);
    // "50" lies on the option's grid of 0 to 100 in steps of 10. The later "57" is within the
    // bounds but 7 off the grid, so it is refused.
    EXPECT_EQ(p->feature_set_option(p->user, "alpha", "shine", "level", "50"), 1);
    EXPECT_EQ(p->feature_set_quick(p->user, "alpha", "speed", 1), 1);
    EXPECT_EQ(p->feature_enable(p->user, "beta", "legacy", 1), 1);  // the package switch
    EXPECT_EQ(p->set_option(p->user, "beta", "loud", "true"), 1);
    // Taken after the last accepted change and before the first refused one. The comparison
    // further down covers the whole text, so a refused call that altered even one byte of the file
    // would fail it.
    const std::string saved = state();
    EXPECT_NE(saved.find("shine"), std::string::npos) << saved;
    // The quotes are part of the search: the integer is saved as text, and a bare 50 could match
    // something else in the file.
    EXPECT_NE(saved.find("\"50\""), std::string::npos) << saved;
    VelmorLauncherCModFeature f;
    ASSERT_EQ(p->feature_get(p->user, 0, &f), 1);
    EXPECT_EQ(f.enabled, 1);
    ASSERT_EQ(p->feature_get(p->user, 1, &f), 1);
    EXPECT_EQ(f.quick_visible, 1);

    // A refusal leaves its reason and state.toml as it was.
    EXPECT_EQ(p->feature_set_option(p->user, "alpha", "shine", "level", "57"), 0);
    EXPECT_STRNE(p->error(p->user), "");
    EXPECT_EQ(p->set_option(p->user, "beta", "loud", nullptr), 0);
    EXPECT_STRNE(p->error(p->user), "");
    EXPECT_EQ(p->feature_set_option(p->user, "alpha", nullptr, "level", "50"), 0);
    EXPECT_EQ(p->install(p->user, nullptr), 0);
    EXPECT_EQ(p->remove(p->user, "alpha", nullptr), 0);
    // Null is refused here, whereas an empty string for the same resource is accepted below and
    // clears the choice.
    EXPECT_EQ(p->feature_resource_set_path(p->user, "alpha", "shine", "pack", nullptr), 0);
    EXPECT_EQ(state(), saved);

    // A folder for the resource, then the choice cleared again.
    const fs::path pack = dir / "my pack";
    fs::create_directories(pack);
    VelmorLauncherCModResource r;
    EXPECT_EQ(p->feature_resource_count(p->user, "alpha", "shine"), 1);
    ASSERT_EQ(p->feature_resource_get(p->user, "alpha", "shine", 0, &r), 1);
    EXPECT_STREQ(r.status, "Not selected");
    EXPECT_STREQ(r.kind, "directory");
    EXPECT_EQ(p->feature_resource_set_path(p->user, "alpha", "shine", "pack", pack.string().c_str()), 1);
    ASSERT_EQ(p->feature_resource_get(p->user, "alpha", "shine", 0, &r), 1);
    EXPECT_STREQ(r.path, pack.string().c_str());
    EXPECT_STREQ(r.status, "Selected");
    EXPECT_EQ(r.satisfied, 1u);
    // fs::remove deletes a directory only when it is empty, which this one is. The chosen path
    // stays recorded; the next feature_resource_get looks at the disk again and reports the folder
    // as missing.
    fs::remove(pack);
    ASSERT_EQ(p->feature_resource_get(p->user, "alpha", "shine", 0, &r), 1);
    EXPECT_STREQ(r.status, "Selected path is missing");
    EXPECT_EQ(p->feature_resource_set_path(p->user, "alpha", "shine", "pack", ""), 1);
    ASSERT_EQ(p->feature_resource_get(p->user, "alpha", "shine", 0, &r), 1);
    EXPECT_STREQ(r.path, "");
    EXPECT_EQ(p->feature_resource_set_path(p->user, "alpha", "shine", "nope", ""), 0);

    // The changes are there after a restart.
    ASSERT_EQ(mod_runtime_init(dir.string().c_str()), 1);
    // `p` is still the pointer fetched in SetUp, so the provider has to stay usable across a
    // second mod_runtime_init.
    ASSERT_EQ(p->feature_get(p->user, 0, &f), 1);
    EXPECT_EQ(f.enabled, 1);
}

TEST_F(ProviderCase, InstallFromAZipAndRemoveAVersion) {
    const fs::path zip = dir / "gamma.psxmod";
    // The archive holds a single member, manifest.toml at its root. The install folder gamma/2.0.0
    // checked below corresponds to the id and version in that manifest, not to the archive's file
    // name.
    write_text(zip, zip_test::archive({[] {
                   zip_test::Member m;
                   m.name = "manifest.toml";
                   m.data = manifest_for("gamma", "2.0.0", "[[feature]]\nid = \"g\"\nname = \"G\"\n");
                   return m;
               }()}));
    ASSERT_EQ(p->install(p->user, zip.string().c_str()), 1) << p->error(p->user);
    // The new package is counted at once, without another mod_runtime_init.
    EXPECT_EQ(p->package_count(p->user), 3);
    EXPECT_TRUE(fs::exists(dir / "mods" / "installed" / "gamma" / "2.0.0" / "manifest.toml"));
    EXPECT_EQ(p->install(p->user, (dir / "missing.zip").string().c_str()), 0);
    EXPECT_STRNE(p->error(p->user), "");
    // 2.0.0 is gamma's only version, so removing it takes the whole package out of the catalogue
    // and the count falls from 3 to 2.
    ASSERT_EQ(p->remove(p->user, "gamma", "2.0.0"), 1) << p->error(p->user);
    EXPECT_EQ(p->package_count(p->user), 2);
    EXPECT_FALSE(fs::exists(dir / "mods" / "installed" / "gamma" / "2.0.0"));
}

TEST_F(ProviderCase, HideFlagFollowsTheSetter) {
    EXPECT_EQ(p->hide_hidden_features, 0u);
    TolvaneV4::mod_runtime_set_hide_hidden_features(1);
    // Read through the same pointer as before, so the setter has to update the provider that was
    // already handed out.
    EXPECT_EQ(p->hide_hidden_features, 1u);
    TolvaneV4::mod_runtime_set_hide_hidden_features(0);
    EXPECT_EQ(p->hide_hidden_features, 0u);
}

}  // namespace
