// An Xvfb for tests that need a real X display: started on a display number
// it picks itself (-displayfd), stopped by the destructor. It never resets
// when its last client leaves. On failure display stays empty and why says
// what went wrong.
#pragma once
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

struct Xvfb {
    pid_t pid = -1;
    int pipe_fd = -1;
    int number = -1;
    std::string display;
    std::string why;
    // Servers started side by side can report a display that then refuses
    // connections: such a server is replaced by a new one, a few times.
    std::string screen;  // the screen's WxHxDEPTH
    explicit Xvfb(std::string screen_size = "1920x1200x24") : screen(std::move(screen_size)) {
        for (int attempt = 0; attempt < 8; ++attempt) {
            if (start()) return;
            stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(50 * (attempt + 1)));
        }
    }
    bool start() {
        display.clear();
        int fds[2];
        if (pipe(fds) != 0) {
            why = "pipe";
            return false;
        }
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            // The server must not hold the test's own output: a server left
            // behind by a test that died would keep the test runner waiting
            // for that output to end.
            const int null_fd = open("/dev/null", O_RDWR);
            if (null_fd >= 0) {
                dup2(null_fd, 1);
                dup2(null_fd, 2);
                if (null_fd > 2) close(null_fd);
            }
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                   "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        char buf[32] = {};
        ssize_t n = pid > 0 ? read(fds[0], buf, sizeof buf - 1) : -1;
        // The read end stays open while the server runs: it may write its
        // number again, and a closed pipe would end it.
        pipe_fd = fds[0];
        if (n <= 0) {
            why = "Xvfb did not start (is it installed? tools/setup.sh installs it)";
            return false;
        }
        number = std::atoi(buf);
        // Clients may connect only once the server's socket answers; under a
        // heavy load that can trail the number it reports.
        const std::string socket_path = "/tmp/.X11-unix/X" + std::to_string(number);
        for (int i = 0; i < 100; ++i) {
            if (socket_answers(socket_path)) {
                display = ":" + std::to_string(number);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        why = "Xvfb's socket " + socket_path + " does not answer";
        return false;
    }
    static bool socket_answers(const std::string& path) {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0) return false;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
        close(fd);
        return ok;
    }
    void stop() {
        if (pid > 0) {
            // A signal that lands while the server is between its checks can
            // leave it asleep in its wait for clients: it is sent again until
            // the server has gone; after about 4 s it is killed.
            kill(pid, SIGTERM);
            for (int i = 1; waitpid(pid, nullptr, WNOHANG) == 0; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                if (i == 200) {
                    kill(pid, SIGKILL);
                    waitpid(pid, nullptr, 0);
                    break;
                }
                if (i % 25 == 0) kill(pid, SIGTERM);
            }
        }
        pid = -1;
        if (pipe_fd >= 0) close(pipe_fd);
        pipe_fd = -1;
    }
    ~Xvfb() { stop(); }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
};
