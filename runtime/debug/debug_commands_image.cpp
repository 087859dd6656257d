// Screenshot and image-dump commands: PNG files of the console display, of
// VRAM rows, of the renderer's wide surfaces and of the presented window
// (through the host's presenter), written into the debug output folder.
// The host's on-screen text answers from runtime/host.
#include "runtime/debug/debug_host_hooks.h"
#include "runtime/debug/debug_internal.h"
#include "runtime/debug/debug_png.h"
#include "runtime/debug/debug_server.h"
#include "runtime/gpu/gl/gl_renderer.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "runtime/gte/widescreen/widescreen.h"
#include "runtime/platform/json_out.h"
#include "runtime/state/psx_rewind.h"
#include "runtime/state/psx_savestate_menu.h"

#include <new>
#include <string>
#include <vector>

namespace {

std::string path_of(const char* req, const char* fallback) {
  char buf[512];
  return json_get_str(req, "path", buf, sizeof buf) ? std::string(buf) : std::string(fallback);
}

std::string escaped(const std::string& s) {
  char buf[1100];
  json_escape_string(buf, sizeof buf, s.c_str());
  return buf;
}

// The reply of a written shot; the scale field only when scale > 0.
void reply_shot(int id, const std::string& path, int w, int h, int scale = 0) {
  if (scale > 0)
    return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d,\"scale\":%d}",
                                 id, escaped(path).c_str(), w, h, scale);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d}", id,
                        escaped(path).c_str(), w, h);
}

// The renderer's whole wide surface into *px (up to 64M pixels). Null with
// its size, else "alloc failed" or none_err when there is no surface.
const char* dump_wide_surface(std::vector<uint32_t>* px, int alpha, int* sw, int* sh, const char* none_err) {
  try {
    px->assign(0x4000000u, 0);
  } catch (const std::bad_alloc&) {
    return "alloc failed";
  }
  *sw = *sh = 0;
  if (gr_wide_dump_full(px->data(), uint32_t(px->size()), sw, sh, alpha) <= 0 || *sw <= 0 || *sh <= 0)
    return none_err;
  return nullptr;
}

void cmd_screenshot_file(int id, const char* req) {
  std::string path = path_of(req, "psx_screenshot.png");
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  if (info.display_disabled || info.width <= 0 || info.height <= 0) return debug_reply_error(id, "display disabled");
  // What a GPU renderer drew reaches the CPU copy first (a 24-bit display
  // is read from the CPU copy as it is).
  if (!info.depth24) gpu_vram_sync_cpu();
  int w = info.width > 640 ? 640 : info.width;
  int h = info.height > 512 ? 512 : info.height;
  std::vector<uint8_t> rgb;
  try {
    rgb.resize(size_t(w) * size_t(h) * 3);
  } catch (const std::bad_alloc&) {
    return debug_reply_error(id, "alloc failed");
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
      gpu_display_pixel_rgb(&info, uint32_t(x), uint32_t(y), &p[0], &p[1], &p[2]);
    }
  if (const char* err = debug_write_rgb_png(path.c_str(), rgb.data(), w, h, "png encode failed"))
    return debug_reply_error(id, err);
  reply_shot(id, path, w, h);
}

void cmd_wide_shot(int id, const char* req) {
  if (!gr_wide_supported()) return debug_reply_error(id, "active backend has no wide compositor");
  std::string path = path_of(req, "psx_wide.png");
  int w = 0, h = 0;
  if (const char* err = write_wide_png(path.c_str(), &w, &h)) return debug_reply_error(id, err);
  reply_shot(id, path, w, h);
}

void cmd_screenshot(int id, const char* req) {
  if (gr_wide_supported() && ws_nw_extra() > 0) return cmd_wide_shot(id, req);
  cmd_screenshot_file(id, req);
}

