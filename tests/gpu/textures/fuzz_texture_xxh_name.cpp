// libFuzzer target: XXH3-layout replacement names. Whatever parses must
// print, and the printed name must parse to the same key and print the same.
#include "runtime/gpu/textures/xxh_texture_key.h"

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (text.find('\0') != std::string::npos) return 0;
  XxhTextureKey key;
  if (!xxh_texture_parse_name(text.c_str(), &key)) return 0;
  char printed[192];
  if (!xxh_texture_format_name(&key, printed, sizeof printed)) std::abort();
  XxhTextureKey again;
  if (!xxh_texture_parse_name(printed, &again)) std::abort();
  if (std::memcmp(&key, &again, sizeof key) != 0) std::abort();
  if (xxh_texture::stem(again) != printed) std::abort();
  return 0;
}
