// SHA-256 (FIPS 180-4) for disc, mod and content identities.
//
// The compression itself is the system cryptography provider's
// (runtime/platform/platform_crypto.h); this is the program's one SHA-256
// entry point. The context is caller-owned plain storage (usually on the
// stack); final does not reset it, a new digest starts with init.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/platform/platform_crypto.h"

struct psx_sha256_ctx {
  PlatSha256Ctx impl;
};

void psx_sha256_init(psx_sha256_ctx* ctx);
void psx_sha256_update(psx_sha256_ctx* ctx, const void* data, size_t len);
void psx_sha256_final(psx_sha256_ctx* ctx, uint8_t out[32]);
void psx_sha256_compute(const void* data, size_t len, uint8_t out[32]);
// 64 lower-case hexadecimal digits of a digest, in digest order.
std::string psx_sha256_hex(const uint8_t digest[32]);
