// The session's native plugins (see mod_plugins_runtime.h), the
// function-entry context their callbacks run in, the mod interface's
// calling-feature options, live option changes, named counters, the
// guest-function plugins' table, mod commands and snapshot records, the
// hooks at function entries (entry hooks, replacements, plugin overrides)
// and memory accesses, immediate sites and draw-distance clamps. Inside a
// local view (the GPU's scope, kept by the core) the dispatchers run only
// the hooks of plugins made for local views.
//
// The context is three plain integers (ModFunctionEntryContext, the core's):
// the depth of mod callbacks running, the running plugin (its index in the
// active table plus one, 0 none) and the depth of function replacements.
// The core saves it around a nested guest call (an exception handler) and
// restores it after a long jump, which skips every frame in between, so
// nothing here keeps state in a frame that could be jumped over: a callback
// is entered and left by copying the record.
#include "runtime/mods/mod_plugins_runtime.h"

#include "runtime/core/core_hooks.h"
#include "runtime/mods/mod_host_hooks.h"
#include "runtime/mods/mod_interface.h"
#include "runtime/mods/mod_plugins.h"
#include "runtime/mods/mod_runtime.h"
#include "runtime/mods/mod_services.h"
#include "runtime/overlay/dirty_ram_interp.h"
#include "runtime/overlay/func_override.h"
#include "runtime/overlay/overlay_loader.h"
#include "runtime/spu/spu.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <tuple>

namespace {

struct HeldPlugin {
  const ModPluginEntry* entry;
  std::string id, package, feature;
  bool host_output;  // the plan's record: the plugin only shapes the host's output
  bool local_view;   // the plan's record: the plugin draws a local view
};

struct Site {
  uint32_t phys;
  uint32_t expected;
  PsxModInstructionFn fn;
  int plugin;  // index in s_active
};

std::vector<HeldPlugin> s_held;    // the installed plan's plugins, plan order
std::vector<HeldPlugin> s_active;  // activated for the session
std::vector<Site> s_sites;         // of the active plugins, by physical address
struct GuestFunction {
  uint32_t phys;
  PsxModGuestFunctionFn fn;
  int plugin;  // index in s_active
};
std::vector<GuestFunction> s_guest_fns;  // of the active plugins, by physical address, one each
// Live option values set during play: (package, feature, option) -> value.
std::map<std::tuple<std::string, std::string, std::string>, std::string> s_live;
ModFunctionEntryContext s_ctx;
bool s_vsync_forced_off;
bool s_vsync_warned;

// Runs fn as the callback of active plugin index: the context names the
// plugin while it runs and is as before afterwards.
template <typename Fn>
void in_plugin(int index, Fn&& fn) {
  const ModFunctionEntryContext saved = s_ctx;
  s_ctx.depth++;
  s_ctx.current_plugin = index + 1;
  fn();
  s_ctx = saved;
}

// While a render pass draws a local view (the GPU's scope, which the core
// keeps for us), the dispatchers of guest functions, instructions, memory
// addresses and function entries run only the hooks of plugins made for
// local views: the others act on the game the player sees.
bool in_scope(int index) { return !g_psx_mod_local_view_scope || s_active[size_t(index)].local_view; }

const HeldPlugin* calling_plugin() {
  const int i = s_ctx.current_plugin - 1;
  return i >= 0 && size_t(i) < s_active.size() ? &s_active[size_t(i)] : nullptr;
}

// The interpreter keeps decoded forms of the words it runs: a site's is
// dropped whenever the site is marked or cleared, so the word is decoded
// again with (or without) the hand-over to the general executor.
// game.toml's immediate sites (psx_mod_immediate_set_sites) and the value
// the active plugins chose for each group (-1 none).
struct ImmediateSite {
  uint32_t phys;
  uint32_t expected;
  uint32_t group;
  std::vector<uint16_t> values;
};
constexpr int kImmediateGroups = 64;
std::vector<ImmediateSite> s_imm_sites;  // by physical address
int s_imm_choice[kImmediateGroups];
[[maybe_unused]] const bool s_imm_choices_reset = [] {
  std::fill(std::begin(s_imm_choice), std::end(s_imm_choice), -1);
  return true;
}();
std::vector<uint32_t> s_marked;  // the words marked in g_psx_mod_site_bits
void mark_word(uint32_t phys);
// Marks the draw-distance clamp sites while a plugin has the clamps on, and
// sets the clamp flag then (the draw-distance section below).
void mark_clamp_sites();

void mark_word(uint32_t phys) {
  const uint32_t w = (phys & 0x7FFFFFu) >> 2;
  g_psx_mod_site_bits[w >> 5] |= 1u << (w & 31);
  dirty_ram_decoded_forget(w, 1);
  s_marked.push_back(w);
}

void clear_site_bits() {
  for (const uint32_t w : s_marked) {
    g_psx_mod_site_bits[w >> 5] &= ~(1u << (w & 31));
    dirty_ram_decoded_forget(w, 1);
  }
  s_marked.clear();
}

// Marks the active instruction sites and the immediate sites whose group
// has a choice, and sets the immediate flag while any has one.
void refresh_site_bits() {
  clear_site_bits();
  for (const Site& s : s_sites) mark_word(s.phys);
  bool live = false;
  for (const ImmediateSite& s : s_imm_sites)
    if (s_imm_choice[s.group] >= 0) {
      mark_word(s.phys);
      live = true;
    }
  g_psx_mod_immediate_live = live ? 1 : 0;
  mark_clamp_sites();
}

void instruction_thunk(CPUState* ctx, uint32_t pc, uint32_t word) { psx_mod_instruction(ctx, pc, word); }

// The function-entry hooks, replacements, overrides and memory remappings of
// the active plugins (the section below psx_mod_dispatch_guest_function).
void activate_entry_hooks();
void deactivate_entry_hooks();

// ---- counters ----
struct CounterTable {
  PsxModCounter slots[kPsxModCounterCap];
  int used;
  uint64_t overflow;
};
CounterTable s_counters;

}  // namespace

