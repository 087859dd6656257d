// The launcher screens drawn with Dear ImGui: what the frame loop, the view
// dispatcher, the dashboard and every screen module share. The images loaded
// for the run (empty textures when their files are missing), the pad
// snapshot of the frame, the asset path rule, and the draw functions of each
// screen, panel and modal, one module per screen family:
//
//   launcher_imgui.cpp        frame loop (launcher_backend_run), capture router, preparing window
//   launcher_views.cpp        draw_ui: header, navigation, view bodies, credits, sign-in, modal order
//   launcher_dashboard.cpp    panel registry and the dashboard
//   launcher_game_panel.cpp   game panel and media verdict
//   launcher_footer.cpp       footer and Play
//   launcher_settings_view.cpp  settings view, display, shader, audio and system panels
//   launcher_setup_wizard.cpp first-run setup wizard
//   launcher_controller_view.cpp controller view and assist tools
//   launcher_player_panels.cpp controller panel: player cards, sources, accessory cards
//   launcher_small_panels.cpp input, hotkey, identity and solar panels, pad input names
//   launcher_save_panel.cpp   saves panel: memory cards, battery save, transfer pak body
//   launcher_mods_view.cpp    mod packages, features and option editors
//   launcher_netplay_view.cpp netplay view, its modals and chat
//   launcher_lobby_view.cpp   lobby view and footer (with launcher_lobby.h and its modules)
//   launcher_pick.cpp         picking front end and the built-in browser
//   launcher_modals.cpp       the launcher's own confirmation modals
//
// Main thread only, inside the frame loop.
#pragma once
#include <cstddef>
#include <string>

#include "launcher/launcher_platform.h"

struct LauncherModel;
struct LauncherTheme;
struct VelmorLauncherCNetplayCallbacks;
struct VelmorLauncherCNetplayChatMessage;

// ---- Images and pads of the run --------------------------------------------------------------

extern LauncherTexture g_boxart, g_pad, g_pad_analog, g_pad_digital, g_brand, g_wordmark, g_cart[5], g_tpak,
    g_verdict_ok, g_verdict_warn, g_verdict_bad, g_verdict_none, g_memcard;
extern LauncherPadInfo g_pads[kLauncherMaxPads];
extern int g_pad_count;

extern const char* const kCartFiles[5];
// The pad buttons that answer the direction captures 0..3 (up, down, left, right).
extern const int kExpect[4];

// A path beside the executable: the relative path with backslashes turned
// into slashes, returned as it stands when absolute, else after the
// executable's folder ("" gives the folder itself).
std::string asset(const char* relative);
// The same over a given base folder (the rule alone).
std::string asset_from(const char* base, const char* relative);

// Loads a pad image: a 32-bit TGA as it is, anything else (or a header that
// cannot be read) with the colour key at tolerance 24.
void load_pad_texture(LauncherTexture* texture, const std::string& path);

// Loads every image of the run, the flag sheet included ("[rui] no flag
// sheet ..." once on standard error when it is missing); frees them all.
void launcher_textures_load(const LauncherModel* model);
void launcher_textures_free();

// ---- Frame loop pieces ---------------------------------------------------------------------

// The frame loop sleeps while nothing changes; a screen whose picture
// changes with time alone (a note that goes away, a countdown) asks for a
// frame within ms milliseconds. The earliest request of a frame wins;
// requests last until that frame.
void launcher_frame_wake_in(int ms);

// The interface for one frame (the view dispatcher).
void draw_ui(LauncherModel* model, const LauncherTheme* theme, float width);
// The font files the frame loop hands to apply_scale: the face in
// assets/fonts when it is there, else the system's through fontconfig.
std::string launcher_font_path(const char* assets_relative, const char* fontconfig_pattern, int* face_index);

// ---- Dashboard (launcher_dashboard.cpp) -------------------------------------------------------------

void draw_dashboard(LauncherModel* model, const LauncherTheme* theme, float width);

