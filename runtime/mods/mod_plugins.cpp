// The native plugin registry (see mod_plugins.h). One map from id to what the
// id registered, made by the first call that needs it: a static initialiser
// of another file may register before this file's own statics exist, so the
// map is a function-local static and never a file-scope one.
#include "runtime/mods/mod_plugins.h"

#include "runtime/mods/mod_packages.h"

#include <algorithm>
#include <cstring>
#include <map>

// Keeps one record per plugin id and fills it through the register functions, which run before the
// lookups that hand records back. Each register function checks its arguments, gets the id's
// record from entry_for, then adds to it, answers 1 for a repeat of what is held, or answers 0 for
// a conflict. Arguments are checked before entry_for because that call creates the record, so a
// refused argument leaves no empty one behind. Single callbacks go through store, function hooks
// through store_function_hook and disc media through store_media.
static std::map<std::string, ModPluginEntry>& registry() {
  static std::map<std::string, ModPluginEntry> plugins;
  return plugins;
}

// The entry for a valid id, created on demand; null for a refused id.
static ModPluginEntry* entry_for(const char* plugin_id) {
  // The null test comes first, so valid_id is never handed a null pointer.
  if (!plugin_id || !TolvaneV4::valid_id(plugin_id)) return nullptr;
  // Inserting into a std::map moves no existing node, so this pointer outlives later
  // registrations. Pointers into the record's vectors do not: a push_back may reallocate them.
  ModPluginEntry& e = registry()[plugin_id];
  e.id = plugin_id;
  return &e;
}

// Fn is deduced from both the callback and the member pointer, so passing a slot of another
// callback type does not compile.
template <typename Fn>
static int store(const char* plugin_id, Fn fn, Fn ModPluginEntry::*slot) {
  if (!fn) return 0;
  ModPluginEntry* e = entry_for(plugin_id);
  if (!e) return 0;
  // Only a different callback is refused; the same one again falls through, is rewritten unchanged
  // and answers 1.
  if (e->*slot && e->*slot != fn) return 0;
  e->*slot = fn;
  return 1;
}

int psx_mod_register_activation_plugin(const char* plugin_id, PsxModActivationFn fn) {
  return store(plugin_id, fn, &ModPluginEntry::activation);
}
int psx_mod_register_vblank_plugin(const char* plugin_id, PsxModVblankFn fn) {
  return store(plugin_id, fn, &ModPluginEntry::vblank);
}
int psx_mod_register_option_changed_plugin(const char* plugin_id, PsxModOptionChangedFn fn) {
  return store(plugin_id, fn, &ModPluginEntry::option_changed);
}
int psx_mod_register_session_reset_plugin(const char* plugin_id, PsxModSessionResetFn fn) {
  return store(plugin_id, fn, &ModPluginEntry::session_reset);
}

int psx_mod_register_pcm_plugin(const char* plugin_id, PsxModPcmFn fn) {
  return store(plugin_id, fn, &ModPluginEntry::pcm);
}

int psx_mod_register_instruction_plugin(const char* plugin_id, uint32_t address, uint32_t expected_word,
                                        PsxModInstructionFn fn) {
  if (!fn) return 0;
  ModPluginEntry* e = entry_for(plugin_id);
  if (!e) return 0;
  // A repeat must match in address, word and callback. The address is compared unmasked here, so
  // 0x80010000 and 0xA0010000 make two sites.
  for (const ModPluginInstructionSite& s : e->instruction_sites)
    if (s.address == address && s.expected_word == expected_word && s.fn == fn) return 1;
  e->instruction_sites.push_back({address, expected_word, fn});
  return 1;
}

int psx_mod_register_disc_request_plugin(const char* plugin_id, PsxModDiscRequestFn fn) {
  return store(plugin_id, fn, &ModPluginEntry::disc_request);
}

int psx_mod_register_guest_function_plugin(const char* plugin_id, uint32_t address, PsxModGuestFunctionFn fn) {
  if (!fn) return 0;
  ModPluginEntry* e = entry_for(plugin_id);
  if (!e) return 0;
  // Dropping the top three bits makes the segments compare equal: 0x80010000 and 0xA0010000 both
  // give 0x00010000. The record keeps the address as it was passed, so the stored side has to be
  // masked in the comparison too.
  const uint32_t phys = address & 0x1FFFFFFFu;
  for (const ModPluginGuestFunction& g : e->guest_functions)
    if ((g.address & 0x1FFFFFFFu) == phys) return g.fn == fn ? 1 : 0;
  e->guest_functions.push_back({address, fn});
  return 1;
}

