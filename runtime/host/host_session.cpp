// Session start-up and the per-VBlank host frame. See host_session.h.
//
// Order of start-up: options, disc and BIOS checks (nothing is created
// before they pass, so a refused start leaves no window behind), guest
// memory and the clock, the devices, the boot executable into RAM, SDL (the
// dummy drivers when headless), window and renderer, input, then the guest
// scheduler with the host frame registered as the GPU's VBlank callback.
// The host frame is the only host loop: events, pads, audio, pacing and the
// present all happen inside it while the guest is stopped at its VBlank.
#include "runtime/host/host_session.h"

#include "runtime/platform/launch_timing.h"

#include "runtime/config/build_identity.h"
#include "runtime/config/config_loader.h"
#include "runtime/config/game_options.h"
#include "runtime/config/ps1_exe_parser.h"
#include "runtime/core/idle_skip.h"
#include "runtime/core/vsync_query_hle.h"
#include "runtime/config/config_paths.h"
#include "runtime/core/bios_hle.h"
#include "runtime/core/bios_hle_plan.h"
#include "runtime/config/user_settings.h"
#include "runtime/core/dma.h"
#include "runtime/core/guest_tty.h"
#include "runtime/core/interrupts.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cpu.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_icache.h"
#include "runtime/core/psx_latency.h"
#include "runtime/core/psx_video_timing.h"
#include "runtime/core/timers.h"
#include "runtime/core/traps.h"
#include "runtime/debug/crash_trace.h"
#include "runtime/debug/debug_server.h"
#include "runtime/debug/freeze_heartbeat.h"
#include "runtime/debug/parity_trace.h"
#include "runtime/platform/platform_file.h"
#include "runtime/platform/platform_process.h"
#include "runtime/disc/cdrom.h"
#include "runtime/checksum/crc32.h"
#include "runtime/checksum/sha256.h"
#include "runtime/disc/iso_reader.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gpu/mdec.h"
#include "runtime/gpu/gl/gl_pgxp_depth.h"
#include "runtime/gpu/gl/gl_dynres.h"
#include "runtime/gpu/gl/gl_renderer.h"
#include "runtime/gpu/gl/gpu_gl_renderer.h"
#include "runtime/gpu/textures/gpu_hd_textures.h"
#include "runtime/gpu/vk/vk_renderer.h"
#include "runtime/debug/latency_ring.h"
#include "runtime/gte/gte.h"
#include "runtime/gte/pgxp.h"
#include "runtime/gte/widescreen/widescreen.h"
#include "runtime/mods/mod_packages.h"
#include "runtime/mods/mod_plugins.h"
#include "runtime/mods/mod_plugins_runtime.h"
#include "runtime/mods/mod_runtime.h"
#include "runtime/mods/mod_plan.h"
#include "runtime/overlay/func_override.h"
#include "runtime/overlay/autocompile.h"
#include "runtime/platform/platform_thread.h"
#include "runtime/overlay/overlay_worker.h"
#include "runtime/overlay/overlay_loader.h"
#include "runtime/overlay/psx_bios_backend.h"
#include "runtime/overlay/psx_bios_module.h"
#include "runtime/overlay/psx_precise_slice.h"
#include "runtime/overlay/translated_image.h"
#include "net/netplay/netplay.h"
#include "net/netplay/netplay_config.h"
#include "net/netplay/netplay_match.h"
#include "runtime/host/host_audio.h"
#include "runtime/host/host_dynres.h"
#include "runtime/host/host_fast_forward.h"
#include "runtime/host/host_frame.h"
#include "runtime/host/host_keymap.h"
#include "runtime/host/host_launcher.h"
#include "runtime/host/host_menu.h"
#include "runtime/host/host_mod_requests.h"
#include "runtime/mods/mod_host_enh.h"
#include "runtime/host/host_netplay.h"
#include "runtime/host/host_osd.h"
#include "runtime/host/host_pacing.h"
#include "runtime/host/host_render_thread.h"
#include "runtime/host/host_pause.h"
#include "runtime/platform/path_text.h"
#include "runtime/host/host_present.h"
#include "runtime/host/host_rumble.h"
#include "runtime/host/host_savestate.h"
#include "runtime/host/host_video.h"
#include "runtime/host/host_window_icon.h"
#include "runtime/text/text_xlate.h"
#include "runtime/platform/host_time.h"
#include "runtime/host/host_services.h"
#include "runtime/platform/platform_time.h"
#include "runtime/platform/sdl3_layer.h"
#include "runtime/host/host_events.h"
#include "runtime/sio/input_config.h"
#include "runtime/sio/keybinds.h"
#include "runtime/sio/local_mouse.h"
#include "runtime/sio/jogcon_ffb.h"
#include "runtime/sio/memcard.h"
#include "runtime/sio/pad_external_input.h"
#include "runtime/sio/player_input.h"
#include "runtime/sio/sio.h"
#include "runtime/spu/audio_out.h"
#include "runtime/spu/spu.h"
#include "runtime/state/savestate.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kBiosImageBytes = 512 * 1024;
constexpr int kWindowWidth = 640;
constexpr int kWindowHeight = 480;
// A warning box at most this many characters wide fits the window.
constexpr size_t kWarningBoxColumns = 60;
constexpr int kSettingsNoticeMs = 8000;

// Session state (emulation thread only).
uint64_t s_test_max_frames = 0;
// Test hook: PSX_TEST_PAUSE_AT_FRAME pauses the host (as the debug server's
// host_pause does) at the end of that frame, so that a test reads a picture
// of one exact frame.
uint64_t s_test_pause_at = 0;
int s_test_exit_on_done = 0;
uint64_t s_session_start_ns = 0;

// FNV-1a over the ARGB pixels of the guest's current display.
uint64_t display_hash(int* w, int* h) {
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    *w = d.display_disabled ? 0 : d.width;
    *h = d.display_disabled ? 0 : d.height;
    uint64_t x = 1469598103934665603ull;
    for (int y = 0; y < *h; ++y)
        for (int c = 0; c < *w; ++c) {
            uint32_t p = gpu_display_pixel_argb(&d, uint32_t(c), uint32_t(y));
            for (int i = 0; i < 4; ++i) {
                x ^= (p >> (8 * i)) & 0xFF;
                x *= 1099511628211ull;
            }
        }
    return x;
}

// Test hook: PSX_TEST_DISPLAY_DUMP names a file that receives the displayed
// picture at the end of the run: width and height as two little-endian u32,
// then ARGB8888 pixels row by row.
void dump_display_for_test() {
    const char* path = std::getenv("PSX_TEST_DISPLAY_DUMP");
    if (!path || !path[0]) return;
    // Read through the selected renderer: Vulkan's picture comes back from
    // its VRAM image first, OpenGL's from its surfaces.
    if (g_vk_active) vk_renderer_sync_cpu();
    gpu_vram_sync_cpu();
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    uint32_t w = d.display_disabled ? 0 : uint32_t(d.width), h = d.display_disabled ? 0 : uint32_t(d.height);
    FILE* f = std::fopen(path, "wb");
    if (!f) {
        std::fprintf(stderr, "tolvane: cannot write %s\n", path);
        return;
    }
    std::vector<uint32_t> px(size_t(w) * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) px[size_t(y) * w + x] = gpu_display_pixel_argb(&d, x, y);
    uint32_t head[2] = {w, h};
    bool ok = std::fwrite(head, sizeof head, 1, f) == 1 && (px.empty() || std::fwrite(px.data(), 4, px.size(), f) == px.size());
    if (std::fclose(f) != 0 || !ok) std::fprintf(stderr, "tolvane: cannot write %s\n", path);
}

// The run's summary: frames, speed against the guest's rate, audio produced
// and a digest of the picture on the guest's display. Once: every way the
// run ends prints it, and some ways pass through two of them.
bool s_summary_printed = false;
void print_run_summary() {
    if (s_summary_printed) return;
    s_summary_printed = true;
    dump_display_for_test();
    gpu_vram_sync_cpu();
    // What the guest computed, for tests that compare whole runs: a CRC-32
    // of guest RAM and the guest cycle count.
    std::fprintf(stderr, "tolvane: guest state at exit: ram crc32 %08x; cycles %llu\n",
                 g_psx_ram ? (unsigned)crc32_compute(g_psx_ram, g_psx_ram_size) : 0u,
                 (unsigned long long)psx_get_cycle_count());
    double secs = double(plat_time_ns() - s_session_start_ns) / 1e9;
    double fps = secs > 0 ? double(s_frame_count) / secs : 0;
    double guest_hz = psx_video_timing_is_pal() ? 50.0 : 59.94;
    int w = 0, h = 0;
    uint64_t hash = display_hash(&w, &h);
    std::fprintf(stderr,
                 "tolvane: ran %llu frames in %.3f s: %.2f fps, speed %.3fx of %.2f Hz; audio %llu frames (%llu "
                 "audible); display %dx%d hash %016llx\n",
                 (unsigned long long)s_frame_count, secs, fps, fps / guest_hz, guest_hz,
                 (unsigned long long)host_audio_frames_total(), (unsigned long long)host_audio_frames_audible(), w, h,
                 (unsigned long long)hash);
    std::fprintf(stderr, "tolvane: guest clock at exit: %llu cycles\n", (unsigned long long)psx_cycle_count);
}

// The Vulkan renderer on the window: on success it becomes the renderer
// (kind 2) at the session's internal scale; else the software renderer
// stays, after the init's own line.
void session_start_vulkan(SDL_Window* window) {
    vk_renderer_set_present_mode(present_effective_swap_interval() != 0 ? 1 : 0);
    vk_backend_get()->set_scale(g_video_scale);
    if (!vk_renderer_init_context(window)) return;
    gr_register_backend(kGrBackendVulkan, vk_backend_get());
    if (gr_set_backend(kGrBackendVulkan) != kGrBackendVulkan) {
        vk_renderer_shutdown();
        return;
    }
    g_vk_active = true;
    g_video_renderer = kGrBackendVulkan;
    gr_set_scale(g_video_scale);
    g_video_scale = gr_scale();
    g_video_requested_scale = g_video_scale;
    latency_ring_set_backend("vulkan");
    latency_ring_set_present_mode(present_effective_swap_interval() != 0 ? 1 : 0);
}

// The OpenGL renderer on the window: on success it becomes the renderer
// (kind 1) at the session's internal scale with its images as the VRAM
// authority; else the software renderer stays, with dual raster off, after
// the start-up's own lines.
void session_start_opengl(SDL_Window* window) {
    gl_renderer_set_dual_raster(0);
    gl_renderer_set_swap_interval(present_effective_swap_interval());
    GL_BACKEND.set_scale(g_video_scale);
    gl_renderer_set_dynamic_resolution(g_video_dynres_env == 0 || g_video_dynres_env == 1 ? g_video_dynres_env
                                                                                         : g_video_dynres);
    if (!gl_renderer_init_context(window)) return;
    gl_renderer_register_backend();
    if (gr_set_backend(kGrBackendOpenGl) != kGrBackendOpenGl) {
        gr_register_backend(kGrBackendOpenGl, nullptr);
        gl_renderer_shutdown();
        return;
    }
    g_gl_active = true;
    // The look's scanlines, chosen before the renderer existed.
    psx_video_set_scanlines(g_video_scanlines, g_video_scanline_strength);
    host_screen_colours_to_renderer();
    // Native-wide and render-pass polygons may go through its projective path.
    static const WsProjectiveRenderer kProjective = {gl_renderer_projective_supported,
                                                     gl_renderer_draw_projected_triangle};
    gpu_ws_set_projective_renderer(&kProjective);
    g_video_renderer = kGrBackendOpenGl;
    g_video_scale = gr_scale();
    g_video_requested_scale = g_video_scale;
    g_gpu_vram_sync_hook = gl_renderer_sync_cpu;
    latency_ring_set_backend("opengl");
    latency_ring_set_present_mode(present_effective_swap_interval() != 0 ? 1 : 0);
    dynres_setup();
}

