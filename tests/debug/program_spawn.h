// Starts the program headless in a folder of its own (the crash and freeze
// files go to the working folder at start-up) with its pid, so a test can
// signal it; output to out.txt there.
#pragma once
#include "tests/guest_run.h"
#include "tests/wait_until.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace program_spawn {

namespace fs = std::filesystem;
using nlohmann::json;

inline std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline fs::path fresh_dir(const char* tag) {
    fs::path d = fs::temp_directory_path() /
                 (std::string("kestrova_run_") + tag + "_" + std::to_string(::getpid()) + "_" +
                  std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(d);
    return d;
}

// Starts the program headless in folder cwd on exe; its output goes to
// cwd/out.txt. The child's pid.
inline pid_t spawn_program(const fs::path& cwd, const std::string& exe, std::vector<std::string> extra_args,
                    std::vector<std::string> extra_env) {
    std::vector<std::string> args{KESTROVA_PROGRAM, "--no-launcher", "--headless"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    args.push_back(exe);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back("SDL_VIDEODRIVER=dummy");
    env.push_back("SDL_AUDIODRIVER=dummy");
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string dir = cwd.string(), out = (cwd / "out.txt").string();
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    return pid;
}

// The wait status of pid, killing it after timeout_ms.
inline int wait_status(pid_t pid, int timeout_ms = 60000) {
    int status = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "the program did not end in time";
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status;
}

// Parses a file that another process replaces, retrying until pred holds
// (the bound is for a hang); discarded JSON when it never does.
template <class Pred>
json wait_json(const fs::path& p, Pred pred) {
    json found = json::value_t::discarded;
    test_wait::until([&] {
        json j = json::parse(slurp(p), nullptr, false);
        if (j.is_discarded() || !pred(j)) return false;
        found = std::move(j);
        return true;
    }, std::chrono::milliseconds(20));
    return found;
}


// Waits until out.txt holds text (followed by end when given; the bound is
// for a hang); the whole output then, "" when it never does.
inline std::string wait_output(const fs::path& dir, const std::string& end, const std::string& text) {
    std::string found;
    test_wait::until([&] {
        std::string out = slurp(dir / "out.txt");
        const size_t at = out.find(text);
        if (at == std::string::npos || out.find(end, at + text.size()) == std::string::npos) return false;
        found = std::move(out);
        return true;
    }, std::chrono::milliseconds(20));
    return found;
}

}  // namespace program_spawn
