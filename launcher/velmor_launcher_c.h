// The plain-record interface between a host and the launcher: the game
// information a host fills before a launcher run (what the game offers and
// which host services exist), the settings record that is read and written
// back, the small result records of host checks, and the netplay callback
// table with the records its slots fill.
//
// Everything here is plain data with function pointers, so a host drives the
// launcher without sharing a class. A zero or null field always means that
// the thing is not offered; texts and tables the host points to stay owned
// by the host for the whole run, and the launcher writes back only the
// settings record. Fixed character arrays hold NUL-terminated text cut to
// fit. The field order is the interface: records are copied whole (the in-
// game menu posts a complete settings record), so fields are never moved.
#pragma once
#include <cstddef>
#include <cstdint>

struct VelmorLauncherCSettings;
struct VelmorLauncherCModProvider;  // the mod catalogue table of the launcher's Mods view
struct VelmorLauncherCNetplayCallbacks;

// One disc of a multi-disc roster (host-owned).
struct VelmorLauncherCDisc {
    int32_t number;         // from 1
    const char* label;
    const char* file_name;  // expected image file name; an empty name ends the roster
};

// Filled by the host's disc check (zeroed by the caller first).
struct VelmorLauncherCDiscVerify {
    char serial[16];
    char region[8];
    int32_t identified;
    int32_t status;  // 0 none, 1 accepted, 2 accepted with a note, 3 not accepted
    int32_t netplay_kind;
    int32_t netplay_ok;
    char fingerprint[65];  // hex
    char message[160];
    int32_t regional_handoff;  // the image belongs to another executable of the package
};

// Filled by the host's BIOS check (zeroed first).
struct VelmorLauncherCBiosVerify {
    int32_t usable;
    int32_t warning;
    char status_text[160];
    int32_t needs_prepare;
    int32_t bypassed;
};

// Filled by the host's memory-card inspection.
struct VelmorLauncherCMemcard {
    int32_t valid;  // a 128 KB file starting with "MC"
    int32_t blocks_used;
    uint8_t block_used[15];  // non-zero where a save starts
};

// The start of a negotiated netplay match (zero when none).
struct VelmorLauncherCNetplayLaunch {
    int32_t valid;  // a record whose first field is 0 is refused
    int32_t slot;   // the local seat
    int32_t reserved;  // -1
    char host_endpoint[64];
    char guest_endpoint[64];
    uint32_t session_id;
    int32_t input_delay;
    int32_t input_prediction;  // 2..16
    int32_t players;           // seats (at most 4), plus one when the room relays to spectators
    int32_t force_turn;
    int32_t rollback;
    int32_t is_spectator;
    int32_t spectator_relay_slot;
    int32_t has_spectators;
    uint8_t match_id[32];
};

// Records the netplay slots fill (the caller clears them first).
struct VelmorLauncherCNetplayLobby {
    char id[40];
    char name[64];
    char game[64];
    char version[32];
    int32_t player_count;
    int32_t max_slots;
    int32_t has_password;
    int32_t rtt_ms;  // -1 unknown
    int32_t reserved;
    char host_country[4];
    int32_t allow_spectators;
    int32_t max_spectators;
    int32_t spectator_count;
};

struct VelmorLauncherCNetplayMember {
    int32_t slot;
    char name[64];
    char tag[40];
    int32_t ready;
    int32_t is_host;
    int32_t latency_ms;
    int32_t is_local;
    int32_t bios_offered;
    int32_t can_scph1001;
    int32_t prefer_openbios;
    int32_t state;
    uint64_t value;
    int32_t extra;
    char country[4];
};

struct VelmorLauncherCNetplayChatMessage {
    char name[64];
    char mid[40];
    char from_account[40];
    char text[256];
    int32_t is_local;
    int32_t status;
    int32_t seq;
};

struct VelmorLauncherCNetplayOnlinePlayer {
    char name[64];
    char account[40];
    char country[4];
    char lobby_name[64];
    int32_t in_lobby;
    int32_t hosting;
    int32_t is_local;
};

struct VelmorLauncherCNetplayFound {
    char handle[64];
    char discord_username[64];
    char country[4];
    char ruleset_label[64];
    int32_t est_rtt_ms;
    int32_t accept_secs;
};

struct VelmorLauncherCNetplayRuleset {
    char id[48];
    char name[64];
    char description[128];
    char version[48];
    int32_t players;
};

struct VelmorLauncherCNetplayNeedMod {
    char id[96];
    char version[32];
    char name[64];
    uint64_t size;
};