// The installed mod plan's texture pack, else the HD texture root of the
// environment, is the texture-replacement session's pack (replacements on,
// dumps off), opened once the renderer runs. A pack that cannot be opened
// says why and play goes on without it.
static void session_hd_textures_start() {
    // A mod's texture pack takes the place of the variable's.
    const std::string pack = TolvaneV4::mod_plan_texture_pack().string();
    const char* root = !pack.empty() ? pack.c_str() : std::getenv("TOLVANE_HD_TEXTURE_ROOT");
    if (!root || !root[0]) return;
    char err[512] = "";
    if (!gpu_hd_textures_configure(root, 1, 0, err, sizeof err))
        std::fprintf(stderr, "tolvane: texture pack '%s' not opened: %s\n", root, err);
}

// After OpenGL failed to start: the software renderer at the scale it can
// draw, with dual raster off.
// The software renderer at the session's scale, or at the scale it can
// draw (said once).
static void software_scale_apply() {
    gr_set_scale(g_video_scale);
    if (gr_scale() != g_video_scale) {
        std::printf("tolvane: internal scale %dx is not available with the software renderer; using %dx\n",
                    g_video_scale, gr_scale());
        g_video_scale = gr_scale();
    }
}

void session_software_after_opengl() {
    gl_renderer_set_dual_raster(0);
    g_video_renderer = 0;
    software_scale_apply();
    g_video_requested_scale = g_video_scale;
}

// Ends the OpenGL renderer: what it drew reaches the CPU VRAM, the software
// renderer takes over, then the context goes.
void session_stop_opengl() {
    if (!g_gl_active) return;
    gl_renderer_sync_cpu();
    g_gpu_vram_sync_hook = nullptr;
    gr_set_backend(kGrBackendSoftware);
    gr_register_backend(kGrBackendOpenGl, nullptr);
    gpu_ws_set_projective_renderer(nullptr);
    gl_renderer_shutdown();
    g_gl_active = false;
    g_video_renderer = 0;
}

void session_shutdown() {
    host_menu_detach();
    psx_disc_tray_reset_session();
    mod_runtime_deactivate_plugins();
    debug_server_shutdown();
    psx_local_mouse_clear();
    // The match's sandboxes are left before the cards are written.
    host_netplay_end();
    memcard_flush_all();
    memcard_shutdown();
    host_overlay_shutdown();
    player_input_reset_all();
    psx_audio_shutdown();
    present_shutdown();
    session_stop_opengl();
    if (g_vk_active) {
        gr_set_backend(kGrBackendSoftware);
        gr_register_backend(kGrBackendVulkan, nullptr);
        vk_renderer_shutdown();
        g_vk_active = false;
        g_video_renderer = 0;
    }
    if (sdl_window) sdl3::DestroyWindow(sdl_window);
    sdl_window = nullptr;
}

[[noreturn]] void session_exit(int code) {
    print_run_summary();
    session_shutdown();
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(code);
}

// Test programs end with "DONE pass=N fail=M"; with PSX_TEST_EXIT_ON_DONE the
// run ends there with the verdict as exit status.
void tty_line(const char* line) {
    if (!s_test_exit_on_done) return;
    unsigned pass = 0, fail = 0;
    if (std::sscanf(line, "DONE pass=%u fail=%u", &pass, &fail) == 2)
        session_exit(fail == 0 ? kHostExitOk : kHostExitGuestFailed);
}


// The player's settings.toml beside the executable (absent members keep
// their defaults; a file that is not valid TOML gives all defaults).
// The text of the warning shown once the window exists, when settings.toml
// could not be read.
std::string s_settings_warning;
// The same in one line for the screen.
std::string s_settings_notice;
// The text translation's language for this session.
std::string s_xlate_language;
// Failures found before the window existed (a card left unplugged, the
// settings not saved), said in the window once it opens.
std::vector<std::string> s_start_notices;
// A BIOS image no backend knows runs from its reset vector; one that has not
// turned the display on after this many frames is said to show nothing.
bool s_bios_unknown = false;
bool s_display_seen = false;
constexpr uint64_t kNoPictureFrames = 600;

// Text for a message box: every line broken at words to at most width
// characters (a longer word, such as a path, at the width), so the box
// stays narrower than the game's window.
std::string wrap_lines(const std::string& text, size_t width) {
    std::string out;
    size_t pos = 0;
    for (;;) {
        const size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        while (line.size() > width) {
            size_t cut = line.rfind(' ', width);
            if (cut == std::string::npos || cut == 0) cut = width;
            out += line.substr(0, cut) + "\n";
            line.erase(0, cut < line.size() && line[cut] == ' ' ? cut + 1 : cut);
        }
        out += line;
        if (nl == std::string::npos) break;
        out += "\n";
        pos = nl + 1;
    }
    return out;
}

TolvaneV4::UserSettings load_player_settings(const std::string& program_path, std::filesystem::path* folder) {
    std::string dir = exe_dir_from_argv(program_path);
    *folder = std::filesystem::path(dir.empty() ? "." : dir);
    std::filesystem::path path = *folder / "settings.toml";
    plat_file_sweep_stale_temps(path.string());  // left by a save killed mid-write
    std::error_code ec;
    TolvaneV4::UserSettings u;
    if (std::filesystem::is_regular_file(path, ec)) {
        u = TolvaneV4::load_user_settings(path);
        if (u.parse_failed) {
            // The broken file is kept aside as settings.toml.bad, so the next
            // settings save cannot overwrite what the player wrote.
            std::filesystem::path bad = path;
            bad += ".bad";
            std::filesystem::remove(bad, ec);
            std::filesystem::rename(path, bad, ec);
            s_settings_warning =
                "settings.toml has a TOML syntax error, so ALL settings in it were ignored this run (renderer, "
                "BIOS/disc paths, everything).\n\n";
            // Where the error is, so the player can find it.
            if (u.parse_error_line > 0) {
                s_settings_notice = "settings.toml ignored: error at line " + std::to_string(u.parse_error_line);
                std::string where = "The error is at line " + std::to_string(u.parse_error_line);
                if (u.parse_error_column > 0) {
                    where += ", column " + std::to_string(u.parse_error_column);
                    s_settings_notice += ", column " + std::to_string(u.parse_error_column);
                }
                s_settings_warning += where + (u.parse_error.empty() ? "" : ": " + u.parse_error) + ".\n\n";
            } else {
                s_settings_notice = "settings.toml ignored: " + (u.parse_error.empty() ? "not valid TOML" : u.parse_error);
            }
            s_settings_warning += ec ? "The broken file was left at:\n" + path.string()
                                     : "The broken file was preserved as:\n" + bad.string();
            s_settings_warning +=
                "\n\nFix the syntax error and restore the file, or set your options again from the launcher (a "
                "fresh settings.toml will be written).";
            std::fprintf(stderr, "tolvane: Settings file ignored: %s\n", s_settings_warning.c_str());
            u = TolvaneV4::UserSettings();
        }
        if (u.has_turbo_loads && u.turbo_loads)
            std::printf("tolvane: settings.toml [video] turbo_loads = true is DEPRECATED and ignored; enable the "
                        "\"Fast Loading (host pacing)\" mod instead. The stale key is dropped on the next settings "
                        "save.\n");
    }
    return u;
}

// A pad shortcut code from the settings is kept when it is one the shortcut
// handling knows (0, 1..26, 100..111, above 1000), else the default applies.
int settings_pad_code(int code, int fallback) {
    if (code == 0 || (code >= 1 && code <= 26) || (code >= 100 && code <= 111) || code > 1000) return code;
    return fallback;
}

// The memory cards: the two card files and their switches from the
// settings (paths relative to the settings folder), else in the card
// folder. Returns the folder (save states live in it too).
std::string session_memory_cards(const HostOptions& opt, const TolvaneV4::UserSettings& u,
                          const std::filesystem::path& settings_folder, const TolvaneV4::GameConfig* game) {
    const std::string folder = host_card_folder(opt, u, settings_folder, game);
    std::string card[2];
    if (u.has_card1 && !u.card1.empty()) card[0] = TolvaneV4::host_resolve(settings_folder, u.card1).string();
    if (u.has_card2 && !u.card2.empty()) card[1] = TolvaneV4::host_resolve(settings_folder, u.card2).string();
    const MemcardSlotSpec specs[2] = {{card[0].empty() ? nullptr : card[0].c_str(), u.enable1 ? 1 : 0},
                                      {card[1].empty() ? nullptr : card[1].c_str(), u.enable2 ? 1 : 0}};
    memcard_init_slots(folder.c_str(), specs);
    // A card switched on but left unplugged: the terminal has the card
    // module's reason; the window says it in a line.
    for (int slot = 0; slot < 2; ++slot) {
        const char* path = nullptr;
        int present = 0;
        if (memcard_debug_info(slot, &path, nullptr, &present, nullptr) != 0 || present || !path || !path[0]) continue;
        // One line of the message area (63 characters) each.
        std::error_code ec;
        char text[64];
        if (std::filesystem::exists(path, ec))
            std::snprintf(text, sizeof text, "Memory card %d unplugged: its file is damaged", slot + 1);
        else
            std::snprintf(text, sizeof text, "Memory card %d unplugged: its file cannot be created", slot + 1);
        s_start_notices.push_back(text);
    }
    return folder;
}

// What mods may have changed about the controllers goes back to its start
// state at each session start.
void session_mod_reset() {
    for (int i = 0; i < kPlayerSlots; ++i) {
        g_mod_controller_mode_override[i] = -1;
        g_mod_controller_policy[i] = {nullptr, 1, 0};
    }
    mod_controller_source_reset();
    mod_pad_transform_reset();
    g_direct_shortcut_allowed = 0;
    g_p1_claimed_buttons = 0;
    psx_local_mouse_clear();
    std::memset(g_mod_rumble, 0, sizeof g_mod_rumble);
}

// The BIOS high-level tiers: asked for with PSX_BIOS_HLE (the intro is skipped
// too unless PSX_BIOS_HLE_KEEP_INTRO) or the settings' bios_hle and fast_boot,
// granted only where the active backend has the anchors they need.
bool env_on(const char* name) {
    const char* v = std::getenv(name);
    return v && v[0] == '1';
}

// Precision geometry for the session from the title's [video] table (its
// defaults without a game.toml); the environment and a mod's request are
// weighed in by the shadow itself; a netplay match asks for the
// deterministic form every peer computes alike.
void session_pgxp_arm(const TolvaneV4::RuntimeConfig& v, bool netplay) {
    PsxPgxpSessionSettings s{};
    s.geometry_correction = v.geometry_correction ? 1 : 0;
    s.perspective_texturing = v.perspective_texturing ? 1 : 0;
    s.cpu_mode = v.pgxp_cpu_mode ? 1 : 0;
    s.tolerance = float(v.pgxp_tolerance);
    s.position_fallback = v.pgxp_position_fallback ? 1 : 0;
    s.tolerance_set = v.has_pgxp_tolerance ? 1 : 0;
    s.position_fallback_set = v.has_pgxp_position_fallback ? 1 : 0;
    s.preserve_projection = v.pgxp_preserve_projection ? 1 : 0;
    s.mod_only = v.pgxp_mod_only ? 1 : 0;
    s.netplay = netplay ? 1 : 0;
    PsxPgxpSessionResult r{};
    psx_pgxp_session_arm(&r, &s, nullptr);
    if (r.geometry_correction || r.texture_correction || r.cpu_mode)
        std::printf("tolvane: PGXP geometry correction %d, texture correction %d, CPU mode %d, culling %d\n",
                    r.geometry_correction, r.texture_correction, r.cpu_mode, r.culling);
}

