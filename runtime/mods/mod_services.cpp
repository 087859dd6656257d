// The mod services that forward to the drive and the sound unit (see
// mod_services.h). The resident record is a ring of the newest calls and a
// small table per feature; it starts empty at every session start.
#include "runtime/mods/mod_services.h"

#include "runtime/core/core_hooks.h"
#include "runtime/mods/mod_disc.h"
#include "runtime/mods/mod_plugins.h"
#include "runtime/mods/mod_plugins_runtime.h"
#include "runtime/platform/json_out.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// An event names its feature by index rather than by text. The index stays valid because s_packs
// only grows until resident_reset empties both lists together.
struct ResidentEvent {
  uint64_t frame;
  int pack;  // into s_packs
  bool sector;
  uint32_t lba, count;
  int result;
};
// sectors adds up the counts asked for, including those of calls that returned 0; taken counts the
// calls with a non-zero result.
struct ResidentPack {
  std::string package, feature;
  uint64_t calls, sectors, taken;
};

constexpr size_t kEventRing = 4096;
// Event number n, counted from 0, sits in slot n % kEventRing, so event 4096 overwrites slot 0.
std::vector<ResidentEvent> s_events;  // ring of kEventRing once full
// Counts overwritten events too, and is the number the next event will get.
uint64_t s_event_total;
std::vector<ResidentPack> s_packs;

// All three go together: with a total left at 10 and an empty ring, the next event would be stored
// in slot 0 but looked up in slot 10.
void resident_reset() {
  s_events.clear();
  s_event_total = 0;
  s_packs.clear();
}

void record(bool sector, uint32_t lba, uint32_t count, int result, const std::string& package,
            const std::string& feature) {
  int pack = -1;
  for (size_t i = 0; i < s_packs.size(); i++)
    if (s_packs[i].package == package && s_packs[i].feature == feature) pack = int(i);
  if (pack < 0) {
    s_packs.push_back({package, feature, 0, 0, 0});
    pack = int(s_packs.size()) - 1;
  }
  ResidentPack& p = s_packs[size_t(pack)];
  p.calls++;
  p.sectors += count;
  if (result) p.taken++;
  const ResidentEvent e{s_frame_count, pack, sector, lba, count, result};
  // While the ring fills, its size equals s_event_total, so push_back lands in the same slot the
  // modulo would give.
  if (s_events.size() < kEventRing)
    s_events.push_back(e);
  else
    s_events[s_event_total % kEventRing] = e;
  s_event_total++;
}

// Appends printf-style text to buf; false once it no longer fits.
struct Writer {
  char* buf;
  size_t size, at = 0;
  bool ok = true;
  template <typename... A>
  void put(const char* fmt, A... a) {
    // After one piece fails to fit, later ones are dropped even if short, so the text never has a
    // gap in the middle.
    if (!ok) return;
    const int n = std::snprintf(buf + at, size - at, fmt, a...);
    // snprintf returns the length without the terminator: with 10 bytes left, 9 characters fit and
    // 10 do not. Hence at stays below size, and size must not start at 0.
    if (n < 0 || size_t(n) >= size - at) {
      ok = false;
      return;
    }
    at += size_t(n);
  }
  size_t done() { return ok ? at : 0; }
};

std::string escaped(const std::string& text) {
  std::vector<char> out(text.size() * 6 + 1);
  json_escape_string(out.data(), out.size(), text.c_str());
  return out.data();
}

}  // namespace

void mod_services_activate(const std::vector<const ModPluginEntry*>& active) {
  resident_reset();
  mod_disc_session_clear();
  for (const ModPluginEntry* e : active)
    for (const ModPluginDiscMedia& m : e->disc_extents) mod_disc_session_add(m, false);
  for (const ModPluginEntry* e : active)
    for (const ModPluginDiscMedia& m : e->cdda_tracks) mod_disc_session_add(m, true);
  mod_disc_session_lay_out();
}

// The resident record is kept, so it can still be queried until the next activation resets it.
void mod_services_deactivate() { mod_disc_session_clear(); }

// ---- resident reads ---------------------------------------------------------------

int psx_mod_resident_cd_read(uint32_t start_lba, uint32_t count, const uint8_t* expected_last_2048,
                             CdromResidentCallback cb, void* user) {
  std::string package, feature;
  // A call that cannot be tied to a feature returns 0 before it reaches the drive, and is not
  // recorded.
  if (!mod_plugins_calling_feature(&package, &feature)) return 0;
  const int r = cdrom_resident_complete_read(start_lba, count, expected_last_2048, cb, user);
  record(false, start_lba, count, r, package, feature);
  return r;
}

int psx_mod_resident_cd_sector(uint32_t lba, const uint8_t* data_2048) {
  std::string package, feature;
  if (!mod_plugins_calling_feature(&package, &feature)) return 0;
  const int r = cdrom_resident_feed_sector(lba, data_2048);
  record(true, lba, 1, r, package, feature);
  return r;
}

