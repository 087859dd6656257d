// The native plugin registry (registration from static initialisers, the id
// rule, one callback per kind, instruction sites) and the plugin audit, in
// process and through the program's --audit-mod-plugins mode.
#include "runtime/host/host_session.h"
#include "runtime/mods/mod_packages.h"
#include "runtime/mods/mod_plugins.h"
#include "runtime/platform/platform_process.h"
#include "tests/mods/mods_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace TolvaneV4;
using namespace mods_test;

namespace {

// Registers empty callbacks under test ids and reads the registry back, then compares the
// registered ids with those that plugin manifests declare. The callbacks do nothing because these
// tests look only at return codes, stored pointers and printed text. The registry is shared by the
// whole test process, so ids from earlier tests are still in it, and in-process checks take the
// current id list instead of a fixed number. The child program has its own registry with only its
// built-in plugins, which is why the checks on its output can use the fixed count of 12.
void on_activate(int) {}
// Same signature as on_activate but another function, which gives the conflict test a different
// pointer to offer for an id that is already taken.
void on_activate_other(int) {}
void on_vblank() {}
int on_option(const char*, const char*) { return 1; }
void on_reset() {}
void on_instruction(CPUState*, uint32_t) {}

// Registered before main, like the built-in plugins: the registry must
// already work while this file's static initialisers run, whatever the
// order of the files' initialisers.
const int kStaticRegistration = psx_mod_register_vblank_plugin("test.static-init", on_vblank);

}  // namespace

// The return value was stored before main and the lookup happens now. Both are checked because a
// registry whose storage was constructed after this file's initialiser could accept the call and
// then lose the entry.
TEST(ModPluginRegistry, StaticInitialiserRegistrationIsSeen) {
  EXPECT_EQ(kStaticRegistration, 1);
  EXPECT_TRUE(mod_plugin_registered("test.static-init"));
}

TEST(ModPluginRegistry, RefusesBadIdsAndNullOrConflictingCallbacks) {
  // Each string breaks the id rule in its own way: empty, an upper-case letter, a dot at the
  // start, a dot at the end, a space, a slash.
  for (const char* bad : {"", "Upper", ".lead", "trail.", "with space", "a/b"})
    EXPECT_EQ(psx_mod_register_activation_plugin(bad, on_activate), 0) << bad;
  // A null id is a case apart from the empty string: it has to be refused before anything reads it
  // as text.
  EXPECT_EQ(psx_mod_register_activation_plugin(nullptr, on_activate), 0);
  // The id is well formed here, so the null callback is the only reason for the refusal. The next
  // call does the same for an instruction site.
  EXPECT_EQ(psx_mod_register_vblank_plugin("test.null", nullptr), 0);
  EXPECT_EQ(psx_mod_register_instruction_plugin("test.null", 0x80010000u, 0, nullptr), 0);
  // A refused call must leave no trace. If the entry were created before the callback was checked,
  // "test.null" would show up here, and the audit would list it as a plugin that no manifest
  // declares.
  EXPECT_FALSE(mod_plugin_registered("test.null"));
  EXPECT_FALSE(mod_plugin_registered("Upper"));

  // Registering is idempotent for one pair of id and callback: the first call and its exact repeat
  // both give 1, and only a different callback for the same kind gives 0.
  EXPECT_EQ(psx_mod_register_activation_plugin("test.one", on_activate), 1);
  EXPECT_EQ(psx_mod_register_activation_plugin("test.one", on_activate), 1);        // the same again
  EXPECT_EQ(psx_mod_register_activation_plugin("test.one", on_activate_other), 0);  // a second plugin, same id
  // The refused third call must not have replaced the callback stored by the first.
  EXPECT_EQ(mod_plugin_find("test.one")->activation, on_activate);
}

