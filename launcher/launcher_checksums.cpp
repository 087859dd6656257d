// The launcher's file digests (see launcher_checksums.h).
#include "launcher/launcher_checksums.h"

#include "runtime/checksum/crc32.h"
#include "runtime/checksum/sha256.h"
#include "runtime/platform/platform_crypto.h"

uint32_t velmorui_crc32_compute(const void* data, size_t size) {
    // An empty buffer never reaches crc32_compute, so data may be null when size is 0.
    return size ? crc32_compute(data, size) : 0;
}

void velmorui_sha256_compute(const void* data, size_t size, uint8_t out[32]) {
    static const uint8_t kNothing = 0;
    // Null data is hashed as an empty message, through a valid pointer whose byte is not read.
    psx_sha256_compute(data ? data : &kNothing, data ? size : 0, out);
}

void velmorui_sha1_compute(const void* data, size_t size, uint8_t out[20]) {
    PlatSha1Ctx c;
    plat_sha1_init(&c);
    // Skipping the update yields the digest of an empty message.
    if (data && size) plat_sha1_update(&c, data, size);
    plat_sha1_final(&c, out);
}

void velmorui_sha1_hex(const uint8_t digest[20], char out[41]) {
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 20; ++i) {
        // High half first: 0xA5 becomes "a5".
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 15];
    }
    out[40] = '\0';
}
