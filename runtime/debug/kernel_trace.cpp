// Kernel trace rings and their feeders (see kernel_trace.h).
#include "runtime/debug/kernel_trace.h"

#include "runtime/core/dispatch.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_fiber.h"
#include "runtime/debug/debug_internal.h"
#include "runtime/debug/debug_server.h"
#include "runtime/debug/frame_counter.h"
#include "runtime/gpu/gpu.h"

#include <cstdlib>
#include <cstring>

// Records guest kernel activity into four rings: event table snapshots around BIOS event calls,
// thread events, context restores and saved registers. Two feeders run from the hooks set by
// kernel_trace_install, while the debug_server_log functions are called directly. Each feeder
// takes the slot at total modulo capacity and does nothing for a ring that kernel_trace_allocate
// has not provided. The BIOS call feeder opens an event call in g_evcb_walk, and a later BIOS call
// or thread context change closes it.
EvcbWalk g_evcb_walk;
TraceRing g_thread_trace{nullptr, kThreadTraceCap, 0};
TraceRing g_restore_trace{nullptr, kRestoreTraceCap, 0};
TraceRing g_sreg_trace{nullptr, kSregTraceCap, 0};

namespace {

constexpr uint32_t kCurrentTcbPtr = 0x108;  // word holding the address of the current-thread word
constexpr uint32_t kEvcbTableWord = 0x120;  // table of tables: event control blocks, then their size
// Seven words per block, of which snapshots keep the first five.
constexpr uint32_t kEvcbBytes = 28;

// Guest RAM word without side effects; 0 outside RAM.
uint32_t ram_word(uint32_t addr) {
  // The mask drops the segment bits and the low two bits, so cached and uncached addresses reach
  // the same RAM word: 0x80007516 and 0xA0007514 both read 0x7514.
  uint32_t p = addr & 0x1FFFFFFCu;
  if (p >= g_psx_ram_size) return 0;
  uint32_t v;
  std::memcpy(&v, memory_get_ram_ptr() + p, 4);
  return v;
}

uint32_t current_tcb() { return ram_word(ram_word(kCurrentTcbPtr)); }

// Last s0..s3 seen per thread, for the sreg trace's prev_* fields.
constexpr int kSregThreads = 16;
// A tcb of 0 marks a free entry.
struct SregLast {
  uint32_t tcb, s[4];
};
SregLast s_sreg_last[kSregThreads];

void evcb_push(CPUState* ctx, int exit) {
  if (!g_evcb_walk.ring) return;
  EvcbSnapshot& s = g_evcb_walk.ring[g_evcb_walk.total % kEvcbRingCap];
  // The read clears the whole snapshot and sets both sequence fields to all ones, so the real
  // numbers have to be filled in after it.
  evcb_read_snapshot(ctx, &s);
  s.seq = g_evcb_walk.total++;
  s.fn_entry_seq = g_evcb_walk.pending_call;
  s.exit = uint8_t(exit);
}

// Closes a pending event call: the walk sees the call's end at the next
// vector call or thread context change, once the stack is back at the
// call's level; a thread change below that level unwinds it.
void evcb_observe(CPUState* ctx, bool thread_change) {
  if (!g_evcb_walk.pending) return;
  // The guest stack grows down, so a pointer at or above the recorded one means the call has
  // returned. For a call opened at 0x801FFF00, a BIOS call at 0x801FFEC0 is still inside it and
  // leaves it pending; one at 0x801FFF00 closes it with an exit snapshot.
  if (ctx->r[29] >= g_evcb_walk.pending_sp) {
    g_evcb_walk.pending = 0;
    g_evcb_walk.exits++;
    evcb_push(ctx, 1);
  } else if (thread_change) {
    // An unwound call is only counted; it gets no exit snapshot.
    g_evcb_walk.pending = 0;
    g_evcb_walk.unwound++;
  }
}

void copy_gpu_guest(GpuCopyGuest* out) {
  CPUState* c = debug_cpu_ptr;
  // With no CPU context the caller's record is left untouched.
  if (!c) return;
  out->func = g_debug_current_func_addr;
  out->sp = c->r[29];
  out->ra = c->r[31];
  out->s1 = c->r[17];
  out->s2 = c->r[18];
  out->a0 = c->r[4];
  out->a1 = c->r[5];
  out->frame = uint32_t(s_frame_count);
  for (int i = 0; i < 10; i++) out->stk[i] = ram_word(c->r[29] + 4u * uint32_t(i));
}

}  // namespace