ModHostHooks g_mod_host_hooks;

// ---- the function-entry context ---------------------------------------------------

int psx_mod_host_output_scope() {
  const HeldPlugin* p = calling_plugin();
  return p && p->host_output ? kPsxModHostOutputScope : 0;
}

bool psx_mod_function_entry_active() { return func_override_active() != 0 || s_ctx.depth > 0; }

void mod_runtime_function_entry_context_save(ModFunctionEntryContext* out) {
  if (out) *out = s_ctx;
}

void mod_runtime_function_entry_context_restore(const ModFunctionEntryContext* in) {
  s_ctx = in ? *in : ModFunctionEntryContext{};
}

// ---- installing and activating -------------------------------------------------------

bool mod_plugins_install(const std::vector<TolvaneV4::ModResolution::Plugin>& plugins, std::string* error) {
  mod_plugins_uninstall();
  std::vector<HeldPlugin> held;
  for (const TolvaneV4::ModResolution::Plugin& p : plugins) {
    const ModPluginEntry* entry = mod_plugin_find(p.id);
    if (!entry) {
      if (error) *error = "mod plugin " + p.id + " of " + p.package + "/" + p.feature + " is not built into this program";
      return false;
    }
    held.push_back({entry, p.id, p.package, p.feature, p.host_output, p.local_view});
  }
  s_held = std::move(held);
  return true;
}

void mod_plugins_uninstall() {
  mod_runtime_deactivate_plugins();
  s_held.clear();
  s_live.clear();
}

