// The console profile rows of the launcher framework (see launcher_model.h)
// and the PlayStation pad tables. Only the "psx" row is chosen in this
// system; the other rows carry what the framework's binding stores, input
// sources and screens read under their ids (button tables, port limits,
// file patterns, panels), so those branches can run on them.
#include "launcher/launcher_model.h"

// Builds constant console profile rows at compile time out of small static tables. cartridge()
// fills a row with the settings cartridge consoles share, and the make functions then overwrite
// the fields in which their console differs; the PlayStation row is filled field by field instead.
// Rows hold pointers into the tables, not copies, so the order inside a table is part of its
// meaning. Button, pattern and screen tables travel with a count, while panel lists end in a null
// pointer.
const LauncherPadButton kPsxPadButtons[kPsxPadButtonCount] = {
    {"Up", 0},           {"Down", 1},          {"Left", 2},          {"Right", 3},
    {"Triangle", 4},     {"Circle", 5},        {"Cross", 6},         {"Square", 7},
    {"L1", 8},           {"L2", 9},            {"R1", 10},           {"R2", 11},
    {"L3", 12},          {"R3", 13},           {"Start", 14},        {"Select", 15},
    {"L-Stick Up", 16},  {"L-Stick Down", 17}, {"L-Stick Left", 18}, {"L-Stick Right", 19},
    {"R-Stick Up", 20},  {"R-Stick Down", 21}, {"R-Stick Left", 22}, {"R-Stick Right", 23},
};

// Each entry is a button id from kPsxPadButtons, and each id from 0 to 23 must appear exactly
// once. The order goes d-pad, left stick, face buttons, right stick, shoulders, Start and Select,
// then the stick clicks. Entry 8, for example, holds 6, which is Cross.
const int32_t kPsxGamepadBindOrder[kPsxPadButtonCount] = {
    0, 1, 2, 3, 16, 17, 18, 19, 6, 5, 7, 4, 20, 21, 22, 23, 8, 9, 10, 11, 14, 15, 12, 13,
};

// The array size comes from the constant, not from the list. A name too many fails to compile, but
// a name too few leaves a null pointer at the end, so change both together.
const char* const kViewNames[kLauncherNamedViews] = {
    "Dashboard", "Settings", "Controller", "Netplay", "Mods", "Assist Tools", "Credits", "Lobby",
};

namespace {

// The twelve-button layout most of the framework's pads share (the SNES
// order; the DS and Master System rows use it too).
const LauncherPadButton kButtons12[] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4},      {"B", 5},
    {"X", 6},  {"Y", 7},    {"L", 8},    {"R", 9},     {"Start", 10}, {"Select", 11},
};
// In the order of the N64 store's inputs.
const LauncherPadButton kN64Buttons[] = {
    {"A", 0},        {"B", 1},          {"Z", 2},           {"Start", 3},       {"D-Up", 4},
    {"D-Down", 5},   {"D-Left", 6},     {"D-Right", 7},     {"L", 8},           {"R", 9},
    {"C-Up", 10},    {"C-Down", 11},    {"C-Left", 12},     {"C-Right", 13},    {"Stick Up", 14},
    {"Stick Down", 15}, {"Stick Left", 16}, {"Stick Right", 17},
};
// In the order of the Genesis store's buttons (a six-button pad).
const LauncherPadButton kGenesisButtons[] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4},  {"B", 5},
    {"C", 6},  {"Start", 7}, {"X", 8},   {"Y", 9},     {"Z", 10}, {"Mode", 11},
};
// The last number matches a leading part of kGenesisButtons: 8 covers ids 0 to 7, Up through
// Start, and 12 covers the whole table. X, Y, Z and Mode must therefore stay behind Start.
const LauncherPadMode kGenesisPadModes[] = {{3, "3-Button", 8}, {6, "6-Button", 12}};
// There is no X or Y here, so L is id 6 where kButtons12 has it at 8. An id means something only
// together with the table of its own console.
const LauncherPadButton kGbaButtons[] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4}, {"B", 5}, {"L", 6}, {"R", 7}, {"Start", 8},
    {"Select", 9},
};
// NES and Game Boy pads: the d-pad, A, B, Start and Select.
const LauncherPadButton kButtons8[] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4}, {"B", 5}, {"Start", 6}, {"Select", 7},
};
// The Virtual Boy's two d-pads.
const LauncherPadButton kVbButtons[] = {
    {"L-Pad Up", 0},  {"L-Pad Down", 1}, {"L-Pad Left", 2}, {"L-Pad Right", 3}, {"R-Pad Up", 4},
    {"R-Pad Down", 5}, {"R-Pad Left", 6}, {"R-Pad Right", 7}, {"A", 8},         {"B", 9},
    {"L", 10},        {"R", 11},        {"Start", 12},      {"Select", 13},
};