// One hook of a kind per physical address and id.
static int store_function_hook(const char* plugin_id, uint32_t address, PsxModFunctionEntryFn fn,
                               std::vector<ModPluginFunctionHook> ModPluginEntryHooks::*list) {
  // The test is on the masked address, so 0x80000000 is refused just like 0.
  if (!fn || (address & 0x1FFFFFFFu) == 0) return 0;
  ModPluginEntry* e = entry_for(plugin_id);
  if (!e) return 0;
  const uint32_t phys = address & 0x1FFFFFFFu;
  for (const ModPluginFunctionHook& h : e->hooks.*list)
    if ((h.address & 0x1FFFFFFFu) == phys) return h.fn == fn ? 1 : 0;
  (e->hooks.*list).push_back({address, fn});
  return 1;
}

int psx_mod_register_function_entry_plugin(const char* plugin_id, uint32_t address, PsxModFunctionEntryFn fn) {
  return store_function_hook(plugin_id, address, fn, &ModPluginEntryHooks::entries);
}

// Replacements have their own list, so one id may hold both an entry hook and a replacement at the
// same address.
int psx_mod_register_function_replacement_plugin(const char* plugin_id, uint32_t address, PsxModFunctionEntryFn fn) {
  return store_function_hook(plugin_id, address, fn, &ModPluginEntryHooks::replacements);
}

int psx_mod_register_override_plugin(const char* plugin_id, const char* name, uint32_t address, PsxModOverrideFn fn,
                                     const uint32_t* guard_words, uint32_t guard_count, int32_t credit) {
  // The order matters: name is known to be non-null before strlen reads it. guard_words may be
  // null only when guard_count is 0, and the limit of 4 keeps the copy below inside the fixed
  // array.
  if (!fn || !name || std::strlen(name) > 63 || guard_count > 4 || (guard_count && !guard_words) || credit < -1 ||
      (address & 0x1FFFFFFFu) == 0)
    return 0;
  ModPluginEntry* e = entry_for(plugin_id);
  if (!e) return 0;
  const uint32_t phys = address & 0x1FFFFFFFu;
  // The empty braces zero all four guard words, so those past guard_count stay 0.
  ModPluginOverride o{name, address, fn, {}, guard_count, credit};
  for (uint32_t i = 0; i < guard_count; i++) o.guard_words[i] = guard_words[i];
  // An override already at this physical address decides the answer: 1 if name, callback, guards
  // and credit all agree, else 0. The counts are compared before the words, so std::equal looks
  // only at words both sides filled in.
  for (const ModPluginOverride& h : e->hooks.overrides)
    if ((h.address & 0x1FFFFFFFu) == phys)
      return h.name == o.name && h.fn == fn && h.guard_count == guard_count && h.credit == credit &&
                     std::equal(h.guard_words, h.guard_words + guard_count, o.guard_words)
                 ? 1
                 : 0;
  e->hooks.overrides.push_back(o);
  return 1;
}

int psx_mod_register_memory_address_plugin(const char* plugin_id, PsxModMemoryAddressFn fn) {
  if (!fn) return 0;
  ModPluginEntry* e = entry_for(plugin_id);
  if (!e) return 0;
  // The slot lies inside hooks, which store cannot reach with a pointer to a ModPluginEntry
  // member, so its rule is repeated here.
  if (e->hooks.memory_address && e->hooks.memory_address != fn) return 0;
  e->hooks.memory_address = fn;
  return 1;
}

int psx_mod_register_command_plugin(const char* plugin_id, const char* name, PsxModCommandFn fn) {
  if (!fn || !name || !*name || std::strlen(name) > 63) return 0;
  ModPluginEntry* e = entry_for(plugin_id);
  if (!e) return 0;
  for (const ModPluginCommand& c : e->commands)
    if (c.name == name) return c.fn == fn ? 1 : 0;
  e->commands.push_back({name, fn});
  return 1;
}

