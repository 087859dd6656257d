// Data shards: recorded calls of guest functions. A shard holds the argument
// registers a function was entered with, every byte it read before writing
// it (with its value), every byte it wrote (with the final value), the
// registers it returned and the cycles it took. When the function is entered
// again with the same arguments and the same bytes in memory, the writes and
// registers are applied and the cycles charged instead of running it.
//
// Shards live in memory and in ".dss" files (magic "PDS1", one shard a
// file). Files are outside input: every count, length and range is checked
// against the file size and the guest regions before a shard is accepted.
// Off by default; emulation thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct CPUState;

constexpr uint32_t kDsFlatBytes = 0x800400;     // 8 MB RAM offsets, then the 1 KB scratchpad
constexpr uint32_t kDsScratchBase = 0x800000;   // flat offset of the scratchpad
constexpr uint32_t kDsCaptureBudgetBytes = 0x400000;
constexpr uint32_t kDsMaxLoadedKeys = 256;
constexpr uint32_t kDsResultRegs = 19;          // r1-r15, r24, r25, HI, LO
constexpr uint32_t kDsHeaderBytes = 124;

struct DsRange {
    uint32_t offset;
    uint32_t length;
};

struct DataShard {
    DataShard* next;
    uint32_t key;
    uint32_t args[4];
    uint32_t crc;
    std::vector<DsRange> reads;
    std::vector<uint8_t> read_bytes;
    std::vector<DsRange> writes;
    std::vector<uint8_t> write_bytes;
    uint32_t regs[kDsResultRegs];
    uint64_t cycles;
    uint32_t hits;
};

extern int g_ds_recording;

void ds_init(const char* base, const char* name);
void ds_set_enabled(int on);
int ds_enabled();
const std::string& ds_folder();
int psx_datashard_enter(CPUState* ctx, uint32_t key);
void psx_datashard_ret(CPUState* ctx);
void ds_note_read(uint32_t addr, int size);
void ds_note_write(uint32_t addr, int size);
void ds_note_mmio();
void ds_note_dma_write(uint32_t addr, int size);
void ds_note_thread_switch(uint32_t from_tcb, uint32_t to_tcb);
void ds_load_key(uint32_t key);
void ds_persist(const DataShard* shard);
int ds_stats_json(char* buf, int size);

// Parses one .dss file image; false with the reason when any field is out of
// bounds (the shard is then refused whole).
bool ds_parse_file(const uint8_t* data, size_t size, DataShard* out, std::string* why);
// Serialises a shard in the file format.
std::vector<uint8_t> ds_serialize(const DataShard& shard);
// Number of shards held in memory.
uint32_t ds_shard_count();
// Forgets every shard, loaded key, capture and statistic (tests, session end).
void ds_reset();
