// The manifest reader on manifests written to scratch folders: every message
// of the header, feature, option, resource, constraint and requirement
// stages, the order in which faults are reported, what the reader fills in,
// and the shared rules (ids, canonical integers, option values, semantic
// versions, safe package-relative names).
#include "runtime/mods/mod_packages.h"
#include "tests/mods/mods_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

using namespace TolvaneV4;
using namespace mods_test;

namespace {

// The result starts with a table header, so it has to follow every top-level key of the manifest.
// Both texts are inserted without escaping and must not contain quotes or backslashes.
std::string author_link(const std::string& name, const std::string& url) {
  return "[[author_link]]\nname = \"" + name + "\"\nurl = \"" + url + "\"\n";
}

}  // namespace

// Each row is a label, a manifest and the message expected for it, where an empty message means
// the manifest is accepted. Only rows with two faults say anything about order: "channel before
// format" has both the channel "Stable" and format 12, and the channel message has to win.
TEST(ManifestHeader, EveryMessageInCheckOrder) {
  const std::string t = kTarget;
  expect_cases({
      {"no target key", head(), "package has no [[target]] entries"},
      {"empty target array", head("target = []\n"), "package has no [[target]] entries"},
      {"format 0", head("", 0) + t, "unsupported format_version"},
      {"format 12", head("", 12) + t, "unsupported format_version"},
      // 2^32 + 1 would read as 1 if it were cut to 32 bits first.
      {"format 2^32+1", "format_version = 4294967297\nid = \"demo\"\nversion = \"1.0.0\"\nname = \"D\"\n" + t,
       "unsupported format_version"},
      {"channel before format", head("channel = \"Stable\"\n", 12) + t,
       "channel must be stable, experimental or developer"},
      {"bad id", "format_version = 1\nid = \"Demo\"\nversion = \"1.0.0\"\nname = \"D\"\n" + t, "invalid package id"},
      {"two-number version", "format_version = 1\nid = \"demo\"\nversion = \"1.0\"\nname = \"D\"\n" + t,
       "invalid semantic version"},
      {"pre-release version", "format_version = 1\nid = \"demo\"\nversion = \"1.0.0-beta.2\"\nname = \"D\"\n" + t, ""},
      {"empty name", "format_version = 1\nid = \"demo\"\nversion = \"1.0.0\"\nname = \"\"\n" + t,
       "package name is empty"},
      {"duplicate link name", head() + author_link("a", "https://a") + author_link("a", "https://b") + t,
       "empty or duplicate author link name"},
      {"empty link name", head() + author_link("", "https://a") + t, "empty or duplicate author link name"},
      {"empty link url", head() + author_link("a", "") + t, "author link URL must use http or https"},
      {"upper-case scheme", head() + author_link("a", "HTTPS://a") + t, "author link URL must use http or https"},
      {"ftp source", head("source_url = \"ftp://x\"\n") + t, "source URL must use http or https"},
      {"builtin: alone", head("resolver = \"builtin:\"\n") + t, ""},
      {"resolver case", head("resolver = \"Declarative\"\n") + t, "resolver must be declarative or builtin:<id>"},
      {"save compatibility", head("save_compatibility = \"private\"\n") + t,
       "save_compatibility must be shared or isolated"},
      {"prepare at format 8", head("prepare = \"unpack\"\n", 8) + t,
       "media preparation requires format_version 9 and a valid provider id"},
      {"prepare bad id", head("prepare = \"Unpack\"\n", 9) + t,
       "media preparation requires format_version 9 and a valid provider id"},
      {"prepare at format 9", head("prepare = \"unpack\"\n", 9) + t, ""},
      {"empty game id", head() + "[[target]]\ngame_id = \"\"\n", "target game_id is empty"},
      {"dependency id", head() + t + "[[dependency]]\nid = \"Other\"\n", "invalid dependency id"},
      {"conflict id", head("conflicts = [\"ok\", \"Bad\"]\n") + t, "invalid conflict id"},
  });
  // Together with the rows for 0 and 12 this fixes the accepted range at 1 to 11 with no gaps. The
  // level is printed on failure because the manifests are otherwise the same.
  for (int level = 1; level <= 11; level++) EXPECT_TRUE(read_manifest_text(head("", level) + t).ok) << level;
}

// Two manifests are compared: one with nothing optional, to see the defaults, and one with most
// optional keys, to see that texts arrive unchanged.
TEST(ManifestHeader, FillsDefaultsAndKeepsTextsAsWritten) {
  const Read plain = read_manifest_text(head() + kTarget);
  ASSERT_TRUE(plain.ok) << plain.message;
  const ModPackage& p = plain.package;
  EXPECT_EQ(p.format_version, 11);
  EXPECT_EQ(p.resolver, "declarative");
  EXPECT_EQ(p.save_compatibility, "shared");
  EXPECT_EQ(p.channel, ModChannel::stable);
  EXPECT_EQ(p.origin, ModPackageOrigin::installed);
  EXPECT_FALSE(p.overrides_bundled);
  EXPECT_TRUE(p.conflicts.empty());
  EXPECT_TRUE(p.prepare.empty());

  // The keys given to head are top-level ones, so they precede the link, target and dependency
  // tables. The conflict ids "x..y" and "a-b_c.9" use the punctuation an id may contain.
  const Read full = read_manifest_text(head("author = \"A\"\nsource_url = \"https://example.org\"\nprepare = 5\n"
                                   "channel = \"experimental\"\nconflicts = [\"x..y\", \"a-b_c.9\"]\n") +
                              author_link("home", "http://a") + author_link("code", "https://b") +
                              "[[target]]\ngame_id = \"*\"\nexe_sha256 = \"ABC\"\n"
                              "[[dependency]]\nid = \"base\"\n[[dependency]]\nid = \"lib\"\nversion = \"^1.2.0\"\n");
  ASSERT_TRUE(full.ok) << full.message;
  const ModPackage& q = full.package;
  // The manifest gives a source URL but no source_name, so the reader supplies this label.
  EXPECT_EQ(q.source_name, "Project page");
  EXPECT_TRUE(q.prepare.empty());  // a number is no text: read as empty, no message
  EXPECT_EQ(q.channel, ModChannel::experimental);
  ASSERT_EQ(q.author_links.size(), 2u);
  EXPECT_EQ(q.author_links[1].name, "code");
  ASSERT_EQ(q.targets.size(), 1u);
  EXPECT_EQ(q.targets[0].game_id, "*");
  // "ABC" is far too short for a SHA-256 and is still kept, so target hashes are not judged when a
  // manifest is read. That differs from a resource's sha256, which must have the right form.
  EXPECT_EQ(q.targets[0].exe_sha256, "ABC");
  EXPECT_EQ(q.targets[0].disc_sha256, "");
  ASSERT_EQ(q.dependencies.size(), 2u);
  // A dependency without a version gets "*", while one with a version keeps its range text as
  // written.
  EXPECT_EQ(q.dependencies[0].version, "*");
  EXPECT_EQ(q.dependencies[1].version, "^1.2.0");
  EXPECT_EQ(q.conflicts, (std::vector<std::string>{"x..y", "a-b_c.9"}));
  // The folder comes from where the manifest was read, not from anything in its text.
  EXPECT_EQ(q.folder, case_dir() / "v1");

  // An empty source_url is accepted here, although an empty author link URL is a fault. The name
  // given in the manifest is kept even though there is no URL to go with it.
  const Read named = read_manifest_text(head("source_name = \"Repo\"\nsource_url = \"\"\n") + kTarget);
  ASSERT_TRUE(named.ok);
  EXPECT_EQ(named.package.source_name, "Repo");
}