void mod_runtime_activate_plugins() {
  mod_runtime_deactivate_plugins();
  // A HUD callback of the last session belongs to plugins that are gone.
  if (g_mod_host_hooks.clear_hud_draw) g_mod_host_hooks.clear_hud_draw();
  psx_mod_counters_reset();
  s_vsync_forced_off = false;
  s_vsync_warned = false;
  // Guest function overrides of plugins belong to one session: each
  // activation starts from the title's own (the plugins' are added below).
  func_override_reset_package_armed();
  func_override_install();
  if (s_held.empty()) return;
  s_active = s_held;
  for (size_t i = 0; i < s_active.size(); i++)
    for (const ModPluginInstructionSite& site : s_active[i].entry->instruction_sites)
      s_sites.push_back({site.address & 0x1FFFFFFFu, site.expected_word, site.fn, int(i)});
  std::stable_sort(s_sites.begin(), s_sites.end(), [](const Site& a, const Site& b) { return a.phys < b.phys; });
  for (size_t i = 0; i < s_active.size(); i++)
    for (const ModPluginGuestFunction& g : s_active[i].entry->guest_functions) {
      const uint32_t phys = g.address & 0x1FFFFFFFu;
      const auto taken = std::find_if(s_guest_fns.begin(), s_guest_fns.end(),
                                      [&](const GuestFunction& f) { return f.phys == phys; });
      // One function has one replacement: the plan's earlier plugin keeps it.
      if (taken != s_guest_fns.end()) {
        std::fprintf(stderr, "tolvane: mod plugin %s: guest function 0x%08X is already %s's\n",
                     s_active[i].id.c_str(), phys, s_active[size_t(taken->plugin)].id.c_str());
        continue;
      }
      s_guest_fns.push_back({phys, g.fn, int(i)});
    }
  std::sort(s_guest_fns.begin(), s_guest_fns.end(),
            [](const GuestFunction& a, const GuestFunction& b) { return a.phys < b.phys; });
  activate_entry_hooks();
  g_psx_mod_guest_functions = s_guest_fns.empty() ? 0 : 1;
  g_psx_mod_instruction_fn = instruction_thunk;
  g_psx_mod_instruction_hooks = s_sites.empty() ? 0 : 1;
  refresh_site_bits();
  static bool frame_hook_registered = false;
  if (!frame_hook_registered) {
    if (g_mod_host_hooks.register_frame_hook) g_mod_host_hooks.register_frame_hook(mod_runtime_on_vblank);
    frame_hook_registered = true;
  }
  spu_set_pcm_overlay(mix_plugin_pcm);
  {
    std::vector<const ModPluginEntry*> entries;
    for (const HeldPlugin& p : s_active) entries.push_back(p.entry);
    mod_services_activate(entries);
  }
  for (size_t i = 0; i < s_active.size(); i++)
    if (PsxModActivationFn fn = s_active[i].entry->activation) in_plugin(int(i), [&] { fn(1); });
}

void mod_runtime_deactivate_plugins() {
  if (s_active.empty()) return;
  for (size_t i = 0; i < s_active.size(); i++)
    if (PsxModActivationFn fn = s_active[i].entry->activation) in_plugin(int(i), [&] { fn(0); });
  for (size_t i = 0; i < s_active.size(); i++)
    if (PsxModSessionResetFn fn = s_active[i].entry->session_reset) in_plugin(int(i), [&] { fn(); });
  func_override_reset_package_armed();
  func_override_install();
  deactivate_entry_hooks();
  g_psx_mod_instruction_hooks = 0;
  s_sites.clear();
  std::fill(std::begin(s_imm_choice), std::end(s_imm_choice), -1);
  refresh_site_bits();
  g_psx_mod_guest_functions = 0;
  s_guest_fns.clear();
  spu_set_pcm_overlay(nullptr);
  mod_services_deactivate();
  s_active.clear();
  s_ctx = ModFunctionEntryContext{};
}

int mod_plugins_active_count() { return int(s_active.size()); }

bool mod_plugins_held(const std::string& plugin_id) {
  return std::any_of(s_held.begin(), s_held.end(), [&](const HeldPlugin& p) { return p.id == plugin_id; });
}

// ---- callbacks ----------------------------------------------------------------------

void mod_runtime_on_vblank() {
  for (size_t i = 0; i < s_active.size(); i++)
    if (PsxModVblankFn fn = s_active[i].entry->vblank) in_plugin(int(i), [&] { fn(); });
}

void psx_mod_instruction(CPUState* ctx, uint32_t pc, uint32_t word) {
  const uint32_t phys = pc & 0x1FFFFFFFu;
  auto it = std::lower_bound(s_sites.begin(), s_sites.end(), phys,
                             [](const Site& s, uint32_t p) { return s.phys < p; });
  // (A callback cannot change the table: activation happens only at
  // session start, outside guest execution.)
  for (; it != s_sites.end() && it->phys == phys; ++it)
    if (it->expected == word && in_scope(it->plugin)) {
      const PsxModInstructionFn fn = it->fn;
      in_plugin(it->plugin, [&] { fn(ctx, pc); });
    }
}

int psx_mod_dispatch_guest_function(CPUState* ctx, uint32_t target) {
  const uint32_t phys = target & 0x1FFFFFFFu;
  const auto it = std::lower_bound(s_guest_fns.begin(), s_guest_fns.end(), phys,
                                   [](const GuestFunction& f, uint32_t p) { return f.phys < p; });
  if (it == s_guest_fns.end() || it->phys != phys || !in_scope(it->plugin)) return 0;
  const GuestFunction f = *it;
  int replaced = 0;
  in_plugin(f.plugin, [&] { replaced = f.fn(ctx, target); });
  return replaced ? 1 : 0;
}

