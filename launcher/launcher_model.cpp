// The launcher model's life (see launcher_model.h): initialisation from the
// host's records in a fixed order of steps, the commit back to the host,
// the views with the lobby-view callback, and restoring the host defaults.
//
// Initialisation normalises every setting against what the host offers, so
// the screens never show a value the game cannot take; the steps that
// belong to other services (the game file, the BIOS verdict, memory cards,
// peripherals) call those services' operations. Main thread only.
#include "launcher/launcher_model.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_bios.h"
#include "launcher/launcher_extras.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_memcards.h"
#include "launcher/launcher_settings.h"
#include "runtime/platform/platform_file.h"

namespace {

// Player 1's default key texts for the first twelve buttons, shown until
// the binding stores fill the real ones.
const char* const kP1Defaults[12] = {"Up", "Down", "Left", "Right", "X", "Z", "S", "A", "D", "C", "Enter", "RShift"};
const char kUnbound[] = "(unbound)";

constexpr int kRewindDepths[] = {50, 100, 150, 200};
// The rewind snapshots every 1, 4, 8, 12 or 15 frames; longer intervals run
// as 15, so a stored 30 would show a value that never applies.
constexpr int kRewindIntervals[] = {1, 4, 8, 12, 15};
constexpr int kWindowWidths[] = {960, 1280, 1600, 1920};
constexpr int kInterpRates[] = {0, 90, 120, 144, 165, 240};

template <size_t N>
bool one_of(int v, const int (&set)[N]) {
    return std::find(std::begin(set), std::end(set), v) != std::end(set);
}

template <size_t N>
void copy_text(char (&field)[N], const char* text) {
    safe_copy(field, N, text);
}

bool flag(int32_t v) { return v != 0; }

// A host list's count: 0 for a null list or a count below 1.
int32_t list_count(const void* list, int32_t count) { return list && count > 0 ? count : 0; }

// The first run of the process warns once when the player's environment
// does not hand file names over in UTF-8: paths picked with non-ASCII
// characters may then not open.
void warn_charset_once() {
    static bool warned = false;
    if (warned) return;
    warned = true;
    char set[64];
    plat_file_name_charset(set, sizeof set);
    if (lps_streq_ci(set, "UTF-8") || lps_streq_ci(set, "utf8")) return;
    std::fprintf(stderr, "[launcher] process character set is %s, not UTF-8; paths with non-ASCII characters may not open\n",
                 set[0] ? set : "unknown");
}

// Step 2: the host offer. Flags become bools, counts are clamped, and the
// setup wizard's callbacks and the BIOS-prepare group are taken only when
// the wizard is enabled (their label texts always).
void copy_offer(LauncherModel* m, const VelmorLauncherCGameInfo* g) {
    m->title = g->title ? g->title : "Unknown Game";
    m->region_name = g->region_name ? g->region_name : "";
    m->platform_name = g->platform_name;
    m->platform_tag = g->platform_tag;
    m->config_path = g->config_path;
    m->binds_path = g->binds_path;
    m->rom_cache_name = g->rom_cache_name;
    m->media_noun = g->media_noun ? g->media_noun : "ROM";
    m->rom_crc32 = g->rom_crc32;
    m->rom_crc32_set = g->rom_crc32_set;
    m->rom_sha256 = g->rom_sha256;
    m->rom_sha256_count = g->rom_sha256 ? g->rom_sha256_count : 0;
    m->rom_sha1_hex = g->rom_sha1_hex;
    m->rom_sha1_count = g->rom_sha1_hex ? g->rom_sha1_count : 0;
    m->rom_fingerprints = g->rom_fingerprints;
    m->rom_fingerprint_count = list_count(g->rom_fingerprints, g->rom_fingerprint_count);
    m->rom_verdict_note = g->rom_verdict_note;
    m->rom_describe_unknown = g->rom_describe_unknown;
    m->rom_describe_user = g->rom_describe_user;
    m->widescreen_offered = flag(g->has_widescreen);
    m->max_players = g->max_players == 0 ? 2 : std::clamp(g->max_players, 1, 8);
    m->msu1_offered = flag(g->has_msu1);
    m->msu1_patch_path = g->msu1_patch_path;
    m->msu1_patch_note = g->msu1_patch_note;
    m->sram_path = g->sram_path;
    m->pad_modes_enabled = flag(g->pad_modes_enabled);
    m->pad_mode_selectable = flag(g->pad_mode_selectable);
    m->fixed_pad_mode = std::clamp(g->fixed_pad_mode, 0, 2);
    m->pak_panel = flag(g->pak_panel);
    m->aspect_flags = g->aspect_flags;
    m->window_size_offered = flag(g->has_window_size);
    m->renderer_offered = flag(g->has_renderer_choice);
    m->internal_resolution_offered = flag(g->has_internal_resolution);
    m->antialiasing_offered = flag(g->has_antialiasing);
    m->texture_filter_offered = flag(g->has_texture_filter);
    m->screen_kind_offered = flag(g->has_screen_kind);
    m->frame_interp_offered = flag(g->has_frame_interp);
    m->spu_hq_offered = flag(g->has_spu_hq);
    m->skip_fmv_offered = flag(g->has_skip_fmv);
    m->turbo_loads_offered = flag(g->has_turbo_loads);
    m->uses_bios = flag(g->uses_bios);
    m->deadzone_steps = flag(g->deadzone_steps);
    m->language_labels = g->language_labels;
    m->language_count = list_count(g->language_labels, g->language_count);
    m->disc_verify = g->disc_verify;
    m->memcard_inspect = g->memcard_inspect;
    m->memcard_folder = g->memcard_folder;
    m->mod_prepare_state = g->mod_prepare_state;
    m->aspect_labels = g->aspect_labels;
    m->aspect_count = list_count(g->aspect_labels, g->aspect_count);
    m->aspect_row_offered = flag(g->has_aspect_row);
    m->audio_devices = g->audio_devices;
    m->audio_device_count = list_count(g->audio_devices, g->audio_device_count);
    m->renderer_labels = g->renderer_labels;
    m->renderer_ids = g->renderer_ids;
    // One count serves both parallel lists: it stands while either is given.
    m->renderer_count = g->renderer_labels || g->renderer_ids ? std::max(g->renderer_count, 0) : 0;
    m->renderer_note = g->renderer_note;
    m->tpak_ports = std::clamp(g->tpak_ports, 0, kLauncherTpakPorts);
    m->tpak_inspect = g->tpak_inspect;
    m->controller_view_flag = flag(g->controller_view_flag);
    m->mouse_supported = flag(g->mouse_supported);
    m->integer_scale_offered = flag(g->has_integer_scale);
    m->hdpack_offered = flag(g->has_hdpack);
    m->password_path = g->password_path;
    m->password_aux_a = g->password_aux_a;
    m->password_sidecar_path = g->password_sidecar_path;
    m->password_aux_b = g->password_aux_b;
    m->password_min_size = g->password_min_size > 0 ? g->password_min_size : 2048;
    m->password_offset = std::max(g->password_offset, 0);
    m->zapper_offered = flag(g->has_zapper);
    m->solar_offered = flag(g->has_solar_sensor);
    m->adaptive_view_offered = flag(g->has_adaptive_view);
    m->netplay_callbacks = g->netplay;
    m->netplay_offered = g->netplay_available && g->netplay;
    m->bios_verify = g->bios_verify;
    m->prepare_disc_label = g->prepare_disc_label;
    m->prepare_disc_note = g->prepare_disc_note;
    m->persist_setup = g->persist_setup;
    m->persist_setup_discs = g->persist_setup_discs;
    m->persist_setup_user = g->persist_setup_user;
    m->mod_provider = g->mods;
    // The quick list is offered wherever the provider can change it.
    m->quick_mods_enabled = g->mods && g->mods->feature_set_quick;
    m->gyro_supported = flag(g->gyro_supported);
    m->scaling_filter_offered = flag(g->has_scaling_filter);
    m->affine_filter_offered = flag(g->has_affine_filter);
    m->display_layout_labels = g->display_layout_labels;
    m->display_layout_count = list_count(g->display_layout_labels, g->display_layout_count);
    m->generate_label = g->generate_label;
    m->rewind_offered = flag(g->has_rewind);
    m->vsync_offered = flag(g->has_vsync);
    m->setup_wizard_enabled = flag(g->setup_wizard);
    m->aspect_ratio_labels = g->aspect_ratio_labels;
    m->aspect_ratio_values = g->aspect_ratio_values;
    m->assist_controls_title = flag(g->assist_controls_title);
    m->assist_note = g->assist_note;
    m->assist_extra = g->assist_extra;
    m->host_binds = flag(g->host_binds);
    m->assist_labels = g->assist_labels;
    m->assist_action_count = g->assist_labels ? std::clamp(g->assist_count, 0, kLauncherAssistActions) : 0;
    m->identity_offered = flag(g->identity_offered);
    m->identity_note = g->identity_note;
    m->shader_offered = flag(g->has_shader);
    m->fmv_filter_offered = flag(g->has_fmv_filter);
    m->fast_forward_min = g->fast_forward_min < 1 ? 2 : g->fast_forward_min;
    m->fast_forward_max = std::max(g->fast_forward_max, m->fast_forward_min);
    m->fast_forward_scale = g->fast_forward_scale >= 1 && g->fast_forward_scale <= 1000 ? g->fast_forward_scale : 1;
    m->assist_chord_action =
        g->assist_chord_action >= 1 && g->assist_chord_action <= m->assist_action_count ? g->assist_chord_action - 1 : -1;
    m->rom_patch_offered = flag(g->has_rom_patch);
    m->rom_patch_note = g->rom_patch_note;
    m->rom_patch_cache_dir = g->rom_patch_cache_dir;
    m->rom_patch_expected_sha1 = g->rom_patch_expected_sha1;
    int discs = 0;
    if (g->discs)
        while (discs < std::min(g->disc_count, kLauncherMaxDiscs) && g->discs[discs].file_name &&
               g->discs[discs].file_name[0])
            ++discs;
    m->disc_count = discs;
    m->discs = discs ? g->discs : nullptr;
    m->window_icon = g->window_icon;
    m->virtual_stylus_offered = flag(g->has_virtual_stylus);
    m->frame_blend_offered = flag(g->has_frame_blend);
    m->run_ahead_offered = flag(g->has_run_ahead);
    m->display_aspect_offered = flag(g->has_display_aspect);
    m->skip_config_ini = flag(g->skip_config_ini);
    m->hotkeys_offered = flag(g->has_hotkeys);
    m->scanlines_offered = flag(g->has_scanlines);
    m->netplay_view_labels = g->netplay_view_labels;
    m->netplay_view_count = g->netplay_view_labels ? std::clamp(g->netplay_view_count, 0, 16) : 0;
    m->game_file_list = g->game_file_list;
    m->game_file_count = list_count(g->game_file_list, g->game_file_count);
    m->game_file_picker = g->game_file_picker;
    m->bios_name = g->bios_name;
    m->bios_pick_list = g->bios_pick_list;
    m->bios_pick_count = list_count(g->bios_pick_list, g->bios_pick_count);
    m->bios_pick_user = g->bios_pick_user;
    m->bios_status = g->bios_status;
    m->bios_status_user = g->bios_status_user;
    m->skip_sidecar_files = flag(g->skip_sidecar_files);
    m->internal_resolution_labels = g->internal_resolution_labels;
    m->internal_resolution_values = g->internal_resolution_values;
    m->internal_resolution_count = g->internal_resolution_labels && g->internal_resolution_values
                                       ? std::max(g->internal_resolution_count, 0)
                                       : 0;
    m->internal_resolution_note = g->internal_resolution_note;
    m->render_pipeline_offered = flag(g->render_pipeline_offered);
    m->pipeline_toggles_offered = flag(g->pipeline_toggles_offered);
    m->netplay_lobby_view = g->netplay_lobby_view;
    // A positive filter count always comes with both arrays.
    if (g->texture_filter_labels && g->texture_filter_values && g->texture_filter_count > 0) {
        m->texture_filter_labels = g->texture_filter_labels;
        m->texture_filter_values = g->texture_filter_values;
        m->texture_filter_count = g->texture_filter_count;
    }
    if (!g->setup_wizard) return;
    m->prepare_disc = g->prepare_disc;
    m->generate_available = flag(g->generate_available);
    m->generate_progress = g->generate_progress;
    m->generate_done = g->generate_done;
    m->prepare_generate = g->prepare_generate;
    m->rebuild_game = g->rebuild_game;
    m->rebuild_after_generate = flag(g->rebuild_after_generate);
    m->relaunch_after_rebuild = flag(g->relaunch_after_rebuild);
    m->rebuild_progress = g->rebuild_progress;
    m->rebuild_exit_note = g->rebuild_exit_note;
    m->pgo_optimize = g->pgo_optimize;
    m->pgo_progress = g->pgo_progress;
    m->pgo_exit_note = g->pgo_exit_note;
    m->fmv_timing_optimize = g->fmv_timing_optimize;
    m->fmv_timing_progress = g->fmv_timing_progress;
    m->fmv_timing_exit_note = g->fmv_timing_exit_note;
    m->setup_required = flag(g->setup_required);
    m->build_dir_resolved = flag(g->build_dir_resolved);
    m->toolchain_is_ready = g->toolchain_is_ready;
    m->ensure_toolchain = g->ensure_toolchain;
    m->toolchain_update_available = g->toolchain_update_available;
    m->toolchain_repair_note = g->toolchain_repair_note;
    m->describe_toolchain_archive = g->describe_toolchain_archive;
    m->bios_prepare = g->bios_prepare;
    m->bios_prepare_title = g->bios_prepare_title;
    m->bios_prepare_note = g->bios_prepare_note;
    m->bios_prepare_button = g->bios_prepare_button;
    m->bios_prepare_progress = g->bios_prepare_progress;
    m->bios_prepare_done = g->bios_prepare_done;
}

// Step 4: settings the offer decides directly.
void normalise_offered(LauncherModel* m) {
    VelmorLauncherCSettings& s = m->settings;
    if (s.netplay_view_index < 0 || s.netplay_view_index >= m->netplay_view_count) s.netplay_view_index = 0;
    m->disc_selected = m->disc_count > 0 ? std::clamp(s.boot_disc_number - 1, 0, m->disc_count - 1) : -1;
    if (!one_of(s.rewind_depth, kRewindDepths)) s.rewind_depth = 50;
    if (!one_of(s.rewind_interval, kRewindIntervals)) s.rewind_interval = 15;
    if (!m->rom_patch_offered) {
        s.rom_patch_enabled = 0;
        s.rom_patch_path[0] = '\0';
    } else if (!s.rom_patch_path[0]) {
        s.rom_patch_enabled = 0;
    }
    // The prepared patch is re-made each run from the chosen patch file.
    s.rom_patch_source[0] = '\0';
    s.rom_patch_sha1[0] = '\0';
    s.rom_patch_crc32[0] = '\0';
    s.fast_forward_toggle = s.fast_forward_toggle ? 1 : 0;
    // Without game information there is no speed range to hold the value
    // to; the player's speed is handed back as it came.
    if (m->fast_forward_max > 0) {
        if (s.fast_forward_speed < 1) s.fast_forward_speed = m->fast_forward_min;
        s.fast_forward_speed = std::clamp(s.fast_forward_speed, m->fast_forward_min, m->fast_forward_max);
    }
}

// Step 5: the assist actions' bindings. The host's eight defaults, else the
// incoming bindings themselves, fill any action left unbound.
void assist_defaults(LauncherModel* m, const VelmorLauncherCGameInfo* g) {
    VelmorLauncherCSettings& s = m->settings;
    for (int i = 0; i < kLauncherAssistActions; ++i) {
        m->assist_key_defaults[i] = g && g->assist_key_defaults ? g->assist_key_defaults[i] : s.assist_key_binds[i];
        m->assist_pad_defaults[i] = g && g->assist_pad_defaults ? g->assist_pad_defaults[i] : s.assist_pad_binds[i];
    }
    for (int i = 0; i < m->assist_action_count; ++i) {
        if (s.assist_key_binds[i] == 0) s.assist_key_binds[i] = m->assist_key_defaults[i];
        if (s.assist_pad_binds[i] == 0) s.assist_pad_binds[i] = m->assist_pad_defaults[i];
    }
}

// Step 7: the player's netplay name and the page's addresses.
void netplay_identity(LauncherModel* m) {
    VelmorLauncherCSettings& s = m->settings;
    std::memset(&s.netplay_launch, 0, sizeof s.netplay_launch);
    const VelmorLauncherCNetplayCallbacks* np = m->netplay_callbacks;
    if (!s.player_name[0] && np && np->player_name) copy_text(s.player_name, np->player_name(np->user));
    copy_text(m->netplay_name_edit, s.player_name);
    if (np && np->default_url) copy_text(m->lobby_url, np->default_url(np->user));
    if (s.player_name[0]) std::snprintf(m->room_name, sizeof m->room_name, "%s's Lobby", s.player_name);
}

// Step 8: the netplay page as a fresh page shows it.
void netplay_page_defaults(LauncherModel* m) {
    copy_text(m->direct_port, "7777");
    copy_text(m->public_address, "Detecting...");
    copy_text(m->direct_host_address, "127.0.0.1");
    copy_text(m->direct_host_port, "7777");
    m->direct_address_edit[0] = '\0';
    m->returned_room_name[0] = '\0';
    m->netplay_room_name_set = false;
    m->netplay_page_flag = false;
    m->netplay_selected_room = -1;
    m->netplay_input_delay = 6;
    m->netplay_page_value = 10;
    m->netplay_rollback = true;
    m->mod_list_state = 0;
    m->mod_files_popup = false;
}

// Step 11: players and the netplay room size.
void players_and_room(LauncherModel* m) {
    m->max_players = m->max_players < 1 ? 1 : std::min(m->max_players, m->profile->max_ports);
    const VelmorLauncherCNetplayCallbacks* np = m->netplay_callbacks;
    m->netplay_room_max_players = np && np->room_max_players ? std::clamp(np->room_max_players(np->user, 0), 2, 8)
                                                             : std::clamp(m->max_players, 2, 8);
    if (np && np->rollback_for_players) {
        const int rollback = np->rollback_for_players(np->user, m->netplay_room_max_players);
        if (rollback >= 0) m->netplay_rollback = rollback != 0;
    }
}

// Step 12: every player's pad mode is one the profile and host allow.
void pad_modes(LauncherModel* m) {
    if (!m->pad_modes_enabled) return;
    VelmorLauncherCSettings& s = m->settings;
    const LauncherSystemProfile* p = m->profile;
    for (int k = 0; k < kLauncherPlayers; ++k) {
        if (!m->pad_mode_selectable) {
            s.pad_mode[k] = m->fixed_pad_mode;
        } else if (p->pad_modes && p->pad_mode_count > 0) {
            bool listed = false;
            for (int i = 0; i < p->pad_mode_count; ++i) listed = listed || p->pad_modes[i].id == s.pad_mode[k];
            if (!listed) s.pad_mode[k] = p->pad_modes[0].id;
        } else {
            if (s.pad_mode[k] == 0) s.pad_mode[k] = 1;               // Analog
            if (s.player_source[k] == 1) s.pad_mode[k] = 2;          // a keyboard plays D-Pad
        }
    }
}

// Step 14: the aspect choice is one the host offers.
void aspect_choice(LauncherModel* m) {
    VelmorLauncherCSettings& s = m->settings;
    if (m->aspect_count > 0) {
        s.display_aspect = std::clamp(s.display_aspect, 0, m->aspect_count - 1);
    } else if (m->aspect_flags) {
        int a = std::clamp(s.display_aspect, 0, 2);
        if (a == 1 && !(m->aspect_flags & 2)) a = 0;
        if (a == 2 && !(m->aspect_flags & 4)) a = (m->aspect_flags & 2) ? 1 : 0;
        s.display_aspect = a;
    }
    s.display_layout = m->display_layout_count > 0 ? std::clamp(s.display_layout, 0, m->display_layout_count - 1) : 0;
}

// Steps 15 to 20: the display, presentation, language and input values.
void display_and_input(LauncherModel* m) {
    VelmorLauncherCSettings& s = m->settings;
    if (m->window_size_offered && !one_of(s.window_width, kWindowWidths)) s.window_width = 960;
    if (m->internal_resolution_offered) {
        s.supersampling = std::clamp(s.supersampling, 1, 4);
        launcher_model_apply_internal_resolution_settings(m);
    }
    if (m->screen_kind_offered) s.screen_kind = std::clamp(s.screen_kind, 0, launcher_model_screen_kind_count(m) - 1);
    if (m->texture_filter_offered) {
        if (m->texture_filter_count > 0) {
            s.texture_filter = launcher_model_normalize_texture_filter(m, s.texture_filter);
        } else if (s.texture_filter != 0 && s.texture_filter != 1) {
            s.texture_filter = 0;
        }
    }
    if (m->fmv_filter_offered && (s.fmv_filter < 1 || s.fmv_filter > 4)) s.fmv_filter = 4;
    launcher_model_apply_renderer_settings(m);
    if (m->frame_interp_offered && !one_of(s.interp_fps, kInterpRates)) s.interp_fps = 0;
    if (m->vsync_offered && (s.vsync < 1 || s.vsync > 3)) s.vsync = 1;
    if (m->language_count > 0) s.language_index = std::clamp(s.language_index, 0, m->language_count - 1);
    if (m->deadzone_steps) {
        s.player_deadzone[0] = std::clamp(s.player_deadzone[0] / 5 * 5, 0, 50);
        s.player_deadzone[1] = s.player_deadzone[0];
    }
    if (m->mouse_supported) {
        // Written as !(x > 0) so that a sensitivity that is not a number
        // resets too.
        if (!(s.mouse_sensitivity > 0.0f)) {
            s.player_source[0] = 1;
            s.keyboard_mouse = 1;
            s.mouse_sensitivity = 0.06f;
            s.mouse_invert_x = 0;
            s.mouse_invert_y = 1;
            s.mouse_binds[0] = 0;
            s.mouse_binds[1] = 2;
            s.mouse_binds[2] = -1;
        } else {
            s.mouse_sensitivity = std::clamp(s.mouse_sensitivity, 0.01f, 0.5f);
        }
    }
    if (m->gyro_supported)
        s.gyro_sensitivity = !(s.gyro_sensitivity > 0.0f) ? 1.0f : std::clamp(s.gyro_sensitivity, 0.25f, 4.0f);
    if (m->profile->ws_cells_offered) s.ws_cells = s.ws_cells == 0 ? 8 : std::clamp(s.ws_cells, 1, 16);
}

bool file_opens(const char* path) {
    if (!path || !path[0]) return false;
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

// Step 21: the game file to start with. A locked (regional) choice is the
// host's; otherwise the host's path (the one the player named on the
// command line: shown, and refused by the disc check when it is missing),
// else the last one remembered in a cache file.
void initial_media(LauncherModel* m, const VelmorLauncherCGameInfo* g, const char* initial) {
    char path[512];
    safe_copy(path, sizeof path, initial);
    if (g && g->disc_selection_locked) {
        launcher_model_set_rom(m, path);
        m->disc_selection_locked = true;
        m->artwork_path = g->artwork_path;
        m->save_panel_extra = flag(g->save_panel_extra);
        safe_copy(m->start_rom_path, sizeof m->start_rom_path, m->rom_path);
        return;
    }
    if (!path[0]) {
        const char* first = m->rom_cache_name && m->rom_cache_name[0] ? m->rom_cache_name : "rom.cfg";
        const char* candidates[] = {first, "rom.cfg", "disc.cfg"};
        char cached[1024];
        for (int i = 0; i < 3; ++i) {
            if (i > 0 && lm_same_cache_name(candidates[i], first)) continue;
            if (lm_try_cached_rom_name(candidates[i], cached, sizeof cached)) {
                safe_copy(path, sizeof path, cached);
                break;
            }
        }
    }
    launcher_model_set_rom(m, path);
    safe_copy(m->start_rom_path, sizeof m->start_rom_path, m->rom_path);
    // No game file to show, though one was remembered: the player is told
    // why the setup asks again (set_rom cleared the line; a new pick
    // clears it again).
    if (!m->rom_set) {
        char gone[512];
        if (lm_cached_missing_name("disc.cfg", gone, sizeof gone) || lm_cached_missing_name("rom.cfg", gone, sizeof gone))
            std::snprintf(m->job_result, sizeof m->job_result,
                          "The %s chosen before was not found: %s. It may have been moved or deleted. Choose it again.",
                          m->profile && m->profile->disc_media ? "disc" : "game file", gone);
    }
}

// Step 24: back from a match, the lobby it came from is shown again.
void netplay_return(LauncherModel* m, const VelmorLauncherCGameInfo* g) {
    // How the match ended is said on the netplay screens' status line,
    // which the room shows under its seats' heading.
    if (g && m->netplay_offered && g->netplay_end_words && g->netplay_end_words[0])
        copy_text(m->lobby_status_text, g->netplay_end_words);
    if (!g || !g->netplay_return || !m->netplay_offered) return;
    const VelmorLauncherCNetplayCallbacks* np = m->netplay_callbacks;
    if (!(np->in_lobby && np->in_lobby(np->user))) {
        // The room is gone; the mod runtime still hears that the player is
        // back among the netplay screens' state.
        if (!m->in_netplay_views) {
            m->in_netplay_views = true;
            if (m->netplay_lobby_view) m->netplay_lobby_view(1);
        }
        return;
    }
    launcher_model_set_view(m, kLauncherViewNetplay);  // tells the lobby-view callback 1, once
    m->netplay_return = true;
    if (g->netplay_room_name && g->netplay_room_name[0]) {
        copy_text(m->returned_room_name, g->netplay_room_name);
        m->netplay_room_name_set = true;
    }
    if (np->rollback_get) m->netplay_rollback = np->rollback_get(np->user) != 0;
    if (np->input_delay_get) {
        const int delay = np->input_delay_get(np->user);
        m->netplay_input_delay = delay < 2 ? 6 : delay;
    }
}

// Step 25: whether the first-run wizard opens, and on which step.
void setup_wizard_at_start(LauncherModel* m, const VelmorLauncherCGameInfo* g) {
    if (!m->setup_wizard_enabled) return;
    const bool missing_media = !m->rom_set || std::strcmp(m->rom_size_text, "--") == 0;
    const bool bios_unusable = m->uses_bios && !m->bios_usable && !m->bios_needs_prepare;
    if (missing_media || bios_unusable || (g && g->open_setup)) m->setup_wizard_open = true;
    if (m->toolchain_is_ready) m->toolchain_ok = m->toolchain_is_ready() != 0;
    if (m->toolchain_update_available)
        m->toolchain_has_update =
            m->toolchain_update_available(m->toolchain_local_version, sizeof m->toolchain_local_version,
                                          m->toolchain_remote_version, sizeof m->toolchain_remote_version) != 0;
    if (m->toolchain_repair_note) copy_text(m->job_status, m->toolchain_repair_note());
    // The toolchain page comes first while a build folder needs tools that
    // are missing or out of date; otherwise the wizard asks for the media.
    m->setup_wizard_step = m->build_dir_resolved && (!m->toolchain_ok || m->toolchain_has_update) ? 0 : 1;
}

// Step 26: the binding texts shown until the binding stores fill them.
void binding_texts(LauncherModel* m) {
    const int buttons = std::clamp(m->profile->pad_button_count, 0, kLauncherBindButtons);
    for (int b = 0; b < buttons; ++b) {
        copy_text(m->key_label_primary[0][b], b < 12 ? kP1Defaults[b] : kUnbound);
        copy_text(m->key_label_primary[1][b], kUnbound);
        copy_text(m->pad_label[0][b], kUnbound);
        copy_text(m->pad_label[1][b], kUnbound);
    }
    for (auto& label : m->hotkey_label) label[0] = '\0';
}

}  // namespace

const LauncherSystemProfile* launcher_model_profile_for(const VelmorLauncherCGameInfo* g) {
    if (!g) return &kSystemProfileSnes;
    struct Name {
        const char* name;
        const LauncherSystemProfile* profile;
    };
    static const Name kNames[] = {
        {"PLAYSTATION", &kSystemProfilePsx},
        {"SUPER NINTENDO", &kSystemProfileSnes},
        {"NINTENDO 64", &kSystemProfileN64},
        {"SEGA GENESIS", &kSystemProfileGenesis},
        {"genesis", &kSystemProfileGenesis},
        {"GAME BOY ADVANCE", &kSystemProfileGba},
        {"NINTENDO ENTERTAINMENT SYSTEM", &kSystemProfileNes},
        {"nintendo", &kSystemProfileNes},
        {"famicom", &kSystemProfileNes},
        {"FAMICOM DISK SYSTEM", &kSystemProfileNes},
        {"GAME BOY COLOR", &kSystemProfileGbc},
        {"GAME BOY", &kSystemProfileGb},
        {"NINTENDO DS", &kSystemProfileNds},
        {"MASTER SYSTEM", &kSystemProfile_smsgg},
        {"VIRTUAL BOY", &kSystemProfile_vb},
    };
    if (g->platform_name && g->platform_name[0])
        for (const Name& n : kNames)
            if (lps_streq_ci(g->platform_name, n.name)) return n.profile;
    // No name, or one the framework does not know: a host that offers the
    // PlayStation's own settings is taken for one.
    const bool psx_like = g->pad_modes_enabled || g->has_window_size || g->has_renderer_choice || g->uses_bios ||
                          g->has_internal_resolution;
    return psx_like ? &kSystemProfilePsx : &kSystemProfileSnes;
}

void launcher_model_init(LauncherModel* m, const VelmorLauncherCSettings* settings, const VelmorLauncherCGameInfo* g,
                         const char* initial_game_path) {
    if (!m) return;
    // 1. A clean model; the character-set warning once per process.
    std::memset(m, 0, sizeof *m);
    warn_charset_once();
    // 2. The host offer.
    if (g) {
        copy_offer(m, g);
    } else {
        m->title = "Unknown Game";
        m->region_name = "";
        m->media_noun = "ROM";
        m->max_players = 2;
        m->assist_chord_action = -1;
        m->fast_forward_scale = 1;
        m->password_min_size = 2048;
    }
    // 3. The settings to edit.
    if (settings) m->settings = *settings;
    // 4 and 5. Settings against the offer; the assist bindings.
    normalise_offered(m);
    assist_defaults(m, g);
    // 6. Filters and run-ahead.
    VelmorLauncherCSettings& s = m->settings;
    if (m->scaling_filter_offered) {
        s.linear_filtering = s.linear_filtering ? 1 : 0;
        s.sharp_fractional = s.linear_filtering ? 0 : (s.sharp_fractional ? 1 : 0);
    }
    if (m->frame_blend_offered) s.frame_blend = s.frame_blend ? 1 : 0;
    if (m->run_ahead_offered) s.run_ahead = std::clamp(s.run_ahead, 0, 4);
    // 7 and 8. Netplay identity and page.
    netplay_identity(m);
    netplay_page_defaults(m);
    // 9. The host defaults.
    if (g && g->default_settings) {
        m->default_settings = *g->default_settings;
        m->has_default_settings = true;
    }
    // 10. Adaptive view and card slots.
    s.adaptive_view = m->adaptive_view_offered && s.adaptive_view ? 1 : 0;
    for (int32_t& enabled : s.memcard_enabled) enabled = enabled < 0 ? 0 : 1;
    // 11 and 12. Profile, players, room size, pad modes.
    m->profile = launcher_model_profile_for(g);
    players_and_room(m);
    pad_modes(m);
    // 13. Transfer paks.
    for (int port = 0; port < m->tpak_ports; ++port) lm_tpak_inspect(m, port);
    // 14 to 20. Aspect, display, renderer, presentation, input.
    aspect_choice(m);
    display_and_input(m);
    // 21. The game file.
    initial_media(m, g, initial_game_path);
    // 22. Passwords and memory cards.
    launcher_model_password_reload(m);
    for (int slot = 0; slot < 2; ++slot) {
        if (!s.memcard_path[slot][0]) {
            // The card the game plugs in without a file of its own.
            launcher_model_set_memcard_path(m, slot, "");
            continue;
        }
        char path[512];
        copy_text(path, s.memcard_path[slot]);
        launcher_model_set_memcard_path(m, slot, path);
    }
    // 23. No wizard or BIOS dialog carried over; the BIOS verdict.
    m->setup_wizard_open = false;
    m->setup_wizard_step = 0;
    m->setup_after_bios = false;
    m->bios_confirm_open = false;
    m->bios_confirm_path[0] = '\0';
    m->bios_switch_pending = false;
    m->previous_bios_path[0] = '\0';
    m->bios_play_prompt_open = false;
    m->toolchain_confirm_open = false;
    m->toolchain_confirm_zip[0] = '\0';
    if (!m->build_dir_resolved) {
        m->toolchain_is_ready = nullptr;
        m->ensure_toolchain = nullptr;
        m->describe_toolchain_archive = nullptr;
        m->toolchain_update_available = nullptr;
        m->toolchain_repair_note = nullptr;
    }
    launcher_model_refresh_bios_status(m);
    // 24 to 26. Netplay return, setup wizard, binding texts.
    netplay_return(m, g);
    setup_wizard_at_start(m, g);
    binding_texts(m);
}

void launcher_model_commit(LauncherModel* m, VelmorLauncherCSettings* settings) {
    if (!m) return;
    if (settings) *settings = m->settings;
    lm_persist_cart_rom(m);
    // A disc the player chose here, and the disc check took, is the one the
    // next start shows (the setup wizard's choice is kept the same way).
    const bool disc = m->profile && m->profile->disc_media;
    if (disc && m->rom_set && !m->disc_selection_locked && (m->disc_status == 1 || m->disc_status == 2) &&
        std::strcmp(m->rom_path, m->start_rom_path) != 0 && file_opens(m->rom_path))
        lm_persist_setup_sidecars(m);
}

void launcher_model_set_view(LauncherModel* m, int view) {
    if (!m || unsigned(view) >= unsigned(kLauncherViewCount)) return;
    const bool netplay_view = view == kLauncherViewNetplay || view == kLauncherViewLobby ||
                              view == kLauncherViewNetplayMode || view == kLauncherViewNetplayPage;
    if (view == kLauncherViewDashboard && m->in_netplay_views) {
        m->in_netplay_views = false;
        if (m->netplay_lobby_view) m->netplay_lobby_view(0);
    } else if (netplay_view && m->netplay_offered && !m->in_netplay_views) {
        m->in_netplay_views = true;
        if (m->netplay_lobby_view) m->netplay_lobby_view(1);
    }
    if (m->view == kLauncherViewNetplay && view != kLauncherViewNetplay) m->netplay_return = false;
    m->view = view;
}

void launcher_model_open_config(LauncherModel* m, int player) {
    if (!m) return;
    launcher_model_set_view(m, kLauncherViewController);
    m->current_player = std::clamp(player, 0, kLauncherPlayers - 1);
}

bool launcher_model_can_restore_defaults(const LauncherModel* m) { return m && m->has_default_settings; }

void launcher_model_request_restore_defaults(LauncherModel* m) {
    if (m && m->has_default_settings) m->restore_defaults_open = true;
}

void launcher_model_restore_defaults(LauncherModel* m) {
    if (!m || !m->has_default_settings) return;
    VelmorLauncherCSettings& s = m->settings;
    s = m->default_settings;
    // The host's defaults may hold values the screens never offer.
    if (!one_of(s.rewind_depth, kRewindDepths)) s.rewind_depth = 50;
    if (!one_of(s.rewind_interval, kRewindIntervals)) s.rewind_interval = 15;
    s.run_ahead = std::clamp(s.run_ahead, 0, 4);
    m->restore_defaults_open = false;
}

void launcher_model_cancel_restore_defaults(LauncherModel* m) {
    if (m) m->restore_defaults_open = false;
}