// The library's own errors (missing key, wrong type, syntax, no file) come
// back as one line after the path, pointing at the line involved.
TEST(ManifestHeader, TomlLibraryErrorsAreOneLineWithTheirLine) {
  // `needle` is only a fragment of the expected message, so the test does not depend on the TOML
  // library's full wording.
  struct Bad {
    const char* what;
    std::string text;
    const char* needle;
  };
  const std::vector<Bad> bad = {
      {"missing id", "format_version = 1\nversion = \"1.0.0\"\nname = \"D\"\n", "\"id\""},
      {"name as a number", "format_version = 1\nid = \"d\"\nversion = \"1.0.0\"\nname = 5\n", "line 4: "},
      {"author as a bool", head("author = true\n") + kTarget, "line 5: "},
      {"target as one table", head() + "[target]\ngame_id = \"x\"\n", "line 5: "},
      {"format as text", "format_version = \"1\"\n", "line 1: "},
      {"syntax", head("name2 = [1,\n"), "line "},
  };
  for (const Bad& b : bad) {
    const Read r = read_manifest_text(b.text);
    EXPECT_FALSE(r.ok) << b.what;
    EXPECT_NE(r.message.find(b.needle), std::string::npos) << b.what << ": " << r.message;
    // "[error]" is the library's own heading and must have been removed from the message.
    EXPECT_EQ(r.message.find("[error]"), std::string::npos) << r.message;
  }
  ModPackage p;
  std::string error;
  // Neither the folder "none" nor the file exists, so this is the case where the manifest cannot
  // be opened at all.
  const fs::path missing = case_dir() / "none" / "manifest.toml";
  EXPECT_FALSE(ModPackageManager::read_manifest(missing, p, &error));
  // An rfind limited to position 0 that returns 0 means "starts with". The message has to open
  // with the full path, a colon and a space.
  EXPECT_EQ(error.rfind(missing.string() + ": ", 0), 0u) << error;
  // The error text is optional: with a null pointer the call still has to report failure by its
  // result.
  EXPECT_FALSE(ModPackageManager::read_manifest(missing, p, nullptr));
}

TEST(ManifestFeatures, ImplicitLegacyFeatureStandsForThePackage) {
  // With no [[feature]] table the reader makes one feature out of the package's own texts. The
  // option claims to belong to "elsewhere", which would be an unknown feature in a manifest that
  // declares features.
  const Read r = read_manifest_text(head("author = \"A\"\ndescription = \"D\"\nchannel = \"experimental\"\n") + kTarget +
                           "[[option]]\nfeature = \"elsewhere\"\nid = \"fast\"\nlabel = \"Fast\"\ntype = \"boolean\"\n");
  ASSERT_TRUE(r.ok) << r.message;
  ASSERT_EQ(r.package.features.size(), 1u);
  const ModFeature& f = r.package.features[0];
  EXPECT_EQ(f.id, "legacy");
  EXPECT_EQ(f.name, "Demo");
  EXPECT_EQ(f.author, "A");
  EXPECT_EQ(f.description, "D");
  EXPECT_EQ(f.group, "General");
  EXPECT_EQ(f.channel, ModChannel::experimental);
  EXPECT_TRUE(f.legacy);
  // A single check for five flags: it passes only when all of them are false. Being implicit does
  // not turn the feature on by default.
  EXPECT_FALSE(f.default_enabled || f.hidden || f.quick || f.host_only || f.vsync_off);
  ASSERT_EQ(r.package.options.size(), 1u);
  EXPECT_EQ(r.package.options[0].feature, "legacy");  // the entry's own key is not read
}

TEST(ManifestFeatures, EveryMessageAndTheFlagsRead) {
  const std::string t = kTarget;
  // `extra` follows the name and still belongs to the same [[feature]] table, so it can hold plain
  // keys but must not be followed by more keys for the package.
  auto feature = [](const std::string& id, const std::string& extra = "") {
    return "[[feature]]\nid = \"" + id + "\"\nname = \"F " + id + "\"\n" + extra;
  };
  // An empty `feature` array is a fault, while leaving the key out altogether gives the implicit
  // feature. The rows for `channel` at formats 5 and 6 sit on either side of the version that
  // first allows it per feature.
  expect_cases({
      {"empty feature array", head("feature = []\n") + t, "package has no [[feature]] entries"},
      {"vsync at format 10", head("", 10) + t + feature("a", "vsync = \"off\"\n"),
       "feature vsync requires format_version 11"},
      {"vsync on", head() + t + feature("a", "vsync = \"on\"\n"), "feature vsync must be \"off\""},
      {"channel at format 5", head("", 5) + t + feature("a", "channel = \"stable\"\n"),
       "per-feature channel requires format_version 6"},
      {"channel at format 6", head("", 6) + t + feature("a", "channel = \"developer\"\n"), ""},
      {"unknown channel", head() + t + feature("a", "channel = \"beta\"\n"),
       "channel must be stable, experimental or developer"},
      {"duplicate id", head() + t + feature("a") + feature("a"), "invalid or duplicate feature id"},
      {"bad id", head() + t + feature("A"), "invalid or duplicate feature id"},
      {"empty name", head() + t + "[[feature]]\nid = \"a\"\nname = \"\"\n", "feature name is empty"},
      // vsync is judged before the id: the first fault in step order wins.
      {"vsync before id", head("", 10) + t + feature("A", "vsync = \"off\"\n"),
       "feature vsync requires format_version 11"},
  });

  // The package channel is experimental. Feature a names none and takes it over, while b overrides
  // it with stable, so both paths are seen in one manifest.
  const Read r = read_manifest_text(head("channel = \"experimental\"\n") + t +
                           feature("a", "default_enabled = true\nquick = true\nhidden = \"yes\"\nvsync = \"off\"\n") +
                           feature("b", "group = \"Look\"\nchannel = \"stable\"\n"));
  ASSERT_TRUE(r.ok) << r.message;
  // Features are read by index here, which relies on the reader keeping them in manifest order.
  const ModFeature& a = r.package.features[0];
  EXPECT_TRUE(a.default_enabled);
  EXPECT_TRUE(a.quick);
  EXPECT_FALSE(a.hidden);  // text where a boolean belongs reads as false
  EXPECT_TRUE(a.vsync_off);
  EXPECT_EQ(a.group, "General");
  EXPECT_EQ(a.channel, ModChannel::experimental);  // inherited
  EXPECT_FALSE(a.legacy);
  const ModFeature& b = r.package.features[1];
  EXPECT_EQ(b.group, "Look");
  EXPECT_EQ(b.channel, ModChannel::stable);
}