void cmd_screenshot_hires(int id, const char* req) {
  std::string path = path_of(req, "psx_screenshot_hires.png");
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  if (info.display_disabled || info.width <= 0 || info.height <= 0) return debug_reply_error(id, "display disabled");
  if (info.depth24) return debug_reply_error(id, "24bpp scanout (unsupported)");
  int scale = gr_scale() < 1 ? 1 : gr_scale();
  int nw = info.width > 640 ? 640 : info.width;
  int nh = info.height > 512 ? 512 : info.height;
  int w = nw * scale, h = nh * scale;
  std::vector<uint32_t> px;
  try {
    px.assign(size_t(w) * size_t(h), 0);
  } catch (const std::bad_alloc&) {
    return debug_reply_error(id, "alloc failed");
  }
  // The visible window starts screen_x dots right of the display origin.
  uint32_t window_x = uint32_t(info.x - info.screen_x) & 0x3FF;
  int got = 0;
  if (gr_backend() == kGrBackendOpenGl && scale >= 2) {
    // From the GPU's surface, which must give exactly the expected size.
    int rw = 0, rh = 0;
    got = gl_renderer_read_display_hires(int(window_x), info.y, nw, nh, px.data(), uint32_t(px.size()), &rw, &rh);
    if (rw != w || rh != h) got = 0;
    // Pixels arrive as B, G, R, 255 bytes: 0xAARRGGBB words.
  }
  if (got < w * h)
    got = gr_render_display_hires(px.data(), uint32_t(w) * 4, window_x, uint32_t(info.y), uint32_t(nw), uint32_t(nh));
  if (got < w * h) {
    // Fall back to the native picture.
    scale = 1;
    w = nw;
    h = nh;
    std::fill(px.begin(), px.end(), 0);
    got = gr_render_display(px.data(), uint32_t(w) * 4, window_x, uint32_t(info.y), uint32_t(w), uint32_t(h));
    if (got < 1) return debug_reply_error(id, "no display surface");
  }
  if (const char* err = debug_write_xrgb_png(path.c_str(), px.data(), w, h, "png encode failed"))
    return debug_reply_error(id, err);
  reply_shot(id, path, w, h, scale);
}

void cmd_screenshot_wide_hires(int id, const char* req) {
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  if (info.display_disabled || info.width <= 0 || info.height <= 0) return debug_reply_error(id, "display disabled");
  int base_x = json_get_int(req, "base_x", info.x);
  std::string path = path_of(req, "psx_screenshot_wide_hires.png");
  (void)base_x;
  const char* const kNoSurface = "no wide surface (native-wide not engaged?)";
  if (!gr_wide_supported()) return debug_reply_error(id, kNoSurface);
  std::vector<uint32_t> px;
  int sw, sh;
  if (const char* err = dump_wide_surface(&px, 0, &sw, &sh, kNoSurface)) return debug_reply_error(id, err);
  int scale = gr_scale() < 1 ? 1 : gr_scale();
  int first = info.y * scale, rows = info.height * scale;
  if (first >= sh) return debug_reply_error(id, "display band outside the surface");
  if (first + rows > sh) rows = sh - first;
  if (const char* err =
          debug_write_xrgb_png(path.c_str(), px.data() + size_t(first) * size_t(sw), sw, rows, "png encode failed"))
    return debug_reply_error(id, err);
  reply_shot(id, path, sw, rows, scale);
}

void cmd_wide_full(int id, const char* req) {
  int alpha = json_get_int(req, "alpha", 0);
  std::string path = path_of(req, "psx_wide_full.png");
  const char* const kNoSurface = "no wide surface (SW backend? native-wide engaged?)";
  if (!gr_wide_supported()) return debug_reply_error(id, kNoSurface);
  std::vector<uint32_t> px;
  int sw, sh;
  if (const char* err = dump_wide_surface(&px, alpha, &sw, &sh, kNoSurface)) return debug_reply_error(id, err);
  if (const char* err = debug_write_xrgb_png(path.c_str(), px.data(), sw, sh, "png encode failed"))
    return debug_reply_error(id, err);
  reply_shot(id, path, sw, sh);
}

// The presenter calls this for a staged present shot, on the emulation
// thread at the present after the request: the window image after all
// post-processing, RGB rows top first. 1 when the file was written.
int write_present_shot(const char* path, const uint8_t* rgb, int width, int height) {
  return debug_write_rgb_png(path, rgb, width, height, "png encode failed") ? 0 : 1;
}

// Shots the presenter took and wrote (none without one).
uint32_t shot_seq() { return g_debug_host_hooks.present_shot_seq ? g_debug_host_hooks.present_shot_seq() : 0; }
uint32_t shot_written() { return g_debug_host_hooks.present_shot_ok ? g_debug_host_hooks.present_shot_ok() : 0; }

