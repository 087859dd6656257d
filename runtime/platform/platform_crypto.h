// Host cryptography provider: SHA-256, SHA-1 and HMAC-SHA256 through the
// system library, and the system's random source.
//
// The digest itself is not written here: the system's cryptography library
// (OpenSSL's libcrypto on this platform) is the one implementation the whole
// program uses, reached only through this interface. The context is a plain
// caller-owned block of storage, so a digest needs no allocation and no
// cleanup call; it may live on the stack and be abandoned at any point.
#pragma once
#include <cstddef>
#include <cstdint>

struct PlatSha256Ctx {
  alignas(16) unsigned char opaque[128];  // the provider's own context, kept in place
};

void plat_sha256_init(PlatSha256Ctx* ctx);
void plat_sha256_update(PlatSha256Ctx* ctx, const void* data, size_t len);
// Writes the 32-byte digest. The context is left as it was (a further update
// continues the same message); a new digest starts with plat_sha256_init.
void plat_sha256_final(const PlatSha256Ctx* ctx, uint8_t out[32]);

// SHA-1, for formats that name it (the websocket handshake, dump
// catalogues); the same shape as SHA-256 above. Never for new secrets.
struct PlatSha1Ctx {
  alignas(16) unsigned char opaque[128];
};

void plat_sha1_init(PlatSha1Ctx* ctx);
void plat_sha1_update(PlatSha1Ctx* ctx, const void* data, size_t len);
// Writes the 20-byte digest; the context stays usable as with SHA-256.
void plat_sha1_final(const PlatSha1Ctx* ctx, uint8_t out[20]);

// HMAC-SHA256 (RFC 2104, block size 64; a key longer than the block is
// hashed first) of data under key: writes the 32-byte code.
void plat_hmac_sha256(const void* key, size_t key_len, const void* data, size_t len, uint8_t out[32]);

// A key made ready for many HMAC-SHA256 codes: the padded key's two digest
// states are computed once, so each code after that costs only the digest
// of the data (no allocation, no key schedule per message). Plain storage
// like the contexts above; wipe it with plat_secure_zero when done.
struct PlatHmacSha256Key {
  PlatSha256Ctx inner;
  PlatSha256Ctx outer;
};
void plat_hmac_sha256_prepare(const void* key, size_t key_len, PlatHmacSha256Key* out);
// The same code as plat_hmac_sha256 under the prepared key.
void plat_hmac_sha256_with(const PlatHmacSha256Key* key, const void* data, size_t len, uint8_t out[32]);

// 1 when the n bytes at a and b are equal, in a time that does not depend
// on where they differ (for comparing authentication codes).
int plat_equal_const_time(const void* a, const void* b, size_t n);
// Clears n bytes in a way the compiler may not drop (secrets going out of
// use).
void plat_secure_zero(void* p, size_t n);

// Fills buf with count bytes from the system's random source (the kernel's
// generator, never a seeded library one): 0, or -1 when it cannot.
int plat_random_bytes(void* buf, size_t count);