namespace {

// A manifest with features a and b and the given option tables.
std::string with_options(const std::string& options) {
  // Two features are needed to test ownership: a and b exist, and "c" in the cases is the
  // undeclared one. The option tables come last because they would otherwise take in keys meant
  // for the features.
  return head() + kTarget + "[[feature]]\nid = \"a\"\nname = \"A\"\n[[feature]]\nid = \"b\"\nname = \"B\"\n" + options;
}

std::string option(const std::string& feature, const std::string& id, const std::string& type,
                   const std::string& extra = "") {
  // The label is "L " plus the id, and constraint messages quote it later ("L lo must be ..."), so
  // changing it here breaks those expected texts. In `extra`, plain keys must come before any
  // [[option.choice]] table, or TOML would give them to the choice.
  return "[[option]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"L " + id + "\"\ntype = \"" + type +
         "\"\n" + extra;
}

std::string integer(const std::string& id, int64_t min, int64_t max, int64_t def, const std::string& step = "") {
  // The option always belongs to feature a. With no `step` text the key is left out and the
  // reader's own value applies. The numbers are written as TOML integers, not as quoted text.
  return option("a", id, "integer",
                "min = " + std::to_string(min) + "\nmax = " + std::to_string(max) + "\ndefault = " +
                    std::to_string(def) + "\n" + step);
}

}  // namespace

TEST(ManifestOptions, EveryMessageAndTheIntegerGrid) {
  // A default is on the grid when (default - min) is a multiple of step. From 0 to 10 in steps of
  // 3 the values are 0, 3, 6 and 9, so 9 passes and 10 fails although it equals max. For -10 to 10
  // in steps of 2, a default of -4 is 6 above min and passes. In the full-range row the difference
  // is 2^64 - 2, which no signed 64-bit integer can hold, so the subtraction must be done
  // unsigned. Option ids need to be unique only within their feature.
  expect_cases({
      {"unknown feature", with_options(option("c", "x", "boolean")), "option references unknown feature"},
      {"same id, two features", with_options(option("a", "x", "boolean") + option("b", "x", "boolean")), ""},
      {"same id, one feature", with_options(option("a", "x", "boolean") + option("a", "x", "boolean")),
       "invalid or duplicate option id"},
      {"bad id", with_options(option("a", "X", "boolean")), "invalid or duplicate option id"},
      {"boolean TRUE", with_options(option("a", "x", "boolean", "default = \"TRUE\"\n")),
       "boolean default must be true or false"},
      {"unknown type", with_options(option("a", "x", "float")), "unknown option type"},
      {"choice, no choices", with_options(option("a", "x", "choice", "default = \"v\"\nchoice = []\n")),
       "choice default is not declared"},
      {"choice, undeclared default",
       with_options(option("a", "x", "choice", "default = \"V\"\n[[option.choice]]\nvalue = \"v\"\nlabel = \"l\"\n")),
       "choice default is not declared"},
      {"grid 0..10 step 3 default 9", with_options(integer("n", 0, 10, 9, "step = 3\n")), ""},
      {"grid default 10 off the grid", with_options(integer("n", 0, 10, 10, "step = 3\n")),
       "invalid integer bounds/default"},
      {"step 0", with_options(integer("n", 0, 10, 0, "step = 0\n")), "invalid integer bounds/default"},
      {"min above max", with_options(integer("n", 5, 4, 5)), "invalid integer bounds/default"},
      {"default below min", with_options(integer("n", 0, 4, -1)), "invalid integer bounds/default"},
      {"default above max", with_options(integer("n", 0, 4, 5)), "invalid integer bounds/default"},
      {"negative on the grid", with_options(integer("n", -10, 10, -4, "step = 2\n")), ""},
      // The difference default - min spans the whole signed range.
      {"full range", with_options(integer("n", INT64_MIN + 1, INT64_MAX, INT64_MAX, "step = 2\n")), ""},
      {"disabled_by forward", with_options(option("a", "x", "boolean", "disabled_by = \"y\"\n") +
                                           option("a", "y", "boolean")), ""},
      {"disabled_by itself", with_options(option("a", "x", "boolean", "disabled_by = \"x\"\n")),
       "option disabled_by references itself"},
      {"disabled_by integer", with_options(option("a", "x", "boolean", "disabled_by = \"n\"\n") + integer("n", 0, 1, 0)),
       "option disabled_by must name a boolean option in the same feature"},
      {"disabled_by other feature",
       with_options(option("a", "x", "boolean", "disabled_by = \"y\"\n") + option("b", "y", "boolean")),
       "option disabled_by must name a boolean option in the same feature"},
      {"disabled_by unknown", with_options(option("a", "x", "boolean", "disabled_by = \"zz\"\n")),
       "option disabled_by must name a boolean option in the same feature"},
  });
  // With [[feature]] tables an option must name its feature: the TOML
  // library reports the missing key.
  const Read r = read_manifest_text(with_options("[[option]]\nid = \"x\"\nlabel = \"X\"\ntype = \"boolean\"\n"));
  EXPECT_FALSE(r.ok);
  // The message must name the missing key, so the author can tell which one to add.
  EXPECT_NE(r.message.find("\"feature\""), std::string::npos) << r.message;
}

TEST(ManifestOptions, DefaultsAndValuesAsRead) {
  // One manifest covers the three ways to give a boolean default: left out, as text and as a TOML
  // boolean. It also has a choice with a repeated value and integers with a good and an unusable
  // step.
  const Read r = read_manifest_text(with_options(
      option("a", "off", "boolean") + option("a", "on", "boolean", "default = \"true\"\n") +
      option("a", "typed", "boolean", "default = true\n") +
      option("a", "mode", "choice",
             "default = \"b\"\ngroup = \"Look\"\n[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"\n"
             "[[option.choice]]\nvalue = \"b\"\nlabel = \"B\"\n[[option.choice]]\nvalue = \"b\"\nlabel = \"B2\"\n") +
      integer("n", -10, 10, -4, "step = 2\n") + integer("m", 0, 5, 3, "step = \"2\"\n")));
  ASSERT_TRUE(r.ok) << r.message;
  const ModPackage& p = r.package;
  struct Want {
    const char* id;
    ModOptionType type;
    const char* def;
  };
  // Default values are stored as text whatever the option's type, so the integer -4 becomes "-4".
  // "typed" is written as default = true without quotes; it is not text, so it counts as absent
  // and reads as "false".
  for (const Want& w : {Want{"off", ModOptionType::boolean, "false"}, Want{"on", ModOptionType::boolean, "true"},
                        Want{"typed", ModOptionType::boolean, "false"}, Want{"mode", ModOptionType::choice, "b"},
                        Want{"n", ModOptionType::integer, "-4"}, Want{"m", ModOptionType::integer, "3"}}) {
    const ModOption* o = find_option(p, "a", w.id);
    // Fatal, because the next lines use the pointer. It also lets the code after the loop look up
    // "mode" and "n" without checking again.
    ASSERT_NE(o, nullptr) << w.id;
    EXPECT_EQ(o->type, w.type) << w.id;
    EXPECT_EQ(o->default_value, w.def) << w.id;
  }
  const ModOption& mode = *find_option(p, "a", "mode");
  EXPECT_EQ(mode.group, "Look");
  ASSERT_EQ(mode.choices.size(), 3u);  // duplicate values are kept
  EXPECT_EQ(mode.choices[2].label, "B2");
  // A choice option has no bounds in the manifest, so these are the values a record keeps when
  // nothing sets them.
  EXPECT_EQ(mode.min, 0);
  EXPECT_EQ(mode.step, 1);
  const ModOption& n = *find_option(p, "a", "n");
  EXPECT_EQ(n.min, -10);
  EXPECT_EQ(n.max, 10);
  EXPECT_EQ(n.step, 2);
  EXPECT_EQ(find_option(p, "a", "m")->step, 1);  // a step that is not an integer reads as 1
  // "n" exists, but in feature a. The lookup matches feature and id together and returns null when
  // either differs.
  EXPECT_EQ(find_option(p, "b", "n"), nullptr);
  EXPECT_EQ(find_feature(p, "b")->name, "B");
  EXPECT_EQ(find_feature(p, "c"), nullptr);
}