// Stages a shot of the next presented window image. present_shot_seq
// counts written (or failed) shots, so the staged shot is done once it
// reaches one more than now; a later request before that present replaces
// the path and shares the number.
void cmd_present_shot(int id, const char* req) {
  std::string path = path_of(req, "psx_present_shot.png");
  const char* err = nullptr;
  if (!debug_output_path_ok(path.c_str(), &err)) return debug_reply_error(id, err);
  if (!g_debug_host_hooks.present_shot_request ||
      !g_debug_host_hooks.present_shot_request(path.c_str(), write_present_shot))
    return debug_reply_error(id,
                             "present_shot unavailable (headless)");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"staged\":true,\"seq\":%u}", id,
                        escaped(path).c_str(), shot_seq() + 1);
}

void cmd_present_shot_seq(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"seq\":%u,\"wrote\":%u}", id, shot_seq(),
                        shot_written());
}

void cmd_overlay_image(int id, const char* req) {
  char panel[64], path[512];
  if (!json_get_str(req, "panel", panel, sizeof panel) || !json_get_str(req, "path", path, sizeof path))
    return debug_reply_error(id, "panel and path required");
  std::string p = panel;
  if (p != "save_states" && p != "rewind") return debug_reply_error(id, "panel must be save_states or rewind");
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  int shown = p == "rewind" ? psx_rewind_overlay_image(&px, &w, &h) : psx_savestate_menu_overlay_image(&px, &w, &h);
  if (!shown || !px || w < 1 || h < 1 || w > 2048 || h > 2048)
    return debug_reply_error(id, "overlay is not open");
  if (const char* err = debug_write_xrgb_png(path, px, w, h, "overlay PNG write failed"))
    return debug_reply_error(id, std::string(err) == "alloc failed" ? "overlay allocation failed"
                                                                   : "overlay PNG write failed");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"width\":%d,\"height\":%d}", id, w, h);
}

// The save-state menu and rewind browser as the host sees them.
void cmd_overlay_status(int id, const char*) {
  int open = 0, slot = 0, unavailable = 0;
  psx_savestate_menu_get_state(&open, &slot, &unavailable);
  auto b = [](int v) { return v ? "true" : "false"; };
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"save_menu_open\":%s,\"save_slot\":%d,\"save_unavailable\":%s,"
                        "\"rewind_open\":%s,\"rewind_blocked\":%s}",
                        id, b(open), slot, b(unavailable), b(psx_rewind_is_open()), b(psx_rewind_title_blocked()));
}

void cmd_dump_buffer(int id, const char* req) {
  const int y0 = json_get_int(req, "y", 0);
  std::string path = path_of(req, "psx_buffer.png");
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  // The rows from y0 as the display would show them (its colour depth),
  // read from VRAM column 0.
  GpuDisplayInfo band = info;
  band.x = 0;
  band.y = 0;
  band.screen_x = 0;
  band.width = 512;
  band.height = 512;
  std::vector<uint8_t> rgb;
  try {
    rgb.resize(512 * 240 * 3);
  } catch (const std::bad_alloc&) {
    return debug_reply_error(id, "alloc failed");
  }
  gpu_vram_sync_cpu();
  for (int y = 0; y < 240; ++y) {
    const uint32_t line = (uint32_t(y0) + uint32_t(y)) & 511;
    for (int x = 0; x < 512; ++x) {
      uint8_t* p = &rgb[(size_t(y) * 512 + size_t(x)) * 3];
      gpu_display_pixel_rgb(&band, uint32_t(x), line, &p[0], &p[1], &p[2]);
    }
  }
  if (const char* err = debug_write_rgb_png(path.c_str(), rgb.data(), 512, 240, "png encode failed"))
    return debug_reply_error(id, err);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"y\":%d}", id, escaped(path).c_str(), y0);
}

}  // namespace

const DebugCommand g_debug_image_commands[] = {
    {"screenshot", cmd_screenshot},
    {"screenshot_file", cmd_screenshot_file},
    {"screenshot_hires", cmd_screenshot_hires},
    {"wide_shot", cmd_wide_shot},
    {"screenshot_wide_hires", cmd_screenshot_wide_hires},
    {"wide_full", cmd_wide_full},
    {"present_shot", cmd_present_shot},
    {"present_shot_seq", cmd_present_shot_seq},
    {"overlay_image", cmd_overlay_image},
    {"overlay_status", cmd_overlay_status},
    {"dump_buffer", cmd_dump_buffer},
    {nullptr, nullptr},
};
