// The host's on-screen display: one transient message, a status line, two
// diagnostic lines and a volume bar, composed into ARGB8888 images that any
// presenter can draw; the software presenter draws them with
// host_osd_draw_sdl. Times are SDL's millisecond ticks.
#pragma once
#include <cstdint>

namespace sdl3 {
struct Renderer;
}

void host_osd_push(const char* text, int duration_ms);  // 0 or less: 2000 ms
int host_osd_set_status(const char* text);             // null or "" clears
int host_osd_set_diagnostics(const char* line1, const char* line2);
void host_osd_show_volume(int percent, int duration_ms);
int host_volume_get();
void host_volume_set(int percent);
int host_volume_adjust(int delta);

bool host_osd_needs_present();
// 1 and the image (owned by the OSD, valid until the next call) when there
// is something to draw.
int host_osd_image(const uint32_t** pixels, int* w, int* h);
int host_osd_volume_image(const uint32_t** pixels, int* w, int* h);
bool host_osd_present_done();
// The size of the target the text image is drawn on: its lines are wrapped
// to the characters that fit between the margins (the image is composed
// again when that changes). Any thread; the presenters call it.
void host_osd_fit_target(int W, int H);
// The transient message showing now ("" when none).
const char* host_osd_message();
// Where the menu overlay, the rewind strip, the OSD text and the volume bar
// go on a W x H target: draw gets each element that is showing (element,
// its ARGB8888 image, and the target rectangle), in drawing order: the
// menu first, so that messages show over it.
enum : int { kHostOsdText = 0, kHostOsdVolume = 1, kHostOsdRewind = 2, kHostOsdMenu = 3 };
using HostOsdDraw = void (*)(void* ctx, int element, const uint32_t* pixels, int w, int h, int x, int y, int dw,
                             int dh);
void host_osd_layout(int W, int H, HostOsdDraw draw, void* ctx);
void host_osd_draw_sdl(sdl3::Renderer* renderer);

// Clears every element and forgets the textures (a renderer went away).
void host_osd_reset();
