// Host audio at VBlank (see host_audio.h). The sound unit's pump, ring and
// device belong to runtime/spu/audio_out; this step decides, once per
// VBlank, whether the output is played, faded out and muted for a movie
// skip, or discarded: during turbo frames, and when the host fell behind the
// wall clock after the device ran dry while the device still holds its
// target latency (catch-up).
#include "runtime/host/host_audio.h"

#include "net/netplay/netplay.h"
#include "runtime/host/host_frame.h"
#include "runtime/host/host_osd.h"
#include "runtime/host/host_pacing.h"
#include "runtime/platform/host_time.h"
#include "runtime/spu/audio_out.h"
#include "runtime/spu/spu.h"

// Each call to sdl_audio_update settles on one of three gate values: 0 plays, 1 mutes for a movie
// skip, 2 has the pump discard. Turbo makes the first sink decision, audio_catchup_sink can switch
// it on but not off, and a movie skip or its hangover then returns before the pump is reached.
// Flags and counters carry over between calls, so the timing relies on one call per VBlank.
// Leaving the mute or the discard arms a fade-in before the pump runs.
int g_turbo_audio_sink_active = 0;
int g_turbo_audio_sink_enabled = 0;

namespace {

constexpr int kFadeFrames = 1764;  // 40 ms at 44100 Hz

int s_audio_sync = 0;
int s_muted = 0, s_hangover = 0, s_sink_was_active = 0;
struct CatchupState {
    uint64_t last_underruns;
    int active;
} s_catchup{0, 0};

// Returns the sink decision after the catch-up rule.
int audio_catchup_sink(int sink, int external) {
    if (!sdl_audio_device || !s_drc_ready) {
        s_catchup = CatchupState{0, 0};
        return sink;
    }
    psx_sdl_audio_lock(sdl_audio_device);
    uint64_t underruns = s_drc.stats.underruns;
    double target_ms = s_drc.cfg.target_ms;
    uint64_t written = s_drc.written;
    double read_pos = s_drc.read_pos;
    double rate = s_drc.cfg.input_rate;
    psx_sdl_audio_unlock(sdl_audio_device);
    uint64_t deadline = s_frame_pacer;
    uint64_t freq = psx_host_perf_frequency();
    uint64_t period = uint64_t(g_frame_period_ms / 1000.0 * double(freq));
    uint64_t now = psx_host_perf_counter();
    // The first VBlank after a turbo discard still counts as external, so catch-up cannot start on
    // it.
    if (!external && s_sink_was_active && !s_catchup.active) external = 1;
    if (!s_audio_sync || psx_netplay_active() || !present_should_wall_pace()) {
        // The baseline moves on even while the rule is off; otherwise old underruns would look new
        // once it applies again.
        s_catchup.last_underruns = underruns;
        s_catchup.active = 0;
        return sink;
    }
    uint64_t prev = s_catchup.last_underruns;
    s_catchup.last_underruns = underruns;
    // Starting needs a new underrun and a full period of lateness, but stopping needs the deadline
    // to be ahead again. With a 20 ms period, an underrun at 25 ms late starts catch-up, and 5 ms
    // late on the next VBlank keeps it going. Testing now < deadline first also keeps the unsigned
    // subtraction below from wrapping.
    if (underruns < prev || deadline == 0 || external || period == 0 || now < deadline)
        s_catchup.active = 0;
    else if (underruns > prev && now - deadline >= period)
        s_catchup.active = 1;
    if (s_catchup.active && target_ms > 0 && rate > 0) {
        double buffered = double(written) - read_pos;
        if (buffered < 0) buffered = 0;
        // At 44100 Hz, 3528 buffered frames are 80 ms, enough to discard for an 80 ms target; with
        // less, this VBlank plays although catch-up stays active.
        if (buffered * 1000.0 / rate >= target_ms) sink = 1;
    }
    return sink;
}

}  // namespace

