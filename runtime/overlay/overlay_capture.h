// Overlay capture: records the guest code a title loads from disc at run
// time and actually executes, for the overlay compile job.
//
// The interpreter leaves its execution records in physical-address bitmaps
// (executed words, interpreted entries with their segment, executed pages).
// A snapshot copies RAM and those bitmaps, is cut into windows of
// consecutive executed 4 KB pages and written as a JSON array, the capture
// file (overlay_captures.json). Every distinct snapshot is also kept in the
// history folder "<capture file>.d", named by the FNV-1a-64 of its bytes,
// and with durable history announced as one line of
// overlay_captures.addendum.jsonl beside the capture file.
//
// Snapshots are taken before a CD-ROM DMA overwrites executed code (by the
// preserve writer thread), periodically while the interpreter is busy
// (autocapture, which then asks the code provider for a compile), and at
// shutdown or on request. Capture is off until start-up switches it on,
// and begins at the first CD-ROM DMA after the title proper started.
#pragma once
#include <cstddef>
#include <cstdint>

// Start-up: the capture file (null or "": "overlay_captures.json"); 0 when
// the path is longer than 767 bytes (the old one stays).
int overlay_capture_set_path(const char* path);
void overlay_capture_set_enabled(int on);
// After the path: history on or off, the folder of immutable copies (null
// or "": none) and the title's game identifier.
void overlay_capture_configure_history(int enabled, const char* persist_dir, const char* game_id);
void overlay_autocapture_set_enabled(int on);

// CD-ROM DMA into RAM: before the block is written, and after it is there.
void overlay_capture_before_dma(uint32_t addr, uint32_t bytes);
void overlay_capture_on_dma(uint32_t addr, uint32_t bytes, const uint8_t* ram);
// Once per VBlank on the emulation thread.
void overlay_autocapture_tick();
// A synchronous snapshot of every executed page ("shutdown-or-manual"),
// only while capture is active. Its signature, 0 when nothing was written.
uint64_t overlay_capture_write_json();
// Shutdown, in this order before overlay_capture_write_json.
void overlay_autocapture_shutdown();
void overlay_capture_wait_pending();

// Entries of the DMA window table.
int overlay_capture_count();
// Status of autocapture (each out-pointer may be null).
void overlay_autocapture_get_status(int* enabled, uint32_t* triggers, uint64_t* last_delta);
uint64_t overlay_autocapture_last_insns_delta();
void overlay_autocapture_get_futility(uint32_t* backoff, uint32_t* futile);
const char* overlay_autocapture_gate_name();
uint64_t overlay_autocapture_ms_since_sample();
void overlay_autocapture_get_gates(int* active, int* write_state, int* write_job, uint32_t* write_attempts,
                                   int* provider_pending, uint32_t* provider_attempts);
// The capture file in folder (null: "."), as overlay_capture_set_path.
void overlay_capture_init(const char* folder);
void overlay_capture_set_out_dir(const char* folder);
// CRC-32 of [start, start + size) as the DMA windows delivered it (zeros elsewhere).
uint32_t overlay_capture_get_region_crc(uint32_t start, uint32_t size);

// Snapshot JSON of the live records over [start, end) (extend: the page
// before and after are examined too), for tests and the benchmark.
size_t overlay_capture_snapshot_json(uint32_t start, uint32_t end, int extend, char** out);
// For tests: the millisecond clock of autocapture (null: the host's), and
// a write and commit of the given JSON as snapshot seq (its signature).
void overlay_capture_test_set_clock(uint64_t (*now_ms)());
uint64_t overlay_capture_test_commit(const char* json, uint64_t seq, const char* reason);
