// SIO0 (do-nothing body until the serial port lands).
#include "runtime/sio/sio.h"

void sio_init() {}
void sio_reset() {}
uint32_t sio_read(uint32_t) { return 0; }
void sio_write(uint32_t, uint32_t) {}
void sio_advance(uint32_t) {}
void sio_tick(int) {}
uint32_t sio_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
bool sio_card_protocol_active() { return false; }
int32_t sio_get_seq() { return 0; }
void sio_card_handoff_on_imask(uint32_t, uint32_t) {}
void card_data_writes_check(uint32_t, uint32_t, int) {}
