// Portable toolchain packs on disk and Python / cmake discovery: stub packs
// of shell scripts in the test's folder (and one pack of the machine's own
// clang and cmake for a real smoke test).
#include <cstring>

#include "launcher/setup/python_cmake.h"
#include "launcher/setup/setup_child.h"
#include "launcher/setup/setup_paths.h"
#include "launcher/setup/toolchain.h"
#include "runtime/platform/platform_process.h"
#include "tests/launcher/setup/setup_fixture.h"

namespace {

using namespace setup_test;

// The tests compare the whole text, because the note tells which repair ran: this one stands for a
// dead link in the cache, the next for a pack that is present but fails to link.
constexpr const char* kHealingNote =
    "Removed a broken portable toolchain cache (compiler/linker failed a smoke test). Download the latest pack to "
    "continue.";
constexpr const char* kDiscardNote =
    "Portable toolchain is installed but cannot compile/link (path or library error). Redownload the latest pack.";

// Turns a null note into an empty string, as building a std::string from null is undefined.
std::string note() {
    const char* n = host_toolchain_repair_note();
    return n ? n : "";
}

// A project whose only cache base is dir/cache.
fs::path cache_project(const fs::path& dir) {
    // Readiness needs a project root, so the helper sets one along with the cache variable.
    g_project_root = make_project(dir / "proj").string();
    ::setenv("SELKHAR_TOOLCHAIN_CACHE", (dir / "cache").c_str(), 1);
    fs::create_directories(dir / "cache");
    return dir / "cache";
}

TEST_F(SetupHostTest, VersionComparison) {
    struct Case {
        const char* a;
        const char* b;
        int want;
    };
    // Parts compare as numbers, so 1.0.9 is below 1.0.14. A leading v or V and a suffix such as
    // -rc1 do not count, and null equals the empty string. An extra part wins even when it is
    // zero, so 1.0 is above 1. "1..2" compares like 1, its empty part ending the number.
    const Case cases[] = {
        {"1.0.14", "v1.0.14", 0}, {"1.0.14", "1.0.14-rc1", 0}, {"1.0", "1", 1},       {"1", "1.0", -1},
        {"1.0.9", "1.0.14", -1},  {"", "1", -1},               {nullptr, "", 0},     {"V2", "1.9", 1},
        {"v", "0", -1},           {"1..2", "1", 0},            {"1.0.15", "v1.0.15", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(version_cmp(c.a, c.b), c.want) << (c.a ? c.a : "null") << " vs " << c.b;
        // The swapped call must give the opposite sign, so each row checks both directions.
        EXPECT_EQ(version_cmp(c.b, c.a), -c.want) << c.b << " vs " << (c.a ? c.a : "null");
    }
}

TEST_F(SetupHostTest, ToolchainVariableFindsAPackOneLevelDown) {
    make_pack(dir / "tc/cmake-clang", "1.0.14");
    // A hidden folder with an empty bin beside the pack must not be taken for it.
    fs::create_directories(dir / "tc/.hidden/bin");
    ::setenv("SELKHAR_TOOLCHAIN_DIR", (dir / "tc").c_str(), 1);
    std::string bin;
    ASSERT_EQ(resolve_toolchain_bin(&bin), 1);
    EXPECT_EQ(bin, (dir / "tc/cmake-clang/bin").string());
    // Two levels down is not a pack.
    ::setenv("SELKHAR_TOOLCHAIN_DIR", dir.c_str(), 1);
    // Seen from dir, the pack lies at tc/cmake-clang, one level too deep.
    EXPECT_EQ(resolve_toolchain_bin(&bin), 0);
}

TEST_F(SetupHostTest, CacheBasesComeFromTheSelkharXdgAndHomeVariablesWithoutDuplicates) {
    ::setenv("SELKHAR_TOOLCHAIN_CACHE", "/c/cache", 1);
    ::setenv("SELKHAR_DATA_HOME", "/c/data", 1);
    ::setenv("XDG_DATA_HOME", "/h/.local/share", 1);
    ::setenv("HOME", "/h", 1);
    std::vector<std::string> bases;
    // XDG_DATA_HOME names the same folder that HOME leads to, /h/.local/share. The selkhar and
    // tolvane paths under it are therefore listed once, after the two bases from the SELKHAR
    // variables.
    ASSERT_EQ(collect_toolchain_cache_bases(&bases), 4);
    EXPECT_EQ(bases, (std::vector<std::string>{"/c/cache", "/c/data/toolchains/cmake-clang-v1",
                                               "/h/.local/share/selkhar/toolchains/cmake-clang-v1",
                                               "/h/.local/share/tolvane/toolchains/cmake-clang-v1"}));
    std::string shared;
    // The first two bases are passed over: the shared cache is one that lies under
    // selkhar/toolchains.
    ASSERT_EQ(shared_toolchain_cache(&shared), 1);
    EXPECT_EQ(shared, "/h/.local/share/selkhar/toolchains/cmake-clang-v1");
    // Paths that differ in letter case are two folders here.
    ::setenv("SELKHAR_TOOLCHAIN_CACHE", "/H/.local/share/selkhar/toolchains/cmake-clang-v1", 1);
    // Still four: the /H path takes the place of /c/cache and is not merged with the /h path.
    ASSERT_EQ(collect_toolchain_cache_bases(&bases), 4);
    // Both the /H and the /h path would do as the shared cache, and the earlier one in the list is
    // taken.
    ASSERT_EQ(shared_toolchain_cache(&shared), 1);
    EXPECT_EQ(shared, "/H/.local/share/selkhar/toolchains/cmake-clang-v1");
    // Without any variable there is no base.
    for (const char* v : {"SELKHAR_TOOLCHAIN_CACHE", "SELKHAR_DATA_HOME", "XDG_DATA_HOME", "HOME"}) ::unsetenv(v);
    EXPECT_EQ(collect_toolchain_cache_bases(&bases), 0);
    EXPECT_EQ(shared_toolchain_cache(&shared), 0);
}

TEST_F(SetupHostTest, ALatestLinkToADeletedPackIsHealedWithTheHealingNote) {
    const fs::path cache = cache_project(dir);
    make_pack(cache / "1.0.14", "1.0.14");
    fs::create_directory_symlink(cache / "1.0.14", cache / "latest");
    // Deleting the pack after linking to it leaves "latest" pointing at nothing.
    fs::remove_all(cache / "1.0.14");
    // The project's stamp leads through the same dead link, so healing has to remove it as well.
    write_file(fs::path(g_project_root) / "toolchain/.tolvane-bin", (cache / "latest/bin").string() + "\n");
    EXPECT_EQ(host_toolchain_is_ready(), 0);
    // symlink_status looks at the link itself. A plain exists follows it and would report false
    // for a dead link that is still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(cache / "latest")));
    EXPECT_FALSE(fs::exists(fs::path(g_project_root) / "toolchain/.tolvane-bin"));
    EXPECT_EQ(note(), kHealingNote);
}

TEST_F(SetupHostTest, MinimumVersionAndManifest) {
    struct Case {
        const char* version;  // null: no manifest
        const char* min_var;  // null: unset
        int ready;
    };
    // With the variable unset the minimum is 1.0.14, so 1.0.13 is refused and 1.0.14 passes.
    // "OFF", "off", "none" and "0" switch the check off. A pack without a manifest has no version
    // to compare and passes only then.
    const Case cases[] = {
        {"1.0.13", nullptr, 0}, {"1.0.13", "OFF", 1}, {"1.0.13", "none", 1}, {"1.0.13", "0", 1},
        {"1.0.14", nullptr, 1}, {"v1.0.14", nullptr, 1}, {nullptr, nullptr, 0}, {nullptr, "off", 1},
        {"1.0.14", "1.1", 0},   {"1.2", "1.1", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.version ? c.version : "no manifest") + " min " + (c.min_var ? c.min_var : "-"));
        // Forgets the pack found for the case before, so that the variable is read again.
        setup_host_reset(&kTestConfig);
        // The version and the minimum together name the folder, so the cases do not share a pack.
        const fs::path pack = dir / "packs" / (c.version ? c.version : "none") / (c.min_var ? c.min_var : "-");
        fs::remove_all(pack);
        make_pack(pack, c.version);
        ::setenv("SELKHAR_TOOLCHAIN_DIR", pack.c_str(), 1);
        if (c.min_var) ::setenv("SELKHAR_TOOLCHAIN_MIN_VERSION", c.min_var, 1);
        else ::unsetenv("SELKHAR_TOOLCHAIN_MIN_VERSION");
        EXPECT_EQ(host_portable_cmake_ready(), c.ready);
        // A pack that is too old is still found and remembered; the version decides readiness, not
        // discovery.
        EXPECT_EQ(g_toolchain_bin, (pack / "bin").string());
    }
}

TEST_F(SetupHostTest, APackThatCannotLinkIsSetAsideAsBroken) {
    const fs::path cache = cache_project(dir);
    make_pack(cache / "1.0.15", "1.0.15", /*links=*/false);
    // A set-aside folder from an earlier failure already holds the target name, and must not stop
    // the move.
    write_file(cache / "1.0.15.broken/old", "x");
    EXPECT_EQ(host_toolchain_is_ready(), 0);
    EXPECT_FALSE(fs::exists(cache / "1.0.15"));
    // The failed pack is renamed, not deleted, and replaces the earlier .broken folder with its
    // content.
    EXPECT_TRUE(fs::exists(cache / "1.0.15.broken/bin/cmake"));
    EXPECT_FALSE(fs::exists(cache / "1.0.15.broken/old"));
    EXPECT_EQ(note(), kDiscardNote);
    // These paths pointed into the folder that has just been moved, so they have to be forgotten
    // with it.
    EXPECT_TRUE(g_toolchain_bin.empty() && g_cli_toolchain_bin.empty() && g_cmake.empty());
}

TEST_F(SetupHostTest, ThroughLatestOnlyTheLinkIsRemoved) {
    const fs::path cache = cache_project(dir);
    make_pack(cache / "1.0.15", "1.0.15", /*links=*/false);
    fs::create_directory_symlink(cache / "1.0.15", cache / "latest");
    g_toolchain_bin = (cache / "latest/bin").string();
    // Called directly with the active bin reached through "latest". Here the link is what gets
    // dropped, and the pack behind it keeps its place and name.
    discard_unhealthy_active_toolchain();
    EXPECT_FALSE(fs::exists(fs::symlink_status(cache / "latest")));
    EXPECT_TRUE(fs::exists(cache / "1.0.15/bin/clang"));
    EXPECT_EQ(note(), kDiscardNote);
}

TEST_F(SetupHostTest, AFailingPackNamedByAVariableIsReportedNeverMoved) {
    // Called for the project root and an empty cache; the pack under test lies outside that cache.
    cache_project(dir);
    const fs::path mine = make_pack(dir / "mine", "1.0.15", /*links=*/false);
    ::setenv("SELKHAR_TOOLCHAIN_DIR", mine.c_str(), 1);
    EXPECT_EQ(host_toolchain_is_ready(), 0);
    EXPECT_TRUE(fs::exists(mine / "bin/clang"));
    // The folder belongs to whoever set the variable, so it gets a note and no renaming.
    EXPECT_FALSE(fs::exists(dir / "mine.broken"));
    EXPECT_EQ(note(), kDiscardNote);
}

TEST_F(SetupHostTest, HealingAndDiscardingInOneTestKeepTheHealingNote) {
    const fs::path cache = cache_project(dir);
    make_pack(cache / "1.0.14", "1.0.14");
    fs::create_directory_symlink(cache / "1.0.14", cache / "latest");
    fs::remove_all(cache / "1.0.14");
    make_pack(cache / "1.0.15", "1.0.15", /*links=*/false);
    // One call meets both faults: the dead "latest" link is healed first, then 1.0.15 fails to
    // link and is set aside. The later discard must not overwrite the note that is already there.
    EXPECT_EQ(host_toolchain_is_ready(), 0);
    EXPECT_TRUE(fs::exists(cache / "1.0.15.broken"));
    EXPECT_EQ(note(), kHealingNote);
}

TEST_F(SetupHostTest, AHealthyCachePackIsReadyAndActivatedForChildrenOnly) {
    const fs::path cache = cache_project(dir);
    make_pack(cache / "1.0.15", "1.0.15", true, /*python=*/true);
    fs::create_directory_symlink(cache / "1.0.15", cache / "latest");
    const char* path_before = std::getenv("PATH");
    // Copied before the call, because the pointer from getenv may not outlive a change to the
    // environment.
    const std::string path_text = path_before ? path_before : "";
    ASSERT_EQ(host_toolchain_is_ready(), 1);
    EXPECT_EQ(note(), "");
    // The paths keep the "latest" spelling and are not resolved to the 1.0.15 folder.
    const std::string root = (cache / "latest").string(), bin = root + "/bin";
    EXPECT_EQ(g_toolchain_bin, bin);
    EXPECT_EQ(g_cmake, bin + "/cmake");
    // The program's environment is unchanged ...
    EXPECT_EQ(std::string(std::getenv("PATH") ? std::getenv("PATH") : ""), path_text);
    for (const char* v : {"SELKHAR_TOOLCHAIN_DIR", "SELKHAR_PYTHON", "ZLIB_ROOT", "CMAKE_PREFIX_PATH"})
        EXPECT_EQ(std::getenv(v), nullptr) << v;
    // ... while the host's children see the pack.
    const std::string first = root + "/python/bin:" + bin;
    // The pack's Python folder comes before its bin. With an empty PATH no colon is added, since
    // an empty entry would mean the current folder.
    EXPECT_EQ(host_env_get("PATH"), path_text.empty() ? first : first + ":" + path_text);
    EXPECT_EQ(host_env_get("SELKHAR_TOOLCHAIN_DIR"), root);
    EXPECT_EQ(host_env_get("SELKHAR_PYTHON"), root + "/python/bin/python3");
    EXPECT_EQ(host_env_get("ZLIB_ROOT"), root);
    EXPECT_EQ(host_env_get("CMAKE_PREFIX_PATH"), root);
    std::string line;
    // A real child prints the values, which shows that the host's environment reaches the
    // processes it starts.
    ASSERT_TRUE(capture_cmd_first_line({"/bin/sh", "-c", "echo \"$SELKHAR_TOOLCHAIN_DIR|$ZLIB_ROOT\""}, &line));
    EXPECT_EQ(line, root + "|" + root);
    // Activating again leaves PATH as it is: the pack is already first.
    const std::string path_after = host_env_get("PATH");
    activate_toolchain_path();
    activate_toolchain_path();
    EXPECT_EQ(host_env_get("PATH"), path_after);
}

TEST_F(SetupHostTest, ActivationWithPathUnsetGivesExactlyTheBinFolder) {
    const fs::path pack = make_pack(dir / "pack", "1.0.14");
    ::unsetenv("PATH");
    ::setenv("CMAKE_PREFIX_PATH", "/opt/a", 1);
    g_toolchain_bin = (pack / "bin").string();
    activate_toolchain_path();
    // No colon is left at the end when there was no PATH to append.
    EXPECT_EQ(host_env_get("PATH"), (pack / "bin").string());
    // An existing prefix path is kept, behind the pack.
    EXPECT_EQ(host_env_get("CMAKE_PREFIX_PATH"), pack.string() + ":/opt/a");
    EXPECT_EQ(std::getenv("PATH"), nullptr);
    // With the pack's Python, its folder comes first.
    setup_host_reset(&kTestConfig);
    write_file(pack / "python/bin/python3", "#!/bin/sh\n", true);
    // Set again after the reset, as activation works from this path.
    g_toolchain_bin = (pack / "bin").string();
    activate_toolchain_path();
    EXPECT_EQ(host_env_get("PATH"), (pack / "python/bin").string() + ":" + (pack / "bin").string());
}

TEST_F(SetupHostTest, AStampLineWithCrLfAndTrailingSpacesNamesTheBinFolder) {
    g_project_root = make_project(dir / "proj").string();
    const fs::path pack = make_pack(dir / "elsewhere/pack", "1.0.14");
    // The blanks and the carriage return must go, or the line would name a folder that does not
    // exist.
    write_file(fs::path(g_project_root) / "toolchain/.tolvane-bin", (pack / "bin").string() + "  \r\n");
    std::string bin;
    ASSERT_EQ(resolve_toolchain_bin(&bin), 1);
    EXPECT_EQ(bin, (pack / "bin").string());
}

TEST_F(SetupHostTest, InstalledPackActivationWritesTheProjectStamp) {
    g_project_root = make_project(dir / "proj").string();
    const fs::path pack = make_pack(dir / "cache/1.0.14/cmake-clang", "1.0.14");
    // The argument is the version folder, while the pack lies one level down in cmake-clang. The
    // globals, the stamp and the variable below must name that inner folder.
    ASSERT_EQ(activate_installed_pack_root(dir / "cache/1.0.14"), 1);
    EXPECT_EQ(g_cli_toolchain_bin, (pack / "bin").string());
    EXPECT_EQ(g_toolchain_bin, (pack / "bin").string());
    // The stamp lets resolve_toolchain_bin find the pack in a later run, when the globals are
    // empty again.
    EXPECT_EQ(read_file(fs::path(g_project_root) / "toolchain/.tolvane-bin"), (pack / "bin").string() + "\n");
    EXPECT_EQ(host_env_get("TOLVANE_TOOLCHAIN_DIR"), pack.string());
}

TEST_F(SetupHostTest, LinksReplaceOnlyLinksAndKeepThePlayersFolders) {
    const fs::path a = make_pack(dir / "a", "1"), b = make_pack(dir / "b", "2");
    fs::create_directories(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", dir / "link");
    // The old link led to a folder that is no pack, so it may be replaced.
    EXPECT_EQ(junction_dir((dir / "link").string(), a.string()), 1);
    EXPECT_EQ(fs::read_symlink(dir / "link"), a);
    // Already a pack: left as it is, whatever it points to.
    EXPECT_EQ(junction_dir((dir / "link").string(), b.string()), 1);
    EXPECT_EQ(fs::read_symlink(dir / "link"), a);
    // A player's folder that is no pack stays, and so does its content.
    write_file(dir / "players/keep", "x");
    // A real folder is refused, not replaced, because that would delete what the player keeps in
    // it.
    EXPECT_EQ(junction_dir((dir / "players").string(), a.string()), 0);
    EXPECT_TRUE(fs::exists(dir / "players/keep"));
    // Missing parent folders are created on the way.
    EXPECT_EQ(junction_dir((dir / "new/deeper/link").string(), b.string()), 1);
    EXPECT_TRUE(fs::exists(dir / "new/deeper/link/bin/cmake"));
    // A missing target is refused, so that no dead link is made.
    EXPECT_EQ(junction_dir((dir / "x").string(), (dir / "missing").string()), 0);
    // Removing a link never touches its target.
    host_remove_tree((dir / "link").string());
    EXPECT_TRUE(fs::exists(a / "bin/cmake"));
}

TEST_F(SetupHostTest, TheMachinesClangPassesTheRealSmokeTest) {
    const fs::path pack = dir / "real";
    fs::create_directories(pack / "bin");
    for (const char* tool : {"cmake", "clang", "ld.lld"}) {
        const std::string found = plat_path_search(tool, std::getenv("PATH"));
        // The machine must have these tools on its PATH; without one the test fails and is not
        // skipped.
        ASSERT_FALSE(found.empty()) << tool << " is not installed";
        // A script that hands over to the machine's tool (a copy of clang
        // would lose its installation's resources).
        write_file(pack / "bin" / tool, "#!/bin/sh\nexec '" + found + "' \"$@\"\n", true);
    }
    EXPECT_EQ(toolchain_bin_is_healthy((pack / "bin").string()), 1);
    // A source that does not link fails the same way a broken pack does.
    write_file(pack / "bin/clang", clang_stub(false), true);
    // Only clang has changed since the check above, so the failure comes from the compiler and not
    // from cmake or the linker.
    EXPECT_EQ(toolchain_bin_is_healthy((pack / "bin").string()), 0);
}

TEST_F(SetupHostTest, PythonFromTheVariablesThePackAndTheMachine) {
    // A store path and a missing PYTHON are skipped; the pack's only
    // interpreter, bin/python3 in its python folder, is chosen.
    write_file(dir / "WindowsApps/python3", "#!/bin/sh\n", true);
    ::setenv("SELKHAR_PYTHON", (dir / "WindowsApps/python3").c_str(), 1);
    ::setenv("PYTHON", (dir / "missing/python3").c_str(), 1);
    const fs::path pack = make_pack(dir / "pack", "1.0.14");
    write_file(pack / "python/bin/python3", "#!/bin/sh\n", true);
    ::setenv("SELKHAR_TOOLCHAIN_DIR", pack.c_str(), 1);
    ASSERT_EQ(find_python(), 1);
    EXPECT_EQ(g_python, (pack / "python/bin/python3").string());
    // Without a pack, the machine's interpreter tells where it lives.
    ::unsetenv("SELKHAR_TOOLCHAIN_DIR");
    // Cleared so that the pack's interpreter found above cannot be returned again.
    g_python.clear();
    ASSERT_EQ(find_python(), 1);
    EXPECT_EQ(g_python.front(), '/');
    EXPECT_TRUE(host_is_file(g_python));
    // Store paths are told by the text alone, so a Windows path can be tested on this platform.
    EXPECT_EQ(python_path_is_store("C:/Users/x/AppData/Local/Microsoft/WindowsApps/python.exe"), 1);
    EXPECT_EQ(python_path_is_store("/usr/bin/python3"), 0);
}

TEST_F(SetupHostTest, AnOutsideCmakeIsTakenWhileReadinessStillTestsThePack) {
    write_file(dir / "outside/cmake", "#!/bin/sh\nexit 0\n", true);
    ::setenv("CMAKE", (dir / "outside/cmake").c_str(), 1);
    const fs::path pack = make_pack(dir / "pack", "1.0.14", /*links=*/false);
    ::setenv("SELKHAR_TOOLCHAIN_DIR", pack.c_str(), 1);
    // Finding cmake does not look at the pack's health: the variable's program is taken although
    // the pack cannot link.
    ASSERT_EQ(find_cmake(), 1);
    EXPECT_EQ(g_cmake, (dir / "outside/cmake").string());
    // Readiness is about the pack, so the working cmake outside it does not help.
    EXPECT_EQ(host_portable_cmake_ready(), 0);
    write_file(pack / "bin/clang", clang_stub(true), true);
    // The pack was repaired in place, so the earlier failure must not be remembered; the outside
    // cmake stays chosen all the same.
    EXPECT_EQ(host_portable_cmake_ready(), 1);
    EXPECT_EQ(g_cmake, (dir / "outside/cmake").string());
}

TEST_F(SetupHostTest, ReadinessWithoutAProjectRootIsNo) {
    make_pack(dir / "pack", "1.0.14");
    ::setenv("SELKHAR_TOOLCHAIN_DIR", (dir / "pack").c_str(), 1);
    // The pack itself would pass, so the missing project root is what makes the answer no.
    EXPECT_EQ(host_toolchain_is_ready(), 0);
}

}  // namespace
