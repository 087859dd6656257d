// The launcher model: the launcher's whole state while its window is open.
//
// One plain record (`LauncherModel`) holds what the host offers (copied
// from the game information at init, counts clamped, flags as bools named
// `*_offered`), the settings being edited (a copy of the host's settings
// record, handed back by launcher_model_commit), the console profile, the
// current view and exit action, and the state of every launcher service:
// media and BIOS choice, memory cards, peripherals, bindings and captures,
// the netplay page, the setup wizard and its background job. The run
// sequence allocates it in its own frame; launcher_model_init zeroes and
// fills it; after that it changes only through launcher_model_* operations
// (here, in launcher_settings.cpp and in the modules of the other services)
// and through the screens.
//
// The launcher framework serves a family of consoles through a table of
// constant profiles (`LauncherSystemProfile`); this system only ever
// chooses the PlayStation row ("psx"). The other rows are framework data
// that the binding stores and input sources consult under their ids.
//
// Everything here runs on the launcher's main thread. The record is plain
// data (memset, memcpy): the label walk copies it whole.
#pragma once
#include <cstddef>
#include <cstdint>

#include "launcher/velmor_launcher_c.h"

struct LauncherModel;

// One button of a console pad: its display name and its button id.
struct LauncherPadButton {
    const char* name;
    int32_t id;
};

// One pad mode of a profile's mode table (the Genesis pad's 3 and 6 buttons):
// the mode id stored in the settings' `pad_mode`, a name and the number of
// bindable buttons in that mode.
struct LauncherPadMode {
    int32_t id;
    const char* label;
    int32_t button_count;
};
static_assert(sizeof(LauncherPadMode) == 24);

// One constant row per console of the framework. Lists of panel names are
// null-terminated; the other lists come with their counts.
struct LauncherSystemProfile {
    const char* id;  // "psx"
    const char* display_name;
    const char* tag;
    const char* media_noun;
    const LauncherPadButton* pad_buttons;
    int32_t pad_button_count;
    const char* pad_image;
    const char* pad_image_analog;
    const char* pad_image_digital;
    int32_t max_ports;
    int32_t port_flags[2];
    const LauncherPadMode* pad_modes;  // null: no mode table
    int32_t pad_mode_count;
    int32_t bind_order_set;              // 1: gamepad_bind_order is this console's Map All order
    const int32_t* gamepad_bind_order;   // the PlayStation uses kPsxGamepadBindOrder directly
    int32_t pad_extra[2];
    int32_t tpak_supported;   // transfer-pak actions are allowed
    int32_t save_kind;        // 2 memory cards, 1 battery save, 0 no save panel
    int32_t save_card_count;  // cards side by side (1 or 2; other values mean 2)
    // The console's own card check for the used-blocks count when no
    // inspection result exists; leaves the mask in the model. Null here.
    int (*memcard_probe)(LauncherModel* model, int slot);
    int32_t options[17];  // per-console switches read by the screens
    int32_t ws_cells_offered;  // widescreen cells are normalised at init
    int32_t disc_media;        // the medium is a disc
    // The console's own image identification, when the host gives no disc
    // check; non-zero when it identified the image. Null here.
    int (*identify)(LauncherModel* model);
    uint32_t hotkey_mask;  // bit i: hotkey i is offered
    const char* const* dashboard_panels;
    const char* const* settings_panels;
    const char* const* controller_panels;
    const char* const* screen_kind_names;  // null: kScreenKindNames
    int32_t screen_kind_count;
    const char* const* file_patterns;
    int32_t file_pattern_count;
    const char* file_filter_name;
    const char* const* renderer_labels;  // two names, or null
    int32_t audio_flag;
    const char* brand_image;
    const char* wordmark_image;
};

// The profile rows. Only kSystemProfilePsx is chosen in this system.
extern const LauncherSystemProfile kSystemProfilePsx;
extern const LauncherSystemProfile kSystemProfileSnes;
extern const LauncherSystemProfile kSystemProfileN64;
extern const LauncherSystemProfile kSystemProfileGenesis;
extern const LauncherSystemProfile kSystemProfileGba;
extern const LauncherSystemProfile kSystemProfileNes;
extern const LauncherSystemProfile kSystemProfileGbc;
extern const LauncherSystemProfile kSystemProfileGb;
extern const LauncherSystemProfile kSystemProfileNds;
extern const LauncherSystemProfile kSystemProfile_smsgg;
extern const LauncherSystemProfile kSystemProfile_vb;