// The title's widescreen tables from game.toml, handed to the engine once
// after the file is read. The reader has validated them already.
void session_widescreen_tables(const TolvaneV4::GameConfig& g) {
    auto list = [](const std::vector<uint32_t>& v) { return v.empty() ? nullptr : v.data(); };
    auto n = [](const auto& v) { return int(v.size()); };
    gpu_ws_set_cull_guard_pixels(int(g.cull_guard_pixels));
    gpu_ws_set_activation_guard_pixels(int(g.cull_activation_guard_pixels));
    gpu_ws_set_cull_screen_x_sites(list(g.cull_screen_x_sites), n(g.cull_screen_x_sites));
    gpu_ws_set_explicit_cull_sites(list(g.cull_bias_sites), n(g.cull_bias_sites), list(g.cull_slti_sites),
                                   n(g.cull_slti_sites), list(g.cull_range_sites), n(g.cull_range_sites));
    gpu_ws_set_bias_lower_cull_sites(list(g.cull_bias_lower_sites), n(g.cull_bias_lower_sites));
    gpu_ws_set_slti_lower_cull_sites(list(g.cull_slti_lower_sites), n(g.cull_slti_lower_sites));
    gpu_ws_set_negsub_cull_sites(list(g.cull_negsub_sites), n(g.cull_negsub_sites));
    gpu_ws_set_vxrange_cull_sites(list(g.cull_vxrange_sites), n(g.cull_vxrange_sites));
    gpu_ws_set_depth_cull_sites(list(g.cull_depth_sites), n(g.cull_depth_sites));
    gpu_ws_set_plane_nx_sites(list(g.cull_plane_nx_sites), n(g.cull_plane_nx_sites));
    gpu_ws_set_xclip_load_sites(list(g.cull_xclip_load_sites), n(g.cull_xclip_load_sites));
    gpu_ws_set_branch_cull_sites(list(g.cull_bltz_sites), n(g.cull_bltz_sites), list(g.cull_bgez_sites),
                                 n(g.cull_bgez_sites), list(g.cull_branch_keep_sites), n(g.cull_branch_keep_sites));
    int edge = int(g.cull_clip_edge_width);
    if (edge == 0) edge = g.cull_screen_w_imms.empty() ? 320 : int(g.cull_screen_w_imms.front());
    gpu_ws_set_clip_edge_x_load_sites(list(g.cull_clip_edge_x_load_sites), n(g.cull_clip_edge_x_load_sites), edge);
    {
        std::vector<uint32_t> a, e, m;
        for (const auto& x : g.cull_masked_reject_sites) a.push_back(x.address), e.push_back(x.expected),
            m.push_back(x.reject_mask);
        gpu_ws_set_masked_reject_sites(a.data(), e.data(), m.data(), n(a));
    }
    {
        std::vector<uint32_t> a, e;
        for (const auto& x : g.cull_packed_x_sites) a.push_back(x.address), e.push_back(x.expected);
        gpu_ws_set_packed_x_sites(a.data(), e.data(), n(a));
    }
    {
        std::vector<uint32_t> a, e, r;
        for (const auto& x : g.cull_keep_sites) a.push_back(x.address), e.push_back(x.expected),
            r.push_back(uint32_t(x.result));
        gpu_ws_set_cull_keep_sites(a.data(), e.data(), r.data(), n(a));
    }
    {
        std::vector<uint32_t> a, e, rt;
        std::vector<int32_t> h;
        for (const auto& x : g.cull_scale_sites) a.push_back(x.address), e.push_back(x.expected),
            rt.push_back(uint32_t(x.operand)), h.push_back(x.half_extent);
        gpu_ws_set_cull_scale_sites(a.data(), e.data(), rt.data(), h.data(), n(a));
    }
    {
        std::vector<uint32_t> a, e;
        for (const auto& x : g.cull_angle_sites) a.push_back(x.address), e.push_back(x.expected);
        gpu_ws_set_angle_sites(a.data(), e.data(), n(a));
    }
    {
        std::vector<uint32_t> a, e;
        for (const auto& x : g.signed_x_bound_sites) a.push_back(x.address), e.push_back(x.expected);
        gpu_ws_set_signed_x_bound_sites(a.data(), e.data(), n(a));
    }
    {
        std::vector<int> folds;
        std::vector<std::array<uint32_t, 4>> fa, fe;
        std::vector<std::array<uint8_t, 4>> regs;
        std::vector<uint32_t> ca, ce;
        for (const auto& x : g.cull_sxy_sites) {
            std::array<uint32_t, 4> a{}, e{};
            std::array<uint8_t, 4> r{};
            for (size_t k = 0; k < 4; k++) {
                if (k < x.fold_addresses.size()) a[k] = x.fold_addresses[k];
                if (k < x.fold_expected.size()) e[k] = x.fold_expected[k];
                if (k < x.vertex_regs.size()) r[k] = uint8_t(x.vertex_regs[k]);
            }
            folds.push_back(int(x.vertex_count));
            fa.push_back(a), fe.push_back(e), regs.push_back(r);
            ca.push_back(x.consumer_address), ce.push_back(x.consumer_expected);
        }
        gpu_ws_set_sxy_cull_sites(folds.data(), reinterpret_cast<const uint32_t(*)[4]>(fa.data()),
                                  reinterpret_cast<const uint32_t(*)[4]>(fe.data()),
                                  reinterpret_cast<const uint8_t(*)[4]>(regs.data()), ca.data(), ce.data(),
                                  n(folds));
    }
    if (!g.cull_screen_w_imms.empty() || !g.cull_screen_h_imms.empty()) {
        std::vector<int32_t> w(g.cull_screen_w_imms.begin(), g.cull_screen_w_imms.end());
        std::vector<int32_t> h(g.cull_screen_h_imms.begin(), g.cull_screen_h_imms.end());
        gpu_ws_set_cull_imms(w.data(), n(w), h.data(), n(h));
    }
    gpu_ws_set_auto_hooks(g.auto_screen_x, g.auto_backdrop);
    gpu_ws_set_precise_nclip(g.precise_nclip);
    gpu_ws_set_gameplay_state_gate(g.gameplay_state_addr, list(g.gameplay_state_values),
                                   n(g.gameplay_state_values));
    gpu_ws_set_local_viewport_state_gate(g.local_viewport_state_addr, list(g.local_viewport_state_values),
                                         n(g.local_viewport_state_values));
    gpu_ws_set_local_viewport_width_sites(list(g.local_viewport_width_sites), n(g.local_viewport_width_sites));
    gpu_ws_set_local_viewport_native_wide(g.local_viewport == "vertical_split" &&
                                          g.local_viewport_renderer != "projection");
    gpu_ws_set_full_2d(g.full_2d);
    gpu_ws_set_gte_game_mode(g.gte_game_mode);
    gpu_ws_set_auto_ui_squash(g.auto_ui_squash);
    gpu_ws_set_auto_ui_in_place(g.auto_ui_in_place);
    gpu_ws_set_auto_ui_proportional(g.auto_ui_proportional);
    g_netplay_local_viewport = g.local_viewport == "vertical_split" ? 1 : 0;
    g_netplay_local_viewport_projection = g.local_viewport_renderer == "projection" ? 1 : 0;
    {
        const std::string& a = g.local_viewport_aspect;
        g_netplay_local_viewport_aspect = a == "16:9" ? 1 : a == "21:9" ? 2 : a == "adaptive" ? 3 : a == "fixed" ? 4 : 0;
    }
    {
        WsAspectConeConfig c{};
        c.forward_addr = g.aspect_cone_forward_addr;
        for (int i = 0; i < 3; i++) {
            c.forward_offsets[i] = g.aspect_cone_forward_offsets[size_t(i)];
            c.queue_count_addrs[i] = g.aspect_cone_queue_count_addrs[size_t(i)];
            c.queue_capacities[i] = g.aspect_cone_queue_capacities[size_t(i)];
            c.queue_type_masks[i] = g.aspect_cone_queue_type_masks[size_t(i)];
        }
        c.object_type_offset = g.aspect_cone_object_type_offset;
        c.hysteresis_pixels = g.aspect_cone_hysteresis_pixels;
        c.queue_reserve = g.aspect_cone_queue_reserve;
        std::vector<WsAspectConeSite> sites;
        for (const auto& x : g.aspect_cone_sites)
            sites.push_back(WsAspectConeSite{x.address, x.expected, x.cosine_threshold, uint8_t(x.object_reg),
                                             uint8_t(x.x_reg), uint8_t(x.z_reg), uint8_t(x.y_reg),
                                             uint8_t(x.queue_guard ? 1 : 0)});
        gpu_ws_set_aspect_cone(&c, sites.data(), n(sites));
    }
    gte_ws_configure_dome_sites(list(g.dome_call_sites), n(g.dome_call_sites));
    psx_ws_set_native_wide(g.native_wide);
    gpu_ws_set_nw_hud_corners(g.nw_hud_corners);
    gpu_ws_set_nw_left_hud_packet_range(g.nw_left_hud_packet_lo, g.nw_left_hud_packet_hi);
    gpu_ws_set_nw_backdrop(g.nw_backdrop);
    gpu_ws_set_clear_reveal(g.clear_reveal);
    gpu_ws_set_nw_flat_backdrop(g.nw_flat_backdrop);
    gpu_ws_set_nw_phase_backdrop(g.nw_phase_backdrop);
    gpu_ws_set_nw_textured_edges(g.nw_textured_edges, g.nw_textured_edge_scale);
    psx_ws_set_backdrop_sites(list(g.backdrop_x_sites), n(g.backdrop_x_sites));
    gpu_ws_bg2d_configure(g.bg2d_layer_base, g.bg2d_ring_base, g.bg2d_map_size_addr, g.bg2d_layer_stride_addr,
                          g.bg2d_ring_cols, g.bg2d_layer_count, g.bg2d_layer_struct_stride, g.bg2d_packet_cap);
    g_ws_anchor_addr = g.sprite_anchor_addr;
    g_ws_hud_sprite = g.hud_sprt_squash ? 1 : 0;
}

// What every session start resets of the widescreen engine: no netplay
// own-view in this build, no projection correction, no native-scene
// predicate.
void session_widescreen_reset() {
    gpu_ws_set_local_view_only(0);
    psx_mod_set_native_wide_projection_correction(0);
    gpu_ws_set_native_scene_predicate(nullptr);
}

void session_bios_hle(const TolvaneV4::UserSettings& u) {
    PsxBiosHlePlanInputs in{};
    const bool env_hle = env_on("PSX_BIOS_HLE");
    in.hle_requested = env_hle || u.bios_hle;
    in.keep_intro = env_on("PSX_BIOS_HLE_KEEP_INTRO");
    in.boot_skip_allowed = 1;
    in.boot_skip_requested = u.fast_boot || (env_hle && !in.keep_intro);
    in.deliver_event_anchor = psx_bios_image.deliver_event_ret != 0;
    in.shell_entry_anchor = psx_bios_image.shell_entry != 0;
    const PsxBiosHlePlan plan = psx_bios_hle_plan(in);
    const char* bios = psx_bios_image.image_id ? psx_bios_image.image_id : "this BIOS";
    if (plan.hle_refused)
        std::printf("tolvane: bios_hle kernel-call tier unavailable on %s (no DeliverEvent anchor); kernel calls stay LLE\n",
                    bios);
    if (plan.boot_skip_refused)
        std::printf("tolvane: BIOS boot-skip unavailable on %s (no shell entry anchor); playing the real intro\n", bios);
    psx_bios_hle_configure(plan.hle, plan.boot_skip);
}

