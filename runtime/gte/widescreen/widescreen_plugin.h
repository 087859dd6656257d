// The built-in widescreen plugin (widescreen_plugin.cpp): registered with
// the mod plugin registry at static initialisation under
// kWidescreenPluginId (activation, VBlank, option-changed and session-reset
// callbacks) and kWidescreenTrackCullId (its four cull-branch sites).
#pragma once

constexpr const char* kWidescreenPluginId = "kestrova.widescreen";
constexpr const char* kWidescreenTrackCullId = "kestrova.ws-track-cull";

// The native-scene predicate the plugin installs when activated: 1 when the
// scene must be shown native 4:3 (outside gameplay, unless a recognised
// menu is shown wide).
int widescreen_force_native_43();
// Registers every callback; true when all were stored. Run once by a
// static initialiser (g_widescreen_plugin_registered).
bool register_widescreen();
extern const bool g_widescreen_plugin_registered;
