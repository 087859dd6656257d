// The setup host's project root, preflight, build paths, disc roster and
// the bios.cfg / disc.cfg caches, on trees built in the test's folder.
#include <cstring>

#include "launcher/setup/setup_paths.h"
#include "tests/launcher/setup/setup_fixture.h"

namespace {

using namespace setup_test;

// Each bad folder holds one of the two files a root needs, game.toml or the script, so neither
// counts. The search then starts at the working directory, real/a/b, and climbs two levels to
// real.
TEST_F(SetupHostTest, RootVariableWithoutMarkerOrScriptIsIgnoredAndTheWalkUpGoesOn) {
    const fs::path no_script = dir / "no_script", no_marker = dir / "no_marker";
    write_file(no_script / "game.toml", "");
    write_file(no_marker / "tolvane/tolvane_cli.py", "");
    const fs::path real = make_project(dir / "real");
    fs::create_directories(real / "a/b");
    fs::current_path(real / "a/b");
    for (const fs::path& bad : {no_script, no_marker}) {
        SCOPED_TRACE(bad.string());
        // Cleared so that the second round cannot pass on the root found by the first.
        g_project_root.clear();
        ::setenv("KESTROVAVELMOR_PROJECT_ROOT", bad.c_str(), 1);
        ASSERT_EQ(discover_project_root(), 1);
        EXPECT_EQ(g_project_root, real.string());
    }
    // A root the variable names is taken as it stands.
    ::setenv("KESTROVAVELMOR_PROJECT_ROOT", (real.string() + "/").c_str(), 1);
    ASSERT_EQ(discover_project_root(), 1);
    EXPECT_EQ(g_project_root, real.string() + "/");
}

// No folder above releases/1.2/bin is a project itself. The walk up has to look into src/current
// at games/t, the folder that also holds releases.
TEST_F(SetupHostTest, ReleaseFolderFindsSrcCurrentBesideReleases) {
    const fs::path root = make_project(dir / "games/t/src/current");
    fs::create_directories(dir / "games/t/releases/1.2/bin");
    fs::current_path(dir / "games/t/releases/1.2/bin");
    ASSERT_EQ(discover_project_root(), 1);
    // Compared as paths, which go by their elements, so a doubled slash in the stored root would
    // not fail the test.
    EXPECT_EQ(fs::path(g_project_root), root);
}

// The walk goes on through the parents of the test's folder, so this needs a scratch folder with
// no project above it.
TEST_F(SetupHostTest, NoRootAnywhereLeavesTheRootUnknown) {
    fs::current_path(dir);
    EXPECT_EQ(discover_project_root(), 0);
    EXPECT_TRUE(g_project_root.empty());
}

TEST_F(SetupHostTest, PreflightRefusesATemporaryRootBeforeAnyWriteProbe) {
    // The scratch folder lies in the temporary folder.
    const fs::path root = make_project(dir / "proj");
    g_project_root = root.string();
    char msg[512] = {};
    ASSERT_EQ(host_preflight_project_root(msg, sizeof msg), 0);
    EXPECT_EQ(std::string(msg), "This game is running from a temporary folder (" + root.string() +
                                     "), usually because the downloaded ZIP was opened without extracting it. "
                                     "Extract the whole ZIP to a normal folder, then run the game from there.");
    EXPECT_FALSE(fs::exists(root / ".tolvane_write_probe"));
    // Cut to the caller's buffer.
    char small[16];
    ASSERT_EQ(host_preflight_project_root(small, sizeof small), 0);
    // Fifteen characters and the closing null fill the 16 bytes. The buffer starts uninitialised,
    // so strlen also relies on the terminator being written when the text is cut.
    EXPECT_EQ(std::strlen(small), 15u);
}

TEST_F(SetupHostTest, PreflightProbesWritingOutsideTheTemporaryFolder) {
    // TMPDIR is narrowed to dir/tmp. The project beside it, in dir/proj, then no longer lies in
    // the temporary folder and the check gets as far as the write probe.
    fs::create_directories(dir / "tmp");
    ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    const fs::path root = make_project(dir / "proj");
    g_project_root = root.string();
    char msg[512] = {};
    EXPECT_EQ(host_preflight_project_root(msg, sizeof msg), 1);
    EXPECT_FALSE(fs::exists(root / ".tolvane_write_probe"));
    // A probe that cannot be created (a folder holds its name).
    fs::create_directories(root / ".tolvane_write_probe");
    // A folder under the probe's name makes creating the file fail for a privileged user too,
    // which taking away write permission would not.
    ASSERT_EQ(host_preflight_project_root(msg, sizeof msg), 0);
    EXPECT_EQ(std::string(msg), "The install folder is not writable: " + root.string() +
                                     ". Move the game folder somewhere writable (e.g. your user folder) or fix its "
                                     "permissions, then retry.");
}

// Entries that are not absolute are joined to the project root, while "/abs/d2.cue" stays as
// written.
TEST_F(SetupHostTest, DiscRosterReadsOnlyTheDiscsArrayOfTheGameTable) {
    struct Case {
        const char* name;
        const char* toml;
        std::vector<std::string> expect;  // "@" stands for the project root
    };
    // The string "broken ends at its line break and is dropped, and reading goes on with "b.cue"
    // on the next line. The empty string after it still counts as an entry, so that case gives
    // three discs.
    const Case cases[] = {
        {"one string gives no roster", "[game]\ndiscs = [\"a.cue\"]\n", {}},
        {"a comment and a continued line",
         "# title\n[game]\nid = \"x\"\ndiscs = [ \"d1.cue\", # first\n   \"/abs/d2.cue\" ]\n", {"@/d1.cue", "/abs/d2.cue"}},
        {"an unclosed string is dropped", "[game]\ndiscs = [\"a.cue\", \"broken\n\"b.cue\",\n\"\"]\n",
         {"@/a.cue", "@/b.cue", "@"}},
        {"a ninth entry is ignored",
         "[game]\ndiscs = [\"1\",\"2\",\"3\",\"4\",\"5\",\"6\",\"7\",\"8\",\"9\"]\n",
         {"@/1", "@/2", "@/3", "@/4", "@/5", "@/6", "@/7", "@/8"}},
        {"another table's discs", "[other]\ndiscs = [\"a\", \"b\"]\n[game]\nname = \"x\"\n", {}},
        {"a second discs key is never read", "[game]\ndiscs = [\"a\", \"b\"]\ndiscs = [\"c\", \"d\", \"e\"]\n",
         {"@/a", "@/b"}},
    };
    const fs::path root = make_project(dir / "proj");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from fresh state, so that a roster left by the case before cannot show up in one
        // that expects none. The root and the toml path are set after the reset.
        setup_host_reset(&kTestConfig);
        g_project_root = root.string();
        g_game_toml = (root / "game.toml").string();
        write_file(g_game_toml, c.toml);
        load_game_toml_disc_roster();
        // Stops here on a wrong count, since the loop below reads the roster up to the expected
        // size.
        ASSERT_EQ(g_num_discs, int(c.expect.size()));
        for (size_t i = 0; i < c.expect.size(); ++i) {
            std::string want = c.expect[i];
            // "@/d1.cue" becomes the root followed by "/d1.cue". A lone "@" becomes the root with
            // a closing slash, which is what joining an empty entry gives.
            if (want[0] == '@') want = root.string() + (want.size() > 1 ? want.substr(1) : "/");
            EXPECT_EQ(g_disc_roster[i].number, int(i) + 1);
            EXPECT_EQ(g_disc_roster[i].label, nullptr);
            EXPECT_EQ(std::string(g_disc_roster[i].file_name), want);
        }
    }
}

