// The program's PNG writer: 8-bit RGB or RGBA, filter None on every row, the
// zlib stream in stored (uncompressed) deflate blocks of at most 65,535 bytes.
// Fast, needs no compressor, and identical pixels give identical files: an
// image of W x H pixels with C channels has R = H x (C x W + 1) raw bytes in
// B = ceil(R / 65,535) blocks, and the file is 57 + 2 + R + 5B + 4 bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>

// One chunk: length, type, data, CRC-32 over type and data.
void png_chunk(FILE* f, const char* type, const uint8_t* data, uint32_t length);
// Signature, IHDR, one IDAT and IEND for tightly packed rows of channels
// bytes per pixel (3 = RGB, colour type 2; 4 = RGBA, colour type 6), top to
// bottom. 1 when the file shows no write error; 0 on a write error, another
// channel count, or when a work buffer cannot be allocated.
int png_write_channels(FILE* f, const uint8_t* pixels, uint32_t width, uint32_t height, int channels);
// The compressed form, for pictures that are kept (screenshots of the
// launcher's UI script): each row takes the filter (None, Sub, Up, Average,
// Paeth) whose filtered bytes have the smallest sum of absolute values as
// signed bytes, and the rows go through zlib at its default level. Same
// results as png_write_channels.
int png_write_channels_compressed(FILE* f, const uint8_t* pixels, uint32_t width, uint32_t height, int channels);
// Serialises PNG encoding between the threads that write files in the
// background (the texture packs' workers).
std::mutex& png_writer_mutex();
