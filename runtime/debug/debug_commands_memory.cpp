// Memory, register and watch commands. Guest memory is reached through the
// guest's own read and write paths, so mirrors, scratchpad and device
// registers behave exactly as for the guest.
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/debug/debug_internal.h"
#include "runtime/debug/debug_server.h"
#include "runtime/debug/frame_counter.h"

#include <cstring>
#include <string>

namespace {

// Builds a hex dump one byte at a time through psx_read_byte, so reading a device register has the
// same effect as a guest read of it. A missing or non-positive len becomes 1 byte, and the reply
// is sent as one line once the text is complete.
void cmd_read_ram(int id, const char* req) {
  uint32_t addr;
  if (!debug_read_addr(req, "addr", &addr)) return debug_reply_error(id, "missing addr");
  int len = json_get_int(req, "len", 1);
  if (len < 1) len = 1;
  // The cap limits the length and says nothing about addr. The unsigned sum in the loop wraps at
  // 32 bits, so a start near 0xFFFFFFFF carries on from 0.
  if (uint32_t(len) > g_psx_ram_size) len = int(g_psx_ram_size);
  std::string out;
  try {
    // Reserves two digits per byte plus 96 for the head and tail, so 1024 bytes ask for 2144
    // characters. Doing it up front lets a failed allocation end in an error reply before guest
    // memory has been read.
    out.reserve(size_t(len) * 2 + 96);
  } catch (...) {
    return debug_reply_error(id, "alloc failed");
  }
  char head[96];
  std::snprintf(head, sizeof head, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"", id, addr, len);
  out = head;
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < len; ++i) {
    // The mask keeps both table indexes below 16. A byte of 0xA7 gives index 10, then 7, and
    // prints as a7.
    uint32_t b = psx_read_byte(addr + uint32_t(i)) & 0xFF;
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  out += "\"}";
  debug_server_send_line(out.c_str());
}

void cmd_mem_words(int id, const char* req) {
  uint32_t addr;
  if (!debug_read_addr(req, "addr", &addr)) return debug_reply_error(id, "missing addr");
  int count = json_get_int(req, "count", 16);
  // The upper bound matches the size of words, so raising one means raising the other and
  // rechecking that the text still fits buf.
  count = count < 1 ? 1 : count > 256 ? 256 : count;
  uint32_t words[256];
  // Steps four bytes per word: addr 0x80010000 with count 3 reads 0x80010000, 0x80010004 and
  // 0x80010008. The address is passed on as given, without aligning it first.
  for (int i = 0; i < count; ++i) words[i] = psx_read_word(addr + uint32_t(i) * 4);
  char buf[4096];
  // pos is the count of characters written so far without the terminator. append_word_array takes
  // its address and moves it on, so the closing brace lands right after the array.
  size_t pos = size_t(std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"words\":", id, addr));
  append_word_array(buf, sizeof buf, &pos, words, count);
  std::snprintf(buf + pos, sizeof buf - pos, "}");
  debug_server_send_line(buf);
}