void sdl_audio_update(int fmv_skip, int turbo) {
    int sink, external;
    if (turbo) {
        sink = g_turbo_audio_sink_enabled;
        external = sink || fmv_skip;
    } else {
        sink = 0;
        external = fmv_skip;
    }
    sink = audio_catchup_sink(sink, external);
    audio_trace_note_frame(uint32_t(s_frame_count));

    if (fmv_skip) {
        if (!s_muted) {
            int v = host_volume_get();
            int f = sdl_audio_fadein_left;
            sdl_audio_fadein_left = 0;
            spu_catch_up();
            static int16_t frames[kFadeFrames * 2];
            int n = spu_output_pop(frames, kFadeFrames);
            if (n > 0) {
                // The ramp starts at the level an unfinished fade-in had reached, which avoids a
                // jump: with 441 of 1764 frames left and volume 80, gain starts at 0.75 * 0.8 =
                // 0.6 and falls towards 0 over n frames.
                double gain = (1.0 - double(f) / kFadeFrames) * v / 100.0, step = -gain / n;
                for (int i = 0; i < n; ++i, gain += step) {
                    frames[2 * i] = int16_t(frames[2 * i] * gain);
                    frames[2 * i + 1] = int16_t(frames[2 * i + 1] * gain);
                }
                audio_trace_event(5, uint32_t(n), 0);
                if (sdl_audio_device) {
                    if (audio_legacy_mode()) {
                        psx_sdl_audio_queue(sdl_audio_device, frames, uint32_t(n) * 4);
                    } else if (s_drc_ready) {
                        psx_sdl_audio_lock(sdl_audio_device);
                        rab_push(&s_drc, frames, n);
                        psx_sdl_audio_unlock(sdl_audio_device);
                    }
                }
            }
            s_muted = 1;
        }
        s_audio_gate = 1;
        // Rearmed on every skipped VBlank, so the mute outlasts the skip by 8 calls, and a skip
        // that resumes within them causes no second fade-out.
        s_hangover = 8;
        return;
    }
    if (s_muted) {
        if (s_hangover > 0) {
            --s_hangover;
            return;
        }
        s_muted = 0;
        sdl_audio_fadein_left = kFadeFrames;
        audio_trace_event(6, kFadeFrames, 0);
        g_audio_unmute_resync = 1;
    }
    if (sink) {
        if (!s_sink_was_active) audio_trace_event(5, 0, 2);
        // Also set when catch-up, not turbo, asked for the discard.
        g_turbo_audio_sink_active = 1;
        s_audio_gate = 2;
        sdl_audio_pump(true);
    } else {
        g_turbo_audio_sink_active = 0;
        if (s_sink_was_active) {
            if (s_audio_sync && s_drc_ready && sdl_audio_device) {
                psx_sdl_audio_lock(sdl_audio_device);
                rab_resume_after_sink(&s_drc);
                psx_sdl_audio_unlock(sdl_audio_device);
            }
            sdl_audio_fadein_left = kFadeFrames;
            audio_trace_event(6, kFadeFrames, 2);
            g_audio_unmute_resync = 1;
        }
        s_audio_gate = 0;
        sdl_audio_pump(false);
    }
    // The muted returns above leave this untouched, so a discard interrupted by a movie skip still
    // gets its resume step afterwards.
    s_sink_was_active = sink;
}

uint64_t host_audio_frames_total() { return audio_trace_tap_total(0); }

uint64_t host_audio_frames_audible() {
    AudioTraceStats st;
    audio_trace_get_stats(&st);
    return st.tap_audible[0];
}

void psx_audio_sync_set_enabled(int on) { s_audio_sync = on ? 1 : 0; }
int psx_audio_sync_enabled() { return s_audio_sync; }
// With sync on, the requested latency is ignored: 40 and 120 both give 80.
int psx_audio_sync_target(int latency_ms) { return s_audio_sync ? 80 : latency_ms; }
