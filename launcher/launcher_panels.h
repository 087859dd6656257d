// The dashboard's player, input, hotkey, identity, solar and save panels and
// the helpers they share with the controller view: the player card with its
// source list, the accessory cards, the names of pad inputs, the memory-card
// cards and the battery-save row.
//
// The panels' children are bordered boxes of "automatic" height: this
// ImGui has none, so each box keeps the height its content took in the
// last frame (panel_box_begin / panel_box_end) and takes it from the next.
//
// Main thread only, inside an ImGui frame (the name functions and the pick
// handlers also outside one).
#pragma once
#include <cstddef>
#include <string>
#include <vector>

struct LauncherModel;
struct LauncherTheme;

// ---- Boxes of the content's height ---------------------------------------------------------

// A child of the given width (0: the rest of the row) whose height is the
// one its content took last frame; true when its content should be drawn.
// panel_box_end is called in every case.
bool panel_box_begin(const char* id, float width, bool border, bool transparent);
void panel_box_end();

// ---- Pad input names ----------------------------------------------------------------------------------

// Short name of SDL gamepad button b ("button" for none or an empty name).
const char* settings_pad_button_label(int button);
// The text of a pad binding code (see launcher_capture.h): button names,
// axis names with "+" or "-", chords joined by " + ", "(unbound)".
void settings_pad_label(int code, char* out, size_t size);

// ---- Player panels ----------------------------------------------------------------------------------

// The player tab kept across frames.
extern int s_player_tab;
void draw_player_panel(LauncherModel* model, const LauncherTheme* theme, int player, float width);
// The source combo's entries (between its begin and end).
void draw_source_selectables(LauncherModel* model, int player);
void pak_kind_picker(LauncherModel* model, int player, float width);
void draw_pak_card(LauncherModel* model, const LauncherTheme* theme, int player, float width);

// One entry of a player's gamepad list.
struct SourcePadEntry {
    char id[40];
    char label[64];
    unsigned instance;
    bool connected;
};
constexpr int kSourcePadEntries = 32;
// The gamepad list of the source combo, built from the saved profiles and
// the connected pads (g_pads) as the combo shows it.
std::vector<SourcePadEntry> source_pad_entries(const LauncherModel* model, int player);
// The same over another list of saved profiles (count, and the entry at an
// index as launcher_binds_psx_known_at gives it).
typedef int (*SourceKnownAtFn)(int index, char* id, int id_size, char* name, int name_size);
std::vector<SourcePadEntry> source_pad_entries_from(const LauncherModel* model, int player, int known_count,
                                                    SourceKnownAtFn known_at);
// True when another player's gamepad source holds this identifier.
bool source_pad_taken(const LauncherModel* model, int player, const char* id);
// The local seat number (from 1) the card heads player 1 with in netplay.
int player_netplay_seat(const LauncherModel* model);

// ---- Hotkeys ----------------------------------------------------------------------------------

// Bit i: hotkey i shows in the hotkey panel.
unsigned hotkey_panel_mask(const LauncherModel* model);
// The text of hotkey i's button: its key name, "(unbound)" or, while it is
// captured, "[ press... ]".
std::string hotkey_button_text(const LauncherModel* model, int hotkey);

// ---- Saves ----------------------------------------------------------------------------------

void draw_memcard_slot(LauncherModel* model, const LauncherTheme* theme, int slot);
void draw_save_row(LauncherModel* model, const LauncherTheme* theme);
void pak_body_transfer(LauncherModel* model, const LauncherTheme* theme, int port);
// The card's title: the file name of the slot's path (after the last "\" or
// "/", at most 39 characters), else "Memory Card N".
std::string memcard_slot_title(const LauncherModel* model, int slot);
// Used blocks (0..15) of the slot's card.
int memcard_slot_used(LauncherModel* model, int slot);
// The Save panel's line naming the folder of the cards and save states
// ("Card folder: PATH"), fitted to max_width as measure measures it: the
// path loses its leading folders first, an ellipsis in their place,
// and only a last folder too long for the line is cut inside, never in the
// middle of a character. "" without a folder.
std::string memcard_folder_line(const char* folder, float max_width, float (*measure)(const char* text, void* user),
                                void* user);
// The completion handlers of Browse and New: a null path (a cancelled
// pick) changes nothing.
void memcard_browse_done(LauncherModel* model, int slot, const char* path);
void memcard_new_done(LauncherModel* model, int slot, const char* path);

// ---- Controller view and assist tools (launcher_controller_view.cpp) ----------------------

void draw_controller_config_view(LauncherModel* model, const LauncherTheme* theme);
// Whether the shortcut tables show their controller column: always off the
// PlayStation; on it only while player 1's gamepad is connected.
bool assist_pad_column_available(const LauncherModel* model);
// The Select-chord rule under a PlayStation shortcut table, once a shortcut
// has a single-button controller binding.
void draw_assist_pad_chord_hint(LauncherModel* model, const LauncherTheme* theme);
// The other buttons (0..23) of player p whose primary or alternate key is
// the one in this button's slot; empty for an unbound slot.
std::vector<int> psx_key_shared_with(const LauncherModel* model, int p, int button, int slot);
// A typed or slid fast-forward speed (in x): a finite value is clamped to
// the game's bounds and stored in the game's units, rounded.
void controller_ff_store(LauncherModel* model, float value);
