// Post-load probe (see host_post_load_probe.h). The OpenGL renderer's present
// probe (swaps, skips, dirty marks, forced presents, dirty rectangle), the
// overlay interpreter's skip counters (ci) and the advance statistics beside
// the service count (adv) are not part of this build; their fields print 0.
#include "runtime/host/host_post_load_probe.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "runtime/core/core_hooks.h"
#include "runtime/core/idle_skip.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/vsync_query_hle.h"
#include "runtime/disc/cdrom.h"
#include "runtime/gpu/gpu.h"
#include "runtime/overlay/dirty_ram_interp.h"
#include "runtime/overlay/overlay_stubs.h"
#include "runtime/platform/host_time.h"

namespace {

// Compares running totals at each VBlank with those of the one before and prints the differences
// to stderr, to show what the guest does after a state load. Arming takes the baseline and starts
// a countdown; each VBlank then samples, prints if the line is due, and makes its sample the next
// baseline. VBlanks without GP0 traffic form a stall, whose code addresses are counted in two
// small tables and dumped when traffic returns or the run ends. Only the countdown is atomic, so
// arming and the VBlank call must not overlap.
constexpr int kPcSlots = 8;

// Addresses with their hit counts, in order of first sight; entries from n on are unused.
struct PcTable {
    uint32_t pc[kPcSlots];
    uint32_t hits[kPcSlots];
    int n;
};

// The counters a line shows as deltas since the previous VBlank.
struct Counters {
    uint64_t gp0, vb_raise, vb_deliver, vb_ack, dirty_blocks, dirty_insns, dirty_pumps, stores, cycles;
    uint64_t chk_entry, chk_fast_sr, chk_fast_none, chk_total, chk_eval, chk_irq;
    uint64_t adv_svc, idle_n, idle_cyc, hz_n, hz_cyc;
};

// -1 until the environment has been read, then 0 or 1 for the rest of the process.
int s_enabled = -1;
std::atomic<int> s_post_load_probe_left{0};
int s_post_load_probe_i = 0;
uint64_t s_armed_at = 0;  // performance counter
Counters s_prev;
uint64_t s_swap_tot, s_skip_tot, s_dirty_tot, s_gp0_tot;
bool s_in_stall = false;
int s_stall_run = 0;
// The first table mixes interrupt-check addresses with function addresses, the second holds the
// CPU's pc, so one stalled VBlank adds two hits to the first and one to the second.
PcTable s_stall_pc, s_live_pc;

void take_counters(Counters* c) {
    *c = Counters{};
    c->gp0 = gpu_get_gp0_count();
    c->vb_raise = interrupts_vblank_raise_count();
    c->vb_deliver = interrupts_vblank_deliver_count();
    c->vb_ack = g_vblank_ack_count;
    c->dirty_blocks = g_dirty_ram_blocks_run;
    c->dirty_insns = g_dirty_ram_insns_run;
    c->dirty_pumps = g_dirty_pump_count;
    c->stores = g_guest_store_count;
    c->cycles = psx_cycle_count;
    psx_interrupt_check_path_diag(&c->chk_entry, &c->chk_fast_sr, &c->chk_fast_none, &c->chk_total, &c->chk_eval,
                                  &c->chk_irq);
    c->adv_svc = g_plp_svc_calls;
    c->idle_n = g_idle_skip_count;
    c->idle_cyc = g_idle_skip_cycles;
    psx_vsync_query_hle_horizon_totals(&c->hz_n, &c->hz_cyc);
}

void table_note(PcTable* t, uint32_t pc) {
    for (int i = 0; i < t->n; ++i)
        if (t->pc[i] == pc) {
            ++t->hits[i];
            return;
        }
    // A full table drops new addresses but goes on counting known ones, so a long stall shows its
    // first eight distinct addresses and not its most frequent ones.
    if (t->n >= kPcSlots) return;
    t->pc[t->n] = pc;
    t->hits[t->n] = 1;
    ++t->n;
}

void table_dump(const char* name, const PcTable& t, const char* tag) {
    std::fprintf(stderr, "post_load_probe %s (%s):", name, tag);
    for (int i = 0; i < t.n; ++i) std::fprintf(stderr, " 0x%08X\xC3\x97%u", t.pc[i], t.hits[i]);
    std::fprintf(stderr, "\n");
}

void dump_tables(const char* tag) {
    table_dump("stall_pcs", s_stall_pc, tag);
    table_dump("live_pcs", s_live_pc, tag);
}

// Both tables are emptied with the run length, so the next stall is not mixed with this one.
void clear_stall() {
    s_in_stall = false;
    s_stall_run = 0;
    s_stall_pc = PcTable{};
    s_live_pc = PcTable{};
}

// Gives 0 without a CPU or a read function, so a printed 0 can also mean that nothing was read.
uint32_t guest_word(CPUState* ctx, uint32_t addr) { return ctx && ctx->read32 ? ctx->read32(addr) : 0; }

// The mask drops the segment bits: 0x80000108 becomes 0x108 and passes, while 0x1F801070 lies
// above the 8 MB limit and fails. This keeps a stray pointer from reading device registers, and
// unaligned addresses are refused too.
bool ram_address(uint32_t a) { return (a & 0x1FFFFFFFu) < 0x00800000u && (a & 3) == 0; }

// The running thread's control block: the process block at 0x108 points at
// it (0 when either pointer does not lie in RAM).
uint32_t current_tcb(CPUState* ctx) {
    const uint32_t pcb = guest_word(ctx, 0x80000108u);
    // Address 0 would pass as RAM, so an unset pointer needs its own test.
    if (!ram_address(pcb) || pcb == 0) return 0;
    const uint32_t tcb = guest_word(ctx, pcb);
    return ram_address(tcb) ? tcb : 0;
}

}  // namespace

