// CD-ROM drive, physical and pacing side: lid open/close cycle and its
// interrupt, the multi-disc roster and disc swap, read-speed settings
// (divisor, instant-mode rate, divisor once the title has started), warm
// routes, load bursts, the short acceleration after a save-state load, and
// the timing records that measure how sectors and their interrupts were
// scheduled.
//
// Settings (speed, instant rate, game divisor) and the anomaly counters
// outlive cdrom_init; everything else is reset there.
#include "runtime/disc/cdrom_internal.h"

#include "runtime/core/core_hooks.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/debug/frame_counter.h"
#include "runtime/platform/platform_time.h"
#include "runtime/spu/spu.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Keeps the physical state of the drive and the bookkeeping around its pacing. A disc swap opens
// the lid, mounts the new image and leaves cd_lid_service, which has to be called repeatedly, to
// deliver the interrupt and close the lid later. Each sector LBA passed to the warm-route matcher
// moves a small state machine from idle to armed to active, and an active route supplies its own
// delay between sectors. Timing records are addressed by the sequence number that cd_timing_open
// returns, and later calls add flags and times to them until the ring reuses the slot.
int32_t g_disc_speed_divisor = 1, g_game_divisor = 1, g_instant_max_per_frame = 32;

static char s_disc_roster[kCdMaxRoster][kCdRosterPathBytes];
// The selected disc is numbered from 1, and 0 means none; the table itself is indexed from 0.
static int32_t s_disc_roster_count, s_disc_selected;

static CdWarmRoute s_warm_routes[kCdMaxWarmRoutes];
// Progress of the current run: armed once an arm LBA is seen, active once a first entry follows
// it. The value -1 stands for no LBA or no route.
static int32_t s_warm_routes_count, s_warm_route_configured, s_warm_route_enabled, s_warm_route_armed,
    s_warm_route_armed_lba = -1, s_warm_route_active, s_warm_route_active_index = -1, s_warm_route_next,
    s_warm_route_last_lba = -1;
static uint64_t s_warm_route_matches, s_warm_route_mismatches, s_warm_route_sectors, s_warm_route_consumer_waits,
    s_warm_route_consumer_wait_cycles;

static CdLoadBurst s_bursts[kCdBurstRing];
// Counts bursts ever started, not slots in use, so the newest one sits at (count - 1) modulo the
// ring size.
static int32_t s_burst_count;
static int32_t s_savestate_cd_boost_vblanks;

static CdTimingRecord s_cd_timing[kCdTimingRing];
// The total doubles as the next sequence number and is not cleared by a reset; the reset sequence
// only marks where the statistics window begins.
static uint64_t s_cd_timing_total, s_cd_timing_reset_seq, s_cd_timing_reset_cycle, s_cd_timing_stream_starts;
// Indexed 0 to 4 for read start, pause, seek, motor and stop, as the statistics output names them.
static uint64_t s_probe_count[5], s_probe_cycles[5];

// Roughly three seconds at 60 vblanks per second.
static constexpr int32_t kBoostVblanks = 180;
static constexpr int32_t kBoostDelayCap = 4096;
static constexpr uint32_t kBurstGapFrames = 30;

// --- lid ---------------------------------------------------------------------

void begin_tray_open_cycle() {
  // The whole register is set to 0x11 further down; until then the stop calls run with this bit
  // already clear.
  cd.stat_reg &= uint8_t(~0x80);
  cd_stop_stream();
  cd_stop_cdda();
  cd_reset_xa();
  spu_cd_audio_reset();
  cd.stat_reg = 0x11;
  cd.pending_dataready = 0;
  cd.pending_present_due = 0;
  cd.s_lid.open = 1;
  cd.s_lid.reported_open = 1;
  // The lid stays open for a fixed time; cd_lid_service compares the clock with this value and
  // closes it.
  cd.s_lid.close_time = cd_now() + kCdLidCycleCycles;
  cd.s_lid_irq_pending = 1;
  // With no interrupt outstanding the lid response goes out now. Otherwise the pending flag stays
  // set and cd_lid_service sends the response once irq_flag is zero.
  if (cd.irq_flag == 0) {
    cd.s_lid_irq_pending = 0;
    cd_lid_response();
  }
  cd_trace('O', 0, uint32_t(kCdLidCycleCycles));
}