// The renderer: --renderer when given, else the settings' choice, else the
// software one. Vulkan chosen in the file but not offered by the launcher
// runs on OpenGL.
std::string session_renderer(const HostOptions& opt, const TolvaneV4::UserSettings& u) {
    if (opt.renderer_given || !u.has_renderer) return opt.renderer;
    if (u.renderer == 0) return "software";
    if (u.renderer == 2) {
        if (host_renderer_choices() > 2) return "vulkan";
        std::printf("tolvane: settings requested Vulkan, but this game does not offer Vulkan in the launcher; using "
                    "OpenGL.\n");
    }
    return "opengl";
}

// The window's size: the settings' width with the height of the display
// aspect (4:3 unless the settings fix another), else 640 x 480.
void session_window_size(const TolvaneV4::UserSettings& u, int* w, int* h) {
    if (!u.has_window_width) return;
    const int aw = u.has_aspect_ratio ? u.aspect_w : 4, ah = u.has_aspect_ratio ? u.aspect_h : 3;
    *w = u.window_width;
    *h = int((int64_t(u.window_width) * ah + aw / 2) / aw);
}

// The members of the settings this program applies to video, aspect and the
// gamepad shortcuts.
void apply_user_settings(const TolvaneV4::UserSettings& u) {
    if (u.has_vsync) g_video_vsync = u.vsync;
    if (u.has_low_latency_input) g_low_latency_input = u.low_latency_input ? 1 : 0;
    if (u.has_render_thread) g_render_thread = u.render_thread ? 1 : 0;
    if (u.has_present_thread) g_present_thread = u.present_thread ? 1 : 0;
    if (u.has_frame_interpolation) g_frame_interpolation = u.frame_interpolation ? 1 : 0;
    if (u.has_frame_interpolation_fps) g_frame_interpolation_fps = u.frame_interpolation_fps;
    if (u.has_frame_generation) g_frame_generation = u.frame_generation ? 1 : 0;
    if (u.has_fov_scale) {
        if (std::isfinite(u.fov_scale) && u.fov_scale > 0 && u.fov_scale <= 8)
            g_fov_scale = u.fov_scale;
        else
            std::printf("tolvane: settings.toml [video] fov_scale %g ignored (must be > 0 and <= 8)\n", u.fov_scale);
    }
    if (u.has_aspect_ratio) psx_mod_set_fixed_display_aspect(unsigned(u.aspect_w), unsigned(u.aspect_h));
    if (u.has_adaptive_view && u.adaptive_view) psx_mod_set_adaptive_display_aspect(16, 9);
    int codes[4] = {settings_pad_code(u.rewind_pad, 1272), settings_pad_code(u.save_state_menu_pad, 2040),
                    settings_pad_code(u.fast_forward_pad, 1528), settings_pad_code(u.fast_forward_toggle_pad, 0)};
    host_set_pad_hotkeys(codes);
    if (u.has_fast_forward_speed) g_fast_forward_preference = psx_fast_forward_preference(u.fast_forward_speed);
    if (u.has_fast_forward_toggle) g_fast_forward_toggle_mode = u.fast_forward_toggle;
    if (u.has_auto_skip_fmv) g_auto_skip_fmv = u.auto_skip_fmv ? 1 : 0;
    if (u.has_volume) host_volume_set(u.volume);
}

// The title's movie-skip and frame-generation settings (before the player's settings, which may
// switch either).
void apply_title_fmv_skip(const TolvaneV4::RuntimeConfig& rt) {
    // Frame generation: the title's [video] choice until the player's settings say otherwise.
    g_frame_generation = rt.frame_generation ? 1 : 0;
    g_frame_generation_method = rt.frame_generation_method == 1 ? 1 : 0;
    g_auto_skip_fmv = rt.auto_skip_fmv ? 1 : 0;
    g_fmv_skip_no_xa = rt.fmv_skip_no_xa ? 1 : 0;
    g_fmv_skip_no_xa_hold = int(rt.fmv_skip_no_xa_hold);
    g_fmv_skip_total_table = rt.fmv_skip_total_table;
    g_fmv_skip_movie_id = rt.fmv_skip_movie_id;
    if (rt.fmv_skip_end_total > 0) g_fmv_skip_end_total = uint16_t(rt.fmv_skip_end_total);
}

// config.ini beside the executable, else in the working folder, else none:
// the hotkey map.
void load_hotkeys(const std::string& program_path) {
    std::string dir = exe_dir_from_argv(program_path);
    std::error_code ec;
    std::filesystem::path beside = std::filesystem::path(dir.empty() ? "." : dir) / "config.ini";
    if (std::filesystem::is_regular_file(beside, ec)) return host_keymap_load(beside.string().c_str());
    if (std::filesystem::is_regular_file("config.ini", ec)) return host_keymap_load("config.ini");
    host_keymap_load(nullptr);
}

// The disc tray's host hook: a change to another disc of the roster is
// remembered for this session and in settings.toml (re-read first, so the
// player's other keys stay as they are on disc), and said on screen.
std::filesystem::path s_settings_file;
std::string s_session_disc_path;
int s_session_disc = 0;

void session_disc_changed(void*, int disc, const char* path, int) {
    s_session_disc = disc;
    s_session_disc_path = path ? path : "";
    std::error_code ec;
    if (!s_settings_file.empty() && path) {
        TolvaneV4::UserSettings u;
        if (std::filesystem::is_regular_file(s_settings_file, ec)) u = TolvaneV4::load_user_settings(s_settings_file);
        if (!u.parse_failed) {
            u.has_disc_path = true;
            u.disc_path = TolvaneV4::relative_to_folder(path, s_settings_file.parent_path());
            u.has_disc_selected = true;
            u.disc_selected = disc;
            if (!TolvaneV4::save_user_settings(s_settings_file, u)) {
                std::fprintf(stderr, "tolvane: cannot save the disc choice in %s\n", s_settings_file.string().c_str());
                char text[48];
                std::snprintf(text, sizeof text, "Disc %d inserted (not saved in settings.toml)", disc);
                host_osd_push(text, 0);
                return;
            }
        }
    }
    char text[32];
    std::snprintf(text, sizeof text, "Disc %d inserted", disc);
    host_osd_push(text, 0);
}

// The VBlank callback: the host frame, then the test frame limit.
void session_vblank(void*) {
    // The failures found during start-up, once the window shows frames:
    // one after the other, each once the message before it is gone.
    if (!s_start_notices.empty() && sdl_window && !host_osd_message()[0]) {
        host_osd_push(s_start_notices.front().c_str(), kSettingsNoticeMs);
        s_start_notices.erase(s_start_notices.begin());
    }
    if (s_bios_unknown && !s_display_seen) {
        GpuDisplayInfo d;
        gpu_get_display_info(&d);
        s_display_seen = !d.display_disabled;
        if (!s_display_seen && s_frame_count == kNoPictureFrames) {
            std::fprintf(stderr, "tolvane: the BIOS image has shown no picture after %llu frames\n",
                         (unsigned long long)kNoPictureFrames);
            host_osd_push("This BIOS shows no picture: choose OpenBIOS in Settings", 30000);
        }
    }
    sdl_vblank_present();
    host_savestate_frame_done(s_frame_count);
    host_memcard_watch();
    if (s_test_pause_at && s_frame_count == s_test_pause_at) psx_host_pause_push("debug");
    if (s_test_max_frames && s_frame_count >= s_test_max_frames) {
        std::fprintf(stderr, "tolvane: test frame limit %llu reached\n", (unsigned long long)s_test_max_frames);
        session_exit(s_test_exit_on_done ? kHostExitGuestFailed : kHostExitOk);
    }
}

bool ends_with_ci(const std::string& s, const char* suffix) {
    size_t n = std::strlen(suffix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i]) return false;
    return true;
}

bool read_whole(const std::string& path, std::vector<uint8_t>* out, size_t limit) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    out->clear();
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        out->insert(out->end(), buf, buf + n);
        if (out->size() > limit) break;
    }
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

}  // namespace

// Each player's device, pad mode and stick dead zone from the settings, then
// the gamepads they name, and the JogCon force-feedback switch. What the
// settings leave unset for ports 1 and 2 the title's game.toml may give
// ([controller] modes and devices, else [runtime] controller).
void host_apply_players(const TolvaneV4::UserSettings& u, const TolvaneV4::GameConfig* game) {
    for (int i = 0; i < kPlayerSlots; ++i) {
        PlayerInput& p = g_players[i];
        std::string device = u.pad_device[i];
        int mode = u.pad_mode[i];
        if (game && i < 2) {
            const TolvaneV4::RuntimeConfig& rt = game->runtime;
            if (!u.has_pad_device[i] && (i == 0 ? rt.has_p1_device : rt.has_p2_device))
                device = i == 0 ? rt.p1_device : rt.p2_device;
            if (!u.has_pad_mode[i]) {
                if (rt.has_pad_modes)
                    mode = i == 0 ? rt.p1_mode : rt.p2_mode;
                else if (rt.has_controller)
                    mode = rt.controller == "digital" ? 2 : 1;
            }
        }
        player_input_apply_source(&p, device.c_str());
        p.mode = mode == 2 ? 2u : 1u;
        p.remembered_instance = -1;
    }
    controller_deadzone = u.deadzone < 0 ? 3277 : u.deadzone;
    for (int i = 0; i < kPlayerSlots; ++i)
        g_players[i].deadzone = u.pad_deadzone[i] < 0 ? controller_deadzone : u.pad_deadzone[i];
    controller_deadzone = g_players[0].deadzone;
    refresh_player_devices();
    psx_jogcon_ffb_set_player_enabled(u.jogcon_force_feedback ? 1 : 0);
}

// Guest RAM for the clock-scale predicates, read as the guest would.
static int guest_ram_reader(uint64_t addr, uint64_t size) {
    const uint32_t a = uint32_t(addr);
    if (size == 1) return int(psx_read_byte(a));
    if (size == 2) return int(psx_read_half(a));
    return int(psx_read_word(a));
}

// The title's [runtime] and [timing] choices for the CD-ROM drive, idle-loop
// skipping and the guest clock scale. The drive's routes are registered after
// its reset.
void host_apply_title_runtime(const TolvaneV4::RuntimeConfig& rt) {
    if (rt.render_thread) g_render_thread = 1;
    if (rt.present_thread) g_present_thread = 1;
    if (rt.dynamic_resolution) g_video_dynres = 1;
    g_video_dynres_min = rt.dynamic_resolution_min;
    if (rt.has_disc_speed) {
        const std::string& v = rt.disc_speed;
        const int divisor = v == "instant" ? 0 : v == "4x" ? 4 : v == "2x" ? 2 : 1;
        cdrom_set_speed(divisor);
        cdrom_set_game_speed(divisor);
    }
    if (rt.has_instant_max_per_frame) cdrom_set_instant_rate(rt.instant_max_per_frame);
    for (const TolvaneV4::RuntimeConfig::WarmCdRoute& r : rt.warm_cd_routes) {
        std::vector<int32_t> entries(r.lbas.begin(), r.lbas.end());
        cdrom_register_warm_route(int32_t(r.arm_lba), entries.data(), int(entries.size()), r.instant_max_per_frame);
    }
    // PSX_IDLE_SKIP, when set, decides; else the title's switch.
    if (rt.idle_skip && !std::getenv("PSX_IDLE_SKIP")) g_idle_skip_enabled = 1;

    uint32_t scale = rt.guest_cycle_scale;
    const bool from_env = psx_guest_cycle_scale_env(&scale) != 0;
    psx_guest_cycle_scale_ram_gate_clear();
    psx_guest_cycle_scale_set(scale);
    psx_guest_cycle_scale_set_gated(rt.guest_cycle_scale_gated ? 1 : 0);
    g_psx_gcs_batch = rt.guest_cycle_scale_batch ? 1 : 0;
    psx_guest_cycle_scale_set_ram_reader(guest_ram_reader);
    for (const TolvaneV4::RuntimeConfig::CycleScaleGate& g : rt.guest_cycle_scale_gate)
        psx_guest_cycle_scale_ram_gate_add(g.addr, g.size, g.mask, g.value);
    const uint32_t n = psx_guest_cycle_scale_config();
    if (n > 1)
        std::printf("[timing] guest_cycle_scale %u%s%s (instructions charge 1/%u of their guest cycles; "
                    "VBlank/timers/CD/SPU/DMA unchanged)\n",
                    n, from_env ? " (PSX_GUEST_CYCLE_SCALE)" : "",
                    rt.guest_cycle_scale_gated || !rt.guest_cycle_scale_gate.empty() ? " gated" : "", n);
}