// The acquire pairs with the release in post_load_probe_arm: a thread that sees the new count also
// sees the baseline written before it.
int post_load_probe_left() { return s_post_load_probe_left.load(std::memory_order_acquire); }

void post_load_probe_arm() {
    if (s_enabled < 0) {
        // Only the first character counts: "1" and "10" switch the probe on, "true" and an empty
        // value leave it off.
        const char* v = std::getenv("PSX_POST_LOAD_PROBE");
        s_enabled = v && v[0] == '1';
    }
    if (!s_enabled) return;
    s_post_load_probe_i = 0;
    // Taken at arming time, so line #1 shows only what happened since then and not the totals of
    // the whole session.
    take_counters(&s_prev);
    s_armed_at = psx_host_perf_counter();
    s_swap_tot = s_skip_tot = s_dirty_tot = s_gp0_tot = 0;
    clear_stall();
    // Stays set for the length of the run; the last VBlank clears it.
    g_plp_cycle_diag = 1;
    // Stored last, once everything the VBlank call reads is ready. Arming during a run simply
    // starts it over.
    s_post_load_probe_left.store(kPostLoadProbeVblanks, std::memory_order_release);
    std::fprintf(stderr,
                 "savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on)\n");
}

void post_load_probe_on_vblank(int turbo, int presented) {
    int left = s_post_load_probe_left.load(std::memory_order_acquire);
    // Outside a run, a VBlank costs one atomic load and nothing more.
    if (left <= 0) return;
    const int i = ++s_post_load_probe_i;
    // Already lowered before the line is printed, so during the last VBlank other readers see 0.
    s_post_load_probe_left.store(--left, std::memory_order_release);
    // The present probe of the OpenGL renderer: swaps, skips, dirty marks, forced.
    const uint64_t swaps = 0, skips = 0, dirty_marks = 0;
    const int forced = 0;
    s_swap_tot += swaps;
    s_skip_tot += skips;
    s_dirty_tot += dirty_marks;
    Counters now;
    take_counters(&now);
    const uint64_t gp0 = now.gp0 - s_prev.gp0;
    s_gp0_tot += gp0;

    // There may be no CPU state yet; all registers then print as 0.
    CPUState* ctx = debug_cpu_ptr;
    const uint32_t live = ctx ? ctx->pc : 0;
    const uint32_t ra = ctx ? ctx->r[31] : 0;
    // In the status register bit 0 is the current interrupt enable and bit 10 the mask of the
    // hardware interrupt line; they are printed as iec and im2.
    const uint32_t sr = ctx ? ctx->cop0[kCop0Sr] : 0;
    const uint32_t cause = ctx ? ctx->cop0[kCop0Cause] : 0;
    const uint32_t gp = ctx ? ctx->r[28] : 0;
    // Read relative to the guest's global pointer; with gp still 0 the address would mean nothing,
    // so no read is made.
    const int32_t gp9f8 = ctx && gp ? int32_t(guest_word(ctx, gp + 0x9F8)) : 0;
    const int32_t gpa48 = ctx && gp ? int32_t(guest_word(ctx, gp + 0xA48)) : 0;
    const uint32_t tcb = current_tcb(ctx);
    const uint32_t irq_pc = psx_last_irq_check_pc();
    const uint32_t resume = psx_compiled_irq_resume_pc();
    const uint32_t func = g_debug_current_func_addr;
    uint64_t checks = 0, cooldown = 0, exc_entries = 0, reentry = 0;
    uint32_t dispatches = 0, in_exception = 0;
    psx_get_freeze_diag(&checks, &dispatches, &in_exception, &cooldown, &exc_entries, &reentry);
    const int unit = int(g_call_unit_depth);
    const int disp = int(dispatches);

    // No GP0 write since the last VBlank counts as a stall. If VBlanks 40 to 52 are silent and 53
    // draws, the report reads "STALL_END at #53 after 13 vblanks".
    if (gp0 == 0) {
        s_in_stall = true;
        ++s_stall_run;
        // Falls back to the resume address when no interrupt check has left one.
        table_note(&s_stall_pc, irq_pc ? irq_pc : resume);
        table_note(&s_stall_pc, func);
        table_note(&s_live_pc, live);
    } else if (s_in_stall) {
        // Printed on the first VBlank with traffic again, so its registers show where the guest
        // went on; the tables show where it was stuck.
        std::fprintf(stderr,
                     "post_load_probe STALL_END at #%d after %d vblanks (irq_pc=0x%08X resume=0x%08X func=0x%08X "
                     "live=0x%08X ra=0x%08X unit=%d disp=%d)\n",
                     i, s_stall_run, irq_pc, resume, func, live, ra, unit, disp);
        dump_tables("end");
        clear_stall();
    }

    const bool last = left == 0;
    // The first 32 VBlanks, the stalled ones and the last are printed in full, the others only
    // every 15th: with steady drawing, 33 to 44 are skipped and 45 is printed.
    if (i <= 32 || gp0 == 0 || i % 15 == 0 || last) {
        GpuDisplayInfo di{};
        gpu_get_display_info(&di);
        CdDebugSnapshot cd{};
        cdrom_debug_snapshot(&cd);
        const Counters& p = s_prev;
        // The cast makes each difference match %llu on platforms where uint64_t is another type.
        auto d = [](uint64_t a, uint64_t b) { return (unsigned long long)(a - b); };
        std::fprintf(
            stderr,
            "post_load_probe #%d: live=0x%08X ra=0x%08X irq_pc=0x%08X resume=0x%08X func=0x%08X store=0x%08X "
            "idle=0x%08X unit=%d disp=%d turbo=%d reached=%d swap=%llu skip=%llu dirty_marks=%llu force=%d "
            "rect_dirty=%d fb=%ux%u@(%u,%u) dis=%d d24=%d gp0=%llu cd(pend=%d cmd=0x%02X dly=%d read=%d rdly=%d "
            "xa=%d wait=%d boost=%d) exc=%d cool=%d istat=0x%X imask=0x%X vb(r=%llu d=%llu a=%llu) tcb=0x%08X "
            "gp9f8=%d gpA48=%d dirty_blks=%llu dins=%llu dpump=%llu stores=%llu sr=0x%08X iec=%d im2=%d "
            "cause=0x%08X cyc=%llu host_ms=%.2f chk(e=%llu fsr=%llu fn=%llu mid=%llu eval=%llu irq=%llu) "
            "ci(unit=%llu supp=%llu none=%llu sr=%llu deliv=%llu enter=%llu) adv(n=%llu sum=%llu max=%u svc=%llu) "
            "idle_skip(n=%llu cyc=%llu) hz(n=%llu cyc=%llu)\n",
            i, live, ra, irq_pc, resume, func, g_debug_last_store_pc, g_idle_skip_last_pc, unit, disp, turbo, presented,
            (unsigned long long)swaps, (unsigned long long)skips, (unsigned long long)dirty_marks, forced, 0,
            unsigned(di.width), unsigned(di.height), unsigned(di.x), unsigned(di.y), di.display_disabled, di.depth24,
            (unsigned long long)gp0, cd.pending_active, cd.pending_cmd, cd.pending_due_in, cd.reading, cd.read_delay,
            cdrom_xa_stream_active(), cdrom_savestate_cd_wait_active(), cdrom_savestate_boost_vblanks_remaining(),
            int(in_exception), int(cooldown), psx_irq_stat(), psx_irq_mask(), d(now.vb_raise, p.vb_raise),
            d(now.vb_deliver, p.vb_deliver), d(now.vb_ack, p.vb_ack), tcb, gp9f8, gpa48,
            d(now.dirty_blocks, p.dirty_blocks), d(now.dirty_insns, p.dirty_insns), d(now.dirty_pumps, p.dirty_pumps),
            d(now.stores, p.stores), sr, int(sr & 1), int((sr >> 10) & 1), cause, d(now.cycles, p.cycles),
            double(psx_host_perf_counter() - s_armed_at) * 1000.0 / double(psx_host_perf_frequency()),
            d(now.chk_entry, p.chk_entry), d(now.chk_fast_sr, p.chk_fast_sr), d(now.chk_fast_none, p.chk_fast_none),
            d(now.chk_total, p.chk_total), d(now.chk_eval, p.chk_eval), d(now.chk_irq, p.chk_irq), 0ull, 0ull, 0ull,
            0ull, 0ull, 0ull, 0ull, 0ull, 0u, d(now.adv_svc, p.adv_svc), d(now.idle_n, p.idle_n),
            d(now.idle_cyc, p.idle_cyc), d(now.hz_n, p.hz_n), d(now.hz_cyc, p.hz_cyc));
    }
    // Moves on at each VBlank, printed or not, so line #45 covers that one VBlank and not all
    // since the line before.
    s_prev = now;

    if (last) {
        // A stall that lasts to the end never reaches STALL_END, so its tables are written here.
        if (s_in_stall) dump_tables("done-still-stalled");
        g_plp_cycle_diag = 0;
        std::fprintf(stderr, "post_load_probe DONE: n=%d swap_tot=%llu skip_tot=%llu dirty_tot=%llu gp0_tot=%llu\n", i,
                     (unsigned long long)s_swap_tot, (unsigned long long)s_skip_tot, (unsigned long long)s_dirty_tot,
                     (unsigned long long)s_gp0_tot);
    }
    // Flushed each VBlank so that the last lines are out even if the guest hangs or the process
    // dies next.
    std::fflush(stderr);
}