// The PlayStation pad's 24 buttons (button id = row) and the Map All order
// over them: d-pad, left stick, Cross, Circle, Square, Triangle, right stick,
// L1, L2, R1, R2, Start, Select, L3, R3.
constexpr int kPsxPadButtonCount = 24;
extern const LauncherPadButton kPsxPadButtons[kPsxPadButtonCount];
extern const int32_t kPsxGamepadBindOrder[kPsxPadButtonCount];

// Views. Views 0 to 7 have names (kViewNames); 8 and 9 are the netplay mode
// choice and a further netplay page. 3, 7, 8 and 9 are the netplay views.
enum : int32_t {
    kLauncherViewDashboard = 0,
    kLauncherViewSettings = 1,
    kLauncherViewController = 2,
    kLauncherViewNetplay = 3,
    kLauncherViewMods = 4,
    kLauncherViewAssist = 5,
    kLauncherViewCredits = 6,
    kLauncherViewLobby = 7,
    kLauncherViewNetplayMode = 8,
    kLauncherViewNetplayPage = 9,
    kLauncherViewCount = 10,
};
constexpr int kLauncherNamedViews = 8;
extern const char* const kViewNames[kLauncherNamedViews];

// Exit actions (the model's `exit_action`; the frame loop ends when it is set).
enum : int32_t { kLauncherExitNone = 0, kLauncherExitPlay = 1, kLauncherExitQuit = 2, kLauncherExitRelaunch = 3 };

constexpr int kLauncherPlayers = 8;
constexpr int kLauncherBindButtons = 24;
constexpr int kLauncherHotkeys = 18;
constexpr int kLauncherCameraActions = 12;
constexpr int kLauncherMaxDiscs = 8;
constexpr int kLauncherTpakPorts = 4;
constexpr int kLauncherTpakInfoBytes = 152;
constexpr int kLauncherAssistActions = 8;

