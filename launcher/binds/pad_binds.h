// The shared gamepad profile store behind input.ini, and the per-console
// pad specs that bind it to one console's buttons.
//
// input.ini holds a global mapping (which SDL gamepad source drives each
// console button), the gamepads seen before ([gamepads], guid = name) and
// one [mapping.<guid>] block per gamepad with its own slots, dead zone and
// name. A store serves one spec; it reads and heals the file on first use,
// and every change rewrites the whole file (through a temporary file and a
// rename), keeping the sections it does not own, such as the game's
// [controller]. Source texts are SDL's lower-case gamepad names ("a",
// "dpup", "leftx-"); an empty slot is unbound and written "none".
//
// Main thread only. All state is fixed-size.
#pragma once

struct RuiPadSpec {
    const char* const* key_name;  // file keys in slot order
    const char* const* defaults;  // default source per slot (entries may be null)
    int count;                    // slots (at most 24)
    int cardinal_count;           // d-pad slots the healing looks at
    int default_deadzone;         // percent, for a new profile
    int key_width;                // key column width; <= 0 means computed
    const char* seed;             // header of a file with nothing else to keep
    const char* const* legacy_probe;  // prefixes that show the current layout, null-terminated, or null
    int cardinal_start;               // slot of the first d-pad direction
};

constexpr int RUI_PAD_MAX_STORES = 4;
constexpr int RUI_PAD_MAX_SLOTS = 24;
constexpr int RUI_PAD_MAX_PROFILES = 16;

extern const RuiPadSpec kPsxPadSpec;
extern const RuiPadSpec kSnesPadSpec;
extern const RuiPadSpec kN64PadSpec;

// The shared operations: spec first, then the file path (null: "input.ini").
void rui_pad_binds_init(const RuiPadSpec* spec, const char* path);
// kind 1: gamepad button code; kind 2: gamepad axis code with sign (< 0
// negative); other kinds clear the slot.
void rui_pad_binds_set(const RuiPadSpec* spec, const char* path, const char* guid, int slot, int kind, int code,
                       int sign);
void rui_pad_binds_reset(const RuiPadSpec* spec, const char* path, const char* guid);
void rui_pad_binds_remember(const RuiPadSpec* spec, const char* path, const char* guid, const char* name,
                            int deadzone);
void rui_pad_binds_save_profile(const RuiPadSpec* spec, const char* path, const char* guid, const char* name,
                                int custom, int deadzone);
void rui_pad_binds_rename(const RuiPadSpec* spec, const char* path, const char* guid, const char* name);
void rui_pad_binds_delete(const RuiPadSpec* spec, const char* path, const char* guid);
void rui_pad_binds_label(const RuiPadSpec* spec, const char* path, const char* guid, int slot, char* out, int size);
int rui_pad_binds_known_count(const RuiPadSpec* spec, const char* path);
int rui_pad_binds_known_at(const RuiPadSpec* spec, const char* path, int index, char* guid, int guid_size, char* name,
                           int name_size);
void rui_pad_binds_name(const RuiPadSpec* spec, const char* path, const char* guid, char* out, int size);
int rui_pad_binds_name_is_custom(const RuiPadSpec* spec, const char* path, const char* guid);
int rui_pad_binds_deadzone(const RuiPadSpec* spec, const char* path, const char* guid);
// The folder of base (up to its last '/' or '\') followed by file.
void rui_pad_binds_sibling_path(const char* base, const char* file, char* out, int size);

// Per-console wrappers: the same operations with the console's spec.
#define RUI_PAD_BINDS_WRAPPERS(prefix, label_name)                                                                 \
    void prefix##_init(const char* path);                                                                          \
    void prefix##_##label_name(const char* path, const char* guid, int slot, char* out, int size);                 \
    void prefix##_set(const char* path, const char* guid, int slot, int kind, int code, int sign);                 \
    void prefix##_reset(const char* path, const char* guid);                                                       \
    void prefix##_remember(const char* path, const char* guid, const char* name, int deadzone);                    \
    void prefix##_save_profile(const char* path, const char* guid, const char* name, int custom, int deadzone);    \
    void prefix##_rename(const char* path, const char* guid, const char* name);                                    \
    void prefix##_delete(const char* path, const char* guid);                                                      \
    int prefix##_known_count(const char* path);                                                                    \
    int prefix##_known_at(const char* path, int index, char* guid, int guid_size, char* name, int name_size);      \
    void prefix##_name(const char* path, const char* guid, char* out, int size);                                   \
    int prefix##_name_is_custom(const char* path, const char* guid);                                               \
    int prefix##_deadzone(const char* path, const char* guid);

RUI_PAD_BINDS_WRAPPERS(rui_psx_pad_binds, label)
RUI_PAD_BINDS_WRAPPERS(rui_snes_pad_binds, label)
RUI_PAD_BINDS_WRAPPERS(rui_n64_pad_binds, source)

// input.ini beside base.
void rui_n64_pad_binds_path(const char* base, char* out, int size);
// A source token of the older SNES layout as store text; null when unknown.
const char* rui_snes_pad_binds_legacy_token(const char* token);
// The SNES controller screen's button order to the store's slot order; -1 above 11.
int rui_snes_pad_binds_index_from_ui(int ui_index);
