// Host audio at VBlank (see host_audio.h). This build opens no audio device:
// the output of the sound unit is drained every VBlank so its timing stays
// as it would be with a device, and the frames are counted.
#include "runtime/host/host_audio.h"

#include "runtime/host/host_frame.h"
#include "runtime/spu/spu.h"

namespace {
int s_audio_sync = 0;
uint64_t s_frames = 0, s_audible = 0;
}  // namespace

void sdl_audio_update(int, int) {
    audio_trace_note_frame(uint32_t(s_frame_count));
    spu_catch_up();
    int16_t buf[2 * 1024];
    for (;;) {
        int n = spu_output_pop(buf, 1024);
        if (n <= 0) break;
        s_frames += uint64_t(n);
        for (int i = 0; i < n; ++i) {
            int l = buf[2 * i], r = buf[2 * i + 1];
            if (l > 256 || l < -256 || r > 256 || r < -256) ++s_audible;
        }
    }
}

uint64_t host_audio_frames_total() { return s_frames; }
uint64_t host_audio_frames_audible() { return s_audible; }

void psx_audio_sync_set_enabled(int on) { s_audio_sync = on ? 1 : 0; }
int psx_audio_sync_enabled() { return s_audio_sync; }
int psx_audio_sync_target(int latency_ms) { return s_audio_sync ? 80 : latency_ms; }
