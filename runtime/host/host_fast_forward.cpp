// Fast forward, load turbo and the automatic movie skip (see
// host_fast_forward.h). Everything runs on the emulation thread.
#include "runtime/host/host_fast_forward.h"

#include "runtime/host/host_debug_commands.h"
#include "net/netplay/netplay.h"
#include "runtime/core/bios_hle.h"
#include "runtime/core/memory.h"
#include "runtime/debug/debug_server.h"
#include "runtime/debug/latency_ring.h"
#include "runtime/disc/cdrom.h"
#include "runtime/gpu/gpu_host_hooks.h"
#include "runtime/gpu/mdec.h"
#include "runtime/host/host_events.h"
#include "runtime/host/host_frame.h"
#include "runtime/host/host_keymap.h"
#include "runtime/host/host_osd.h"
#include "runtime/host/host_pacing.h"
#include "runtime/host/host_present.h"
#include "runtime/platform/sdl3_layer.h"
#include "runtime/sio/sio.h"
#include "runtime/state/psx_selfcheck.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

double g_fast_forward_preference = 4.0;
bool g_fast_forward_toggle_mode = false;
int g_manual_turbo_latched = 0;
int g_turbo_loads_enabled = 0;
int g_turbo_load_wall_multiplier = 0;
int g_turbo_load_release_frames = 6;
uint64_t g_turbo_loads_frames = 0;
int g_auto_skip_fmv = 0;
int g_fmv_skip_no_xa = 0;
int g_fmv_skip_no_xa_hold = 4;
uint32_t g_fmv_skip_total_table = 0;
uint32_t g_fmv_skip_movie_id = 0;
uint16_t g_fmv_skip_end_total = 3;

namespace {

constexpr int kPresentOneIn = 30;  // fast VBlanks: one of 30 is shown
// Counting stops just past this value. The run is then far beyond the threshold of 3, so the
// decision no longer needs the count and it cannot wrap to a short run.
constexpr uint32_t kLoadRunCap = 0xFFFFF;

int s_presentation_fast_forward = 0;
int turbo_skip = 0;
// Set while manual fast forward is active, so its message appears once per activation and not at
// every VBlank.
int turbo_was_down = 0;
uint32_t load_run = 0;
int release_run = 0;
int s_turbo_present_skip = 0;
int s_fmv_skip_present_skip = 0;
uint32_t s_fmv_skip_last_mdec = 0;
int s_fmv_skip_hold = 0;
// No flag takes the value -1, so the first call of load_transition counts as a change.
int prev_read = -1, prev_load = -1, prev_turbo = -1;
FastForwardPacer s_pacer = frame_pacer_wait;

// Rounds halves up: 2.46 becomes 25.1 after scaling, floors to 25 and gives 2.5.
double round_tenth(double v) { return std::floor(v * 10.0 + 0.5) / 10.0; }

void osd(const char* text) { host_osd_push(text, 900); }

// Waits on the same s_frame_pacer as normal frames, so one deadline carries across changes of
// speed.
void pace(double period_ms) {
    s_pacer(&s_frame_pacer, period_ms);
    latency_ring_mark(kLatencyPaced);
}

// Reports changes only. The run length belongs to the moment of change: turbo starting in a load's
// fourth VBlank is noted with 4.
void load_transition(int read, int load, int turbo) {
    if (read == prev_read && load == prev_load && turbo == prev_turbo) return;
    load_transition_note(uint8_t(read), uint8_t(load), uint8_t(turbo), uint16_t(load ? load_run : 0));
    prev_read = read;
    prev_load = load;
    prev_turbo = turbo;
}

void fmv_skip_action() {
    if (g_fmv_skip_total_table) {
        uint32_t movie = psx_read_byte(g_fmv_skip_movie_id);
        // Table entries are two bytes wide, so movie 5 has its length at offset 10.
        psx_host_write_half(g_fmv_skip_total_table + 2 * movie, g_fmv_skip_end_total);
    } else {
        // This replaces the pad word the host frame sampled earlier in the same VBlank, so the
        // guest sees Start alone for player 1.
        sio_set_pad_state_slot(0, 0xFFF7);  // Start held (active low)
    }
}

}  // namespace

double psx_fast_forward_preference(double value) {
    // Written as a negated test so that NaN also gives 1.0.
    if (!(value >= 1.0)) return 1.0;
    return round_tenth(value < 5.0 ? value : 5.0);
}

