// game.toml: the one title this program runs, read once at start-up.
//
// load_game_config parses the file, checks every key with its default and
// either returns a complete GameConfig or throws std::runtime_error whose
// message says what is wrong (the first failing check, in reading order).
// All records here are plain values: no pointers into the TOML document, so
// start-up may copy them, hand the members on and destroy the record.
//
// Conventions of the file: every guest address, instruction word, checksum
// and site is a TOML string holding a hexadecimal number (parse_hex);
// relative paths resolve against the project root (find_project_root), not
// against the file's own folder; duplicate-site checks compare physical
// addresses (AND 0x1FFFFFFF) within one list only.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace TolvaneV4 {

// ---- value helpers shared by every configuration reader --------------------

// Hexadecimal text to u32, the way a 32-bit strtoul in base 16 reads it:
// leading white space, optional sign, optional 0x, stops at the first
// non-digit, a minus negates modulo 2^32. No digit, or a value above
// 0xFFFFFFFF, throws "config field '<field>': expected hex string, got '<text>' (stoul)".
uint32_t parse_hex(const std::string& text, const std::string& field);

// The project root of a TOML file: its folder when licenses/tolvane-LICENSE is
// there, else the first of the folder and up to seven ancestors holding
// .gitignore, .git or CMakeLists.txt, else the folder itself.
std::filesystem::path find_project_root(const std::filesystem::path& toml_path);

// A file name without a final ".bin" or ".exe" (any case); other names unchanged.
std::string derive_out_stem(const std::string& file_name);

// ---- records ---------------------------------------------------------------

struct RecompilerPatch {
  std::string id;
  uint32_t address = 0;  // as written, word-aligned
  uint32_t expected = 0;
  uint32_t replacement = 0;
  std::string note;
};

struct WidescreenSignedBoundSite {
  uint32_t address = 0;
  uint32_t expected = 0;
};

struct WidescreenMaskedRejectSite {
  uint32_t address = 0;
  uint32_t expected = 0;
  uint32_t reject_mask = 0;
};

struct WidescreenPackedXSite {
  uint32_t address = 0;
  uint32_t expected = 0;
};

struct WidescreenCullKeepSite {
  uint32_t address = 0;
  uint32_t expected = 0;
  int32_t result = 0;  // 0 or 1
};

struct WidescreenCullScaleSite {
  uint32_t address = 0;
  uint32_t expected = 0;
  int32_t operand = 0;  // 0 = rs, 1 = rt
  int32_t half_extent = 0;
};

struct WidescreenAngleSite {
  uint32_t address = 0;
  uint32_t expected = 0;
};

struct WidescreenSxyCullSite {
  uint32_t vertex_count = 0;  // 3 tri, 4 quad
  std::vector<uint32_t> vertex_regs;
  std::vector<uint32_t> fold_addresses;
  std::vector<uint32_t> fold_expected;
  uint32_t consumer_address = 0;
  uint32_t consumer_expected = 0;
};

struct WidescreenAspectConeSite {
  uint32_t address = 0;
  uint32_t expected = 0;
  int32_t cosine_threshold = 0;
  int32_t object_reg = 0;
  int32_t x_reg = 0;
  int32_t z_reg = 0;
  int32_t y_reg = 0;
  bool queue_guard = true;
};

struct DrawDistanceClamp {
  uint32_t address = 0;
  uint32_t expected = 0;
  uint32_t reg = 0;
  int32_t max = 0;
};

struct ModImmediateSite {
  uint32_t address = 0;
  uint32_t expected = 0;
  uint32_t group = 0;
  std::vector<uint16_t> values;
};

// The title's runtime defaults: [localization], [runtime], [vostrel_timing],
// [timing], [video], [launcher], [audio], [controller]. has_* flags record
// that the title set a key, so an unset value can be told from a default.
struct RuntimeConfig {
  struct LanguageOption {
    std::string code;
    std::string label;
  };
  struct WarmCdRoute {
    uint32_t arm_lba = 0;
    std::vector<uint32_t> lbas;
    int32_t instant_max_per_frame = 32;
  };
  struct CycleScaleGate {
    uint32_t addr = 0;
    uint32_t size = 4;
    uint32_t mask = 0xFFFFFFFFu;
    uint32_t value = 0;
  };

