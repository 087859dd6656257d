// SHA-256 front end over the platform cryptography provider.
#include "runtime/checksum/sha256.h"

void psx_sha256_init(psx_sha256_ctx* ctx) { plat_sha256_init(&ctx->impl); }

void psx_sha256_update(psx_sha256_ctx* ctx, const void* data, size_t len) {
  plat_sha256_update(&ctx->impl, data, len);
}

void psx_sha256_final(psx_sha256_ctx* ctx, uint8_t out[32]) { plat_sha256_final(&ctx->impl, out); }

void psx_sha256_compute(const void* data, size_t len, uint8_t out[32]) {
  psx_sha256_ctx c;
  psx_sha256_init(&c);
  psx_sha256_update(&c, data, len);
  psx_sha256_final(&c, out);
}

std::string psx_sha256_hex(const uint8_t digest[32]) {
  static const char kHex[] = "0123456789abcdef";
  std::string s(64, '0');
  for (int i = 0; i < 32; i++) {
    s[2 * i] = kHex[digest[i] >> 4];
    s[2 * i + 1] = kHex[digest[i] & 15];
  }
  return s;
}