namespace {

// Only the form counts in these tests: 64 lower-case hexadecimal digits. No file is hashed against
// it.
const std::string kSha(64, 'a');

// Features a and b; a has the boolean hq and the choice mode (x or y), b has
// the boolean depth. extra_head lands among the top-level keys.
std::string with_resources(const std::string& tables, int format_version = 11, const std::string& extra_head = "") {
  // extra_head goes through head because keys such as `prepare` are top-level and would belong to
  // an option table if they were added at the end. The options are split between the features so
  // that a condition on "depth" in a resource of a refers to another feature's option.
  return head(extra_head, format_version) + kTarget +
         "[[feature]]\nid = \"a\"\nname = \"A\"\n[[feature]]\nid = \"b\"\nname = \"B\"\n" +
         option("a", "hq", "boolean") +
         option("a", "mode", "choice",
                "default = \"x\"\n[[option.choice]]\nvalue = \"x\"\nlabel = \"X\"\n"
                "[[option.choice]]\nvalue = \"y\"\nlabel = \"Y\"\n") +
         option("b", "depth", "boolean") + tables;
}

std::string resource(const std::string& feature, const std::string& id, const std::string& extra = "") {
  // No format is written unless `extra` gives one, and a resource without one reads as "file".
  return "[[resource]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"R " + id + "\"\n" + extra;
}

std::string media(const std::string& format, int64_t size, const std::string& sha = kSha) {
  // The three keys go together: giving any identity key or a disc format turns on the checks for
  // verified media, which then need both size and hash.
  return "format = \"" + format + "\"\nsize = " + std::to_string(size) + "\nsha256 = \"" + sha + "\"\n";
}

}  // namespace

TEST(ManifestResources, EveryMessageInCheckOrder) {
  // A resource marked input_only is accepted only when the package names a preparer, so the rows
  // that test a different fault of an input have to include this.
  const std::string prep = "prepare = \"unpack\"\n";
  // Size limits depend on the format: 1051200000 bytes for psx-mode2 and 536870912 (512 MiB) for
  // the others, with rows at the limit and one byte above. Rows with two faults fix the order: the
  // format "iso" with a default gets the message about the default, and an empty label with a bad
  // id gets the one about the id. A lone `size` at format 7 is refused for the version before the
  // missing hash is noticed. The backslash default is in single quotes, which TOML takes
  // literally, so the reader sees the backslashes themselves.
  expect_cases({
      {"empty array at format 4", with_resources("", 4, "resource = []\n"), "resources require format_version 5"},
      {"empty array at format 5", with_resources("", 5, "resource = []\n"), ""},
      {"unknown feature", with_resources(resource("c", "r")), "resource references unknown feature"},
      {"when_option alone", with_resources(resource("a", "r", "when_option = \"hq\"\n")),
       "resource condition requires both when_option and when_value"},
      {"empty when_value", with_resources(resource("a", "r", "when_option = \"hq\"\nwhen_value = \"\"\n")),
       "resource condition requires both when_option and when_value"},
      {"when_value alone", with_resources(resource("a", "r", "when_value = \"true\"\n")),
       "resource condition requires both when_option and when_value"},
      {"conflicting when", with_resources(resource("a", "r", "when_option = \"hq\"\nwhen_value = \"true\"\n"
                                                             "when = { hq = \"false\" }\n")),
       "resource has conflicting conditions for hq"},
      {"same value twice", with_resources(resource("a", "r", "when_option = \"hq\"\nwhen_value = \"true\"\n"
                                                             "when = { hq = \"true\", mode = \"y\" }\n")),
       ""},
      {"option of another feature", with_resources(resource("a", "r", "when = { depth = \"true\" }\n")),
       "resource references unknown option"},
      {"boolean value yes", with_resources(resource("a", "r", "when_option = \"hq\"\nwhen_value = \"yes\"\n")),
       "resource condition has invalid option value"},
      {"undeclared choice", with_resources(resource("a", "r", "when = { mode = \"z\" }\n")),
       "resource condition has invalid option value"},
      {"conditional at format 9", with_resources(resource("a", "r", "when = { hq = \"true\" }\n"), 9),
       "conditional resources require format_version 10"},
      {"conditional at format 10", with_resources(resource("a", "r", "when = { hq = \"true\" }\n"), 10), ""},
      // Verified media: the limits and one byte more.
      {"mode2 at the limit", with_resources(resource("a", "r", media("psx-mode2", 1051200000))), ""},
      {"mode2 one more", with_resources(resource("a", "r", media("psx-mode2", 1051200001))),
       "invalid verified media identity or format"},
      {"file at the limit", with_resources(resource("a", "r", media("file", 536870912))), ""},
      {"file one more", with_resources(resource("a", "r", media("file", 536870913))),
       "invalid verified media identity or format"},
      {"disc one more", with_resources(resource("a", "r", media("psx-disc", 536870913))),
       "invalid verified media identity or format"},
      {"rom at the limit", with_resources(resource("a", "r", media("n64-rom", 536870912))), ""},
      {"size 0", with_resources(resource("a", "r", media("file", 0))), "invalid verified media identity or format"},
      {"size -1", with_resources(resource("a", "r", media("psx-disc", -1))),
       "invalid verified media identity or format"},
      {"upper-case hash", with_resources(resource("a", "r", media("file", 1, std::string(64, 'A')))),
       "invalid verified media identity or format"},
      {"63-character hash", with_resources(resource("a", "r", media("file", 1, std::string(63, 'a')))),
       "invalid verified media identity or format"},
      {"non-hex hash", with_resources(resource("a", "r", media("file", 1, std::string(63, 'a') + "g"))),
       "invalid verified media identity or format"},
      {"folder with a hash", with_resources(resource("a", "r", media("folder", 1))),
       "invalid verified media identity or format"},
      {"unknown format with a size", with_resources(resource("a", "r", media("iso", 1))),
       "invalid verified media identity or format"},
      {"disc at format 7", with_resources(resource("a", "r", "format = \"psx-disc\"\n"), 7),
       "verified media requires format_version 8"},
      {"size alone at format 7", with_resources(resource("a", "r", "size = 4\n"), 7),
       "verified media requires format_version 8"},
      // Source bindings.
      {"plain default at format 5", with_resources(resource("a", "r", "default = \"data/pack\"\n"), 5), ""},
      {"default with ..", with_resources(resource("a", "r", "default = \"data/../../x\"\n")),
       "resource default must be a safe package-relative file or folder"},
      {"default with a drive", with_resources(resource("a", "r", "default = \"C:x\"\n")),
       "resource default must be a safe package-relative file or folder"},
      {"default climbing with backslashes", with_resources(resource("a", "r", "default = '..\\..\\x'\n")),
       "resource default must be a safe package-relative file or folder"},
      {"default naming a stream", with_resources(resource("a", "r", "default = \"name:stream\"\n")),
       "resource default must be a safe package-relative file or folder"},
      {"default on an input", with_resources(resource("a", "r", "input_only = true\ndefault = \"x\"\n"), 11, prep),
       "resource default must be a safe package-relative file or folder"},
      {"default with a shared source", with_resources(resource("a", "r", "shared_source = \"s\"\ndefault = \"x\"\n")),
       "resource default must be a safe package-relative file or folder"},
      {"default on a disc", with_resources(resource("a", "r", media("psx-disc", 1) + "default = \"x\"\n")),
       "resource default must be a safe package-relative file or folder"},
      {"hidden default at format 8", with_resources(resource("a", "r", "hidden = true\ndefault = \"x\"\n"), 8),
       "source bindings require format_version 9"},
      {"hidden default at format 9", with_resources(resource("a", "r", "hidden = true\ndefault = \"x\"\n"), 9), ""},
      {"input at format 8", with_resources(resource("a", "r", "input_only = true\n"), 8),
       "source bindings require format_version 9"},
      {"input with a bad shared source",
       with_resources(resource("a", "r", "input_only = true\nshared_source = \"Disc\"\n"), 11, prep),
       "shared_source requires an input resource and valid id"},
      {"input without a preparer", with_resources(resource("a", "r", "input_only = true\n")),
       "source inputs require a trusted preparer"},
      {"input with a preparer", with_resources(resource("a", "r", "input_only = true\nshared_source = \"disc\"\n"), 9,
                                               prep),
       ""},
      {"hidden at format 8", with_resources(resource("a", "r", "hidden = true\n"), 8),
       "source bindings require format_version 9"},
      {"hidden with a shared source", with_resources(resource("a", "r", "hidden = true\nshared_source = \"s\"\n")),
       "shared_source requires an input resource and valid id"},
      {"shared source at format 8", with_resources(resource("a", "r", "shared_source = \"s\"\n"), 8),
       "source bindings require format_version 9"},
      {"shared source at format 9", with_resources(resource("a", "r", "shared_source = \"s\"\n"), 9),
       "shared_source requires an input resource and valid id"},
      // Ids, label and format, in that order.
      {"same id, two features", with_resources(resource("a", "r") + resource("b", "r")), ""},
      {"same id as an option", with_resources(resource("a", "hq")), ""},
      {"same id, one feature", with_resources(resource("a", "r") + resource("a", "r")),
       "invalid or duplicate resource id"},
      {"bad id", with_resources(resource("a", "R")), "invalid or duplicate resource id"},
      {"empty label", with_resources("[[resource]]\nfeature = \"a\"\nid = \"r\"\nlabel = \"\"\n"),
       "resource label is empty"},
      {"empty label, bad id", with_resources("[[resource]]\nfeature = \"a\"\nid = \"R\"\nlabel = \"\"\n"),
       "invalid or duplicate resource id"},
      {"unknown format", with_resources(resource("a", "r", "format = \"iso\"\n")), "unsupported resource format"},
      {"unknown format with a default", with_resources(resource("a", "r", "format = \"iso\"\ndefault = \"x\"\n")),
       "resource default must be a safe package-relative file or folder"},
      {"every plain format", with_resources(resource("a", "f", "format = \"file\"\n") +
                                            resource("a", "d", "format = \"directory\"\n") +
                                            resource("a", "g", "format = \"folder\"\n")),
       ""},
  });
}

