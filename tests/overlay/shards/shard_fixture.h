// The guest code the stand-in overlay shards were "compiled" from, shared by
// the stand-ins and the tests that place it in RAM.
//   0x800A0000  fixture_fn:  v0 = (a0 + 3) * 2; return
//   0x800B0000  fixture_leaf: v0 = 7; return   (called out of the slot-0 stand-in)
#pragma once
#include <cstdint>

constexpr uint32_t kFixtureFn = 0x800A0000u;
constexpr uint32_t kFixtureLeaf = 0x800B0000u;
constexpr uint32_t kFixtureFnWords[4] = {
    0x24820003u,  // addiu v0, a0, 3
    0x00021040u,  // sll v0, v0, 1
    0x03E00008u,  // jr ra
    0x00000000u,  // nop
};
constexpr uint32_t kFixtureLeafWords[3] = {
    0x24020007u,  // addiu v0, zero, 7
    0x03E00008u,  // jr ra
    0x00000000u,  // nop
};
constexpr uint64_t kFixturePairId = 0x0123456789ABCDEFull;
// The second overlay the test program loads to the same address:
// v0 = a0 * 5; it has no shard.
constexpr uint32_t kOverlayBWords[4] = {
    0x00041080u,  // sll v0, a0, 2
    0x00441021u,  // addu v0, v0, a0
    0x03E00008u,  // jr ra
    0x00000000u,  // nop
};

// For the shard benchmark: a function that returns at once, and a loop of
// about 1000 instructions (v0 = 333 iterations of three instructions).
constexpr uint32_t kBenchEmpty = 0x800C0000u;
constexpr uint32_t kBenchLoop = 0x800D0000u;
constexpr uint32_t kBenchEmptyWords[2] = {
    0x03E00008u,  // jr ra
    0x00000000u,  // nop
};
constexpr uint32_t kBenchLoopWords[7] = {
    0x2408014Du,  // addiu t0, zero, 333
    0x00001021u,  // addu v0, zero, zero
    0x2508FFFFu,  // 1: addiu t0, t0, -1
    0x1500FFFEu,  // bnez t0, 1b
    0x24420001u,  // addiu v0, v0, 1 (delay slot)
    0x03E00008u,  // jr ra
    0x00000000u,  // nop
};
