// Answers a desktop dialog on an X display with xdotool, on a thread of its
// own: one run finds the dialog by its title and focuses it, then each step
// is a run of its own, 0.8 s apart (the chooser takes keys only once it is
// up). Chained after a search, xdotool would send the keys to the found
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
            argv.insert(argv.begin(), xdotool);
            std::vector<char*> av;
            for (std::string& a : argv) av.push_back(a.data());
            av.push_back(nullptr);
            const std::string env_display = "DISPLAY=" + display;
            char* envp[] = {const_cast<char*>(env_display.c_str()), nullptr};
            pid_t pid = -1;
            if (posix_spawn(&pid, av[0], nullptr, nullptr, av.data(), envp) != 0) return;
            int status = 0;
            waitpid(pid, &status, 0);
        };
        run({"search", "--sync", "--onlyvisible", "--name", title, "windowfocus", "--sync"});
        for (const std::vector<std::string>& s : steps) {
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
            run(s);
        }
    });
}
