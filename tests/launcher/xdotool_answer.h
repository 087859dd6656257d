// Answers a desktop dialog on an X display with xdotool, on a thread of its
// own: one run finds the dialog by its title and focuses it, then each step
// is a run of its own, 0.8 s apart or more (the chooser takes keys only once
// it is up). Chained after a search, xdotool would send the keys to the found
// window as synthetic events, which GTK ignores.
#pragma once
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

inline std::thread xdotool_answer(const std::string& xdotool, const std::string& display, const std::string& title,
                                  std::vector<std::vector<std::string>> steps) {
    return std::thread([xdotool, display, title, steps] {
        auto run = [&](std::vector<std::string> argv) {
            // Each run is bounded: a focus wait that never ends must not hold the test.
            argv.insert(argv.begin(), {"/usr/bin/timeout", "20", xdotool});
            std::vector<char*> av;
            for (std::string& a : argv) av.push_back(a.data());
            av.push_back(nullptr);
            const std::string env_display = "DISPLAY=" + display;
            char* envp[] = {const_cast<char*>(env_display.c_str()), nullptr};
            pid_t pid = -1;
            if (posix_spawn(&pid, av[0], nullptr, nullptr, av.data(), envp) != 0) return -1;
            int status = 0;
            waitpid(pid, &status, 0);
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        };
        auto shown = [&] { return run({"search", "--onlyvisible", "--name", title}) == 0; };
        // The dialog may take long to come up on a busy machine, and keys sent
        // before its chooser is ready are lost: the steps are sent again, with
        // longer pauses, for as long as the dialog stays up (150 s at most).
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(150);
        while (!shown()) {
            if (std::chrono::steady_clock::now() > until) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        for (int pause_ms = 800; std::chrono::steady_clock::now() < until; pause_ms += 700) {
            run({"search", "--onlyvisible", "--name", title, "windowfocus", "--sync"});
            for (const std::vector<std::string>& s : steps) {
                std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
                run(s);
            }
            for (int i = 0; i < 10 && shown(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (!shown()) return;
        }
        // Never answered: the dialog's client is ended, so the pick returns
        // (and the test fails) instead of waiting for good.
        run({"search", "--name", title, "windowkill"});
    });
}
