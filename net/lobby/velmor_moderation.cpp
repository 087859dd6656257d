// The player's moderation list (see velmor_moderation.h).
//
// The list is a plain array in file order; lookups are linear (512 entries
// at most, asked a few times per chat line). Removal moves the last entry
// into the gap, so order is kept only up to removals, as the file shows.
#include "net/lobby/velmor_moderation.h"

#include <atomic>
#include <cstring>
#include <string>

#include "net/lobby/lobby_json.h"
#include "runtime/platform/platform_file.h"

namespace {

constexpr size_t kLineBytes = 511;  // longer lines are cut here

struct Entry {
  char id[kVelmorModerationIdChars + 1];
  char label[kVelmorModerationLabelChars + 1];
  int level;
};

Entry s_entries[kVelmorModerationMaxEntries];
std::atomic<int> s_count{0};
std::string s_path;  // empty until a load

const char kHeader[] =
    "# Players you have chosen not to hear from, or not to meet.\n#\n# The key on the left is an opaque account id "
    "from the lobby server.\n# The name on the right is only a LABEL, so this file is readable --\n# it is never "
    "matched on, and it is whatever the player was last\n# called. Renaming does not escape this list, and nobody "
    "inherits an\n# entry by taking a name.\n#\n#   [ignored]  their chat is hidden\n#   [blocked]  hidden "
    "everywhere, and the matchmaker is asked not to\n#              pair you\n#\n# Written by the launcher; safe to "
    "edit by hand while it is closed.\n";

// Copies at most max bytes of s (n long) into out, cut on a character
// boundary, control bytes as spaces (lobby_json.h): a label comes from a
// player's name, and a line break in it would start a line of its own in
// the file.
void copy_label(char* out, const char* s, size_t n, size_t max) { json_copy_text(s, n, out, max + 1); }

// Trims [*b, *e): leading spaces and tabs, trailing tabs, line ends and
// spaces.
void trim(const char** b, const char** e) {
  while (*b < *e && (**b == ' ' || **b == '\t')) (*b)++;
  while (*e > *b && ((*e)[-1] == ' ' || (*e)[-1] == '\t' || (*e)[-1] == '\r' || (*e)[-1] == '\n')) (*e)--;
}

// An id the file reads back as itself: the reader trims, splits at the
// first '=', takes '#', ';' and '[' at the start for other lines, and ends a
// line at a line feed.
bool id_round_trips(const char* id, size_t n) {
  if (n == 0 || n > kVelmorModerationIdChars) return false;
  if (id[0] == '#' || id[0] == ';' || id[0] == '[' || id[0] == ' ' || id[0] == '\t') return false;
  if (id[n - 1] == ' ' || id[n - 1] == '\t') return false;
  for (size_t i = 0; i < n; i++) {
    const unsigned char c = static_cast<unsigned char>(id[i]);
    if (c == '=' || (c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

int find(const char* id) {
  if (!id || !id[0]) return -1;
  const int n = s_count.load();
  for (int i = 0; i < n; i++)
    if (std::strcmp(s_entries[i].id, id) == 0) return i;
  return -1;
}

void parse(const std::string& text) {
  int section = 0;
  int n = 0;
  size_t at = 0;
  while (at < text.size() && n < kVelmorModerationMaxEntries) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    const char* b = text.data() + at;
    const char* e = text.data() + (nl - at > kLineBytes ? at + kLineBytes : nl);
    at = nl + 1;
    trim(&b, &e);
    if (b == e || *b == '#' || *b == ';') continue;
    if (*b == '[') {
      const size_t len = size_t(e - b);
      section = len == 9 && std::memcmp(b, "[ignored]", 9) == 0   ? kVelmorModerationIgnored
                : len == 9 && std::memcmp(b, "[blocked]", 9) == 0 ? kVelmorModerationBlocked
                                                                  : 0;
      continue;
    }
    if (!section) continue;
    const char* eq = static_cast<const char*>(std::memchr(b, '=', size_t(e - b)));
    const char* ib = b;
    const char* ie = eq ? eq : e;
    const char* lb = eq ? eq + 1 : e;
    const char* le = e;
    trim(&ib, &ie);
    trim(&lb, &le);
    const size_t id_len = size_t(ie - ib);
    if (id_len == 0 || id_len > kVelmorModerationIdChars) continue;
    Entry& en = s_entries[n];
    std::memcpy(en.id, ib, id_len);
    en.id[id_len] = 0;
    copy_label(en.label, lb, size_t(le - lb), kVelmorModerationLabelChars);
    en.level = section;
    n++;
  }
  s_count.store(n);
}

void write_section(std::string* out, const char* name, int level) {
  *out += "\n[";
  *out += name;
  *out += "]\n";
  const int n = s_count.load();
  for (int i = 0; i < n; i++) {
    if (s_entries[i].level != level) continue;
    *out += s_entries[i].id;
    *out += " = ";
    *out += s_entries[i].label;
    *out += "\n";
  }
}

}  // namespace

int velmor_moderation_load(const char* folder) {
  s_count.store(0);
  s_path = folder && folder[0] ? folder : ".";
  if (s_path.back() != '/') s_path += '/';
  s_path += "moderation.ini";
  plat_file_sweep_stale_temps(s_path);
  if (!plat_file_stat(s_path, nullptr, nullptr)) return 0;
  std::string text;
  if (!plat_file_read_all(s_path, &text)) return -1;
  parse(text);
  return s_count.load();
}

int velmor_moderation_save() {
  if (s_path.empty()) return -1;
  std::string text = kHeader;
  write_section(&text, "ignored", kVelmorModerationIgnored);
  write_section(&text, "blocked", kVelmorModerationBlocked);
  return plat_file_replace_text(s_path, text) ? 0 : -1;
}

int velmor_moderation_level(const char* id) {
  const int i = find(id);
  return i < 0 ? 0 : s_entries[i].level;
}

int velmor_moderation_is_ignored(const char* id) { return velmor_moderation_level(id) >= 1 ? 1 : 0; }

int velmor_moderation_is_blocked(const char* id) {
  return velmor_moderation_level(id) == kVelmorModerationBlocked ? 1 : 0;
}

int velmor_moderation_set(const char* id, const char* label, int level) {
  if (!id || level < 0 || level > kVelmorModerationBlocked) return -1;
  const size_t id_len = std::strlen(id);
  const int i = find(id);
  const int n = s_count.load();
  if (level == 0) {
    if (i < 0) return -1;
    if (i != n - 1) s_entries[i] = s_entries[n - 1];
    s_count.store(n - 1);
  } else if (i >= 0) {
    s_entries[i].level = level;
    if (label && label[0]) copy_label(s_entries[i].label, label, std::strlen(label), kVelmorModerationLabelChars);
  } else {
    if (!id_round_trips(id, id_len) || n >= kVelmorModerationMaxEntries) return -1;
    Entry& e = s_entries[n];
    std::memcpy(e.id, id, id_len + 1);
    copy_label(e.label, label ? label : "", label ? std::strlen(label) : 0, kVelmorModerationLabelChars);
    e.level = level;
    s_count.store(n + 1);
  }
  return velmor_moderation_save() == 0 ? 0 : -2;
}

int velmor_moderation_count() { return s_count.load(); }

int velmor_moderation_get(int index, char* id, size_t id_size, char* label, size_t label_size, int* level) {
  if (index < 0 || index >= s_count.load()) return 0;
  const Entry& e = s_entries[index];
  if (id && id_size) copy_label(id, e.id, std::strlen(e.id), id_size - 1);
  if (label && label_size) copy_label(label, e.label, std::strlen(e.label), label_size - 1);
  if (level) *level = e.level;
  return 1;
}

size_t velmor_moderation_blocked_list(char* text, size_t capacity) {
  size_t total = 0, written = 0;
  bool fits = text && capacity > 0;
  if (fits) text[0] = 0;
  const int n = s_count.load();
  for (int i = 0; i < n; i++) {
    if (s_entries[i].level != kVelmorModerationBlocked) continue;
    const size_t len = std::strlen(s_entries[i].id);
    const size_t sep = total ? 1 : 0;
    if (fits && written + sep + len + 1 <= capacity) {
      if (sep) text[written++] = ';';
      std::memcpy(text + written, s_entries[i].id, len);
      written += len;
      text[written] = 0;
    } else {
      fits = false;
    }
    total += sep + len;
  }
  return total;
}