TEST(ManifestResources, FieldsAsReadAndLegacyOwnership) {
  // Three resources cover the three uses: "disc" is verified media with conditions, "pack" comes
  // from a default path inside the package, and "src" is an input for the preparer named at the
  // end. All of them have to be valid together, or the reader would give a message instead of
  // records.
  const Read r = read_manifest_text(with_resources(
      resource("a", "disc",
               "description = \"The title's disc\"\nfile_patterns = \"*.cue;*.chd\"\nfile_description = \"Disc images\"\n"
               "texture_game_id = \"GAME_000.01\"\nrequired = true\nwhen_option = \"mode\"\nwhen_value = \"y\"\n"
               "when = { hq = \"true\" }\n" +
                   media("psx-mode2", 1051200000)) +
          resource("b", "pack", "default = \"./packs//hd\"\nhidden = true\ndescription = 5\nrequired = \"yes\"\n") +
          resource("a", "src", "input_only = true\nshared_source = \"kestrova-disc\"\nformat = \"directory\"\n"),
      11, "prepare = \"unpack\"\n"));
  ASSERT_TRUE(r.ok) << r.message;
  const ModPackage& p = r.package;
  ASSERT_EQ(p.resources.size(), 3u);
  const ModResource* disc = find_resource(p, "a", "disc");
  // Comparing addresses shows that find_resource returns a pointer into the package's own vector
  // and not a copy. Such a pointer is valid only while that vector is not changed. It also rules
  // out null before the lines below use it.
  ASSERT_EQ(disc, &p.resources[0]);  // manifest order
  EXPECT_EQ(disc->label, "R disc");
  EXPECT_EQ(disc->description, "The title's disc");
  EXPECT_EQ(disc->file_patterns, "*.cue;*.chd");
  EXPECT_EQ(disc->file_description, "Disc images");
  EXPECT_EQ(disc->texture_game_id, "GAME_000.01");
  EXPECT_EQ(disc->format, "psx-mode2");
  EXPECT_TRUE(disc->required);
  EXPECT_EQ(disc->size, 1051200000);
  EXPECT_EQ(disc->sha256, kSha);
  // The pair when_option/when_value and the `when` table end up in one map. "mode" comes from the
  // pair and "hq" from the table, and the map orders them by key, not by place in the manifest.
  EXPECT_EQ(disc->when, (std::map<std::string, std::string>{{"hq", "true"}, {"mode", "y"}}));
  const ModResource* pack = find_resource(p, "b", "pack");
  ASSERT_NE(pack, nullptr);
  EXPECT_EQ(pack->default_path, "./packs//hd");  // kept as written; only judged in normal form
  EXPECT_TRUE(pack->hidden);
  EXPECT_EQ(pack->format, "file");
  EXPECT_EQ(pack->description, "");  // optional keys of another type take their default
  EXPECT_FALSE(pack->required);
  // Zero size and an empty hash together stand for a resource that is not verified media. A
  // written size of 0 is refused, so the two cannot be confused.
  EXPECT_EQ(pack->size, 0);
  EXPECT_TRUE(pack->sha256.empty() && pack->when.empty());
  const ModResource* src = find_resource(p, "a", "src");
  ASSERT_NE(src, nullptr);
  EXPECT_TRUE(src->input_only);
  EXPECT_EQ(src->shared_source, "kestrova-disc");
  // "disc" belongs to a. Resource ids, like option ids, are looked up within one feature.
  EXPECT_EQ(find_resource(p, "b", "disc"), nullptr);

  // Without [[feature]] every resource is the legacy feature's, whatever it says.
  const Read legacy = read_manifest_text(head() + kTarget + "[[option]]\nid = \"hq\"\nlabel = \"HQ\"\ntype = \"boolean\"\n" +
                                resource("elsewhere", "r", "when = { hq = \"true\" }\n"));
  ASSERT_TRUE(legacy.ok) << legacy.message;
  ASSERT_EQ(legacy.package.resources.size(), 1u);
  // The condition on "hq" is part of the check: it can be resolved only because the option and the
  // resource have both been moved to the same implicit feature.
  EXPECT_EQ(legacy.package.resources[0].feature, "legacy");
}

