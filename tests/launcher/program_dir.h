// What the tests that run the whole program share: the test data folder,
// a file read back whole, and a folder of the test's own holding a copy of
// the program (settings.toml and the sidecar files live beside it).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "runtime/platform/platform_process.h"
#include "tests/guest_run.h"

inline std::string testdata(const std::string& rel) {
    const char* d = std::getenv("KESTROVA_TEST_DATA");
    return std::string(d ? d : "testdata") + "/" + rel;
}

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

struct ProgramDir {
    std::filesystem::path dir;
    std::filesystem::path program;
    explicit ProgramDir(const std::string& tag) {
        dir = std::filesystem::temp_directory_path() / ("kestrova_launcher_" + tag + "_" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        program = dir / "kestrova";
        kestrova_place_program(KESTROVA_PROGRAM, program);
    }
    ~ProgramDir() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    ProgramDir(const ProgramDir&) = delete;
    ProgramDir& operator=(const ProgramDir&) = delete;
    std::vector<std::string> argv(const std::vector<std::string>& args) const {
        std::vector<std::string> v{program.string()};
        v.insert(v.end(), args.begin(), args.end());
        return v;
    }
    PlatProcessResult run(const std::vector<std::string>& args, std::vector<std::string> env) const {
        env.push_back("SDL_AUDIODRIVER=dummy");
        PlatProcessResult r;
        // Only a bound for a run that hangs: a loaded machine (and a dialog
        // answered by xdotool) takes several times an idle run.
        EXPECT_TRUE(plat_process_run(argv(args), env, 240000, &r));
        return r;
    }
};