TEST_F(SetupHostTest, BuildPathsFromTheVariableTheFoldersAndTheExecutableNameFile) {
    const fs::path root = make_project(dir / "proj");
    g_project_root = root.string();
    // Nothing exists: the configured name under the root.
    ASSERT_EQ(resolve_build_paths(), 1);
    // Success means that a path was worked out, not that the folder or the executable is there.
    EXPECT_EQ(g_build_dir, (root / "build-release").string());
    EXPECT_EQ(g_exe_path, (root / "build-release/Kestrova_Recompiled").string());
    // An existing "build" folder, with the executable-name file of the target.
    fs::create_directories(root / "build");
    // The name is the first line without its trailing blanks: "Other_Name \t\r" gives Other_Name,
    // and "second" is not read.
    write_file(root / "build/tolvane_exe_name-psx-runtime.txt", "Other_Name \t\r\nsecond\n");
    ASSERT_EQ(resolve_build_paths(), 1);
    EXPECT_EQ(g_exe_path, (root / "build/Other_Name").string());
    // A variable naming a folder that does not exist is used unchanged.
    ::setenv("KESTROVAVELMOR_BUILD_DIR", "/no/such/build", 1);
    // The "build" folder from the step before still exists, so the variable goes before it.
    // Other_Name belonged to that folder, and the configured name is back.
    ASSERT_EQ(resolve_build_paths(), 1);
    EXPECT_EQ(g_build_dir, "/no/such/build");
    EXPECT_EQ(g_exe_path, "/no/such/build/Kestrova_Recompiled");
}