// Library errors of the new sections: a missing required key and a wrong
// type come back as the library's one line, naming the key's line.
TEST(ManifestResources, TomlLibraryErrorsOfConditionsAndMedia) {
  struct Bad {
    const char* what;
    std::string text;
    const char* needle;
  };
  // The first row uses format 8, the lowest at which a disc is allowed, so that the missing size
  // is reported and not the format version. The needles are a quoted key where a key is missing,
  // or the type that was expected where the wrong one was given.
  const std::vector<Bad> bad = {
      {"disc without size at format 8", with_resources(resource("a", "r", "format = \"psx-disc\"\n"), 8), "\"size\""},
      {"size without sha256", with_resources(resource("a", "r", "size = 4\n")), "\"sha256\""},
      {"size as text", with_resources(resource("a", "r", "size = \"4\"\nsha256 = \"" + kSha + "\"\n")), "integer"},
      {"when_option as a number", with_resources(resource("a", "r", "when_option = 5\nwhen_value = \"true\"\n")),
       "string"},
      {"when as text", with_resources(resource("a", "r", "when = \"hq\"\n")), "table"},
      {"when value as a bool", with_resources(resource("a", "r", "when = { hq = true }\n")), "string"},
      {"resource without a label", with_resources("[[resource]]\nfeature = \"a\"\nid = \"r\"\n"), "\"label\""},
      {"resource as one table", with_resources("[resource]\nfeature = \"a\"\nid = \"r\"\nlabel = \"R\"\n"), "array"},
  };
  for (const Bad& b : bad) {
    const Read r = read_manifest_text(b.text);
    EXPECT_FALSE(r.ok) << b.what;
    // The helper's message has no path in front, so it must begin with the line number directly.
    EXPECT_EQ(r.message.rfind("line ", 0), 0u) << b.what << ": " << r.message;
    EXPECT_NE(r.message.find(b.needle), std::string::npos) << b.what << ": " << r.message;
    EXPECT_EQ(r.message.find("[error]"), std::string::npos) << b.what << ": " << r.message;
  }
}

namespace {

// Features a and b. a: integers lo (default 2) and hi (default 5), the
// boolean flag; b: the integer n and the choice mode (x or y).
std::string with_constraints(const std::string& tables, int format_version = 11, const std::string& extra_head = "") {
  // The defaults 2 for lo and 5 for hi are part of the test data: lo before hi satisfies a
  // nondecreasing rule and breaks a nonincreasing one. The integer "n" is written out with
  // `option` because `integer` can only make options of feature a.
  return head(extra_head, format_version) + kTarget +
         "[[feature]]\nid = \"a\"\nname = \"A\"\n[[feature]]\nid = \"b\"\nname = \"Bee\"\n" + integer("lo", 0, 10, 2) +
         integer("hi", 0, 10, 5) + option("a", "flag", "boolean") +
         option("b", "n", "integer", "min = 0\nmax = 9\ndefault = 1\n") +
         option("b", "mode", "choice",
                "default = \"x\"\n[[option.choice]]\nvalue = \"x\"\nlabel = \"X\"\n"
                "[[option.choice]]\nvalue = \"y\"\nlabel = \"Y\"\n") +
         tables;
}

std::string ordered(const std::string& direction, const std::string& options, const std::string& feature = "a") {
  // `options` is pasted between the brackets as TOML, so callers write the quotes and commas
  // themselves, and an empty string gives an empty list.
  return "[[constraint]]\nfeature = \"" + feature + "\"\nkind = \"ordered_integer\"\ndirection = \"" + direction +
         "\"\noptions = [" + options + "]\n";
}

std::string requires_b(const std::string& extra = "", const std::string& target = "b") {
  // Feature a is the one that depends and `target` the one depended on. A requires_option in
  // `extra` is looked up in the target, not in a.
  return "[[constraint]]\nfeature = \"a\"\nkind = \"requires_feature\"\nrequires_feature = \"" + target + "\"\n" + extra;
}

std::string requirement(const std::string& extra) {
  // Unlike a constraint, a requirement points at another package. `extra` is appended inside the
  // same table, so it can add a version, conditions or unknown keys.
  return "[[requirement]]\nfeature = \"a\"\npackage = \"base\"\nrequires_feature = \"core\"\n" + extra;
}

}  // namespace

TEST(ManifestConstraints, EveryMessageInCheckOrder) {
  // The list "lo", "hi", "lo" has defaults 2, 5, 2, which also break the order, yet the duplicate
  // is what gets reported, so the form of a constraint is judged before its defaults. An unknown
  // kind with an unknown feature reports the feature. A requires_value of 1 is not text and counts
  // as missing, which gives the message for half a pair. "flag" fails as a required option because
  // it belongs to a, while the option must be one of b's.
  expect_cases({
      {"empty array at format 2", with_constraints("", 2, "constraint = []\n"), "constraints require format_version 3"},
      {"ordered at format 3", with_constraints(ordered("nondecreasing", "\"lo\", \"hi\""), 3), ""},
      {"requires_feature at format 3", with_constraints(requires_b(), 3),
       "requires_feature constraints require format_version 4"},
      {"requires_feature at format 4", with_constraints(requires_b(), 4), ""},
      {"unknown feature", with_constraints(ordered("nondecreasing", "\"lo\", \"hi\"", "c")),
       "constraint references unknown feature"},
      {"unknown kind", with_constraints("[[constraint]]\nfeature = \"a\"\nkind = \"sum\"\n"), "unknown constraint kind"},
      {"unknown kind, unknown feature", with_constraints("[[constraint]]\nfeature = \"c\"\nkind = \"sum\"\n"),
       "constraint references unknown feature"},
      {"direction", with_constraints(ordered("increasing", "\"lo\", \"hi\"")),
       "ordered_integer direction must be nondecreasing or nonincreasing"},
      {"one option", with_constraints(ordered("nondecreasing", "\"lo\"")),
       "ordered_integer requires at least two options"},
      {"no option", with_constraints(ordered("nondecreasing", "")), "ordered_integer requires at least two options"},
      {"a boolean option", with_constraints(ordered("nondecreasing", "\"lo\", \"flag\"")),
       "ordered_integer must reference same-feature integer options"},
      {"another feature's integer", with_constraints(ordered("nondecreasing", "\"lo\", \"n\"")),
       "ordered_integer must reference same-feature integer options"},
      {"an unknown option", with_constraints(ordered("nondecreasing", "\"lo\", \"zz\"")),
       "ordered_integer must reference same-feature integer options"},
      {"the same option twice", with_constraints(ordered("nondecreasing", "\"lo\", \"hi\", \"lo\"")),
       "ordered_integer contains a duplicate option"},
      // The defaults 2 and 5, named by their labels.
      {"defaults out of order", with_constraints(ordered("nonincreasing", "\"lo\", \"hi\"")),
       "constraint defaults are invalid: L lo must be greater than or equal to L hi"},
      {"defaults reversed", with_constraints(ordered("nondecreasing", "\"hi\", \"lo\"")),
       "constraint defaults are invalid: L hi must be less than or equal to L lo"},
      {"unknown target", with_constraints(requires_b("", "c")), "requires_feature references unknown feature"},
      {"option without value", with_constraints(requires_b("requires_option = \"mode\"\n")),
       "requires_feature option constraint requires both requires_option and requires_value"},
      {"value without option", with_constraints(requires_b("requires_value = \"y\"\n")),
       "requires_feature option constraint requires both requires_option and requires_value"},
      {"value not text", with_constraints(requires_b("requires_option = \"mode\"\nrequires_value = 1\n")),
       "requires_feature option constraint requires both requires_option and requires_value"},
      {"option of the owning feature", with_constraints(requires_b("requires_option = \"flag\"\nrequires_value = \"true\"\n")),
       "requires_feature references unknown option"},
      {"undeclared value", with_constraints(requires_b("requires_option = \"mode\"\nrequires_value = \"z\"\n")),
       "requires_feature references invalid option value"},
      {"option and value", with_constraints(requires_b("requires_option = \"mode\"\nrequires_value = \"y\"\n")), ""},
  });
}

