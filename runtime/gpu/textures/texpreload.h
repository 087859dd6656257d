// The parallel loop of texture preloads: runs step(i) for every index
// 0..count-1 on up to `threads` threads (the caller's included, never more
// than the machine's hardware threads) and returns how many steps threw.
// Indexes are taken in increasing order, each exactly once; all extra threads
// are joined before it returns.
#pragma once
#include <cstdint>
#include <functional>

namespace psx_texpreload {

uint64_t run(uint64_t count, unsigned threads, const std::function<void(uint64_t)>& step);
// The same with the machine's hardware thread count given (0: the caller's
// thread alone); run passes what the platform reports.
uint64_t run_on(uint64_t count, unsigned threads, unsigned hardware_threads,
                const std::function<void(uint64_t)>& step);

}  // namespace psx_texpreload