struct VelmorLauncherCNetplayLobbyMod {
    char id[96];
    char version[32];
    char name[64];
    int32_t installed;
    char installed_version[96];
    int32_t builtin;
    uint32_t size;
    char features[192];
};

struct VelmorLauncherCNetplayLocalAddress {
    char address[64];
    char adapter[64];
};

// The netplay callback table: slot 0 is the user pointer passed first to
// every function; any slot may be null and then disables its feature.
struct VelmorLauncherCNetplayCallbacks {
    void* user;
    const char* (*default_url)(void* user);
    void (*set_lobby_url)(void* user, const char* url);
    int (*connect)(void* user);
    int (*connected)(void* user);
    void (*pump)(void* user);
    void (*set_player_name)(void* user, const char* name);
    const char* (*player_name)(void* user);
    void (*request_list)(void* user);
    int (*list_count)(void* user);
    int (*list_get)(void* user, int index, VelmorLauncherCNetplayLobby* out);
    int (*local_ip)(void* user, char* buffer, size_t size);
    int (*external_ip)(void* user, char* buffer, size_t size);
    int (*create)(void* user, const char* room_name, char* endpoint, const char* password,
                  const VelmorLauncherCSettings* settings, int lan, int players);
    int (*join)(void* user, const char* room_id, const char* password, char* endpoint);
    void (*leave)(void* user);
    int (*in_lobby)(void* user);
    int (*is_host)(void* user);
    int (*member_count)(void* user);
    int (*member_get)(void* user, int index, VelmorLauncherCNetplayMember* out);
    int (*move_member)(void* user, int from_slot, int to_slot);
    int (*local_ready)(void* user);
    int (*all_ready)(void* user);
    int (*set_ready)(void* user, int ready);
    int (*request_start)(void* user, const VelmorLauncherCSettings* settings);
    int (*launch_pending)(void* user);
    void (*clear_launch_pending)(void* user);
    int (*fill_launch)(void* user, VelmorLauncherCNetplayLaunch* out);
    int (*local_address_get)(void* user, int index, VelmorLauncherCNetplayLocalAddress* out);
    int (*kick_member)(void* user, int slot);
    const char* (*last_error)(void* user);
    void (*clear_last_error)(void* user);
    int (*input_delay_get)(void* user);
    void (*input_delay_set)(void* user, int frames);
    int (*force_input_relay_get)(void* user);
    void (*force_input_relay_set)(void* user, int on);
    int (*lobby_max_slots)(void* user);
    int (*force_turn_get)(void* user);
    void (*force_turn_set)(void* user, int on);
    int (*rollback_get)(void* user);
    void (*rollback_set)(void* user, int on);
    int (*input_prediction_get)(void* user);
    void (*input_prediction_set)(void* user, int frames);
    int (*multitap_analog_get)(void* user);
    void (*multitap_analog_set)(void* user, int on);
    int (*connecting)(void* user);
    int (*need_mods_count)(void* user);
    int (*need_mods_get)(void* user, int index, VelmorLauncherCNetplayNeedMod* out);
    int (*need_mods_can_transfer)(void* user);
    int (*mod_xfer_start)(void* user);
    void (*mod_xfer_cancel)(void* user);
    int (*mod_xfer_progress)(void* user);
    int (*mod_xfer_failed)(void* user, char* buffer, size_t size);
    int (*link_available)(void* user);
    int (*link_mode_get)(void* user);
    void (*link_mode_set)(void* user, int mode);
    void (*push_match_caps_cb)(void* user);
    int (*lobby_mods_count)(void* user);
    int (*lobby_mods_get)(void* user, int index, VelmorLauncherCNetplayLobbyMod* out);
    int (*lobby_mods_missing)(void* user);
    int (*lobby_mods_download)(void* user);
    int (*lobby_mods_can_download)(void* user);
    int (*lobby_mod_fetch)(void* user, int index);
    int (*lobby_mod_progress)(void* user, int index);
    int (*seat_move_self)(void* user, int seat);
    int (*seat_swap_request)(void* user, int seat);
    int (*seat_swap_incoming)(void* user, char* name, size_t size, int* seat);
    int (*seat_swap_respond)(void* user, int accept);
    int (*seat_swap_outgoing)(void* user);
    void (*seat_swap_clear)(void* user);
    int (*allow_spectators_get)(void* user);
    int (*allow_spectators_set)(void* user, int on);
    int (*lobby_allow_spectators)(void* user);
    int (*lobby_max_spectators)(void* user);
    int (*lobby_spectator_count)(void* user);
    int (*local_is_spectator)(void* user);
    int (*spectator_slot)(void* user, int index);
    void (*memcard_offer_set)(void* user, int has_card, int share);
    int (*guest_memcard_get)(void* user);
    int (*guest_memcard_set)(void* user, int on);
    int (*chat_send)(void* user, const char* text);
    int (*chat_count)(void* user);
    int (*chat_get)(void* user, int index, VelmorLauncherCNetplayChatMessage* out);
    int (*host_can_spectate)(void* user);
    int (*online_count)(void* user);
    int (*online_get)(void* user, int index, VelmorLauncherCNetplayOnlinePlayer* out);
    int (*server_chat_send)(void* user, const char* text);
    int (*server_chat_count)(void* user);
    int (*server_chat_get)(void* user, int index, VelmorLauncherCNetplayChatMessage* out);
    int (*name_rejected)(void* user, const char* name);
    int (*account_available)(void* user);
    int (*account_login_begin)(void* user);
    int (*account_state)(void* user);
    const char* (*account_handle)(void* user);
    const char* (*account_username)(void* user);
    const char* (*account_error)(void* user);
    int (*account_sign_out)(void* user);
    int (*account_set_handle)(void* user, const char* handle);
    int (*chat_report)(void* user, const char* const* lines, int count, const char* player, const char* reason);
    int (*set_blocks)(void* user, const char* blocks);
    void (*list_scope_set)(void* user, int scope);
    int (*automatch_available)(void* user);
    int (*automatch_ruleset_count)(void* user);
    int (*automatch_ruleset_get)(void* user, int index, VelmorLauncherCNetplayRuleset* out);
    int (*automatch_queue)(void* user, const char* ruleset_id);
    int (*automatch_cancel)(void* user);
    int (*automatch_state)(void* user);
    int (*automatch_queued_secs)(void* user);
    int (*automatch_pool)(void* user);
    int (*automatch_found_get)(void* user, VelmorLauncherCNetplayFound* out);
    int (*automatch_accept)(void* user, int accept);
    const char* (*automatch_error)(void* user);
    int (*connection_type_count)(void* user);
    const char* (*connection_type_get)(void* user, int index, int* id);
    int (*connection_type_current)(void* user);
    void (*connection_type_set)(void* user, int id);
    int (*room_max_players)(void* user, int linked);
    int (*rollback_for_players)(void* user, int players);
    int (*ingest_launch)(void* user, const char* record, char* error, size_t size);
    int (*relay_host_get)(void* user);
    void (*relay_host_set)(void* user, int on);
    int (*relay_status)(void* user, char* buffer, size_t size);
    void (*launch_ready_set)(void* user, int ready);
    int (*relay_via_ice_get)(void* user);
    void (*relay_via_ice_set)(void* user, int on);
};
static_assert(sizeof(VelmorLauncherCNetplayCallbacks) == 125 * sizeof(void*), "the table has 125 slots");