// The row stores no length for panel lists, so the closing nullptr is what tells a reader where to
// stop. Keep it last when adding a panel.
const char* const kPanelsDashboardCommon[] = {"game", "controller", nullptr};
const char* const kPanelsDashboardPsx[] = {"game", "controller", "save", nullptr};
const char* const kPanelsDashboardN64[] = {"game", "controller", "tpak", nullptr};
const char* const kPanelsDashboardNds[] = {"game", "controller", "identity", nullptr};
// The list cartridge() gives by default; a console that needs other settings panels points
// settings_panels elsewhere afterwards.
const char* const kPanelsSettingsStub[] = {"video", "audio", "hotkeys", nullptr};
const char* const kPanelsSettingsPsx[] = {"video", "audio", "input", "system", "hotkeys", nullptr};
const char* const kPanelsSettingsSystem[] = {"video", "audio", "system", "hotkeys", nullptr};
const char* const kPanelsSettingsGba[] = {"video", "audio", "system", "solar", "hotkeys", nullptr};
const char* const kPanelsSettingsNds[] = {"video", "audio", "input", "hotkeys", nullptr};
const char* const kPanelsControllerCommon[] = {"controller_config", nullptr};

// Pattern lists have no terminator and rely on count_of() for their length. The same extensions
// are spelled out again in the filter text of each row that uses a list, so edit both. "*.bin"
// occurs in several lists, so that extension does not tell the console.
const char* const kPsxDiscPatterns[] = {"*.cue", "*.bin", "*.img", "*.iso", "*.car", "*.chd"};
const char* const kSnesPatterns[] = {"*.sfc", "*.smc", "*.fig", "*.swc"};
const char* const kN64Patterns[] = {"*.z64", "*.n64", "*.v64"};
const char* const kGenesisPatterns[] = {"*.bin", "*.md", "*.gen", "*.smd"};
const char* const kGbaPatterns[] = {"*.gba", "*.agb", "*.bin"};
const char* const kNesPatterns[] = {"*.nes"};
const char* const kGbPatterns[] = {"*.gb", "*.gbc", "*.sgb"};
const char* const kNdsPatterns[] = {"*.nds", "*.srl"};
const char* const kVbPatterns[] = {"*.vb", "*.vboy", "*.bin"};

// A screen kind is known by its position, and positions differ between the two tables: "LCD" is 1
// here and 4 in kGbScreenKinds. Inserting a name shifts the meaning of the indices after it.
const char* const kGbaScreenKinds[] = {"Raw", "LCD", "Backlit", "Color Correct", "Retro"};
const char* const kGbScreenKinds[] = {"Raw", "DMG Green", "Pocket", "Light", "LCD", "Backlit", "Color Correct"};
// The row takes this pointer without a count or a terminator, so a reader has to know that there
// are two labels.
const char* const kN64Renderers[] = {"Software", "Hardware"};

// Hotkeys 0..10 are the common set; 11..13 drive the solar sensor.
constexpr uint32_t kHotkeysCommon = 0x7FF;
// Bit n stands for hotkey n. 0x7FF sets bits 0 to 10 and 0x3800 sets bits 11 to 13, which together
// give 0x3FFF.
constexpr uint32_t kHotkeysSolar = kHotkeysCommon | 0x3800;

// Takes the array by reference so that its length is deduced; a plain pointer does not compile
// instead of giving a wrong count. For kN64Buttons it yields 18.
template <class T, size_t N>
constexpr int32_t count_of(const T (&)[N]) {
    return int32_t(N);
}

// A cartridge console's row: the fields the rows below differ in, the
// rest as every cartridge console has them (one battery save, no disc).
constexpr LauncherSystemProfile cartridge(const char* id, const char* display_name, const LauncherPadButton* buttons,
                                          int32_t button_count, int32_t ports, const char* const* patterns,
                                          int32_t pattern_count, const char* filter_name, const char* pad_image,
                                          const char* brand_image) {
    // The empty braces give every field a defined value, so whatever neither this function nor the
    // calling make function sets is still well defined in the finished row.
    LauncherSystemProfile p{};
    p.id = id;
    p.display_name = display_name;
    p.tag = id;
    p.media_noun = "ROM";
    p.pad_buttons = buttons;
    p.pad_button_count = button_count;
    p.pad_image = pad_image;
    p.max_ports = ports;
    p.save_kind = 1;
    p.save_card_count = 1;
    // Default mask; the Game Boy Advance row widens it after this function has returned.
    p.hotkey_mask = kHotkeysCommon;
    p.dashboard_panels = kPanelsDashboardCommon;
    p.settings_panels = kPanelsSettingsStub;
    p.controller_panels = kPanelsControllerCommon;
    p.file_patterns = patterns;
    p.file_pattern_count = pattern_count;
    p.file_filter_name = filter_name;
    p.audio_flag = 1;
    p.brand_image = brand_image;
    return p;
}