int psx_mod_register_snapshot_plugin(const char* plugin_id, uint32_t size, PsxModSnapshotCaptureFn capture,
                                     PsxModSnapshotRestoreFn restore, PsxModSnapshotReadyFn ready) {
  // ready may be null and is stored that way.
  if (!capture || !restore || size == 0 || size > 65536) return 0;
  ModPluginEntry* e = entry_for(plugin_id);
  if (!e) return 0;
  // A stored capture is never null, so it marks that the id already has its one record.
  if (e->snapshot_capture)
    return e->snapshot_size == size && e->snapshot_capture == capture && e->snapshot_restore == restore &&
                   e->snapshot_ready == ready
               ? 1
               : 0;
  e->snapshot_size = size;
  e->snapshot_capture = capture;
  e->snapshot_restore = restore;
  e->snapshot_ready = ready;
  return 1;
}

// Stores a copy of the media unless the same media is already there.
static int store_media(const char* plugin_id, std::vector<ModPluginDiscMedia> ModPluginEntry::*list,
                       const uint8_t* data, size_t sector_bytes, uint32_t sectors, uint32_t source_lba) {
  // sector_bytes of 0 means a range of the base image, which needs no data pointer.
  if (sectors == 0 || sectors > 0x7FFFFF00u || (sector_bytes && !data)) return 0;
  // The line above caps sectors at 0x7FFFFF00, so this subtraction cannot wrap. With 0x100 sectors
  // the highest accepted source_lba is 0x7FFFFE00.
  if (!sector_bytes && source_lba > 0x7FFFFF00u - sectors) return 0;
  ModPluginEntry* e = entry_for(plugin_id);
  if (!e) return 0;
  const size_t bytes = sector_bytes * size_t(sectors);
  for (const ModPluginDiscMedia& m : e->*list) {
    // Past this test both have the same sector count and are of the same sort. Data within one
    // list has one sector size, so the memcmp below stays inside the stored copy.
    if (m.sectors != sectors || bool(m.data) != bool(sector_bytes)) continue;
    if (sector_bytes ? std::memcmp(m.data->data(), data, bytes) == 0 : m.source_lba == source_lba) return 1;
  }
  ModPluginDiscMedia m{nullptr, sectors, source_lba};
  // The bytes are copied, so the caller may free its buffer; copies of the record share this one
  // block.
  if (sector_bytes) m.data = std::make_shared<const std::vector<uint8_t>>(data, data + bytes);
  (e->*list).push_back(std::move(m));
  return 1;
}

int psx_mod_register_disc_extent_plugin(const char* plugin_id, const uint8_t* sectors_2336, uint32_t sectors) {
  return store_media(plugin_id, &ModPluginEntry::disc_extents, sectors_2336, 2336, sectors, 0);
}
int psx_mod_register_cdda_track_plugin(const char* plugin_id, const uint8_t* pcm_2352, uint32_t sectors) {
  return store_media(plugin_id, &ModPluginEntry::cdda_tracks, pcm_2352, 2352, sectors, 0);
}
// Image ranges join the same list as tracks held in memory, which keeps the registration order
// across both sorts.
int psx_mod_register_cdda_image_track_plugin(const char* plugin_id, uint32_t source_lba, uint32_t sectors) {
  return store_media(plugin_id, &ModPluginEntry::cdda_tracks, nullptr, 0, sectors, source_lba);
}

// Hooks are not counted here, so callers also test hooks.any().
static bool has_entry_point(const ModPluginEntry& e) {
  return e.activation || e.vblank || e.option_changed || e.session_reset || e.pcm || e.disc_request || !e.instruction_sites.empty() ||
         !e.guest_functions.empty() || !e.commands.empty() || e.snapshot_capture || !e.disc_extents.empty() || !e.cdda_tracks.empty();
}

std::vector<std::string> mod_registered_plugin_ids() {
  std::vector<std::string> ids;
  for (const auto& kv : registry())  // the map is ordered: ascending
    if (has_entry_point(kv.second) || kv.second.hooks.any()) ids.push_back(kv.first);
  return ids;
}

bool mod_plugin_registered(const std::string& plugin_id) { return mod_plugin_find(plugin_id) != nullptr; }

const ModPluginEntry* mod_plugin_find(const std::string& plugin_id) {
  // find is used because operator[] would create a record for an unknown id.
  const auto it = registry().find(plugin_id);
  return it != registry().end() && (has_entry_point(it->second) || it->second.hooks.any()) ? &it->second : nullptr;
}