// Runs a lid cycle without touching iso_handle, so the same image is still mounted when the lid
// closes.
void debug_force_cd_reinsert() { begin_tray_open_cycle(); }

void cd_lid_service() {
  if (cd.s_lid_irq_pending) {
    // Returning here holds back the closing as well, so the lid response is delivered before the
    // status changes to closed, however long the earlier interrupt stays unacknowledged.
    if (cd.irq_flag) return;
    cd.s_lid_irq_pending = 0;
    cd_lid_response();
  }
  if (cd.s_lid.open && cd.s_lid.close_time && cd_now() >= cd.s_lid.close_time) {
    cd.s_lid.open = 0;
    cd.s_lid.close_time = 0;
    // Drops bit 0x01 and keeps 0x10 set: 0x11 becomes 0x12 with a disc mounted and 0x10 without
    // one.
    cd.stat_reg = uint8_t((cd.stat_reg & 0x1E) | (iso_handle ? 0x12 : 0x10));
    cd_trace('w', 0, iso_handle ? 1 : 0);
  }
}

// Forgets the progress of a run only; registered routes, the enabled flag and the counters stay.
static void warm_reset_run() {
  s_warm_route_armed = 0;
  s_warm_route_armed_lba = -1;
  s_warm_route_active = 0;
  s_warm_route_active_index = -1;
  s_warm_route_next = 0;
  s_warm_route_last_lba = -1;
}

// Puts the current divisor back to 1 but leaves g_game_divisor alone, so cdrom_notify_game_started
// can still apply it afterwards. The roster, the bursts and the timing records are not touched
// either.
void cd_tray_reset() {
  g_disc_speed_divisor = 1;
  s_warm_routes_count = 0;
  s_warm_route_configured = 0;
  s_warm_route_enabled = 0;
  warm_reset_run();
  s_warm_route_matches = s_warm_route_mismatches = s_warm_route_sectors = 0;
  s_warm_route_consumer_waits = s_warm_route_consumer_wait_cycles = 0;
}

// --- roster ------------------------------------------------------------------

void cdrom_disc_roster_set(const char* const* paths, int n, int k) {
  s_disc_roster_count = 0;
  s_disc_selected = 0;
  for (int i = 0; paths && i < std::min(n, kCdMaxRoster); i++) {
    // A null path, or one that does not fit with its terminator, is skipped and later discs move
    // up: A, null, B gives A number 1 and B number 2.
    if (!paths[i] || std::strlen(paths[i]) >= size_t(kCdRosterPathBytes)) continue;
    std::snprintf(s_disc_roster[s_disc_roster_count++], kCdRosterPathBytes, "%s", paths[i]);
  }
  // The number refers to the list as stored above; anything outside it leaves no disc selected.
  if (k >= 1 && k <= s_disc_roster_count) s_disc_selected = k;
}

int cdrom_disc_roster_count() { return s_disc_roster_count; }
// Takes a disc number from 1. The pointer leads into the static table, so its text changes when a
// new roster is set.
const char* cdrom_disc_roster_path(int i) { return i >= 1 && i <= s_disc_roster_count ? s_disc_roster[i - 1] : nullptr; }
int cdrom_disc_selected() { return s_disc_selected; }

int cdrom_disc_select(int i) {
  // Tested before anything is disturbed: a bad number leaves the mounted disc and the lid as they
  // are.
  if (i < 1 || i > s_disc_roster_count || !s_disc_roster[i - 1][0]) return 0;
  // Opening the lid first stops the stream and the audio before the old image is closed. When the
  // cycle ends, cd_lid_service looks at iso_handle and so reports the new disc.
  begin_tray_open_cycle();
  iso_close(iso_handle);
  iso_handle = iso_open(s_disc_roster[i - 1]);
  // The old image is already closed at this point, so a failed open leaves the drive empty and the
  // running lid cycle ends with status 0x10.
  if (!iso_handle) {
    s_disc_selected = 0;
    return 0;
  }
  std::memset(&cd.s_data_fifo, 0, sizeof(cd.s_data_fifo));
  cd.request_reg &= uint8_t(~0x80);
  cd.s_stream_generation++;
  s_disc_selected = i;
  // Clearing size and position is enough to empty a slot; the old bytes stay but lie outside its
  // size.
  for (auto& s : cd.s_sector_ring) s.size = s.position = 0;
  cd.s_ring_read = cd.s_ring_write = 0;
  // LBAs repeat from disc to disc, so the last sector and the seek target of the old disc must not
  // be taken for ones on the new disc.
  cd.last_sector_lba = -1;
  cd.last_sector_size = 0;
  cd.s_setloc_lba = -1;
  warm_reset_run();
  // The disc number is passed on only for a roster of two or more; a single disc uses 0.
  psx_core_savestate_disc_scope(s_disc_roster_count >= 2 ? i : 0);
  cd_trace('M', uint32_t(i), 1);
  return 1;
}

