// Adler-32 (zlib's checksum, modulus 65,521): the one implementation of the
// program, used by the PNG writer's zlib stream.
#pragma once
#include <cstddef>
#include <cstdint>

// Adler-32 of one buffer, starting from the value 1 (zlib's adler32(1, ...)).
uint32_t adler32_compute(const uint8_t* data, size_t len);
