// The in-game menu model: a flat array of host-owned items, each carrying its
// own section path ("Display", "Display/Advanced"), grouped into sections,
// pages and nested folders. The model owns navigation (section list, page
// rows, folder stack), value changes through host callbacks, the press-twice
// confirmation of dangerous actions, a timed status line, a toast box and a
// text-entry mode. It draws nothing and knows no input device: hosts feed it
// abstract input codes and renderers read it back.
//
// One heap record per menu, used by one thread at a time (callers serialise);
// callbacks run synchronously on the caller's thread. Results are 1/0, every
// text lives in a fixed buffer and is cut to fit, and every function accepts
// a null model and then does nothing. Items, their strings and arrays belong
// to the host and must outlive the model.
#pragma once
#include <cstddef>
#include <cstdint>

enum : uint32_t {
    VELMOR_RUNTIME_UI_TOGGLE = 0,  // 0 or non-zero, shown "On"/"Off"
    VELMOR_RUNTIME_UI_RANGE = 1,   // min..max in step increments, no wrap-around
    VELMOR_RUNTIME_UI_CHOICE = 2,  // one of choice_count values, wrapping around
    VELMOR_RUNTIME_UI_ACTION = 3,  // runs the host's action callback
    VELMOR_RUNTIME_UI_TEXT = 4,    // string read with get_text, stored with set_text
};

enum : unsigned {
    VELMOR_RUNTIME_UI_INPUT_MENU = 0,
    VELMOR_RUNTIME_UI_INPUT_BACK = 1,
    VELMOR_RUNTIME_UI_INPUT_UP = 2,
    VELMOR_RUNTIME_UI_INPUT_DOWN = 3,
    VELMOR_RUNTIME_UI_INPUT_LEFT = 4,
    VELMOR_RUNTIME_UI_INPUT_RIGHT = 5,
    VELMOR_RUNTIME_UI_INPUT_ACCEPT = 6,
};

// Status line lifetimes in frames of 1/60 s.
constexpr uint32_t kVelmorUiSavedFrames = 90;   // "Saved" and "Done"
constexpr uint32_t kVelmorUiPromptFrames = 180; // prompts and host status texts
constexpr int kVelmorUiMaxFolders = 8;
constexpr size_t kVelmorUiFolderBytes = 192;    // at most 191 characters
constexpr size_t kVelmorUiStatusBytes = 128;    // at most 127 characters
constexpr size_t kVelmorUiTextBytes = 128;
constexpr size_t kVelmorUiToastTitleBytes = 96;
constexpr size_t kVelmorUiToastBodyBytes = 320;
constexpr size_t kVelmorUiValueBytes = 96;
constexpr float kVelmorUiDefaultDim = 150.0f / 255.0f;

struct VelmorRuntimeUiItem {
    const char* key;      // stable identifier, e.g. "display.fullscreen"
    const char* section;  // "Section" or "Section/Folder/...": null or empty means "Settings"
    const char* label;
    const char* help;     // one line shown while the row is selected; may be null
    uint32_t kind;        // VELMOR_RUNTIME_UI_*; any other value behaves as a range
    int32_t min, max, step;
    const char* const* choices;  // labels of a choice item
    size_t choice_count;         // 0: step over max - min + 1 values
    const int* choice_values;    // value of each label; null: label i is min + i
};

// Callbacks receive `user` first; int results are non-zero for success.
struct VelmorRuntimeUiDesc {
    const char* title;     // renderers show "Settings" when null
    const char* subtitle;  // right-aligned on the title line; may be null
    const VelmorRuntimeUiItem* items;
    size_t item_count;
    void* user;
    int (*get_value)(void* user, const VelmorRuntimeUiItem* item, int* value);
    int (*set_value)(void* user, const VelmorRuntimeUiItem* item, int value);
    int (*action)(void* user, const VelmorRuntimeUiItem* item);
    int (*enabled)(void* user, const VelmorRuntimeUiItem* item);  // null: always enabled
    void (*changed)(void* user);                                  // after a stored value or text
    void (*visibility)(void* user, int open);
    int (*get_text)(void* user, const VelmorRuntimeUiItem* item, char* buffer, size_t size);
    int (*set_text)(void* user, const VelmorRuntimeUiItem* item, const char* text);
    const char* platform;      // theme tag; the PlayStation hosts pass "psx"
    const char* select_label;  // accept control named in the footer hint
    const char* back_label;    // back control named in the footer hint
    uint32_t flags;            // bit 0: touch layout
    uint8_t skip_disabled;     // bit 0: navigation and first-row selection pass over disabled items
};