// Writes members without enclosing braces, for the caller to wrap. A negative frame_hi means no
// upper limit, a count of 0 or less gives an empty list, and 0 is returned when the text does not
// fit.
size_t psx_resident_events_json(char* buf, size_t size, int64_t frame_lo, int64_t frame_hi, int count) {
  if (!buf || !size) return 0;
  if (frame_lo < 0) frame_lo = 0;
  const auto selected = [&](const ResidentEvent& e) {
    return e.frame >= uint64_t(frame_lo) && (frame_hi < 0 || e.frame <= uint64_t(frame_hi));
  };
  // After 5000 events the ring holds 4096, so the oldest still readable is number 904.
  const uint64_t held = s_events.size(), oldest = s_event_total - held;
  const auto at = [&](uint64_t seq) -> const ResidentEvent& { return s_events[seq % kEventRing]; };
  // The newest count events in range, oldest first.
  uint64_t first = s_event_total, taken = 0;
  // Only matching events use up count. With frames 5 to 9 held, frame_hi 7 and count 2, the walk
  // passes 9 and 8, takes 7 and 6, and stops there.
  while (first > oldest && count > 0 && taken < uint64_t(count)) {
    if (selected(at(first - 1))) taken++;
    first--;
  }
  Writer w{buf, size};
  w.put("\"events\":[");
  bool comma = false;
  for (uint64_t s = first; s < s_event_total; s++) {
    const ResidentEvent& e = at(s);
    // The walk back also stepped over events outside the range, so they are filtered again here.
    if (!selected(e)) continue;
    const ResidentPack& p = s_packs[size_t(e.pack)];
    w.put("%s{\"frame\":%llu,\"package\":\"%s\",\"feature\":\"%s\",\"kind\":\"%s\",\"lba\":%u,\"count\":%u,"
          "\"result\":%d}",
          comma ? "," : "", (unsigned long long)e.frame, escaped(p.package).c_str(), escaped(p.feature).c_str(),
          e.sector ? "sector" : "read", e.lba, e.count, e.result);
    comma = true;
  }
  w.put("],\"total\":%llu", (unsigned long long)s_event_total);
  return w.done();
}

size_t psx_resident_status_json(char* buf, size_t size) {
  if (!buf || !size) return 0;
  Writer w{buf, size};
  w.put("\"packs\":[");
  for (size_t i = 0; i < s_packs.size(); i++) {
    const ResidentPack& p = s_packs[i];
    w.put("%s{\"package\":\"%s\",\"feature\":\"%s\",\"calls\":%llu,\"sectors\":%llu,\"taken\":%llu}", i ? "," : "",
          escaped(p.package).c_str(), escaped(p.feature).c_str(), (unsigned long long)p.calls,
          (unsigned long long)p.sectors, (unsigned long long)p.taken);
  }
  w.put("]");
  return w.done();
}

// ---- SPU services for mods ---------------------------------------------------------

int psx_mod_spu_sample_bank(int bank, const void* data, uint32_t length) {
  return spu_register_sample_bank(bank, data, length);
}
uint32_t psx_mod_spu_sample_bank_epoch() { return spu_sample_bank_epoch(); }
int psx_mod_spu_bind_voice_bank(int voice, int bank) { return spu_bind_next_voice_bank(voice, bank); }
int psx_mod_spu_private_voice_play(int slot, int bank, const SpuPrivateVoiceParams* params, int mode) {
  return spu_private_voice_play(slot, bank, params, mode);
}
void psx_mod_spu_private_voice_stop(uint32_t slot_mask) { spu_private_voice_stop(slot_mask); }
int psx_mod_spu_private_voice_volume(int slot, uint16_t left, uint16_t right) {
  return spu_private_voice_volume(slot, left, right);
}
uint32_t psx_mod_spu_private_voice_active() { return spu_private_voice_active(); }

int psx_mod_spu_upload(uint32_t address, const void* data, uint32_t length) {
  constexpr uint32_t kTransferAddr = 0x1F801DA6u, kSpucnt = 0x1F801DAAu;
  // Testing address first keeps the subtraction from wrapping, and comparing length with the room
  // left avoids an overflowing sum. The multiple of 8 is needed because the transfer register
  // takes address / 8.
  if (!data || address % 8 || address >= kSpuRamBytes || length > kSpuRamBytes - address) return 0;
  if (length == 0) return 1;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  const uint16_t spucnt = spu_ctrl_read();
  spu_write(kSpucnt, (spucnt & ~0x0030u) | 0x0020u);  // transfer mode: DMA write
  spu_write(kTransferAddr, address / 8);
  for (uint32_t at = 0; at < length; at += 4) {
    uint8_t word[4];
    const uint32_t n = length - at < 4 ? length - at : 4;
    // With length 10 the last word has n = 2: all four bytes are read from sound RAM, then the
    // first two are replaced.
    if (n < 4) spu_ram_peek(address + at, word, 4);  // the bytes past the data stay
    std::memcpy(word, bytes + at, n);
    spu_dma_write(uint32_t(word[0]) | uint32_t(word[1]) << 8 | uint32_t(word[2]) << 16 | uint32_t(word[3]) << 24);
  }
  // Puts back the control value read before the transfer, including its earlier transfer mode.
  spu_write(kSpucnt, spucnt);
  return 1;
}
