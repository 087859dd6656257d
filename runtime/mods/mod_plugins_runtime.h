// The native plugins of the committed mod plan, for the session: installed
// with the plan, activated at session start in plan order and deactivated
// at its end, and called at every VBlank, when an option changes live, on
// the PCM output and before the guest instructions they hook. Every call
// runs inside the plugin's function-entry context (its package and feature
// are then the calling context of the mod interface). Emulation thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/config/config_loader.h"
#include "runtime/mods/mod_packages.h"
#include "runtime/overlay/func_override.h"

struct CPUState;

// The plan's plugins, held until the session activates them. False with a
// message when a plugin is not built into this program (nothing is held).
bool mod_plugins_install(const std::vector<TolvaneV4::ModResolution::Plugin>& plugins, std::string* error);
// Deactivates what is active and forgets the held plugins and live options.
void mod_plugins_uninstall();
// Session start: clears the HUD draw callback, then activates the held
// plugins in plan order (activation callback with 1), arms their
// instruction sites, the VBlank hook and the PCM overlay.
void mod_runtime_activate_plugins();
// Session end: each active plugin's activation callback with 0, then its
// session-reset callback; the hooks are cleared and the PCM overlay removed.
void mod_runtime_deactivate_plugins();
// The VBlank callbacks of the active plugins (a mod frame hook).
void mod_runtime_on_vblank();
// Before the guest instruction at pc with its fetched word: the callbacks
// of the active sites at pc whose expected word is word.
void psx_mod_instruction(CPUState* ctx, uint32_t pc, uint32_t word);
// The SPU's PCM overlay while plugins are active: each active plugin's PCM
// callback in turn on the same chunk.
void mix_plugin_pcm(int16_t* frames, int count);
// True when the installed plan holds the plugin (active or not yet).
bool mod_plugins_held(const std::string& plugin_id);
// game.toml's [mod_immediate] sites for the session: more than 4096 keeps
// the first 4096 (with a message); a site whose group is above 63 or whose
// value count is not 1 to 15 is skipped; kept with physical addresses,
// sorted. Returns the number kept.
int psx_mod_immediate_set_sites(const TolvaneV4::ModImmediateSite* sites, int count);
// A plugin's choice for an immediate group: the index of one listed value,
// or -1 for none (the game's own word). Only inside a plugin callback; the
// choices go at deactivation. 1 when taken.
int psx_mod_immediate_choose(int group, int index);
// The chosen immediate for the instruction word at pc (a site whose
// expected word is word, its group chosen), or -1; the form a shard calls.
int32_t psx_mod_immediate_select(uint32_t pc, uint32_t word);
// The word with the chosen immediate in its low half, else word itself.
uint32_t psx_mod_immediate_patch(uint32_t pc, uint32_t word);
// Active plugins (in plan order); a plugin of the plan counts once per entry.
int mod_plugins_active_count();
// The live value set during play for an option, if any.
bool mod_plugins_live_option(const std::string& package, const std::string& feature, const std::string& option,
                             std::string* value);
// The package and feature of the plugin whose callback is running; false
// outside any plugin callback.
bool mod_plugins_calling_feature(std::string* package, std::string* feature);

// The function-entry hooks of the active plugins at the target's address,
// in plan order, each in its plugin's context: non-zero when one took the
// entry (pc is then where execution goes on, 0 a plain return). The
// interpreter asks while g_psx_mod_function_entry_hooks is set; a shard
// calls it through its callback table (slot 45).
int psx_mod_function_entry(CPUState* ctx, uint32_t target);
// The same for the replacements (slot 54): non-zero when one ran the
// function, with the context's replacement depth raised meanwhile.
int psx_mod_try_function_replacement(CPUState* ctx, uint32_t target);
// The effective address of a load or store at pc (with its word) after the
// active plugins' remappings, in plan order; unchanged when none applies
// (slot 52).
uint32_t psx_mod_memory_address(CPUState* ctx, uint32_t pc, uint32_t word, uint32_t address);
// The wrapper every plugin override is registered with
// (func_override_add_package_scoped): runs the override in its plugin's
// context (wrapper_ctx names the plugin).
int invoke_package_override(CPUState* ctx, func_override_fn fn, void* wrapper_ctx);
// game.toml's [[draw_distance.clamp]] sites for the session: more than 256
// keeps the first 256 (with a message); kept with physical addresses,
// sorted. A null list or a negative count installs none. Returns the number
// kept.
int psx_draw_distance_set_clamp_sites(const TolvaneV4::DrawDistanceClamp* sites, int count);
// A plugin switches the clamps on (1) or off (0) for itself; only inside a
// plugin callback (1 when taken). g_psx_draw_distance_clamp_live is set
// while sites exist and an active plugin has them on; deactivation drops
// every switch.
int psx_mod_draw_distance_clamp_enable(int on);
// The clamp site for the instruction word at pc while the clamps are live:
// 1 with its register and upper bound, else 0.
int psx_draw_distance_clamp_find(uint32_t pc, uint32_t word, uint32_t* reg, int32_t* max);
