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

// Fills buf with count bytes from the system's random source (the kernel's
// generator, never a seeded library one): 0, or -1 when it cannot.
int plat_random_bytes(void* buf, size_t count);