void evcb_read_snapshot(CPUState* ctx, EvcbSnapshot* out) {
  std::memset(out, 0, sizeof *out);
  out->seq = out->fn_entry_seq = ~0ull;
  out->base = ram_word(kEvcbTableWord);
  out->bytes = ram_word(kEvcbTableWord + 4);
  uint32_t n = out->bytes / kEvcbBytes;
  // The size word comes from guest memory and may hold anything, so the count is clamped to the
  // snapshot's array: 448 bytes give 16 entries, 1000 bytes give 35, cut to 32.
  if (n > kEvcbMaxEntries) n = kEvcbMaxEntries;
  uint32_t off = out->base & 0x1FFFFFFFu;
  uint32_t count = 0;
  for (uint32_t i = 0; i < n; i++, off += kEvcbBytes) {
    // A table running past the end of RAM is cut at its last complete entry, so count can be lower
    // than bytes / 28.
    if (off + kEvcbBytes > g_psx_ram_size) break;
    for (int k = 0; k < 5; k++) out->e[i][k] = ram_word(off + 4u * uint32_t(k));
    count++;
  }
  out->count = count;
  out->a0 = ctx->r[4];
  out->a1 = ctx->r[5];
  out->v0 = ctx->r[2];
  out->counter_7514 = ram_word(0x7514);
  uint32_t w = ram_word(0x7558);
  // Takes the byte at 0x755A, the third of the little-endian word at 0x7558.
  out->flag_755a = (w >> 16) & 0xFF;
  out->flag_75c0 = ram_word(0x75C0);
  out->frame = uint32_t(s_frame_count);
}

const char* thread_trace_kind_name(uint32_t kind) {
  switch (kind) {
    case 1: return "saved";
    case 2: return "restored";
    case 3: return "switch_requested";
    case 4: return "invalid_tcb";
    case 5: return "switch_to_self";
    case 6: return "old_saved_fiber";
    case 7: return "target_not_in_use";
    case 8: return "switching";
    case 9: return "back_on_old_fiber";
    case 10: return "fiber_started";
    case 11: return "fiber_finished";
    case 12: return "fiber_returning";
    case 13: return "thread_code_returned";
    case 20: return "change_thread";
    case 24: return "change_thread_in_exception";
    case 26: return "thread_code_returned_in_exception";
    case 30: return "exception_switch";
    case 31: return "exception_switch_deferred";
    case 32: return "deferred_switch";
    case 33: return "deferred_switch_dropped";
    default: return "other";
  }
}

const char* restore_trace_kind_name(uint32_t kind) {
  switch (kind) {
    case 1: return "state_restore_escape";
    case 2: return "exception_return";
    case 3: return "handler_resume";
    case 4: return "handler_return";
    default: return "other";
  }
}

// Rings already present are kept, so calling again after a failure retries just the missing ones.
bool kernel_trace_allocate() {
  if (!g_evcb_walk.ring) g_evcb_walk.ring = static_cast<EvcbSnapshot*>(std::calloc(kEvcbRingCap, sizeof(EvcbSnapshot)));
  if (!g_thread_trace.buf) g_thread_trace.buf = std::calloc(kThreadTraceCap, sizeof(ThreadTraceRecord));
  if (!g_restore_trace.buf) g_restore_trace.buf = std::calloc(kRestoreTraceCap, sizeof(RestoreTraceRecord));
  if (!g_sreg_trace.buf) g_sreg_trace.buf = std::calloc(kSregTraceCap, sizeof(SregTraceRecord));
  return g_evcb_walk.ring && g_thread_trace.buf && g_restore_trace.buf && g_sreg_trace.buf;
}