// Callbacks of different kinds under one id share a single ModPluginEntry, one slot for each kind.
// Instruction sites are a list instead, so one id can hold several of them, even with the same
// callback.
TEST(ModPluginRegistry, OneIdCollectsEveryKindAndItsSites) {
  const char* id = "kestrova.test-all";
  EXPECT_EQ(psx_mod_register_activation_plugin(id, on_activate), 1);
  EXPECT_EQ(psx_mod_register_vblank_plugin(id, on_vblank), 1);
  EXPECT_EQ(psx_mod_register_option_changed_plugin(id, on_option), 1);
  EXPECT_EQ(psx_mod_register_session_reset_plugin(id, on_reset), 1);
  EXPECT_EQ(psx_mod_register_instruction_plugin("kestrova.test-sites", 0x8007EC9Cu, 0x0580FFC9u, on_instruction), 1);
  EXPECT_EQ(psx_mod_register_instruction_plugin("kestrova.test-sites", 0x8007F8C4u, 0x0580FFD6u, on_instruction), 1);
  // An exact repeat of the second site. It returns 1 but adds nothing, so three calls leave two
  // sites.
  EXPECT_EQ(psx_mod_register_instruction_plugin("kestrova.test-sites", 0x8007F8C4u, 0x0580FFD6u, on_instruction), 1);
  const ModPluginEntry* all = mod_plugin_find(id);
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->vblank, on_vblank);
  EXPECT_EQ(all->option_changed, on_option);
  EXPECT_EQ(all->session_reset, on_reset);
  const ModPluginEntry* sites = mod_plugin_find("kestrova.test-sites");
  ASSERT_NE(sites, nullptr);
  // The size is asserted before element 1 is read. Sites keep the order of registration, so index
  // 1 is the site at 0x8007F8C4.
  ASSERT_EQ(sites->instruction_sites.size(), 2u);
  EXPECT_EQ(sites->instruction_sites[1].address, 0x8007F8C4u);
  EXPECT_EQ(sites->instruction_sites[1].expected_word, 0x0580FFD6u);

  const std::vector<std::string> ids = mod_registered_plugin_ids();
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  // Only membership is checked, since other tests in the process add ids of their own to the same
  // list.
  for (const char* want : {"kestrova.test-all", "kestrova.test-sites", "test.static-init"})
    EXPECT_NE(std::find(ids.begin(), ids.end(), want), ids.end()) << want;
}

namespace {

// A fixture folder: good manifests at two depths, one broken one, a stray
// file of another name.
fs::path audit_fixture(bool with_error) {
  // The two variants get separate folders, so one test can build both and pass them to the same
  // audit.
  const fs::path d = case_dir() / (with_error ? "bad" : "good");
  // With the next line this gives two valid manifests, one two folders down and one four, so a
  // search of fixed depth would miss one.
  write_text(d / "a" / "1.0.0" / "manifest.toml", manifest_for("a", "1.0.0"));
  write_text(d / "deep" / "er" / "b" / "2.0.0" / "manifest.toml", manifest_for("b", "2.0.0"));
  // Valid TOML but not a manifest. A search that took any .toml file would report an error for it
  // and spoil the expected error counts.
  write_text(d / "notes.toml", "not = \"a manifest\"\n");
  // Only the id "C" is at fault, and the audit reports it as an invalid package id. The bad
  // variant therefore yields two valid manifests and one error.
  if (with_error) write_text(d / "c" / "manifest.toml", manifest_for("C", "1.0.0"));
  return d;
}

}  // namespace

TEST(ModPluginAudit, CountsManifestsReportsErrorsAndUndeclaredIds) {
  // Gives the audit a known undeclared id even when this test is run alone.
  ASSERT_EQ(psx_mod_register_vblank_plugin("test.audit-registered", on_vblank), 1);
  const fs::path good = audit_fixture(false), bad = audit_fixture(true);
  const fs::path missing = case_dir() / "missing";
  // Two valid manifests from each fixture make four: the same packages a and b in two folders are
  // counted twice and are not an error. The missing folder adds an error but does not stop the
  // audit.
  const ModPluginAudit a = mod_audit_registered_plugins({good, bad, missing});
  EXPECT_EQ(a.manifests, 4u);
  EXPECT_TRUE(a.declared.empty());  // none of these manifests declares a plugin
  const std::string broken = (bad / "c" / "manifest.toml").string();
  // Asserted before indexing. Errors follow the order of the folders passed in, so the broken
  // manifest comes before the missing folder.
  ASSERT_EQ(a.errors.size(), 2u);
  // The manifest's path stands twice in front of the message, while an error about a folder,
  // checked next, carries its path once.
  EXPECT_EQ(a.errors[0], broken + ": " + broken + ": invalid package id");
  EXPECT_EQ(a.errors[1], missing.string() + ": not a directory");
  EXPECT_NE(std::find(a.undeclared.begin(), a.undeclared.end(), "test.audit-registered"), a.undeclared.end());
  // The vectors are compared element by element, so the undeclared list must also be in the sorted
  // order of the registry's list.
  EXPECT_EQ(a.undeclared, mod_registered_plugin_ids());  // nothing is declared, so every id is undeclared
}

