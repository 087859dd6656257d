// libFuzzer target: the ELF reader of native shards and BIOS module files
// on arbitrary bytes, asked for the BIOS module's note as well. Whatever it
// accepts must come from inside the file: a crash or a sanitizer report (a
// read past the input) is the fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/overlay/overlay_posix.h"
#include "runtime/overlay/psx_bios_module_abi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly size bytes, so the sanitizer sees any read past it.
  std::vector<uint8_t> bytes(data, data + size);
  OverlayShardImage img;
  std::string why;
  if (!psx_overlay_posix_inspect(bytes.data(), bytes.size(), &img, &why, kBiosModuleIdentityNoteType)) return 0;
  size_t names = 0;
  for (const std::string& n : img.func_exports) names += n.size();
  if (names > size || img.other_note.size() > size || img.entries.size() != img.crcs.size()) abort();
  return 0;
}
