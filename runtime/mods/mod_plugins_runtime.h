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
