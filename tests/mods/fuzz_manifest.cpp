// libFuzzer target for the mod manifest reader, from the text on (the file
// read is the configuration readers' and fuzzed there). A rejected manifest
// is fine; a crash, a sanitizer report, a hang, an exception that escapes
// the reader or an error that is not one line is a fault.
#include "runtime/mods/mod_packages_internal.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  TolvaneV4::ModPackage package;
  std::string error;
  const std::filesystem::path path = "/nonexistent-fuzz/demo/1.0.0/manifest.toml";
  if (!TolvaneV4::mod_read_manifest_text(text, path, package, &error)) {
    if (error.rfind(path.string() + ": ", 0) != 0 || error.find('\n') != std::string::npos) std::abort();
  }
  return 0;
}
