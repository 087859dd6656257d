// In-place update of one boolean key of a game.toml [controller] table.
//
// The file is edited as text, not parsed and re-serialised, so every other
// line, comment, blank line and table stays as the title's author wrote it;
// only line endings come out as bare line feeds. The new text replaces the
// file through a temporary file and a rename, so a crash mid-write never
// leaves a truncated game.toml, and a file that exists but cannot be read is
// not touched at all (rewriting it from an empty text would lose it).
#include "runtime/config/config_loader.h"
#include "runtime/platform/platform_file.h"

#include <system_error>

namespace fs = std::filesystem;

namespace TolvaneV4 {

static size_t first_non_blank(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) i++;
  return i;
}

static bool starts_table(const std::string& line) {
  size_t i = first_non_blank(line);
  return i < line.size() && line[i] == '[';
}

static bool is_blank(const std::string& line) { return first_non_blank(line) == line.size(); }

// "[controller]" exactly: the name between the first '[' and the first ']'.
static bool is_controller_header(const std::string& line) {
  if (!starts_table(line)) return false;
  size_t open = line.find('['), close = line.find(']');
  if (close == std::string::npos || close <= open + 1) return false;
  return line.compare(open + 1, close - open - 1, "controller") == 0;
}

bool upsert_game_toml_controller_bool(const fs::path& path, const std::string& key, bool value) {
  if (key.empty()) return false;
  std::string raw;
  std::error_code ec;
  if (fs::exists(path, ec)) {
    if (!plat_file_read_all(path.string(), &raw)) return false;
  } else if (ec) {
    return false;  // cannot even tell whether it is there
  }
  std::string text;
  text.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); i++) {
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    text.push_back(raw[i]);
  }
  const std::string new_line = key + " = " + (value ? "true" : "false");

  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  const bool ends_nl = !text.empty() && text.back() == '\n';

  size_t header = lines.size();
  for (size_t i = 0; i < lines.size(); i++)
    if (is_controller_header(lines[i])) {
      header = i;
      break;
    }

  std::string out;
  if (header == lines.size()) {
    out = text;
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += "\n[controller]\n" + new_line + "\n";
  } else {
    size_t end = header + 1;
    while (end < lines.size() && !starts_table(lines[end])) end++;
    bool replaced = false;
    for (size_t i = header + 1; i < end && !replaced; i++) {
      const std::string& l = lines[i];
      if (is_blank(l)) continue;
      const std::string body = l.substr(first_non_blank(l));
      if (body[0] == '#') continue;
      if (body.compare(0, key.size() + 1, key + "=") == 0 || body.compare(0, key.size() + 2, key + " =") == 0) {
        lines[i] = new_line;
        replaced = true;
      }
    }
    if (!replaced) {
      size_t at = header + 1;
      for (size_t i = header + 1; i < end; i++)
        if (!is_blank(lines[i])) at = i + 1;
      lines.insert(lines.begin() + (long)at, new_line);
    }
    for (size_t i = 0; i < lines.size(); i++) {
      if (i) out += '\n';
      out += lines[i];
    }
    if (ends_nl) out += '\n';
  }
  return plat_file_replace_text(path.string(), out);
}

}  // namespace TolvaneV4
