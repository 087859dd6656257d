// MDEC macroblock decoder: command/status registers and DMA ports
// (channel 0 in, channel 1 out).
#pragma once
#include <cstddef>
#include <cstdint>

void mdec_init();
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

// ---- save-state section -----------------------------------------------------------------
uint32_t mdec_snapshot_bytes();
uint32_t mdec_snapshot_write(uint8_t* buf);  // bytes written
int mdec_snapshot_validate(const uint8_t* data, uint32_t len);  // 1 when acceptable
int mdec_snapshot_read(const uint8_t* data, uint32_t len);      // 1 on success; refused: unchanged
