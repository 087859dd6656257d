// Gamepad mapping file (input.ini): how SDL gamepad buttons and axes become
// the 16 buttons and two sticks of a PlayStation pad. One default map, any
// number of per-device maps keyed by SDL joystick GUID, a global deadzone and
// a switch that turns all gamepad mappings off. Main thread only.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/sio/player_input.h"

enum PsxSourceKind : int32_t { kSourceButton = 1, kSourceAxisPositive = 2, kSourceAxisNegative = 3 };

struct PsxButtonSource {
    int32_t kind;
    int32_t index;
    bool operator==(const PsxButtonSource& o) const { return kind == o.kind && index == o.index; }
};

struct PsxButtonMap {
    uint16_t psx_mask;
    const char* name;
    std::vector<PsxButtonSource> sources;
    uint16_t dpad_alias;
};

constexpr int kMapEntries = 24;
using PsxControllerMap = std::array<PsxButtonMap, kMapEntries>;

extern PsxControllerMap controller_map;
extern std::unordered_map<std::string, PsxControllerMap> controller_maps_by_guid;
extern int32_t controller_deadzone;
extern int32_t controller_anti_deadzone;

// The text written when input.ini is missing.
const std::string& input_config_default_text();

void load_input_config(const char* program_path);
void apply_sources_to_map(const char* name, const char* sources_text);
std::vector<PsxButtonSource> parse_source_list(const std::string& text);
const PsxControllerMap& controller_map_for(const PlayerInput* player);
uint32_t controller_pad_buttons(const PsxControllerMap& map, sdl3::Gamepad* pad, int analog, int deadzone,
                                uint32_t claimed_buttons);
bool controller_mapped_dpad_active(const PlayerInput* player, sdl3::Gamepad* pad, int deadzone);
void pad_sticks_for(const PlayerInput* player, uint8_t out[4]);
// Sticks of a map against a gamepad (pad_sticks_for without a player).
void controller_map_sticks(const PsxControllerMap& map, sdl3::Gamepad* pad, int deadzone, uint8_t out[4]);