// Progress report of a long host action: fraction 0..1, or -1 for none.
typedef void (*VelmorLauncherCProgressFn)(void* user, float fraction, const char* text);

// What the game offers and which host services exist. Zeroed by the host,
// then filled; read by the launcher for the whole run.
struct VelmorLauncherCGameInfo {
    const char* title;
    const char* region_name;
    uint32_t rom_crc32;
    int32_t rom_crc32_set;
    const uint8_t (*rom_sha256)[32];
    uint64_t rom_sha256_count;
    const char* const* rom_sha1_hex;
    uint64_t rom_sha1_count;
    int32_t has_widescreen;
    int32_t max_players;
    int32_t has_msu1;
    const char* msu1_patch_path;
    const char* msu1_patch_note;
    const char* sram_path;
    const char* platform_name;
    const char* platform_tag;
    const char* config_path;
    const char* binds_path;
    int32_t pad_modes_enabled;
    int32_t pad_mode_selectable;
    int32_t fixed_pad_mode;
    int32_t pak_panel;
    int32_t aspect_flags;
    int32_t has_window_size;
    int32_t has_renderer_choice;
    int32_t has_internal_resolution;
    int32_t has_antialiasing;
    int32_t has_texture_filter;
    int32_t has_screen_kind;
    int32_t has_frame_interp;
    int32_t has_spu_hq;
    int32_t has_skip_fmv;
    int32_t has_turbo_loads;
    int32_t uses_bios;
    int32_t deadzone_steps;
    const char* media_noun;
    const char* const* language_labels;
    int32_t language_count;
    int (*disc_verify)(const char* path, VelmorLauncherCDiscVerify* out);
    int (*memcard_inspect)(const char* path, VelmorLauncherCMemcard* out);
    void* mod_prepare_state;
    const char* const* aspect_labels;
    int32_t aspect_count;
    int32_t has_aspect_row;
    const char* const* audio_devices;
    int32_t audio_device_count;
    const char* const* renderer_labels;
    int32_t renderer_count;
    const char* const* renderer_ids;
    const char* renderer_note;
    int32_t tpak_ports;
    void* tpak_inspect;
    int32_t controller_view_flag;
    int32_t mouse_supported;
    int32_t has_integer_scale;
    int32_t has_hdpack;
    const char* password_path;
    const char* password_aux_a;
    const char* password_sidecar_path;
    void* password_aux_b;
    int32_t password_min_size;
    int32_t password_offset;
    int32_t has_zapper;
    int32_t has_solar_sensor;
    int32_t has_adaptive_view;
    int32_t netplay_available;
    VelmorLauncherCNetplayCallbacks* netplay;
    int32_t netplay_return;
    const char* netplay_room_name;
    int32_t open_setup;
    int (*bios_verify)(const char* path, VelmorLauncherCBiosVerify* out);
    int (*prepare_disc)(const char* source, char* out_path, size_t out_size, char* message, size_t message_size);
    const char* prepare_disc_label;
    const char* prepare_disc_note;
    const char* rom_cache_name;
    void (*persist_setup)(void* user, const char* game_path, const char* bios_path);
    void* persist_setup_user;
    VelmorLauncherCModProvider* mods;
    int32_t gyro_supported;
    int32_t has_scaling_filter;
    int32_t has_affine_filter;
    const char* const* display_layout_labels;
    int32_t display_layout_count;
    int32_t generate_available;
    const char* generate_label;
    const char* generate_progress;
    const char* generate_done;
    int (*prepare_generate)(void* user, VelmorLauncherCProgressFn progress, char* message, size_t message_size);
    int (*rebuild_game)(void* user, VelmorLauncherCProgressFn progress, char* message, size_t message_size);
    int32_t rebuild_after_generate;
    int32_t relaunch_after_rebuild;
    const char* rebuild_progress;
    const char* rebuild_exit_note;
    int (*pgo_optimize)(void* user, VelmorLauncherCProgressFn progress, char* message, size_t message_size);
    const char* pgo_progress;
    const char* pgo_exit_note;
    int (*fmv_timing_optimize)(void* user, VelmorLauncherCProgressFn progress, char* message, size_t message_size);
    const char* fmv_timing_progress;
    const char* fmv_timing_exit_note;
    int32_t setup_required;
    int32_t build_dir_resolved;
    int (*toolchain_is_ready)();
    int (*ensure_toolchain)(void* user, VelmorLauncherCProgressFn progress, char* message, size_t message_size);
    int32_t has_rewind;
    int32_t has_vsync;
    int32_t setup_wizard;
    int (*toolchain_update_available)(char* local_version, size_t local_size, char* remote_version,
                                      size_t remote_size);
    const char* (*toolchain_repair_note)();
    const char* const* aspect_ratio_labels;
    const int32_t* aspect_ratio_values;
    VelmorLauncherCSettings* default_settings;
    int32_t assist_controls_title;
    const char* assist_note;
    void* assist_extra;
    int32_t host_binds;
    const char* const* assist_labels;
    int32_t assist_count;
    int32_t identity_offered;
    const char* identity_note;
    int32_t has_shader;
    int32_t has_fmv_filter;
    const int32_t* assist_key_defaults;  // 8 key codes
    const int32_t* assist_pad_defaults;  // 8 pad codes
    int32_t fast_forward_min;
    int32_t fast_forward_max;
    int32_t has_rom_patch;
    const char* rom_patch_note;
    const char* rom_patch_cache_dir;
    const char* rom_patch_expected_sha1;
    const VelmorLauncherCDisc* discs;
    int32_t disc_count;
    const char* window_icon;
    void (*persist_setup_discs)(void* user, const char* const* paths, int count, const char* bios_path);
    int32_t has_virtual_stylus;
    int32_t has_frame_blend;
    int32_t has_run_ahead;
    int32_t has_display_aspect;
    int32_t skip_config_ini;
    int32_t has_hotkeys;
    int32_t has_scanlines;
    const char* const* netplay_view_labels;
    int32_t netplay_view_count;
    const char* const* game_file_list;
    int32_t game_file_count;
    void* game_file_picker;
    const char* bios_name;
    const char* const* bios_pick_list;
    int32_t bios_pick_count;
    void* bios_pick_user;
    int (*bios_status)(void* user, const char* path, char* text, size_t size);
    void* bios_status_user;
    int32_t skip_sidecar_files;
    const char* const* internal_resolution_labels;
    const int32_t* internal_resolution_values;
    int32_t internal_resolution_count;
    const char* internal_resolution_note;
    int32_t render_pipeline_offered;
    void (*netplay_lobby_view)(int in_netplay_views);
    int (*bios_prepare)(void* user, const char* path, VelmorLauncherCProgressFn progress, char* message,
                        size_t message_size);
    const char* bios_prepare_title;
    const char* bios_prepare_note;
    const char* bios_prepare_button;
    const char* bios_prepare_progress;
    const char* bios_prepare_done;
    int32_t assist_chord_action;
    const char* const* texture_filter_labels;
    const int32_t* texture_filter_values;
    int32_t texture_filter_count;
    const void* rom_fingerprints;
    int32_t rom_fingerprint_count;
    const char* rom_verdict_note;
    int (*rom_describe_unknown)(void* user, const uint8_t* data, size_t size, char* out, size_t out_size);
    void* rom_describe_user;
    int32_t fast_forward_scale;
    int32_t disc_selection_locked;
    const char* artwork_path;
    int32_t save_panel_extra;
    int32_t pipeline_toggles_offered;
};