TEST(ManifestConstraints, RequirementMessagesInCheckOrder) {
  const std::string legacy = head("", 11) + kTarget;
  // The first row has two faults, no [[feature]] tables and format 6, and the ownership message
  // wins. Keys a requirement does not know are refused and not ignored; with "zeta" and "alpha"
  // both unknown, "alpha" is named although it comes second in the text. "demo" is the id that
  // head gives the package, so a requirement on it refers to itself. The condition value "3.0"
  // fails because integer options accept canonical integer text only.
  expect_cases({
      {"without [[feature]], at format 6", head("requirement = []\n", 6) + kTarget,
       "requirements require explicit [[feature]] ownership"},
      {"at format 6", with_constraints(requirement(""), 6), "requirements require format_version 7"},
      {"at format 7", with_constraints(requirement(""), 7), ""},
      {"an extra key", with_constraints(requirement("note = \"why\"\n")), "requirement has unknown field: note"},
      {"two extra keys", with_constraints(requirement("zeta = 1\nalpha = 2\n")), "requirement has unknown field: alpha"},
      {"unknown feature", with_constraints("[[requirement]]\nfeature = \"c\"\npackage = \"base\"\nrequires_feature = \"core\"\n"),
       "requirement references unknown feature"},
      {"bad package id", with_constraints("[[requirement]]\nfeature = \"a\"\npackage = \"Base\"\nrequires_feature = \"core\"\n"),
       "requirement references an invalid id"},
      {"bad feature id", with_constraints("[[requirement]]\nfeature = \"a\"\npackage = \"base\"\nrequires_feature = \".core\"\n"),
       "requirement references an invalid id"},
      {"its own package", with_constraints("[[requirement]]\nfeature = \"a\"\npackage = \"demo\"\nrequires_feature = \"b\"\n"),
       "requirement names its own package; use a requires_feature [[constraint]] instead"},
      {"empty version", with_constraints(requirement("version = \"\"\n")), "requirement version is empty"},
      {"condition on another feature", with_constraints(requirement("when = { n = \"1\" }\n")),
       "requirement references unknown option"},
      {"half a condition", with_constraints(requirement("when_value = \"true\"\n")),
       "requirement condition requires both when_option and when_value"},
      {"conflicting conditions", with_constraints(requirement("when_option = \"flag\"\nwhen_value = \"true\"\n"
                                                              "when = { flag = \"false\" }\n")),
       "requirement has conflicting conditions for flag"},
      {"invalid condition value", with_constraints(requirement("when = { lo = \"3.0\" }\n")),
       "requirement condition has invalid option value"},
  });
}

TEST(ManifestConstraints, RecordsAsRead) {
  // Two constraints from a to b stand side by side, one on the feature alone and one on an
  // option's value too, so repeated rules about the same pair are no duplicates. The requirements
  // cover both ways to write a condition, a version of the wrong type and a version range.
  const Read r = read_manifest_text(with_constraints(
      ordered("nondecreasing", "\"lo\", \"hi\"") + requires_b() +
      requires_b("requires_option = \"mode\"\nrequires_value = \"y\"\n") +
      requirement("when_option = \"flag\"\nwhen_value = \"true\"\nwhen = { lo = \"4\" }\n") +
      requirement("version = 5\n") +
      "[[requirement]]\nfeature = \"b\"\npackage = \"not-installed\"\nversion = \"^2.0.0\"\nrequires_feature = \"x\"\n"));
  ASSERT_TRUE(r.ok) << r.message;
  const ModPackage& p = r.package;
  ASSERT_EQ(p.constraints.size(), 3u);
  EXPECT_EQ(p.constraints[0].kind, ModConstraintKind::ordered_integer);
  EXPECT_EQ(p.constraints[0].direction, ModConstraintDirection::nondecreasing);
  EXPECT_EQ(p.constraints[0].options, (std::vector<std::string>{"lo", "hi"}));
  EXPECT_EQ(p.constraints[1].kind, ModConstraintKind::requires_feature);
  EXPECT_EQ(p.constraints[1].requires_feature, "b");
  // Fields that belong to the other kind of constraint, or to the optional pair, stay empty. The
  // empty requires_option is what tells this record from the next one.
  EXPECT_TRUE(p.constraints[1].requires_option.empty() && p.constraints[1].options.empty());
  EXPECT_EQ(p.constraints[2].requires_option, "mode");
  EXPECT_EQ(p.constraints[2].requires_value, "y");
  ASSERT_EQ(p.requirements.size(), 3u);
  EXPECT_EQ(p.requirements[0].feature, "a");
  EXPECT_EQ(p.requirements[0].package, "base");
  EXPECT_EQ(p.requirements[0].version, "*");
  EXPECT_EQ(p.requirements[0].requires_feature, "core");
  // The when_option pair and the `when` table are merged in the same way as for resources. The
  // value for "lo" stays text although the option is an integer.
  EXPECT_EQ(p.requirements[0].conditions, (std::map<std::string, std::string>{{"flag", "true"}, {"lo", "4"}}));
  EXPECT_EQ(p.requirements[1].version, "*");  // not text: as if absent
  // Reading a manifest does not look for the packages it requires, so a missing one is no error at
  // this stage.
  EXPECT_EQ(p.requirements[2].package, "not-installed");
  EXPECT_EQ(p.requirements[2].version, "^2.0.0");
  EXPECT_TRUE(p.requirements[2].conditions.empty());
}

TEST(ModRules, ValidIds) {
  struct Case {
    std::string id;
    bool valid;
  };
  // Dots may stand inside an id, even doubled, but not at either end. The length limit is 96
  // characters, with 97 as the first refused. The accented letter is written as its two UTF-8
  // bytes, neither of which is an allowed character.
  const std::vector<Case> cases = {
      {"a", true},           {"a..b", true},       {"kestrova.ws-track_cull9", true}, {std::string(96, 'x'), true},
      {"", false},           {"Abc", false},       {".a", false},                     {"a.", false},
      {"a b", false},        {"a/b", false},       {"caf\xc3\xa9", false},           {std::string(97, 'x'), false},
  };
  for (const Case& c : cases) EXPECT_EQ(valid_id(c.id), c.valid) << c.id;
}

