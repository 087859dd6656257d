// CD-ROM audio: XA-ADPCM sectors of a read stream and CD-DA tracks played by
// the Play command, both delivered to the sound unit's CD input as 44100 Hz
// interleaved stereo int16 frames.
//
// XA: 18 sound groups of 128 bytes per sector, eight 28-sample units per
// group with a 4-bit ADPCM filter per unit; stereo interleaves the channels
// unit by unit. The decoder history carries across sectors of one stream
// (file, channel, coding); a sector of another stream restarts it. Output is
// resampled to 44100 Hz by linear interpolation, then the guest's volume
// matrix applies. CD-DA plays one sector per single-speed sector period,
// whatever the read speed, with optional position reports (mode bit 2).
//
// All buffers are on the stack; nothing allocates per sector.
#include "runtime/disc/cdrom_internal.h"

#include "runtime/spu/spu.h"

#include <algorithm>
#include <cstring>

// Turns disc sectors into sound along two paths that meet at spu_cd_audio_push. The read stream
// hands raw sectors to maybe_deliver_xa_audio, which filters them, clears the decoder history when
// the stream changes and runs xa_decode_sector. CD-DA runs off process_cdda_stream instead, which
// spends elapsed cycles on sectors from the disc image and moves from track to track until
// cdda_end. Both paths apply the volume matrix in cd.cd_decode_vol and keep their progress in cd,
// so a call depends on those before it.
static constexpr int kXaMaxSourceFrames = 4032;  // 18.9 kHz mono: 18 groups × 224
// The slowest source gives the longest output: 4032 mono frames at 18900 Hz become 4032 × 44100 /
// 18900 = 9408.
static constexpr int kXaMaxOutFrames = 9408;
static const int32_t kK0[4] = {0, 60, 115, 98};
static const int32_t kK1[4] = {0, 0, -52, -55};

void cd_audio_reset_all() {
  cd_reset_xa();
  cd.cd_decode_vol[0] = 0x80;
  cd.cd_decode_vol[1] = 0x00;
  cd.cd_decode_vol[2] = 0x00;
  cd.cd_decode_vol[3] = 0x80;
  std::memcpy(cd.cd_pending_vol, cd.cd_decode_vol, 4);
}

static int16_t clamp16(int32_t v) { return int16_t(std::clamp(v, -32768, 32767)); }

// Entries 0 and 3 keep a channel on its own side, 1 sends left to right and 2 right to left; 0x80
// is 1.0 and a unity matrix returns early. Entries above 0x80 amplify, hence the clamp: 20000 at
// 0xFF gives 5100000 >> 7 = 39843, stored as 32767.
void cd_apply_volume(int16_t* f, int count) {
  const uint8_t* v = cd.cd_decode_vol;
  if (v[0] == 0x80 && v[1] == 0 && v[2] == 0 && v[3] == 0x80) return;
  for (int i = 0; i < count; i++) {
    int32_t l = f[2 * i], r = f[2 * i + 1];
    f[2 * i] = clamp16(((l * v[0]) >> 7) + ((r * v[2]) >> 7));
    f[2 * i + 1] = clamp16(((r * v[3]) >> 7) + ((l * v[1]) >> 7));
  }
}

// Runs of at least 64 silent frames are reported to the audio trace.
static void report_silence(const int16_t* f, int count, int32_t lba, uint32_t extra) {
  int run = 0, start = 0;
  for (int i = 0; i <= count; i++) {
    bool silent = i < count && f[2 * i] == 0 && f[2 * i + 1] == 0;
    if (silent) {
      if (run++ == 0) start = i;
      continue;
    }
    // The run length takes bits 0-13 and the start bits 14-27, enough for frame 9407, so the tag
    // at bit 28 stays separate.
    if (run >= 64) audio_trace_event(9, uint32_t(lba), uint32_t(std::min(run, 0x3FFF)) | uint32_t(start) << 14 | extra);
    run = 0;
  }
}

// Writes 28 samples, stride apart, and advances hist in place, newest first. With filter 1, range
// 8 and hist[0] = 1000, nibble 1 gives (1 << 4) + ((60000 + 32) >> 6) = 16 + 938 = 954.
static void decode_unit(const uint8_t* group, int unit, int32_t hist[2], int16_t* out, int stride) {
  uint8_t param = group[4 + unit];
  int range = param & 15;
  int shift = range < 13 ? 12 - range : 0;
  int filter = (param >> 4) & 3;
  for (int j = 0; j < 28; j++) {
    // Units share bytes in pairs: the low nibble belongs to the even unit, the high nibble to the
    // odd unit after it.
    uint8_t b = group[16 + 4 * j + (unit >> 1)];
    int32_t nib = (unit & 1) ? (b >> 4) : (b & 15);
    if (nib & 8) nib -= 16;
    int32_t s = (nib << shift) + ((kK0[filter] * hist[0] + kK1[filter] * hist[1] + 32) >> 6);
    s = std::clamp(s, -32768, 32767);
    hist[1] = hist[0];
    hist[0] = s;
    out[j * stride] = int16_t(s);
  }
}

