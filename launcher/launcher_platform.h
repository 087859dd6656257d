// The launcher's window platform: its own SDL window with an OpenGL 3.3
// core context, the metrics the screens lay out with (logical size, pixel
// size, UI scale), presenting and closing, the window icon, image files
// decoded into RGBA pixels and OpenGL textures (with an optional colour
// key), and the connected gamepads for the controller screens.
//
// The window and gamepad calls go through the SDL layer; images decode
// through the program's one stb_image build. Main thread only: the
// open-gamepad table is module state without a lock.
#pragma once
#include <cstdint>

struct SDL_Window;

struct LauncherPlatform {
    SDL_Window* window;
    void* gl_context;
    int32_t logical_width, logical_height;  // the size the screens lay out in
    int32_t pixel_width, pixel_height;      // the drawable in pixels
    float ui_scale;                         // display or forced scale, 1 when none is known
    float pixel_density;                    // window width over the logical width
    uint8_t quit_requested;                 // the window was asked to close
};

struct LauncherTexture {
    uint32_t id;  // OpenGL texture name, 0 for none
    int32_t width, height;
};

// One connected gamepad as the controller screens see it.
struct LauncherPadInfo {
    uint32_t instance_id;
    char name[64];
    char guid[40];
    int32_t gyro_valid;
    float gyro;  // the gyroscope's third value
};

constexpr int kLauncherMaxPads = 8;

bool launcher_platform_open(LauncherPlatform* platform, const char* title, int width, int height);
void launcher_platform_refresh_metrics(LauncherPlatform* platform);
void launcher_platform_present(LauncherPlatform* platform);
// Destroys the context and the window, then quits SDL unless the host keeps it.
void launcher_platform_close(LauncherPlatform* platform);
void launcher_platform_set_quit_sdl(int quit);
void launcher_platform_set_icon(LauncherPlatform* platform, const char* path);

// Width x height x 4 RGBA bytes, or null; free with launcher_image_free.
uint8_t* launcher_image_load_rgba(const char* path, int* width, int* height);
void launcher_image_free(uint8_t* pixels);
LauncherTexture* launcher_texture_load(LauncherTexture* texture, const char* path);
// Pixels within the tolerance of the first pixel's colour (largest channel
// difference over R, G, B) become transparent; a negative tolerance counts as 0.
LauncherTexture* launcher_texture_load_colorkey(LauncherTexture* texture, const char* path, int tolerance);
void launcher_texture_free(LauncherTexture* texture);

// Fills at most min(max, 8) records for the connected gamepads (opening the
// new ones, closing the gone ones); gyro non-zero reads the gyroscopes.
int launcher_input_poll(LauncherPadInfo* infos, int max, int gyro);
// True when no open gamepad has the id, or none of its buttons is down and
// every axis is within -7999..7999.
bool launcher_input_gamepad_at_rest(uint32_t instance_id);
// Bit i for each pressed button i; 0 when no open gamepad has the id.
uint32_t launcher_input_gamepad_button_mask(uint32_t instance_id);
void launcher_input_shutdown();

// ---- Sizing rules (pure) ------------------------------------------------------

// The window's first size for a request on a usable area (has_usable 0: none known).
void launcher_first_window_size(int width, int height, int has_usable, int usable_width, int usable_height,
                                int* out_width, int* out_height);
// Where the window goes on the usable bounds (x, y, width, height) with its
// frame's borders and a margin: the size as asked when it fits the room (the
// bounds less the borders and the margin), else clamped to the room and
// maximised; centred, the frame (the window and its borders) never past an
// edge of the bounds that it fits in.
struct LauncherWindowPlace {
    int x, y, width, height;
    bool maximise;
};
LauncherWindowPlace launcher_window_place(int width, int height, int bx, int by, int bw, int bh, int top, int left,
                                          int bottom, int right, int margin);
// The forced UI scale from LNG_FORCE_SCALE's text: its value when above 1 and
// at most 4, else 0 (not forced).
float launcher_forced_scale(const char* text);
// The metrics from the window size, pixel size and display scale (forced: 0
// when not forced).
void launcher_compute_metrics(LauncherPlatform* platform, int window_width, int window_height, int pixel_width,
                              int pixel_height, float display_scale, float forced_scale);
// "WxH" with both at least 1; false otherwise.
bool launcher_parse_usable_bounds(const char* text, int* width, int* height);
// The colour key on RGBA pixels (the texture loads' step, alone).
void launcher_image_colorkey(uint8_t* rgba, int width, int height, int tolerance);
