// Pieces of the game.toml reader that work on the parsed TOML document.
// Only the TOML readers (configuration, mod manifests, and their tests and
// fuzz targets) include this header; everyone else sees the plain records of
// config_loader.h.
#pragma once
#include "runtime/config/config_loader.h"

#include <toml.hpp>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace TolvaneV4 {

// A TOML syntax error (or a file that is not UTF-8); what() is the
// library's description of the fault and where it lies. line and column
// (1-based, 0 when not known) say where in the text, and brief is the fault
// in one line without the quoted source, for messages that must be short.
struct TomlSyntaxError : std::runtime_error {
  explicit TomlSyntaxError(const std::string& what, int line_ = 0, int column_ = 0, std::string brief_ = "")
      : std::runtime_error(what), line(line_), column(column_), brief(std::move(brief_)) {}
  int line, column;
  std::string brief;
};

// The configuration readers' one way into the TOML library. Syntax errors
// throw TomlSyntaxError; a file that cannot be read throws
// std::runtime_error naming it; name labels the text in messages.
toml::value parse_toml_text(const std::string& text, const std::string& name);
toml::value parse_toml_file(const std::filesystem::path& path);

// One line for a reader error of the TOML library, whose messages span
// several (the text, then the file and the lines it points at): the first
// line without the library's "[error] " tag, after "line N: " for the first
// line it points at. The file is named ("F:N: ") only when it is not `file`,
// which the caller names itself; a leading "<file>: " is dropped for the
// same reason. A one-line text of another origin passes unchanged.
std::string toml_error_one_line(const std::string& what, const std::string& file);

// s as a TOML basic string, quotes included, that reads back as s: quote,
// backslash and every control character escaped, other bytes as they are.
std::string toml_quote_string(const std::string& s);

// A key's value as a double: a TOML integer (converted) or float; another
// type or a missing key fails with the TOML library's own error.
double toml_number(const toml::value& table, const std::string& key);

// The [localization] ... [controller] tables into one record.
RuntimeConfig parse_runtime_block(const toml::value& root, const std::filesystem::path& project_root);

std::vector<DrawDistanceClamp> parse_draw_distance_clamps(const toml::value& root, const std::string& path);
std::vector<ModImmediateSite> parse_mod_immediate_sites(const toml::value& root, const std::string& path);
// One [[widescreen.cull.sxy]] entry; used_phys collects the physical
// addresses of the table's entries so far and is extended.
WidescreenSxyCullSite parse_sxy_cull_site(const toml::value& entry, const std::string& path,
                                          std::set<uint32_t>& used_phys);
// [widescreen] and its sub-tables into cfg.
void parse_widescreen_tables(const toml::value& root, const std::string& path,
                             const std::filesystem::path& project_root, GameConfig& cfg);

// Everything after parsing: the [game] table onwards. config_path must be
// absolute; the fuzz target calls this with a document parsed from memory.
GameConfig game_config_from_document(const toml::value& root, const std::filesystem::path& config_path,
                                     const std::filesystem::path& project_root);

namespace cfg_detail {

constexpr uint32_t kPhysMask = 0x1FFFFFFFu;

[[noreturn]] inline void fail(const std::string& msg) { throw std::runtime_error(msg); }

// The value of key in table, or nullptr when absent. A table value that is
// not a table fails with the TOML library's error here.
inline const toml::value* opt(const toml::value& table, const std::string& key) {
  if (!table.contains(key)) return nullptr;
  return &table.at(key);
}

inline std::string str_of(const toml::value& v) { return v.as_string().str; }

inline uint32_t hex_of(const toml::value& v, const std::string& field) { return parse_hex(str_of(v), field); }

inline std::vector<uint32_t> hex_list(const toml::value& v, const std::string& field) {
  std::vector<uint32_t> out;
  for (const toml::value& e : v.as_array()) out.push_back(hex_of(e, field));
  return out;
}

inline std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  return s;
}

inline uint32_t phys(uint32_t addr) { return addr & kPhysMask; }

}  // namespace cfg_detail
}  // namespace TolvaneV4