int cdrom_mounted_sector_count() { return iso_handle ? int(iso_sector_count(iso_handle)) : 0; }
int cdrom_mounted_track_count() { return iso_handle ? iso_track_count(iso_handle) : 0; }

// --- speed -------------------------------------------------------------------

void cdrom_set_speed(int d) { g_disc_speed_divisor = std::max(d, 0); }
void cdrom_set_game_speed(int d) { g_game_divisor = std::max(d, 0); }
// From here on the game divisor replaces whatever cdrom_set_speed had chosen for the time before
// the title started.
void cdrom_notify_game_started() { g_disc_speed_divisor = g_game_divisor; }
void cdrom_set_instant_rate(int r) { g_instant_max_per_frame = std::clamp(r, 1, 4096); }
int cdrom_get_instant_rate() { return g_instant_max_per_frame; }

// --- warm routes -------------------------------------------------------------

void cdrom_register_warm_route(int32_t arm, const int32_t* entries, int n, int rate) {
  // Bad arguments or a full table are ignored without notice to the caller.
  if (n < 1 || n > kCdWarmRouteEntries || !entries || arm < 0 || s_warm_routes_count >= kCdMaxWarmRoutes) return;
  CdWarmRoute& r = s_warm_routes[s_warm_routes_count++];
  r.arm_lba = arm;
  std::memcpy(r.entries, entries, sizeof(int32_t) * size_t(n));
  r.count = n;
  // The lower bound of 1 also protects the division in cd_warm_route_step.
  r.rate = std::clamp(rate, 1, 4096);
  s_warm_route_configured = 1;
  s_warm_route_enabled = 1;
  // Adding a route abandons a run in progress, so matching restarts with the new route included.
  warm_reset_run();
}

void cdrom_warm_route_set_enabled(int f) {
  s_warm_route_enabled = f != 0;
  // Switching off drops the current run, so switching on again waits for a fresh arm LBA.
  if (!f) warm_reset_run();
}

void cd_warm_route_match(int32_t x) {
  if (!s_warm_route_configured || !s_warm_route_enabled) return;
  // Arm LBAs are tested before the active run, so meeting one restarts matching even in the middle
  // of a route. With arm 100 and entries 200, 300: LBA 100 arms, 200 activates with the next entry
  // at 1, and 300 moves it to 2.
  for (int i = 0; i < std::min(s_warm_routes_count, kCdMaxWarmRoutes); i++)
    if (s_warm_routes[i].arm_lba == x) {
      s_warm_route_armed = 1;
      s_warm_route_armed_lba = x;
      s_warm_route_active = 0;
      s_warm_route_active_index = -1;
      s_warm_route_next = 0;
      s_warm_route_last_lba = x;
      return;
    }
  if (s_warm_route_active) {
    int idx = s_warm_route_active_index;
    bool valid = idx >= 0 && idx < s_warm_routes_count;
    // Reading the same LBA again is neither progress nor a mismatch.
    if (x == s_warm_route_last_lba) return;
    // The bound is checked before the entry is read. After the last entry the next index equals
    // the count, so a further, different LBA falls through and ends the run as a mismatch.
    if (valid && s_warm_route_next < s_warm_routes[idx].count && x == s_warm_routes[idx].entries[s_warm_route_next]) {
      s_warm_route_last_lba = x;
      s_warm_route_next++;
      return;
    }
    s_warm_route_mismatches++;
    warm_reset_run();
    return;
  }
  if (s_warm_route_armed) {
    // Several routes may share an arm LBA; the first entry decides between them, and the earliest
    // registered wins a tie.
    for (int i = 0; i < s_warm_routes_count; i++)
      if (s_warm_routes[i].arm_lba == s_warm_route_armed_lba && s_warm_routes[i].entries[0] == x) {
        s_warm_route_active_index = i;
        s_warm_route_matches++;
        s_warm_route_armed = 0;
        s_warm_route_armed_lba = -1;
        s_warm_route_active = 1;
        // Entry 0 has just been matched, so the comparison goes on with entry 1.
        s_warm_route_next = 1;
        s_warm_route_last_lba = x;
        return;
      }
    // Only the very next LBA can start an armed route; any other disarms it.
    s_warm_route_mismatches++;
    s_warm_route_armed = 0;
    s_warm_route_armed_lba = -1;
  }
}