// Does not go through cartridge(), because media, saves and hotkeys all differ. A default added
// there does not reach this row and has to be set here as well.
constexpr LauncherSystemProfile make_psx() {
    LauncherSystemProfile p{};
    p.id = "psx";
    p.display_name = "PLAYSTATION";
    p.tag = "psx";
    p.media_noun = "Disc";
    p.pad_buttons = kPsxPadButtons;
    p.pad_button_count = kPsxPadButtonCount;
    p.pad_image = "pad.tga";
    p.pad_image_analog = "pad_analog.tga";
    p.pad_image_digital = "pad_digital.tga";
    p.max_ports = 8;
    // Only the first two of the eight ports get a flag here; the others keep their initial value.
    p.port_flags[0] = 1;
    p.port_flags[1] = 2;
    p.save_kind = 2;
    p.save_card_count = 2;
    // Position is meaning: entry i becomes options[i], and the ones set to 1 are 2, 5, 8, 9 and 13
    // to 16. Inserting a value in the middle would move all later options. The loop is needed
    // because a member array cannot be assigned from another array.
    const int32_t options[17] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 1, 1, 1, 1};
    for (int i = 0; i < 17; ++i) p.options[i] = options[i];
    p.disc_media = 1;
    // Written as a number of its own, not built from kHotkeysCommon. It lacks some of the common
    // bits, 1 to 3 among them, and a change to the common set leaves this row as it is.
    p.hotkey_mask = 181137;
    p.dashboard_panels = kPanelsDashboardPsx;
    p.settings_panels = kPanelsSettingsPsx;
    p.controller_panels = kPanelsControllerCommon;
    p.file_patterns = kPsxDiscPatterns;
    p.file_pattern_count = count_of(kPsxDiscPatterns);
    p.file_filter_name = "PlayStation disc (*.cue, *.bin, *.img, *.iso, *.car, *.chd)";
    p.audio_flag = 1;
    p.brand_image = "brand_psx.tga";
    return p;
}

constexpr LauncherSystemProfile make_snes() {
    // The count 12 is written out here and in the DS and Master System rows, so a change to the
    // length of kButtons12 must be carried into all three.
    LauncherSystemProfile p = cartridge("snes", "SUPER NINTENDO", kButtons12, 12, 2, kSnesPatterns,
                                        count_of(kSnesPatterns), "Super Nintendo ROM (*.sfc, *.smc, *.fig, *.swc)",
                                        "pad_snes.tga", "brand_snes.tga");
    p.pad_extra[0] = 3;
    p.pad_extra[1] = 4;
    p.ws_cells_offered = 1;
    return p;
}

constexpr LauncherSystemProfile make_n64() {
    LauncherSystemProfile p = cartridge("n64", "NINTENDO 64", kN64Buttons, count_of(kN64Buttons), 4, kN64Patterns,
                                        count_of(kN64Patterns), "Nintendo 64 ROM (*.z64, *.n64, *.v64)",
                                        "pad_n64.tga", "brand_n64.tga");
    p.pad_extra[0] = 3;
    p.pad_extra[1] = 6;
    p.tpak_supported = 1;
    // Overrides have to follow the cartridge() call, since that call produces the whole row. This
    // one swaps the common dashboard for the list that adds "tpak", alongside tpak_supported.
    p.dashboard_panels = kPanelsDashboardN64;
    p.renderer_labels = kN64Renderers;
    p.wordmark_image = "wordmark_n64.tga";
    return p;
}

constexpr LauncherSystemProfile make_genesis() {
    LauncherSystemProfile p = cartridge("genesis", "SEGA GENESIS", kGenesisButtons, count_of(kGenesisButtons), 4,
                                        kGenesisPatterns, count_of(kGenesisPatterns),
                                        "Genesis ROM (*.bin, *.md, *.gen, *.smd)", "pad_genesis.tga",
                                        "brand_genesis.tga");
    // pad_button_count stays at the full 12, the larger of the two modes, and the mode table
    // describes the smaller pad.
    p.pad_modes = kGenesisPadModes;
    p.pad_mode_count = count_of(kGenesisPadModes);
    return p;
}

