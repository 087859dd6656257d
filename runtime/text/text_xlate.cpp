// In-game text translation: the tables players write in TOML under
// <title folder>/translations, and the three places they act.
//
//  - Function entry (text_xlate_on_dispatch, from the function-entry
//    trace): each argument register that points at a Shift-JIS record in
//    RAM is read, hashed (FNV-1a 64) and, when the text table holds a
//    translation, a transcoded copy is written 0x900 bytes below sp and the
//    register is pointed at it. The source record is never changed here.
//    Every 512th entry also runs the pending passes that patch fixed glyph
//    labels, in-place messages and separators once their expected bytes
//    show up in RAM.
//  - VRAM upload (text_xlate_vram_upload, from the GPU through a hook that
//    start-up installs): patches lying wholly inside the uploaded rectangle
//    whose expected pixels are there get their translated pixels.
//  - Capture: with PSX_XLATE_CAPTURE=1, records that look like the title's
//    Japanese text are kept (at most 60000) for the "xlate" debug command.
//
// Tables are outside input: every field is checked when it is loaded, and
// an element that breaks a rule is dropped. Files are taken in byte order
// of their names, so which duplicate wins does not depend on the file
// system. A reload rebuilds the tables in place; captured records survive.
//
// Emulation thread. One lock (g_mtx) guards the tables; it is a spin flag
// that cannot fail, because nothing on the entry or upload path may throw:
// an exception there would unwind through guest frames that skip
// destructors. The entry hook allocates nothing except a new captured
// record.
#include "runtime/text/text_xlate.h"

#include "runtime/checksum/fnv1a.h"
#include "runtime/config/config_internal.h"
#include "runtime/core/dirty_ram.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/debug/debug_server.h"
#include "runtime/debug/frame_counter.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kTextHashBasis = 0x14650FB0739D0383ull;
constexpr uint32_t kRamWindowMask = 0x1F800000u;  // (addr & mask) == 0: in the RAM window
constexpr uint32_t kRamWindowBytes = 0x800000u;
constexpr uint32_t kScratchBelowSp = 0x900;       // copies go this far below sp
constexpr uint32_t kScratchSpan = 0x204;          // a copy's reach: record, terminator, rounding
constexpr uint32_t kScratchRing = 32;
constexpr uint32_t kPendingPeriod = 512;          // entries between pending passes
constexpr size_t kCaptureMax = 60000;
constexpr uint32_t kCaptureBytes = 96;
constexpr uint16_t kSjisSpace = 0x8140;

struct TextEntry {
  std::string translation;
  int32_t term;
};
struct GlyphLabel {
  uint32_t addr, width;
  std::vector<uint8_t> src;
  std::string text;
  bool patched;
};
struct MsgInplace {
  uint32_t addr;
  std::vector<uint8_t> src;
  std::string text;
  int32_t term;
  bool patched;
};
struct MsgSep {
  uint32_t addr;
  bool done;
};
struct VramPatch {
  int32_t x, y, w, h;
  std::vector<uint16_t> expect, data;
  uint64_t applied;
};
struct Captured {
  uint8_t bytes[kCaptureBytes];
  uint8_t nbytes;
  uint16_t len;
  uint32_t addr, pc, ra;
  uint64_t first_frame, count;
  int8_t term;
  bool translated;
};

// A lock that cannot fail: the entry and upload paths must not throw.
class XlateLock {
public:
  void lock() noexcept {
    while (flag_.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
  }
  void unlock() noexcept { flag_.clear(std::memory_order_release); }

private:
  std::atomic_flag flag_ = ATOMIC_FLAG_INIT;
};
using Guard = std::lock_guard<XlateLock>;

std::string g_dir;
std::string g_lang = "en";
bool g_apply_armed;
bool g_capture_on;
bool g_allow_nul;   // PSX_XLATE_ALLOW_NUL, read at init
bool g_le_pairs;    // PSX_XLATE_LE, read at init
XlateLock g_mtx;
std::unordered_map<uint64_t, TextEntry> g_table;
std::vector<GlyphLabel> g_glyph_labels;
int g_glyph_pending;
std::vector<MsgInplace> g_msg_inplace;
int g_msg_inplace_pending;
std::vector<MsgSep> g_msg_seps;
int g_msg_sep_pending;
std::vector<VramPatch> g_vram_patches;
int g_vram_patch_n;
std::unordered_map<uint64_t, Captured> g_inv;
std::atomic<uint64_t> g_calls, g_hits;
uint32_t g_scratch[kScratchRing];
std::atomic<uint32_t> g_scratch_pos;

// ---- guest RAM --------------------------------------------------------------------

inline bool in_window(uint32_t a) { return (a & kRamWindowMask) == 0; }
inline uint8_t ram_byte(const uint8_t* ram, uint32_t a) { return ram[a & g_psx_ram_mask]; }

// [addr, addr + n) lies in one RAM window (n >= 1).
bool range_in_window(uint32_t addr, uint64_t n) {
  if (n == 0 || n > kRamWindowBytes) return false;
  const uint64_t end = uint64_t(addr) + n - 1;
  return end <= 0xFFFFFFFFull && in_window(addr) && in_window(uint32_t(end));
}

bool ram_equals(const uint8_t* ram, uint32_t addr, const std::vector<uint8_t>& want) {
  for (size_t i = 0; i < want.size(); ++i)
    if (ram_byte(ram, addr + uint32_t(i)) != want[i]) return false;
  return true;
}

// Writes n bytes at a window address, byte by byte through the RAM mask
// (mirrors wrap as the console's do).
void ram_put(uint8_t* ram, uint32_t addr, const uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) ram[(addr + uint32_t(i)) & g_psx_ram_mask] = bytes[i];
}