// XA streaming suspends the route's pacing without losing its progress.
bool cd_warm_route_active() { return s_warm_route_active != 0 && !cd.xa_stream_active; }

int32_t cd_warm_route_step() {
  int idx = s_warm_route_active_index;
  if (idx < 0 || idx >= s_warm_routes_count) return 17640;
  // A higher rate means more sectors per frame and a shorter step, but not below kCdMinDelay.
  return std::max(kCdFrameCycles / s_warm_routes[idx].rate, kCdMinDelay);
}

void cd_warm_route_note_sector() {
  // Counts by the active flag alone, so sectors that arrive during XA streaming are included.
  if (s_warm_route_active) s_warm_route_sectors++;
}

void cd_warm_route_note_wait(uint32_t e) {
  s_warm_route_consumer_waits++;
  s_warm_route_consumer_wait_cycles += e;
}

void cd_warm_route_waits(uint64_t* steps, uint64_t* cycles) {
  *steps = s_warm_route_consumer_waits;
  *cycles = s_warm_route_consumer_wait_cycles;
}

void cdrom_warm_route_stats_json(char* b, int n) {
  if (!b || n <= 0) return;
  // With no active route the output says -1 for active_route and describes the first registered
  // route, if there is one. The text is a bare list of members, so the caller supplies the
  // surrounding braces.
  int idx = s_warm_route_active ? s_warm_route_active_index : -1;
  const CdWarmRoute* r = (idx >= 0 && idx < s_warm_routes_count) ? &s_warm_routes[idx]
                         : s_warm_routes_count > 0                ? &s_warm_routes[0]
                                                                  : nullptr;
  std::snprintf(b, size_t(n),
                "\"configured\":%d,\"enabled\":%d,\"armed\":%d,\"active\":%d,\"routes\":%d,\"active_route\":%d,"
                "\"arm_lba\":%d,\"route_entries\":%d,\"next_entry\":%d,\"rate\":%d,\"matches\":%llu,\"mismatches\":%llu,"
                "\"sectors\":%llu,\"consumer_waits\":%llu,\"consumer_wait_cycles\":%llu",
                s_warm_route_configured, s_warm_route_enabled, s_warm_route_armed, s_warm_route_active,
                s_warm_routes_count, s_warm_route_active ? s_warm_route_active_index : -1, r ? r->arm_lba : -1,
                r ? r->count : 0, s_warm_route_next, r ? r->rate : 0, (unsigned long long)s_warm_route_matches,
                (unsigned long long)s_warm_route_mismatches, (unsigned long long)s_warm_route_sectors,
                (unsigned long long)s_warm_route_consumer_waits, (unsigned long long)s_warm_route_consumer_wait_cycles);
}

// --- load bursts ---------------------------------------------------------------

void cd_burst_note_sector() {
  uint32_t frame = uint32_t(s_frame_count);
  uint64_t tick = plat_time_ns() / 1000000u;
  CdLoadBurst* b = s_burst_count > 0 ? &s_bursts[(s_burst_count - 1) % kCdBurstRing] : nullptr;
  // Sectors up to 30 frames apart belong together: after a sector in frame 100, one in frame 130
  // extends the burst and one in frame 131 opens a new one.
  if (!b || b->last_frame + kBurstGapFrames < frame) {
    b = &s_bursts[s_burst_count % kCdBurstRing];
    *b = CdLoadBurst{frame, frame, tick, tick, 0, 0, 0};
    s_burst_count++;
  }
  b->sectors++;
  b->last_frame = frame;
  b->last_tick = tick;
  bool route = cd_warm_route_active();
  int idx = s_warm_route_active_index;
  // Rate and divisor are overwritten with each sector, so a burst shows the settings of its latest
  // one. Divisor 0 marks a sector paced by a warm route.
  b->rate = route && idx >= 0 && idx < s_warm_routes_count ? s_warm_routes[idx].rate : g_instant_max_per_frame;
  b->divisor = route ? 0 : g_disc_speed_divisor;
}

