// This process's own debug server for an in-process test suite, with an
// output folder of its own: kestrova_<tag>_<pid> in the temporary folder,
// removed when the server stops.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>

#include "runtime/debug/debug_server.h"
#include "tests/debug/debug_client.h"

// Makes the output folder and hands it to the server, then starts the
// server (salt: see debug_test_server_start). The folder; the port into
// *port (0 when none could be had).
inline std::filesystem::path debug_test_server_open(const std::string& tag, int salt, int* port) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kestrova_" + tag + "_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    debug_server_set_output_dir(dir.string().c_str());
    *port = debug_test_server_start(salt);
    return dir;
}

// Stops the server and removes its output folder.
inline void debug_test_server_close(const std::filesystem::path& dir) {
    debug_server_shutdown();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// One request while this thread serves the polls; a reply that is not JSON
// fails the test.
inline nlohmann::json debug_test_ask(int port, const std::string& request) {
    nlohmann::json j = debug_ask_polled(port, request);
    EXPECT_FALSE(j.is_discarded()) << request;
    return j;
}
