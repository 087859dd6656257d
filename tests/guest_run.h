// Runs the program headless on a guest test program the build made and
// returns its exit status and output. Test programs report "PASS"/"FAIL"
// lines and finish with "DONE pass=N fail=M"; PSX_TEST_EXIT_ON_DONE turns
// that line into the exit status (0 only when nothing failed).
#pragma once
#include "runtime/platform/platform_process.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

inline std::string kestrova_testdata(const std::string& rel) {
    const char* d = std::getenv("KESTROVA_TEST_DATA");
    return std::string(d ? d : "testdata") + "/" + rel;
}

// The program at `at`, as a player's copy beside its own files: a hard link
// where the file system allows one, else a copy. A symbolic link would not
// do: the program finds its folder by its real path.
inline void kestrova_place_program(const std::string& program, const std::filesystem::path& at) {
    std::error_code ec;
    std::filesystem::create_hard_link(program, at, ec);
    if (ec) std::filesystem::copy_file(program, at, std::filesystem::copy_options::overwrite_existing);
}

inline PlatProcessResult kestrova_run_guest(const std::string& program, const std::string& exe,
                                            std::vector<std::string> args, std::vector<std::string> env,
                                            unsigned timeout_ms = 120000) {
    std::vector<std::string> argv{program, "--no-launcher", "--headless"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(exe);
    env.push_back("PSX_TEST_EXIT_ON_DONE=1");
    // A frame limit the caller gives holds over the default.
    bool frames = false;
    for (const std::string& e : env) frames |= e.rfind("PSX_TEST_MAX_FRAMES=", 0) == 0;
    if (!frames) env.push_back("PSX_TEST_MAX_FRAMES=3000");
    env.push_back("SDL_VIDEODRIVER=dummy");
    env.push_back("SDL_AUDIODRIVER=dummy");
    PlatProcessResult r;
    if (!plat_process_run(argv, env, timeout_ms, &r)) r.exit_code = -2;
    return r;
}