// Tells the dirty-code tracker that the host wrote [addr, addr + n) on
// purpose, in pieces that do not cross the end of RAM.
void ram_bless(const uint8_t* ram, uint32_t addr, uint32_t n) {
  const uint32_t size = g_psx_ram_size;
  uint32_t off = addr & g_psx_ram_mask;
  while (n > 0 && size > 0) {
    const uint32_t piece = std::min(n, size - off);
    dirty_ram_text_bless(off, ram + off, piece);
    n -= piece;
    off = 0;
  }
}

// ---- Shift-JIS --------------------------------------------------------------------

inline bool sj_lead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
inline bool sj_trail(uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

// One character of UTF-8 (sequences of 1 to 3 bytes); anything else gives
// U+3000 and advances one byte.
uint32_t utf8_next(const uint8_t* s, size_t n, size_t* i) {
  const uint8_t c = s[*i];
  if (c < 0x80) {
    *i += 1;
    return c;
  }
  if ((c & 0xE0) == 0xC0 && *i + 1 < n && (s[*i + 1] & 0xC0) == 0x80) {
    const uint32_t cp = uint32_t(c & 0x1F) << 6 | (s[*i + 1] & 0x3F);
    *i += 2;
    return cp;
  }
  if ((c & 0xF0) == 0xE0 && *i + 2 < n && (s[*i + 1] & 0xC0) == 0x80 && (s[*i + 2] & 0xC0) == 0x80) {
    const uint32_t cp = uint32_t(c & 0x0F) << 12 | uint32_t(s[*i + 1] & 0x3F) << 6 | (s[*i + 2] & 0x3F);
    *i += 3;
    return cp;
  }
  *i += 1;
  return 0x3000;
}

// The title's double-byte code of a character: full-width Latin letters and
// digits, the punctuation it draws, and the ideographic space for the rest.
uint16_t sj_pair(uint32_t c) {
  if (c >= 0xFF01 && c <= 0xFF5E) c -= 0xFEE0;
  if (c >= 'A' && c <= 'Z') return uint16_t(0x8200 | (c + 0x1F));
  if (c >= 'a' && c <= 'z') return uint16_t(0x8200 | (c + 0x20));
  if (c >= '0' && c <= '9') return uint16_t(0x8200 | (c + 0x1F));
  switch (c) {
    case '!': return 0x8149;
    case '"': return 0x8168;
    case '$': return 0x8190;
    case '%': return 0x8193;
    case '&': return 0x8195;
    case '\'': return 0x8166;
    case '(': return 0x8169;
    case ')': return 0x816A;
    case '*': return 0x8196;
    case '+': return 0x817B;
    case ',': return 0x8143;
    case '-': return 0x817C;
    case '.': return 0x8144;
    case '/': return 0x815E;
    case ':': return 0x8146;
    case ';': return 0x8147;
    case '<': return 0x8183;
    case '=': return 0x8181;
    case '>': return 0x8184;
    case '?': return 0x8148;
    case '@': return 0x8197;
    case '[': return 0x816D;
    case ']': return 0x816E;
    case '_': return 0x8151;
    default: return kSjisSpace;
  }
}

// A label's or in-place message's text as 16-bit codes. Messages give line
// feed, form feed and carriage return the title's control codes; labels
// draw them as spaces.
std::vector<uint16_t> encode_codes(const std::string& text, bool message) {
  std::vector<uint16_t> v;
  const uint8_t* s = reinterpret_cast<const uint8_t*>(text.data());
  size_t i = 0;
  while (i < text.size()) {
    const uint32_t c = utf8_next(s, text.size(), &i);
    if (message && c == '\n') v.push_back(0xFFFE);
    else if (message && c == '\f') v.push_back(0xFC30);
    else if (message && c == '\r') v.push_back(0xFC10);
    else v.push_back(sj_pair(c));
  }
  return v;
}

// Low byte first, as the title keeps these in halfwords.
std::vector<uint8_t> codes_bytes(const std::vector<uint16_t>& v) {
  std::vector<uint8_t> b;
  b.reserve(v.size() * 2);
  for (uint16_t c : v) {
    b.push_back(uint8_t(c));
    b.push_back(uint8_t(c >> 8));
  }
  return b;
}

// sj_first_byte_textish as a table, for the entry hook's quick look.
struct TextishTable {
  bool v[256];
  constexpr TextishTable() : v() {
    for (int b = 0; b < 256; ++b) v[b] = sj_first_byte_textish(uint8_t(b));
  }
};
constexpr TextishTable kTextishFirstByte;

// ---- pending passes (lock held) -------------------------------------------------------

void glyph_pass_locked(uint8_t* ram) {
  int pending = 0;
  for (GlyphLabel& l : g_glyph_labels) {
    if (l.patched) continue;
    if (l.text.empty() || !l.width || !range_in_window(l.addr, l.width) || !ram_equals(ram, l.addr, l.src)) {
      ++pending;
      continue;
    }
    std::vector<uint8_t> b = codes_bytes(encode_codes(l.text, false));
    const size_t room = l.width & ~1u;
    while (b.size() + 2 <= room) {
      b.push_back(uint8_t(kSjisSpace));
      b.push_back(uint8_t(kSjisSpace >> 8));
    }
    if (b.empty() || b.size() > l.width) {
      ++pending;
      continue;
    }
    ram_put(ram, l.addr, b.data(), b.size());
    ram_bless(ram, l.addr, uint32_t(b.size()));
    l.patched = true;
  }
  g_glyph_pending = pending;
}

void msg_pass_locked(uint8_t* ram) {
  int pending = 0;
  for (MsgInplace& m : g_msg_inplace) {
    if (m.patched) continue;
    const size_t len = m.src.size();
    // The terminator goes after the text, so it must lie in the window too.
    const size_t term_bytes = m.term == kXlateTermFFFF ? 2 : m.term == kXlateTermNul ? 1 : 0;
    if (!range_in_window(m.addr, len + term_bytes) || !ram_equals(ram, m.addr, m.src)) {
      ++pending;
      continue;
    }
    std::vector<uint16_t> v = encode_codes(m.text, true);
    while (!v.empty() && v.size() * 2 > len) v.pop_back();
    if (v.empty()) {
      m.patched = true;
      continue;
    }
    if (m.term != kXlateTermNone)
      while (v.size() * 2 + 2 <= len) v.push_back(kSjisSpace);
    std::vector<uint8_t> b = codes_bytes(v);
    const uint32_t text_len = uint32_t(b.size());
    if (m.term == kXlateTermFFFF) b.insert(b.end(), {0xFF, 0xFF});
    else if (m.term == kXlateTermNul) b.push_back(0x00);
    ram_put(ram, m.addr, b.data(), b.size());
    ram_bless(ram, m.addr, text_len + 2);
    m.patched = true;
  }
  g_msg_inplace_pending = pending;
}

void sep_pass_locked(uint8_t* ram) {
  int pending = 0;
  for (MsgSep& s : g_msg_seps) {
    if (s.done) continue;
    if (range_in_window(s.addr, 2) && ram_byte(ram, s.addr) == 0x40 && ram_byte(ram, s.addr + 1) == 0x81) {
      const uint8_t ff[2] = {0xFF, 0xFF};
      ram_put(ram, s.addr, ff, 2);
      ram_bless(ram, s.addr, 2);
      s.done = true;
    } else {
      ++pending;
    }
  }
  g_msg_sep_pending = pending;
}

int vram_patches_apply_locked(int x, int y, int w, int h, bool force) {
  int written = 0;
  for (VramPatch& p : g_vram_patches) {
    if (!force && !(p.x >= x && p.y >= y && int64_t(p.x) + p.w <= int64_t(x) + w && int64_t(p.y) + p.h <= int64_t(y) + h))
      continue;
    bool match = true;
    for (int r = 0; r < p.h && match; ++r)
      for (int c = 0; c < p.w; ++c)
        if (gr_vram_read(p.x + c, p.y + r) != p.expect[size_t(r) * p.w + c]) {
          match = false;
          break;
        }
    if (!match) continue;
    for (int r = 0; r < p.h; ++r)
      for (int c = 0; c < p.w; ++c) gr_vram_write(p.x + c, p.y + r, p.data[size_t(r) * p.w + c]);
    ++p.applied;
    ++written;
  }
  return written;
}

// ---- tables ------------------------------------------------------------------------

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Pairs of hex digits from the start, no separators; a bad digit empties
// the value, a trailing odd digit is ignored.
std::vector<uint8_t> hex_to_bytes(const std::string& s) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) {
    const int hi = hex_digit(s[i]), lo = hex_digit(s[i + 1]);
    if (hi < 0 || lo < 0) return {};
    out.push_back(uint8_t(hi << 4 | lo));
  }
  return out;
}