// ---- function entries, overrides and memory remapping ------------------------------------

// The draw-distance clamp sites (their entry points are in the section after
// this one).
namespace {

struct ClampSite {
  uint32_t phys;
  uint32_t expected;
  uint32_t reg;
  int32_t max;
};
std::vector<ClampSite> s_clamp_sites;  // game.toml's, by physical address
std::vector<int> s_clamp_plugins;      // the active plugins that switched the clamps on

void mark_clamp_sites() {
  const bool live = !s_clamp_sites.empty() && !s_clamp_plugins.empty();
  if (live)
    for (const ClampSite& c : s_clamp_sites) mark_word(c.phys);
  g_psx_draw_distance_clamp_live = live ? 1 : 0;
}

}  // namespace

namespace {

struct FunctionHook {
  uint32_t phys;
  PsxModFunctionEntryFn fn;
  int plugin;  // index in s_active
};
std::vector<FunctionHook> s_entry_hooks;   // of the active plugins, by physical address, plan order within one
std::vector<FunctionHook> s_replacements;  // the same for replacements
std::vector<int> s_memory_plugins;         // active plugins with a remapping, plan order

void collect(std::vector<FunctionHook>* out, std::vector<ModPluginFunctionHook> ModPluginEntryHooks::*list) {
  out->clear();
  for (size_t i = 0; i < s_active.size(); i++)
    for (const ModPluginFunctionHook& h : s_active[i].entry->hooks.*list)
      out->push_back({h.address & 0x1FFFFFFFu, h.fn, int(i)});
  std::stable_sort(out->begin(), out->end(),
                   [](const FunctionHook& a, const FunctionHook& b) { return a.phys < b.phys; });
}

// The wrapper context of a plugin's override: its index in s_active plus one
// (never null, as the override table requires).
void* override_token(size_t index) { return reinterpret_cast<void*>(uintptr_t(index) + 1); }

const char* override_refusal(int code) {
  switch (code) {
    case kFuncOverrideFull: return "the override table is full";
    case kFuncOverrideDuplicate: return "the function is overridden already";
    default: return "bad argument";
  }
}

void activate_entry_hooks() {
  collect(&s_entry_hooks, &ModPluginEntryHooks::entries);
  collect(&s_replacements, &ModPluginEntryHooks::replacements);
  s_memory_plugins.clear();
  for (size_t i = 0; i < s_active.size(); i++) {
    const ModPluginEntryHooks& h = s_active[i].entry->hooks;
    if (h.memory_address) s_memory_plugins.push_back(int(i));
    for (const ModPluginOverride& o : h.overrides) {
      const int r = func_override_add_package_scoped(o.name.c_str(), o.address, o.fn, o.guard_words, o.guard_count,
                                                     o.credit, invoke_package_override, override_token(i));
      if (r != kFuncOverrideAdded)
        std::fprintf(stderr, "tolvane: mod plugin %s: guest function override %s at 0x%08X refused: %s\n",
                     s_active[i].id.c_str(), o.name.c_str(), o.address, override_refusal(r));
    }
  }
  func_override_install();
  g_psx_mod_function_entry_hooks = s_entry_hooks.empty() && s_replacements.empty() ? 0 : 1;
  g_psx_mod_memory_hooks = s_memory_plugins.empty() ? 0 : 1;
}

void deactivate_entry_hooks() {
  s_clamp_plugins.clear();  // (the site bits are refreshed next)
  g_psx_mod_function_entry_hooks = 0;
  g_psx_mod_memory_hooks = 0;
  s_entry_hooks.clear();
  s_replacements.clear();
  s_memory_plugins.clear();
}

// The first hook at the target's address, in plan order, that takes it.
int run_function_hooks(const std::vector<FunctionHook>& hooks, CPUState* ctx, uint32_t target, bool replacement) {
  const uint32_t phys = target & 0x1FFFFFFFu;
  auto it = std::lower_bound(hooks.begin(), hooks.end(), phys,
                             [](const FunctionHook& h, uint32_t p) { return h.phys < p; });
  for (; it != hooks.end() && it->phys == phys; ++it) {
    if (!in_scope(it->plugin)) continue;
    const PsxModFunctionEntryFn fn = it->fn;
    int took = 0;
    in_plugin(it->plugin, [&] {
      if (replacement) s_ctx.replacement_depth++;
      took = fn(ctx, target);
    });
    if (took) return 1;
  }
  return 0;
}

// The interpreter's and the shard loader's way up to the hooks below: the
// overlay library lies below the mod runtime, so it calls through pointers
// the mod runtime hands it before anything runs.
[[maybe_unused]] const bool s_lower_hooks_installed = [] {
  g_psx_mod_function_entry_fn = psx_mod_function_entry;
  g_psx_mod_function_replacement_fn = psx_mod_try_function_replacement;
  g_psx_mod_memory_address_fn = psx_mod_memory_address;
  g_psx_draw_distance_clamp_fn = psx_draw_distance_clamp_find;
  overlay_loader_set_mod_callbacks(OverlayModCallbacks{psx_mod_function_entry, psx_mod_instruction,
                                                       psx_mod_memory_address, psx_mod_immediate_select,
                                                       psx_mod_try_function_replacement});
  return true;
}();

}  // namespace