// ---- Screens of their own modules ---------------------------------------------------------------------

void panel_game_draw(LauncherModel* model, const LauncherTheme* theme);
// The game panel's media verdict block, and the game-file pick request
// (patterns null or count 0: every file; the picked file becomes the game).
void draw_verdict_block(LauncherModel* model, const LauncherTheme* theme);
void request_rom_picker(LauncherModel* model, const char* title, const char* const* patterns, int count,
                        const char* label, bool in_modal);
// The game panel's own pick button: the selected disc of a set (its
// siblings filled from the name), else the game file.
void request_panel_rom_picker(LauncherModel* model);
// The game panel's height to fill (0: the rest of its column) and the
// visible height of its column, which bounds the cover art; set by the
// dashboard before the panel draws.
extern float g_game_fill_h, g_game_visible_h;
// The texture fitted into width x height and centred, with a border; a
// drawn placeholder case without one.
void hero_boxart_centered(const LauncherTexture* texture, float height, float width);
// The cover art beside a disc: the image named after the disc's stem
// (.png, .jpg or .jpeg) that opens, or "".
std::string launcher_artwork_scan(const char* disc_path);
void panel_controller_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_identity_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_save_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_tpak_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_video_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_audio_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_input_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_system_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_solar_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_hotkeys_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_controller_config_draw(LauncherModel* model, const LauncherTheme* theme);

void draw_footer(LauncherModel* model, const LauncherTheme* theme, float width);
// The disabled Play button's tooltip, the first reason that holds: 0 a plain
// text, 1 the media verdict's headline and detail line (wrapped when shown).
int footer_play_tooltip(const LauncherModel* model, char* out, size_t size);
void draw_settings(LauncherModel* model, const LauncherTheme* theme, float width);
void draw_assist_tools(LauncherModel* model, const LauncherTheme* theme, float width);
void draw_netplay(LauncherModel* model, const LauncherTheme* theme, float width);
void draw_netplay_mode_page(LauncherModel* model, const LauncherTheme* theme, float width);
// "Your display" above the netplay pages and the lobby, when the host offers
// more than one display size.
void np_display_size_combo(LauncherModel* model);
void draw_lobby(LauncherModel* model, const LauncherTheme* theme, float width);
void draw_mod_features(LauncherModel* model, const LauncherTheme* theme);
void draw_mod_packages(LauncherModel* model, const LauncherTheme* theme);
// The quick-mods card of the saves panel.
void draw_quick_mods(LauncherModel* model, const LauncherTheme* theme);
// The effective player name as the header's name button shows it ("" when none).
const char* np_display_player_name(LauncherModel* model);
void np_open_name_modal(LauncherModel* model);
// The name other players see: the signed-in account's handle, else the
// player name.
const char* np_effective_name(const LauncherModel* model);
// Asks the service for a fresh lobby list, connecting first when needed.
void np_connect_and_list(LauncherModel* model);
// Joins the automatch queue; a refusal becomes the lobby status line.
void np_automatch_queue(LauncherModel* model, const char* queue_id);
// The host addresses the service reports (the preferred one chosen, the
// first when it is unknown, "Unavailable" without any).
void np_refresh_host_ip(LauncherModel* model);
// Joins the selected lobby (a locked one asks for its password first).
void np_join_selected(LauncherModel* model);
// Joins "lan:<address>:<port>" of the Join Direct fields: 0, or -1 with
// join_direct_error set.
int np_join_direct(LauncherModel* model);
// Takes over a pending match start: Play with its record, or a status.
void np_try_launch(LauncherModel* model);
// Sends the block list once per connection and again when it changes.
void np_push_blocks(LauncherModel* model);
// Turns the service's last error code into its texts and clears it.
void np_ingest_last_error(LauncherModel* model, VelmorLauncherCNetplayCallbacks* callbacks);
// "saves/netplay/network settings" (lobby_url, preferred_ip, preferred_port):
// 1 written (through a temporary file and a rename), 0 not.
int np_save_network_settings(LauncherModel* model);
void np_load_network_settings(LauncherModel* model);
std::string np_network_settings_path();
// The folder the saves folder lives in (empty: beside the executable); tests.
void np_set_network_settings_folder(const char* folder);
// Forgets what the netplay screens keep across frames (the settings read
// once, the block list sent); tests.
void np_netplay_view_reset();
bool np_mode_card(const LauncherTheme* theme, const char* id, const char* title, const char* body, float width,
                  bool accent);