double manual_fast_forward_multiplier() {
    const char* v = std::getenv("PSX_FAST_FORWARD_SPEED");
    if (v && *v) {
        if (!std::strcmp(v, "max") || !std::strcmp(v, "MAX") || !std::strcmp(v, "0")) return -1.0;
        char* end = nullptr;
        double n = std::strtod(v, &end);
        // The whole text must parse and lie in range. "4x" or "20" is not clamped but ignored, and
        // the preference below applies.
        if (end != v && *end == 0 && std::isfinite(n) && n >= 1.0 && n <= 16.0) return round_tenth(n);
    }
    double p = g_fast_forward_preference;
    // Caught before normalising, which would turn infinity into 5.0 and NaN into 1.0.
    if (!std::isfinite(p)) return 4.0;
    return psx_fast_forward_preference(p);
}

void fast_forward_toggle_flip() {
    g_manual_turbo_latched = !g_manual_turbo_latched;
    if (!g_manual_turbo_latched) return osd("Fast forward: off");
    double m = manual_fast_forward_multiplier();
    if (m < 0) return osd("Fast forward: max (locked)");
    char text[48];
    std::snprintf(text, sizeof text, "Fast forward: %.1fx (locked)", m);
    osd(text);
}

int psx_presentation_fast_forward() { return s_presentation_fast_forward; }

// Render passes are off while the presentation runs fast forward.
static const bool s_gpu_fast_forward_hook_installed = [] {
    g_gpu_host_hooks.presentation_fast_forward = psx_presentation_fast_forward;
    return true;
}();

// The debug server's turbo, load turbo, sound sink and movie skip commands.
static const bool s_debug_fast_commands_added = debug_server_add_commands(g_host_fast_debug_commands);

// With 6 release frames, a load's first three VBlanks run normally, turbo starts at the fourth and
// lasts six VBlanks after the load ends. A load that begins within those six has turbo from its
// first VBlank.
int load_turbo_step(int loading) {
    int turbo = 0;
    // Clearing both counters ends turbo at once, without the release frames, and makes the next
    // load count from one.
    if (!g_turbo_loads_enabled || psx_netplay_active() || psx_selfcheck_resim_active()) {
        load_run = 0;
        release_run = 0;
    } else if (loading) {
        bool long_load = load_run > kLoadRunCap;
        if (!long_load) long_load = ++load_run > 3;
        if (long_load || release_run > 0) {
            turbo = 1;
            release_run = g_turbo_load_release_frames;
        }
    } else {
        load_run = 0;
        if (release_run > 0) {
            --release_run;
            turbo = 1;
        }
    }
    return turbo;
}

int load_turbo_vblank() {
    int load = fntrace_is_game_started() && (cdrom_load_in_progress() || cdrom_savestate_cd_wait_active()) ? 1 : 0;
    int turbo = load_turbo_step(load);
    // Boot turbo overrides the result but leaves the load counters alone; the transition below
    // records the final flag.
    if (psx_bios_hle_boot_turbo_active()) turbo = 1;
    load_transition(cdrom_data_read_active() ? 1 : 0, load, turbo);
    return turbo;
}

// A changed decode count marks new pictures and refills the hold; unchanged counts run it down.
// From 4 it goes 3, 2, 1, 0, so skipping lasts three VBlanks after the last new picture, while the
// audio condition holds.
int fmv_skip_step(uint32_t count, int xa) {
    if (!g_auto_skip_fmv || psx_netplay_active() || psx_selfcheck_resim_active()) return 0;
    bool fresh = count != s_fmv_skip_last_mdec;
    s_fmv_skip_last_mdec = count;
    bool skip = false;
    if (!fresh) {
        if (s_fmv_skip_hold > 0) --s_fmv_skip_hold;
        skip = s_fmv_skip_hold > 0 && (xa || g_fmv_skip_no_xa);
    } else if (xa) {
        s_fmv_skip_hold = 4;
        skip = true;
    } else if (!g_fmv_skip_no_xa) {
        // New pictures without XA audio do not count as a movie to skip here; they only let an
        // earlier hold run out.
        if (s_fmv_skip_hold > 0) --s_fmv_skip_hold;
    } else {
        s_fmv_skip_hold = g_fmv_skip_no_xa_hold;
        skip = s_fmv_skip_hold > 0;
    }
    // The action is repeated in every skipping VBlank, not just at the start of the movie.
    if (skip) fmv_skip_action();
    return skip ? 1 : 0;
}

