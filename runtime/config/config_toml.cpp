// The one entry through which the configuration readers hand a file to the
// TOML library, and the formatter of its syntax errors.
//
// The text is checked for valid UTF-8 before the library sees it: TOML
// documents must be UTF-8 anyway, and the library's own error path for a
// malformed sequence inside a quoted key reads past its buffer. A file that
// fails the check is reported like any other syntax error, with the byte
// offset of the first bad sequence.
//
// The library parses arrays and inline tables recursively, so a file of a
// few thousand nested brackets runs it out of stack. Before it sees a text,
// the nesting is counted here (outside strings and comments) and a file
// nested deeper than kMaxTomlNesting, or larger than kMaxTomlFileBytes, is
// refused like a syntax error: no real configuration comes near either.
#include "runtime/config/config_internal.h"
#include "runtime/platform/platform_file.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace TolvaneV4 {

static constexpr int kMaxTomlNesting = 64;
static constexpr uint64_t kMaxTomlFileBytes = 1u << 20;  // 1 MiB

// Line (1-based) where arrays and inline tables, or the parts of one dotted
// key, first nest deeper than the limit, or 0. Strings (basic, literal,
// multi-line) and comments are skipped so brackets inside them do not count.
// A dotted key is a chain of dots with only key words, quoted parts and
// blanks between them; a number has one dot at most, and a comma or a
// bracket ends the chain, so arrays of floats never add up.
static size_t first_too_deep_line(const std::string& s) {
  const size_t n = s.size();
  size_t line = 1;
  int depth = 0, dots = 0;
  for (size_t i = 0; i < n; i++) {
    const char c = s[i];
    const bool key_char = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                          c == '-' || c == ' ' || c == '\t';
    if (c == '.') {
      if (++dots > kMaxTomlNesting) return line;
      continue;
    }
    if (!key_char && c != '"' && c != '\'') dots = 0;
    if (c == '\n') {
      line++;
    } else if (c == '#') {
      while (i + 1 < n && s[i + 1] != '\n') i++;
    } else if (c == '"' || c == '\'') {
      const bool multi = i + 2 < n && s[i + 1] == c && s[i + 2] == c;
      const bool escapes = c == '"';
      i += multi ? 3 : 1;
      for (; i < n; i++) {
        if (s[i] == '\n') {
          line++;
          if (!multi) break;  // an unterminated one-line string; the parser reports it
        } else if (escapes && s[i] == '\\') {
          if (i + 1 < n && s[i + 1] == '\n') line++;
          i++;
        } else if (s[i] == c && (!multi || (i + 2 < n && s[i + 1] == c && s[i + 2] == c))) {
          if (multi) i += 2;
          break;
        }
      }
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxTomlNesting) return line;
    } else if ((c == ']' || c == '}') && depth > 0) {
      depth--;
    }
  }
  return 0;
}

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

// The parts of one of the TOML library's reports, which span several lines:
// the fault on the first ("[error] toml::parse_key: ..."), " --> F" naming
// the file, then the lines it points at (" 2 | b = ") each with a caret row
// under it ("   |     ^--- ..."), whose column counts from the text after
// the bar. Every TOML reader's message is made from this one reading.
struct TomlReport {
  std::string text;       // the first line without the "[error] " tag
  std::string file;       // "" when not named
  std::string first_line; // the first line pointed at ("" when none)
  int last_line = 0;      // the last line pointed at and its caret's column
  int last_column = 0;
};