constexpr LauncherSystemProfile make_gba() {
    LauncherSystemProfile p = cartridge("gba", "GAME BOY ADVANCE", kGbaButtons, count_of(kGbaButtons), 1,
                                        kGbaPatterns, count_of(kGbaPatterns), "Game Boy Advance ROM (*.gba, *.agb, *.bin)",
                                        "pad_gba.tga", "brand_gba.tga");
    p.settings_panels = kPanelsSettingsGba;
    p.screen_kind_names = kGbaScreenKinds;
    p.screen_kind_count = count_of(kGbaScreenKinds);
    // Replaces the common mask with the one that includes the solar sensor keys, matching the
    // "solar" panel in kPanelsSettingsGba. Keep the two together.
    p.hotkey_mask = kHotkeysSolar;
    return p;
}

constexpr LauncherSystemProfile make_nes() {
    LauncherSystemProfile p = cartridge("nes", "NINTENDO ENTERTAINMENT SYSTEM", kButtons8, count_of(kButtons8), 4,
                                        kNesPatterns, count_of(kNesPatterns), "NES ROM (*.nes)", "pad_nes.tga",
                                        "brand_nes.tga");
    p.settings_panels = kPanelsSettingsSystem;
    return p;
}

// Serves both Game Boy rows. Only id, name and filter text differ; buttons, images, screen kinds
// and patterns are shared, so the "gb" row lists *.gbc files too.
constexpr LauncherSystemProfile make_gb(const char* id, const char* display_name, const char* filter) {
    LauncherSystemProfile p = cartridge(id, display_name, kButtons8, count_of(kButtons8), 1, kGbPatterns,
                                        count_of(kGbPatterns), filter, "pad_gb.tga", "brand_gb.tga");
    p.screen_kind_names = kGbScreenKinds;
    p.screen_kind_count = count_of(kGbScreenKinds);
    return p;
}

constexpr LauncherSystemProfile make_nds() {
    LauncherSystemProfile p = cartridge("nds", "NINTENDO DS", kButtons12, 12, 1, kNdsPatterns, count_of(kNdsPatterns),
                                        "Nintendo DS ROM (*.nds, *.srl)", "pad_nds.tga", "brand_nds.tga");
    p.dashboard_panels = kPanelsDashboardNds;
    p.settings_panels = kPanelsSettingsNds;
    return p;
}

// The null pattern pointer goes with a count of 0; a loop over the count then never touches the
// pointer.
constexpr LauncherSystemProfile make_smsgg() {
    // No file patterns: the picker offers any file.
    return cartridge("smsgg", "MASTER SYSTEM", kButtons12, 12, 2, nullptr, 0, "Master System / Game Gear ROM",
                     "pad_smsgg.tga", "brand_smsgg.tga");
}

// Takes the cartridge defaults unchanged; the fourteen buttons cover both d-pads with separate
// ids.
constexpr LauncherSystemProfile make_vb() {
    return cartridge("vb", "VIRTUAL BOY", kVbButtons, count_of(kVbButtons), 4, kVbPatterns, count_of(kVbPatterns),
                     "Virtual Boy ROM (*.vb, *.vboy, *.bin)", "pad_vb.tga", "brand_vb.tga");
}

}  // namespace

// constinit makes the build fail if a row cannot be computed at compile time. The rows are
// therefore complete before any run-time initialiser, in whatever file, could read them.
constinit const LauncherSystemProfile kSystemProfilePsx = make_psx();
constinit const LauncherSystemProfile kSystemProfileSnes = make_snes();
constinit const LauncherSystemProfile kSystemProfileN64 = make_n64();
constinit const LauncherSystemProfile kSystemProfileGenesis = make_genesis();
constinit const LauncherSystemProfile kSystemProfileGba = make_gba();
constinit const LauncherSystemProfile kSystemProfileNes = make_nes();
constinit const LauncherSystemProfile kSystemProfileGbc = make_gb("gbc", "GAME BOY COLOR", "Game Boy Color ROM (*.gb, *.gbc, *.sgb)");
constinit const LauncherSystemProfile kSystemProfileGb = make_gb("gb", "GAME BOY", "Game Boy ROM (*.gb, *.gbc, *.sgb)");
constinit const LauncherSystemProfile kSystemProfileNds = make_nds();
constinit const LauncherSystemProfile kSystemProfile_smsgg = make_smsgg();
constinit const LauncherSystemProfile kSystemProfile_vb = make_vb();
