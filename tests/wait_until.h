// A test's wait for a condition that another thread or process brings
// about. The bound is reached only by a hang: a loaded machine, and a worker
// thread below normal priority on it, make the wait longer, never a
// failure. It stays below ctest's own time-out, so the test still says what
// it waited for.
#pragma once
#include <chrono>
#include <thread>

namespace test_wait {

constexpr std::chrono::minutes kHang{4};

// Checks `cond` every `step` until it holds (true) or the bound passed
// (false).
template <class Cond>
bool until(Cond cond, std::chrono::milliseconds step = std::chrono::milliseconds(1)) {
    for (const auto end = std::chrono::steady_clock::now() + kHang;;) {
        if (cond()) return true;
        if (std::chrono::steady_clock::now() >= end) return cond();
        std::this_thread::sleep_for(step);
    }
}

}  // namespace test_wait