  bool has_debug_port = false;
  uint16_t debug_port = 0;
  std::string language = "en";
  std::vector<LanguageOption> languages;
  bool has_window_title = false;
  std::string window_title;
  bool has_controller = false;
  std::string controller;
  bool has_memcard_dir = false;
  std::filesystem::path memcard_dir;
  bool has_disc_speed = false;
  std::string disc_speed;
  bool has_instant_max_per_frame = false;
  int32_t instant_max_per_frame = 0;
  std::vector<WarmCdRoute> warm_cd_routes;
  bool fast_boot = false;
  bool openbios = true;
  bool bios_hle = true;
  bool bios_hle_keep_intro = false;
  bool hide_hidden_mod_features = false;
  bool hle_scheduler = true;
  bool overlay_cache = false;
  bool overlay_capture_history = false;
  std::string overlay_capture_persist_dir;
  bool turbo_loads = false;
  bool has_turbo_loads = false;
  bool offer_turbo_loads = false;
  bool has_offer_turbo_loads = false;
  bool turbo_audio_sink = false;
  bool idle_skip = false;
  bool idle_skip_store_counters = false;
  std::vector<uint32_t> idle_skip_store_counter_sites;
  // The overlay compile job's command as an argument list (program first). It
  // is run directly by the job, never through a shell, so nothing in the file
  // can splice extra commands into it.
  bool has_overlay_autocompile_cmd = false;
  std::vector<std::string> overlay_autocompile_cmd;
  bool has_overlay_autocompile_cmd_tcc = false;
  std::vector<std::string> overlay_autocompile_cmd_tcc;
  std::string overlay_backend;
  bool has_overlay_region_floor = false;
  uint32_t overlay_region_floor = 0;
  std::vector<uint32_t> overlay_native_block;
  bool has_vostrel_timing = false;
  std::string vostrel_timing_mode = "stock";
  uint32_t vostrel_extra_early = 0;
  uint32_t vostrel_extra_late = 0;

  // [video] (first group) and [launcher]
  uint32_t supersampling = 1;
  uint32_t depth24_trailing_margin = 8;
  int32_t internal_resolution = 0;  // resolution code, 0 = the title sets none
  bool dynamic_resolution = false;
  int32_t dynamic_resolution_min = 720;
  uint32_t resolution_reference_lines = 240;
  uint32_t match_display_max_lines = 0;
  uint32_t supersample_disable_at_lines = 0;
  uint32_t window_width = 0;
  bool antialiasing = true;
  int32_t antialiasing_mode = 0;  // 0 off, 1 fxaa, 2 fxaa_hq
  float bloom = 0.0f;
  std::filesystem::path post_shader;
  int32_t supersample = 1000;  // thousandths
  int32_t texture_filtering = 0;  // 0 nearest, 1 bilinear, 3 xbr
  int32_t fmv_filter = 0;  // 0 nearest, 1 bilinear, 2 sharp, 3 bicubic
  int32_t renderer = 1;  // 0 software, 1 opengl, 2 vulkan
  bool geometry_correction = false;
  bool perspective_texturing = false;
  bool pgxp_cpu_mode = false;
  double pgxp_tolerance = 0.5;
  bool has_pgxp_tolerance = false;
  bool pgxp_position_fallback = true;
  bool has_pgxp_position_fallback = false;
  bool pgxp_preserve_projection = false;
  bool pgxp_depth_buffer = false;
  bool fmv_chroma_smoothing = false;
  uint32_t texture_lod = 0;  // 0 off, 1 mipmap
  int32_t anisotropic_filtering = 1;
  bool accurate_blending = true;
  int32_t dithering = 1;  // 0 off, 1 on, 2 fine
  bool pgxp_color_correction = false;
  int32_t pgxp_seam = 0;  // 0 off, 1 fine, 2 wide
  double pgxp_depth_threshold = 4096.0;
  bool pgxp_mod_only = false;
  bool offer_vulkan = false;
  bool offer_render_pipeline = true;
  bool quick_controls = false;
  bool texture_window_batching = false;
  bool render_thread = false;
  bool frame_generation = false;
  uint32_t frame_generation_method = 0;  // 0 redraw, 1 reprojection

  // [timing]
  uint32_t guest_cycle_scale = 1;
  bool guest_cycle_scale_gated = false;
  bool guest_cycle_scale_batch = false;
  std::vector<CycleScaleGate> guest_cycle_scale_gate;