// Little-endian halfwords; an odd or zero byte count gives none.
std::vector<uint16_t> hex_to_halfwords(const std::string& s) {
  const std::vector<uint8_t> b = hex_to_bytes(s);
  if (b.empty() || (b.size() & 1)) return {};
  std::vector<uint16_t> out(b.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = uint16_t(b[2 * i] | b[2 * i + 1] << 8);
  return out;
}

const toml::value* field(const toml::table& t, const std::string& key) {
  auto it = t.find(key);
  return it == t.end() ? nullptr : &it->second;
}
int64_t field_int(const toml::table& t, const char* key, int64_t def) {
  const toml::value* v = field(t, key);
  return v && v->is_integer() ? int64_t(v->as_integer()) : def;
}
std::string field_str(const toml::table& t, const std::string& key, const char* def = "") {
  const toml::value* v = field(t, key);
  return v && v->is_string() ? v->as_string().str : std::string(def);
}
// The element's text in the current language, else its English text.
std::string field_text(const toml::table& t, const std::string& suffix = "") {
  const std::string key = g_lang + suffix;
  if (field(t, key)) return field_str(t, key);
  return field_str(t, "en" + suffix);
}

int term_kind(const std::string& s) {
  if (s == "ffff" || s == "FFFF") return kXlateTermFFFF;
  if (s == "none") return kXlateTermNone;
  return kXlateTermNul;
}

// Each element of the array of tables named key (an element that is not a
// table is skipped; a key that is not an array is ignored).
template <typename Fn>
void each_element(const toml::table& root, const char* key, Fn fn) {
  const toml::value* v = field(root, key);
  if (!v || !v->is_array()) return;
  for (const toml::value& e : v->as_array())
    if (e.is_table()) fn(e.as_table());
}

size_t load_file_entries(const toml::table& root) {
  size_t stored = 0;
  each_element(root, "entry", [&](const toml::table& t) {
    std::vector<uint8_t> src = hex_to_bytes(field_str(t, "src_hex"));
    std::string text = field_text(t);
    if (src.empty() || text.empty()) return;
    const int term = term_kind(field_str(t, "term", "nul"));
    const uint32_t ram_addr = uint32_t(field_int(t, "ram_addr", 0));
    if (ram_addr) g_msg_inplace.push_back(MsgInplace{ram_addr, src, text, term, false});
    g_table[sj_text_hash(src.data(), src.size())] = TextEntry{std::move(text), term};
    ++stored;
  });
  return stored;
}

void load_file_patches(const toml::table& root) {
  each_element(root, "glyph_label", [](const toml::table& t) {
    const int64_t addr = field_int(t, "addr", 0);
    std::vector<uint8_t> src = hex_to_bytes(field_str(t, "src_hex"));
    const int64_t width = field_int(t, "width", int64_t(src.size()));
    std::string text = field_text(t);
    if (uint32_t(addr) == 0 || src.empty() || width <= 0 || width > 0xFFFFFFFFll || uint64_t(width) < src.size() ||
        text.empty())
      return;
    g_glyph_labels.push_back(GlyphLabel{uint32_t(addr), uint32_t(width), std::move(src), std::move(text), false});
  });
  each_element(root, "vram_patch", [](const toml::table& t) {
    const int64_t x = field_int(t, "x", -1), y = field_int(t, "y", -1);
    const int64_t w = field_int(t, "w", 0), h = field_int(t, "h", 0);
    // x + w is never formed: x near the integer limit would overflow it.
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || w > kGpuVramWidth - x || h > kGpuVramHeight - y ||
        !field(t, "src_hex"))
      return;
    std::vector<uint16_t> expect = hex_to_halfwords(field_str(t, "src_hex"));
    std::vector<uint16_t> data = hex_to_halfwords(field_text(t, "_hex"));
    const size_t n = size_t(w * h);
    if (expect.size() != n || data.size() != n) return;
    g_vram_patches.push_back(
        VramPatch{int32_t(x), int32_t(y), int32_t(w), int32_t(h), std::move(expect), std::move(data), 0});
  });
  each_element(root, "msg_sep", [](const toml::table& t) {
    const uint32_t addr = uint32_t(field_int(t, "addr", 0));
    if (addr) g_msg_seps.push_back(MsgSep{addr, false});
  });
}