// Both lists name the same folders in the same order.
struct FourPlaces {
    std::vector<fs::path> bios, disc;
};

// Puts the project, the working directory, the executable and the build in four separate folders,
// so that a place left out shows up as its own missing file. It changes the process's working
// directory and the host's globals. The executable itself is not created, as its folder is what
// matters here.
FourPlaces arrange_four_places(const fs::path& dir) {
    const fs::path root = make_project(dir / "proj");
    fs::create_directories(dir / "work");
    fs::create_directories(dir / "exe");
    fs::create_directories(dir / "build");
    fs::current_path(dir / "work");
    g_project_root = root.string();
    g_exe_path = (dir / "exe/Kestrova_Recompiled").string();
    g_build_dir = (dir / "build").string();
    FourPlaces f;
    for (const char* d : {"proj", "work", "exe", "build"}) {
        f.bios.push_back(dir / d / "bios.cfg");
        f.disc.push_back(dir / d / "disc.cfg");
    }
    return f;
}

TEST_F(SetupHostTest, AnEmptyBiosChoiceRemovesBiosCfgInAllFourPlaces) {
    const FourPlaces f = arrange_four_places(dir);
    // The files exist beforehand, or their absence afterwards would prove nothing.
    for (const fs::path& p : f.bios) write_file(p, "/old/bios.bin\n");
    host_persist_setup(nullptr, "", "");
    for (const fs::path& p : f.bios) EXPECT_FALSE(fs::exists(p)) << p;
    // An empty string is a choice, namely no BIOS, so the flag is set although the stored path is
    // empty.
    EXPECT_EQ(g_wizard_bios_explicit, 1);
    EXPECT_TRUE(g_wizard_bios.empty());
    // An empty disc leaves disc.cfg alone.
    for (const fs::path& p : f.disc) EXPECT_FALSE(fs::exists(p)) << p;
}

TEST_F(SetupHostTest, ARelativeBiosBesideTheExecutableIsStoredAsItsFullPath) {
    const FourPlaces f = arrange_four_places(dir);
    write_file(dir / "exe/scph1001.bin", std::string(16, 'b'));
    // The working directory is dir/work, which has no such file. The bare name is therefore found
    // through the folder of g_exe_path.
    host_persist_setup(nullptr, "discs/game.cue", "scph1001.bin");
    const std::string full = (dir / "exe/scph1001.bin").string();
    EXPECT_EQ(g_wizard_bios, full);
    for (const fs::path& p : f.bios) EXPECT_EQ(read_file(p), full + "\n") << p;
    // The disc goes as given, not made absolute.
    for (const fs::path& p : f.disc) EXPECT_EQ(read_file(p), "discs/game.cue\n") << p;
    // A BIOS that does not exist is stored as no BIOS.
    host_persist_setup(nullptr, nullptr, "missing.bin");
    // The files written by the first call are gone, so a missing BIOS ends like an empty one, with
    // the choice still marked as made.
    for (const fs::path& p : f.bios) EXPECT_FALSE(fs::exists(p)) << p;
    EXPECT_EQ(g_wizard_bios_explicit, 1);
}