void cmd_write_ram(int id, const char* req) {
  uint32_t addr, val;
  if (!debug_read_addr(req, "addr", &addr)) return debug_reply_error(id, "missing addr");
  if (!debug_read_addr(req, "val", &val)) return debug_reply_error(id, "missing val");
  // Stores one byte, so a val of 0x1234 writes 0x34. val goes through the same parser as addr and
  // takes the same notation.
  psx_host_write_byte(addr, val & 0xFF);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

// ---- write_bulk: its own strict reader of the raw request text -------------------

bool json_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// Returns 0 to 15, or -1 for a character that is no hex digit. Callers must test for a negative
// result before using it, since -1 would otherwise be mixed into the number.
int hex_val(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value after "key": (a pointer to its first character) or null.
const char* value_of(const char* req, const char* key) {
  // The quotes are part of the search text, so looking for "addr" does not stop at a longer key
  // such as "addr_lo".
  std::string k = std::string("\"") + key + "\"";
  const char* p = std::strstr(req, k.c_str());
  if (!p) return nullptr;
  p += k.size();
  while (json_ws(*p)) ++p;
  if (*p != ':') return nullptr;
  ++p;
  while (json_ws(*p)) ++p;
  return p;
}

// A JSON string without backslashes or control characters: its body.
bool plain_string(const char* p, const char** body, size_t* len) {
  if (*p != '"') return false;
  // The body starts after the opening quote and points into the request itself. It has no
  // terminator of its own, so callers must go by len and use it while req still exists.
  const char* s = ++p;
  while (*p && *p != '"') {
    // Refusing backslashes means no unescaping is needed and the next quote really is the closing
    // one. The cast matters where char is signed: bytes from 0x80 up would be negative and count
    // as control characters.
    if (*p == '\\' || static_cast<unsigned char>(*p) < 0x20) return false;
    ++p;
  }
  if (*p != '"') return false;
  *body = s;
  *len = size_t(p - s);
  return true;
}

// Returns null on success or a fixed error text. Parsing and checking finish before the first
// write, so a refused request leaves guest memory as it was.
const char* debug_bulk_write(const char* req) {
  const char* hv = value_of(req, "hex");
  const char* hex = nullptr;
  size_t hex_len = 0;
  if (!hv || !plain_string(hv, &hex, &hex_len)) return "missing or invalid hex string";
  const char* av = value_of(req, "addr");
  if (!av) return "missing or invalid addr";
  uint64_t addr = 0;
  if (*av == '"') {
    const char* s;
    size_t n;
    if (!plain_string(av, &s, &n)) return "missing or invalid addr";
    // Drops an optional 0x prefix. A bare "0x" leaves no digits and is refused by the length test
    // that follows.
    if (n > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
      s += 2;
      n -= 2;
    }
    // Eight hex digits are exactly 32 bits, so the loop below cannot produce an address that the
    // later cast to uint32_t would cut.
    if (n < 1 || n > 8) return "bad addr";
    for (size_t i = 0; i < n; ++i) {
      int v = hex_val(s[i]);
      if (v < 0) return "bad addr";
      addr = addr * 16 + uint64_t(v);
    }
  } else if (*av >= '0' && *av <= '9') {
    const char* p = av;
    // Follows the JSON number rule: 0 alone is accepted, 010 is not.
    if (*p == '0' && p[1] >= '0' && p[1] <= '9') return "bad addr";
    while (*p >= '0' && *p <= '9') {
      addr = addr * 10 + uint64_t(*p - '0');
      // Tested after each digit, so addr is at most 0xFFFFFFFF before the next multiplication and
      // the 64-bit sum cannot overflow.
      if (addr > 0xFFFFFFFFull) return "bad addr";
      ++p;
    }
    // The number must end at a JSON delimiter, which refuses forms such as 12.5, 1e3 or 12abc
    // instead of taking their leading digits.
    if (!(json_ws(*p) || *p == ',' || *p == '}')) return "bad addr";
  } else {
    return "missing or invalid addr";
  }
  // Counts digits, two per byte. The limit of 2048 is what keeps the decoded data within
  // bytes[1024].
  if (hex_len < 2 || hex_len > 2048 || (hex_len & 1)) return "hex must contain 1 to 1024 complete bytes";
  const uint32_t a = uint32_t(addr);
  const size_t count = hex_len / 2;
  // Bits 23 to 28 must be clear, which lets 0x80010000 and 0xA0010000 through but refuses
  // 0x1F801000. The folded offset plus count must then fit in RAM: with 2 MiB and a matching mask,
  // 16 bytes at 0x801FFFF0 end exactly at 0x200000 and pass, while 17 are refused.
  if ((a & 0x1F800000u) != 0 || uint64_t(a & g_psx_ram_mask & 0x1FFFFFFFu) + count > g_psx_ram_size)
    return "write outside contiguous main RAM";
  uint8_t bytes[1024];
  // Decodes into a local buffer first, so a bad digit near the end cannot leave a half-finished
  // write behind.
  for (size_t i = 0; i < count; ++i) {
    int hi = hex_val(hex[i * 2]), lo = hex_val(hex[i * 2 + 1]);
    if (hi < 0 || lo < 0) return "bad hex";
    bytes[i] = uint8_t(hi * 16 + lo);
  }
  for (size_t i = 0; i < count; ++i) psx_host_write_byte(a + uint32_t(i), bytes[i]);
  return nullptr;
}

void cmd_write_bulk(int id, const char* req) {
  const char* err = debug_bulk_write(req);
  if (err) return debug_reply_error(id, err);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void cmd_get_registers(int id, const char*) {
  const CPUState* c = debug_cpu_ptr;
  // The CPU pointer can still be null, and the register reads below would dereference it.
  if (!c) return debug_reply_error(id, "no cpu");
  char buf[2048];
  size_t pos = size_t(std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"gpr\":", id,
                                    (unsigned long long)s_frame_count));
  append_word_array(buf, sizeof buf, &pos, c->r, 32);
  // Continues at pos, where the register array ended. The interrupt status and mask come from
  // their own accessors, the other values from the CPU state.
  std::snprintf(buf + pos, sizeof buf - pos,
                ",\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"cop0_sr\":\"0x%08X\",\"cop0_cause\":\"0x%08X\","
                "\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                c->hi, c->lo, c->cop0[kCop0Sr], c->cop0[kCop0Cause], c->cop0[kCop0Epc], psx_irq_stat(), psx_irq_mask(),
                c->pc);
  debug_server_send_line(buf);
}

// Watch events only reach a client that stays connected, and every
// connection here carries one request: a watch could never report.
void cmd_watch(int id, const char* req) {
  uint32_t addr;
  if (!debug_read_addr(req, "addr", &addr)) return debug_reply_error(id, "missing addr");
  debug_reply_error(id,
                    "watchpoints are not available in this build (every connection carries one request, so no "
                    "client could receive the watch events)");
}

void cmd_unwatch(int id, const char* req) {
  uint32_t addr;
  if (!debug_read_addr(req, "addr", &addr)) return debug_reply_error(id, "missing addr");
  // Clears the first active entry with this address and stops there. A second entry for the same
  // address would need another unwatch.
  for (Watchpoint& w : s_watchpoints)
    if (w.active && w.addr == addr) {
      w.active = 0;
      return debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
    }
  debug_reply_error(id, "watchpoint not found");
}

// Arms the break for targets the dirty-RAM interpreter reaches; it latches
// the first target in [lo, hi) and disarms (the hit count survives re-arming).
void cmd_dirty_break_range(int id, const char* req) {
  uint32_t lo, hi;
  if (!debug_read_addr(req, "lo", &lo)) return debug_reply_error(id, "missing lo");
  if (!debug_read_addr(req, "hi", &hi)) return debug_reply_error(id, "missing hi");
  // The range is half open, so lo equal to hi would match nothing and is refused. A range of one
  // address needs hi = lo + 1.
  if (!(lo < hi)) return debug_reply_error(id, "invalid range");
  DirtyBreak& b = s_dirty_break;
  // The hit count is saved across the reset below, which clears the target and registers latched
  // by an earlier hit so they cannot be mistaken for a new one.
  const uint64_t hits = b.hits;
  b = DirtyBreak{};
  b.hits = hits;
  b.lo = lo;
  b.hi = hi;
  b.active = 1;
  // Must follow the change of active, here and in cmd_dirty_break_clear, so that the refresh sees
  // the new state.
  debug_dispatch_watch_refresh();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

void cmd_dirty_break_clear(int id, const char*) {
  // Drops the flag alone. The range, the hit count and the last latched target stay readable
  // through dirty_break_state until the break is armed again.
  s_dirty_break.active = 0;
  debug_dispatch_watch_refresh();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void cmd_dirty_break_state(int id, const char*) {
  const DirtyBreak& b = s_dirty_break;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"active\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"hits\":%llu,\"target\":\"0x%08X\","
      "\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\","
      "\"frame\":%u,\"paused\":false}",
      id, b.active ? "true" : "false", b.lo, b.hi, (unsigned long long)b.hits, b.target, b.ra, b.a0, b.a1, b.a2, b.a3,
      b.sp, b.frame);
}

}  // namespace

// Maps command names to handlers; read_ram and dump_ram share one. The null pair marks the end,
// because the table carries no count, so new entries go above it.
const DebugCommand g_debug_memory_commands[] = {
    {"read_ram", cmd_read_ram},
    {"dump_ram", cmd_read_ram},
    {"mem_words", cmd_mem_words},
    {"write_ram", cmd_write_ram},
    {"write_bulk", cmd_write_bulk},
    {"get_registers", cmd_get_registers},
    {"watch", cmd_watch},
    {"unwatch", cmd_unwatch},
    {"dirty_break_range", cmd_dirty_break_range},
    {"dirty_break_clear", cmd_dirty_break_clear},
    {"dirty_break_state", cmd_dirty_break_state},
    {nullptr, nullptr},
};