int cdrom_get_bursts(CdLoadBurst* out, int capacity) {
  if (!out || capacity <= 0) return 0;
  int n = std::min({capacity, s_burst_count, kCdBurstRing});
  // Copies newest first, stepping back from the last burst; the limit on n keeps it from going
  // round the ring twice.
  for (int i = 0; i < n; i++) out[i] = s_bursts[(s_burst_count - 1 - i) % kCdBurstRing];
  return n;
}

int cdrom_get_burst_total() { return s_burst_count; }

int cdrom_load_in_progress() {
  // Streamed XA audio reads sectors all the time and does not count as loading.
  if (cd.xa_stream_active) return 0;
  if (cd.reading) return 1;
  if (s_burst_count == 0) return 0;
  // Bridges short pauses between reads with the same 30-frame gap that separates bursts, so the
  // result drops to 0 exactly when the next sector would open a new burst.
  return s_bursts[(s_burst_count - 1) % kCdBurstRing].last_frame + kBurstGapFrames >= uint32_t(s_frame_count) ? 1 : 0;
}

// --- save-state boost -----------------------------------------------------------

static bool probe_on() {
  const char* v = std::getenv("PSX_POST_LOAD_PROBE");
  return v && v[0] == '1';
}

static void clamp_deadlines() {
  // Looked up once, because this function runs on every vblank of the boost.
  static const bool probe = probe_on();
  uint64_t now = cd_now();
  // Deadlines are only ever shortened; one closer than the cap keeps its time.
  if (cd.pending.active && cd.pending.due > now + kBoostDelayCap) {
    if (probe)
      std::fprintf(stderr, "cdrom: savestate clamped pending cmd=0x%02X delay %d -> %d\n", cd.pending.cmd,
                   int(std::min<uint64_t>(cd.pending.due - now, 0x7FFFFFFF)), kBoostDelayCap);
    cd.pending.due = now + kBoostDelayCap;
  }
  // XA streams keep their delay, since their sectors pace the audio. The delay and the deadline
  // derived from it have to change together.
  if (cd.reading && !cd.xa_stream_active && cd.read_delay > kBoostDelayCap) {
    if (probe) std::fprintf(stderr, "cdrom: savestate clamped read_delay %d -> %d\n", cd.read_delay, kBoostDelayCap);
    cd.read_delay = kBoostDelayCap;
    cd.s_cd_timing_next_due = now + kBoostDelayCap;
  }
  // Zero, meaning nothing scheduled, cannot exceed the limit and therefore stays zero.
  if (cd.cdrom_irq_present_due > now + kBoostDelayCap) cd.cdrom_irq_present_due = now + kBoostDelayCap;
}

void cdrom_accelerate_after_savestate() {
  s_savestate_cd_boost_vblanks = kBoostVblanks;
  clamp_deadlines();
  if (probe_on())
    std::fprintf(stderr, "cdrom: savestate boost armed for %d vblanks (delay cap %d)\n", kBoostVblanks, kBoostDelayCap);
}

void cdrom_savestate_boost_vblank() {
  if (s_savestate_cd_boost_vblanks <= 0) return;
  // Repeated each vblank because commands and reads started since the last call bring new,
  // uncapped delays.
  clamp_deadlines();
  s_savestate_cd_boost_vblanks--;
}

// Tells whether the boosted drive still has work: a command not yet due, or a data read in
// progress. Outside the boost the answer is 0.
int cdrom_savestate_cd_wait_active() {
  if (s_savestate_cd_boost_vblanks <= 0) return 0;
  if (cd.pending.active && cd_now() < cd.pending.due) return 1;
  return cd.reading && !cd.xa_stream_active ? 1 : 0;
}

