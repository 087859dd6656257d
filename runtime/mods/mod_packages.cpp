// Rules of the mod package model that every part of the subsystem shares:
// the identifier rule, channel names, the one text form of integers, option
// value checks, declaration lookups, safe package-relative names, semantic
// versions with requirement texts, hex texts and value encodings of
// patches, and the removal of developer-channel features. Pure functions of
// their arguments; none raises an error, every refusal is a false (or
// invalid) result.
#include "runtime/mods/mod_packages.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <limits>
#include <set>

namespace TolvaneV4 {

static constexpr size_t kMaxIdBytes = 96;

bool valid_id(const std::string& text) {
  if (text.empty() || text.size() > kMaxIdBytes) return false;
  if (text.front() == '.' || text.back() == '.') return false;
  for (const char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

const char* mod_channel_name(ModChannel channel) {
  switch (channel) {
    case ModChannel::experimental: return "experimental";
    case ModChannel::developer: return "developer";
    default: return "stable";
  }
}

bool mod_channel_from_name(const std::string& text, ModChannel& channel) {
  if (text == "stable") channel = ModChannel::stable;
  else if (text == "experimental") channel = ModChannel::experimental;
  else if (text == "developer") channel = ModChannel::developer;
  else return false;
  return true;
}

// Parsing and writing back must give the same bytes: that refuses "+1",
// "01", "-0" and blanks, which a plain conversion would accept, so a value
// has one text and selections compare equal exactly when values do.
bool parse_canonical_int64(const std::string& text, int64_t& out) {
  int64_t v = 0;
  const char* first = text.data();
  const char* last = first + text.size();
  const auto r = std::from_chars(first, last, v);
  if (r.ec != std::errc() || r.ptr != last) return false;
  if (std::to_string(v) != text) return false;
  out = v;
  return true;
}

// (value - min) is taken as an unsigned 64-bit difference: with min at the
// bottom of the range and value at the top the signed difference overflows.
static bool on_grid(int64_t value, int64_t min, int64_t step) {
  return step > 0 && (uint64_t(value) - uint64_t(min)) % uint64_t(step) == 0;
}

bool valid_option_value(const ModOption& option, const std::string& text) {
  switch (option.type) {
    case ModOptionType::boolean: return text == "true" || text == "false";
    case ModOptionType::choice:
      return std::any_of(option.choices.begin(), option.choices.end(),
                         [&](const ModChoice& c) { return c.value == text; });
    case ModOptionType::integer: {
      int64_t v = 0;
      return parse_canonical_int64(text, v) && v >= option.min && v <= option.max && on_grid(v, option.min, option.step);
    }
  }
  return false;
}

const ModFeature* find_feature(const ModPackage& package, const std::string& feature_id) {
  for (const ModFeature& f : package.features)
    if (f.id == feature_id) return &f;
  return nullptr;
}

const ModOption* find_option(const ModPackage& package, const std::string& feature_id, const std::string& option_id) {
  for (const ModOption& o : package.options)
    if (o.feature == feature_id && o.id == option_id) return &o;
  return nullptr;
}

const ModResource* find_resource(const ModPackage& package, const std::string& feature_id,
                                 const std::string& resource_id) {
  for (const ModResource& r : package.resources)
    if (r.feature == feature_id && r.id == resource_id) return &r;
  return nullptr;
}

static constexpr size_t kMaxArchiveNameBytes = 512;

// Normalised lexically, never against the file system: the name is judged
// before anything of it exists. Both separators are made "/" first, so the
// result is the same on every platform; what is left after the checks above
// is relative and has no drive, so std::filesystem normalises it the same
// way everywhere. "a/" keeps an empty last component and "a/.." becomes
// ".", and both are refused: neither names a file or folder inside.
bool safe_archive_name(const std::string& name) {
  if (name.empty() || name.size() > kMaxArchiveNameBytes) return false;
  if (name.front() == '/' || name.front() == '\\') return false;
  if (name.find(':') != std::string::npos) return false;  // covers "C:" as well
  // The system ends a path at a NUL: "data.bin\0x" would be judged here as
  // one name and opened as another ("data.bin").
  if (name.find('\0') != std::string::npos) return false;
  std::string generic = name;
  std::replace(generic.begin(), generic.end(), '\\', '/');
  for (const std::filesystem::path& part : std::filesystem::path(generic).lexically_normal()) {
    const std::string s = part.generic_string();
    if (s.empty() || s == "." || s == "..") return false;
  }
  return true;
}

bool valid_sha256_hex(const std::string& text) {
  if (text.size() != 64) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// One component: non-empty, digits only (leading zeros allowed), within
// the signed 64-bit range.
static bool semver_number(const std::string& s, int64_t& out) {
  if (s.empty()) return false;
  for (const char c : s)
    if (c < '0' || c > '9') return false;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

ModSemver parse_semver(const std::string& text) {
  ModSemver v;
  std::string core = text;
  std::string prerelease;
  const size_t dash = text.find('-');
  if (dash != std::string::npos) {
    prerelease = text.substr(dash + 1);
    core = text.substr(0, dash);
  }
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = core.find('.', start);
    parts.push_back(core.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 3) return v;
  int64_t n[3];
  for (int i = 0; i < 3; i++)
    if (!semver_number(parts[size_t(i)], n[i])) return v;
  v.major = n[0];
  v.minor = n[1];
  v.patch = n[2];
  v.prerelease = prerelease;
  v.valid = true;
  return v;
}

static int sign_of(int c) { return c < 0 ? -1 : c > 0 ? 1 : 0; }

int compare_semver(const std::string& a, const std::string& b) {
  const ModSemver x = parse_semver(a), y = parse_semver(b);
  if (!x.valid || !y.valid) return sign_of(a.compare(b));
  if (x.major != y.major) return x.major < y.major ? -1 : 1;
  if (x.minor != y.minor) return x.minor < y.minor ? -1 : 1;
  if (x.patch != y.patch) return x.patch < y.patch ? -1 : 1;
  const bool xp = !x.prerelease.empty(), yp = !y.prerelease.empty();
  if (xp != yp) return xp ? -1 : 1;
  return sign_of(x.prerelease.compare(y.prerelease));
}

// The comparators are tested longest first, so ">=" is never read as ">"
// with an operand "=...".
bool version_satisfies(const std::string& version, const std::string& requirement) {
  if (requirement.empty() || requirement == "*") return true;
  const auto starts = [&](const char* op) { return requirement.rfind(op, 0) == 0; };
  if (starts(">=")) return compare_semver(version, requirement.substr(2)) >= 0;
  if (starts("<=")) return compare_semver(version, requirement.substr(2)) <= 0;
  if (starts(">")) return compare_semver(version, requirement.substr(1)) > 0;
  if (starts("<")) return compare_semver(version, requirement.substr(1)) < 0;
  if (starts("^")) {
    // Same major and not below; major 0 gets no narrower range.
    const std::string rest = requirement.substr(1);
    const ModSemver have = parse_semver(version), want = parse_semver(rest);
    return have.valid && want.valid && have.major == want.major && compare_semver(version, rest) >= 0;
  }
  return version == requirement;
}

static int hex_nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool parse_hex_bytes(const std::string& text, std::vector<uint8_t>& bytes) {
  std::string digits;
  digits.reserve(text.size());
  for (const char c : text)
    if (c != '_' && c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') digits += c;
  if (digits.size() % 2 != 0) return false;
  std::vector<uint8_t> out(digits.size() / 2);
  for (size_t i = 0; i < out.size(); i++) {
    const int hi = hex_nibble(digits[2 * i]), lo = hex_nibble(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;  // "0x" ends here: x is no digit
    out[i] = uint8_t(hi << 4 | lo);
  }
  bytes = std::move(out);
  return true;
}

namespace {

struct EncodingRow {
  const char* name;
  ModValueEncoding encoding;
  int64_t width;
  int64_t max;
};
constexpr EncodingRow kEncodings[] = {
    {"u8", ModValueEncoding::u8, 1, 255},
    {"u16le", ModValueEncoding::u16le, 2, 65535},
    {"u32le", ModValueEncoding::u32le, 4, 4294967295},
    {"mips_lui_ori_u32", ModValueEncoding::mips_lui_ori_u32, 8, 4294967295},
};

struct PredicateRow {
  const char* name;
  ModIntegerPredicateOp op;
};
constexpr PredicateRow kPredicates[] = {
    {"eq", ModIntegerPredicateOp::eq}, {"ne", ModIntegerPredicateOp::ne}, {"lt", ModIntegerPredicateOp::lt},
    {"le", ModIntegerPredicateOp::le}, {"gt", ModIntegerPredicateOp::gt}, {"ge", ModIntegerPredicateOp::ge},
};

const EncodingRow& encoding_row(ModValueEncoding encoding) {
  for (const EncodingRow& row : kEncodings)
    if (row.encoding == encoding) return row;
  return kEncodings[0];  // never reached for a value the reader produced
}

}  // namespace

bool parse_value_encoding(const std::string& name, ModValueEncoding& encoding) {
  for (const EncodingRow& row : kEncodings)
    if (name == row.name) {
      encoding = row.encoding;
      return true;
    }
  return false;
}

bool parse_integer_predicate_op(const std::string& name, ModIntegerPredicateOp& op) {
  for (const PredicateRow& row : kPredicates)
    if (name == row.name) {
      op = row.op;
      return true;
    }
  return false;
}

int64_t mod_value_encoding_width(ModValueEncoding encoding) { return encoding_row(encoding).width; }
int64_t mod_value_encoding_max(ModValueEncoding encoding) { return encoding_row(encoding).max; }

bool option_range_fits_encoding(const ModOption& option, ModValueEncoding encoding, int64_t addend) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
  if (addend > 0 && (option.min > kMax - addend || option.max > kMax - addend)) return false;
  if (addend < 0 && (option.min < kMin - addend || option.max < kMin - addend)) return false;
  if (option.min + addend < 0) return false;
  return option.max + addend <= mod_value_encoding_max(encoding);
}

static uint32_t le32(const uint8_t* b) { return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24; }

bool mod_linked_lui_ori(const uint8_t* bytes) {
  const uint32_t lui = le32(bytes), ori = le32(bytes + 4);
  const uint32_t rt = lui >> 16 & 31;
  if (lui >> 26 != 15 || (lui >> 21 & 31) != 0 || rt == 0) return false;
  return ori >> 26 == 13 && (ori >> 21 & 31) == rt && (ori >> 16 & 31) == rt;
}

bool strip_developer_features(ModPackage& package) {
  std::set<std::string> removed;
  for (const ModFeature& f : package.features)
    if (f.channel == ModChannel::developer) removed.insert(f.id);
  if (removed.empty()) return !package.features.empty();
  auto drop = [&](auto& list, auto owner) {
    list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& e) { return removed.count(owner(e)) != 0; }),
               list.end());
  };
  drop(package.features, [](const ModFeature& f) { return f.id; });
  drop(package.options, [](const ModOption& o) { return o.feature; });
  drop(package.constraints, [](const ModConstraint& c) { return c.feature; });
  drop(package.requirements, [](const ModFeatureRequirement& r) { return r.feature; });
  drop(package.patches, [](const ModPatch& p) { return p.feature; });
  drop(package.overlays, [](const ModOverlay& o) { return o.feature; });
  drop(package.plugins, [](const ModPlugin& p) { return p.feature; });
  drop(package.resources, [](const ModResource& r) { return r.feature; });
  return !package.features.empty();
}

}  // namespace TolvaneV4