uint64_t host_frame_count() { return s_frame_count; }

static std::string s_game_config_path;
const char* host_game_config_path() { return s_game_config_path.empty() ? nullptr : s_game_config_path.c_str(); }

static void idle_host_write(uint32_t addr, uint32_t value) { psx_write_word(addr, value); }

bool host_parse_command_line(int argc, char** argv, HostOptions* o, std::string* err) {
    // --setup-selfcheck never gets here: the code-generation host answers it
    // before anything else is set up.
    // Options accepted but not honoured by this build (none at present).
    static const char* const kUnavailable[] = {""};
    std::vector<std::string> positional;
    // The folder of the executable itself, never the one it was started from.
    o->program_path = plat_program_path(argc > 0 ? argv[0] : nullptr);
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string* dst) {
            if (i + 1 >= argc) {
                if (err) *err = "option " + a + " needs a value";
                return false;
            }
            *dst = argv[++i];
            return true;
        };
        if (a == "--disc") {
            if (!value(&o->disc)) return false;
        } else if (a == "--bios") {
            if (!value(&o->bios)) return false;
        } else if (a == "--game") {
            if (!value(&o->game)) return false;
        } else if (a == "--renderer") {
            if (!value(&o->renderer)) return false;
            o->renderer_given = true;
            if (o->renderer != "software" && o->renderer != "opengl" && o->renderer != "vulkan") {
                if (err) *err = "--renderer must be software, opengl or vulkan (got \"" + o->renderer + "\")";
                return false;
            }
        } else if (a == "--memcard-dir") {
            if (!value(&o->memcard_dir)) return false;
        } else if (a == "--window-title") {
            if (!value(&o->window_title)) return false;
            o->window_title_given = true;
        } else if (a == "--debug-port") {
            std::string v;
            if (!value(&v)) return false;
            char* end = nullptr;
            long port = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end || port < 1 || port > 65535) {
                if (err) *err = "--debug-port must be a port number 1..65535 (got \"" + v + "\")";
                return false;
            }
            o->debug_port = int(port);
        } else if (a == "--headless") {
            o->headless = true;
        } else if (a == "--headless-opengl") {
            o->headless = true;
            o->headless_opengl = true;
        } else if (a == "--game-mode" || a == "--no-game-mode") {
            o->game_mode = a == "--game-mode" ? 1 : 0;
        } else if (a == "--launcher") {
            o->launcher = true;
        } else if (a == "--no-launcher") {
            o->no_launcher = true;
        } else if (a == "--hidden-window") {
            o->hidden_window = true;
        } else if (a == "--netplay") {
            o->netplay = true;
        } else if (a == "--net-slot" || a == "--net-input-player" || a == "--net-delay") {
            std::string v;
            if (!value(&v)) return false;
            char* end = nullptr;
            errno = 0;
            const long n = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end || errno == ERANGE || n < INT32_MIN || n > INT32_MAX) {
                if (err) *err = a + " must be a whole number (got \"" + v + "\")";
                return false;
            }
            if (a == "--net-slot") {
                o->net_slot = int(n);
                o->has_net_slot = true;
            } else if (a == "--net-input-player") {
                o->net_input_player = int(n);
                o->has_net_input_player = true;
            } else {
                o->net_delay = int(n);
                o->has_net_delay = true;
            }
        } else if (a == "--net-session-id") {
            std::string v;
            if (!value(&v)) return false;
            char* end = nullptr;
            errno = 0;
            const unsigned long long n = std::strtoull(v.c_str(), &end, 10);
            if (v.empty() || v[0] == '-' || *end || errno == ERANGE || n > 0xFFFFFFFFull) {
                if (err) *err = "--net-session-id must be a number 0..4294967295 (got \"" + v + "\")";
                return false;
            }
            o->net_session_id = uint32_t(n);
            o->has_net_session_id = true;
        } else if (a == "--net-bind" || a == "--net-peer") {
            std::string v;
            if (!value(&v)) return false;
            // The match keeps endpoints of at most 63 characters; a longer
            // one is refused rather than cut into another address.
            if (v.size() > 63) {
                if (err) *err = a + " must be at most 63 characters (address:port)";
                return false;
            }
            if (a == "--net-bind") {
                o->net_bind = v;
                o->has_net_bind = true;
            } else {
                o->net_peer = v;
                o->has_net_peer = true;
            }
        } else if (a == "--net-key-file") {
            if (!value(&o->net_key_file)) return false;
            if (o->net_key_file.empty()) {
                if (err) *err = "--net-key-file needs a file";
                return false;
            }
        } else if (a == "--net-open-match") {
            o->net_open_match = true;
        } else if (a == "--netplay-query") {
            if (!value(&o->netplay_query)) return false;
            if (o->netplay_query.empty()) {
                if (err) *err = "--netplay-query needs a file";
                return false;
            }
        } else if (a == "--launcher-disc-check") {
            o->launcher_disc_check = true;
        } else if (a == "--audit-mod-plugins") {
            o->audit_mod_plugins = true;
            while (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0) o->audit_mod_plugin_folders.push_back(argv[++i]);
        } else if (!a.empty() && a[0] == '-' && a.size() > 1) {
            bool known = false;
            for (const char* u : kUnavailable)
                if (*u && a == u) known = true;
            if (!known) {
                if (err) *err = "unknown option " + a;
                return false;
            }
            o->unavailable.push_back(a);
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() > 2) {
        if (err) *err = "too many arguments (expected a disc and optionally a BIOS image)";
        return false;
    }
    if (!positional.empty()) {
        if (!o->disc.empty()) {
            if (err) *err = "the disc is given twice (positional and --disc)";
            return false;
        }
        o->disc = positional[0];
    }
    if (positional.size() == 2) {
        if (!o->bios.empty()) {
            if (err) *err = "the BIOS is given twice (positional and --bios)";
            return false;
        }
        o->bios = positional[1];
    }
    return true;
}

std::string host_system_cnf_boot_path(const std::string& text) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string line = trim_copy(text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
        pos = nl == std::string::npos ? text.size() : nl + 1;
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = trim_copy(line.substr(0, eq));
        for (char& c : key) c = char(std::toupper(static_cast<unsigned char>(c)));
        if (key != "BOOT") continue;
        std::string v = trim_copy(line.substr(eq + 1));
        // "cdrom:\DIR\NAME.EXE;1" -> "DIR/NAME.EXE"
        size_t colon = v.find(':');
        if (colon != std::string::npos) v = v.substr(colon + 1);
        size_t semi = v.find(';');
        if (semi != std::string::npos) v = v.substr(0, semi);
        for (char& c : v)
            if (c == '\\') c = '/';
        while (!v.empty() && v[0] == '/') v.erase(0, 1);
        // A BOOT line that names a parent folder is not a disc path.
        if (v.empty() || v.find("..") != std::string::npos) return "";
        return v;
    }
    return "";
}

bool host_read_boot_image(const std::string& path, BootImage* out, std::string* err) {
    std::error_code ec;
    if (path.empty()) {
        *err = "no disc given: pass a disc image (.cue, .iso, .chd) or a PS-X EXE";
        return false;
    }
    if (!std::filesystem::exists(path, ec)) {
        *err = "disc not found: " + path;
        return false;
    }
    out->source = path;
    out->boot_name.clear();
    // A bare executable starts directly.
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *err = "cannot read " + path;
        return false;
    }
    char magic[8] = {};
    size_t got = std::fread(magic, 1, 8, f);
    std::fclose(f);
    if ((got == 8 && std::memcmp(magic, "PS-X EXE", 8) == 0) || ends_with_ci(path, ".exe") ||
        ends_with_ci(path, ".psexe")) {
        if (!read_whole(path, &out->exe, 8u << 20)) {
            *err = "cannot read " + path;
            return false;
        }
        return true;
    }
    PS1::ISOReader reader;
    std::string why;
    if (!reader.Open(path, &why)) {
        *err = "cannot open disc image " + path + (why.empty() ? "" : ": " + why);
        return false;
    }
    if (!reader.ParseVolumeDescriptor()) {
        *err = "disc image " + path + " has no readable ISO-9660 file system";
        return false;
    }
    uint64_t cnf_size = reader.GetFileSize("SYSTEM.CNF");
    if (cnf_size == 0 || cnf_size > 4096) {
        *err = "disc image " + path + " has no SYSTEM.CNF (not a PlayStation disc?)";
        return false;
    }
    std::string cnf(size_t(cnf_size), '\0');
    if (reader.ReadFile("SYSTEM.CNF", reinterpret_cast<uint8_t*>(cnf.data()), cnf_size) != cnf_size) {
        *err = "cannot read SYSTEM.CNF on " + path;
        return false;
    }
    std::string boot = host_system_cnf_boot_path(cnf);
    if (boot.empty()) {
        *err = "SYSTEM.CNF on " + path + " has no usable BOOT line";
        return false;
    }
    uint64_t size = reader.GetFileSize(boot);
    if (size == 0 || size > (8u << 20)) {
        *err = "boot executable " + boot + " named by SYSTEM.CNF is missing on " + path;
        return false;
    }
    out->exe.assign(size_t(size), 0);
    if (reader.ReadFile(boot, out->exe.data(), size) != size) {
        *err = "cannot read the boot executable " + boot + " from " + path;
        return false;
    }
    out->boot_name = boot;
    return true;
}

bool host_read_bios(const std::string& path, std::vector<uint8_t>* image, std::string* err) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        *err = "BIOS image not found: " + path;
        return false;
    }
    uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) {
        *err = "cannot read BIOS image " + path;
        return false;
    }
    if (size != kBiosImageBytes) {
        *err = "BIOS image " + path + " is " + std::to_string(size) + " bytes; a console BIOS is 524288 bytes";
        return false;
    }
    if (!read_whole(path, image, kBiosImageBytes) || image->size() != kBiosImageBytes) {
        *err = "cannot read BIOS image " + path;
        return false;
    }
    return true;
}