void kernel_trace_install() {
  g_psx_bios_vector_hook = kernel_trace_bios_call;
  g_psx_thread_ctx_hook = kernel_trace_thread_ctx;
  g_gpu_copy_guest_hook = copy_gpu_guest;
}

void kernel_trace_clear(TraceRing* ring) {
  // The ring is recognised by its address to get its record size; any ring other than the first
  // two is treated as the sreg ring, so a new TraceRing needs its own case here.
  size_t rec = ring == &g_thread_trace    ? sizeof(ThreadTraceRecord)
               : ring == &g_restore_trace ? sizeof(RestoreTraceRecord)
                                          : sizeof(SregTraceRecord);
  if (ring->buf) std::memset(ring->buf, 0, rec * ring->capacity);
  ring->total = 0;
  // Otherwise the first records after a clear would show prev_s values from before it.
  if (ring == &g_sreg_trace) std::memset(s_sreg_last, 0, sizeof s_sreg_last);
}

void kernel_trace_bios_call(CPUState* ctx, uint32_t table, uint32_t index, uint32_t target) {
  // The call is logged first because pending_call below takes s_bioscall_seq - 1 as this call's
  // own number.
  psx_bioscall_record(table, index, target, ctx->r[4], ctx->r[5], ctx->r[6], ctx->r[7], ctx->r[31]);
  // The previous event call has to be closed before this one may open, since g_evcb_walk holds a
  // single pending call.
  evcb_observe(ctx, false);
  if (table == 0xB0 && index >= 0x07 && index <= 0x0D && g_evcb_walk.ring) {
    g_evcb_walk.entries++;
    g_evcb_walk.pending_call = s_bioscall_seq - 1;
    // The entry snapshot takes its fn_entry_seq from pending_call, so that must be set already;
    // the later exit snapshot carries the same number, which pairs the two.
    evcb_push(ctx, 0);
    g_evcb_walk.pending = 1;
    g_evcb_walk.pending_sp = ctx->r[29];
  }
}

void kernel_trace_thread_ctx(CPUState* ctx, uint32_t tcb, uint32_t op) {
  // Runs before the buffer check, so the event walk advances even without an sreg ring.
  evcb_observe(ctx, true);
  if (!g_sreg_trace.buf) return;
  SregTraceRecord& r = static_cast<SregTraceRecord*>(g_sreg_trace.buf)[g_sreg_trace.total % kSregTraceCap];
  // Slots are reused, and fields not set below, such as the task ones or prev_s for a thread seen
  // for the first time, must read 0 and not an older record's data.
  std::memset(&r, 0, sizeof r);
  r.seq = g_sreg_trace.total++;
  r.tcb = tcb;
  r.func = g_debug_current_func_addr;
  r.ra = ctx->r[31];
  r.sp = ctx->r[29];
  for (int i = 0; i < 8; i++) r.s[i] = ctx->r[16 + i];
  for (int i = 0; i < 4; i++) r.a[i] = ctx->r[4 + i];
  uint32_t sp = ctx->r[29];
  r.stk10 = ram_word(sp + 0x10);
  r.stk14 = ram_word(sp + 0x14);
  r.stk18 = ram_word(sp + 0x18);
  r.stk1c = ram_word(sp + 0x1C);
  r.stk20 = ram_word(sp + 0x20);
  r.stk28 = ram_word(sp + 0x28);
  r.stk40 = ram_word(sp + 0x40);
  r.frame = uint32_t(s_frame_count);
  r.reason = op;
  SregLast* slot = nullptr;
  for (SregLast& l : s_sreg_last)
    if (l.tcb == tcb || (!slot && !l.tcb)) {
      slot = &l;
      if (l.tcb == tcb) break;
    }
  // With all 16 entries taken by other threads, one is picked from the address: 0x8000E1F0 / 4 %
  // 16 = 12. Its tcb differs, so the check below leaves prev_s at 0 instead of showing another
  // thread's registers.
  if (!slot) slot = &s_sreg_last[tcb / 4 % kSregThreads];
  if (slot->tcb == tcb) std::memcpy(r.prev_s, slot->s, sizeof r.prev_s);
  slot->tcb = tcb;
  std::memcpy(slot->s, r.s, sizeof slot->s);
}

