// Resolution of the selections into a plan: the canonical text and its
// fingerprint, patches turned into writes and the overlap checks, the
// package walk with its messages on mods folders the tests write, the
// start-up commit in process and through the program on the demo disc.
#include "runtime/checksum/sha256.h"
#include "runtime/mods/mod_packages_internal.h"
#include "runtime/mods/mod_plugins.h"
#include "runtime/mods/mod_runtime.h"
#include "tests/demo_program_suite.h"
#include "tests/mods/mods_fixture.h"

#include <gtest/gtest.h>

#include <string>

using namespace TolvaneV4;
using namespace mods_test;

namespace {

using Write = ModResolution::Write;

// Sets no fields, so data stands for the whole replacement of expected. The two lengths are not
// checked here, and OverlapChecks uses that to build an invalid write with two guard bytes and one
// data byte.
Write dense(ModPatchTarget target, uint64_t address, std::vector<uint8_t> expected, std::vector<uint8_t> data,
            const std::string& package = "p", const std::string& feature = "f") {
  Write w;
  w.target = target;
  w.address = address;
  w.expected = std::move(expected);
  w.data = std::move(data);
  w.package = package;
  w.feature = feature;
  return w;
}

// Goes through dense() with empty data: expected still guards the whole span, while the fields, at
// offsets counted from address, name the bytes the write owns. The package has no default, since
// the rows that use this compare one package with another.
Write sparse(ModPatchTarget target, uint64_t address, std::vector<uint8_t> expected, std::vector<Write::Field> fields,
             const std::string& package, const std::string& feature = "f") {
  Write w = dense(target, address, std::move(expected), {}, package, feature);
  w.fields = std::move(fields);
  return w;
}

// Expected fingerprints are worked out with the code under test itself.
// PlanText.LinesAndFingerprint ties that function to a published SHA-256 digest, so the other
// tests can compare plan texts without spelling out digests.
std::string sha_of(const std::string& text) { return fingerprint_text(text); }

// A catalogue in a fresh mods root: manifests written as installed/<id>/<version>.
struct Mods {
  // Tests that loop over a table give root a new folder for each row. The scan reads whatever is
  // installed below root, so a shared folder would carry one row's packages into the next.
  fs::path root = case_dir() / "mods";
  ModPackageManager manager;
  // Writes the file and nothing more. The manager knows the package after the next scan().
  void add(const std::string& id, const std::string& version, const std::string& text) {
    write_text(root / "installed" / id / version / "manifest.toml", text);
  }
  // Starts again from a fresh manager, so selections made earlier are lost. Call enable() after
  // scan(), and again after a second scan, as RequirementsSwitchFeaturesOnOrFailThePlan does.
  ModPackageManager& scan() {
    manager = ModPackageManager(root);
    std::string error;
    EXPECT_TRUE(manager.scan(&error)) << error;
    // A scan can succeed and still leave messages. Turning them into failures keeps a mistyped
    // manifest from passing as a package that is just absent from the plan.
    for (const std::string& m : manager.messages) ADD_FAILURE() << m;
    return manager;
  }
  // The package switch, used for packages without a [[feature]] table. Packages that declare
  // features are switched on through the overload below.
  void enable(const std::string& id) { manager.selections[id].enabled = true; }
  // Sets both flags, because enabled counts once the choice is explicit. Without explicit_choice
  // the feature falls back to its default, as the end of PlanText.LinesAndFingerprint shows.
  void enable(const std::string& id, const std::string& feature) {
    ModFeatureSelection& f = manager.selections[id].features[feature];
    f.enabled = true;
    f.explicit_choice = true;
  }
  // Passes empty hashes, which suits targets that name none. Tests that need a source disc hash
  // call manager.resolve() themselves and give it as the third argument.
  ModResolution resolve(bool preview = false) const { return manager.resolve("GAME_000.01", "", "", preview); }
};

// A legacy package (no [[feature]]) aimed at every title.
std::string any_title(const std::string& id, const std::string& extra = "", const std::string& version = "1.0.0") {
  return "format_version = 11\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + id + "\"\n" + extra +
         "[[target]]\ngame_id = \"*\"\n";
}

// The address comes out in decimal, so 0x80010000 is written as 2147549184, while expected and
// replace are hex byte text. The block opens with its header line, which lets a caller insert a
// feature key right after it.
std::string patch(uint64_t address, const std::string& expected, const std::string& replace) {
  return "[[patch]]\ntarget = \"main_exe\"\naddress = " + std::to_string(address) + "\nexpected = \"" + expected +
         "\"\nreplace = \"" + replace + "\"\n";
}

// Ends the last line with a newline too, as the canonical text does. A plain separator between
// lines would give a different text and so a different fingerprint.
std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  return all;
}

}  // namespace

// ---- Canonical text -------------------------------------------------------------

