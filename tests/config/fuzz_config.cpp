// libFuzzer target for the two readers of outside files in this folder: the
// game.toml loader (from the parsed document on) and the PS-X EXE parser.
// The first input byte picks the reader (odd: the EXE parser, so a seed
// may begin with the text '0' or '1'); the rest is the file's bytes.
//
// Any exception the loader throws is a reported configuration error and fine;
// a crash, a sanitizer report or a hang is a fault.
#include "runtime/config/config_internal.h"
#include "runtime/config/ps1_exe_parser.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

// The loader reads the title's executable when the address keys are missing,
// at a path the input chooses. Giving the four keys keeps the fuzzer off the
// host's files (a FIFO would block it); the header parser is fuzzed directly.
static void pin_addresses(toml::value& root) {
  for (const char* name : {"game", "program"}) {
    if (!root.is_table() || !root.contains(name)) continue;
    toml::value& t = root.as_table()[name];
    if (!t.is_table()) continue;
    for (const char* k : {"load_address", "entry_pc", "text_size", "stack_base"})
      if (!t.contains(k)) t.as_table()[k] = toml::value("80010000");
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t which = data[0];
  const std::string bytes((const char*)data + 1, size - 1);
  if (which & 1) {
    std::vector<uint8_t> buf(bytes.begin(), bytes.end());
    std::string err;
    auto exe = Tolvane::PS1ExeParser::parse_buffer(buf, err);
    if (exe) Tolvane::apply_static_analysis_bound(*exe, (uint32_t)exe->image.size() & ~0xFFFu, err);
    return 0;
  }
  try {
    toml::value root = TolvaneV4::parse_toml_text(bytes, "fuzz.toml");
    pin_addresses(root);
    TolvaneV4::GameConfig c =
        TolvaneV4::game_config_from_document(root, "/nonexistent-fuzz/game.toml", "/nonexistent-fuzz");
    (void)TolvaneV4::overlay_codegen_config_hash(c);
  } catch (const std::exception&) {
  }
  return 0;
}