void debug_server_log_thread_event(uint32_t kind, CPUState* ctx, uint32_t from_tcb, uint32_t to_tcb,
                                   uint32_t value) {
  if (!g_thread_trace.buf || !ctx) return;
  ThreadTraceRecord& r = static_cast<ThreadTraceRecord*>(g_thread_trace.buf)[g_thread_trace.total % kThreadTraceCap];
  std::memset(&r, 0, sizeof r);
  r.seq = g_thread_trace.total++;
  r.kind = kind;
  r.current_tcb = from_tcb;
  r.target_tcb = to_tcb;
  // A tcb of 0 means none; without the test, ram_word would return whatever lies at guest address
  // 0.
  r.current_state = from_tcb ? ram_word(from_tcb) : 0;
  r.target_state = to_tcb ? ram_word(to_tcb) : 0;
  // Read from guest memory at this moment, so it can differ from the from_tcb the caller passed.
  r.current_ptr = current_tcb();
  r.target_pc = value;
  r.func = g_debug_current_func_addr;
  r.store_pc = ctx->pc;
  r.ra = ctx->r[31];
  r.sp = ctx->r[29];
  for (int i = 0; i < 4; i++) {
    r.a[i] = ctx->r[4 + i];
    r.s[i] = ctx->r[16 + i];
  }
  r.sr = ctx->cop0[12];
  r.epc = ctx->cop0[14];
  r.frame = uint32_t(s_frame_count);
  if (to_tcb) {
    r.saved_pc = ram_word(to_tcb + 0x88);
    // Saved registers start at offset 8, four bytes each: r29 is at 8 + 116 = 0x7C and r31 at
    // 0x84, directly before the saved pc at 0x88.
    r.saved_sp = ram_word(to_tcb + 8 + 29 * 4);
    r.saved_ra = ram_word(to_tcb + 8 + 31 * 4);
    r.saved_sr = ram_word(to_tcb + 0x94);
  }
}

void debug_server_log_restore_event(uint32_t kind, uint32_t pc, uint32_t status) {
  if (!g_restore_trace.buf) return;
  RestoreTraceRecord& r =
      static_cast<RestoreTraceRecord*>(g_restore_trace.buf)[g_restore_trace.total % kRestoreTraceCap];
  std::memset(&r, 0, sizeof r);
  r.seq = r.byte_seq = g_restore_trace.total++;
  r.kind = kind;
  r.jmp = status;
  r.target = pc;
  r.func = g_debug_current_func_addr;
  r.istat = psx_irq_stat();
  r.imask = psx_irq_mask();
  r.in_exc = psx_get_in_exception() ? 1 : 0;
  r.frame = uint32_t(s_frame_count);
  // Without a CPU context the event is still logged, with the register fields left at 0.
  if (CPUState* c = debug_cpu_ptr) {
    r.cpu_pc = c->pc;
    r.store_pc = c->pc;
    r.ra = c->r[31];
    r.sp = c->r[29];
    r.v0 = c->r[2];
    r.v1 = c->r[3];
    for (int i = 0; i < 4; i++) r.a[i] = c->r[4 + i];
    r.s0 = c->r[16];
    r.s1 = c->r[17];
    r.sr = c->cop0[12];
    r.epc = c->cop0[14];
  }
}