  // [video] (second group), [audio], [controller]
  bool present_thread = false;
  bool low_latency_input = true;
  int32_t vsync = 1;  // 1 on, 0 off, -1 adaptive, 2 vrr
  bool frame_interpolation = false;
  int32_t frame_interpolation_fps = 0;
  bool offer_frame_interpolation = true;
  int32_t crt_filter = 0;  // 0 raw, 1 crt, 2 composite, 3 trinitron
  bool scanlines = false;
  double scanline_strength = 0.5;
  bool auto_skip_fmv = false;
  bool offer_skip_fmv = true;
  uint32_t fmv_skip_total_table = 0;
  uint32_t fmv_skip_movie_id = 0;
  int32_t fmv_skip_end_total = 0;
  bool fmv_skip_no_xa = false;
  uint32_t fmv_skip_no_xa_hold = 4;  // VBlanks
  uint32_t aspect_ratio_width = 4;
  uint32_t aspect_ratio_height = 3;
  uint32_t buffer_ms = 180;
  bool spu_hq = false;
  bool has_pad_modes = false;
  int32_t p1_mode = 1;  // 1 analog, 2 digital
  int32_t p2_mode = 1;
  bool has_p1_device = false;
  bool has_p2_device = false;
  std::string p1_device;
  std::string p2_device;
  bool lock_mode = false;
  bool lock_device = false;
  bool has_deadzone = false;
  int32_t deadzone = 0;
  bool has_multitap_port = false;
  int32_t multitap_port = 1;
  std::string direct_shortcut;
  std::string direct_shortcut_button;
  bool experimental_jogcon_force_feedback = false;
  bool experimental_jogcon_force_feedback_invert = false;
  bool has_multitap_analog = false;
  bool multitap_analog = true;
  bool has_multitap = false;
  bool multitap = true;
  bool legacy_pad_config = false;
  bool has_anti_deadzone = false;
  int32_t anti_deadzone = 0;
};

struct GameConfig {
  std::filesystem::path config_path;
  std::filesystem::path project_root;
  std::string name;
  std::string id;
  std::string region;
  int32_t players = 1;
  std::filesystem::path exe;
  uint32_t load_address = 0;
  uint32_t entry_pc = 0;
  uint32_t text_size = 0;
  uint32_t stack_base = 0;
  std::vector<std::filesystem::path> discs;
  std::vector<std::string> disc_serials;
  bool has_disc_crc = false;
  uint32_t disc_crc = 0;
  std::string disc_sha1;
  std::vector<std::string> required_disc_sha256;
  std::vector<std::string> required_disc_fps;

  // [netplay]
  bool require_cue = false;
  int32_t required_tracks = 0;
  bool has_required_leadout_lba = false;
  int32_t required_leadout_lba = 0;
  std::string required_disc_fp;
  std::vector<std::string> netplay_required_disc_fps;
  std::string local_viewport;
  std::string local_viewport_aspect;
  std::string local_viewport_renderer;
  std::vector<uint32_t> local_viewport_width_sites;
  uint32_t local_viewport_state_addr = 0;
  std::vector<uint32_t> local_viewport_state_values;
  bool content_negotiation = false;

  // [recompiler], first group
  std::filesystem::path seeds;
  std::filesystem::path bios_thunks;
  std::filesystem::path bios_config;
  std::filesystem::path out_dir;
  bool strict = true;
  std::string discovery = "whole-image";
  std::string out_stem;
  std::vector<RecompilerPatch> patches;

  RuntimeConfig runtime;

  // [widescreen], first group
  std::vector<uint32_t> sprite_tag_funcs;
  uint32_t sprite_anchor_addr = 0;
  bool hud_sprt_squash = false;
  bool auto_ui_squash = false;
  bool auto_ui_in_place = false;
  bool auto_ui_proportional = false;

  std::vector<uint32_t> data_shard_funcs;

  // [recompiler], second group
  std::vector<uint32_t> mod_function_entry_funcs;
  std::vector<uint32_t> mod_instruction_sites;
  std::vector<uint32_t> hot_funcs;
  bool load_charge_batch = false;
  std::vector<uint32_t> load_charge_batch_funcs;

  // [load_accel.vsync_query]
  uint32_t vsync_query_func = 0;
  uint32_t vsync_query_counter_addr = 0;
  uint32_t vsync_query_gpustat_ptr_addr = 0;
  uint32_t vsync_query_timer1_ptr_addr = 0;
  uint32_t vsync_query_timer1_cache_addr = 0;
  std::vector<uint32_t> event_horizon_sites;
  std::vector<uint32_t> event_horizon_extra_sites;
  bool event_horizon_any = false;

