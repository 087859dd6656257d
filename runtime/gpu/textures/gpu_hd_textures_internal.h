// The texture-replacement session's state, shared by its files: the session
// itself (gpu_hd_textures.cpp), the GPU hooks and residency
// (gpu_hd_textures_hooks.cpp) and draw acquisition (gpu_hd_textures_draw.cpp).
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "runtime/gpu/textures/gpu_hd_textures.h"
#include "runtime/gpu/textures/hd_texture_pack.h"
#include "runtime/gpu/textures/xxh_texture_pack.h"

// A composed image: the draw's own texels overlaid with decoded pieces.
struct Composition {
  std::vector<uint64_t> parts_key;
  uint64_t rect_word = 0, texel_word = 0;  // parts_key[1] and [2], compared first by lookups
  std::vector<uint8_t> pixels;  // RGBA, width * height * 4
  uint32_t width = 0, height = 0;
  uint64_t id = 0;         // serial with bit 63 set; the image key
  uint64_t last_used = 0;  // composition clock at the last hit or at creation
  uint64_t parts_mask = 0;
};

struct HdTextureImageHold {
  HdTexturePixels hd{};
  XxhTexturePixels xxh{};
  std::shared_ptr<Composition> composition;
};

struct HdTextureSession {
  std::string dir;
  HdTexturePack* hd_pack = nullptr;
  XxhTexturePack* xxh_pack = nullptr;
  bool replacements = false;
  bool dumps = false;
  bool dump_failed = false;
  bool copy_active = false;
  std::vector<std::shared_ptr<Composition>> compositions;
  uint64_t composition_bytes = 0;
  uint64_t composition_clock = 0;
  std::string last_error;
  std::deque<std::string> message_pool;
  std::vector<uint64_t> recorded_uploads;
  GpuHdTextureDiag stats{};
};

namespace hd_session {

constexpr uint64_t kVramWords = 524288;

// Module state (one per process).
extern HdTextureSession* session;
extern uint16_t* native_vram;
extern uint64_t generation;
extern uint64_t composition_serial;
extern bool dumps_suppressed;

// Empties the composition cache, the renderer's replacement cache and both
// packs' tracking; recorded uploads stay.
void reset_tracking(HdTextureSession* s);
// Destroys a session in its fixed order (packs, lists, texts).
void destroy_session(HdTextureSession* s);

}  // namespace hd_session