struct VelmorRuntimeUi {
    VelmorRuntimeUiDesc desc;
    char** sections;        // owned names in order of first appearance, capacity item_count
    size_t section_count;
    size_t section;         // current section
    size_t row;             // selected entry of the current page
    int open;
    int in_page;            // 0: focus on the section list, 1: on the page rows
    char folder[kVelmorUiFolderBytes];  // folder path below the section; empty at its top
    int folder_depth;
    size_t folder_rows[kVelmorUiMaxFolders];  // row each open folder was entered from
    uint32_t status_frames;  // counted down by the renderers, never by the model
    float status_frac;       // fractional frame kept by time-based renderers
    char status[kVelmorUiStatusBytes];
    // Arrays a menu builder hands over (allocated with malloc); freed by destroy.
    // confirm_prompts has one slot per item, non-null for press-twice actions.
    VelmorRuntimeUiItem* owned_items;
    const char** owned_view_labels;
    int* owned_view_values;
    const char** confirm_prompts;
    const VelmorRuntimeUiItem* confirm_item;  // awaiting its second press
    int text_active;
    char text[kVelmorUiTextBytes];
    float dim;      // darkening behind the menu, 0..1
    float opacity;  // opacity of the menu backgrounds, 0..1
    char toast_title[kVelmorUiToastTitleBytes];
    char toast_body[kVelmorUiToastBodyBytes];
};

struct VelmorRuntimeUiViewRow {
    const VelmorRuntimeUiItem* item;  // null for sections and folders
    char label[kVelmorUiValueBytes];
    char value[kVelmorUiValueBytes];
    int enabled;
};

VelmorRuntimeUi* velmor_runtime_ui_create(const VelmorRuntimeUiDesc* desc);
void velmor_runtime_ui_destroy(VelmorRuntimeUi* ui);
int velmor_runtime_ui_is_open(const VelmorRuntimeUi* ui);
void velmor_runtime_ui_open(VelmorRuntimeUi* ui);
void velmor_runtime_ui_close(VelmorRuntimeUi* ui);
// 1 when the event belongs to the menu (every event while it is open, MENU
// while closed); 0 means the host passes it on to the game.
int velmor_runtime_ui_handle_input(VelmorRuntimeUi* ui, unsigned code, int pressed, int repeat);
void velmor_runtime_ui_adjust_current(VelmorRuntimeUi* ui, int delta, int activate, int repeat);
void velmor_runtime_ui_enter_section(VelmorRuntimeUi* ui, size_t index);
int velmor_runtime_ui_open_section(VelmorRuntimeUi* ui, const char* name);
void velmor_runtime_ui_leave_section(VelmorRuntimeUi* ui);
size_t velmor_runtime_ui_page_entry_count(const VelmorRuntimeUi* ui);
// Item entries return their item; folder entries return null and their name.
const VelmorRuntimeUiItem* velmor_runtime_ui_page_entry(const VelmorRuntimeUi* ui, size_t index, char* name,
                                                        size_t name_size);
int velmor_runtime_ui_enter_folder(VelmorRuntimeUi* ui, size_t index);
int velmor_runtime_ui_leave_folder(VelmorRuntimeUi* ui);
// "Display > Advanced"; empty when the section index is invalid.
void velmor_runtime_ui_page_title(const VelmorRuntimeUi* ui, char* out, size_t size);
int velmor_runtime_ui_item_enabled(const VelmorRuntimeUi* ui, const VelmorRuntimeUiItem* item);
int velmor_runtime_ui_current_value(const VelmorRuntimeUi* ui, const VelmorRuntimeUiItem* item, int* out);
void velmor_runtime_ui_current_text(const VelmorRuntimeUi* ui, const VelmorRuntimeUiItem* item, char* buf,
                                    size_t size);
int velmor_runtime_ui_commit_text(VelmorRuntimeUi* ui, const VelmorRuntimeUiItem* item, const char* text);
int velmor_runtime_ui_wants_text_input(const VelmorRuntimeUi* ui);
void velmor_runtime_ui_set_backdrop(VelmorRuntimeUi* ui, float dim, float opacity);
void velmor_runtime_ui_set_status(VelmorRuntimeUi* ui, const char* text);
// Press-twice check for actions a host runs itself: 1 on the second press
// while the prompt still counts, else shows the prompt and returns 0.
int velmor_runtime_ui_confirm(VelmorRuntimeUi* ui, const VelmorRuntimeUiItem* item, const char* prompt);
void velmor_runtime_ui_set_toast(VelmorRuntimeUi* ui, const char* title, const char* body);
int velmor_runtime_ui_toast_visible(const VelmorRuntimeUi* ui);

// Accessors for hosts that draw the menu themselves.
size_t velmor_runtime_ui_section_item_count(const VelmorRuntimeUi* ui, size_t section);
const VelmorRuntimeUiItem* velmor_runtime_ui_section_item(const VelmorRuntimeUi* ui, size_t section, size_t n);
size_t velmor_runtime_ui_view_row_count(const VelmorRuntimeUi* ui);
size_t velmor_runtime_ui_view_selected_row(const VelmorRuntimeUi* ui);
int velmor_runtime_ui_view_row(const VelmorRuntimeUi* ui, size_t index, VelmorRuntimeUiViewRow* out);

// The displayed value of an item (">" for actions, "On"/"Off", a choice
// label, the number, "?" when unreadable) into kVelmorUiValueBytes.
void velmor_runtime_ui_item_value(const VelmorRuntimeUi* ui, const VelmorRuntimeUiItem* item, char* out,
                                  size_t size);
