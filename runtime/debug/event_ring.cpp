// Runtime event ring (see event_ring.h). A fixed ring indexed by sequence
// modulo its size; a record takes no lock and allocates nothing.
#include "runtime/debug/event_ring.h"

#include "runtime/core/core_hooks.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/debug/debug_internal.h"
#include "runtime/overlay/overlay_stubs.h"
#include "runtime/platform/platform_memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Allocated when the debug server starts (its only reader); the devices
// record into it from then on, and a player's process carries none of it.
EventRingEntry* s_ring = nullptr;
// Number of records since the last clear and also the next sequence number. It advances only while
// s_ring exists, so a nonzero value means the ring can be read; the dump loops rely on that and do
// not test the pointer.
uint64_t s_seq = 0;

uint8_t record(uint32_t kind, uint32_t detail, uint64_t aux) {
  const uint8_t mode = event_ring_mode();
  if (!s_ring) return mode;
  // The slot is picked before s_seq moves on: sequence 65536 lands in slot 0 and replaces sequence
  // 0.
  EventRingEntry& e = s_ring[s_seq % kEventRingEntries];
  e.seq = s_seq++;
  e.cycle = psx_cycle_count;
  e.pc = g_debug_last_store_pc;
  e.func = g_debug_current_func_addr;
  e.ovl = overlay_loader_native_inprogress();
  e.istat = psx_irq_stat();
  e.imask = psx_irq_mask();
  // Only the low 32 bits of aux are kept, and detail below loses all but its low 8: 0x1FF is
  // stored as 0xFF.
  e.aux = uint32_t(aux);
  e.kind = uint16_t(kind);
  e.mode = mode;
  e.detail = uint8_t(detail);
  return mode;
}

int entry_text(char* out, size_t size, const EventRingEntry& e) {
  return std::snprintf(out, size,
                       "{\"seq\":%llu,\"cycle\":%llu,\"kind\":\"%s\",\"mode\":\"%s\",\"pc\":\"0x%08X\",\"func\":\"0x%08X\","
                       "\"ovl\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"detail\":%u,\"aux\":\"0x%08X\"}",
                       (unsigned long long)e.seq, (unsigned long long)e.cycle, event_ring_kind_name(e.kind),
                       event_ring_mode_name(e.mode), e.pc, e.func, e.ovl, e.istat, e.imask, e.detail, e.aux);
}

// Oldest sequence not yet overwritten: 0 until the ring has filled, then 1 once 65,537 events have
// been recorded.
uint64_t first_held() { return s_seq > kEventRingEntries ? s_seq - kEventRingEntries : 0; }

}  // namespace

void event_ring_record(uint32_t kind, uint32_t detail) { record(kind, detail, 0); }
void event_ring_record_aux(uint32_t kind, uint32_t detail, uint64_t aux) { record(kind, detail, aux); }

// A native overlay in progress wins over an active interpreter when both are set.
uint8_t event_ring_mode() {
  if (overlay_loader_native_inprogress()) return kExecNativeOverlay;
  if (g_dirty_interp_active) return kExecInterp;
  return kExecStatic;
}

// Calling it again keeps the existing ring and its records. After a failed allocation it returns
// 0, and a later call tries again.
int event_ring_allocate() {
  if (!s_ring) {
    s_ring = static_cast<EventRingEntry*>(std::calloc(kEventRingEntries, sizeof(EventRingEntry)));
    // Written all through play from now on: committed at once.
    if (s_ring) plat_memory_commit(s_ring, size_t(kEventRingEntries) * sizeof(EventRingEntry));
  }
  return s_ring ? 1 : 0;
}

// The ring stays allocated, so recording goes on from sequence 0. With no ring only the counter is
// reset.
void event_ring_clear() {
  s_seq = 0;
  if (s_ring) std::memset(s_ring, 0, size_t(kEventRingEntries) * sizeof(EventRingEntry));
}

uint64_t event_ring_total() { return s_seq; }

// The pointer leads into the live ring, not to a copy: the slot is reused 65,536 records later,
// and a clear zeroes it.
const EventRingEntry* event_ring_get(uint64_t seq) {
  if (!s_ring || seq >= s_seq || seq < first_held()) return nullptr;
  return &s_ring[seq % kEventRingEntries];
}

