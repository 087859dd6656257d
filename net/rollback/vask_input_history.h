// The rollback engine's per-seat input history: one frame per seat and
// tick, the form in which the engine stores, predicts and compares inputs
// and in which sealed rows travel between peers.
//
// The frame layout is shared by every peer (the rollback control channel
// packs it into 9-byte rows), so its offsets are fixed and checked below.
#pragma once
#include <cstddef>
#include <cstdint>

// One seat's input for one tick, 16 bytes.
struct vask_input_frame {
  uint32_t tick;     // 0
  uint16_t buttons;  // 4: the pad's button word
  int8_t axis1;      // 6: signed offset from the centre 0x80
  int8_t axis2;      // 7
  uint8_t invented;  // 8: predicted, not received
  uint8_t valid;     // 9
  uint8_t pad_type;  // 10
  int8_t axis3;      // 11: signed offset from 0x80, like axes 1 and 2
  int8_t axis4;      // 12
  uint8_t reserved[3];
};
static_assert(sizeof(vask_input_frame) == 16, "an input frame is 16 bytes");
static_assert(offsetof(vask_input_frame, buttons) == 4 && offsetof(vask_input_frame, axis1) == 6 &&
                  offsetof(vask_input_frame, invented) == 8 && offsetof(vask_input_frame, valid) == 9 &&
                  offsetof(vask_input_frame, pad_type) == 10 && offsetof(vask_input_frame, axis3) == 11 &&
                  offsetof(vask_input_frame, axis4) == 12,
              "input frame offsets are part of the rollback wire rows");