int invoke_package_override(CPUState* ctx, func_override_fn fn, void* wrapper_ctx) {
  const uintptr_t token = reinterpret_cast<uintptr_t>(wrapper_ctx);
  if (!fn || token == 0 || token > s_active.size()) return 0;
  int handled = 0;
  in_plugin(int(token - 1), [&] { handled = fn(ctx); });
  return handled;
}

int psx_mod_function_entry(CPUState* ctx, uint32_t target) {
  return s_entry_hooks.empty() ? 0 : run_function_hooks(s_entry_hooks, ctx, target, false);
}

int psx_mod_try_function_replacement(CPUState* ctx, uint32_t target) {
  return s_replacements.empty() ? 0 : run_function_hooks(s_replacements, ctx, target, true);
}

uint32_t psx_mod_memory_address(CPUState* ctx, uint32_t pc, uint32_t word, uint32_t address) {
  for (const int i : s_memory_plugins) {
    if (!in_scope(i)) continue;
    const PsxModMemoryAddressFn fn = s_active[size_t(i)].entry->hooks.memory_address;
    in_plugin(i, [&] { address = fn(ctx, pc, word, address); });
  }
  return address;
}

// ---- draw-distance clamps ------------------------------------------------------------------


int psx_draw_distance_set_clamp_sites(const TolvaneV4::DrawDistanceClamp* sites, int count) {
  constexpr int kCap = 256;
  std::vector<ClampSite> kept;
  if (sites && count > 0) {
    if (count > kCap) {
      std::fprintf(stderr, "tolvane: [[draw_distance.clamp]] lists %d sites; keeping the first %d\n", count, kCap);
      count = kCap;
    }
    for (int i = 0; i < count; i++)
      kept.push_back({sites[i].address & 0x1FFFFFFFu, sites[i].expected, sites[i].reg, sites[i].max});
    std::stable_sort(kept.begin(), kept.end(), [](const ClampSite& a, const ClampSite& b) { return a.phys < b.phys; });
  }
  s_clamp_sites = std::move(kept);
  refresh_site_bits();
  return int(s_clamp_sites.size());
}

int psx_mod_draw_distance_clamp_enable(int on) {
  const int plugin = s_ctx.current_plugin - 1;
  if (!calling_plugin()) return 0;
  const auto it = std::find(s_clamp_plugins.begin(), s_clamp_plugins.end(), plugin);
  if (on && it == s_clamp_plugins.end()) s_clamp_plugins.push_back(plugin);
  if (!on && it != s_clamp_plugins.end()) s_clamp_plugins.erase(it);
  refresh_site_bits();
  return 1;
}

int psx_draw_distance_clamp_find(uint32_t pc, uint32_t word, uint32_t* reg, int32_t* max) {
  if (!g_psx_draw_distance_clamp_live) return 0;
  const uint32_t phys = pc & 0x1FFFFFFFu;
  const auto it = std::lower_bound(s_clamp_sites.begin(), s_clamp_sites.end(), phys,
                                   [](const ClampSite& c, uint32_t p) { return c.phys < p; });
  if (it == s_clamp_sites.end() || it->phys != phys || it->expected != word) return 0;
  if (reg) *reg = it->reg;
  if (max) *max = it->max;
  return 1;
}

// ---- immediate sites ---------------------------------------------------------------------