TEST(ModRules, ChannelNames) {
  EXPECT_STREQ(mod_channel_name(ModChannel::stable), "stable");
  EXPECT_STREQ(mod_channel_name(ModChannel::experimental), "experimental");
  EXPECT_STREQ(mod_channel_name(ModChannel::developer), "developer");
  // The value 7 matches no channel and falls back to "stable", so callers always get a usable
  // name.
  EXPECT_STREQ(mod_channel_name(ModChannel(7)), "stable");
  // Starts at a value other than stable, the fallback, so a failed lookup that wrote a default
  // into it would be noticed below.
  ModChannel c = ModChannel::experimental;
  for (const char* bad : {"Stable", "stable ", "", "dev"}) {
    EXPECT_FALSE(mod_channel_from_name(bad, c)) << bad;
    EXPECT_EQ(c, ModChannel::experimental);
  }
  EXPECT_TRUE(mod_channel_from_name("developer", c));
  EXPECT_EQ(c, ModChannel::developer);
}

TEST(ModRules, CanonicalIntegerText) {
  struct Case {
    const char* text;
    bool ok;
    int64_t value;
  };
  // Each number has exactly one accepted spelling, so a plus sign, a leading zero, "-0" and spaces
  // are all refused. The two longest accepted texts are the ends of the 64-bit range, and the last
  // two rows are one step beyond them. The lowest value has a magnitude one above INT64_MAX, so a
  // parser that read the digits as a positive int64_t first would wrongly refuse it.
  const Case cases[] = {
      {"0", true, 0},
      {"-1", true, -1},
      {"42", true, 42},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"", false, 0},
      {"-", false, 0},
      {"+1", false, 0},
      {"01", false, 0},
      {"-0", false, 0},
      {" 1", false, 0},
      {"1 ", false, 0},
      {"1.0", false, 0},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
  };
  for (const Case& c : cases) {
    // No row has 77 as its value, so finding it afterwards proves that a refused text leaves the
    // output untouched.
    int64_t v = 77;
    EXPECT_EQ(parse_canonical_int64(c.text, v), c.ok) << c.text;
    EXPECT_EQ(v, c.ok ? c.value : 77) << c.text;
  }
}

TEST(ModRules, OptionValues) {
  // With these bounds and a step of 5 the accepted values are 0, 5 and 10.
  ModOption n;
  n.type = ModOptionType::integer;
  n.min = 0;
  n.max = 10;
  n.step = 5;
  // Left as constructed, and the rows expect it to take "true" and "false", so an option is
  // boolean unless its type is set.
  ModOption b;
  ModOption c;
  c.type = ModOptionType::choice;
  // Values and labels differ only in case, so the row that refuses "Fast" shows that a label does
  // not count as a value.
  c.choices = {{"fast", "Fast"}, {"slow", "Slow"}};
  ModOption odd;
  // A type outside the enumeration must accept no text at all, not even "true".
  odd.type = ModOptionType(9);
  struct Case {
    const ModOption* option;
    const char* text;
    bool ok;
  };
  // "3" is within the bounds but off the grid, while "15" and "-5" are on the grid but outside the
  // bounds. "05" and "+5" mean 5 but are not its canonical spelling.
  const Case cases[] = {
      {&n, "0", true},     {&n, "5", true},       {&n, "10", true},      {&n, "3", false},
      {&n, "15", false},   {&n, "05", false},     {&n, "+5", false},     {&n, "-5", false},
      {&b, "true", true},  {&b, "false", true},   {&b, "True", false},   {&b, "1", false},
      {&c, "fast", true},  {&c, "Fast", false},   {&c, "", false},       {&odd, "true", false},
  };
  for (const Case& k : cases) EXPECT_EQ(valid_option_value(*k.option, k.text), k.ok) << k.text;
  // The step has to be tested before it is used as a divisor, since taking a remainder by zero is
  // undefined. "0" equals min, so nothing but the step can be the reason for refusing it.
  n.step = 0;  // never on a grid without a spacing
  EXPECT_FALSE(valid_option_value(n, "0"));
}

TEST(ModRules, SemanticVersions) {
  // Leading zeros are accepted in version numbers, so "002" reads as 2, unlike in option values.
  // The pre-release text is everything after the first hyphen, including the second one.
  const ModSemver v = parse_semver("1.002.3-rc.1-x");
  EXPECT_TRUE(v.valid);
  EXPECT_EQ(v.major, 1);
  EXPECT_EQ(v.minor, 2);
  EXPECT_EQ(v.patch, 3);
  EXPECT_EQ(v.prerelease, "rc.1-x");
  // Each text breaks one rule: the number of parts, a build suffix, a letter, an empty part, a
  // sign, a space, nothing at all, and finally a patch number too large for 64 bits, which must be
  // refused and not wrapped.
  for (const char* bad : {"1.0", "1.0.0.0", "1.0.0+build", "1.a.0", "1..0", "-1.0.0", "1.0. 0", "",
                          "1.0.99999999999999999999"})
    EXPECT_FALSE(parse_semver(bad).valid) << bad;

  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  // Numbers are compared as numbers, so 1.10.0 is above 1.9.0. Pre-release texts are compared
  // character by character: "alpha.10" comes below "alpha.2" because '1' sorts before '2'.
  // "1.0.0+b" is not a version here, so that pair is compared as plain text and the longer one is
  // greater.
  const Case cases[] = {
      {"1.10.0", "1.9.0", 1},
      {"1.0.0-rc1", "1.0.0", -1},
      {"1.0.0", "1.0.0-rc1", 1},
      {"1.0.0-alpha.10", "1.0.0-alpha.2", -1},
      {"2.0.0", "2.0.0", 0},
      {"01.0.0", "1.0.0", 0},
      {"1.0", "1.0.0", -1},  // not both versions: compared as text
      {"1.0.0+b", "1.0.0", 1},
  };
  for (const Case& c : cases) {
    const int r = compare_semver(c.a, c.b);
    // Reduces the result to -1, 0 or 1, because only its sign matters and not its size.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
  }
}

TEST(ModRules, SafeArchiveNames) {
  struct Case {
    std::string name;
    bool safe;
  };
  // What counts is where a name leads once its dots are resolved: "a/../b" becomes "b" and stays
  // inside, while "a/.." leaves nothing to name. Backslashes count as separators, so "a\..\..\b"
  // climbs out by one level. A colon is refused anywhere, not only after a drive letter. Names may
  // have 512 characters, not 513. The last name is built with an explicit length of 7, because
  // otherwise the string would end at the embedded zero byte and the row would test plain "a.bin".
  const std::vector<Case> cases = {
      {"a/b", true},       {"a/../b", true},     {"./a", true},          {"a//b", true},
      {std::string(512, 'x'), true},
      {"", false},         {"/a", false},        {"\\a", false},         {"C:a", false},
      {"a:b", false},      {"../a", false},      {"a\\..\\..\\b", false}, {"a/", false},
      {"a/..", false},     {".", false},         {"a/b/..", false},      {"a\\", false},
      {std::string(513, 'x'), false}, {std::string("a.bin\0x", 7), false},
  };
  for (const Case& c : cases) EXPECT_EQ(safe_archive_name(c.name), c.safe) << c.name;
}
