// Mod runtime services for the disc layer: sectors of extents that mods
// append after the image, disc patches and overlays applied to every sector
// read, and a replacement set of CD-DA tracks. The disc interface queries
// them on every call, so a change of the mod plan shows at the next read.
// Extents and tracks come from the active plugins (mod_plugins.h); without
// them the queries answer "nothing appended, nothing replaced".
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// First LBA of the appended extents; 0 when none or mods are off.
uint32_t mod_runtime_disc_extent_start();
// The image's sector count n, extended to cover the appended extents.
uint32_t mod_runtime_disc_sector_count(uint32_t n);
// layout 0: 2048-byte user data, 1: 2352-byte raw. 1 when the LBA lies in an
// appended extent and the sector was written to dest.
int mod_runtime_read_disc_extent(uint32_t lba, int layout, uint8_t* dest, size_t dest_len);
// Applies the committed patches and overlays for this sector in place.
int mod_runtime_patch_disc_sector(uint32_t lba, int layout, uint8_t* sector, size_t len);
// 0 without replacement audio tracks; else their number + 1.
uint32_t mod_runtime_cdda_track_count();
// Start LBA of replacement track `track` (0: the lead-out).
uint32_t mod_runtime_cdda_track_start(int track);
// 0 not served, 1 copied into dest, 2 read *source_lba from the base image.
int mod_runtime_read_cdda_sector(uint32_t lba, uint8_t* dest, size_t dest_len, uint32_t* source_lba);

// ---- Installation (main thread, before the devices run) ----------------------

namespace PS1 {
class ISOReader;
}
namespace TolvaneV4 {
struct ModResolution;
}
// Indexes the plan's disc writes and overlays by LBA for the reads above.
// reader is the mounted disc, read for the checks: every disc write's
// guard must be its stock bytes ("<package>/<feature>: disc guard mismatch
// at <target>:0x<address>") and every overlay with expected_sha256 must
// cover stock bytes of that hash ("<package>/<feature>: stock overlay range
// checksum failed"). Null reader: a plan with disc contents is refused.
// False with the message and nothing installed.
bool mod_disc_install(const TolvaneV4::ModResolution& plan, PS1::ISOReader* reader, std::string* error);
// Reads are stock again.
void mod_disc_uninstall();
// Sectors the installed plan touches.
size_t mod_disc_patched_sector_count();

// The session's appended extents and replacement tracks (main thread, at
// activation and deactivation): the image they go after (the plan's
// mounted disc, "" for a bare executable), what the active plugins
// registered, in order, and the layout that the queries above then serve.
struct ModPluginDiscMedia;
void mod_disc_note_base_disc(const std::string& path);
void mod_disc_session_clear();
void mod_disc_session_add(const ModPluginDiscMedia& media, bool cdda);
void mod_disc_session_lay_out();