int cdrom_savestate_boost_vblanks_remaining() { return s_savestate_cd_boost_vblanks; }

// --- timing records ---------------------------------------------------------------

static CdTimingRecord* record(int64_t seq) {
  // Rejects numbers that are negative, not yet issued or already overwritten. With a ring of R
  // slots and R + 1 records opened, record 0 is gone and record 1 is the oldest left.
  if (seq < 0 || uint64_t(seq) >= s_cd_timing_total || s_cd_timing_total - uint64_t(seq) > kCdTimingRing) return nullptr;
  CdTimingRecord& r = s_cd_timing[uint64_t(seq) % kCdTimingRing];
  return r.sequence == uint64_t(seq) ? &r : nullptr;
}

int64_t cd_timing_open(int32_t lba) {
  uint64_t seq = s_cd_timing_total++;
  CdTimingRecord& r = s_cd_timing[seq % kCdTimingRing];
  r = CdTimingRecord{};
  r.sequence = seq;
  // Without a scheduled time the present moment is used; a due time of 0 would make the sector
  // look late by the whole clock.
  r.due = cd.s_cd_timing_next_due ? cd.s_cd_timing_next_due : cd_now();
  r.produced = cd_now();
  r.frame = uint32_t(s_frame_count);
  r.lba = lba;
  return int64_t(seq);
}

void cd_timing_flag(int64_t seq, uint8_t flag) {
  // A record that has left the ring is skipped silently, so callers may hold a sequence number for
  // any length of time.
  if (CdTimingRecord* r = record(seq)) r->flags |= flag;
}

void cd_timing_mark_armed(int64_t seq) {
  if (CdTimingRecord* r = record(seq)) {
    r->flags |= 0x10;
    r->armed = cd_now();
    // Remembers which sector the interrupt belongs to, for cd_timing_mark_exposed_current.
    cd.s_cd_timing_irq_seq = seq;
  }
}

void cd_timing_mark_exposed_current() {
  CdTimingRecord* r = record(cd.s_cd_timing_irq_seq);
  // Only the first exposure is timed; later calls for the same record leave it alone.
  if (r && !(r->flags & 0x20)) {
    r->flags |= 0x20;
    r->exposed = cd_now();
  }
}

void cd_probe_add(int which, uint64_t cycles) {
  if (which == 0) s_cd_timing_stream_starts++;
  // The index must be 0 to 4, the size of both arrays.
  s_probe_count[which]++;
  s_probe_cycles[which] += cycles;
}

void cdrom_timing_reset() {
  s_cd_timing_stream_starts = 0;
  std::memset(s_probe_count, 0, sizeof(s_probe_count));
  std::memset(s_probe_cycles, 0, sizeof(s_probe_cycles));
  // Starts a new window without clearing the ring or the total, so sequence numbers stay unique
  // and old records can still be fetched.
  s_cd_timing_reset_seq = s_cd_timing_total;
  s_cd_timing_reset_cycle = cd_now();
}

void cd_timing_reset_all() { cdrom_timing_reset(); }

uint64_t cdrom_timing_total() { return s_cd_timing_total; }

int cdrom_timing_record(uint64_t seq, CdTimingRecord* out) {
  CdTimingRecord* r = record(int64_t(seq));
  if (!r || !out) return 0;
  *out = *r;
  return 1;
}