struct LauncherModel {
    // ---- Host offer, copied from the game information at init -------------
    const char* title;        // "Unknown Game" when the host gives none
    const char* region_name;  // "" when the host gives none
    const char* platform_name;
    const char* platform_tag;
    const char* config_path;
    const char* binds_path;
    const char* rom_cache_name;
    const char* media_noun;  // "ROM" when the host gives none
    uint32_t rom_crc32;
    int32_t rom_crc32_set;
    const uint8_t (*rom_sha256)[32];
    uint64_t rom_sha256_count;
    const char* const* rom_sha1_hex;
    uint64_t rom_sha1_count;
    const void* rom_fingerprints;   // known dumps, read by the media module
    int32_t rom_fingerprint_count;  // 0 when the table is null
    const char* rom_verdict_note;
    int (*rom_describe_unknown)(void* user, const uint8_t* data, size_t size, char* out, size_t out_size);
    void* rom_describe_user;
    bool widescreen_offered;
    bool msu1_offered;
    const char* msu1_patch_path;
    const char* msu1_patch_note;
    const char* sram_path;
    bool pad_modes_enabled;
    bool pad_mode_selectable;
    int32_t fixed_pad_mode;  // 0..2
    bool pak_panel;
    int32_t aspect_flags;  // bit 1: 16:9 offered, bit 2: 21:9 offered
    bool window_size_offered;
    bool renderer_offered;
    bool internal_resolution_offered;
    bool antialiasing_offered;
    bool texture_filter_offered;
    bool screen_kind_offered;
    bool frame_interp_offered;
    bool spu_hq_offered;
    bool skip_fmv_offered;
    bool turbo_loads_offered;
    bool uses_bios;
    bool deadzone_steps;
    const char* const* language_labels;
    int32_t language_count;
    int (*disc_verify)(const char* path, VelmorLauncherCDiscVerify* out);
    int (*memcard_inspect)(const char* path, VelmorLauncherCMemcard* out);
    const char* memcard_folder;  // the host's card folder for slots without a file
    void* mod_prepare_state;
    const char* const* aspect_labels;
    int32_t aspect_count;
    bool aspect_row_offered;
    const char* const* audio_devices;
    int32_t audio_device_count;
    const char* const* renderer_labels;
    int32_t renderer_count;  // one count for labels and identifiers
    const char* const* renderer_ids;
    const char* renderer_note;
    int32_t tpak_ports;  // 0..4
    void* tpak_inspect;
    bool controller_view_flag;
    bool mouse_supported;
    bool integer_scale_offered;
    bool hdpack_offered;
    const char* password_path;
    const char* password_aux_a;
    const char* password_sidecar_path;
    void* password_aux_b;
    int32_t password_min_size;  // 2048 when the host gives none
    int32_t password_offset;    // a negative offset counts as 0
    bool zapper_offered;
    bool solar_offered;
    bool adaptive_view_offered;
    bool netplay_offered;  // netplay available and a netplay table present
    VelmorLauncherCNetplayCallbacks* netplay_callbacks;
    int (*bios_verify)(const char* path, VelmorLauncherCBiosVerify* out);
    const char* prepare_disc_label;
    const char* prepare_disc_note;
    void (*persist_setup)(void* user, const char* game_path, const char* bios_path);
    void (*persist_setup_discs)(void* user, const char* const* paths, int count, const char* bios_path);
    void* persist_setup_user;
    VelmorLauncherCModProvider* mod_provider;
    bool gyro_supported;
    bool scaling_filter_offered;
    bool affine_filter_offered;
    const char* const* display_layout_labels;
    int32_t display_layout_count;
    bool rewind_offered;
    bool vsync_offered;
    bool setup_wizard_enabled;
    const char* const* aspect_ratio_labels;
    const int32_t* aspect_ratio_values;
    bool assist_controls_title;
    const char* assist_note;
    void* assist_extra;
    bool host_binds;  // bindings live in the settings record, not the binding files
    const char* const* assist_labels;
    int32_t assist_action_count;  // 0..8
    bool identity_offered;
    const char* identity_note;
    bool shader_offered;
    bool fmv_filter_offered;
    int32_t assist_key_defaults[kLauncherAssistActions];
    int32_t assist_pad_defaults[kLauncherAssistActions];
    int32_t assist_chord_action;  // 0-based assist action bound to a button chord, -1 none
    int32_t fast_forward_min;
    int32_t fast_forward_max;
    int32_t fast_forward_scale;  // 1..1000
    bool rom_patch_offered;
    const char* rom_patch_note;
    const char* rom_patch_cache_dir;
    const char* rom_patch_expected_sha1;
    const char* window_icon;
    bool virtual_stylus_offered;
    bool frame_blend_offered;
    bool run_ahead_offered;
    bool display_aspect_offered;
    bool skip_config_ini;
    bool hotkeys_offered;
    bool scanlines_offered;
    const char* const* netplay_view_labels;
    int32_t netplay_view_count;  // 0..16
    const char* const* game_file_list;
    int32_t game_file_count;
    void* game_file_picker;
    const char* bios_name;
    const char* const* bios_pick_list;
    int32_t bios_pick_count;
    void* bios_pick_user;
    int (*bios_status)(void* user, const char* path, char* text, size_t size);
    void* bios_status_user;
    bool skip_sidecar_files;
    const char* const* internal_resolution_labels;
    const int32_t* internal_resolution_values;
    int32_t internal_resolution_count;
    const char* internal_resolution_note;
    bool render_pipeline_offered;
    bool pipeline_toggles_offered;
    void (*netplay_lobby_view)(int in_netplay_views);
    const char* const* texture_filter_labels;  // kept only with values and a positive count
    const int32_t* texture_filter_values;
    int32_t texture_filter_count;
    const char* artwork_path;  // taken over with a locked disc choice
    bool save_panel_extra;     // taken over with a locked disc choice
    bool disc_selection_locked;  // the disc was fixed by a regional start

