// The registry of native mod plugins: code compiled into the program that a
// package's [[plugin]] entry switches on by id. A plugin registers its
// callbacks under its id, most often from a static initialiser (the built-in
// plugins do), so the registry is built on first use and may be filled before
// main runs, in whatever order the static initialisers happen to run.
//
// Registration refuses an id that breaks the package id rule (valid_id) and
// a null callback; an id collects callbacks of every kind, one per kind (a
// second, different callback of a kind an id already has is refused: two
// plugins would share one id) and any number of instruction sites.
// Registration and lookups happen on one thread at a time (static
// initialisation, then the main thread); nothing here locks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct CPUState;

// active 1 when the plugin's mod is activated for a session, 0 when it is
// deactivated.
typedef void (*PsxModActivationFn)(int active);
// Once per guest VBlank while the plugin is active.
typedef void (*PsxModVblankFn)(void);
// An option of the plugin's feature changed; 1 when the plugin handled it.
typedef int (*PsxModOptionChangedFn)(const char* option, const char* value);
// The session ended.
typedef void (*PsxModSessionResetFn)(void);
// Runs before the guest instruction at pc while the word there is the
// expected one.
typedef void (*PsxModInstructionFn)(CPUState* ctx, uint32_t pc);
// Mixes into (or edits) a chunk of the sound output while the plugin is
// active: count interleaved stereo frames, written in place.
typedef void (*PsxModPcmFn)(int16_t* frames, int count);

// 1 when stored (or the same callback was already stored), 0 when refused.
int psx_mod_register_activation_plugin(const char* plugin_id, PsxModActivationFn fn);
int psx_mod_register_vblank_plugin(const char* plugin_id, PsxModVblankFn fn);
int psx_mod_register_option_changed_plugin(const char* plugin_id, PsxModOptionChangedFn fn);
int psx_mod_register_session_reset_plugin(const char* plugin_id, PsxModSessionResetFn fn);
// (Ours: no other registration gives a plugin a PCM callback.)
int psx_mod_register_pcm_plugin(const char* plugin_id, PsxModPcmFn fn);
int psx_mod_register_instruction_plugin(const char* plugin_id, uint32_t address, uint32_t expected_word,
                                        PsxModInstructionFn fn);

// (Ours, like the PCM one.) Hooks at guest function entries, by the
// function's address (any segment; one hook of a kind per address and id):
// an entry hook is told first and may take the entry, a replacement runs the
// function in its place (with the context's replacement depth raised). Both
// answer non-zero when they took it, leaving pc where execution goes on (0:
// a plain return to r31), and 0 to let the guest's function run. The
// interpreter offers every entry it reaches, a native shard through its
// callback table.
typedef int (*PsxModFunctionEntryFn)(CPUState* ctx, uint32_t target);
int psx_mod_register_function_entry_plugin(const char* plugin_id, uint32_t address, PsxModFunctionEntryFn fn);
int psx_mod_register_function_replacement_plugin(const char* plugin_id, uint32_t address, PsxModFunctionEntryFn fn);
// (Ours.) A guest function override (func_override.h) of the plugin, added
// with the package's wrapper when the plugin is activated: a name (at most
// 63 characters), the function's address, 0 to 4 guard words and the
// cycles charged after a handled call (-1 or 0 none). The override answers
// non-zero when it handled the call; the caller then goes on at r31. One per
// address and id.
typedef int (*PsxModOverrideFn)(CPUState* ctx);
int psx_mod_register_override_plugin(const char* plugin_id, const char* name, uint32_t address, PsxModOverrideFn fn,
                                     const uint32_t* guard_words, uint32_t guard_count, int32_t credit);
// (Ours.) Memory remapping: the effective address of a guest load or store
// (at pc, with its word) goes through the hook, which returns the address
// to use (the one it was given when its remapping does not apply). One per
// id; the active plugins remap in plan order.
typedef uint32_t (*PsxModMemoryAddressFn)(CPUState* ctx, uint32_t pc, uint32_t word, uint32_t address);
int psx_mod_register_memory_address_plugin(const char* plugin_id, PsxModMemoryAddressFn fn);

// Runs in place of the guest function at its address (any segment): non-zero
// when it replaced the call, leaving pc as the call's result (0 for a plain
// return); 0 lets the guest's own code run.
typedef int (*PsxModGuestFunctionFn)(CPUState* ctx, uint32_t target);
// A mod command (psx_mod_run_command): the argument text, a reply buffer of
// size bytes the command writes a NUL-terminated text into; the result.
typedef int (*PsxModCommandFn)(const char* args, char* reply, size_t size);
// A snapshot record of a fixed size: capture writes exactly size bytes,
// restore reads them; ready answers 0 while the plugin cannot be
// snapshotted (null: always ready).
typedef void (*PsxModSnapshotCaptureFn)(uint8_t* out);
typedef void (*PsxModSnapshotRestoreFn)(const uint8_t* in);
typedef int (*PsxModSnapshotReadyFn)(void);