int psx_mod_immediate_set_sites(const TolvaneV4::ModImmediateSite* sites, int count) {
  constexpr int kCap = 4096;
  std::vector<ImmediateSite> kept;
  if (sites && count > 0) {
    if (count > kCap) {
      std::fprintf(stderr, "tolvane: [[mod_immediate.sites]] lists %d sites; keeping the first %d\n", count, kCap);
      count = kCap;
    }
    for (int i = 0; i < count; i++) {
      const TolvaneV4::ModImmediateSite& site = sites[i];
      if (site.group >= uint32_t(kImmediateGroups) || site.values.empty() || site.values.size() > 15) continue;
      kept.push_back({site.address & 0x1FFFFFFFu, site.expected, site.group, site.values});
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const ImmediateSite& a, const ImmediateSite& b) { return a.phys < b.phys; });
  }
  s_imm_sites = std::move(kept);
  refresh_site_bits();
  g_psx_mod_immediate_patch_fn = psx_mod_immediate_patch;
  return int(s_imm_sites.size());
}

int psx_mod_immediate_choose(int group, int index) {
  if (!calling_plugin() || group < 0 || group >= kImmediateGroups || index < -1 || index >= 15) return 0;
  s_imm_choice[group] = index;
  refresh_site_bits();
  return 1;
}

int32_t psx_mod_immediate_select(uint32_t pc, uint32_t word) {
  if (!g_psx_mod_immediate_live) return -1;
  const uint32_t phys = pc & 0x1FFFFFFFu;
  auto it = std::lower_bound(s_imm_sites.begin(), s_imm_sites.end(), phys,
                             [](const ImmediateSite& s, uint32_t p) { return s.phys < p; });
  for (; it != s_imm_sites.end() && it->phys == phys; ++it) {
    if (it->expected != word) continue;
    const int choice = s_imm_choice[it->group];
    if (choice >= 0 && size_t(choice) < it->values.size()) return it->values[size_t(choice)];
  }
  return -1;
}

uint32_t psx_mod_immediate_patch(uint32_t pc, uint32_t word) {
  const int32_t value = psx_mod_immediate_select(pc, word);
  return value < 0 ? word : (word & 0xFFFF0000u) | uint32_t(value);
}

// ---- the disc request -----------------------------------------------------------------

int mod_runtime_disc_request(int* armed) {
  if (armed) *armed = 0;
  // A match's machines must see the same discs, and before the title runs
  // the BIOS owns the drive.
  if (psx_sim_locked() || !fntrace_is_game_started()) return 0;
  for (size_t i = 0; i < s_active.size(); i++)
    if (PsxModDiscRequestFn fn = s_active[i].entry->disc_request) {
      int disc = 0, asked_armed = 0;
      // The provider runs as a guest-function plugin does: in its context,
      // with the function-entry depth raised.
      in_plugin(int(i), [&] { disc = fn(&asked_armed); });
      if (disc <= 0) return 0;
      if (armed) *armed = asked_armed ? 1 : 0;
      return disc;
    }
  return 0;
}

// ---- mod commands ---------------------------------------------------------------------

int psx_mod_run_command(const char* name, const char* args, char* reply, size_t size) {
  if (reply && size) reply[0] = 0;
  const auto answer = [&](const char* text) {
    if (reply && size) std::snprintf(reply, size, "%s", text);
  };
  if (name && *name)
    for (size_t i = 0; i < s_active.size(); i++)
      for (const ModPluginCommand& c : s_active[i].entry->commands)
        if (c.name == name) {
          // The plugin writes into a buffer of ours, so a reply it leaves
          // unterminated never runs past the caller's.
          char own[2048] = {};
          int result = 0;
          in_plugin(int(i), [&] { result = c.fn(args ? args : "", own, sizeof own - 1); });
          own[sizeof own - 1] = 0;
          answer(own);
          return result;
        }
  answer("unknown mod command");
  return -1;
}

// ---- snapshot records -------------------------------------------------------------------