TEST(PlanText, LinesAndFingerprint) {
  // The well-known SHA-256 test vector for "abc". It also fixes the form of a fingerprint: 64
  // lowercase hex digits.
  EXPECT_EQ(fingerprint_text("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  // The source_disc line is there even when the plan holds nothing, so two empty plans on
  // different discs get different fingerprints.
  ModResolution plan;
  EXPECT_EQ(mod_plan_canonical_text(plan, {}, "d1sc"), "source_disc=d1sc\n");

  ModPackage pkg;
  pkg.id = "p";
  pkg.version = "1.2.3";
  ModFeature f;
  f.id = "f";
  // Off by default, so that the enabled line expected below can come from the selection alone and
  // the later disabled line from the default.
  f.default_enabled = false;
  ModFeature host;
  host.id = "lobby";
  host.host_only = true;
  pkg.features = {f, host};
  ModOption speed;
  speed.feature = "f";
  speed.id = "speed";
  speed.type = ModOptionType::integer;
  speed.default_value = "3";
  ModOption label;
  label.feature = "f";
  label.id = "label";
  label.type = ModOptionType::choice;
  label.default_value = "";
  pkg.options = {speed, label};
  // A package whose one feature is host-only. It must leave no trace in the text, not even its id
  // and version line, which the search for "h@" at the end checks.
  ModPackage only_host = pkg;
  only_host.id = "h";
  only_host.features = {host};
  only_host.options.clear();
  // The plan holds plain pointers to these locals, so both packages have to outlive its last use.
  plan.packages = {&pkg, &only_host};
  // One write of each form. The dense one prints as guard>data, here 0001>fffe. The sparse one
  // prints its whole guard and then each field as offset=bytes with a comma after it, so the list
  // ends in a comma.
  plan.writes = {dense(ModPatchTarget::main_exe, 0x80012345, {0x00, 0x01}, {0xff, 0xfe}),
                 sparse(ModPatchTarget::disc_user, 0x9c40, {1, 2, 3, 4}, {{0, {9}}, {2, {0xab, 0xcd}}}, "p")};
  ModResolution::Overlay o;
  o.target = ModPatchTarget::disc_raw;
  o.offset = 0x930;
  o.sha256 = "aa";
  o.package = "p";
  o.feature = "f";
  plan.overlays = {o};
  // The patch's path, x.vcdiff, does not show up in the expected line; its hash, the output size
  // in decimal and the output hash do. Where the patch file lies therefore does not change the
  // fingerprint.
  plan.derived_discs = {{"vcdiff", "x.vcdiff", "bb", 1234, "cc", "p"}};
  // The two entries differ in their last flag, and the one that has it set belongs to the
  // host-only feature and is missing from the expected text.
  plan.plugins = {{"test.view", "p", "f", true, false, false, false},
                  {"test.chat", "p", "lobby", false, false, false, true}};
  // A resource without loaded bytes is told apart by its path. One with bytes prints kind, size
  // and hash instead (n64-rom:16:dd), and its path /x is left out, so the same contents in another
  // folder give the same text.
  ModResolution::Resource by_path{"p", "f", "dir", "/m/textures", "", "", nullptr};
  ModResolution::Resource by_bytes{
      "p", "f", "rom", "/x", "n64-rom", "dd", std::make_shared<const std::vector<uint8_t>>(16, uint8_t(0))};
  plan.resources = {by_path, by_bytes};

  std::map<std::string, ModSelection> selections;
  // In order: enabled, explicit_choice, the option values and the chosen resources. Just speed
  // gets a value, so label has to fall back to its default.
  selections["p"].features["f"] = {true, true, {{"speed", "7"}}, {}};
  // The order of these lines is part of the contract: packages and their features, then writes,
  // overlays, derived discs, plugins and resources. Moving one changes the fingerprint of a plan
  // whose contents are the same.
  const std::string expected = joined({
      "source_disc=",
      "p@1.2.3",
      "feature:f=enabled",
      "feature:f:speed=7",
      "feature:f:label=",  // never chosen: the default text, empty here
      "main_exe@80012345:0001>fffe:p:f",
      "sparse_disc_user@9c40:guard=01020304:owned=0=09,2=abcd,:p:f",
      "disc_raw_overlay@930:aa::p:f",
      "derived_disc:vcdiff:bb:1234:cc:p",
      "plugin:test.view:p:f",
      "resource:p:f:dir=/m/textures",
      "resource:p:f:rom=n64-rom:16:dd",
  });
  EXPECT_EQ(mod_plan_canonical_text(plan, selections, ""), expected);

  // The host-only feature, package and plugin change nothing; a feature
  // that is not explicit keeps its default.
  selections["p"].features["f"].explicit_choice = false;
  const std::string text = mod_plan_canonical_text(plan, selections, "");
  EXPECT_NE(text.find("feature:f=disabled\nfeature:f:speed=7\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("lobby"), std::string::npos) << text;
  EXPECT_EQ(text.find("h@"), std::string::npos) << text;
}

// ---- Patches to writes, and the overlap checks ------------------------------------

TEST(PlanWrites, PatchesBecomeWritesWithTheirOptionsEncoded) {
  ModPackage pkg;
  pkg.id = "p";
  ModFeature f;
  f.id = "f";
  pkg.features = {f};
  ModOption value;
  value.feature = "f";
  value.id = "v";
  value.type = ModOptionType::integer;
  value.default_value = "0";
  pkg.options = {value};
  // Gives v a value without enabling the feature. mod_patch_to_write still encodes the patch, so
  // whether a feature is active has to be settled before it is called.
  const auto with_value = [](const std::string& v) {
    ModSelection s;
    s.features["f"].values["v"] = v;
    return s;
  };
  const auto field = [](int64_t offset, ModValueEncoding e, int64_t addend = 0) {
    ModPatchField x;
    x.offset = offset;
    x.option = "v";
    x.encoding = e;
    x.addend = addend;
    return x;
  };
  struct Case {
    const char* what;
    std::string value;
    ModPatch patch;
    // Not the opposite of none: a valid patch may have nothing to write. True with none set means
    // accepted without a write; false means refused, with one error and no write.
    bool ok;
    std::vector<Write::Field> fields;  // of the one write, when sparse
    std::vector<uint8_t> data;         // of the one write, when dense
    bool none;                         // no write
  };
  ModPatch base;
  base.feature = "f";
  // Eight zero bytes of guard. The field offsets below count from its start, and a patch that
  // would put zeros into it changes nothing.
  base.expected = {0, 0, 0, 0, 0, 0, 0, 0};
  ModPatch u8 = base;
  u8.fields = {field(1, ModValueEncoding::u8)};
  ModPatch mips = base;
  // Little-endian words, so the 16-bit immediates sit in bytes 0-1 of lui and 4-5 of ori. For
  // 0x12345678 lui gets 0x1234 (34 12) and ori 0x5678 (78 56). ori zero-extends its immediate, so
  // the upper half needs no carry correction. The opcode bytes between stay unowned.
  mips.expected = {0x00, 0x00, 0x02, 0x3c, 0x00, 0x00, 0x42, 0x34};  // lui v0 / ori v0,v0
  mips.fields = {field(0, ModValueEncoding::mips_lui_ori_u32)};
  ModPatch literal = base;
  ModPatchField same;
  same.offset = 2;
  same.replace = {0, 0};  // what the guard holds already
  ModPatchField other;
  other.offset = 4;
  other.replace = {7};
  // Listed with offset 4 before offset 2 on purpose: the write must come out sorted by offset, and
  // without the field that repeats the guard.
  literal.fields = {other, same};
  ModPatch unchanged = base;
  unchanged.fields = {same};
  // A patch without fields becomes a dense write: the guard is copied and the encoded option laid
  // over it. With 4659 (0x1233) and addend 1 the value is 0x1234, stored as 34 12 at offsets 2 and
  // 3, the other bytes staying zero.
  ModPatch from = base;
  from.replace_from_option = "v";
  from.encoding = ModValueEncoding::u16le;
  from.replace_from_offset = 2;
  from.addend = 1;
  // Keeps the addend of 1, so the default 0 would encode as 01 00 and differ from the guard. That
  // no write comes out is therefore due to omit_when_default and not to equal bytes.
  ModPatch omit = from;
  omit.omit_when_default = true;
  // Without the addend the value 0 encodes to the zeros already in the guard, so the patch is
  // dropped by comparing bytes, with no omit flag set.
  ModPatch equal = from;
  equal.addend = 0;
  // The u8 rows test both ends: 255 fits, 256 and -1 are refused and not wrapped. Option text is
  // strict as well: "01" is refused for its leading zero although it would read as 1, and "0x" has
  // no digits.
  const std::vector<Case> cases = {
      {"u8 255", "255", u8, true, {{1, {0xff}}}, {}, false},
      {"u8 256", "256", u8, false, {}, {}, true},
      {"u8 -1", "-1", u8, false, {}, {}, true},
      {"not an integer", "01", u8, false, {}, {}, true},
      {"u8 that leaves the guard", "0", u8, true, {}, {}, true},
      {"mips 0x12345678", "305419896", mips, true, {{0, {0x34, 0x12}}, {4, {0x78, 0x56}}}, {}, false},
      {"literal fields sorted, an unchanged one left out", "0", literal, true, {{4, {7}}}, {}, false},
      {"a sparse patch that changes nothing", "0", unchanged, true, {}, {}, true},
      {"replace_from with addend", "0x", from, false, {}, {}, true},
      {"replace_from 0x1233 + 1", "4659", from, true, {}, {0, 0, 0x34, 0x12, 0, 0, 0, 0}, false},
      {"omit_when_default at the default", "0", omit, true, {}, {}, true},
      {"replace_from writing the guard is dropped", "0", equal, true, {}, {}, true},
  };
  for (const Case& c : cases) {
    std::vector<Write> writes;
    std::vector<std::string> errors;
    EXPECT_EQ(mod_patch_to_write(pkg, with_value(c.value), c.patch, writes, errors), c.ok) << c.what;
    // The error has to say which of the two paths failed. A patch with no fields went through
    // replace_from, the others through the sparse fields, and both messages name the option so
    // that a user can find it.
    if (!c.ok) {
      ASSERT_EQ(errors.size(), 1u) << c.what;
      EXPECT_EQ(errors[0], c.patch.fields.empty() ? "p/f: could not encode replace_from option v"
                                                  : "p/f: could not encode sparse field option v")
          << c.what;
    }
    if (c.none) {
      EXPECT_TRUE(writes.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(writes.size(), 1u) << c.what;
    EXPECT_EQ(writes[0].data, c.data) << c.what;
    // An ASSERT, since the loop below indexes both lists by the same counter. The data comparison
    // above holds for sparse writes too: they must leave data empty.
    ASSERT_EQ(writes[0].fields.size(), c.fields.size()) << c.what;
    for (size_t i = 0; i < c.fields.size(); i++) {
      EXPECT_EQ(writes[0].fields[i].offset, c.fields[i].offset) << c.what;
      EXPECT_EQ(writes[0].fields[i].bytes, c.fields[i].bytes) << c.what;
    }
  }
}

TEST(PlanWrites, OverlapChecks) {
  const auto raw = ModPatchTarget::disc_raw;
  const auto user = ModPatchTarget::disc_user;
  const auto overlay = [](ModPatchTarget t, uint64_t offset, std::vector<uint8_t> payload, const std::string& package) {
    ModResolution::Overlay o;
    o.target = t;
    o.offset = offset;
    o.payload = std::move(payload);
    o.package = package;
    o.feature = "f";
    return o;
  };
  struct Case {
    const char* what;
    // Two writes may overlap when guards agree and commonly owned bytes are equal. At 0x100
    // {1,2}>{5,2} and at 0x101 {2,3}>{2,6} share byte 0x101, where both expect 2 and write 2, so
    // both stay. Guards are compared even where neither side owns the byte: 2 against 7 at 0x101
    // is refused.
    std::vector<Write> writes;
    // An overlay is checked against the bytes a write owns, not against its guard. With guard
    // {1,2} at 0x10 and a field on the first byte, an overlay putting 9 at 0x11 is accepted,
    // although the write expects 2 there.
    std::vector<ModResolution::Overlay> overlays;
    // On a collision the earlier entry stays and the later one is dropped. Exact repeats fold into
    // one without an error, also when they come from two packages, while entries that merely
    // overlap with equal bytes both stay.
    size_t kept_writes, kept_overlays;
    std::vector<std::string> errors;
    // A half-open range around the first byte that clashes. An overlay {9,3,5} at 0x0f meets a
    // write {3,4} at 0x10: byte 0x10 agrees, 0x11 has 5 against 4, so the site is 0x11-0x12. Empty
    // where the row expects no diagnostic to compare.
    std::string site;  // of the first diagnostic
  };
  const std::vector<Case> cases = {
      {"the same bytes over the same guard",
       {dense(user, 0x9c40, {1, 2}, {3, 4}, "a"), dense(user, 0x9c40, {1, 2}, {3, 4}, "b")},
       {},
       1,
       0,
       {},
       ""},
      {"identical writes", {dense(user, 0x10, {1}, {2}, "a"), dense(user, 0x10, {1}, {2}, "a")}, {}, 1, 0, {}, ""},
      {"different data",
       {dense(user, 0x9c40, {1, 2}, {3, 4}, "a"), dense(user, 0x9c40, {1, 2}, {5, 4}, "b")},
       {},
       1,
       0,
       {"b/f collides at disc_user:0x9c40-0x9c41 with a/f"},
       "disc_user:0x9c40-0x9c41"},
      {"different guards where neither owns the byte",
       {sparse(raw, 0x100, {1, 2, 3}, {{0, {9}}}, "a"), sparse(raw, 0x100, {1, 7, 3}, {{2, {8}}}, "b")},
       {},
       1,
       0,
       {"b/f has an incompatible guard at disc_raw:0x101-0x102 with a/f"},
       "disc_raw:0x101-0x102"},
      {"equal bytes where both own",
       {dense(raw, 0x100, {1, 2}, {5, 2}, "a"), dense(raw, 0x101, {2, 3}, {2, 6}, "b")},
       {},
       2,
       0,
       {},
       ""},
      {"other targets never meet",
       {dense(raw, 0x100, {1}, {2}, "a"), dense(user, 0x100, {9}, {8}, "b")},
       {},
       2,
       0,
       {},
       ""},
      {"an invalid write",
       {dense(raw, 0x100, {1, 2}, {2}, "a")},
       {},
       0,
       0,
       {"a/f: resolver emitted invalid write"},
       ""},
      {"overlapping sparse fields",
       {sparse(raw, 0, {1, 2, 3}, {{0, {5, 6}}, {1, {7}}}, "a")},
       {},
       0,
       0,
       {"a/f: resolver emitted invalid write"},
       ""},
      {"an overlay with the write's own bytes",
       {dense(user, 0x10, {1, 2}, {3, 4}, "a")},
       {overlay(user, 0x0f, {9, 3, 4}, "b")},
       1,
       1,
       {},
       ""},
      {"an overlay against the written byte",
       {dense(user, 0x10, {1, 2}, {3, 4}, "a")},
       {overlay(user, 0x0f, {9, 3, 5}, "b")},
       1,
       0,
       {"b/f collides at disc_user:0x11-0x12 with a/f"},
       "disc_user:0x11-0x12"},
      {"an overlay over a guard only",
       {sparse(user, 0x10, {1, 2}, {{0, {3}}}, "a")},
       {overlay(user, 0x11, {9}, "b")},
       1,
       1,
       {},
       ""},
      {"the same overlay twice", {}, {overlay(raw, 4, {1, 2}, "a"), overlay(raw, 4, {1, 2}, "a")}, 0, 1, {}, ""},
      {"overlapping overlays with equal bytes",
       {},
       {overlay(raw, 4, {1, 2}, "a"), overlay(raw, 5, {2, 3}, "b")},
       0,
       2,
       {},
       ""},
      {"overlapping overlays that differ",
       {},
       {overlay(raw, 4, {1, 2}, "a"), overlay(raw, 5, {7, 3}, "b")},
       0,
       1,
       {"b/f collides at disc_raw:0x5-0x6 with a/f"},
       "disc_raw:0x5-0x6"},
  };
  for (const Case& c : cases) {
    ModResolution plan;
    plan.writes = c.writes;
    plan.overlays = c.overlays;
    // Works in place: it removes entries from the plan's lists and adds to its errors and
    // diagnostics, so each row gets a plan of its own.
    mod_merge_plan(plan);
    EXPECT_EQ(plan.writes.size(), c.kept_writes) << c.what;
    EXPECT_EQ(plan.overlays.size(), c.kept_overlays) << c.what;
    EXPECT_EQ(plan.errors, c.errors) << c.what;
    // The rows with an invalid write stop here as well. They do have an error, but it concerns a
    // single write, so there is no site and no second package to compare.
    if (c.site.empty()) continue;
    ASSERT_EQ(plan.diagnostics.size(), 1u) << c.what;
    EXPECT_EQ(plan.diagnostics[0].message, c.errors[0]) << c.what;
    EXPECT_EQ(plan.diagnostics[0].site, c.site) << c.what;
    // package is the side that was refused, the later one, and other_package the side that already
    // held the bytes. The message names them in the same order.
    EXPECT_EQ(plan.diagnostics[0].package, "b") << c.what;
    EXPECT_EQ(plan.diagnostics[0].other_package, "a") << c.what;
  }

  // Plugins: the same activation twice is one; another side's is refused.
  ModResolution plan;
  // Id, package and feature; the flags not listed are false. The second entry folds into the
  // first, and the third clashes because another package and feature ask for the same id, so one
  // activation is left.
  plan.plugins = {{"x", "a", "f"}, {"x", "a", "f"}, {"x", "b", "g"}};
  mod_merge_plan(plan);
  EXPECT_EQ(plan.plugins.size(), 1u);
  EXPECT_EQ(plan.errors, std::vector<std::string>{"b/g collides at plugin:x with a/f"});
  ASSERT_EQ(plan.diagnostics.size(), 1u);
  EXPECT_EQ(plan.diagnostics[0].site, "plugin:x");
}

// ---- Resolution on mods folders -----------------------------------------------------

TEST(Resolution, AnEmptyPlanIsOkWithOneLine) {
  Mods mods;
  mods.add("idle", "1.0.0", any_title("idle", "", "1.0.0"));
  mods.scan();
  // The second argument, "e", appears nowhere in the expected text, while the third becomes the
  // source_disc line. The package is installed but not switched on, so it adds nothing and the
  // fingerprint is that of the one line.
  const ModResolution plan = mods.manager.resolve("GAME_000.01", "e", "d", false);
  EXPECT_TRUE(plan.ok);
  EXPECT_EQ(plan.fingerprint, sha_of("source_disc=d\n"));
  EXPECT_TRUE(plan.packages.empty());
}

TEST(Resolution, PackageWalkAndItsMessages) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> packages;  // id, manifest
    std::vector<std::string> enabled;
    std::vector<std::string> errors;
    // Left empty in the rows that fail: a refused plan gives up its package list, even for
    // packages that had passed their own checks.
    std::vector<std::string> order;  // of a plan that is ok
    std::string pinned = "";         // a version the selection of "a" pins
  };
  const std::string targeted =
      "format_version = 11\nid = \"t\"\nversion = \"1.0.0\"\nname = \"t\"\n"
      "[[target]]\ngame_id = \"OTHER\"\n";
  // In the ordering row b comes first by id, then c pulls in d ahead of itself, giving b, d, c. A
  // [[dependency]] does not switch its package on: with d off the plan fails. In the cycle the
  // walk reports a once and adds no second message when it comes to b.
  const std::vector<Case> cases = {
      {"\"*\" with empty hashes matches every image", {{"a", any_title("a")}}, {"a"}, {}, {"a"}},
      {"another game id", {{"t", targeted}}, {"t"}, {"package does not target this game/image: t"}, {}},
      {"a pinned version that is not installed",
       {{"a", any_title("a")}},
       {"a"},
       {"selected package/version is not installed: a"},
       {},
       "9.9.9"},
      {"dependencies first, the rest by id",
       {{"c", any_title("c", "[[dependency]]\nid = \"d\"\n")}, {"b", any_title("b")}, {"d", any_title("d")}},
       {"c", "b", "d"},
       {},
       {"b", "d", "c"}},
      {"a dependency that is off",
       {{"c", any_title("c", "[[dependency]]\nid = \"d\"\n")}, {"d", any_title("d")}},
       {"c"},
       {"c requires enabled package d"},
       {}},
      {"a dependency's version",
       {{"c", any_title("c", "[[dependency]]\nid = \"d\"\nversion = \">=2.0.0\"\n")}, {"d", any_title("d")}},
       {"c", "d"},
       {"c requires d >=2.0.0"},
       {}},
      {"a conflict",
       {{"c", any_title("c", "conflicts = [\"d\"]\n")}, {"d", any_title("d")}},
       {"c", "d"},
       {"c conflicts with d"},
       {}},
      {"one cycle message",
       {{"a", any_title("a", "[[dependency]]\nid = \"b\"\n")}, {"b", any_title("b", "[[dependency]]\nid = \"a\"\n")}},
       {"a", "b"},
       {"dependency cycle includes a"},
       {}},
      {"an unregistered built-in resolver",
       {{"r", any_title("r", "resolver = \"builtin:nope\"\n")}},
       {"r"},
       {"r: built-in resolver is unavailable: nope"},
       {}},
  };
  for (const Case& c : cases) {
    Mods mods;
    // c refers to an element of the vector, so its distance from data() is the row's index, and
    // the folders become m0, m1 and so on.
    mods.root = case_dir() / (std::string("m") + std::to_string(&c - cases.data()));
    for (const auto& [id, text] : c.packages) mods.add(id, "1.0.0", text);
    mods.scan();
    for (const std::string& id : c.enabled) mods.enable(id);
    if (!c.pinned.empty()) mods.manager.selections["a"].version = c.pinned;
    const ModResolution plan = mods.resolve();
    EXPECT_EQ(plan.errors, c.errors) << c.what;
    EXPECT_EQ(plan.ok, c.errors.empty()) << c.what;
    std::vector<std::string> order;
    for (const ModPackage* p : plan.packages) order.push_back(p->id);
    EXPECT_EQ(order, c.order) << c.what;
    if (!plan.ok) EXPECT_TRUE(plan.fingerprint.empty()) << c.what;
  }
}

TEST(Resolution, ContributionsAndTheirFailures) {
  // Static, so the resolver below can count its runs without capturing a local that might be gone
  // while the registration still stands.
  static int calls = 0;
  // Reports its own error and returns false. The row that uses it expects this message alone, so
  // the caller must not add a general one on top.
  mod_register_builtin_resolver(
      "test.fails", [](const ModPackage&, const ModSelection&, const ModBuiltinResolverContext&, std::vector<Write>&,
                       std::vector<std::string>& errors) {
        errors.push_back("no table for this build");
        return false;
      });
  mod_register_builtin_resolver(
      "test.silent", [](const ModPackage&, const ModSelection&, const ModBuiltinResolverContext& c,
                        std::vector<Write>& writes, std::vector<std::string>&) {
        calls++;
        EXPECT_EQ(c.packages->count("s"), 1u);
        // "legacy" is the feature name that stands for a package without [[feature]] tables. The
        // same name turns up in the committed plan's text as feature:legacy=enabled.
        writes.push_back(dense(ModPatchTarget::main_exe, 0x80010000, {1}, {2}, "s", "legacy"));
        return true;
      });
  // Has to come before the resolves below. The two plugin rows differ just in the id they ask for,
  // so the result depends on this registration.
  ASSERT_EQ(psx_mod_register_activation_plugin("test.resolve.plugin", [](int) {}), 1);
  const std::string features = "[[feature]]\nid = \"f\"\nname = \"F\"\n";
  const auto feature_style = [&](const std::string& id, const std::string& rest) {
    return "format_version = 11\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id + "\"\n" + rest +
           "[[target]]\ngame_id = \"*\"\n" + features;
  };
  struct Case {
    const char* what;
    std::string id;
    std::string manifest;
    // Both hooks may be empty, and the loop tests them before the call. A payload has to be in
    // place for the scan, while the changes in after must come later, so that resolve is what
    // finds them.
    std::function<void(const fs::path&)> files;  // into the version folder, before the scan
    std::function<void(const fs::path&)> after;  // after the scan
    bool feature;                                // enable feature f, else the package switch
    std::vector<std::string> errors;
  };
  // The changed payload, PAYLOAD?, has the same eight-byte length, so a check of the size would
  // let it through; the hash has to catch it.
  const std::string payload = "PAYLOAD!";
  const std::string overlay =
      "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = 16\nfile = \"o.bin\"\n"
      "sha256 = \"" +
      sha_of(payload) + "\"\n";
  // The target names a disc hash of 64 d's, the same text the loop passes to resolve() as the
  // source disc, so these packages match and the row gets as far as its payload.
  const auto pinned_disc = [](const std::string& id, const std::string& rest) {
    return "format_version = 11\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id + "\"\n" +
           "[[target]]\ngame_id = \"*\"\ndisc_sha256 = \"" + std::string(64, 'd') + "\"\n" +
           "[[feature]]\nid = \"f\"\nname = \"F\"\n" + rest;
  };
  const auto delta = [](const fs::path& v) { write_text(v / "x.vcdiff", "delta"); };
  // The patch hash is that of the text delta() writes, so the file itself is accepted. The row
  // puts this block into one manifest twice, and the message then names the package twice: two
  // providers are refused even within one package.
  const std::string derived = "[[derived_disc]]\npatch = \"x.vcdiff\"\npatch_sha256 = \"" + sha_of("delta") +
                              "\"\noutput_size = 10\noutput_sha256 = \"" + std::string(64, 'e') + "\"\n";
  const std::vector<Case> cases = {
      {"a failing built-in resolver's error alone",
       "r",
       any_title("r", "resolver = \"builtin:test.fails\"\n"),
       {},
       {},
       false,
       {"no table for this build"}},
      {"a built-in resolver's writes", "s", any_title("s", "resolver = \"builtin:test.silent\"\n"), {}, {}, false, {}},
      {"a changed payload",
       "o",
       pinned_disc("o", overlay),
       [&](const fs::path& v) { write_text(v / "o.bin", payload); },
       [&](const fs::path& v) { write_text(v / "o.bin", "PAYLOAD?"); },
       true,
       {"o/f: overlay payload changed after installation"}},
      {"a payload gone",
       "o",
       pinned_disc("o", overlay),
       [&](const fs::path& v) { write_text(v / "o.bin", payload); },
       [&](const fs::path& v) { fs::remove(v / "o.bin"); },
       true,
       {"o/f: cannot open " + std::string()}},
      {"an unregistered plugin",
       "u",
       feature_style("u", "") + "[[plugin]]\nfeature = \"f\"\nid = \"test.none\"\n",
       {},
       {},
       true,
       {"u/f: trusted plugin is unavailable: test.none"}},
      {"a registered plugin",
       "u",
       feature_style("u", "") + "[[plugin]]\nfeature = \"f\"\nid = \"test.resolve.plugin\"\n",
       {},
       {},
       true,
       {}},
      {"a required resource not selected",
       "q",
       feature_style("q", "") + "[[resource]]\nfeature = \"f\"\nid = \"rom\"\nlabel = \"ROM\"\nrequired = true\n",
       {},
       {},
       true,
       {"q/f: required resource not selected: rom"}},
      {"two derived discs of one package",
       "dd",
       any_title("dd", derived + derived),
       delta,
       {},
       false,
       {"more than one derived-disc provider is active: dd, dd"}},
  };
  for (const Case& c : cases) {
    Mods mods;
    mods.root = case_dir() / (std::string("m") + std::to_string(&c - cases.data()));
    const fs::path version = mods.root / "installed" / c.id / "1.0.0";
    if (c.files) c.files(version);
    mods.add(c.id, "1.0.0", c.manifest);
    mods.scan();
    if (c.after) c.after(version);
    if (c.feature)
      mods.enable(c.id, "f");
    else
      mods.enable(c.id);
    const ModResolution plan = mods.manager.resolve("GAME_000.01", "", std::string(64, 'd'), false);
    // This message goes on with a path that depends on the test folder, so just its start is
    // compared. The row is found by its description: change the text there and here together, or
    // the row falls through to the exact comparison.
    if (std::string(c.what) == "a payload gone") {
      ASSERT_EQ(plan.errors.size(), 1u);
      EXPECT_EQ(plan.errors[0].rfind("o/f: cannot open ", 0), 0u) << plan.errors[0];
    } else {
      EXPECT_EQ(plan.errors, c.errors) << c.what;
    }
    EXPECT_EQ(plan.ok, c.errors.empty()) << c.what;
    if (!plan.ok) {
      // A failed plan must hand out nothing, so that a caller who overlooks ok cannot apply half
      // of it. The errors are what remains.
      EXPECT_TRUE(plan.writes.empty() && plan.overlays.empty() && plan.plugins.empty() && plan.resources.empty() &&
                  plan.derived_discs.empty() && plan.packages.empty() && plan.fingerprint.empty())
          << c.what;
    }
  }
  // One run for the one row that enables package s: a single resolve() must not call a built-in
  // resolver twice.
  EXPECT_EQ(calls, 1);
}

TEST(Resolution, RequirementsSwitchFeaturesOnOrFailThePlan) {
  Mods mods;
  // Ends inside the [[target]] table, so id and name are put in front of it in the manifests
  // below; behind it they would be read as keys of the target.
  const std::string base = "format_version = 11\nversion = \"1.0.0\"\n[[target]]\ngame_id = \"*\"\n";
  // The insertion places the feature key right behind the [[patch]] header, which ties the write
  // to core. The write then shows up in the plan just when core is active.
  mods.add("lib", "1.0.0",
           "id = \"lib\"\nname = \"lib\"\n" + base + "[[feature]]\nid = \"core\"\nname = \"Core\"\n" +
               patch(0x80010000, "00", "01").insert(std::string("[[patch]]\n").size(), "feature = \"core\"\n"));
  mods.add("app", "1.0.0",
           "id = \"app\"\nname = \"app\"\n" + base + "[[feature]]\nid = \"main\"\nname = \"Main\"\n" +
               "[[requirement]]\nfeature = \"main\"\npackage = \"lib\"\nrequires_feature = \"core\"\n" +
               "[[requirement]]\nfeature = \"main\"\npackage = \"gone\"\nrequires_feature = \"x\"\n");
  mods.scan();
  // lib is left alone on purpose. Its feature core may come on through the requirement and nothing
  // else, unlike a [[dependency]], which wants the package enabled already.
  mods.enable("app", "main");
  ModResolution plan = mods.resolve();
  ASSERT_EQ(plan.implicit_features.size(), 1u);
  EXPECT_EQ(plan.implicit_features[0].package, "lib");
  EXPECT_EQ(plan.implicit_features[0].required_by_feature, "main");
  // The unmet one is an error in its full words, never its note key.
  const std::string unmet = "app/main requires gone/x, but package gone is not in this build's mod catalog";
  EXPECT_EQ(plan.errors, std::vector<std::string>{unmet});
  ASSERT_EQ(plan.diagnostics.size(), 1u);
  EXPECT_EQ(plan.diagnostics[0].message, unmet);
  EXPECT_FALSE(plan.ok);

  // Met: the required feature's write is in the plan, and the plan form of
  // feature_option_value reads the plan's selections.
  mods.add("gone", "1.0.0", "id = \"gone\"\nname = \"gone\"\n" + base + "[[feature]]\nid = \"x\"\nname = \"X\"\n");
  mods.scan();
  // Needed again because scan() replaced the manager along with its selections.
  mods.enable("app", "main");
  plan = mods.resolve();
  ASSERT_TRUE(plan.ok) << plan.errors[0];
  ASSERT_EQ(plan.writes.size(), 1u);
  EXPECT_EQ(plan.writes[0].package, "lib");
  // The implied switch is recorded in the plan's own copy of the selections. The manager's stay as
  // the user left them, so a requirement does not turn into a lasting choice.
  EXPECT_TRUE(plan.selections.at("lib").features.at("core").enabled);
  EXPECT_EQ(mods.manager.selections.count("lib"), 0u);  // resolve is const
}

TEST(Resolution, PreviewLoadsNoPreparerMedia) {
  Mods mods;
  const std::string rom(64, 'R');
  const fs::path rom_file = case_dir() / "rom.bin";
  write_text(rom_file, rom);
  // The resource's size and hash fit the 64-byte file, and the overlay takes its first 8 bytes
  // with a hash of their own. expected_sha256 is a made-up text of 64 a's, and the committed
  // resolve still succeeds: it does not compare that value.
  const std::string manifest =
      "format_version = 11\nid = \"prep\"\nversion = \"1.0.0\"\nname = \"prep\"\nprepare = \"test.never\"\n"
      "[[target]]\ngame_id = \"*\"\ndisc_sha256 = \"" +
      std::string(64, 'd') +
      "\"\n"
      "[[feature]]\nid = \"f\"\nname = \"F\"\n"
      "[[resource]]\nfeature = \"f\"\nid = \"rom\"\nlabel = \"ROM\"\nsize = 64\nsha256 = \"" +
      sha_of(rom) +
      "\"\n"
      "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = 0\nresource = \"rom\"\nsize = 8\n"
      "sha256 = \"" +
      sha_of(rom.substr(0, 8)) + "\"\nexpected_sha256 = \"" + std::string(64, 'a') + "\"\n";
  mods.add("prep", "1.0.0", manifest);
  mods.scan();
  mods.enable("prep", "f");
  mods.manager.selections["prep"].features["f"].resources["rom"] = rom_file.string();
  fs::remove(rom_file);  // loading it now would fail the plan
  // With preview set the plan stays ok although the file is gone. The resource and the overlay fed
  // from it are left out and raise no error, so a preview says nothing about whether the media can
  // be read.
  ModResolution plan = mods.manager.resolve("GAME_000.01", "", std::string(64, 'd'), true);
  EXPECT_TRUE(plan.ok) << (plan.errors.empty() ? "" : plan.errors[0]);
  EXPECT_TRUE(plan.resources.empty());
  EXPECT_TRUE(plan.overlays.empty());

  // Committed: the media are read once, shared by the resource and the overlay.
  write_text(rom_file, rom);
  plan = mods.manager.resolve("GAME_000.01", "", std::string(64, 'd'), false);
  ASSERT_TRUE(plan.ok) << plan.errors[0];
  ASSERT_EQ(plan.resources.size(), 1u);
  ASSERT_EQ(plan.overlays.size(), 1u);
  // Eight of the file's 64 bytes, from its start: the overlay holds its own slice, while the
  // resource keeps the full contents.
  EXPECT_EQ(plan.overlays[0].payload, std::vector<uint8_t>(8, 'R'));
  ASSERT_TRUE(plan.resources[0].bytes);
  EXPECT_EQ(plan.resources[0].bytes->size(), 64u);
}

// ---- The start-up commit and netplay's fingerprint, in process ------------------------

TEST(ModCommit, PortableFingerprintIsTheCommittedOne) {
  const fs::path dir = case_dir();
  write_text(dir / "mods" / "installed" / "fx" / "1.0.0" / "manifest.toml",
             any_title("fx", "save_compatibility = \"isolated\"\n"));
  // Both files must exist before mod_runtime_init, which takes the folder's state from here. The
  // test makes no selection through the API.
  write_text(dir / "mods" / "state.toml", "format_version = 2\n[[package]]\nid = \"fx\"\nenabled = true\n");
  ASSERT_EQ(mod_runtime_init(dir.string().c_str()), 1);
  const std::vector<uint8_t> exe(2048, 0x11);
  // Stands in for reading the game image. It ignores the path, so "game.exe" below need not exist,
  // and it reports no disc, which is why the expected text has an empty source_disc.
  mod_runtime_set_title("GAME_000.01", [&](const std::string&, std::vector<uint8_t>* out, bool* is_disc, std::string*) {
    *out = exe;
    *is_disc = false;
    return true;
  });
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(mod_runtime_commit_plan("", exe), 1);
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string fp = mod_runtime_session_plan_fingerprint();
  ASSERT_EQ(fp.size(), 64u) << err;
  // Compares the whole of stderr, so an extra line from the commit fails the test as well.
  EXPECT_EQ(err, "tolvane: mod plan " + fp + " (1 package(s))\n");
  EXPECT_EQ(mod_runtime_savestate_scope(), fp);  // the package keeps its saves apart
  EXPECT_EQ(fp, sha_of("source_disc=\nfx@1.0.0\nfeature:legacy=enabled\n"));
  std::string error;
  EXPECT_EQ(mod_runtime_plan_fingerprint_portable("game.exe", &error), fp) << error;
  EXPECT_TRUE(mod_runtime_prepare_resources("game.exe", &error)) << error;

  // A package aimed at another title: no fingerprint, the error instead,
  // and the commit stops the start with it.
  write_text(
      dir / "mods" / "installed" / "fx" / "1.0.0" / "manifest.toml",
      "format_version = 11\nid = \"fx\"\nversion = \"1.0.0\"\nname = \"fx\"\n[[target]]\ngame_id = \"OTHER_01\"\n");
  // Initialises again so that the rewritten manifest is read. state.toml is unchanged and still
  // enables fx, which is what makes the wrong target an error and not a package to skip.
  ASSERT_EQ(mod_runtime_init(dir.string().c_str()), 1);
  EXPECT_EQ(mod_runtime_plan_fingerprint_portable("game.exe", &error), "");
  EXPECT_EQ(error, "package does not target this game/image: fx");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(mod_runtime_commit_plan("", exe), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "tolvane: mod plan: package does not target this game/image: fx\n");
  // Nothing may be left of the first, successful commit: an old scope would file new savestates
  // under a plan that is not running.
  EXPECT_EQ(mod_runtime_session_plan_fingerprint(), "");
  EXPECT_EQ(mod_runtime_savestate_scope(), "");
}

// ---- Through the program on the demo disc -----------------------------------------------

namespace {
// A named array with static storage, because a string literal cannot be a template argument.
constexpr char kTag[] = "mods_plan_program";
using PlanProgram = DemoProgramSuite<kTag>;

// Five frames without a window or a sound device, with the memory cards in a folder beside the
// program so that runs do not touch a user's cards. Checks that the process could be run; the exit
// code is left to the caller.
PlatProcessResult run_demo(const fs::path& program, const std::vector<std::string>& env = {}) {
  PlatProcessResult r;
  std::vector<std::string> e = {"PSX_TEST_MAX_FRAMES=5", "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};
  e.insert(e.end(), env.begin(), env.end());
  EXPECT_TRUE(plat_process_run({program.string(), "--headless", "--memcard-dir",
                                (program.parent_path() / "cards").string(), kestrova_testdata("demo/demo.cue")},
                               e, 120000, &r));
  return r;
}
}  // namespace

TEST_F(PlanProgram, ThePlanDecidesTheStart) {
  const fs::path program = dir_ / "kestrova";
  kestrova_place_program(KESTROVA_PROGRAM, program);
  const fs::path mods = dir_ / "mods";
  const std::string base = "format_version = 11\nversion = \"1.0.0\"\n";
  // Without game.toml the title has no id: a package for GAME_000.01 does
  // not target it.
  write_text(mods / "installed" / "aimed" / "1.0.0" / "manifest.toml", manifest_for("aimed", "1.0.0"));
  write_text(mods / "state.toml", "format_version = 2\n[[package]]\nid = \"aimed\"\nenabled = true\n");
  PlatProcessResult r = run_demo(program);
  // A refused plan ends the program with its own exit code before emulation starts, so the output
  // must also lack the line that counts the frames run.
  EXPECT_EQ(r.exit_code, 6) << r.output;
  EXPECT_NE(r.output.find("tolvane: mod plan: package does not target this game/image: aimed\n"), std::string::npos)
      << r.output;
  EXPECT_EQ(r.output.find("tolvane: ran "), std::string::npos) << r.output;

  // A feature switched on by another package's requirement, in an
  // isolated package: the lines, the run, and slot files scoped by the plan.
  fs::remove_all(mods / "installed" / "aimed");
  write_text(mods / "installed" / "lib" / "1.0.0" / "manifest.toml",
             "id = \"lib\"\nname = \"lib\"\nsave_compatibility = \"isolated\"\n" + base +
                 "[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"core\"\nname = \"Core\"\n");
  write_text(mods / "installed" / "app" / "1.0.0" / "manifest.toml",
             "id = \"app\"\nname = \"app\"\n" + base + "[[target]]\ngame_id = \"*\"\n" +
                 "[[feature]]\nid = \"main\"\nname = \"Main\"\n" +
                 "[[requirement]]\nfeature = \"main\"\npackage = \"lib\"\nrequires_feature = \"core\"\n");
  // lib is not mentioned at all. It has to come in through app's requirement, and still count as
  // one of the two packages in the plan line.
  write_text(mods / "state.toml",
             "format_version = 2\n[[package]]\nid = \"app\"\n[[feature]]\npackage_id = \"app\"\nid = \"main\"\n"
             "enabled = true\n");
  // Frame 3 lies within the five frames of the run, so the slot file is written before the program
  // ends.
  r = run_demo(program, {"PSX_TEST_SAVE_AT_FRAME=3"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("tolvane: mod feature lib/core activated implicitly (required by app/main)\n"),
            std::string::npos)
      << r.output;
  const size_t at = r.output.find("tolvane: mod plan ");
  ASSERT_NE(at, std::string::npos) << r.output;
  // The prefix, trailing space included, is 18 characters long, and the fingerprint's 64 digits
  // follow it. That space also keeps the search from matching the error form, which has a colon
  // after "plan".
  const std::string fp = r.output.substr(at + 18, 64);
  EXPECT_EQ(r.output.substr(at + 18 + 64, 16), " (2 package(s))\n") << r.output;
  EXPECT_NE(r.output.find("tolvane: ran 5 frames"), std::string::npos) << r.output;
  bool scoped = false;
  std::error_code ec;
  // With ec a folder that cannot be opened gives an empty walk instead of an exception, and the
  // test then fails on scoped with the program's output shown.
  for (const auto& e : fs::recursive_directory_iterator(dir_, ec)) {
    const std::string name = e.path().filename().string();
    // lib, though switched on implicitly, is marked isolated, and that is enough to put the plan's
    // fingerprint into the slot's file name.
    if (name.find("_mods_" + fp + "_slot00.pst") != std::string::npos) scoped = true;
  }
  EXPECT_TRUE(scoped) << r.output;
}

TEST(ModCommit, NetplayNeedsVerifiedResources) {
  const fs::path dir = case_dir();
  const fs::path version = dir / "mods" / "installed" / "tex" / "1.0.0";
  write_text(version / "pack.txt", "a texture pack's list");
  // The resource has a default file but declares neither size nor sha256, which is the gap the
  // netplay rule looks for.
  write_text(version / "manifest.toml",
             "format_version = 11\nid = \"tex\"\nversion = \"1.0.0\"\nname = \"tex\"\n[[target]]\ngame_id = \"*\"\n"
             "[[feature]]\nid = \"f\"\nname = \"F\"\n"
             "[[resource]]\nfeature = \"f\"\nid = \"pack\"\nlabel = \"Pack\"\ndefault = \"pack.txt\"\n");
  write_text(dir / "mods" / "state.toml",
             "format_version = 2\n[[package]]\nid = \"tex\"\n[[feature]]\npackage_id = \"tex\"\nid = \"f\"\n"
             "enabled = true\n");
  ASSERT_EQ(mod_runtime_init(dir.string().c_str()), 1);
  const std::vector<uint8_t> exe(2048, 0x22);
  mod_runtime_set_title("", [&](const std::string&, std::vector<uint8_t>* out, bool* is_disc, std::string*) {
    *out = exe;
    *is_disc = false;
    return true;
  });
  const std::string need = "tex/f: netplay requires a verified size and SHA-256 for resource pack";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(mod_runtime_commit_plan("", exe, false), 1);  // a path is enough alone
  // The same plan, now for netplay: a path says nothing about whether two machines hold the same
  // contents, so the commit is refused.
  EXPECT_EQ(mod_runtime_commit_plan("", exe, true), 0);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Searched for and not compared whole, because the first commit's output is in the same capture.
  EXPECT_NE(err.find("tolvane: mod plan: " + need + "\n"), std::string::npos) << err;
  std::string error;
  // Takes no netplay flag and still applies the netplay rule, since its fingerprint is meant for
  // comparison with another machine.
  EXPECT_EQ(mod_runtime_plan_fingerprint_portable("game.exe", &error), "");
  EXPECT_EQ(error, need);
  // Replaces the reader above, which refers to the local exe, before that vector goes out of
  // scope.
  mod_runtime_set_title("", {});
}