namespace {

// A BIOS given as a file that matches no backend: its identity, no kernel
// window, no anchors, and the built-in backend's dispatch (the interpreter).
BiosImageDesc s_file_bios_image;
std::string s_file_bios_sha256;
BiosBackendDesc s_file_bios_backend;

// The backend whose image is this one (same size, CRC-32 and SHA-256), or
// a file backend made for it.
BiosBackendDesc* backend_for_image(const std::vector<uint8_t>& image) {
    uint32_t crc = crc32_compute(image.data(), image.size());
    uint8_t digest[32];
    psx_sha256_compute(image.data(), image.size(), digest);
    std::string sha = psx_sha256_hex(digest);
    for (uint32_t i = 0; BiosBackendDesc* b = psx_bios_registry_at(i); ++i) {
        const BiosImageDesc* d = b->image;
        if (d && d->size == image.size() && d->crc32 == crc && d->sha256 && sha == d->sha256) return b;
    }
    // The word sum is the memory map's own, filled in once the image is in ROM.
    s_file_bios_sha256 = sha;
    s_file_bios_image = BiosImageDesc{0, 0, 0, 0, 0, uint32_t(image.size()), crc, 0, s_file_bios_sha256.c_str(),
                                      "FILE", 0, 0};
    BiosBackendDesc* builtin = psx_bios_bundled();
    s_file_bios_backend = BiosBackendDesc{&s_file_bios_image, builtin ? builtin->dispatch : nullptr,
                                          builtin ? builtin->dispatch_call : nullptr, nullptr, 0, nullptr, 0};
    return &s_file_bios_backend;
}

// A known retail image given with --bios: the backend of its native module
// when one is cached beside the executable (never built here); otherwise the
// reason is printed and null returned, and the image is handled as any other.
BiosBackendDesc* host_check_bios(const std::string& path, const std::vector<uint8_t>& image,
                                 const std::string& exe_dir) {
    const char* label = psx_bios_module_known_id(crc32_compute(image.data(), image.size()), uint32_t(image.size()));
    if (!label) return nullptr;
    char why[512];
    BiosBackendDesc* b = psx_bios_module_acquire(path.c_str(), exe_dir.c_str(), 0, why, sizeof why);
    if (!b) std::fprintf(stderr, "tolvane: BIOS %s is the %s image; its native backend: %s\n", path.c_str(), label, why);
    return b;
}

// The executable the host starts: its header and image, loaded into RAM and
// entered as Exec enters one (gp, sp and fp from the header, a0 = a1 = 0).
const Tolvane::PS1Executable* s_exec;
std::string s_exec_name;

void load_exe(CPUState* ctx, const Tolvane::PS1Executable& exe) {
    const Tolvane::PS1ExeHeader& h = exe.header;
    // The parser refused anything past RAM; the copy and the clear stay
    // inside it all the same.
    uint8_t* ram = memory_get_ram_ptr();
    const uint32_t ram_bytes = memory_get_ram_size();
    uint32_t base = h.text_addr & (ram_bytes - 1);
    std::memcpy(ram + base, exe.image.data(), std::min<size_t>(exe.image.size(), ram_bytes - base));
    uint32_t bss = h.bss_addr & (ram_bytes - 1);
    if (h.bss_size) std::memset(ram + bss, 0, std::min<uint32_t>(h.bss_size, ram_bytes - bss));
    // The mod plan's executable writes, now that the code is in RAM.
    mod_runtime_on_executable_loaded();
    ctx->pc = h.initial_pc;
    ctx->r[28] = h.initial_gp;
    uint32_t sp = h.stack_base ? h.stack_base + h.stack_offset : 0x801FFFF0u;
    ctx->r[29] = sp;
    ctx->r[30] = sp;
}

// At the BIOS's shell entry: the executable given on the command line runs
// in place of the shell, started as the kernel starts a disc's boot
// executable: with interrupts on (IEc, and IM2 the kernel leaves set), as
// its ExitCriticalSection before the load leaves them.
void shell_exec(CPUState* ctx) {
    if (!s_exec) return;
    load_exe(ctx, *s_exec);
    ctx->r[4] = 0;
    ctx->r[5] = 0;
    ctx->r[31] = ctx->pc;
    ctx->cop0[kCop0Sr] |= 0x401u;
    std::fprintf(stderr, "tolvane: %s started at 0x%08X after the BIOS kernel's init (%llu guest cycles)\n",
                 s_exec_name.c_str(), ctx->pc, (unsigned long long)psx_cycle_count);
}

}  // namespace

int host_run_mod_plugin_audit(const HostOptions& opt) {
    const std::vector<std::filesystem::path> folders(opt.audit_mod_plugin_folders.begin(),
                                                     opt.audit_mod_plugin_folders.end());
    const TolvaneV4::ModPluginAudit a = TolvaneV4::mod_audit_registered_plugins(folders);
    std::printf("mod plugin audit: %zu manifest(s), %zu declared id(s), %zu registered id(s)\n", a.manifests,
                a.declared.size(), mod_registered_plugin_ids().size());
    for (const std::string& e : a.errors) std::printf("  manifest error: %s\n", e.c_str());
    for (const std::string& id : a.undeclared) std::printf("  UNDECLARED (can never run): %s\n", id.c_str());
    const bool pass = !folders.empty() && a.errors.empty() && a.undeclared.empty();
    std::printf("mod plugin audit: %s\n", pass ? "PASS" : "FAIL");
    std::fflush(stdout);
    return pass ? 0 : 1;
}

void host_mods_init(const std::string& program_path, const TolvaneV4::GameConfig* game) {
    const std::string exe_dir = exe_dir_from_argv(program_path);
    mod_runtime_init(exe_dir.empty() ? "." : exe_dir.c_str());
    TolvaneV4::mod_runtime_set_hide_hidden_features(game && game->runtime.hide_hidden_mod_features);
    mod_runtime_set_title(game ? game->id : std::string(),
                          [](const std::string& path, std::vector<uint8_t>* exe, bool* is_disc, std::string* err) {
                              BootImage image;
                              std::string why;
                              if (!host_read_boot_image(path, &image, &why)) {
                                  if (err) *err = why;
                                  return false;
                              }
                              if (exe) *exe = std::move(image.exe);
                              if (is_disc) *is_disc = !image.boot_name.empty();
                              return true;
                          });
}

