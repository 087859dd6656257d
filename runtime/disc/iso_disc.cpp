// Plain-function disc interface over PS1::ISOReader.
//
// No state lives here besides the reader the handle owns: the mod runtime's
// extents, patches and CD-DA tracks are asked on every call. The extent
// track (when mods append sectors) is one more data track numbered
// TrackCount() + 1 that starts at the extent start.
#include "runtime/disc/iso_disc.h"

#include "runtime/core/core_hooks.h"
#include "runtime/debug/host_span.h"
#include "runtime/disc/iso_reader.h"
#include "runtime/mods/mod_disc.h"

// Serves sector, subchannel and track queries for an opened disc. Sector reads go through
// read_common, which asks the mod runtime first, falls back to the image and then patches the
// result. The track queries place the extent track on top of the reader's own table, and the
// iso_cdda_ functions switch to the replacement track set whenever its count is not zero. A handle
// comes from iso_open and has to go back through iso_close, which deletes it.
struct IsoDisc {
  PS1::ISOReader reader;
};

static uint32_t extent_start() { return mod_runtime_disc_extent_start(); }
// A start of 0 means no extent. With 3 tracks in the image and any other start, track 4 is the
// extent track.
static bool is_extent_track(IsoDisc* d, int track) {
  return extent_start() != 0 && track == d->reader.TrackCount() + 1;
}

IsoDisc* iso_open(const char* path) {
  if (!path) return nullptr;
  IsoDisc* d = new IsoDisc;
  if (!d->reader.Open(path)) {
    delete d;
    return nullptr;
  }
  return d;
}

void iso_close(IsoDisc* disc) {
  if (!disc) return;
  disc->reader.Close();
  delete disc;
}

static int read_common(IsoDisc* d, uint32_t lba, uint8_t* dest, size_t len, int layout) {
  size_t need = layout ? PS1::kSectorRawBytes : PS1::kSectorUserBytes;
  if (!d || !dest || len < need) return 0;
  uint64_t t0 = psx_trace_span_begin();
  // Only a result of 1 counts as served; any other value sends the read to the image.
  bool ok = mod_runtime_read_disc_extent(lba, layout, dest, len) == 1;
  if (!ok) ok = layout ? d->reader.ReadRawSector(lba, dest) : d->reader.ReadSector(lba, dest);
  // Closed before the failure check, so failed reads are timed too and the span stays balanced.
  // Patching is not part of the measured time.
  psx_trace_span_end(kHostSpanDiscRead, t0, lba);
  if (!ok) return 0;
  // Runs on extent sectors and image sectors alike, but only after a successful read. Just the
  // bytes of one sector are passed, even if dest is larger.
  mod_runtime_patch_disc_sector(lba, layout, dest, need);
  return 1;
}

int iso_read_sector(IsoDisc* d, uint32_t lba, uint8_t* dest, size_t len) { return read_common(d, lba, dest, len, 0); }
int iso_read_raw_sector(IsoDisc* d, uint32_t lba, uint8_t* dest, size_t len) { return read_common(d, lba, dest, len, 1); }

int iso_read_subq(IsoDisc* d, uint32_t lba, uint8_t* dest, size_t len, int* valid) {
  if (!d || !dest || !valid || len < PS1::kSubQBytes) return 0;
  uint32_t s = extent_start();
  if (s != 0 && lba >= s && lba < mod_runtime_disc_sector_count(s)) {
    // The extent is a data track, hence 0x41, and its relative time counts from the extent start:
    // with s = 1000, LBA 1010 gives 10.
    PS1::iso_build_subq(0x41, uint32_t(d->reader.TrackCount() + 1), lba - s, lba + PS1::kLbaToAbsoluteFrames, dest);
    *valid = 1;
    return 1;
  }
  bool v = false;
  if (!d->reader.ReadSubChannelQ(lba, dest, &v)) return 0;
  *valid = v ? 1 : 0;
  return 1;
}

uint32_t iso_sector_count(IsoDisc* d) { return d ? mod_runtime_disc_sector_count(d->reader.GetSectorCount()) : 0; }

int iso_track_count(IsoDisc* d) {
  // A null handle reports one track, although its sector count is 0.
  if (!d) return 1;
  return d->reader.TrackCount() + (extent_start() != 0 ? 1 : 0);
}

uint32_t iso_track_start_lba(IsoDisc* d, int track) {
  if (!d) return 0;
  return is_extent_track(d, track) ? extent_start() : d->reader.TrackStartLBA(track);
}

uint32_t iso_track_pregap_lba(IsoDisc* d, int track) {
  if (!d) return 0;
  // The extent track has no pregap, so both queries give the same LBA for it.
  return is_extent_track(d, track) ? extent_start() : d->reader.TrackPregapLBA(track);
}

int iso_track_is_audio(IsoDisc* d, int track) {
  if (!d || is_extent_track(d, track)) return 0;
  return d->reader.TrackIsAudio(track) ? 1 : 0;
}

int iso_cdda_track_count(IsoDisc* d) {
  uint32_t n = mod_runtime_cdda_track_count();
  return n ? int(n) : iso_track_count(d);
}

uint32_t iso_cdda_track_start_lba(IsoDisc* d, int track) {
  return mod_runtime_cdda_track_count() ? mod_runtime_cdda_track_start(track) : iso_track_start_lba(d, track);
}

uint32_t iso_cdda_track_pregap_lba(IsoDisc* d, int track) {
  return mod_runtime_cdda_track_count() ? mod_runtime_cdda_track_start(track) : iso_track_pregap_lba(d, track);
}

int iso_cdda_track_is_audio(IsoDisc* d, int track) {
  uint32_t n = mod_runtime_cdda_track_count();
  // Track 1 of a replacement set is not audio. With n = 5, tracks 2 to 5 give 1 and track 6 gives
  // 0.
  if (n) return track > 1 && uint32_t(track) <= n ? 1 : 0;
  return iso_track_is_audio(d, track);
}

uint32_t iso_cdda_sector_count(IsoDisc* d) {
  // Track number 0 asks for the end of the replacement set, which serves as its sector count.
  return mod_runtime_cdda_track_count() ? mod_runtime_cdda_track_start(0) : iso_sector_count(d);
}

int iso_read_cdda_sector(IsoDisc* d, uint32_t lba, uint8_t* dest, size_t len) {
  if (!d || !dest || len < PS1::kSectorRawBytes) return 0;
  if (mod_runtime_cdda_track_count()) {
    uint32_t src = 0;
    int r = mod_runtime_read_cdda_sector(lba, dest, len, &src);
    if (r == 1) return 1;
    // Here the runtime has named an image sector in src instead of filling dest. It is read
    // directly from the reader, without extents, patches or timing.
    if (r == 2) return d->reader.ReadRawSector(src, dest) ? 1 : 0;
    return 0;
  }
  return iso_read_raw_sector(d, lba, dest, len);
}
