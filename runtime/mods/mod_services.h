// Mod services that forward to the devices for the active plugins: the
// session's disc media (appended extents and replacement CD-DA tracks,
// served by mod_disc.h), resident reads that complete or feed a ReadN
// stream from data a plugin holds (with a record of every call for the
// debug server), and the SPU services for mods. Emulation thread, but for
// activation and deactivation, which run on the main thread at a session's
// start and end.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/disc/cdrom.h"
#include "runtime/spu/spu.h"

struct ModPluginEntry;

// Session start: the disc media of the active plugins (plan order) are laid
// out, and the resident record starts empty. Session end: no media.
void mod_services_activate(const std::vector<const ModPluginEntry*>& active_in_plan_order);
void mod_services_deactivate();

// ---- resident reads ---------------------------------------------------------------
// cdrom_resident_complete_read and cdrom_resident_feed_sector for the
// calling plugin, their result passed back. Outside a plugin callback a
// call is refused (0) and the drive is not asked. Every call inside one is
// recorded: its frame, the plugin's package and feature, the kind, the LBA,
// the count and the result.
int psx_mod_resident_cd_read(uint32_t start_lba, uint32_t count, const uint8_t* expected_last_2048,
                             CdromResidentCallback cb, void* user);
int psx_mod_resident_cd_sector(uint32_t lba, const uint8_t* data_2048);
// JSON fragments for the debug server, written into buf (size bytes, NUL
// terminated); the length written, or 0 when it does not fit.
// "events":[{"frame","package","feature","kind" ("read"|"sector"),"lba",
// "count","result"}...],"total": the newest count events whose frame lies
// in frame_lo .. frame_hi (frame_hi < 0: no bound), oldest first; the
// record keeps the newest 4096 calls, total counts them all.
size_t psx_resident_events_json(char* buf, size_t size, int64_t frame_lo, int64_t frame_hi, int count);
// "packs":[{"package","feature","calls","sectors","taken"}...]: one entry
// per active feature whose plugins made resident calls, in first-call
// order; sectors is what the calls asked for, taken the calls the drive
// took.
size_t psx_resident_status_json(char* buf, size_t size);

// ---- SPU services for mods ---------------------------------------------------------
int psx_mod_spu_sample_bank(int bank, const void* data, uint32_t length);
uint32_t psx_mod_spu_sample_bank_epoch();
int psx_mod_spu_bind_voice_bank(int voice, int bank);
int psx_mod_spu_private_voice_play(int slot, int bank, const SpuPrivateVoiceParams* params, int mode);
void psx_mod_spu_private_voice_stop(uint32_t slot_mask);
int psx_mod_spu_private_voice_volume(int slot, uint16_t left, uint16_t right);
uint32_t psx_mod_spu_private_voice_active();
// Writes length bytes into sound RAM at address (a multiple of 8, the
// transfer address unit) as the guest's DMA would: the transfer address
// register, SPUCNT in DMA-write mode and channel 4's words; SPUCNT is put
// back as it was. A length that is not a multiple of 4 keeps the bytes past
// it in the last word. 1 when written; 0 for no data, a misaligned address
// or a span past the end of sound RAM.
int psx_mod_spu_upload(uint32_t address, const void* data, uint32_t length);