// The mode's own printing, in this process, where a test has registered an
// id that no manifest declares.
TEST(ModPluginAudit, RegisteredIdNoManifestDeclaresFailsTheAudit) {
  ASSERT_EQ(psx_mod_register_session_reset_plugin("test.audit-undeclared", on_reset), 1);
  // The options are filled in directly, so this test covers the mode itself and not the parsing of
  // the command line.
  HostOptions o;
  o.audit_mod_plugins = true;
  o.audit_mod_plugin_folders = {audit_fixture(false).string()};
  ::testing::internal::CaptureStdout();
  const int code = host_run_mod_plugin_audit(o);
  const std::string out = ::testing::internal::GetCapturedStdout();
  // Both manifests are valid, so the failure comes from undeclared ids alone. The later check that
  // no "manifest error" was printed confirms this.
  EXPECT_EQ(code, 1);
  // Read at run time because the number depends on which tests ran before this one in the same
  // process.
  const size_t registered = mod_registered_plugin_ids().size();
  EXPECT_NE(out.find("mod plugin audit: 2 manifest(s), 0 declared id(s), " + std::to_string(registered) +
                     " registered id(s)\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("  UNDECLARED (can never run): test.audit-undeclared\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("manifest error"), std::string::npos) << out;
  EXPECT_NE(out.find("mod plugin audit: FAIL\n"), std::string::npos) << out;
}

namespace {

// The bundled packages the build puts beside the program: they declare
// the program's built-in plugins.
fs::path bundled_folder() { return fs::path(KESTROVA_PROGRAM).parent_path() / "mods" / "bundled"; }

// The arguments follow the mode flag and may be folders or further flags, such as --headless. The
// dummy SDL drivers let the child run on a machine without a display or sound device.
PlatProcessResult run_audit(const std::vector<std::string>& args) {
  std::vector<std::string> argv{KESTROVA_PROGRAM, "--audit-mod-plugins"};
  argv.insert(argv.end(), args.begin(), args.end());
  PlatProcessResult r;
  // A non-fatal check, because GoogleTest's ASSERT macros can be used only in functions that
  // return void.
  EXPECT_TRUE(plat_process_run(argv, {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"}, 300000, &r));
  return r;
}

}  // namespace

// No disc is given: the mode runs before any disc, window or guest.
TEST(ModPluginAudit, ThroughTheProgram) {
  const fs::path good = audit_fixture(false), bad = audit_fixture(true);
  const std::string head = "mod plugin audit: ";

  // The bundled packages alone declare exactly the built-in plugins.
  PlatProcessResult r = run_audit({bundled_folder().string()});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // The whole output is compared, so one extra line would fail the test. Twelve ids in eleven
  // packages means that at least one package declares more than one plugin. Adding or removing a
  // bundled package or plugin changes these numbers.
  EXPECT_EQ(r.output, head + "11 manifest(s), 12 declared id(s), 12 registered id(s)\n" + head + "PASS\n");

  r = run_audit({good.string(), bundled_folder().string(), "--headless"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // The two fixture manifests join the eleven bundled ones, 13 in all. They declare no plugin, so
  // the id counts stay as they were.
  EXPECT_NE(r.output.find(head + "13 manifest(s), 12 declared id(s), 12 registered id(s)\n" + head + "PASS\n"),
            std::string::npos)
      << r.output;

  // Without the bundled folder the twelve built-in ids are undeclared as well, so this run has two
  // reasons to fail. The checks on the text tell them apart.
  r = run_audit({good.string(), bad.string()});
  EXPECT_EQ(r.exit_code, 1) << r.output;
  const std::string broken = (bad / "c" / "manifest.toml").string();
  EXPECT_NE(r.output.find(head + "4 manifest(s), 0 declared id(s), 12 registered id(s)\n"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("  manifest error: " + broken + ": " + broken + ": invalid package id\n"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find(head + "FAIL\n"), std::string::npos) << r.output;

  // Nothing declares the built-in plugins: they can never run.
  r = run_audit({});
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_NE(r.output.find(head + "0 manifest(s), 0 declared id(s), 12 registered id(s)\n"), std::string::npos)
      << r.output;
  // One built-in id is looked for as a sample of the twelve.
  EXPECT_NE(r.output.find("  UNDECLARED (can never run): kestrova.widescreen\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(head + "FAIL\n"), std::string::npos) << r.output;

  r = run_audit({(case_dir() / "nowhere").string()});
  EXPECT_EQ(r.exit_code, 1) << r.output;
  // A folder that does not exist is printed with the same "manifest error" prefix as a faulty
  // manifest.
  EXPECT_NE(r.output.find("  manifest error: " + (case_dir() / "nowhere").string() + ": not a directory\n"),
            std::string::npos)
      << r.output;
}

// Faults of the resource and constraint sections reach the mode's output
// like any other manifest error: after the manifest's path, one per line.
TEST(ModPluginAudit, ResourceAndConstraintFaultsThroughTheProgram) {
  // Three packages with one fault each, audited in a single run, which shows that the first error
  // does not hide the later ones.
  const fs::path d = case_dir() / "faults";
  const std::string feature = "[[feature]]\nid = \"view\"\nname = \"View\"\n";
  // Each default lies within 0 to 9, so both options are valid alone. Only the pair, near = 6 and
  // far = 2, breaks the constraint.
  const std::string integers =
      "[[option]]\nfeature = \"view\"\nid = \"near\"\nlabel = \"Near plane\"\ntype = \"integer\"\nmin = 0\nmax = 9\n"
      "default = 6\n"
      "[[option]]\nfeature = \"view\"\nid = \"far\"\nlabel = \"Far plane\"\ntype = \"integer\"\nmin = 0\nmax = 9\n"
      "default = 2\n";
  const fs::path order = d / "order" / "1.0.0" / "manifest.toml";
  // The order of the options array sets the direction: nondecreasing over near, far requires near
  // <= far, and 6 <= 2 is false. The expected message uses the options' labels, not their ids.
  write_text(order, manifest_for("order", "1.0.0", feature + integers +
                                                       "[[constraint]]\nfeature = \"view\"\nkind = \"ordered_integer\"\n"
                                                       "direction = \"nondecreasing\"\noptions = [\"near\", \"far\"]\n"));
  const fs::path media = d / "media" / "1.0.0" / "manifest.toml";
  // The expected message names identity and format together, so it does not tell which of the
  // fields was refused.
  write_text(media, manifest_for("media", "1.0.0", feature +
                                                       "[[resource]]\nfeature = \"view\"\nid = \"disc\"\nlabel = \"Disc\"\n"
                                                       "format = \"psx-disc\"\nsize = 2048\nsha256 = \"" +
                                                       std::string(64, 'F') + "\"\n"));
  const fs::path unsafe = d / "unsafe" / "1.0.0" / "manifest.toml";
  // TOML does not process escapes inside single quotes, so the manifest really contains
  // ..\..\outside. The path must be refused on platforms where a backslash is an ordinary file
  // name character too.
  write_text(unsafe, manifest_for("unsafe", "1.0.0", feature +
                                                         "[[resource]]\nfeature = \"view\"\nid = \"pack\"\nlabel = \"Pack\"\n"
                                                         "default = '..\\..\\outside'\n"));

  const PlatProcessResult r = run_audit({d.string()});
  // The undeclared built-in plugins alone would also give exit code 1, so the three message checks
  // below are what prove the faults were found.
  EXPECT_EQ(r.exit_code, 1) << r.output;
  const auto line = [](const fs::path& p, const std::string& message) {
    return "  manifest error: " + p.string() + ": " + p.string() + ": " + message + "\n";
  };
  // None of the three manifests counts as valid. The text stops before the id counts, which do not
  // matter here.
  EXPECT_NE(r.output.find("mod plugin audit: 0 manifest(s), "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(line(order, "constraint defaults are invalid: Near plane must be less than or equal to Far plane")),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find(line(media, "invalid verified media identity or format")), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(line(unsafe, "resource default must be a safe package-relative file or folder")),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("mod plugin audit: FAIL\n"), std::string::npos) << r.output;
}

// The declared count is the fixture's distinct plugin ids (one id declared
// by two packages counts once), and faults of the payload files reach the
// output like any other manifest error.
TEST(ModPluginAudit, DeclaredPluginIdsAndPayloadFaultsThroughTheProgram) {
  const fs::path d = case_dir() / "plugins";
  const std::string features = "[[feature]]\nid = \"hud\"\nname = \"HUD\"\n[[feature]]\nid = \"net\"\nname = \"Net\"\n";
  // The extra text follows the id directly, so its keys belong to the same [[plugin]] table.
  const auto plugin = [](const std::string& feature, const std::string& id, const std::string& extra = "") {
    return "[[plugin]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\n" + extra;
  };
  write_text(d / "one" / "1.0.0" / "manifest.toml",
             manifest_for("one", "1.0.0",
                          features + plugin("hud", "test.hud") + plugin("net", "test.lobby", "netplay = \"host_only\"\n")));
  write_text(d / "two" / "2.0.0" / "manifest.toml",
             manifest_for("two", "2.0.0", features + plugin("hud", "test.hud", "netplay = \"local_view\"\n") +
                                              plugin("hud", "test.pad", "netplay = \"input\"\n")));

  // Two fixture and eleven bundled manifests make 13. The fixtures add test.hud, test.lobby and
  // test.pad to the twelve built-in ids, 15 in all. The audit passes although the program has
  // registered none of these three: a declared id without a plugin is not a failure here, only the
  // reverse is.
  const PlatProcessResult clean = run_audit({d.string(), bundled_folder().string()});
  EXPECT_NE(clean.output.find("mod plugin audit: 13 manifest(s), 15 declared id(s), 12 registered id(s)\n"),
            std::string::npos)
      << clean.output;
  EXPECT_NE(clean.output.find("mod plugin audit: PASS\n"), std::string::npos) << clean.output;

  // An overlay whose payload changed after its hash was written, and one
  // whose payload is a link out of the package.
  const std::string pinned = "[[target]]\ngame_id = \"GAME_000.01\"\ndisc_sha256 = \"" + std::string(64, 'a') + "\"\n";
  const auto overlay = [&](const std::string& id) {
    // The top-level keys must come before the first table header, since TOML assigns a key to the
    // table above it. The hash is that of the text "payload", so p.bin passes only with exactly
    // that content.
    return "format_version = 11\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id + "\"\n" + pinned + features +
           "[[overlay]]\nfeature = \"hud\"\ntarget = \"disc_user\"\noffset = 0\nfile = \"p.bin\"\nsha256 = \"" +
           fingerprint_text("payload") + "\"\n";
  };
  const fs::path changed = d / "changed" / "1.0.0";
  write_text(changed / "manifest.toml", overlay("changed"));
  write_text(changed / "p.bin", "payload, changed");
  const fs::path linked = d / "linked" / "1.0.0";
  write_text(linked / "manifest.toml", overlay("linked"));
  // The content matches the hash, so the checksum cannot be the reason for the refusal; only the
  // link can.
  write_text(case_dir() / "elsewhere.bin", "payload");
  fs::create_symlink(case_dir() / "elsewhere.bin", linked / "p.bin");

  const PlatProcessResult r = run_audit({d.string()});
  EXPECT_EQ(r.exit_code, 1) << r.output;
  const auto line = [](const fs::path& p, const std::string& message) {
    return "  manifest error: " + p.string() + ": " + p.string() + ": " + message + "\n";
  };
  // The same folder as before, now without the bundled packages. The two overlay packages fail and
  // are not counted, which leaves packages one and two with their three distinct ids.
  EXPECT_NE(r.output.find("mod plugin audit: 2 manifest(s), 3 declared id(s), "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(line(changed / "manifest.toml", "overlay payload checksum failed")), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find(line(linked / "manifest.toml", "overlay file path is unsafe")), std::string::npos) << r.output;
}
