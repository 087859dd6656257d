// PNG files of the debug server, written by the program's one PNG writer
// (runtime/image/png_write.h) as 8-bit RGB.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "runtime/image/png_write.h"

// Opens path in the debug output folder (debug_open_output) and writes the
// tightly packed RGB rows. Null on success, else the refusal or open message,
// or encode_err when the encoder fails.
const char* debug_write_rgb_png(const char* path, const uint8_t* rgb, int width, int height, const char* encode_err);
// The same for 32-bit pixels whose low 24 bits are 0xRRGGBB (the top byte is
// dropped); "alloc failed" when the RGB copy cannot be made.
const char* debug_write_xrgb_png(const char* path, const uint32_t* px, int width, int height, const char* encode_err);
// Renders the displayed frame at the wide internal size into path. Null on
// success (size stored when the pointers are given), else the message.
const char* write_wide_png(const char* path, int* out_width, int* out_height);
