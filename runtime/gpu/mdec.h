// MDEC macroblock decoder: command/status registers and DMA ports
// (channel 0 in, channel 1 out).
#pragma once
#include <cstddef>
#include <cstdint>

void mdec_init();
// Fills the MDEC's register window in the core's device table (mdec_init does it).
void mdec_attach_to_core();
void mdec_reset();

uint32_t mdec_read(uint32_t addr);               // 0x1F801820 data, 0x1F801824 status
void mdec_write(uint32_t addr, uint32_t value);  // command / control

bool mdec_dma_write_ready();
bool mdec_dma_read_ready();
void mdec_dma_write_word(uint32_t word);
uint32_t mdec_dma_write_words(const uint32_t* words, uint32_t count);  // returns words accepted
uint32_t mdec_dma_read_word();

void mdec_debug_dma_in_start(uint32_t addr);
void mdec_debug_dma_out_start(uint32_t addr);
void mdec_debug_dma_in_end(uint32_t addr, uint32_t total_words);
void mdec_debug_dma_out_end(uint32_t addr, uint32_t total_words);

// Macroblocks decoded since start.
uint32_t mdec_get_decode_count();
// Non-zero when a macroblock was decoded within `frames` x 10 ms + 5 ms of
// guest time.
int mdec_recently_active(uint32_t frames);
int mdec_debug_json(char* buf, size_t cap);

// Inspection for the debug server: the decoder's view of the current
// command and a ring of the last 4096 events.
enum : uint32_t {
  kMdecStopIdle = 0,        // no decode command
  kMdecStopNeedInput = 1,   // the next macroblock is not complete yet
  kMdecStopOutputFull = 2,  // a complete macroblock waits for FIFO room
  kMdecStopComplete = 3,    // every parameter word of the command arrived
};
struct MdecDebugState {
  uint32_t command;
  uint32_t expected_halfwords;  // parameter halfwords of the current command
  uint32_t input_count;         // halfwords of it received
  uint32_t output_size;         // words decoded for it
  uint32_t output_pos;          // of those, words read out
  uint32_t output_depth, output_signed, output_bit15;
  uint32_t busy, input_full, enable_dma_in, enable_dma_out;
  uint32_t last_status;  // the last status word a read returned
  uint32_t decode_macroblocks, decode_blocks;  // for the current command
  uint32_t decode_stop_reason;
  uint32_t decode_input_pos, decode_input_end;  // halfwords
  uint64_t dma_in_words, dma_out_words, dma_read_underflows;
  uint64_t trace_total;
};
enum : uint32_t { kMdecEventCommand = 1, kMdecEventDmaIn = 2, kMdecEventDecode = 3, kMdecEventUnderflow = 4 };
struct MdecDebugEvent {
  uint64_t seq;
  uint32_t frame;  // guest frames (NTSC frame lengths) since start
  uint32_t kind;
  uint32_t value;  // command: the word; DMA in: words; decode: macroblocks so far; underflow: reads so far
  uint32_t command, input_count, expected_halfwords, output_size, output_pos, macroblocks, blocks, stop_reason;
  uint32_t underruns;
};
// Guest cycles since the MDEC last produced colour output (24- or 15-bit
// macroblocks); all ones before it ever did. Diagnostics only.
uint64_t mdec_color_age_cycles();
void mdec_debug_get_state(MdecDebugState* out);
uint64_t mdec_debug_get_event_total();
// Copies up to `max` of the newest events, oldest first; returns how many.
uint32_t mdec_debug_copy_events(MdecDebugEvent* out, uint32_t max);
void mdec_debug_clear();

// ---- save-state section -----------------------------------------------------------------
uint32_t mdec_snapshot_bytes();
uint32_t mdec_snapshot_write(uint8_t* buf);  // bytes written
int mdec_snapshot_validate(const uint8_t* data, uint32_t len);  // 1 when acceptable
int mdec_snapshot_read(const uint8_t* data, uint32_t len);      // 1 on success; refused: unchanged
