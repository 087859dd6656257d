// OpenSSL implementation of the SHA-256 and SHA-1 providers, and the
// kernel's random source (getrandom).
//
// The low-level SHA256_* and SHA1_* calls keep their whole state in a plain struct that
// fits our caller-owned storage; the EVP interface would need a heap object
// per digest. They are marked deprecated in OpenSSL 3 but remain supported.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include "runtime/platform/platform_crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <new>

static_assert(sizeof(SHA256_CTX) <= sizeof(PlatSha256Ctx::opaque), "SHA256_CTX does not fit");
static_assert(alignof(SHA256_CTX) <= 16, "SHA256_CTX alignment");

void plat_sha256_init(PlatSha256Ctx* ctx) {
  SHA256_CTX* c = new (ctx->opaque) SHA256_CTX;
  SHA256_Init(c);
}

void plat_sha256_update(PlatSha256Ctx* ctx, const void* data, size_t len) {
  if (len == 0) return;
  SHA256_Update(reinterpret_cast<SHA256_CTX*>(ctx->opaque), data, len);
}

void plat_sha256_final(const PlatSha256Ctx* ctx, uint8_t out[32]) {
  // SHA256_Final consumes the context; finish a copy so the caller's stays usable.
  SHA256_CTX copy;
  std::memcpy(&copy, ctx->opaque, sizeof(copy));
  SHA256_Final(out, &copy);
}

static_assert(sizeof(SHA_CTX) <= sizeof(PlatSha1Ctx::opaque), "SHA_CTX does not fit");
static_assert(alignof(SHA_CTX) <= 16, "SHA_CTX alignment");

void plat_sha1_init(PlatSha1Ctx* ctx) {
  SHA_CTX* c = new (ctx->opaque) SHA_CTX;
  SHA1_Init(c);
}

void plat_sha1_update(PlatSha1Ctx* ctx, const void* data, size_t len) {
  if (len == 0) return;
  SHA1_Update(reinterpret_cast<SHA_CTX*>(ctx->opaque), data, len);
}

void plat_sha1_final(const PlatSha1Ctx* ctx, uint8_t out[20]) {
  SHA_CTX copy;
  std::memcpy(&copy, ctx->opaque, sizeof(copy));
  SHA1_Final(out, &copy);
}

void plat_hmac_sha256(const void* key, size_t key_len, const void* data, size_t len, uint8_t out[32]) {
  static const uint8_t kEmpty = 0;
  unsigned int n = 32;
  if (!HMAC(EVP_sha256(), key_len ? key : &kEmpty, int(key_len), len ? static_cast<const unsigned char*>(data) : &kEmpty,
            len, out, &n))
    std::memset(out, 0, 32);
}

void plat_hmac_sha256_prepare(const void* key, size_t key_len, PlatHmacSha256Key* out) {
  // RFC 2104: a key longer than the block is hashed first, then padded
  // with zeros to the block and xored with the two pad bytes.
  uint8_t block[64] = {};
  if (key_len > sizeof block) {
    PlatSha256Ctx h;
    plat_sha256_init(&h);
    plat_sha256_update(&h, key, key_len);
    plat_sha256_final(&h, block);
    plat_secure_zero(&h, sizeof h);
  } else if (key_len) {
    std::memcpy(block, key, key_len);
  }
  uint8_t pad[64];
  for (size_t i = 0; i < sizeof pad; ++i) pad[i] = block[i] ^ 0x36;
  plat_sha256_init(&out->inner);
  plat_sha256_update(&out->inner, pad, sizeof pad);
  for (size_t i = 0; i < sizeof pad; ++i) pad[i] = block[i] ^ 0x5c;
  plat_sha256_init(&out->outer);
  plat_sha256_update(&out->outer, pad, sizeof pad);
  plat_secure_zero(pad, sizeof pad);
  plat_secure_zero(block, sizeof block);
}

void plat_hmac_sha256_with(const PlatHmacSha256Key* key, const void* data, size_t len, uint8_t out[32]) {
  PlatSha256Ctx c = key->inner;
  uint8_t inner[32];
  if (len) plat_sha256_update(&c, data, len);
  plat_sha256_final(&c, inner);
  c = key->outer;
  plat_sha256_update(&c, inner, sizeof inner);
  plat_sha256_final(&c, out);
  plat_secure_zero(&c, sizeof c);
}

int plat_equal_const_time(const void* a, const void* b, size_t n) { return CRYPTO_memcmp(a, b, n) == 0 ? 1 : 0; }

void plat_secure_zero(void* p, size_t n) {
  if (p && n) OPENSSL_cleanse(p, n);
}

int plat_random_bytes(void* buf, size_t count) {
  if (count == 0) return 0;
  if (!buf) return -1;
  uint8_t* p = static_cast<uint8_t*>(buf);
  while (count > 0) {
    // getrandom hands out at most 32 MiB per call and may be cut short by
    // a signal; loop until everything is filled.
    ssize_t r = getrandom(p, count, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    p += r;
    count -= size_t(r);
  }
  return 0;
}
