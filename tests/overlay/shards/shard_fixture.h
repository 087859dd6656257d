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
