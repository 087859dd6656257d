// A debug-server client for tests: one connection, the given bytes, and all
// reply bytes until the server closes.
#pragma once
#include "runtime/debug/debug_server.h"
#include "runtime/platform/platform_socket.h"
#include "tests/wait_until.h"

#include <unistd.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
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

// The test ports lie below the kernel's ephemeral range (32768 and up): a
// port picked free there could be handed to any connection on the machine
// before the program started with it binds it.
constexpr int kTestPortFirst = 20000, kTestPortSpan = 12000;

// A loopback port nobody listens on, for a program started with its server.
inline int debug_free_port() {
    for (int i = 0; i < 200; ++i) {
        int port = kTestPortFirst + int((::getpid() * 13 + i * 97) % kTestPortSpan);
        int fd = plat_socket_listen_loopback(port, 1, nullptr, nullptr);
        if (fd >= 0) {
            plat_socket_close(fd);
            return port;
        }
    }
    return 0;
}

// One request line to a running program's server; its reply parsed
// (discarded when it is not JSON).
inline nlohmann::json debug_ask(int port, const std::string& request) {
    std::string r = debug_exchange(port, request + "\n");
    return nlohmann::json::parse(r.substr(0, r.find('\n')), nullptr, false);
}

// Asks a running program's server for its frame number until it reaches
// `target`, or until the server that answered before is gone (the program
// ended); the last frame number heard. A loaded machine runs the program
// slowly: the bound is for a hang.
inline uint64_t debug_wait_frame(int port, uint64_t target) {
    uint64_t frame = 0;
    bool answered = false;
    test_wait::until([&] {
        const std::string r = debug_exchange(port, "{\"cmd\":\"frame\",\"id\":1}\n");
        if (r == "<no connect>") return answered;
        const nlohmann::json f = nlohmann::json::parse(r.substr(0, r.find('\n')), nullptr, false);
        if (!f.is_discarded() && f.value("ok", false)) {
            answered = true;
            frame = f["frame"].get<uint64_t>();
        }
        return frame >= target;
    }, std::chrono::milliseconds(20));
    return frame;
}

// Starts this process's own debug server for an in-process test suite on a
// loopback port of its own (parallel test processes each need one; salt
// spreads the suites). The port, 0 when none could be had.
inline int debug_test_server_start(int salt) {
    int port = 0;
    for (int i = 0; i < 200; ++i) {
        debug_server_init(kTestPortFirst + int((::getpid() * salt + i * (salt * 12 + 1)) % kTestPortSpan));
        int listening = 0;
        debug_server_get_status(&listening, &port, nullptr);
        if (listening) return port;
    }
    return 0;
}

// One exchange with this process's own server while the calling thread
// serves its polls (the server answers from the emulation thread).
inline std::string debug_exchange_polled(int port, const std::string& bytes, bool close_early = false) {
    auto f = std::async(std::launch::async, [&] { return debug_exchange(port, bytes, close_early); });
    while (f.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) debug_server_poll();
    return f.get();
}

// One request line to this process's own server; its reply parsed
// (discarded when it is not JSON).
inline nlohmann::json debug_ask_polled(int port, const std::string& request) {
    std::string r = debug_exchange_polled(port, request + "\n");
    return nlohmann::json::parse(r.substr(0, r.find('\n')), nullptr, false);
}