const char* event_ring_kind_name(uint32_t kind) {
  switch (kind) {
    case kEventIrqDeliver: return "IRQ_DELIVER";
    case kEventIrqGate: return "IRQ_GATE";
    case kEventIstatRaise: return "ISTAT_RAISE";
    case kEventIstatChange: return "ISTAT_CHANGE";
    case kEventDmaKick: return "DMA_KICK";
    case kEventDmaDone: return "DMA_DONE";
    case kEventMode: return "MODE";
    case kEventDmaSched: return "DMA_SCHED";
    case kEventEnq: return "ENQ";
    case kEventDeq: return "DEQ";
    default: return "NONE";
  }
}

const char* event_ring_mode_name(uint32_t mode) {
  switch (mode) {
    case kExecStatic: return "STATIC";
    case kExecNativeOverlay: return "NATIVE_OVERLAY";
    case kExecInterp: return "INTERP";
    default: return "UNKNOWN";
  }
}

int event_ring_dump_file(const char* path) {
  const char* err = nullptr;
  FILE* f = debug_open_output(path && *path ? path : "event_ring.json", &err);
  if (!f) return -1;
  std::fputc('[', f);
  int n = 0;
  char text[512];
  for (uint64_t s = first_held(); s < s_seq; ++s) {
    entry_text(text, sizeof text, s_ring[s % kEventRingEntries]);
    std::fprintf(f, "%s%s", n ? ",\n" : "", text);
    ++n;
  }
  std::fputs("]\n", f);
  // A failed close also gives -1, even though the entries were already written out.
  if (!debug_close_output(f)) return -1;
  return n;
}

int event_ring_dump_json(char* buf, size_t size, int n) {
  if (!buf || size == 0) return 0;
  if (n <= 0) n = 256;
  const uint64_t first = debug_ring_first(s_seq, kEventRingEntries, uint32_t(n));
  size_t len = 0;
  // Appends the whole text with its terminator or nothing at all, so buf stays a valid string
  // after a refusal.
  auto add = [&](const char* text) {
    size_t k = std::strlen(text);
    if (len + k + 1 > size) return false;
    std::memcpy(buf + len, text, k + 1);
    len += k;
    return true;
  };
  char head[64];
  std::snprintf(head, sizeof head, "{\"total\":%llu,\"events\":[", (unsigned long long)s_seq);
  if (!add(head)) {
    buf[0] = 0;
    return 0;
  }
  char text[512];
  bool any = false;
  // An entry is at most 511 characters, and with its comma, the closing "]}" and the terminator it
  // needs 515 bytes. The 600-byte margin therefore lets the loop ignore the results of add.
  for (uint64_t s = first; s < s_seq && size - len >= 600; ++s) {
    if (any) add(",");
    entry_text(text, sizeof text, s_ring[s % kEventRingEntries]);
    add(text);
    any = true;
  }
  add("]}");
  return int(len);
}

namespace {

void cmd_event_ring_dump(int id, const char* req) {
  char path[512];
  const char* p = json_get_str(req, "path", path, sizeof path);
  const int n = event_ring_dump_file(p);
  if (n < 0) {
    debug_reply_error(id, "event_ring file open failed");
    return;
  }
  char name[600];
  // Uses the same fallback name as event_ring_dump_file, so the reply names the file that was
  // written.
  json_escape_string(name, sizeof name, p && *p ? p : "event_ring.json");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}", id, name, n);
}

void cmd_event_ring_tail(int id, const char* req) {
  int n = json_get_int(req, "n", 64);
  if (n < 1) n = 1;
  if (n > 4000) n = 4000;
  std::vector<char> buf;
  try {
    // An entry with its comma stays below 256 bytes. The two extra units cover the head and the
    // 600-byte margin: n = 1 gives 768 bytes, and the head takes at most 63 of them. The upper
    // limit of 4000 entries keeps the buffer near 1 MB.
    buf.resize(size_t(n + 2) * 256);
  } catch (const std::bad_alloc&) {
    debug_reply_error(id, "alloc failed");
    return;
  }
  event_ring_dump_json(buf.data(), buf.size(), n);
  std::string out;
  debug_appendf(out, "{\"id\":%d,\"ok\":true,\"ring\":", id);
  out += buf.data();
  out += "}";
  debug_server_send_line(out.c_str());
}

void cmd_event_ring_clear(int id, const char*) {
  event_ring_clear();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"cleared\":true}", id);
}

}  // namespace

// The table carries no count; the null pair marks its end.
const DebugCommand g_debug_event_commands[] = {
    {"event_ring_dump", cmd_event_ring_dump},
    {"event_ring_tail", cmd_event_ring_tail},
    {"event_ring_clear", cmd_event_ring_clear},
    {nullptr, nullptr},
};
