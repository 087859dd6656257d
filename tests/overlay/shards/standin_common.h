// What every stand-in shard has, as generated code would: its one-function
// identity note (STANDIN_NOTE_* give pair and functions), the callback table
// it is handed and the cycles it counted, and the ABI exports.
#pragma once
#include <cstdint>

#include "runtime/core/psx_cpu.h"
#include "runtime/overlay/overlay_shard_abi.h"
#include "shard_fixture_crc.h"
#include "tests/overlay/shards/shard_fixture.h"

namespace {

const ShardCallbacks* g_cb;
uint32_t g_pending;

struct IdentityNote {
  uint32_t namesz, descsz, type;
  char name[8];
  OverlayIdentityHead head;
  OverlayIdentityFunc fn[STANDIN_NOTE_COUNT];
};

__attribute__((section(".note.tolvane"), used, aligned(4))) const IdentityNote kNote = {
    8,
    sizeof(OverlayIdentityHead) + STANDIN_NOTE_COUNT * sizeof(OverlayIdentityFunc),
    kOverlayIdentityNoteType,
    "tolvane",
    {(uint32_t)kOverlayShardAbi, "linux-x64", kOverlayCodegenHash, STANDIN_NOTE_HAS_PAIR, STANDIN_NOTE_COUNT,
     (uint32_t)STANDIN_NOTE_PAIR, (uint32_t)((uint64_t)STANDIN_NOTE_PAIR >> 32)},
    {STANDIN_NOTE_FUNCS},
};

}  // namespace

extern "C" {
__attribute__((visibility("default"))) int overlay_abi() { return kOverlayShardAbi; }
__attribute__((visibility("default"))) void overlay_init(const ShardCallbacks* cb) { g_cb = cb; }
__attribute__((visibility("default"))) void overlay_flush_cycles() {
  if (g_pending && g_cb) ((ShardChargeFn)g_cb->slot[3])(g_pending);
  g_pending = 0;
}
}
