// The machine-state stream: one layout for the whole guest machine (CPU
// context, RAM, scratchpad, VRAM, sound RAM and every device's snapshot
// payload), its writer and its loader. Save-state slots, rewind, the
// self-check, the rollback engine, netplay state transfer and the debug
// server all use it. Main (guest) thread only, with the guest stopped at an
// instruction boundary.
//
// Layout, all little-endian: a 36-byte header of nine u32 (magic "BXSP",
// version, BIOS checksum, entry pc, codegen hash, ABI tag, codegen version,
// section count, layout cookie), then sections back to back: u32 id, u32
// encoding (0 stored, 1 zlib), u64 payload length, payload. A zlib payload is
// a u32 uncompressed length followed by a zlib stream. Compressed streams
// (files, netplay transfers) end with a checksum section: for each section
// before it, in stream order, its u32 id and the CRC-32 of its payload as
// inflated. A reader that does not know the section skips it; one that does
// refuses a stream whose sections do not match it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

struct CPUState;

constexpr uint32_t kBootStateMagic = 0x50535842u;  // "BXSP"
constexpr uint32_t kBootStateVersion = 9;
constexpr uint32_t kBootStateVersionModRecords = 10;  // with the mod snapshot section
constexpr uint32_t kBootStateMinVersion = 7;
constexpr uint32_t kBootStateHeaderBytes = 36;
constexpr uint32_t kBootStateSectionHeaderBytes = 16;
constexpr uint64_t kBootStateMaxBytes = 0x4000000u;  // 64 MiB: a stream, a section, all sections inflated
constexpr uint32_t kBootStateMaxSections = 256;
constexpr uint32_t kBootStateLayoutBase = 0x19A97253u;
constexpr uint32_t kBootStateLayoutRam8Mb = 0x384D4252u;

// Section ids.
enum : uint32_t {
  kStateSecCpu = 1,
  kStateSecRam = 2,
  kStateSecScratchpad = 3,
  kStateSecInterrupts = 4,
  kStateSecTimers = 5,
  kStateSecClock = 6,
  kStateSecGpu = 7,
  kStateSecVram = 8,
  kStateSecSpu = 9,
  kStateSecSoundRam = 10,
  kStateSecCdrom = 11,
  kStateSecDma = 12,
  kStateSecSio = 13,
  kStateSecDirtyRam = 14,
  kStateSecMdec = 15,
  kStateSecIcache = 16,
  kStateSecModMemory = 17,
  kStateSecGameStarted = 18,
  kStateSecClockScale = 19,
  kStateSecCpuTiming = 20,
  kStateSecCdAudio = 21,
  kStateSecModRecords = 22,
  kStateSecChecksums = 23,
};

// Where a stream goes: a file, or (file null) a memory buffer the caller
// owns, grown with realloc. raw 1: no compression, sections filled in place,
// growth in 64 KiB steps.
struct StateSink {
  FILE* file;
  uint8_t* data;
  size_t size;
  size_t capacity;
  int raw;
};

// ---- writer ------------------------------------------------------------------------
// 1 when the whole stream was written; 0 otherwise (the sink may then hold a
// partial stream).
int boot_state_save_to(StateSink* sink, CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc);
// Compressed stream to a file, through a temporary file and a rename: a
// failed save leaves the previous file as it was. 0 without touching the file
// when the mod snapshot service is not ready. os_error, when given, gets the
// system's error number of a failed write (0 when nothing was written).
int boot_state_save(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, const char* path,
                    int* os_error = nullptr);
// Compressed stream in a new buffer that the caller frees. Both outs are
// required and cleared first; on failure nothing is returned.
int boot_state_save_buffer(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** out, size_t* out_size);
// Raw (uncompressed) stream in a new buffer sized exactly.
int boot_state_save_buffer_raw(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** out,
                               size_t* out_size);
// Raw stream into the caller's reusable buffer. *buf and *capacity must be
// both empty or both set, else 0. The possibly reallocated buffer and its
// capacity are handed back even on failure; *out_size is set on success.
int boot_state_capture_raw(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** buf,
                           size_t* capacity, size_t* out_size);
// One-shot capture at the moment the title's game proper starts: armed with
// a path (at most 511 characters), fired by the function-entry trace.
void boot_state_set_capture(const char* path, uint32_t bios_checksum, uint32_t entry_pc);
void boot_state_trigger_capture(CPUState* cpu);
// VRAM rows the last raw capture copied (512: all of VRAM) and whether it
// updated the mirror row by row.
uint32_t boot_state_last_vram_dirty_rows();
int boot_state_last_vram_incremental();
// Forgets the VRAM mirror: the next raw capture copies the whole VRAM.
void boot_state_vram_mirror_reset();

// ---- loader ------------------------------------------------------------------------
// 1 when a stream fits the running build and content; else 0 with
// comma-separated reasons in reason (when given).
int boot_state_check_buffer(const uint8_t* data, size_t length, uint32_t bios_checksum, uint32_t entry_pc,
                            char* reason, size_t reason_size);
// A guest address the caller accepts as the restored resume point (non-zero).
typedef int (*BootStateResumeCheck)(uint32_t pc);
// Checks the stream and every section before anything changes, then applies
// it. 1 when applied. A failure found before the apply pass leaves the
// machine untouched; a device refusing its payload during the apply pass
// leaves it partly applied (callers roll back to a snapshot), and so does a
// resume check that rejects the restored pc.
int boot_state_load_buffer_impl(const uint8_t* data, size_t length, uint32_t bios_checksum, uint32_t entry_pc,
                                CPUState* cpu, BootStateResumeCheck resume_ok, int notify);
int boot_state_load_buffer(const uint8_t* data, size_t length, uint32_t bios_checksum, uint32_t entry_pc,
                           CPUState* cpu);
int boot_state_load_buffer_checked(const uint8_t* data, size_t length, uint32_t bios_checksum, uint32_t entry_pc,
                                   CPUState* cpu, BootStateResumeCheck resume_ok);
// No resume check and no mod notification (rolling back a failed load).
int boot_state_load_buffer_quiet(const uint8_t* data, size_t length, uint32_t bios_checksum, uint32_t entry_pc,
                                 CPUState* cpu);
int boot_state_load(const char* path, uint32_t bios_checksum, uint32_t entry_pc, CPUState* cpu);
int boot_state_load_checked(const char* path, uint32_t bios_checksum, uint32_t entry_pc, CPUState* cpu,
                            BootStateResumeCheck resume_ok);
