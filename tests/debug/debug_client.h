// A debug-server client for tests: one connection, the given bytes, and all
// reply bytes until the server closes.
#pragma once
#include "runtime/platform/platform_socket.h"

#include <chrono>
#include <string>
#include <thread>

// Sends bytes (nothing when empty) and reads until the server closes.
// With close_early the client closes right after sending. "<no connect>"
// when the connection failed.
inline std::string debug_exchange(int port, const std::string& bytes, bool close_early = false) {
    int fd = plat_socket_connect_loopback(port);
    if (fd < 0) return "<no connect>";
    if (!bytes.empty()) plat_socket_send_all(fd, bytes.data(), bytes.size(), 1 << 20, 2000, 5000);
    std::string out;
    if (!close_early) {
        plat_socket_set_blocking(fd, 0);
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(40);
        while (std::chrono::steady_clock::now() < until) {
            int ready = 0;
            if (plat_socket_wait_readable(&fd, 1, 100, &ready) <= 0) continue;
            char buf[65536];
            long n = plat_socket_recv(fd, buf, sizeof buf);
            if (n == -2) continue;
            if (n <= 0) break;
            out.append(buf, size_t(n));
        }
    }
    plat_socket_close(fd);
    return out;
}
