// Overlay compile configuration hash: FNV-1a (32-bit) over the members of
// GameConfig that shape the code compiled for overlays (function lists,
// widescreen and cull patch sites, instruction patches, load batching).
//
// The value only has to be stable for one configuration and to change when
// a hashed member changes; it keys the overlay shard cache. Lists are hashed
// in sorted order so that the order in which game.toml lists sites does not
// matter, and the stream layout below is what cached shards were built
// under: changing it invalidates every cache, so bump the leading tag too.
#include "runtime/config/config_loader.h"
#include "runtime/checksum/fnv1a.h"

#include <algorithm>
#include <tuple>

namespace TolvaneV4 {

static constexpr uint32_t kPhysMask = 0x1FFFFFFFu;

namespace {

struct Stream {
  uint32_t h = kFnv1aOffsetBasis;
  void bytes(const char* s, size_t n) { h = fnv1a32(h, s, n); }
  void tag(const char* s) {
    for (;; s++) {
      h = fnv1a32(h, s, 1);
      if (*s == 0) break;
    }
  }
  void word(uint32_t v) {
    const uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
    h = fnv1a32(h, b, 4);
  }
  void addr(uint32_t v) { word(v & kPhysMask); }
  void flag(bool b) { word(b ? 1u : 0u); }
  void words(const char* t, const std::vector<uint32_t>& list) { h = ConfigHash::words(h, t, list); }
};

}  // namespace

uint32_t ConfigHash::words(uint32_t hash, const char* tag, std::vector<uint32_t> list) {
  Stream s;
  s.h = hash;
  s.tag(tag);
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  s.word((uint32_t)list.size());
  for (uint32_t v : list) s.word(v);
  return s.h;
}

template <class T, class Less>
static std::vector<T> sorted(std::vector<T> v, Less less) {
  std::sort(v.begin(), v.end(), less);
  return v;
}

uint32_t overlay_codegen_config_hash(const GameConfig& c) {
  Stream s;
  s.tag("tolvane-overlay-config-v1");
  s.words("sprite_tag_funcs", c.sprite_tag_funcs);
  s.words("mod_function_entry_funcs", c.mod_function_entry_funcs);

  if (!c.cull_packed_x_sites.empty()) {
    auto v = sorted(c.cull_packed_x_sites, [](const WidescreenPackedXSite& a, const WidescreenPackedXSite& b) {
      return std::make_tuple(a.address & kPhysMask, a.expected) < std::make_tuple(b.address & kPhysMask, b.expected);
    });
    s.tag("cull_packed_x");
    s.word((uint32_t)v.size());
    for (const auto& r : v) s.addr(r.address), s.word(r.expected);
  }
  if (!c.cull_masked_reject_sites.empty()) {
    auto v = sorted(c.cull_masked_reject_sites,
                    [](const WidescreenMaskedRejectSite& a, const WidescreenMaskedRejectSite& b) {
                      return std::make_tuple(a.address & kPhysMask, a.expected, a.reject_mask) <
                             std::make_tuple(b.address & kPhysMask, b.expected, b.reject_mask);
                    });
    s.tag("cull_masked_reject");
    s.word((uint32_t)v.size());
    for (const auto& r : v) s.addr(r.address), s.word(r.expected), s.word(r.reject_mask);
  }
  if (!c.mod_instruction_sites.empty()) s.words("mod_instruction_sites", c.mod_instruction_sites);
  if (!c.mod_immediate_sites.empty()) {
    auto v = sorted(c.mod_immediate_sites, [](const ModImmediateSite& a, const ModImmediateSite& b) {
      return std::make_tuple(a.address & kPhysMask, a.expected, a.group, a.values) <
             std::make_tuple(b.address & kPhysMask, b.expected, b.group, b.values);
    });
    s.tag("mod_immediate_sites");
    s.word((uint32_t)v.size());
    for (const auto& r : v) {
      s.addr(r.address), s.word(r.expected), s.word(r.group);
      s.word((uint32_t)r.values.size());
      for (uint16_t x : r.values) s.word(x);
    }
  }

  s.words("cull_bias", c.cull_bias_sites);
  if (!c.cull_bias_lower_sites.empty()) s.words("cull_bias_lower", c.cull_bias_lower_sites);
  const std::pair<const char*, const std::vector<uint32_t>*> lists[] = {
      {"cull_range", &c.cull_range_sites},
      {"cull_a1", &c.cull_a1_sites},
      {"cull_screen_x", &c.cull_screen_x_sites},
      {"cull_slti", &c.cull_slti_sites},
      {"cull_slti_lower", &c.cull_slti_lower_sites},
      {"cull_bltz", &c.cull_bltz_sites},
      {"cull_negsub", &c.cull_negsub_sites},
      {"cull_vxrange", &c.cull_vxrange_sites},
      {"cull_depth", &c.cull_depth_sites},
      {"cull_plane_nx", &c.cull_plane_nx_sites},
      {"cull_xclip_load", &c.cull_xclip_load_sites},
      {"cull_nclip_keep", &c.cull_nclip_keep_sites},
      {"cull_nclip_exact", &c.cull_nclip_exact_sites},
      {"cull_branch_keep", &c.cull_branch_keep_sites},
      {"cull_w_imms", &c.cull_screen_w_imms},
      {"cull_h_imms", &c.cull_screen_h_imms},
      {"backdrop_x", &c.backdrop_x_sites},
      {"backdrop_unsquash", &c.backdrop_unsquash_funcs},
  };
  for (const auto& l : lists) s.words(l.first, *l.second);
  if (!c.cull_bgez_sites.empty()) s.words("cull_bgez", c.cull_bgez_sites);
  if (!c.cull_clip_edge_x_load_sites.empty()) {
    s.words("cull_clip_edge_x_load", c.cull_clip_edge_x_load_sites);
    uint32_t width = c.cull_clip_edge_width;
    if (width == 0) width = c.cull_screen_w_imms.empty() ? 320u : c.cull_screen_w_imms[0];
    s.word(width);
  }
  if (!c.local_viewport_width_sites.empty()) s.words("local_viewport_width", c.local_viewport_width_sites);

  s.tag("flags");
  s.flag(c.auto_screen_x);
  s.flag(c.auto_backdrop);
  s.word(c.bg2d_init_func);
  s.word(c.cull_guard_pixels);
  s.word(c.cull_activation_guard_pixels);

  {
    auto v = sorted(c.signed_x_bound_sites, [](const WidescreenSignedBoundSite& a, const WidescreenSignedBoundSite& b) {
      return std::make_tuple(a.address, a.expected) < std::make_tuple(b.address, b.expected);
    });
    s.tag("signed_x_bounds");
    s.word((uint32_t)v.size());
    for (const auto& r : v) s.word(r.address), s.word(r.expected);
  }
  {
    auto v = sorted(c.cull_keep_sites, [](const WidescreenCullKeepSite& a, const WidescreenCullKeepSite& b) {
      return std::make_tuple(a.address, a.expected, a.result) < std::make_tuple(b.address, b.expected, b.result);
    });
    s.tag("cull_keep");
    s.word((uint32_t)v.size());
    for (const auto& r : v) s.word(r.address), s.word(r.expected), s.word((uint32_t)r.result);
  }
  {
    auto key = [](const WidescreenSxyCullSite& x) {
      return std::tie(x.consumer_address, x.consumer_expected, x.vertex_count, x.vertex_regs, x.fold_addresses,
                      x.fold_expected);
    };
    auto v = sorted(c.cull_sxy_sites, [&](const WidescreenSxyCullSite& a, const WidescreenSxyCullSite& b) {
      return key(a) < key(b);
    });
    s.tag("cull_sxy");
    s.word((uint32_t)v.size());
    for (const auto& r : v) {
      const size_t n = std::min({(size_t)r.vertex_count, r.vertex_regs.size(), r.fold_addresses.size(),
                                 r.fold_expected.size()});
      s.word((uint32_t)n);
      for (size_t i = 0; i < n; i++) s.word(r.vertex_regs[i]), s.word(r.fold_addresses[i]), s.word(r.fold_expected[i]);
      s.word(r.consumer_address);
      s.word(r.consumer_expected);
    }
  }
  if (!c.cull_scale_sites.empty()) {
    auto v = sorted(c.cull_scale_sites, [](const WidescreenCullScaleSite& a, const WidescreenCullScaleSite& b) {
      return std::make_tuple(a.address, a.expected, a.operand, a.half_extent) <
             std::make_tuple(b.address, b.expected, b.operand, b.half_extent);
    });
    s.tag("cull_scale");
    s.word((uint32_t)v.size());
    for (const auto& r : v)
      s.word(r.address), s.word(r.expected), s.word((uint32_t)r.operand), s.word((uint32_t)r.half_extent);
  }
  {
    auto v = sorted(c.cull_angle_sites, [](const WidescreenAngleSite& a, const WidescreenAngleSite& b) {
      return std::make_tuple(a.address, a.expected) < std::make_tuple(b.address, b.expected);
    });
    s.tag("cull_angle");
    s.word((uint32_t)v.size());
    for (const auto& r : v) s.word(r.address), s.word(r.expected);
  }
  {
    auto key = [](const WidescreenAspectConeSite& x) {
      return std::make_tuple(x.address, x.expected, x.cosine_threshold, x.object_reg, x.x_reg, x.z_reg, x.y_reg,
                             x.queue_guard);
    };
    auto v = sorted(c.aspect_cone_sites, [&](const WidescreenAspectConeSite& a, const WidescreenAspectConeSite& b) {
      return key(a) < key(b);
    });
    s.tag("aspect_cone");
    s.word((uint32_t)v.size());
    for (const auto& r : v) {
      s.word(r.address), s.word(r.expected), s.word((uint32_t)r.cosine_threshold);
      s.word((uint32_t)r.object_reg), s.word((uint32_t)r.x_reg), s.word((uint32_t)r.z_reg), s.word((uint32_t)r.y_reg);
      s.flag(r.queue_guard);
    }
    s.word(c.aspect_cone_forward_addr);
    if (c.aspect_cone_forward_offsets != std::array<uint32_t, 3>{0, 2, 4}) {
      s.bytes("SIXA", 4);
      for (uint32_t o : c.aspect_cone_forward_offsets) s.word(o);
    }
  }
  for (uint32_t w : {c.aspect_cone_object_type_offset, c.aspect_cone_object_reg, c.aspect_cone_x_reg,
                     c.aspect_cone_z_reg, c.aspect_cone_y_reg, c.aspect_cone_hysteresis_pixels,
                     c.aspect_cone_queue_reserve})
    s.word(w);
  for (const auto* arr : {&c.aspect_cone_queue_count_addrs, &c.aspect_cone_queue_capacities,
                          &c.aspect_cone_queue_type_masks})
    for (uint32_t w : *arr) s.word(w);

  {
    auto v = sorted(c.patches, [](const RecompilerPatch& a, const RecompilerPatch& b) {
      return std::make_tuple(a.address & kPhysMask, a.expected, a.replacement) <
             std::make_tuple(b.address & kPhysMask, b.expected, b.replacement);
    });
    s.tag("instruction_patches");
    s.word((uint32_t)v.size());
    for (const auto& p : v) s.addr(p.address), s.word(p.expected), s.word(p.replacement);
  }
  s.tag("load_charge_batch");
  s.flag(c.load_charge_batch);
  std::vector<uint32_t> funcs = c.load_charge_batch_funcs;
  std::sort(funcs.begin(), funcs.end());
  s.word((uint32_t)funcs.size());
  for (uint32_t f : funcs) s.word(f);
  return s.h;
}

}  // namespace TolvaneV4