    // Setup wizard and BIOS-prepare offer (cleared unless the wizard is enabled).
    int (*prepare_disc)(const char* source, char* out_path, size_t out_size, char* message, size_t message_size);
    bool generate_available;
    const char* generate_label;
    const char* generate_progress;
    const char* generate_done;
    int (*prepare_generate)(const char* input, char* output, size_t output_size, char* message, size_t message_size,
                            VelmorLauncherCProgressFn progress, void* user);
    int (*rebuild_game)(const char* input, char* output, size_t output_size, char* message, size_t message_size,
                        VelmorLauncherCProgressFn progress, void* user);
    bool rebuild_after_generate;
    bool relaunch_after_rebuild;  // a successful rebuild or optimisation ends with exit action 3
    const char* rebuild_progress;
    const char* rebuild_exit_note;
    int (*pgo_optimize)(const char* input, char* output, size_t output_size, char* message, size_t message_size,
                        VelmorLauncherCProgressFn progress, void* user);
    const char* pgo_progress;
    const char* pgo_exit_note;
    int (*fmv_timing_optimize)(const char* input, char* output, size_t output_size, char* message, size_t message_size,
                               VelmorLauncherCProgressFn progress, void* user);
    const char* fmv_timing_progress;
    const char* fmv_timing_exit_note;
    bool setup_required;      // the wizard opens again after jobs end
    bool build_dir_resolved;  // the toolchain step is offered
    int (*toolchain_is_ready)();
    int (*ensure_toolchain)(int mode, const char* zip_path, char* message, size_t message_size,
                            VelmorLauncherCProgressFn progress, void* user);
    int (*toolchain_update_available)(char* local_version, size_t local_size, char* remote_version,
                                      size_t remote_size);
    const char* (*toolchain_repair_note)();
    int (*describe_toolchain_archive)(const char* zip_path, char* sha256, size_t sha_size, char* runs,
                                      size_t runs_size, char* message, size_t message_size);
    int (*bios_prepare)(void* user, const char* path, VelmorLauncherCProgressFn progress, char* message,
                        size_t message_size);
    const char* bios_prepare_title;
    const char* bios_prepare_note;
    const char* bios_prepare_button;
    const char* bios_prepare_progress;
    const char* bios_prepare_done;

    // ---- Settings -----------------------------------------------------------
    VelmorLauncherCSettings settings;          // being edited
    VelmorLauncherCSettings default_settings;  // the host's defaults
    bool has_default_settings;
    bool settings_file;  // the launcher's own config.ini settings are in use (set by the run sequence)
    bool settings_dirty;  // a Settings-view row changed a setting (saved at Play or close)

    // ---- Console and players ------------------------------------------------
    const LauncherSystemProfile* profile;
    int32_t max_players;               // 1..the profile's ports
    int32_t netplay_room_max_players;  // 2..8

    // ---- View, exit and dialogs ---------------------------------------------
    int32_t view;  // 0..9
    int32_t exit_action;
    int32_t current_player;  // 0..7, the player on the Controller view
    bool restore_defaults_open;
    bool in_netplay_views;  // the lobby-view callback was last told 1
    bool netplay_return;    // the lobby is shown again after a match; cleared when leaving view 3
    bool skip_confirm_open;
    bool pgo_confirm_open;
    bool fmv_timing_confirm_open;
    int32_t mod_list_state;
    bool mod_files_popup;
    bool launch_requested;  // Play was pressed; the frame loop's Play check takes it
    bool launch_on_close;   // closing the window counts as Play
    char status_text[256];  // the error line of the Play check and the mod commit job

