// An Xvfb for tests that need a real X display: started on a display number
// it picks itself (-displayfd), stopped by the destructor. On failure
// display stays empty and why says what went wrong.
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

struct Xvfb {
    pid_t pid = -1;
    std::string display;
    std::string why;
    Xvfb() {
        int fds[2];
        if (pipe(fds) != 0) {
            why = "pipe";
            return;
        }
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        char buf[32] = {};
        ssize_t n = pid > 0 ? read(fds[0], buf, sizeof buf - 1) : -1;
        close(fds[0]);
        if (n <= 0) {
            why = "Xvfb did not start (is it installed? tools/setup.sh installs it)";
            return;
        }
        display = std::string(":") + std::to_string(std::atoi(buf));
    }
    ~Xvfb() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
};