void cdrom_timing_stats_json(char* b, int n) {
  if (!b || n <= 0) return;
  typedef unsigned long long ull;
  uint64_t records = s_cd_timing_total - s_cd_timing_reset_seq;
  uint64_t dropped = records > kCdTimingRing ? records - kCdTimingRing : 0;
  // Only records still in the ring can be examined; the rest of the window is reported as dropped.
  uint64_t scan = std::min<uint64_t>(records, kCdTimingRing);
  uint64_t data = 0, exact = 0, early = 0, late = 0, late_sum = 0, late_max = 0, bins[5] = {};
  uint64_t armed = 0, arm_sum = 0, arm_max = 0, exposed = 0, exp_sum = 0, exp_max = 0, over = 0;
  uint64_t pended = 0, lost = 0, refills = 0, first_due = UINT64_MAX, last_produced = 0;
  for (uint64_t i = 0; i < scan; i++) {
    CdTimingRecord* r = record(int64_t(s_cd_timing_total - 1 - i));
    // Records without flag 0x01 count towards the total but not towards the data sector figures.
    if (!r || !(r->flags & 0x01)) continue;
    data++;
    first_due = std::min(first_due, r->due);
    last_produced = std::max(last_produced, r->produced);
    if (r->produced < r->due) early++;
    else if (r->produced == r->due) exact++, bins[0]++;
    else {
      uint64_t l = r->produced - r->due;
      late++;
      late_sum += l;
      late_max = std::max(late_max, l);
      // Bin 0 holds exact hits and early sectors enter no bin. A delay of 64 cycles goes to bin 1,
      // 1024 to bin 2, 5000 to bin 3 and 5001 to bin 4.
      bins[l <= 64 ? 1 : l <= 1024 ? 2 : l <= 5000 ? 3 : 4]++;
    }
    if (r->flags & 0x10) {
      // Measured from production, not from the due time, so lateness in the schedule is not
      // counted a second time.
      uint64_t d = r->armed - r->produced;
      armed++, arm_sum += d, arm_max = std::max(arm_max, d);
    }
    if (r->flags & 0x20) {
      uint64_t d = r->exposed - r->produced;
      exposed++, exp_sum += d, exp_max = std::max(exp_max, d);
      // Counts interrupts exposed later than one whole sector time at single speed.
      if (d > uint64_t(kCdSectorSingle)) over++;
    }
    if (r->flags & 0x04) pended++;
    if (r->flags & 0x08) lost++;
    if (r->flags & 0x02) refills++;
  }
  uint64_t upper = 0;
  for (uint64_t c : s_probe_cycles) upper += c;
  // Averages and the data span fall back to 0 when there is nothing to divide or no data sector
  // was seen, which also keeps the UINT64_MAX start value of first_due out of the output.
  std::snprintf(
      b, size_t(n),
      "\"stream_starts\":%llu,\"records\":%llu,\"dropped\":%llu,\"data_sectors\":%llu,\"schedule_exact\":%llu,"
      "\"schedule_early\":%llu,\"schedule_late\":%llu,\"late_cycles_avg\":%llu,\"late_cycles_max\":%llu,"
      "\"late_bins\":[%llu,%llu,%llu,%llu,%llu],\"irq_armed\":%llu,\"arm_delay_avg\":%llu,\"arm_delay_max\":%llu,"
      "\"intc_exposed\":%llu,\"exposure_delay_avg\":%llu,\"exposure_delay_max\":%llu,\"exposure_over_1x_sector\":%llu,"
      "\"pended\":%llu,\"lost\":%llu,\"dma_refills\":%llu,\"data_span_cycles\":%llu,\"window_cycles\":%llu,"
      "\"read_start_count\":%llu,\"read_start_cycles\":%llu,\"pause_count\":%llu,\"pause_cycles\":%llu,"
      "\"seek_count\":%llu,\"seek_cycles\":%llu,\"motor_count\":%llu,\"motor_cycles\":%llu,\"stop_count\":%llu,"
      "\"stop_cycles\":%llu,\"latency_upper_cycles\":%llu",
      ull(s_cd_timing_stream_starts), ull(records), ull(dropped), ull(data), ull(exact), ull(early), ull(late),
      ull(late ? late_sum / late : 0), ull(late_max), ull(bins[0]), ull(bins[1]), ull(bins[2]), ull(bins[3]), ull(bins[4]),
      ull(armed), ull(armed ? arm_sum / armed : 0), ull(arm_max), ull(exposed), ull(exposed ? exp_sum / exposed : 0),
      ull(exp_max), ull(over), ull(pended), ull(lost), ull(refills),
      ull(data && last_produced > first_due ? last_produced - first_due : 0), ull(cd_now() - s_cd_timing_reset_cycle),
      ull(s_probe_count[0]), ull(s_probe_cycles[0]), ull(s_probe_count[1]), ull(s_probe_cycles[1]), ull(s_probe_count[2]),
      ull(s_probe_cycles[2]), ull(s_probe_count[3]), ull(s_probe_cycles[3]), ull(s_probe_count[4]), ull(s_probe_cycles[4]),
      ull(upper));
}