    // ---- Netplay page ---------------------------------------------------------
    char netplay_name_edit[64];
    char lobby_url[256];
    char room_name[96];  // "%s's Lobby"
    char direct_port[16];
    char public_address[64];
    char direct_address_edit[64];
    char direct_host_address[64];
    char direct_host_port[16];
    char returned_room_name[96];
    bool netplay_room_name_set;
    bool netplay_page_flag;
    int32_t netplay_selected_room;
    int32_t netplay_input_delay;
    int32_t netplay_page_value;
    bool netplay_rollback;
    bool netplay_active;           // a netplay room is active (the player card shows the seat)
    bool controller_panel_hidden;  // the dashboard's controller panel draws nothing
    // What the netplay footer's actions set for the netplay view and its modals.
    int32_t netplay_mode;            // 0 not chosen, 1 LAN / Direct IP, 2 online
    bool lobby_listed;               // a list was asked for since the mode was chosen
    char lobby_status_text[160];     // the netplay pages' one status line
    char netplay_disc_note[160];     // why the disc is not fit for netplay, "" when none
    bool host_modal_open;            // "Host Lobby" is asked for
    bool host_lan_room;              // the room being created is a LAN / Direct IP room
    char host_password[64];
    bool network_settings_open;      // "Network Settings" is asked for
    char network_settings_path[256];
    bool join_direct_open;           // "Join Direct" is asked for
    bool automatch_open;             // the automatch queue choice is asked for
    // The netplay view, its modals and chat (launcher_netplay_view.cpp).
    bool player_modal_open;          // "Player Name" is asked for
    bool player_prompt_seeded;       // the view asked for a name once already
    char player_modal_error[128];
    char host_name_error[128];
    bool join_password_open;         // "Join Lobby" (a locked lobby's password) is asked for
    char join_password[64];
    bool moderation_list_open;       // "Ignored & Blocked" is asked for
    bool report_modal_open;          // "Report Message" is asked for
    char report_message_id[40];
    char report_player_name[64];
    int32_t report_reason;  // 0..6
    char report_note[512];
    char report_error[160];
    bool match_found_open;           // "Match found" was opened for the service's offer
    bool lan_mode;                   // the room joined or created is a LAN / Direct IP room
    char lan_host_address[96];       // that room's host address and port
    char host_ip[64];                // the advertised address of a room being created
    char host_port[16];
    char preferred_ip[64];
    int32_t host_ip_count;  // 0..8
    VelmorLauncherCNetplayLocalAddress host_ips[8];
    int32_t host_max_players;  // the Host Lobby player-count choice
    int32_t netplay_input_prediction;
    char server_chat_input[256];
    int32_t server_chat_seen;
    bool server_chat_refocus;
    char join_direct_error[160];
    // The lobby room (launcher_lobby_view.cpp and its neighbours).
    bool lobby_settings_open;           // "Lobby Settings" is shown
    bool lobby_mods_open;               // "Lobby Mods" is shown
    bool netplay_manual_input_delay;    // the host's delay is typed, not taken from the latencies
    bool netplay_manual_input_prediction;
    bool netplay_force_relay;           // match settings read back from the room
    bool netplay_force_turn;
    bool netplay_multitap_analog;
    bool lobby_public_ip_fetched;       // asked once a lobby
    char lobby_public_ip[64];           // "Unavailable" when it cannot be known
    char lobby_relay_status[200];

    // ---- Media, patches, memory cards and peripherals -------------------------
    bool rom_set;
    char rom_path[512];
    char start_rom_path[512];  // the game file shown when the launcher opened
    char rom_display_name[128];
    char rom_size_text[48];
    char rom_crc32_text[9];
    char rom_sha1_text[41];
    char rom_sha256_text[65];
    bool rom_crc_match;
    bool rom_sha256_match;
    bool rom_sha1_match;
    int32_t rom_verdict;  // 0..6
    char rom_identified_as[128];
    char rom_verdict_detail[1024];
    char rom_patch_prepared_path[512];
    char rom_patch_prepared_sha1[41];
    char rom_patch_status[256];  // the patch box's message, empty when there is nothing to say
    bool msu1_patch_offer;
    bool msu1_patch_done;
    const VelmorLauncherCDisc* discs;  // null without a roster
    int32_t disc_count;                // 0..8
    int32_t disc_selected;             // -1 without a roster
    char disc_paths[kLauncherMaxDiscs][512];
    char disc_labels[kLauncherMaxDiscs][32];
    char disc_serial[16];
    char disc_region[8];
    bool disc_identified;
    int32_t disc_status;  // 0 none, 1 accepted, 2 accepted with a note, 3 not accepted
    int32_t disc_netplay_kind;
    int32_t disc_netplay_ok;
    char disc_fingerprint[65];
    char disc_message[160];
    bool regional_handoff;  // the run ends with result 4
    uint16_t memcard_block_mask[2];
    bool memcard_created[2];
    bool memcard_formatted[2];
    bool memcard_inspected[2];
    bool zapper_mouse;
    bool zapper_crosshair;
    char password_text[128];
    uint8_t tpak_info[kLauncherTpakPorts][kLauncherTpakInfoBytes];
    bool tpak_info_valid[kLauncherTpakPorts];

