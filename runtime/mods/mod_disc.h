// Mod runtime services for the disc layer: sectors of extents that mods
// append after the image, disc patches and overlays applied to every sector
// read, and a replacement set of CD-DA tracks. The disc interface queries
// them on every call, so a change of the mod plan shows at the next read.
// (Do-nothing bodies in mod_disc.cpp until the mod runtime lands: no mod is
// ever active, so every query answers "nothing appended, nothing replaced".)
#pragma once
#include <cstddef>
#include <cstdint>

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
