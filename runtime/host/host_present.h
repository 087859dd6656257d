// Frame presentation and its records: the software SDL presenter that turns
// the guest display into one presented frame, the black frame of a disabled
// display, the held frame of the pause loops, the present and
// load-transition rings, present-cadence statistics, and the screenshot
// request that the next present fulfils.
#pragma once
#include <cstddef>
#include <cstdint>

struct SDL_Window;
namespace sdl3 {
struct Renderer;
struct Texture;
}  // namespace sdl3

// The game window and the software presenter (null headless).
extern SDL_Window* sdl_window;
extern sdl3::Renderer* sdl_renderer;
extern sdl3::Texture* sdl_texture;
extern int g_logical_w;
extern int g_video_aa;            // 1 linear filtering, 0 nearest
extern int g_headless;
extern int g_ws_engaged;
extern int s_force_present_after_load;
extern uint64_t g_present_slow_count;

// Presents the guest's current display (the last step of a presenting VBlank).
void present_guest_frame();
// Re-presents the held frame (pause loops).
void rewind_pause_present();
// Start values of the presentation state (new session, end of a pause).
void present_session_reset();
int ensure_sw_sdl_present();
int ensure_sdl_present_texture(int width, int height);
int ensure_sdl_pixel_buf_capacity(uint64_t pixels);
void software_present_with_telemetry(sdl3::Renderer* r);
void present_shutdown();
// Destination of a frame in the logical presentation (480 x k lines high):
// 4:3 content is 640 x k wide and centred, short frames are line-doubled.
void present_dest_rect(bool content43, int lines, int k, int logical_w, int out[4]);
// Re-presents the held frame while netplay holds presentation (rate-limited).
void netplay_hold_last_present_tick();
// 60 FPS smoothing of titles that show every frame twice; may rewrite p.
extern int g_smooth_60fps;
void smooth_60_present(uint32_t* p, uint32_t w, uint32_t h, bool eligible);

// Present ring.
struct PresentRingEntry {
    uint32_t frame;
    uint16_t width, height, presented_width, nw_offset;
    uint8_t kind, wide_fallback, game_mode, native43;
    int32_t frames_since_tag;
    uint16_t gte_verts_prev, overhang_prev;
    uint8_t backdrop_recent;
};
enum PresentKind : uint8_t { kPresentBlank = 0, kPresentNative43 = 1, kPresentWide = 2, kPresentCanonical = 3 };
PresentRingEntry* present_ring_commit(uint8_t kind, uint16_t width, uint16_t height, uint16_t presented_width);
uint64_t present_ring_total();
int present_ring_get(uint64_t seq, PresentRingEntry* out);
const char* present_kind_name(uint8_t kind);

struct LoadTransitionEntry {
    uint32_t frame, host_ms;
    uint16_t load_run;
    uint8_t read, load, turbo;
};
void load_transition_note(uint8_t read, uint8_t load, uint8_t turbo, uint16_t load_run);
uint64_t load_transition_total();
int load_transition_get(uint64_t seq, LoadTransitionEntry* out);

// Present cadence statistics.
struct VideoTelemetryCadence {
    int32_t valid;
    uint32_t swaps, mean_us, p50_us, p95_us, p99_us, max_us, hitches;
    double span_ms, fps;
};
struct VideoTelemetrySnapshot {
    uint64_t presents, errors;
    int32_t sample_valid;
    int32_t fields01[2];
    int32_t status_available;
    int32_t fields27[6];
};
void psx_video_telemetry_compose(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f, int32_t g,
                                 int32_t h);
void psx_video_telemetry_present(int ok);
void psx_video_telemetry_present_at(int ok, uint64_t time_us);
void psx_video_telemetry_cadence(int window_ms, int reset, VideoTelemetryCadence* out);
int psx_video_telemetry_cadence_json(int window_ms, int reset, char* buf, int size);
void psx_video_telemetry_snapshot(VideoTelemetrySnapshot* out);

// Screenshot of the next present. The image file is written by the writer
// the debug tools install (RGB24 rows, top first; 1 on success); without
// one a shot completes with ok = 0.
typedef int (*PresentShotWriter)(const char* path, const uint8_t* rgb, int width, int height);
void present_shot_set_writer(PresentShotWriter writer);
// The installed writer (null when none): the OpenGL presenter writes its
// shots and bursts through it.
PresentShotWriter present_shot_writer();
int present_shot_request(const char* path);
int psx_video_telemetry_capture(const char* path);
int present_shot_take(char* buf, int size);
// 1 while a shot waits for the next present.
int present_shot_pending();
void present_shot_done(int ok);
uint32_t present_shot_seq();
uint32_t present_shot_ok();
void software_present_capture(sdl3::Renderer* r);
void netplay_note_present();
// Takes the recorded netplay present gaps (ms) and clears them.
int netplay_present_gaps_take(uint32_t* out, int max);
