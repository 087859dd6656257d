// Serial port SIO0: pads and memory cards. Entry points the machine core calls.
#pragma once
#include <cstdint>

void sio_init();
void sio_reset();

uint32_t sio_read(uint32_t addr);               // 0x1F801040-0x1F80105F
void sio_write(uint32_t addr, uint32_t value);
void sio_advance(uint32_t cycles);
void sio_tick(int flags);                       // bring the exchange up to the current cycle
uint32_t sio_cycles_to_irq(uint32_t irq_mask);  // 0xFFFFFFFF: nothing pending
bool sio_card_protocol_active();
int32_t sio_get_seq();
void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask);
// Observes every RAM store for the memory-card data diagnostics.
void card_data_writes_check(uint32_t ram_offset, uint32_t value, int size);
