// The launcher's file digests: CRC-32, SHA-1 and SHA-256 of one buffer in
// one call, for identifying game files and patched images.
//
// These are front ends only: the CRC-32 is the program's one implementation
// (runtime/checksum/crc32.h), the SHA-256 its one entry point
// (runtime/checksum/sha256.h) and the SHA-1 the cryptography provider's
// (runtime/platform/platform_crypto.h); the compression functions stay
// inside the provider. No state between calls; safe on any thread.
#pragma once
#include <cstddef>
#include <cstdint>

// IEEE 802.3 CRC-32 of the data; 0 for an empty buffer.
uint32_t velmorui_crc32_compute(const void* data, size_t size);
// Writes the 32-byte SHA-256 digest of the data.
void velmorui_sha256_compute(const void* data, size_t size, uint8_t out[32]);
// Writes the 20-byte SHA-1 digest of the data.
void velmorui_sha1_compute(const void* data, size_t size, uint8_t out[20]);
// 40 lower-case hexadecimal digits of a SHA-1 digest and a terminating zero.
void velmorui_sha1_hex(const uint8_t digest[20], char out[41]);