    // ---- Setup wizard, BIOS and jobs --------------------------------------------
    bool sources_generated;
    char relaunch_path[512];
    bool setup_wizard_open;
    int32_t setup_wizard_step;  // 0 toolchain step, 1 BIOS and disc step
    bool toolchain_auto_download;
    bool toolchain_ok;
    bool toolchain_has_update;
    bool toolchain_update_skipped;
    char toolchain_local_version[64];
    char toolchain_remote_version[64];
    char toolchain_zip_path[512];
    // "Install this toolchain?": a picked archive is installed only after the
    // player has seen its SHA-256 and the programs it brings.
    bool toolchain_confirm_open;
    char toolchain_confirm_zip[512];
    char toolchain_confirm_sha256[65];
    char toolchain_confirm_runs[1024];
    bool bios_usable;
    bool bios_warning;
    bool bios_needs_prepare;
    bool bios_bypassed;
    bool bios_rejected;
    char bios_status_text[256];
    bool bios_confirm_open;
    char bios_confirm_path[512];
    bool setup_after_bios;
    bool bios_switch_pending;
    char previous_bios_path[512];
    bool bios_play_prompt_open;
    bool job_running;
    float job_pulse;
    float job_progress;  // -1 indeterminate
    char job_title[128];
    char job_status[256];
    char job_result[256];

    // ---- Bindings and captures ----------------------------------------------------
    int32_t gamepad_instance[kLauncherPlayers];
    char gamepad_name[kLauncherPlayers][64];
    bool capture_active;
    int32_t capture_button;
    int32_t capture_slot;
    bool capture_pad;
    bool capture_accepts_mouse;
    bool capture_assist;
    bool map_all_active;
    bool map_all_wait_release;
    int32_t map_all_step;  // position in kPsxGamepadBindOrder
    bool camera_capture_active;
    int32_t camera_capture_action;
    bool hotkey_capture_active;
    int32_t hotkey_capture_index;
    char key_label_primary[kLauncherPlayers][kLauncherBindButtons][32];
    char key_label_secondary[kLauncherPlayers][kLauncherBindButtons][32];
    char pad_label[kLauncherPlayers][kLauncherBindButtons][32];
    char camera_label[kLauncherCameraActions][32];
    char hotkey_label[kLauncherHotkeys][32];

    // ---- Mods screens (the status line is g_mod_status, launcher_mod_commit.h) ----
    char mod_search[96];        // one search text for the packages and features pages
    int32_t selected_package;   // provider index of the package in the detail pane
    int32_t selected_feature;   // provider index of the feature in the detail pane
    bool quick_mods_enabled;    // the features page offers "Show in Quick Mods"
};
VELMOR_LAUNCHER_PLAIN(LauncherModel);

// ---- Life of the model -----------------------------------------------------------

// Zeroes and fills the model from the host's settings and game information
// (either may be null) and the initial game path (may be null).
void launcher_model_init(LauncherModel* model, const VelmorLauncherCSettings* settings,
                         const VelmorLauncherCGameInfo* game_info, const char* initial_game_path);
// Copies the edited settings into the caller's record (when non-null) and
// remembers the chosen game file for the next start.
void launcher_model_commit(LauncherModel* model, VelmorLauncherCSettings* settings);

// The profile a game-information record selects (a null record selects the
// SNES row), with its port limit.
const LauncherSystemProfile* launcher_model_profile_for(const VelmorLauncherCGameInfo* game_info);

// ---- Views ------------------------------------------------------------------------

// Moves to a view (0..9; others are ignored), telling the lobby-view
// callback when the player enters or leaves the netplay views.
void launcher_model_set_view(LauncherModel* model, int view);
// The Controller view for one player (clamped to 0..7).
void launcher_model_open_config(LauncherModel* model, int player);

// ---- Restore defaults ---------------------------------------------------------------

bool launcher_model_can_restore_defaults(const LauncherModel* model);
// Opens the confirmation when defaults exist.
void launcher_model_request_restore_defaults(LauncherModel* model);
// Copies the host defaults over the settings (values the screens never
// offer are replaced) and closes the confirmation.
void launcher_model_restore_defaults(LauncherModel* model);
void launcher_model_cancel_restore_defaults(LauncherModel* model);