void load_tables_locked() {
  g_table.clear();
  g_glyph_labels.clear();
  g_msg_inplace.clear();
  g_msg_seps.clear();
  g_vram_patches.clear();
  g_glyph_pending = g_msg_inplace_pending = g_msg_sep_pending = g_vram_patch_n = 0;
  for (auto& kv : g_inv) kv.second.translated = false;
  std::error_code ec;
  if (g_dir.empty() || !fs::is_directory(g_dir, ec)) {
    g_apply_armed = false;
    return;
  }
  const bool suppress = g_lang.empty() || g_lang == "jp" || g_lang == "off";
  std::vector<fs::path> files;
  for (fs::directory_iterator it(g_dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fec;
    if (it->is_regular_file(fec) && it->path().extension() == ".toml") files.push_back(it->path());
  }
  // Byte order of the names: a later file's duplicate wins the same way on
  // every file system.
  std::sort(files.begin(), files.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  size_t entries = 0, loaded = 0;
  for (const fs::path& p : files) {
    try {
      // The project's one TOML entry: UTF-8, size and nesting are checked
      // before the library sees the text.
      const toml::value root = TolvaneV4::parse_toml_file(p);
      if (!root.is_table()) continue;
      entries += load_file_entries(root.as_table());
      if (!suppress) load_file_patches(root.as_table());
      ++loaded;
    } catch (const std::exception&) {
      // Unreadable or malformed: skipped without a message.
    }
  }
  g_glyph_pending = int(g_glyph_labels.size());
  g_msg_inplace_pending = int(g_msg_inplace.size());
  g_msg_sep_pending = int(g_msg_seps.size());
  g_vram_patch_n = int(g_vram_patches.size());
  g_apply_armed = !suppress && (!g_table.empty() || !g_glyph_labels.empty() || !g_vram_patches.empty() ||
                                !g_msg_inplace.empty() || !g_msg_seps.empty());
  for (auto& kv : g_inv) kv.second.translated = g_table.count(kv.first) != 0;
  std::fprintf(stderr,
               "[xlate] loaded %zu entries + %zu glyph-labels + %zu vram-patches + %zu msg-inplace from %zu file(s) in "
               "%s (lang=%s apply=%s)\n",
               entries, g_glyph_labels.size(), g_vram_patches.size(), g_msg_inplace.size(), loaded, g_dir.c_str(),
               g_lang.c_str(), g_apply_armed ? "on" : "off");
}

// ---- the entry hook's steps -------------------------------------------------------------

bool own_copy(uint32_t addr) {
  for (uint32_t r : g_scratch)
    if (r && addr >= r && addr - r < kScratchSpan) return true;
  return false;
}

// The byte before a captured record ends another record (or RAM).
bool at_record_boundary(const uint8_t* ram, uint32_t addr) {
  const uint32_t prev = addr - 1;
  if (!in_window(prev) || ram_byte(ram, prev) == 0x00) return true;
  return in_window(prev - 1) && ram_byte(ram, prev) == 0xFF && ram_byte(ram, prev - 1) == 0xFF;
}

void capture(const uint8_t* ram, CPUState* cpu, uint32_t pc, uint32_t addr, const uint8_t* rec, uint32_t len,
             int term, uint64_t hash) {
  if (!at_record_boundary(ram, addr) || !sj_capture_worthy(rec, len)) return;
  Guard g(g_mtx);
  auto it = g_inv.find(hash);
  if (it != g_inv.end()) {
    Captured& c = it->second;
    ++c.count;
    c.addr = addr;
    c.pc = pc;
    c.ra = cpu->r[31];
    return;
  }
  if (g_inv.size() >= kCaptureMax) return;
  Captured c{};
  c.nbytes = uint8_t(std::min(len, kCaptureBytes));
  std::memcpy(c.bytes, rec, c.nbytes);
  c.len = uint16_t(len);
  c.addr = addr;
  c.pc = pc;
  c.ra = cpu->r[31];
  c.first_frame = s_frame_count;
  c.count = 1;
  c.term = int8_t(term);
  c.translated = g_table.count(hash) != 0;
  try {
    g_inv.emplace(hash, c);
  } catch (const std::bad_alloc&) {
    // Capture is a translator's aid; a full heap just stops it growing.
  }
}

// Bytes below 0x20 other than line feed and 0x10 (control codes the text
// routines read as commands) make a NUL-terminated record unsafe to replace.
bool has_control_codes(const uint8_t* rec, uint32_t len) {
  for (uint32_t i = 0; i < len; ++i) {
    const uint8_t b = rec[i];
    if (sj_lead(b) && i + 1 < len && sj_trail(rec[i + 1])) {
      ++i;
      continue;
    }
    if (b < 0x20 && b != 0x0A && b != 0x10) return true;
  }
  return false;
}

void replace(uint8_t* ram, CPUState* cpu, int reg, const uint8_t* rec, uint32_t len, int term, uint64_t hash) {
  uint8_t text[kXlateRecordMax + 1];
  size_t n;
  int entry_term;
  {
    Guard g(g_mtx);
    auto it = g_table.find(hash);
    if (it == g_table.end()) return;
    n = sj_transcode(it->second.translation.data(), it->second.translation.size(), text, kXlateRecordMax);
    entry_term = it->second.term;
  }
  if (term != kXlateTermFFFF && !g_allow_nul && has_control_codes(rec, len)) return;
  if (n == 0 || n > kXlateRecordMax) return;
  const int eff = entry_term != kXlateTermNul ? entry_term : term;
  uint8_t out[kXlateRecordMax * 2];
  size_t o = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = text[i];
    if (b == '\n') {
      if (eff == kXlateTermFFFF) out[o++] = 0xFE, out[o++] = 0xFF;
    } else if (b == '\f') {
      out[o++] = 0x30, out[o++] = 0xFC;
    } else if (b == '\r') {
      out[o++] = 0x10, out[o++] = 0xFC;
    } else {
      out[o++] = b;
    }
  }
  const uint32_t sp = cpu->r[29];
  if (o < 1 || o > kXlateRecordMax || sp <= 0x80000FFFu || !in_window(sp - kScratchBelowSp)) return;
  const uint32_t dest = (sp - kScratchBelowSp) & ~7u;
  if (!in_window(dest + uint32_t(o) + 2)) return;
  if (eff == kXlateTermFFFF) out[o++] = 0xFF, out[o++] = 0xFF;
  else out[o++] = 0x00;
  ram_put(ram, dest, out, o);
  g_scratch[g_scratch_pos.fetch_add(1, std::memory_order_relaxed) % kScratchRing] = dest;
  cpu->r[reg] = dest;
  g_hits.store(g_hits.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// ---- status JSON ------------------------------------------------------------------------

struct JsonOut {
  char* b;
  int cap, n;
  int left() const { return cap - n; }
  void f(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (n >= cap - 1) return;
    va_list ap;
    va_start(ap, fmt);
    const int w = std::vsnprintf(b + n, size_t(cap - n), fmt, ap);
    va_end(ap);
    if (w > 0) n = std::min(n + w, cap - 1);
  }
};

void captured_json(JsonOut& o, uint64_t hash, const Captured& c) {
  o.f("{\"hash\":\"%016llx\",\"addr\":\"%08x\",\"pc\":\"%08x\",\"ra\":\"%08x\",\"len\":%u,\"count\":%llu,"
      "\"term\":\"%s\",\"xl\":%s,\"hex\":\"",
      (unsigned long long)hash, c.addr, c.pc, c.ra, unsigned(c.len), (unsigned long long)c.count,
      c.term == kXlateTermFFFF ? "ffff" : "nul", c.translated ? "true" : "false");
  for (uint32_t i = 0; i < c.nbytes && o.left() > 4; ++i) o.f("%02x", c.bytes[i]);
  o.f("\"}");
}

void captured_list_json(JsonOut& o, bool todo_only) {
  o.f("[");
  bool first = true;
  for (const auto& kv : g_inv) {
    if (todo_only && kv.second.translated) continue;
    if (o.left() <= 511) break;
    if (!first) o.f(",");
    first = false;
    captured_json(o, kv.first, kv.second);
  }
  o.f("]");
}

void stats_json(JsonOut& o) {
  size_t glyph_patched = 0, msg_patched = 0;
  for (const GlyphLabel& l : g_glyph_labels) glyph_patched += l.patched;
  for (const MsgInplace& m : g_msg_inplace) msg_patched += m.patched;
  unsigned long long vram_applied = 0;
  for (const VramPatch& p : g_vram_patches) vram_applied += p.applied;
  char lang[128];
  json_escape_string(lang, sizeof lang, g_lang.c_str());
  o.f("{\"lang\":\"%s\",\"apply\":%s,\"capture\":%s,\"table_entries\":%zu,\"distinct_captured\":%zu,\"calls\":%llu,"
      "\"hits\":%llu,\"glyph_labels\":%zu,\"glyph_patched\":%zu,\"glyph_pending\":%d,\"vram_patches\":%zu,"
      "\"vram_applied\":%llu,\"msg_inplace\":%zu,\"msg_inplace_patched\":%zu,\"msg_inplace_pending\":%d}",
      lang, g_apply_armed ? "true" : "false", g_capture_on ? "true" : "false", g_table.size(), g_inv.size(),
      (unsigned long long)g_calls.load(), (unsigned long long)g_hits.load(), g_glyph_labels.size(), glyph_patched,
      g_glyph_pending, g_vram_patches.size(), vram_applied, g_msg_inplace.size(), msg_patched, g_msg_inplace_pending);
}

void vpatch_json(JsonOut& o) {
  const int now = g_apply_armed ? vram_patches_apply_locked(0, 0, 0, 0, true) : 0;
  o.f("{\"applied_now\":%d,\"patches\":[", now);
  bool first = true;
  for (const VramPatch& p : g_vram_patches) {
    if (o.left() <= 159) break;
    o.f("%s{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"applied\":%llu}", first ? "" : ",", p.x, p.y, p.w, p.h,
        (unsigned long long)p.applied);
    first = false;
  }
  o.f("]}");
}

void glyph_json(JsonOut& o) {
  o.f("[");
  bool first = true;
  for (const GlyphLabel& l : g_glyph_labels) {
    if (o.left() <= 255) break;
    o.f("%s{\"addr\":\"%08x\",\"width\":%u,\"patched\":%s,\"en\":\"", first ? "" : ",", l.addr, l.width,
        l.patched ? "true" : "false");
    first = false;
    // The escaped text takes what is left but the room for its close.
    json_escape_string(o.b + o.n, size_t(std::max(o.left() - 8, 1)), l.text.c_str());
    o.n += int(std::strlen(o.b + o.n));
    o.f("\"}");
  }
  o.f("]");
}

const char* env_value(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

}  // namespace

// ---- Shift-JIS helpers ------------------------------------------------------------------

bool sj_read_record(const uint8_t* ram, uint32_t addr, uint8_t out[kXlateRecordMax], uint32_t* len, int* term) {
  uint32_t n = 0, chars = 0, doubles = 0;
  int t = kXlateTermNul;
  for (;;) {
    const uint32_t a = addr + n;
    if (!in_window(a)) break;  // the end of the RAM window ends the record
    const uint8_t b = ram_byte(ram, a);
    if (b == 0x00) break;
    if (b == 0xFF && in_window(a + 1) && ram_byte(ram, a + 1) == 0xFF) {
      t = kXlateTermFFFF;
      break;
    }
    if (sj_lead(b) && in_window(a + 1) && sj_trail(ram_byte(ram, a + 1))) {
      if (n + 2 > kXlateRecordMax) return false;
      out[n] = b;
      out[n + 1] = ram_byte(ram, a + 1);
      n += 2;
      ++doubles;
      ++chars;
    } else {
      out[n++] = b;
      if ((b >= 0x20 && b <= 0x7E) || (b >= 0xA1 && b <= 0xDF)) ++chars;
    }
    if (n >= kXlateRecordMax) return false;  // 512 bytes without a terminator
  }
  if (doubles < 2 && chars < 3) return false;
  *len = n;
  *term = t;
  return true;
}

bool sj_capture_worthy(const uint8_t* bytes, uint32_t len) {
  if (len < 4) return false;
  uint32_t pairs = 0, standard = 0, standard_bytes = 0, kana = 0;
  for (uint32_t i = 0; i < len;) {
    const uint8_t lead = bytes[i];
    if (sj_lead(lead) && i + 1 < len && sj_trail(bytes[i + 1])) {
      const uint8_t trail = bytes[i + 1];
      ++pairs;
      if ((lead >= 0x81 && lead <= 0x83) || (lead >= 0x88 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xEA)) {
        ++standard;
        standard_bytes += 2;
      }
      if (lead == 0x83 || (lead == 0x82 && trail >= 0x4F)) ++kana;
      i += 2;
    } else {
      ++i;
    }
  }
  return kana >= 2 && standard * 5 >= pairs * 4 && standard_bytes * 2 >= len;
}

uint64_t sj_text_hash(const uint8_t* bytes, size_t len) { return fnv1a64(kTextHashBasis, bytes, len); }

size_t sj_transcode(const char* utf8, size_t n, uint8_t* out, size_t cap) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(utf8);
  size_t i = 0, o = 0;
  while (i < n) {
    const uint32_t c = utf8_next(s, n, &i);
    if (c == '\n' || c == '\f' || c == '\r') {
      if (o + 1 > cap) return cap + 1;
      out[o++] = uint8_t(c);
      continue;
    }
    if (o + 2 > cap) return cap + 1;
    const uint16_t p = sj_pair(c);
    const uint8_t lead = uint8_t(p >> 8), trail = uint8_t(p);
    out[o++] = g_le_pairs ? trail : lead;
    out[o++] = g_le_pairs ? lead : trail;
  }
  return o;
}

// ---- control ------------------------------------------------------------------------------

void text_xlate_init(const char* base_folder, const char* language) {
  Guard g(g_mtx);
  if (const char* env = env_value("PSX_LANG")) g_lang = env;
  else if (language && *language) g_lang = language;
  if (base_folder && *base_folder) g_dir = (fs::path(base_folder) / "translations").string();
  if (const char* cap = std::getenv("PSX_XLATE_CAPTURE")) {
    if (cap[0] == '1') g_capture_on = true;
    else if (cap[0] == '0') g_capture_on = false;
  }
  const char* nul = std::getenv("PSX_XLATE_ALLOW_NUL");
  g_allow_nul = nul && std::strcmp(nul, "1") == 0;
  const char* le = std::getenv("PSX_XLATE_LE");
  g_le_pairs = le && std::strcmp(le, "1") == 0;
  load_tables_locked();
}

void text_xlate_set_language(const char* language) {
  const char* env = env_value("PSX_LANG");
  const std::string want = env ? env : language ? language : "";
  Guard g(g_mtx);
  if (want == g_lang) return;
  g_lang = want;
  load_tables_locked();
}

int text_xlate_entry_hook_wanted() { return g_apply_armed || g_capture_on; }

int text_xlate_debug_json(const char* sub, char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  JsonOut o{buffer, size, 0};
  buffer[0] = 0;
  const std::string s = sub ? sub : "stats";
  Guard g(g_mtx);
  if (s == "reload") {
    try {
      load_tables_locked();
    } catch (const std::bad_alloc&) {
    }
    o.f("{\"reloaded\":true,\"entries\":%zu}", g_table.size());
  } else if (s == "stats") {
    stats_json(o);
  } else if (s == "vpatch") {
    vpatch_json(o);
  } else if (s == "glyph") {
    glyph_json(o);
  } else {
    captured_list_json(o, s == "todo");
  }
  return o.n;
}

// ---- hooks --------------------------------------------------------------------------------

static __attribute__((noinline)) void pending_passes(uint8_t* ram) {
  Guard g(g_mtx);
  if (g_glyph_pending > 0) glyph_pass_locked(ram);
  if (g_msg_inplace_pending > 0) msg_pass_locked(ram);
  if (g_msg_sep_pending > 0) sep_pass_locked(ram);
}

// The registers that passed the quick look, read, hashed, captured and
// replaced (out of line: its buffers stay off the common path).
static __attribute__((noinline)) void examine_registers(CPUState* cpu, uint32_t pc, uint8_t* ram, unsigned regs) {
  for (int reg = 4; reg <= 7; ++reg) {
    if (!(regs & (1u << reg))) continue;
    const uint32_t addr = cpu->r[reg];
    if (own_copy(addr)) continue;
    uint8_t rec[kXlateRecordMax];
    uint32_t len;
    int term;
    if (!sj_read_record(ram, addr, rec, &len, &term)) continue;
    const uint64_t hash = sj_text_hash(rec, len);
    if (g_capture_on) capture(ram, cpu, pc, addr, rec, len, term, hash);
    if (g_apply_armed) replace(ram, cpu, reg, rec, len, term, hash);
  }
}

void text_xlate_on_dispatch(CPUState* cpu, uint32_t pc) {
  if (!g_apply_armed && !g_capture_on) return;
  uint8_t* ram = g_psx_ram;  // memory_get_ram_ptr's pointer, read inline on this path
  if (!ram || !cpu) return;
  // Only this thread counts; readers load the counter without the lock.
  const uint64_t call = g_calls.load(std::memory_order_relaxed);
  g_calls.store(call + 1, std::memory_order_relaxed);
  if (__builtin_expect(call % kPendingPeriod == 0, 0) && g_apply_armed &&
      (g_glyph_pending > 0 || g_msg_inplace_pending > 0 || g_msg_sep_pending > 0))
    pending_passes(ram);
  // Most arguments are not text: rejected by address and first byte,
  // without branches (the byte read is masked, so it is always in RAM).
  const uint32_t mask = g_psx_ram_mask;
  unsigned regs = 0;
  for (int reg = 4; reg <= 7; ++reg) {
    const uint32_t addr = cpu->r[reg];
    regs |= unsigned(in_window(addr) & kTextishFirstByte.v[ram[addr & mask]]) << reg;
  }
  if (__builtin_expect(regs != 0, 0)) examine_registers(cpu, pc, ram, regs);
}

void text_xlate_vram_upload(int x, int y, int w, int h) {
  if (g_vram_patch_n <= 0 || !g_apply_armed) return;
  Guard g(g_mtx);
  vram_patches_apply_locked(x, y, w, h, false);
}