int xa_decode_sector(const uint8_t* raw, int32_t lba, const CdSectorInfo* info, int16_t* out) {
  const int src_rate = ((info->coding >> 2) & 3) == 0 ? 37800 : 18900;
  const bool stereo = info->coding & 1;
  int16_t src[kXaMaxSourceFrames * 2];
  int frames = 0;
  for (int g = 0; g < 18; g++) {
    const uint8_t* group = raw + 24 + g * 128;
    if (stereo) {
      for (int u = 0; u < 8; u += 2) {
        decode_unit(group, u, cd.xa_hist_l, &src[frames * 2], 2);
        decode_unit(group, u + 1, cd.xa_hist_r, &src[frames * 2 + 1], 2);
        frames += 28;
      }
    } else {
      for (int u = 0; u < 8; u++) {
        int16_t mono[28];
        decode_unit(group, u, cd.xa_hist_l, mono, 1);
        for (int j = 0; j < 28; j++) src[(frames + j) * 2] = src[(frames + j) * 2 + 1] = mono[j];
        frames += 28;
      }
    }
  }
  if (!stereo) std::memcpy(cd.xa_hist_r, cd.xa_hist_l, sizeof(cd.xa_hist_r));
  report_silence(src, frames, lba, 0);

  int n = 0;
  // The phase counts in 1/44100 of a source frame. At 37800 Hz six source frames make seven output
  // frames, so 2016 stereo frames give 2352 and the phase is back at 0 when the sector ends;
  // starting the next sector at 0 loses nothing.
  int32_t phase = 0;
  int j = 0;
  while (j < frames && n < kXaMaxOutFrames) {
    int k = j + 1 < frames ? j + 1 : j;
    // A full-scale step (32767 to -32768) times a phase near 44100 does
    // not fit in 32 bits: the product is taken in 64.
    for (int ch = 0; ch < 2; ch++) {
      int32_t a = src[j * 2 + ch], b = src[k * 2 + ch];
      out[n * 2 + ch] = int16_t(a + int32_t(int64_t(b - a) * phase / 44100));
    }
    n++;
    phase += src_rate;
    if (phase >= 44100) {
      j++;
      phase -= 44100;
    }
  }
  cd_apply_volume(out, n);
  report_silence(out, n, lba, 0x10000000u);
  return n;
}

// Returns 1 when the sector went to the sound unit. After a 0, read_sector_at_with_raw stores the
// sector as data, unless it is an audio sector and the filter is on.
int maybe_deliver_xa_audio(const uint8_t* raw, int32_t lba, CdSectorInfo* info) {
  if (!(cd.mode_reg & 0x40) || cd.cd_muted || info->header_mode != 2 || (info->submode & 0x44) != 0x44) return 0;
  uint32_t word = uint32_t(info->file) << 16 | uint32_t(info->channel) << 8 | info->coding;
  if ((cd.mode_reg & 0x08) && (info->file != cd.filter_file || info->channel != cd.filter_channel)) {
    cd_trace('a', 0, word);
    return 0;
  }
  int rate_bits = (info->coding >> 2) & 3;
  // decode_unit handles four-bit samples and xa_decode_sector two rates, so other codings are
  // turned away before they touch the history.
  if (rate_bits > 1 || (info->coding & 0x30)) {
    cd_trace('X', 0, word);
    return 0;
  }
  if (!(cd.xa_stream_active && cd.xa_stream_file == info->file && cd.xa_stream_channel == info->channel &&
        cd.xa_stream_coding == info->coding)) {
    cd.xa_hist_l[0] = cd.xa_hist_l[1] = 0;
    cd.xa_hist_r[0] = cd.xa_hist_r[1] = 0;
    cd.xa_stream_active = 1;
    cd.xa_stream_file = info->file;
    cd.xa_stream_channel = info->channel;
    cd.xa_stream_coding = info->coding;
  }
  static int16_t out[kXaMaxOutFrames * 2];  // emulation thread only
  int n = xa_decode_sector(raw, lba, info, out);
  spu_cd_audio_push(out, n);
  cd_trace('A', 0, uint32_t(info->file) << 24 | uint32_t(info->channel) << 16 | uint32_t(info->coding) << 8 | ((n / 32) & 0xFF));
  return 1;
}

int cdrom_xa_stream_active() { return cd.xa_stream_active; }

int cdrom_fmv_stream_pending() {
  if (cd.xa_stream_active) return 1;
  return cd.reading && (cd.mode_reg & 0x68) ? 1 : 0;
}

// A muted sector is cleared, not skipped, so the sound unit still gets its 588 frames.
void cdda_prepare_sector(int16_t* frames) {
  if (cd.cd_muted) std::memset(frames, 0, sizeof(int16_t) * 588 * 2);
  else cd_apply_volume(frames, 588);
}

