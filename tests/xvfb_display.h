// An Xvfb server for tests that need a real window: it picks its own
// display number and is stopped by the destructor. display stays empty (and
// why says so) when it could not start.
#pragma once
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include <cstdio>
#include <cstdlib>
#include <string>

struct Xvfb {
    pid_t pid = -1;
    std::string display;
    std::string why;
    int number = -1;
    // Servers started side by side by parallel tests can report a display
    // that then refuses connections: check it and start another.
    Xvfb() {
        for (int attempt = 0; attempt < 8; ++attempt) {
            if (start() && connectable()) return;
            stop();
            display.clear();
            std::this_thread::sleep_for(std::chrono::milliseconds(50 * (attempt + 1)));
        }
        if (why.empty()) why = "Xvfb started but its display refused connections";
    }
    bool start() {
        int fds[2];
        if (pipe(fds) != 0) {
            why = "pipe";
            return false;
        }
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1200x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        char buf[32] = {};
        ssize_t n = pid > 0 ? read(fds[0], buf, sizeof buf - 1) : -1;
        close(fds[0]);
        if (n <= 0) {
            why = "Xvfb did not start (is it installed? tools/setup.sh installs it)";
            return false;
        }
        number = std::atoi(buf);
        display = std::string(":") + std::to_string(number);
        return true;
    }
    bool connectable() const {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0) return false;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "/tmp/.X11-unix/X%d", number);
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        close(fd);
        return ok;
    }
    void stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }
    ~Xvfb() { stop(); }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
};
