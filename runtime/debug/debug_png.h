// PNG writer of the debug server: 8-bit RGB, filter None on every row, the
// zlib stream in stored (uncompressed) deflate blocks. Fast, needs no
// compressor, and identical pixels give identical files.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

uint32_t debug_adler32(const uint8_t* data, size_t len);
// One chunk: length, type, data, CRC-32 over type and data.
void png_chunk(FILE* f, const char* type, const uint8_t* data, uint32_t length);
// Signature, IHDR, one IDAT and IEND for tightly packed RGB rows, top to
// bottom. 1 when the file shows no write error; 0 on a write error or when a
// work buffer cannot be allocated.
int png_write_channels(FILE* f, const uint8_t* rgb, uint32_t width, uint32_t height);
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