static TomlReport read_toml_report(const std::string& what) {
  TomlReport r;
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos <= what.size()) {
    const size_t nl = what.find('\n', pos);
    lines.push_back(what.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  r.text = lines[0];
  if (r.text.rfind("[error] ", 0) == 0) r.text.erase(0, 8);
  bool named = false;
  int number = 0;
  size_t bar = std::string::npos;
  for (size_t i = 1; i < lines.size(); i++) {
    const std::string& l = lines[i];
    if (!named) {
      if (l.rfind(" --> ", 0) == 0) r.file = l.substr(5), named = true;
      continue;
    }
    size_t k = 0;
    while (k < l.size() && l[k] == ' ') k++;
    size_t d = k;
    while (d < l.size() && l[d] >= '0' && l[d] <= '9') d++;
    if (d > k && l.compare(d, 2, " |") == 0) {
      if (r.first_line.empty()) r.first_line = l.substr(k, d - k);
      number = std::atoi(l.c_str() + k);
      bar = d + 1;
      continue;
    }
    const size_t caret = l.find('^');
    if (number > 0 && bar < l.size() && l[bar] == '|' && caret != std::string::npos && caret > bar + 1) {
      r.last_line = number;
      r.last_column = int(caret - (bar + 2)) + 1;
    }
  }
  return r;
}

// Line and column (1-based) of a byte offset.
static void offset_position(const std::string& text, size_t offset, int* line, int* column) {
  *line = 1;
  size_t start = 0;
  for (size_t i = 0; i < offset && i < text.size(); i++)
    if (text[i] == '\n') ++*line, start = i + 1;
  *column = int(offset - start) + 1;
}

toml::value parse_toml_text(const std::string& text, const std::string& name) {
  if (text.size() > kMaxTomlFileBytes)
    throw TomlSyntaxError(fmt::format("{}: {} bytes is more than a configuration file may hold ({} bytes)", name,
                                      text.size(), kMaxTomlFileBytes),
                          0, 0, "the file is too large");
  if (const size_t line = first_too_deep_line(text))
    throw TomlSyntaxError(
        fmt::format("{}: arrays, inline tables or dotted keys nest deeper than {} levels at line {}", name, kMaxTomlNesting, line),
        int(line), 0, "nested too deep");
  const long bad = first_bad_utf8(text);
  if (bad >= 0) {
    int line = 0, column = 0;
    offset_position(text, size_t(bad), &line, &column);
    throw TomlSyntaxError(fmt::format("{}: invalid UTF-8 sequence at byte {}", name, bad), line, column,
                          "invalid UTF-8");
  }
  std::istringstream in(text);
  try {
    return toml::parse(in, name);
  } catch (const toml::syntax_error& e) {
    const TomlReport r = read_toml_report(e.what());
    // The fault in brief, less the parser's function name.
    std::string brief = r.text;
    if (brief.rfind("toml::", 0) == 0 && brief.find(": ") != std::string::npos) brief.erase(0, brief.find(": ") + 2);
    if (r.last_line > 0) throw TomlSyntaxError(e.what(), r.last_line, r.last_column, brief);
    throw TomlSyntaxError(e.what(), int(e.location().line()), int(e.location().column()), brief);
  }
}

toml::value parse_toml_file(const std::filesystem::path& path) {
  // An oversized file is refused before it is read into memory.
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (!ec && size > kMaxTomlFileBytes)
    throw TomlSyntaxError(fmt::format("{}: {} bytes is more than a configuration file may hold ({} bytes)",
                                      path.string(), (uint64_t)size, kMaxTomlFileBytes),
                          0, 0, "the file is too large");
  std::string text, err;
  if (!plat_file_read_all(path.string(), &text, &err))
    throw std::runtime_error(fmt::format("cannot read {}: {}", path.string(), err));
  return parse_toml_text(text, path.string());
}

std::string toml_error_one_line(const std::string& what, const std::string& file) {
  const TomlReport r = read_toml_report(what);
  std::string text = r.text;
  if (!file.empty() && text.rfind(file + ": ", 0) == 0) text.erase(0, file.size() + 2);
  std::string where;
  if (!r.file.empty() && r.file != file) where = r.file + (r.first_line.empty() ? "" : ":" + r.first_line);
  else if (!r.first_line.empty()) where = "line " + r.first_line;
  return where.empty() ? text : where + ": " + text;
}

// Control characters must not appear raw in a basic string (tab aside); a
// file holding one is refused by every reader, this one included. The
// common ones get their short escapes, the rest \uXXXX.
std::string toml_quote_string(const std::string& s) {
  std::string o = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': o += "\\\""; break;
      case '\\': o += "\\\\"; break;
      case '\b': o += "\\b"; break;
      case '\t': o += "\\t"; break;
      case '\n': o += "\\n"; break;
      case '\f': o += "\\f"; break;
      case '\r': o += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          snprintf(buf, sizeof buf, "\\u%04X", c);
          o += buf;
        } else {
          o += (char)c;
        }
    }
  }
  return o + "\"";
}

}  // namespace TolvaneV4