// The player's settings, in and out.
struct VelmorLauncherCSettings {
    int32_t output_method;  // 0 SDL, 1 SDL software, 2 OpenGL
    int32_t window_scale;
    int32_t fullscreen;  // 0 off, 1 borderless, 2 exclusive
    int32_t ignore_aspect_ratio;
    int32_t linear_filtering;
    int32_t widescreen;
    int32_t enable_audio;
    int32_t audio_freq;
    int32_t volume;
    int32_t player_source[8];  // 0 none, 1 keyboard, 2 gamepad
    int32_t player_deadzone[8];
    int32_t skip_launcher;
    int32_t msu1_enabled;
    char msu1_dir[512];
    int32_t pad_mode[8];  // 1 Analog, 2 D-Pad, or a profile pad-mode id
    int32_t display_aspect;
    int32_t window_width;
    int32_t renderer_index;  // index into the game information's renderer list
    int32_t supersampling;
    int32_t antialiasing;
    int32_t texture_filter;
    int32_t screen_kind;
    int32_t frame_interp;
    int32_t interp_fps;
    int32_t spu_hq;
    int32_t skip_fmv;
    int32_t turbo_loads;
    int32_t language_index;
    char bios_path[512];
    char memcard_path[2][512];
    int32_t memcard_enabled[2];
    char audio_device[128];
    char tpak_rom[4][512];
    char tpak_save[4][512];
    int32_t tpak_enabled;
    int32_t keyboard_mouse;
    float mouse_sensitivity;
    int32_t mouse_invert_x;
    int32_t mouse_invert_y;
    int32_t mouse_binds[3];
    int32_t integer_scale;
    int32_t hdpack_enabled;
    char hdpack_dir[512];
    int32_t ws_cells;
    int32_t adaptive_view;
    char player_name[64];
    VelmorLauncherCNetplayLaunch netplay_launch;
    char gamepad_id[8][40];
    float gyro_sensitivity;
    int32_t sharp_fractional;
    int32_t affine_filter;
    char solar_zip[16];
    char solar_country[8];
    int32_t solar_source;
    int32_t solar_manual_step;
    int32_t solar_full_sun;
    int32_t display_layout;
    int32_t multitap;
    int32_t multitap_analog;
    int32_t key_binds[8][24];
    int32_t pad_binds[8][24];
    int32_t fast_forward_speed;
    int32_t assist_key_binds[8];
    int32_t assist_pad_binds[8];
    int32_t rewind_depth;
    int32_t rewind_interval;
    char identity_name[64];
    char shader[512];
    int32_t fmv_filter;
    int32_t vsync;
    int32_t rom_patch_enabled;
    char rom_patch_path[512];
    char rom_patch_source[512];
    char rom_patch_sha1[41];
    char rom_patch_crc32[9];
    int32_t rewind_enabled;
    int32_t boot_disc_number;
    int32_t virtual_stylus;
    int32_t frame_blend;
    int32_t run_ahead;
    char renderer[64];
    int32_t gamepad_slot[8];
    int32_t scanlines;
    int32_t scanline_strength_pct;
    int32_t netplay_view_index;
    int32_t internal_resolution;
    int32_t zapper_mouse;
    int32_t zapper_crosshair;
    int32_t render_thread;
    int32_t present_thread;
    int32_t frame_generation;
    int32_t fast_forward_toggle;
};