  // [widescreen.cull]
  std::vector<uint32_t> cull_bias_sites;
  std::vector<uint32_t> cull_bias_lower_sites;
  std::vector<uint32_t> cull_range_sites;
  std::vector<uint32_t> cull_a1_sites;
  std::vector<uint32_t> cull_screen_x_sites;
  std::vector<uint32_t> cull_slti_sites;
  std::vector<uint32_t> cull_slti_lower_sites;
  std::vector<uint32_t> cull_bltz_sites;
  std::vector<uint32_t> cull_negsub_sites;
  std::vector<uint32_t> cull_vxrange_sites;
  std::vector<uint32_t> cull_depth_sites;
  std::vector<uint32_t> cull_plane_nx_sites;
  std::vector<uint32_t> cull_xclip_load_sites;
  std::vector<uint32_t> cull_nclip_keep_sites;
  std::vector<uint32_t> cull_nclip_exact_sites;
  std::vector<uint32_t> cull_branch_keep_sites;
  std::vector<WidescreenCullKeepSite> cull_keep_sites;
  std::vector<WidescreenSxyCullSite> cull_sxy_sites;
  std::vector<WidescreenCullScaleSite> cull_scale_sites;
  std::vector<WidescreenAngleSite> cull_angle_sites;
  std::vector<WidescreenAspectConeSite> aspect_cone_sites;
  uint32_t aspect_cone_forward_addr = 0;
  std::array<uint32_t, 3> aspect_cone_forward_offsets = {0, 2, 4};  // X, Z, Y
  uint32_t aspect_cone_object_type_offset = 0;
  uint32_t aspect_cone_object_reg = 0;
  uint32_t aspect_cone_x_reg = 0;
  uint32_t aspect_cone_z_reg = 0;
  uint32_t aspect_cone_y_reg = 0;
  uint32_t aspect_cone_hysteresis_pixels = 0;
  uint32_t aspect_cone_queue_reserve = 0;
  std::array<uint32_t, 3> aspect_cone_queue_count_addrs = {0, 0, 0};
  std::array<uint32_t, 3> aspect_cone_queue_capacities = {0, 0, 0};
  std::array<uint32_t, 3> aspect_cone_queue_type_masks = {0, 0, 0};
  uint32_t cull_guard_pixels = 0;
  uint32_t cull_activation_guard_pixels = 0;
  std::vector<uint32_t> cull_screen_w_imms = {0x140, 0x141};
  std::vector<uint32_t> cull_screen_h_imms = {0xE0, 0xF1};

  // [widescreen.backdrop], [widescreen.dome]
  std::vector<uint32_t> backdrop_x_sites;
  std::vector<uint32_t> backdrop_unsquash_funcs;
  std::vector<uint32_t> dome_call_sites;
  bool auto_screen_x = false;
  bool auto_backdrop = false;

  // [widescreen], second group
  bool full_2d = false;
  bool gte_game_mode = false;
  bool precise_nclip = false;
  uint32_t gameplay_state_addr = 0;
  std::vector<uint32_t> gameplay_state_values;
  bool native_wide = true;
  bool nw_hud_corners = false;
  uint32_t nw_left_hud_packet_lo = 0;
  uint32_t nw_left_hud_packet_hi = 0;
  bool nw_backdrop = false;
  bool clear_reveal = false;
  bool nw_flat_backdrop = false;
  bool nw_phase_backdrop = false;
  bool nw_textured_edges = false;
  int32_t nw_textured_edge_scale = 0;
  bool nw_full_mirror = false;
  std::vector<WidescreenSignedBoundSite> signed_x_bound_sites;
  bool offer_widescreen = true;
  bool offer_vulkan = false;  // [video]
  bool adaptive_view = false;
  bool offer_ultrawide = false;

  // [widescreen.bg2d]
  uint32_t bg2d_count_site = 0;
  uint32_t bg2d_startcol_site = 0;
  uint32_t bg2d_startx_site = 0;
  uint32_t bg2d_stream_left_site = 0;
  uint32_t bg2d_stream_right_site = 0;
  uint32_t bg2d_bufbase_site = 0;
  uint32_t bg2d_cap_site = 0;
  uint32_t bg2d_layer_base = 0x800971F8u;
  uint32_t bg2d_ring_base = 0x800A21B8u;
  uint32_t bg2d_map_size_addr = 0x800CD338u;
  uint32_t bg2d_layer_stride_addr = 0x8008EC10u;
  uint32_t bg2d_ring_cols = 64;
  uint32_t bg2d_layer_count = 3;
  uint32_t bg2d_layer_struct_stride = 84;
  uint32_t bg2d_init_func = 0;
  uint32_t bg2d_packet_cap = 1000;