int host_run_session(const HostOptions& opt) {
    // Crash handling (installed by the process entry; once only): from here
    // on SIGINT and SIGTERM ask for an orderly end at the next frame, faults
    // and aborts leave the last-run report, and so does the normal exit.
    psx_crash_trace_install_handlers();
    // Which program this is: peers of a match must print the same line.
    std::printf("tolvane: execution=%s identity=%s\n", psx_dispatch_tables_empty() ? "interpreter" : "translated",
                psx_build_identity());
    std::fflush(stdout);
    for (const std::string& u : opt.unavailable) {
        std::fprintf(stderr, "tolvane: %s is not available in this build\n", u.c_str());
    }
    if (!opt.unavailable.empty()) return kHostExitUnavailable;
    // The BIOS: --bios FILE, else the built-in image.
    static std::vector<uint8_t> bios_file;
    if (!opt.bios.empty()) {
        std::string why;
        if (!host_read_bios(opt.bios, &bios_file, &why)) {
            std::fprintf(stderr, "tolvane: %s\n", why.c_str());
            return kHostExitBios;
        }
    }
    // game.toml, when given, is read whole before anything starts: a file
    // with an error stops the start with its message.
    static TolvaneV4::GameConfig game;
    bool have_game = false;
    if (!opt.game.empty()) {
        try {
            game = TolvaneV4::load_game_config(opt.game);
            have_game = true;
            s_game_config_path = game.config_path.string();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "tolvane: %s: %s\n", opt.game.c_str(), e.what());
            return kHostExitConfig;
        }
    }
    // The player's settings: memory cards, players, video and shortcuts.
    static std::filesystem::path settings_folder;
    static TolvaneV4::UserSettings settings;
    settings = load_player_settings(opt.program_path, &settings_folder);
    s_settings_file = settings_folder / "settings.toml";
    // The netplay screens keep the player's identity in the same file.
    host_launcher_set_identity_paths(s_settings_file.string(), opt.program_path);
    ae_rui_set_sidecar_paths(opt.program_path.c_str());
    // Game options declared beside game.toml persist in a values file named
    // after the title's disc serial; they are saved at process exit.
    if (have_game) {
        std::filesystem::path decl = std::filesystem::path(opt.game).parent_path() / "game_options.toml";
        std::vector<TolvaneV4::GameOptionDef> defs;
        try {
            defs = TolvaneV4::load_game_options(decl);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "tolvane: %s: %s\n", decl.string().c_str(), e.what());
            return kHostExitConfig;
        }
        if (!defs.empty()) {
            // The tables outlive start-up: the options module keeps pointers.
            static std::vector<TolvaneV4::GameOptionDef> keep;
            static std::vector<uint32_t> addrs;
            static std::vector<uint8_t> sizes;
            static std::vector<int32_t> mins, maxs;
            static std::vector<const char*> names;
            keep = std::move(defs);
            for (const auto& d : keep) {
                addrs.push_back(d.addr);
                sizes.push_back(uint8_t(d.size));
                mins.push_back(d.has_range ? int32_t(d.min) : INT32_MIN);
                maxs.push_back(d.has_range ? int32_t(d.max) : INT32_MAX);
                names.push_back(d.name.c_str());
            }
            std::string stem = game.disc_serials.empty() ? "game" : game.disc_serials.front();
            static std::string values;
            values = (std::filesystem::path(opt.memcard_dir.empty() ? "." : opt.memcard_dir) / (stem + ".options")).string();
            game_options_configure(values.c_str(), addrs.data(), sizes.data(), names.data(), mins.data(), maxs.data(),
                                   int(addrs.size()));
            std::fprintf(stderr, "tolvane: game options persistence armed (%d field(s)) -> %s\n", int(addrs.size()),
                         values.c_str());
            std::atexit(game_options_save_now);
        }
    }
    // The player's mods: the catalogue in the mods folder beside the
    // program and the selection in its state.toml. A catalogue or selection
    // that cannot be read is reported, and the run goes on without mods.
    host_mods_init(opt.program_path, have_game ? &game : nullptr);
    // The text translation's tables live in the title's folder: that of
    // game.toml, else of the disc image or executable. Its language is the
    // player's, else the title's default.
    {
        std::error_code ec;
        const std::filesystem::path base =
            have_game ? game.config_path.parent_path() : std::filesystem::absolute(opt.disc, ec).parent_path();
        s_xlate_language = settings.has_language || !have_game ? settings.language : game.runtime.language;
        text_xlate_init(base.string().c_str(), s_xlate_language.c_str());
    }
    BootImage boot;
    std::string why;
    if (!host_read_boot_image(opt.disc, &boot, &why)) {
        std::fprintf(stderr, "tolvane: %s\n", why.c_str());
        return kHostExitNoDisc;
    }
    // The player's mods for this title: the plan is resolved and committed
    // now, before the RAM size request (a plan may ask for 8 MB) and the
    // devices. A plan that fails stops the start: playing on without the
    // mods the player chose would hide the failure.
    if (!mod_runtime_commit_plan(boot.boot_name.empty() ? std::string() : boot.source, boot.exe, opt.netplay))
        return kHostExitUnavailable;
    mod_runtime_set_plan_refused_handler([] { host_session_end(kHostExitUnavailable); });
    // A plan's derived disc is mounted and booted in place of the stock one.
    if (const std::string derived = mod_runtime_mounted_disc(); !derived.empty()) {
        if (!host_read_boot_image(derived, &boot, &why)) {
            std::fprintf(stderr, "tolvane: mod plan: derived disc %s: %s\n", derived.c_str(), why.c_str());
            return kHostExitUnavailable;
        }
        std::fprintf(stderr, "tolvane: mod plan mounts the derived disc %s\n", derived.c_str());
    }
    // The header must fit the RAM this run has (the size request is known now).
    psx_ram_apply_size_request();
    auto exe = Tolvane::PS1ExeParser::parse_buffer(boot.exe, why, memory_get_ram_size());
    if (!exe) {
        std::string shown = boot.boot_name.empty() ? boot.source : boot.source + " (" + boot.boot_name + ")";
        std::fprintf(stderr, "tolvane: %s is not a usable PS-X EXE: %s\n", shown.c_str(), why.c_str());
        return kHostExitBadExe;
    }

    g_headless = opt.headless ? 1 : 0;
    const char* v = std::getenv("PSX_TEST_EXIT_ON_DONE");
    s_test_exit_on_done = v && std::strcmp(v, "1") == 0;
    v = std::getenv("PSX_TEST_MAX_FRAMES");
    s_test_max_frames = v ? std::strtoull(v, nullptr, 10) : 0;
    v = std::getenv("PSX_TEST_PAUSE_AT_FRAME");
    s_test_pause_at = v ? std::strtoull(v, nullptr, 10) : 0;

    // The BIOS: the built-in backend and image, or the file's.
    static std::string shown;
    shown = boot.boot_name.empty() ? boot.source : boot.source + " (" + boot.boot_name + ")";
    BiosBackendDesc* bios = psx_bios_bundled();
    if (!bios_file.empty()) {
        std::string exe_dir = exe_dir_from_argv(opt.program_path);
        bios = host_check_bios(opt.bios, bios_file, exe_dir.empty() ? "." : exe_dir);
        if (!bios) bios = backend_for_image(bios_file);
    }
    const uint8_t* rom = bios_file.empty() ? psx_bios_builtin_rom_image() : bios_file.data();
    if (!bios || !psx_bios_activate(bios)) {
        std::fprintf(stderr, "tolvane: the translated image has no BIOS backend\n");
        return kHostExitBios;
    }
    if (!bios_file.empty()) {
        char crc[16];
        std::snprintf(crc, sizeof crc, "%08X", bios->image->crc32);
        if (bios == &s_file_bios_backend)
            std::fprintf(stderr, "tolvane: BIOS %s (CRC-32 %s) matches no backend: it runs in the interpreter from its reset vector\n",
                         opt.bios.c_str(), crc);

        else
            std::fprintf(stderr, "tolvane: BIOS %s is the %s image\n", opt.bios.c_str(), bios->image->image_id);
    }
    s_bios_unknown = bios == &s_file_bios_backend;
    s_display_seen = false;
    // Guest memory, clock and devices.
    static CPUState ctx;
    psx_cpu_context_init(&ctx);
    if (rom) memory_init_rom(rom);
    else memory_init(nullptr);
    if (bios == &s_file_bios_backend) {
        s_file_bios_image.word_sum = memory_get_bios_checksum();
        psx_bios_image.word_sum = s_file_bios_image.word_sum;
    }
    memory_set_sr_ptr(&ctx.cop0[kCop0Sr]);
    psx_irq_set_cause_ptr(&ctx.cop0[kCop0Cause]);
    psx_video_timing_set_pal(0);
    psx_cycles_reset_for_boot();
    psx_netplay_cold_reset();
    interrupts_init();
    timers_init();
    dma_init();
    psx_icache_reset();
    gpu_init();
    g_gpu_vram_upload_hook = text_xlate_vram_upload;
    mdec_init();
    cdrom_init(boot.boot_name.empty() ? nullptr : boot.source.c_str());  // mount the disc that booted
    if (have_game) host_apply_title_runtime(game.runtime);
    if (have_game) session_widescreen_tables(game);
    // The roster is known now: the tray's hook and the fallback disc menu.
    psx_disc_tray_set_host_hook(session_disc_changed, nullptr);
    psx_runtime_menu_init();
    sio_init();
    spu_init();
    const std::string card_folder = session_memory_cards(opt, settings, settings_folder, have_game ? &game : nullptr);
    debug_server_set_cpu(&ctx);
    {
        // The shader folders post_shader may read: the program's presets
        // and the folder of the title's own post_shader.
        const std::string exe_dir = exe_dir_from_argv(opt.program_path);
        std::string folders[2] = {(exe_dir.empty() ? std::string(".") : exe_dir) + "/assets/shaders", ""};
        if (have_game && !game.runtime.post_shader.empty()) folders[1] = game.runtime.post_shader.parent_path().string();
        const char* list[2] = {folders[0].c_str(), folders[1].c_str()};
        debug_server_set_shader_folders(list, 2);
    }
    // The port: --debug-port, else game.toml's [runtime] debug_port, else the default.
    int debug_port = opt.debug_port > 0 ? opt.debug_port : 0;
    if (debug_port == 0 && have_game && game.runtime.has_debug_port) debug_port = game.runtime.debug_port;
    debug_server_apply_request(debug_port);

    // The boot executable: with a BIOS that has a shell entry the CPU starts
    // at the reset vector and the executable runs in place of the shell;
    // else it starts directly.
    s_exec = &*exe;
    s_exec_name = shown;
    // The game proper starts when the title's entry is first entered.
    fntrace_set_game_range(exe->header.initial_pc, 0);
    const bool via_bios = rom && (psx_bios_image.shell_entry != 0 || !boot.boot_name.empty());
    if (via_bios) {
        ctx.pc = 0xBFC00000u;
        ctx.cop0[kCop0Sr] = 0x00400000u;  // reset: exception vectors in ROM
        if (boot.boot_name.empty())
            std::fprintf(stderr, "tolvane: BIOS boot (%s), then %s\n", psx_bios_image.image_id, shown.c_str());
        else
            std::fprintf(stderr, "tolvane: BIOS boot (%s) of the disc %s\n", psx_bios_image.image_id, shown.c_str());
    } else {
        load_exe(&ctx, *exe);
        std::fprintf(stderr, "tolvane: direct start of %s at 0x%08X\n", shown.c_str(), exe->header.initial_pc);
    }

    // SDL, window and input.
    // Headless runs have no video, but for the OpenGL renderer's hidden
    // window with --headless-opengl.
    if (g_headless) {
        if (!opt.headless_opengl) setenv("SDL_VIDEODRIVER", "dummy", 0);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
    }
    sdl3::SetHintWithPriority("SDL_NO_SIGNAL_HANDLERS", "1", true);  // the session handles them
    sdl3::SetHintWithPriority("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1", true);
    sdl3::SetHintWithPriority("SDL_JOYSTICK_HIDAPI", "1", true);
    sdl3::SetHintWithPriority("SDL_JOYSTICK_RAWINPUT", "0", true);
    sdl3::SetHintWithPriority("SDL_JOYSTICK_HIDAPI_XBOX", "1", true);
    // Enhanced PS4/PS5 reports (needed for their rumble) under SDL2's names.
    sdl3::SetHintWithPriority("SDL_JOYSTICK_HIDAPI_PS4_RUMBLE", "1", true);
    sdl3::SetHintWithPriority("SDL_JOYSTICK_HIDAPI_PS5_RUMBLE", "1", true);
    if (!sdl3::Init(sdl3::kInitVideo | sdl3::kInitGamepad | sdl3::kInitEvents)) {
        std::fprintf(stderr, "tolvane: cannot start SDL: %s\n", sdl3::GetError());
        return kHostExitNoWindow;
    }
    // Video settings: the renderer asked for (the software one unless OpenGL
    // starts); the internal scale is fixed for the session.
    const std::string renderer = session_renderer(opt, settings);
    const bool want_opengl = renderer == "opengl" || opt.headless_opengl;
    g_video_renderer = want_opengl ? kGrBackendOpenGl : 0;
    g_ws_adaptive_max_num = 16;  // adaptive view widens up to 16:9
    g_ws_adaptive_max_den = 9;
    if (have_game) {
        apply_title_fmv_skip(game.runtime);
        // The title's scanline look ([video] scanlines and scanline_strength).
        g_title_look[1] = game.runtime.scanlines ? 1 : 0;
        g_title_look[2] = int(std::lround(game.runtime.scanline_strength * 100.0));
    }
    apply_user_settings(settings);
    host_video_read_environment();
    if (const char* v = std::getenv("PSX_VSYNC")) g_video_vsync = std::atoi(v);
    {
        // The built-in mods' resolution request, then the scale for it.
        host_resolution_request_at_start();
        psx_host_enh_set_resolution_applier(host_resolution_apply_live);
        psx_host_enh_set_live_applier(host_look_apply_live);
        int lines = psx_sdl_display_pixel_height(nullptr);
        if (g_video_match_max_lines > 0 && lines > g_video_match_max_lines) lines = g_video_match_max_lines;
        apply_internal_resolution(lines);
        if (g_video_scale < 1) g_video_scale = 1;
        if (g_video_scale > 1 && !want_opengl) software_scale_apply();
        g_video_requested_scale = g_video_scale;
        int req = effective_internal_resolution();
        if (req != 0) {
            const char* label = psx_ir_label(req);
            char lines_text[16];
            std::snprintf(lines_text, sizeof lines_text, "%d lines", req);
            std::printf("tolvane: internal resolution %s: %d px -> %dx requested (supersample %.3gx)\n",
                        label ? label : lines_text, lines, g_video_scale, g_video_ss_milli / 1000.0);
        }
    }
    session_host_look();
    spu_shadow_set_enabled(g_audio_spu_hq != 0);
    if (g_audio_spu_hq) std::printf("tolvane: SPU float-shadow enabled (verified-enhancement)\n");
    if (opt.headless_opengl) {
        // A hidden window that only carries the renderer's context.
        sdl3::GL_SetCoreAttributes();
        sdl_window = sdl3::CreateWindow(opt.window_title.c_str(), kWindowWidth, kWindowHeight,
                                        sdl3::kWindowCreateHidden | sdl3::kWindowCreateOpenGL);
        if (sdl_window) session_start_opengl(sdl_window);
        else std::fprintf(stderr, "tolvane: cannot create the OpenGL window: %s\n", sdl3::GetError());
        if (!g_gl_active) {
            // The software renderer draws; no window is needed for it.
            if (sdl_window) sdl3::DestroyWindow(sdl_window);
            sdl_window = nullptr;
            session_software_after_opengl();
        }
    }
    if (!g_headless) {
        uint32_t flags = sdl3::kWindowCreateResizable | (opt.hidden_window ? uint32_t(sdl3::kWindowCreateHidden) : 0u);
        const std::string& title = !opt.window_title_given && have_game && game.runtime.has_window_title
                                       ? game.runtime.window_title
                                       : opt.window_title;
        const bool want_vulkan = renderer == "vulkan";
        int window_w = kWindowWidth, window_h = kWindowHeight;
        session_window_size(settings, &window_w, &window_h);
        if (want_vulkan)
            sdl_window = sdl3::CreateWindow(title.c_str(), window_w, window_h, flags | sdl3::kWindowCreateVulkan);
        if (want_opengl) {
            sdl3::GL_SetCoreAttributes();
            sdl_window = sdl3::CreateWindow(title.c_str(), window_w, window_h, flags | sdl3::kWindowCreateOpenGL);
        }
        // Without a Vulkan driver SDL refuses such a window: a plain one, and
        // the init below says why Vulkan is missing.
        if (!sdl_window) sdl_window = sdl3::CreateWindow(title.c_str(), window_w, window_h, flags);
        if (sdl_window && want_vulkan) session_start_vulkan(sdl_window);
        if (sdl_window && want_opengl) {
            session_start_opengl(sdl_window);
            if (!g_gl_active) session_software_after_opengl();
        }
        if (!sdl_window || (!g_vk_active && !g_gl_active && ensure_sw_sdl_present() != 0)) {
            std::fprintf(stderr, "tolvane: cannot create the window: %s (use --headless without a display)\n",
                         sdl3::GetError());
            session_shutdown();
            return kHostExitNoWindow;
        }
        psx_apply_window_icon(sdl_window, opt.program_path.c_str());
        // The player's window mode; a hidden test window stays as it is.
        if (settings.has_fullscreen && settings.fullscreen != 0 && !opt.hidden_window &&
            psx_window_fullscreen_set(sdl_window, settings.fullscreen) != 0)
            std::fprintf(stderr, "tolvane: fullscreen failed: %s\n", sdl3::GetError());
        if (!s_settings_warning.empty() && !opt.hidden_window)
            sdl3::ShowWarningBox("Settings file ignored", wrap_lines(s_settings_warning, kWarningBoxColumns).c_str(),
                                 sdl_window);
        if (!s_settings_notice.empty()) host_osd_push(s_settings_notice.c_str(), kSettingsNoticeMs);
        GameModeEnvironment gm;
        gm.explicit_setting = std::getenv("PSX_GAME_MODE");
        gm.desktop = std::getenv("XDG_CURRENT_DESKTOP");
        gm.gamescope_display = std::getenv("GAMESCOPE_WAYLAND_DISPLAY");
        gm.gamepad_ui = std::getenv("SteamGamepadUI");
        gm.command_line = opt.game_mode;
        const char* reason = "";
        if (psx_game_mode_detect(&gm, &reason) && !opt.hidden_window) {
            std::printf("tolvane: game mode (%s): fullscreen\n", reason);
            if (psx_window_fullscreen_set(sdl_window, 1) != 0)
                std::fprintf(stderr, "tolvane: fullscreen failed: %s\n", sdl3::GetError());
        }
    }
    // The look's texture filter was chosen before any renderer ran: the one
    // drawing now takes it (a filter a mod set holds over it).
    if (g_mod_texfilter < 0) gr_set_texture_filter(g_video_texfilter);
    session_hd_textures_start();
    // The in-game menu provider needs the OpenGL renderer's context; with the
    // software renderer none attaches and the fallback disc menu stays.
    host_menu_set_game_name(!opt.window_title_given && have_game && game.runtime.has_window_title
                                ? game.runtime.window_title.c_str()
                                : opt.window_title.c_str());
    velmor_overlay_setup(opt.program_path.c_str());
    load_input_config(opt.program_path.c_str());
    load_hotkeys(opt.program_path);
    psx_keybinds_clear_session_players();
    session_mod_reset();
    psx_pgxp_session_reset();  // before any mod can ask for precision geometry
    session_widescreen_reset();
    // Overrides registered before the start (none without mod plugins) take effect.
    func_override_install();
    // Native overlay code: capture, the shard cache beside the executable,
    // the compile job and the code provider, set up by the overlay worker
    // while the rest of start-up runs; joined before the guest runs.
    static OverlayWorkerInputs worker_in;
    static std::string worker_error;
    PlatThread* worker = nullptr;
    if (have_game && game.runtime.overlay_cache) {
        worker_in = OverlayWorkerInputs{};
        worker_in.exe_path = opt.program_path;
        worker_in.project_dir = game.project_root.string();
        worker_in.game_id = game.id;
        worker_in.game_toml = game.config_path.string();
        worker_in.capture_history = game.runtime.overlay_capture_history;
        worker_in.persist_dir = game.runtime.overlay_capture_persist_dir;
        worker_in.config_hash = TolvaneV4::overlay_codegen_config_hash(game);
        worker_in.native_block = game.runtime.overlay_native_block;
        worker_in.backend = game.runtime.overlay_backend;
        worker_in.has_cmd = game.runtime.has_overlay_autocompile_cmd;
        worker_in.cmd = game.runtime.overlay_autocompile_cmd;
        worker_in.has_cmd_tcc = game.runtime.has_overlay_autocompile_cmd_tcc;
        worker_in.cmd_tcc = game.runtime.overlay_autocompile_cmd_tcc;
        worker_error.clear();
        worker = plat_thread_start(
            [](void*) {
                try {
                    overlay_worker_run(worker_in);
                } catch (const std::exception& e) {
                    worker_error = e.what();
                }
            },
            nullptr, "overlay-worker");
        if (!worker) {
            // No thread: the same work here.
            try {
                overlay_worker_run(worker_in);
            } catch (const std::exception& e) {
                worker_error = e.what();
            }
        }
    }
    host_mod_requests_session_start();
    // game.toml's immediate sites, for the plugins that choose their values.
    if (have_game)
        psx_mod_immediate_set_sites(game.mod_immediate_sites.data(), int(game.mod_immediate_sites.size()));
    else
        psx_mod_immediate_set_sites(nullptr, 0);
    // And its draw-distance clamps, for the plugins that switch them on.
    psx_draw_distance_set_clamp_sites(have_game ? game.draw_distance_clamps.data() : nullptr,
                                      have_game ? int(game.draw_distance_clamps.size()) : 0);
    // The plan's plugins, after the baseline restore and before the
    // precision shadow is armed: what they request at activation is
    // applied next and taken by the arm.
    mod_runtime_activate_plugins();
    host_mod_requests_apply();
    // The debug-server mod asks for the server when activated.
    debug_server_apply_request(debug_port);
    if (opt.debug_port > 0 && !debug_server_requested())
        std::fprintf(stderr, "tolvane: the debug server is off; PSX_DEBUG_SERVER=1 starts it on port %d\n",
                     opt.debug_port);
    // The renderer exists now: arm precision geometry for the session.
    {
        PsxNetplayConfig asked;
        host_netplay_config(opt, &asked, nullptr);
        session_pgxp_arm(have_game ? game.runtime : TolvaneV4::RuntimeConfig{}, asked.enabled != 0);
    }
    host_apply_players(settings, have_game ? &game : nullptr);

    session_bios_hle(settings);
    // A disc boots through the BIOS from its SYSTEM.CNF; a bare executable
    // runs in place of the shell.
    if (via_bios && boot.boot_name.empty()) psx_bios_hle_set_shell_exec(shell_exec);
    if (have_game) psx_hle_scheduler_set_default(game.runtime.hle_scheduler ? 1 : 0);
    psx_precise_slice_init_from_env();
    psx_guest_tty_set_line_hook(tty_line);
    // Idle skipping stores counted-down values like a guest word store and
    // learns the guest's stores through the memory map's last-store words.
    psx_idle_skip_set_host_writer(idle_host_write);
    psx_idle_skip_set_store_tracker(reinterpret_cast<uint32_t*>(&g_psx_track_last_store), &g_guest_last_store_addr,
                                    &g_guest_last_store_val);
    if (have_game) {
        if (game.runtime.idle_skip_store_counters)
            psx_idle_skip_set_store_counter_sites(game.runtime.idle_skip_store_counter_sites.data(),
                                                  int(game.runtime.idle_skip_store_counter_sites.size()));
        for (uint32_t site : game.event_horizon_sites) psx_vsync_query_hle_add_event_horizon_site(site);
        for (uint32_t site : game.event_horizon_extra_sites) psx_vsync_query_hle_add_extra_event_horizon_site(site);
        psx_vsync_query_hle_set_horizon_any(game.event_horizon_any ? 1 : 0);
    }
    psx_host_pause_set_refuse_probe(host_pause_refuse_netplay);
    psx_audio_sync_set_enabled(0);
    // Audio stream: 44100 Hz in, the device's rate out, [audio] buffer_ms target.
    const uint32_t buffer_ms = have_game ? game.runtime.buffer_ms : 180;
    if (!psx_audio_startup(double(psx_audio_sync_target(int(buffer_ms))), settings.sample_rate))
        std::fprintf(stderr, "tolvane: no audio device; sound is mixed and discarded\n");
    present_session_reset();
    render_pass_reset_session();
    // Temporal blending needs the OpenGL renderer.
    if (!g_gl_active) g_frame_interpolation = 0;
    if (sdl_window) {
        refresh_host_display_cadence(1, 1);
        log_present_cadence();
    }
    host_interpolation_apply();
    host_savestate_session_start(card_folder, exe->header.initial_pc);
    psx_selfcheck_init(&ctx, memory_get_bios_checksum(), exe->header.initial_pc);
    gpu_set_vblank_callback(session_vblank, nullptr);
    // The netplay match, once every device, the window and the save states
    // exist: its sandboxes replace the folders just configured.
    psx_netplay_set_force_sw_gpu(psx_frontend_netplay_force_sw_gpu);
    {
        static PsxNetplayConfig np_config;
        std::string np_why;
        if (!host_netplay_config(opt, &np_config, &np_why)) {
            std::fprintf(stderr, "tolvane: %s\n", np_why.c_str());
            session_shutdown();
            return kHostExitNetplay;
        }
        if (np_config.enabled) {
            const int r = host_netplay_start(np_config, &ctx);
            if (r != 0) {
                session_shutdown();
                return r;
            }
        }
    }
    // The language may have changed since the tables were loaded; the
    // function-entry hooks follow whether the translation is on.
    text_xlate_set_language(s_xlate_language.c_str());
    fntrace_hooks_refresh();
    parity_trace_init_from_env();
    freeze_heartbeat_start("psx-runtime");
    if (have_game && game.runtime.overlay_cache) {
        // The wait for the worker is a launch stage of its own (stage 11 is
        // the worker's run); it ends before the guest runs, so no long jump
        // can skip its record.
        TolvaneV4::HostLaunchTimingScope join_timing(TolvaneV4::kHostLaunchStageOverlayJoin);
        if (worker) plat_thread_join(worker);
        if (worker_error.empty()) join_timing.complete();
    }
    if (!worker_error.empty()) {
        std::fprintf(stderr, "tolvane: overlay cache init failed: %s\n", worker_error.c_str());
        session_shutdown();
        return 1;
    }
    s_session_start_ns = plat_time_ns();
    // A match's first tick is gated like every other: admitted before the
    // guest runs its first instruction.
    if (psx_netplay_active()) netplay_barrier_admit(0);
    // A launcher's match that ended before its first tick goes back to the room.
    if (psx_return_to_lobby_requested()) {
        print_run_summary();
        session_shutdown();
        return kHostExitOk;
    }
    int r = psx_scheduler_run(&ctx);
    std::fprintf(stderr, "tolvane: guest ended (%d) after %llu frames\n", r, (unsigned long long)s_frame_count);
    print_run_summary();
    session_shutdown();
    return s_test_exit_on_done ? kHostExitGuestFailed : kHostExitOk;
}

