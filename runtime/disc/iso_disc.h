// Plain-function disc interface: what the CD-ROM drive model reads the disc
// through. The handle owns one PS1::ISOReader; every call forwards to it,
// after the mod runtime had its say (appended extents served as one extra
// data track, patches applied to every sector read, a replacement CD-DA
// track set). Disc reads are timed for the host span ring. Emulation thread
// only; results are 1/0 (counts for the count queries), nothing is logged.
#pragma once
#include <cstddef>
#include <cstdint>

struct IsoDisc;

IsoDisc* iso_open(const char* path);  // null on failure (or a null path)
void iso_close(IsoDisc* disc);

int iso_read_sector(IsoDisc* disc, uint32_t lba, uint8_t* dest, size_t len);      // 2048 user bytes
int iso_read_raw_sector(IsoDisc* disc, uint32_t lba, uint8_t* dest, size_t len);  // 2352 bytes
int iso_read_subq(IsoDisc* disc, uint32_t lba, uint8_t* dest, size_t len, int* valid);
uint32_t iso_sector_count(IsoDisc* disc);
int iso_track_count(IsoDisc* disc);
uint32_t iso_track_start_lba(IsoDisc* disc, int track);
uint32_t iso_track_pregap_lba(IsoDisc* disc, int track);
int iso_track_is_audio(IsoDisc* disc, int track);

// Table of contents and audio for CD-DA play (the replacement track set
// when mods supply one).
int iso_cdda_track_count(IsoDisc* disc);
uint32_t iso_cdda_track_start_lba(IsoDisc* disc, int track);
uint32_t iso_cdda_track_pregap_lba(IsoDisc* disc, int track);
int iso_cdda_track_is_audio(IsoDisc* disc, int track);
uint32_t iso_cdda_sector_count(IsoDisc* disc);
int iso_read_cdda_sector(IsoDisc* disc, uint32_t lba, uint8_t* dest, size_t len);