int fmv_skip_vblank() {
    if (!g_auto_skip_fmv) return 0;
    return fmv_skip_step(mdec_get_decode_count(), cdrom_xa_stream_active() ? 1 : 0);
}

// The locked mode wins over everything; in toggle mode held keys have no effect of their own,
// since their press already flipped the lock.
int fast_forward_active(int key_held, int pad_held) {
    if (g_manual_turbo_latched) return 1;
    if (g_fast_forward_toggle_mode) return 0;
    return key_held || pad_held ? 1 : 0;
}

int fast_forward_key_held() {
    bool focus = !sdl_window || (sdl3::GetWindowFlags(sdl_window) & sdl3::kWindowInputFocus);
    return focus ? host_keymap_down(Turbo, sdl3::GetKeyboardState(nullptr), sdl3::GetModState()) : 0;
}

void fast_forward_toggle_mode_edge(int fast_forward_down, int toggle_down) {
    static int was = 0;
    // The toggle hotkey flips the lock by itself in the host frame, so a second flip here would
    // cancel it.
    if (g_fast_forward_toggle_mode && fast_forward_down && !was && !toggle_down) fast_forward_toggle_flip();
    // Updated outside toggle mode too, so switching the mode on while the key is down is not taken
    // for a press.
    was = fast_forward_down ? 1 : 0;
}

int fast_forward_hold_vblank() {
    int pad_held = hotkey_shortcut_down(kShortcutFastForward, host_pad_hotkey_code(kShortcutFastForward)) ? 1 : 0;
    return fast_forward_active(fast_forward_key_held(), pad_held);
}

// Has to run before fast_forward_present_skip, which raises the flag for manual fast forward; run
// later, it would overwrite that.
void presentation_fast_forward_update(int turbo, int fmv_skip) { s_presentation_fast_forward = turbo || fmv_skip; }

// At 2.5x the wait is the frame period divided by 2.5 and the divisor is 3, so the counter goes 1,
// 2, 0 and every third VBlank is shown. Unlimited speed does not wait and shows one in four.
int fast_forward_present_skip(int active, int* paced) {
    if (!active) {
        turbo_skip = 0;
        turbo_was_down = 0;
        return 0;
    }
    double m = manual_fast_forward_multiplier();
    s_presentation_fast_forward = 1;
    int divisor = 4;
    char text[40];
    if (m < 0) {
        // The locked mode has already shown its own message when it was switched on.
        if (!turbo_was_down && !g_manual_turbo_latched) osd("Fast forward: max");
    } else {
        divisor = int(std::ceil(m));
        if (!turbo_was_down && !g_manual_turbo_latched) {
            std::snprintf(text, sizeof text, "Fast forward: %.1fx", m);
            osd(text);
        }
        if (m >= 1 && g_frame_period_ms > 0) {
            pace(g_frame_period_ms / m);
            // Tells the host frame not to wait again when this VBlank goes on to be presented.
            if (paced) *paced = 1;
        }
    }
    turbo_was_down = 1;
    turbo_skip = (turbo_skip + 1) % divisor;
    return turbo_skip != 0;
}

int load_turbo_present_skip(int turbo, int* paced) {
    if (!turbo) return 0;
    ++g_turbo_loads_frames;
    if (g_turbo_load_wall_multiplier > 1 && g_frame_period_ms > 0) {
        pace(g_frame_period_ms / g_turbo_load_wall_multiplier);
        if (paced) *paced = 1;
    }
    // The count carries over from one load to the next; from zero, 29 VBlanks are skipped and the
    // thirtieth is shown.
    s_turbo_present_skip = (s_turbo_present_skip + 1) % kPresentOneIn;
    return s_turbo_present_skip != 0;
}

int fmv_skip_present_skip(int fmv_skip) {
    if (!fmv_skip) return 0;
    s_fmv_skip_present_skip = (s_fmv_skip_present_skip + 1) % kPresentOneIn;
    return s_fmv_skip_present_skip != 0;
}

void fast_forward_set_pacer(FastForwardPacer wait) { s_pacer = wait ? wait : frame_pacer_wait; }

// Leaves the locked mode, the load run and its release frames as they are.
void fast_forward_present_session_reset() {
    s_turbo_present_skip = s_fmv_skip_present_skip = 0;
    s_fmv_skip_last_mdec = 0;
    s_fmv_skip_hold = 0;
}