TEST_F(SetupHostTest, ADiscSetWithAnEmptyLastEntryWritesAnEmptyLastLine) {
    const FourPlaces f = arrange_four_places(dir);
    const char* set[] = {"/d/one.cue", nullptr, "/d/three.cue", ""};
    host_persist_setup_discs(nullptr, set, 4, nullptr);
    // A null entry becomes an empty line, so the third disc stays on line three. Four entries give
    // four line ends.
    for (const fs::path& p : f.disc) EXPECT_EQ(read_file(p), "/d/one.cue\n\n/d/three.cue\n\n") << p;
    // The empty last entry is left out of the count, but the gap in the middle stays, as dropping
    // it would turn disc three into disc two.
    EXPECT_EQ(g_wizard_disc_count, 3);
    EXPECT_EQ(g_wizard_discs[1], "");
    EXPECT_EQ(g_wizard_bios_explicit, 0);  // a null BIOS stores no choice
    // A set of only empty entries writes nothing.
    for (const fs::path& p : f.disc) fs::remove(p);
    const char* empty[] = {"", nullptr};
    host_persist_setup_discs(nullptr, empty, 2, "");
    for (const fs::path& p : f.disc) EXPECT_FALSE(fs::exists(p)) << p;
    EXPECT_EQ(g_wizard_disc_count, 0);
    // This call passed "" for the BIOS, not null as above, so it does store a choice.
    EXPECT_EQ(g_wizard_bios_explicit, 1);
}

TEST_F(SetupHostTest, PathHelpers) {
    struct Dir {
        const char* in;
        const char* out;
    };
    // A closing slash does not count as a level, a run of slashes counts as one, "/" is its own
    // parent, and a bare name lies in ".".
    for (const Dir& d : {Dir{"/a/b/", "/a"}, Dir{"/a/b", "/a"}, Dir{"/a", "/"}, Dir{"/", "/"}, Dir{"a", "."},
                         Dir{"a//b", "a"}, Dir{"", "."}}) {
        std::string out;
        ASSERT_TRUE(dirname_copy(&out, 100, d.in)) << d.in;
        EXPECT_EQ(out, d.out) << d.in;
    }
    std::string out;
    // The parent "/abcd" does not fit the size of 3, which is reported as a failure.
    EXPECT_FALSE(dirname_copy(&out, 3, "/abcd/e"));
    EXPECT_TRUE(join_path(&out, "/a/", "b"));
    EXPECT_EQ(out, "/a/b");
    EXPECT_TRUE(join_path(&out, "", "b"));
    EXPECT_EQ(out, "b");
    // 1199 characters, a slash and "b" make 1201, which is too long for a joined path.
    EXPECT_FALSE(join_path(&out, std::string(1199, 'x'), "b"));
    EXPECT_TRUE(path_is_under_dir("/a/b/c", "/a/b"));
    // A folder counts as lying under itself, with or without a closing slash.
    EXPECT_TRUE(path_is_under_dir("/a/b", "/a/b/"));
    // The match goes by whole names: "/a/bc" begins with the characters of "/a/b" but is its
    // sibling.
    EXPECT_FALSE(path_is_under_dir("/a/bc", "/a/b"));
    EXPECT_FALSE(path_is_under_dir("/A/b", "/a"));  // exact, as this platform's names are
    // The ".." is worked out first, giving /a/b/c.
    EXPECT_TRUE(path_is_under_dir("/a/x/../b/c", "/a/b"));
    write_file(dir / "line", "  value \t \r\nnext\n");
    std::string line;
    EXPECT_TRUE(read_line_file((dir / "line").string(), &line, 64));
    // Leading blanks are kept, since they may belong to a path; the blanks, tab and carriage
    // return at the end are cut.
    EXPECT_EQ(line, "  value");
    EXPECT_TRUE(write_line_file((dir / "w").string(), "v"));
    EXPECT_EQ(read_file(dir / "w"), "v\n");
    // Writing an empty value removes the file instead of leaving a blank line in it.
    EXPECT_TRUE(write_line_file((dir / "w").string(), ""));
    EXPECT_FALSE(fs::exists(dir / "w"));
}

}  // namespace