  std::vector<uint32_t> cull_bgez_sites;
  std::vector<uint32_t> cull_clip_edge_x_load_sites;
  uint32_t cull_clip_edge_width = 0;
  std::vector<WidescreenMaskedRejectSite> cull_masked_reject_sites;
  std::vector<DrawDistanceClamp> draw_distance_clamps;
  std::vector<ModImmediateSite> mod_immediate_sites;
  std::vector<WidescreenPackedXSite> cull_packed_x_sites;
};

// Reads game.toml. Throws std::runtime_error (or the TOML library's own
// exception) on the first problem; never returns a partly filled record.
GameConfig load_game_config(const std::filesystem::path& path);

// ---- BIOS profile ------------------------------------------------------------

// A TOML file that describes one BIOS image for ahead-of-time translation.
// It describes an image, never a preference, so it has no [runtime] table.
struct BiosConfig {
  struct VectorTable {
    uint32_t ram_addr = 0;
    uint32_t index_reg = 0;
    uint32_t table_rom_addr = 0;
    uint32_t table_count = 0;
    uint32_t table_ram_addr = 0;  // 0 when absent
  };
  struct Alias {
    uint32_t ram_addr = 0;
    uint32_t target_key = 0;
  };
  struct CopyRegion {
    std::string name;
    uint32_t rom_lo = 0;
    uint32_t rom_hi = 0;
    uint32_t ram_lo = 0;
    uint32_t runtime_base = 0;
    bool dispatch_ram = false;  // functions keyed by their RAM (true) or ROM address
    bool kernel_bless = false;
  };
  struct InstallSlot {
    uint32_t ram_addr = 0;
    uint32_t len = 16;
    uint32_t resume = 0;  // 0 jalr, 1 fallthrough, 2 none
  };

  std::filesystem::path config_path;
  std::filesystem::path project_root;
  std::string name;
  std::string id;
  std::filesystem::path rom;
  uint32_t load_address = 0;
  uint32_t entry_pc = 0;
  uint32_t text_size = 0;
  std::string image_sha256;
  bool redistributable = false;
  std::filesystem::path seeds;
  std::filesystem::path out_dir;
  bool strict = true;
  std::string out_stem;
  std::vector<VectorTable> bios_vectors;
  std::vector<Alias> bios_aliases;
  std::vector<CopyRegion> copies;
  std::vector<InstallSlot> install_slots;
  uint32_t shell_entry_phys = 0;   // non-zero enables the boot skip
  uint32_t deliver_event_ret = 0;  // non-zero enables the kernel-call HLE tier
};

// Reads a BIOS profile. Throws std::runtime_error (or the TOML library's own
// exception) on the first problem. A ROM that cannot be found is no failure:
// rom is then the resolved path, for the caller to report.
BiosConfig load_bios_config(const std::filesystem::path& path);

// ---- in-place update -----------------------------------------------------------

// Sets key = true/false in the [controller] table of a game.toml, keeping
// every other byte of the file as written (the table and the line are added
// when missing). The new text replaces the file through a temporary file and
// a rename. A file that exists but cannot be read is left alone and the
// result is false, as it is for an empty key or a failed write.
bool upsert_game_toml_controller_bool(const std::filesystem::path& path, const std::string& key, bool value);

// ---- overlay compile configuration hash -----------------------------------

namespace ConfigHash {
// Appends a named list to a running FNV-1a hash: the tag and a zero byte,
// then the list sorted and without duplicates, its count and every value,
// each as four little-endian bytes.
uint32_t words(uint32_t hash, const char* tag, std::vector<uint32_t> list);
}  // namespace ConfigHash

// FNV-1a (32-bit) over the members of the configuration that shape the code
// compiled for overlays; a cached overlay shard built under another value is
// not used. Equal for equal configurations on every run.
uint32_t overlay_codegen_config_hash(const GameConfig& cfg);
// A command line as its argument list, without any shell: blanks separate,
// "..." and '...' group (a backslash escapes " and \ inside double quotes),
// nothing is expanded. An unterminated quote throws, naming key.
std::vector<std::string> split_command(const std::string& text, const char* key);

// True when the word is an ALU instruction that reads register reg (1..31).
bool draw_distance_clamp_reads(uint32_t word, uint32_t reg);
// The first rule a mod immediate site breaks, or an empty text.
std::string mod_immediate_site_error(const ModImmediateSite& site);

}  // namespace TolvaneV4
