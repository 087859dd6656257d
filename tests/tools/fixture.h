// Shared bits of the toolchain tests: fixture paths and little helpers.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/platform/platform_file.h"

// Without the variable the path is relative to the working directory. rel has no leading slash.
inline std::string testdata_path(const std::string& rel) {
  const char* root = std::getenv("KESTROVA_TEST_DATA");
  return std::string(root ? root : "testdata") + "/" + rel;
}

// A failed read is recorded but does not stop the caller, so callers check the size before
// indexing.
inline std::vector<uint8_t> read_bytes(const std::string& path) {
  std::string data, err;
  EXPECT_TRUE(plat_file_read_all(path, &data, &err)) << err;
  return std::vector<uint8_t>(data.begin(), data.end());
}

// Bytes are joined one by one, so neither host byte order nor alignment matters.
inline uint32_t le32(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
inline uint32_t be32(const uint8_t* p) {
  return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | (uint32_t)p[3];
}
inline uint16_t le16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }

#ifdef KESTROVA_GUEST_ENABLED
#define REQUIRE_GUEST_FIXTURES() (void)0
#else
// GTEST_SKIP returns from the function it stands in, so the macro belongs directly in a test body.
#define REQUIRE_GUEST_FIXTURES() GTEST_SKIP() << "built without the mipsel cross compiler"
#endif