std::string host_card_folder(const HostOptions& opt, const TolvaneV4::UserSettings& u,
                             const std::filesystem::path& settings_folder, const TolvaneV4::GameConfig* game) {
    if (!opt.memcard_dir.empty()) return opt.memcard_dir;
    if (u.has_memcard_dir && !u.memcard_dir.empty())
        return TolvaneV4::host_resolve(settings_folder, u.memcard_dir).string();
    if (game && game->runtime.has_memcard_dir && !game->runtime.memcard_dir.empty())
        return game->runtime.memcard_dir.string();
    // The settings' folder, beside the program: started from another
    // folder, the player still finds the same cards and save states.
    return settings_folder.empty() ? std::string(".") : settings_folder.string();
}

void host_session_notice(const std::string& text) {
    if (!text.empty()) s_start_notices.push_back(text);
}

void host_session_print_summary() { print_run_summary(); }

void host_session_end(int code) { session_exit(code); }

void host_session_stop_if_requested() {
    const PlatStopRequest stop = plat_stop_requested();
    if (stop == kPlatStopNone) return;
    const char* origin = stop == kPlatStopInterrupt ? "signal_sigint" : "signal_sigterm";
    psx_crash_trace_set_exit_origin(origin);
    std::fprintf(stderr, "tolvane: stop requested (%s); ending the session\n",
                 stop == kPlatStopInterrupt ? "SIGINT" : "SIGTERM");
    session_exit(kHostExitOk);
}
