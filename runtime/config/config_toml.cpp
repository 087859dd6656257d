// The one entry through which the configuration readers hand a file to the
// TOML library, and the formatter of its syntax errors.
//
// The text is checked for valid UTF-8 before the library sees it: TOML
// documents must be UTF-8 anyway, and the library's own error path for a
// malformed sequence inside a quoted key reads past its buffer. A file that
// fails the check is reported like any other syntax error, with the byte
// offset of the first bad sequence.
#include "runtime/config/config_internal.h"
#include "runtime/platform/platform_file.h"

#include <fmt/format.h>

#include <sstream>

namespace TolvaneV4 {

// Offset of the first byte that does not start a well-formed UTF-8 sequence
// (overlong forms, surrogates and values above U+10FFFF count as bad), or -1.
static long first_bad_utf8(const std::string& s) {
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = (unsigned char)s[i];
    if (c < 0x80) {
      i++;
      continue;
    }
    size_t len;
    uint32_t cp, min;
    if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F, min = 0x80;
    else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F, min = 0x800;
    else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07, min = 0x10000;
    else return (long)i;
    if (i + len > n) return (long)i;
    for (size_t k = 1; k < len; k++) {
      const unsigned char cc = (unsigned char)s[i + k];
      if ((cc & 0xC0) != 0x80) return (long)i;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return (long)i;
    i += len;
  }
  return -1;
}

toml::value parse_toml_text(const std::string& text, const std::string& name) {
  const long bad = first_bad_utf8(text);
  if (bad >= 0) throw TomlSyntaxError(fmt::format("{}: invalid UTF-8 sequence at byte {}", name, bad));
  std::istringstream in(text);
  try {
    return toml::parse(in, name);
  } catch (const toml::syntax_error& e) {
    throw TomlSyntaxError(e.what());
  }
}

toml::value parse_toml_file(const std::filesystem::path& path) {
  std::string text, err;
  if (!plat_file_read_all(path.string(), &text, &err))
    throw std::runtime_error(fmt::format("cannot read {}: {}", path.string(), err));
  return parse_toml_text(text, path.string());
}

}  // namespace TolvaneV4
