// --setup-selfcheck through the program: no project anywhere, and a project
// named by KESTROVAVELMOR_PROJECT_ROOT with its generated marker but no BIOS
// backend (its folder name holding a quote and a control character, which
// the document escapes).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "runtime/platform/platform_process.h"
#include "tests/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Runs the program from folder with extra environment entries; its exit
// code and standard output (standard error goes to the test's log).
int run_selfcheck(const fs::path& folder, const std::vector<std::string>& extra, std::string* out) {
    std::vector<std::string> env = plat_environ_with(extra);
    PlatChildSpec spec;
    spec.argv = {"/bin/sh", "-c", "exec \"$0\" --setup-selfcheck 2>/dev/null", KESTROVA_PROGRAM};
    spec.cwd = folder.string();
    spec.env = &env;
    spec.timeout_ms = 60000;
    std::string err;
    PlatChild* c = plat_child_start(spec, &err);
    EXPECT_NE(c, nullptr) << err;
    if (!c) return -1;
    out->clear();
    char buf[512];
    long n;
    while ((n = plat_child_read(c, buf, sizeof buf)) > 0) out->append(buf, size_t(n));
    const int code = plat_child_wait(c);
    plat_child_free(c);
    return code;
}

TEST(SetupSelfcheck, AnEmptyFolderHasNoProjectRoot) {
    const fs::path dir = test_scratch_dir("setup_program") / "empty";
    fs::create_directories(dir / "home");
    std::string out;
    EXPECT_EQ(run_selfcheck(dir, {"KESTROVAVELMOR_PROJECT_ROOT=", "HOME=" + (dir / "home").string()}, &out), 1);
    EXPECT_EQ(out, "{\"error\": \"project root not found\"}\n");
}

TEST(SetupSelfcheck, AProjectWithoutBiosBackendsReportsMissingSources) {
    const fs::path dir = test_scratch_dir("setup_program") / "proj";
    const fs::path root = dir / "tree \"one\"\x01";
    write_file(root / "game.toml", "[game]\n  overlay_cache = true \n");
    write_file(root / "tolvane/tolvane_cli.py", "");
    write_file(root / "generated/GAME_000.01_dispatch.c", "");
    fs::create_directories(dir / "home");
    std::string out;
    EXPECT_EQ(run_selfcheck(dir, {"KESTROVAVELMOR_PROJECT_ROOT=" + root.string(), "HOME=" + (dir / "home").string(),
                                  "SELKHAR_TOOLCHAIN_CACHE=", "SELKHAR_TOOLCHAIN_DIR="},
                            &out),
              2);
    const nlohmann::json j = nlohmann::json::parse(out);
    EXPECT_EQ(j["display_name"], "Kestrova");
    EXPECT_EQ(j["project_root"], root.string());
    EXPECT_EQ(j["expected_bios_crc32"], "0x37157331");
    EXPECT_EQ(j["game_dispatch"], "generated/GAME_000.01_dispatch.c");
    EXPECT_EQ(j["game_dispatch_present"], true);
    EXPECT_EQ(j["bios_backends_present"], false);
    EXPECT_EQ(j["sources_missing"], true);
    EXPECT_EQ(j["overlay_cache_configured"], true);
    EXPECT_EQ(j["toolchain_ready"], false);
    EXPECT_EQ(j["toolchain_note"], "");
    // Keys in their order, one member a line.
    EXPECT_EQ(out.rfind("{\n  \"display_name\": \"Kestrova\",\n  \"project_root\": ", 0), 0u) << out;
    EXPECT_NE(out.find("\\u0001"), std::string::npos);
}

}  // namespace