// "Create Lobby" may be pressed: a port of 1..65535, an address, a fit disc.
bool np_host_create_enabled(const LauncherModel* model);
// The Host Lobby modal's own error line.
const char* np_host_modal_error();
// The report reason's label (an index outside 0..6 becomes 0).
const char* np_report_reason_label(LauncherModel* model);
// The player menu on the item drawn before it (online mode only): ignore,
// block, report, the moderation list.
void np_player_menu(LauncherModel* model, const LauncherTheme* theme, const char* account, const char* name,
                    const char* message_id);

// The chat panel of the server chat and the lobby chat: the service's chat
// as send, count and get with their user pointer.
struct ChatPanelIo {
    void* user;
    int (*send)(void* user, const char* text);
    int (*count)(void* user);
    int (*get)(void* user, int index, VelmorLauncherCNetplayChatMessage* out);
};
void draw_chat_panel(LauncherModel* model, const LauncherTheme* theme, const ChatPanelIo& io, const char* id,
                     const char* title, const char* empty_text, const char* hint, const char* failure, char* input,
                     int* last_seen, bool* refocus);
// Sends the input (spaces around it cut, emoji restored): 1 sent and the
// input emptied; 0 nothing to send, or a failure (the text kept, the
// failure text on the status line).
int chat_panel_send(LauncherModel* model, const ChatPanelIo& io, char* input, size_t input_size,
                    const char* failure);
// The lobby view's footer: leave, room settings, mods and the host's Play.
void draw_lobby_footer(LauncherModel* model, const LauncherTheme* theme, float x, float y, float width);
// The lobby's state flags, cleared when its session ends.
void np_lobby_state_clear(LauncherModel* model);

// Modals, in the dispatcher's order.
void draw_setup_wizard_modal(LauncherModel* model, const LauncherTheme* theme);
void draw_bios_switch_modal(LauncherModel* model, const LauncherTheme* theme);
void draw_bios_play_modal(LauncherModel* model, const LauncherTheme* theme);
void draw_pgo_modal(LauncherModel* model, const LauncherTheme* theme);
void draw_fmv_timing_modal(LauncherModel* model, const LauncherTheme* theme);
void draw_toolchain_confirm_modal(LauncherModel* model, const LauncherTheme* theme);
void draw_builtin_picker_modal(LauncherModel* model, const LauncherTheme* theme);
void draw_skip_modal(LauncherModel* model, const LauncherTheme* theme);
void draw_netplay_player_modal(LauncherModel* model, const LauncherTheme* theme);
void draw_np_network_modal(LauncherModel* model, const LauncherTheme* theme);
void draw_netplay_host_modal(LauncherModel* model, const LauncherTheme* theme);
void draw_np_join_modal(LauncherModel* model, const LauncherTheme* theme);
void draw_np_join_direct_modal(LauncherModel* model, const LauncherTheme* theme);
void draw_netplay_automatch_modal(LauncherModel* model, const LauncherTheme* theme);
void draw_np_blocked_modal(LauncherModel* model, const LauncherTheme* theme);
void draw_netplay_report_modal(LauncherModel* model, const LauncherTheme* theme);
void draw_restore_defaults_modal(LauncherModel* model, const LauncherTheme* theme);
// True while the built-in file browser holds a pick open.
bool launcher_picker_open();
// The ROM patch box's picker ("Select ROM patch", filter "ROM patches").
void launcher_pick_rom_patch(LauncherModel* model);