static void cdda_report(const int16_t* frames) {
  int32_t q = std::max(cd.cdda_lba + 150, 0);
  int f = q % 75;
  // Reports come on every tenth sector of a second, and one that meets an unacknowledged interrupt
  // is dropped. Sectors 0, 20, 40 and 60 give disc time; 10, 30, 50 and 70 give track time, marked
  // by 0x80 in the seconds.
  if (f % 10 != 0 || cd.irq_flag) return;
  int32_t start = int32_t(iso_cdda_track_start_lba(iso_handle, cd.cdda_track));
  int32_t peak = 0;
  for (int i = 0; i < 588; i++) peak = std::max(peak, std::abs(int32_t(frames[2 * i])));
  peak = std::min(peak, 0x7FFF);
  cd_resp_reset();
  cd_resp(cd.stat_reg);
  cd_resp(cd_bcd(uint32_t(cd.cdda_track) % 100));
  cd_resp(cd.cdda_lba >= start ? 1 : 0);
  if ((f / 10) % 2 == 0) {
    cd_resp_msf(uint32_t(q));
  } else {
    // In a pregap the distance counts down to the track start. At LBA 4660 in a track starting at
    // 0, q is 4810 and f is 10, so the bytes are 0x01, 0x82, 0x10.
    int32_t rel = std::abs(cd.cdda_lba - start);
    cd_resp(cd_bcd(uint32_t(rel / 4500) % 100));
    cd_resp(uint8_t(cd_bcd(uint32_t(rel / 75) % 60) | 0x80));
    cd_resp(cd_bcd(uint32_t(rel % 75)));
  }
  cd_resp(uint8_t(peak));
  cd_resp(uint8_t(peak >> 8));
  cd_raise(1);
  fire_cdrom_irq();
}

// While an interrupt is unacknowledged the end response waits in a flag, which process_cdda_stream
// checks on later calls even though playback has stopped.
static void cdda_end() {
  cd.stat_reg &= uint8_t(~0x80);
  cd.cdda_playing = 0;
  cd.cdda_track = 0;
  cd.cdda_delay = 0;
  if (cd.irq_flag == 0) {
    cd_data_end_response();
  } else {
    cd.cdda_data_end_pending = 1;
  }
}

// Cycles left over carry into the next sector: a delay of 1000 and 500000 elapsed cycles give
// -499000, two sectors are pushed and 404168 remain.
void process_cdda_stream(uint32_t e) {
  if (cd.cdda_playing) {
    cd.cdda_delay -= int32_t(std::min<uint32_t>(e, 0x3FFFFFFF));
    for (int n = 0; n < 16 && cd.cdda_playing && cd.cdda_delay <= 0; n++) {
      uint8_t raw[2352];
      int16_t frames[588 * 2];
      if (iso_handle && cd.cdda_lba >= 0 && iso_read_cdda_sector(iso_handle, uint32_t(cd.cdda_lba), raw, sizeof(raw))) {
        for (int i = 0; i < 588 * 2; i++) frames[i] = int16_t(uint16_t(raw[2 * i] | raw[2 * i + 1] << 8));
      } else {
        std::memset(frames, 0, sizeof(frames));
      }
      // Runs before muting and volume, so the reported peak is that of the disc's own samples.
      if ((cd.mode_reg & 0x04) && iso_handle) cdda_report(frames);
      cdda_prepare_sector(frames);
      spu_cd_audio_push(frames, 588);
      cd.cdda_sectors_played++;
      cd_trace('d', 0, uint32_t(cd.cdda_lba), uint8_t(cd.cdda_track));
      cd.cdda_delay += kCdSectorSingle;
      cd.cdda_lba++;
      if (!iso_handle) {
        cdda_end();
        break;
      }
      int tracks = iso_cdda_track_count(iso_handle);
      int64_t boundary = cd.cdda_track >= 1 && cd.cdda_track < tracks
                             ? int64_t(iso_cdda_track_pregap_lba(iso_handle, cd.cdda_track + 1))
                             : int64_t(iso_cdda_sector_count(iso_handle));
      if (cd.cdda_lba < boundary) continue;
      int next = cd.cdda_track + 1;
      // At the boundary playback runs on into the next track's pregap, unless auto-pause (mode bit
      // 1) is set, no track follows or the next one holds data.
      if ((cd.mode_reg & 0x02) || next > tracks || !iso_cdda_track_is_audio(iso_handle, next)) {
        cdda_end();
        break;
      }
      cd.cdda_track = next;
    }
    // After 16 sectors in one call the remaining backlog is dropped and the next sector waits a
    // full period.
    if (cd.cdda_playing && cd.cdda_delay <= 0) cd.cdda_delay = kCdSectorSingle;
  }
  if (cd.cdda_data_end_pending && cd.irq_flag == 0) {
    cd.cdda_data_end_pending = 0;
    cd_data_end_response();
  }
}