namespace {

struct Provider {
  const ModPluginEntry* entry;
  int plugin;  // index in s_active
};

// The active plugins that keep a record, in plugin-id order, each once.
std::vector<Provider> snapshot_providers() {
  std::vector<Provider> out;
  for (size_t i = 0; i < s_active.size(); i++) {
    const ModPluginEntry* e = s_active[i].entry;
    if (!e->snapshot_capture) continue;
    if (std::any_of(out.begin(), out.end(), [&](const Provider& p) { return p.entry == e; })) continue;
    out.push_back({e, int(i)});
  }
  std::sort(out.begin(), out.end(), [](const Provider& a, const Provider& b) { return a.entry->id < b.entry->id; });
  return out;
}

uint32_t get_u32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// The providers' records in the blob in provider order, or false: every
// length is checked against the blob and the provider before any is used.
bool parse_records(const uint8_t* data, size_t length, const std::vector<Provider>& providers,
                   std::vector<const uint8_t*>* records) {
  if (length && !data) return false;
  size_t at = 0;
  for (const Provider& p : providers) {
    if (length - at < 1) return false;
    const size_t id_len = data[at++];
    if (length - at < id_len + 4) return false;
    if (std::string(reinterpret_cast<const char*>(data + at), id_len) != p.entry->id) return false;
    at += id_len;
    const uint32_t size = get_u32(data + at);
    at += 4;
    if (size != p.entry->snapshot_size || length - at < size) return false;
    if (records) records->push_back(data + at);
    at += size;
  }
  return at == length;  // nothing after the last record: no record of a provider that is not active
}

}  // namespace

int psx_mod_snapshot_ready() {
  for (const Provider& p : snapshot_providers()) {
    if (!p.entry->snapshot_ready) continue;
    int ready = 1;
    in_plugin(p.plugin, [&] { ready = p.entry->snapshot_ready(); });
    if (!ready) return 0;
  }
  return 1;
}

int psx_mod_snapshot_capture(uint8_t** out, size_t* length) {
  if (out) *out = nullptr;
  if (length) *length = 0;
  if (!out || !length) return 0;
  const std::vector<Provider> providers = snapshot_providers();
  if (providers.empty()) return 1;
  size_t total = 0;
  for (const Provider& p : providers) total += 1 + p.entry->id.size() + 4 + p.entry->snapshot_size;
  uint8_t* blob = static_cast<uint8_t*>(std::malloc(total));
  if (!blob) return 0;
  size_t at = 0;
  for (const Provider& p : providers) {
    blob[at++] = uint8_t(p.entry->id.size());  // valid ids are short (valid_id)
    std::memcpy(blob + at, p.entry->id.data(), p.entry->id.size());
    at += p.entry->id.size();
    const uint32_t size = p.entry->snapshot_size;
    for (int b = 0; b < 4; b++) blob[at++] = uint8_t(size >> (8 * b));
    std::memset(blob + at, 0, size);
    in_plugin(p.plugin, [&] { p.entry->snapshot_capture(blob + at); });
    at += size;
  }
  *out = blob;
  *length = total;
  return 1;
}

uint32_t psx_mod_snapshot_layout_cookie() {
  const std::vector<Provider> providers = snapshot_providers();
  if (providers.empty()) return 0;
  uint32_t h = 2166136261u;  // FNV-1a over each id, a 0 byte and the size (little-endian)
  const auto mix = [&](uint8_t b) { h = (h ^ b) * 16777619u; };
  for (const Provider& p : providers) {
    for (char c : p.entry->id) mix(uint8_t(c));
    mix(0);
    for (int b = 0; b < 4; b++) mix(uint8_t(p.entry->snapshot_size >> (8 * b)));
  }
  return h ? h : 1;
}

int psx_mod_snapshot_layout_cookie_matches(uint32_t cookie) { return cookie == psx_mod_snapshot_layout_cookie(); }

int psx_mod_snapshot_validate(const uint8_t* data, size_t length) {
  return parse_records(data, length, snapshot_providers(), nullptr) ? 1 : 0;
}

int psx_mod_snapshot_read(const uint8_t* data, size_t length) {
  const std::vector<Provider> providers = snapshot_providers();
  std::vector<const uint8_t*> records;
  if (!parse_records(data, length, providers, &records)) return 0;
  for (size_t i = 0; i < providers.size(); i++) {
    const Provider& p = providers[i];
    const uint8_t* record = records[i];
    in_plugin(p.plugin, [&] { p.entry->snapshot_restore(record); });
  }
  return 1;
}

// The records were restored from the state's own section (read above):
// nothing else of the stream is theirs.
void psx_mod_snapshot_notify_loaded(const uint8_t*, size_t) {}

void mix_plugin_pcm(int16_t* frames, int count) {
  if (!frames || count <= 0) return;
  for (size_t i = 0; i < s_active.size(); i++)
    if (PsxModPcmFn fn = s_active[i].entry->pcm) in_plugin(int(i), [&] { fn(frames, count); });
}

// ---- options --------------------------------------------------------------------------