// The disc the plugin asks the drive for (1-based; 0 none), *armed set when
// the request is armed (the tray is to be worked).
typedef int (*PsxModDiscRequestFn)(int* armed);

// (Ours, like the PCM one.) The session uses the first provider in plan
// order.
int psx_mod_register_disc_request_plugin(const char* plugin_id, PsxModDiscRequestFn fn);
// (Ours, like the PCM one.) One plugin per guest function address; a second
// plugin for an address another id holds is refused when activated together.
int psx_mod_register_guest_function_plugin(const char* plugin_id, uint32_t address, PsxModGuestFunctionFn fn);
// A command name is non-empty, at most 63 characters; one callback per name
// and id.
int psx_mod_register_command_plugin(const char* plugin_id, const char* name, PsxModCommandFn fn);
// One record per id, 1 to 65536 bytes.
int psx_mod_register_snapshot_plugin(const char* plugin_id, uint32_t size, PsxModSnapshotCaptureFn capture,
                                     PsxModSnapshotRestoreFn restore, PsxModSnapshotReadyFn ready);

// (Ours.) Disc media a plugin adds while its feature is active; the data is
// copied. An appended extent is sectors x 2336 bytes (each sector from its
// Mode 2 subheader on); the session lays the extents out after the mounted
// image in plan order, then registration order. A replacement CD-DA track
// is sectors x 2352 bytes of 44.1 kHz stereo PCM held in memory, or a range
// of the base image (sectors from source_lba); while any is active the
// drive sees only track 1 and the replacement tracks, laid out after the
// extents. 1 when stored (the same media again is stored once), 0 when
// refused (no data, no sectors, more than 0x7FFFFF00 sectors).
int psx_mod_register_disc_extent_plugin(const char* plugin_id, const uint8_t* sectors_2336, uint32_t sectors);
int psx_mod_register_cdda_track_plugin(const char* plugin_id, const uint8_t* pcm_2352, uint32_t sectors);
int psx_mod_register_cdda_image_track_plugin(const char* plugin_id, uint32_t source_lba, uint32_t sectors);

// One extent or track as registered: data null for a track of the base
// image.
struct ModPluginDiscMedia {
  std::shared_ptr<const std::vector<uint8_t>> data;
  uint32_t sectors;
  uint32_t source_lba;
};

struct ModPluginGuestFunction {
  uint32_t address;
  PsxModGuestFunctionFn fn;
};
struct ModPluginCommand {
  std::string name;
  PsxModCommandFn fn;
};

struct ModPluginInstructionSite {
  uint32_t address;
  uint32_t expected_word;
  PsxModInstructionFn fn;
};

struct ModPluginFunctionHook {
  uint32_t address;
  PsxModFunctionEntryFn fn;
};
struct ModPluginOverride {
  std::string name;
  uint32_t address;
  PsxModOverrideFn fn;
  uint32_t guard_words[4];
  uint32_t guard_count;
  int32_t credit;
};
// The hooks at function entries and memory accesses one id registered.
struct ModPluginEntryHooks {
  std::vector<ModPluginFunctionHook> entries;       // in registration order
  std::vector<ModPluginFunctionHook> replacements;  // in registration order
  std::vector<ModPluginOverride> overrides;         // in registration order
  PsxModMemoryAddressFn memory_address = nullptr;
  bool any() const { return !entries.empty() || !replacements.empty() || !overrides.empty() || memory_address; }
};

// What one id has registered.
struct ModPluginEntry {
  std::string id;
  PsxModActivationFn activation = nullptr;
  PsxModVblankFn vblank = nullptr;
  PsxModOptionChangedFn option_changed = nullptr;
  PsxModSessionResetFn session_reset = nullptr;
  PsxModPcmFn pcm = nullptr;
  PsxModDiscRequestFn disc_request = nullptr;
  std::vector<ModPluginInstructionSite> instruction_sites;  // in registration order
  ModPluginEntryHooks hooks;
  std::vector<ModPluginGuestFunction> guest_functions;      // in registration order
  std::vector<ModPluginCommand> commands;                   // in registration order
  uint32_t snapshot_size = 0;                               // 0: no snapshot record
  PsxModSnapshotCaptureFn snapshot_capture = nullptr;
  PsxModSnapshotRestoreFn snapshot_restore = nullptr;
  PsxModSnapshotReadyFn snapshot_ready = nullptr;
  std::vector<ModPluginDiscMedia> disc_extents;  // in registration order
  std::vector<ModPluginDiscMedia> cdda_tracks;   // in registration order
};

// Ids of every registered plugin with at least one entry point or hook,
// ascending.
std::vector<std::string> mod_registered_plugin_ids();
bool mod_plugin_registered(const std::string& plugin_id);
// The plugin's registration, or null; entries are never removed, so the
// pointer stays valid.
const ModPluginEntry* mod_plugin_find(const std::string& plugin_id);
