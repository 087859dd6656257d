// Shared by the setup host's tests: a folder per test in the scratch folder,
// the host state reset to a title configuration, the environment variables
// the host reads saved and cleared (HOME pointed into the test's folder so
// no real cache is seen), and stub toolchain packs built from shell scripts.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "launcher/setup/setup_host.h"
#include "tests/scratch_dir.h"

namespace setup_test {

namespace fs = std::filesystem;

inline const CodegenHostConfig kTestConfig = {
    "Kestrova", "KESTROVAVELMOR_PROJECT_ROOT", "KESTROVAVELMOR_BUILD_DIR", "KESTROVAVELMOR_FORCE_SETUP",
    "tolvane/tolvane_cli.py", "game.toml", "game.toml", "generated/GAME_000.01_dispatch.c", "build-release",
    "psx-runtime", "Kestrova_Recompiled", "", "rebuild note", "generate-only note"};

// Writes a fresh file: whatever stood at p (a link included) is removed
// first, so a write never goes through a link into a file elsewhere.
inline void write_file(const fs::path& p, const std::string& text, bool exec = false) {
    fs::create_directories(p.parent_path());
    fs::remove(p);
    std::ofstream(p, std::ios::binary) << text;
    if (exec) ::chmod(p.c_str(), 0755);
}

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A clang stand-in: "--version" succeeds; a compile writes the "-o" file,
// or fails when the pack cannot link.
inline std::string clang_stub(bool links) {
    if (!links) return "#!/bin/sh\n[ \"$1\" = \"--version\" ] && exit 0\nexit 1\n";
    return "#!/bin/sh\n[ \"$1\" = \"--version\" ] && exit 0\nout=\nwhile [ $# -gt 0 ]; do\n"
           "  [ \"$1\" = \"-o\" ] && out=\"$2\"\n  shift\ndone\n[ -n \"$out\" ] && : > \"$out\" && exit 0\nexit 1\n";
}

// A stub pack at root: bin/cmake, bin/clang, bin/ld.lld and, when version
// is given, the manifest naming it.
inline fs::path make_pack(const fs::path& root, const char* version, bool links = true, bool python = false) {
    write_file(root / "bin/cmake", "#!/bin/sh\nexit 0\n", true);
    write_file(root / "bin/clang", clang_stub(links), true);
    write_file(root / "bin/ld.lld", "#!/bin/sh\nexit 0\n", true);
    if (version) write_file(root / "selkhar-toolchain.json", std::string("{\"version\": \"") + version + "\"}\n");
    if (python) write_file(root / "python/bin/python3", "#!/bin/sh\nexit 0\n", true);
    return root;
}

// A project tree: game.toml, the generator script, and optional extra text
// for game.toml.
inline fs::path make_project(const fs::path& root, const std::string& game_toml = "[game]\nid = \"x\"\n") {
    write_file(root / "game.toml", game_toml);
    write_file(root / "tolvane/tolvane_cli.py", "print('stand-in')\n");
    return root;
}

class SetupHostTest : public ::testing::Test {
  protected:
    fs::path dir;

    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = test_scratch_dir("launcher_setup") / (std::string(info->test_suite_name()) + "." + info->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "home");
        cwd_ = fs::current_path();
        for (const char* v : kVars) {
            const char* val = std::getenv(v);
            if (val) saved_[v] = val;
            if (std::string(v) != "PATH") ::unsetenv(v);
        }
        ::setenv("HOME", (dir / "home").c_str(), 1);
        setup_host_reset(&kTestConfig);
    }

    void TearDown() override {
        fs::current_path(cwd_);
        for (const char* v : kVars) {
            auto it = saved_.find(v);
            if (it != saved_.end()) ::setenv(v, it->second.c_str(), 1);
            else ::unsetenv(v);
        }
        setup_host_reset(nullptr);
    }

  private:
    static constexpr const char* kVars[] = {
        "PATH", "HOME", "XDG_DATA_HOME", "TMPDIR", "SELKHAR_TOOLCHAIN_CACHE", "SELKHAR_DATA_HOME",
        "SELKHAR_TOOLCHAIN_DIR", "TOLVANE_TOOLCHAIN_DIR", "TOOLCHAIN_DIR", "DVQ_TOOLCHAIN_DIR",
        "SELKHAR_TOOLCHAIN_MIN_VERSION", "SELKHAR_TOOLCHAIN_SKIP_UPDATE", "SELKHAR_PYTHON", "PYTHON", "CMAKE",
        "CMAKE_PREFIX_PATH", "ZLIB_ROOT", "KESTROVAVELMOR_PROJECT_ROOT", "KESTROVAVELMOR_BUILD_DIR",
        "KESTROVAVELMOR_FORCE_SETUP"};
    fs::path cwd_;
    std::map<std::string, std::string> saved_;
};

}  // namespace setup_test