bool mod_plugins_live_option(const std::string& package, const std::string& feature, const std::string& option,
                             std::string* value) {
  const auto it = s_live.find(std::make_tuple(package, feature, option));
  if (it == s_live.end()) return false;
  if (value) *value = it->second;
  return true;
}

bool mod_plugins_calling_feature(std::string* package, std::string* feature) {
  const HeldPlugin* p = calling_plugin();
  if (!p) return false;
  if (package) *package = p->package;
  if (feature) *feature = p->feature;
  return true;
}

int psx_mod_current_option_value(const char* option, char* buffer, size_t size) {
  if (buffer && size) buffer[0] = '\0';
  const HeldPlugin* p = calling_plugin();
  if (!p || !option) return 0;
  return psx_mod_option_value(p->package.c_str(), p->feature.c_str(), option, buffer, size);
}

int psx_mod_option_live_host_only(const char* package, const char* feature) {
  return mod_runtime_feature_host_only(package, feature) ? 1 : 0;
}

int psx_mod_option_live_capable(const char* package, const char* feature) {
  if (!package || !feature) return 0;
  for (const HeldPlugin& p : s_active)
    if (p.package == package && p.feature == feature && p.entry->option_changed) return 1;
  return 0;
}

int psx_mod_set_option_live(const char* package, const char* feature, const char* option, const char* value) {
  if (!package || !feature || !option || !value) return 0;
  const TolvaneV4::ModPackage* pkg = mod_runtime_committed_package(package);
  const TolvaneV4::ModOption* opt = pkg ? TolvaneV4::find_option(*pkg, feature, option) : nullptr;
  if (!opt || !TolvaneV4::valid_option_value(*opt, value)) return 0;
  // Every peer of a match runs the same options: while one runs only the
  // host changes, and only its host-only features.
  if (psx_sim_locked() && (!psx_core_netplay_is_host() || !mod_runtime_feature_host_only(package, feature))) return 0;
  s_live[std::make_tuple(std::string(package), std::string(feature), std::string(option))] = value;
  for (size_t i = 0; i < s_active.size(); i++) {
    const HeldPlugin& p = s_active[i];
    if (p.package != package || p.feature != feature) continue;
    if (PsxModOptionChangedFn fn = p.entry->option_changed) in_plugin(int(i), [&] { fn(option, value); });
  }
  return 1;
}

// ---- VSync forced off -----------------------------------------------------------------

void mod_runtime_note_vsync_forced_off() {
  s_vsync_forced_off = true;
  const HeldPlugin* p = calling_plugin();
  if (!p || s_vsync_warned) return;
  const TolvaneV4::ModPackage* pkg = mod_runtime_committed_package(p->package.c_str());
  bool declared = false;
  if (pkg)
    for (const TolvaneV4::ModFeature& f : pkg->features)
      if (f.id == p->feature) declared = f.vsync_off;
  if (declared) return;
  s_vsync_warned = true;
  std::fprintf(stderr,
               "tolvane: mod %s/%s forced VSync off without declaring vsync = \"off\" for the feature\n",
               p->package.c_str(), p->feature.c_str());
}

bool mod_runtime_vsync_forced_off() { return s_vsync_forced_off; }

// ---- counters ------------------------------------------------------------------------

void psx_mod_counter_add(const char* name, uint32_t amount) {
  if (!name || !*name) return;
  CounterTable& t = s_counters;
  for (int i = 0; i < t.used; i++) {
    PsxModCounter& c = t.slots[i];
    if (std::strcmp(c.name, name) == 0) {
      c.count += amount;
      c.last_frame = s_frame_count;
      return;
    }
  }
  if (t.used >= kPsxModCounterCap || std::strlen(name) >= sizeof t.slots[0].name) {
    t.overflow++;
    return;
  }
  PsxModCounter& c = t.slots[t.used++];
  std::snprintf(c.name, sizeof c.name, "%s", name);
  c.count = amount;
  c.last_frame = s_frame_count;
}

int psx_mod_counters_snapshot(PsxModCounter* out, int max, uint64_t* frame, uint64_t* overflow) {
  if (frame) *frame = s_frame_count;
  if (overflow) *overflow = s_counters.overflow;
  const int n = out && max > 0 ? std::min(max, s_counters.used) : 0;
  for (int i = 0; i < n; i++) out[i] = s_counters.slots[i];
  return n;
}

void psx_mod_counters_reset() { s_counters = CounterTable{}; }
