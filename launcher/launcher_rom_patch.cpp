// ROM patches (see launcher_rom_patch.h).
//
// IPS records are (offset, size, data) or run records (offset, 0, count,
// fill); the output grows with zeroes up to the furthest byte written, so a
// patch may extend the ROM. A patch that stops after a whole record without
// its terminator is accepted (many in circulation do); a record cut short
// is not. BPS carries CRC-32s of source, target and patch in its 12-byte
// footer, and every action is bounded by the footer, the source and the
// target size. The patched-ROM cache name depends only on the source ROM and
// the patch contents, so preparing the same pair again rewrites one file.
#include "launcher/launcher_rom_patch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/launcher_checksums.h"
#include "launcher/launcher_media.h"
#include "launcher/launcher_model.h"
#include "runtime/platform/platform_file.h"

namespace {

// Applies IPS, IPS32 and BPS patches to a ROM held in memory and runs the launcher's patch choice
// on top of that. The decoders take plain buffers and hand back a malloc'd image that the caller
// frees. The model operations record the chosen patch, and launcher_model_prepare_rom_patch()
// reads, applies, checks and caches the result before it fills in the prepared path. The MSU-1
// offer is a separate route that writes its output beside the ROM and selects it.
constexpr size_t kIpsFirstCapacity = 4096;
constexpr size_t kBpsFooterBytes = 12;
constexpr size_t kBpsMinPatchBytes = 19;  // magic, three numbers, footer

// Assembles the value byte by byte, so neither the alignment of p nor the byte order of the
// machine matters. The bytes 78 56 34 12 give 0x12345678.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// A growing output buffer that frees itself unless released.
struct Out {
    // Owned by this struct until release(). The first size bytes are valid output, and size stays
    // at or below capacity.
    uint8_t* data = nullptr;
    size_t size = 0, capacity = 0;
    ~Out() { std::free(data); }
    // Makes room up to end, zeroing the new bytes.
    bool grow_to(size_t end) {
        // Writes inside the existing output need no room, and the output does not shrink.
        if (end <= size) return true;
        if (end > capacity) {
            size_t cap = capacity ? capacity : kIpsFirstCapacity;
            while (cap < end) {
                // Tested before doubling, because a wrapped capacity would become small and the
                // loop might not end.
                if (cap > SIZE_MAX / 2) return false;
                cap *= 2;
            }
            // The result goes into a separate pointer first: when realloc fails the old block is
            // still allocated, and data must keep pointing at it for the destructor to free.
            uint8_t* p = static_cast<uint8_t*>(std::realloc(data, cap));
            if (!p) return false;
            data = p;
            capacity = cap;
        }
        // Covers any gap the patch skips. With 100 bytes present and a record of 10 bytes at
        // offset 200, bytes 100 to 209 are zeroed here and the record then fills 200 to 209.
        std::memset(data + size, 0, end - size);
        size = end;
        return true;
    }
    void release(uint8_t** out, size_t* out_size) {
        if (!data) data = static_cast<uint8_t*>(std::malloc(1));
        *out = data;
        *out_size = size;
        // Ownership has passed to the caller, so the destructor must find nothing to free.
        data = nullptr;
    }
};

// One BPS number at *pos, before limit; false when it runs into the limit,
// takes more than 10 bytes or overflows.
bool bps_number(const uint8_t* p, size_t limit, size_t* pos, uint64_t* value) {
    // Each byte gives seven bits, lowest first, and a set high bit marks the last byte. Adding
    // shift after each continuing byte leaves no two encodings for one value: 0xFF is 127, and
    // 0x00 0x80 is 128, which comes from that addition alone.
    uint64_t data = 0, shift = 1;
    for (int i = 0; i < 10; ++i) {
        if (*pos >= limit) return false;
        const uint8_t x = p[(*pos)++];
        uint64_t add;
        if (__builtin_mul_overflow(uint64_t(x & 0x7F), shift, &add) || __builtin_add_overflow(data, add, &data))
            return false;
        if (x & 0x80) {
            *value = data;
            return true;
        }
        if (__builtin_mul_overflow(shift, uint64_t(128), &shift) || __builtin_add_overflow(data, shift, &data))
            return false;
    }
    return false;
}

// The minimum patch size matters to the caller's arithmetic: it keeps n - 12 and n - 4 from
// wrapping below zero. A null source is allowed only when its size is 0.
bool bps_entry_ok(const uint8_t* source, size_t source_size, size_t patch_size, uint8_t** out, size_t* out_size) {
    return out && out_size && (source || source_size == 0) && patch_size >= kBpsMinPatchBytes;
}

int bps_apply_checked(const uint8_t* src, size_t src_size, const uint8_t* p, size_t n, uint8_t** out, size_t* out_size) {
    if (std::memcmp(p, "BPS1", 4) != 0) return 0;
    const size_t footer = n - kBpsFooterBytes;
    // The patch checksum covers everything but its own last four bytes and is tested before any
    // number is decoded. In the footer the source CRC comes first, the target CRC four bytes later
    // and the patch CRC last.
    if (velmorui_crc32_compute(p, n - 4) != le32(p + n - 4)) return 0;
    if (velmorui_crc32_compute(src, src_size) != le32(p + footer)) return 0;
    size_t pos = 4;
    uint64_t source_size, target_size, meta;
    if (!bps_number(p, footer, &pos, &source_size) || !bps_number(p, footer, &pos, &target_size) ||
        !bps_number(p, footer, &pos, &meta))
        return 0;
    // bps_number() leaves pos at or before footer, so the subtraction cannot wrap, and skipping
    // the metadata cannot pass the footer.
    if (source_size != src_size || meta > footer - pos) return 0;
    pos += size_t(meta);
    if (target_size > SIZE_MAX - 1) return 0;
    // An empty target still asks for one byte, so that a null result can only mean that memory ran
    // out.
    uint8_t* t = static_cast<uint8_t*>(std::malloc(target_size ? size_t(target_size) : 1));
    if (!t) return 0;
    size_t w = 0;
    // The cursors live outside the loop because each copy action moves its cursor relative to
    // where the previous copy of that kind ended.
    uint64_t src_cursor = 0, tgt_cursor = 0;
    bool ok = true;
    while (ok && w < target_size) {
        uint64_t action;
        if (!bps_number(p, footer, &pos, &action)) {
            ok = false;
            break;
        }
        // The low two bits choose the action and the rest is the length minus one. The value 13
        // gives action 1 and length 4: four bytes taken from the patch.
        const uint64_t len = (action >> 2) + 1;
        // Compares against the room left, which is above zero inside the loop, instead of adding
        // to w, where a huge length could wrap.
        if (len > target_size - w) {
            ok = false;
            break;
        }
        switch (action & 3) {
        case 0:  // source read, at the output position
            if (w > src_size || len > src_size - w) ok = false;
            else std::memcpy(t + w, src + w, size_t(len));
            break;
        case 1:  // target read, from the patch
            if (len > footer - pos) ok = false;
            else {
                std::memcpy(t + w, p + pos, size_t(len));
                pos += size_t(len);
            }
            break;
        default: {  // source or target copy, each from its own cursor
            uint64_t d;
            if (!bps_number(p, footer, &pos, &d)) {
                ok = false;
                break;
            }
            // A reference, so the seek and the bytes copied below both carry over to the next
            // action.
            uint64_t& cursor = (action & 3) == 2 ? src_cursor : tgt_cursor;
            const uint64_t mag = d >> 1;
            // The lowest bit is the sign: 4 moves the cursor forward by 2 and 5 moves it back by
            // 2. Moving back past the start is refused.
            if (d & 1) {
                if (mag > cursor) ok = false;
                else cursor -= mag;
            } else if (__builtin_add_overflow(cursor, mag, &cursor)) {
                ok = false;
            }
            const bool from_source = (action & 3) == 2;
            // Goes byte by byte because a target copy may overlap its own output, which memcpy
            // does not allow. Starting at w - 1 with length 4 writes the last byte four more
            // times.
            for (size_t k = 0; ok && k < size_t(len); ++k) {
                // A target copy reads only what is written already (one
                // byte behind repeats it); a source copy stays in the source.
                if (from_source ? cursor >= src_size : cursor >= w + k) ok = false;
                else t[w + k] = from_source ? src[cursor++] : t[cursor++];
            }
            break;
        }
        }
        if (ok) w += size_t(len);
    }
    // The actions must end exactly at the footer, so leftover patch bytes are refused even when
    // the target is full. The checksum comes last, when the whole target has been written.
    ok = ok && pos == footer && velmorui_crc32_compute(t, size_t(target_size)) == le32(p + footer + 4);
    if (!ok) {
        std::free(t);
        return 0;
    }
    *out = t;
    *out_size = size_t(target_size);
    return 1;
}

bool nonempty(const char* s) { return s && s[0]; }

void status(LauncherModel* m, const char* text) { safe_copy(m->rom_patch_status, sizeof m->rom_patch_status, text); }

}  // namespace

// Looks at the magic only and says nothing about the rest of the patch: 1 is IPS, 2 is IPS32, 3 is
// BPS and 0 is unknown.
int ips_detect_format(const uint8_t* p, size_t n) {
    if (!p || n < 4) return 0;
    if (!std::memcmp(p, "BPS1", 4)) return 3;
    if (n < 5) return 0;
    if (!std::memcmp(p, "PATCH", 5)) return 1;
    if (!std::memcmp(p, "IPS32", 5)) return 2;
    return 0;
}

// Returns 1 and sets out and out_size only on success; on failure both stay untouched and the
// working buffer is freed.
int ips_apply(const uint8_t* src, size_t src_size, const uint8_t* p, size_t n, uint8_t** out, size_t* out_size) {
    if (!out || !out_size || (!src && src_size) || !p || n <= 4) return 0;
    size_t width;
    const char* term;
    if (n >= 5 && !std::memcmp(p, "PATCH", 5)) {
        width = 3;
        term = "EOF";
    } else if (n >= 5 && !std::memcmp(p, "IPS32", 5)) {
        width = 4;
        term = "EEOF";
    } else {
        return 0;
    }
    // The shortest accepted patch is the magic plus a terminator: 8 bytes for IPS, 9 for IPS32.
    if (n < 5 + width) return 0;
    Out o;
    if (src_size) {
        o.data = static_cast<uint8_t*>(std::malloc(src_size));
        if (!o.data) return 0;
        std::memcpy(o.data, src, src_size);
        o.size = o.capacity = src_size;
    } else {
        o.data = static_cast<uint8_t*>(std::malloc(kIpsFirstCapacity));
        if (!o.data) return 0;
        o.capacity = kIpsFirstCapacity;
    }
    size_t pos = 5;
    for (;;) {
        // The terminator stands where the next offset would, so it has to be tested before the
        // bytes are read as a record. Anything after it is ignored.
        if (n - pos >= width && !std::memcmp(p + pos, term, width)) break;
        if (n - pos < width + 2) return 0;
        size_t off = 0;
        // Offsets are stored high byte first: 01 02 03 gives 0x010203, or 66051.
        for (size_t k = 0; k < width; ++k) off = off << 8 | p[pos + k];
        pos += width;
        const size_t size = size_t(p[pos]) << 8 | p[pos + 1];
        pos += 2;
        if (size) {
            if (n - pos < size || !o.grow_to(off + size)) return 0;
            std::memcpy(o.data + off, p + pos, size);
            pos += size;
        } else {
            if (n - pos < 3) return 0;
            const size_t count = size_t(p[pos]) << 8 | p[pos + 1];
            const uint8_t fill = p[pos + 2];
            pos += 3;
            if (!o.grow_to(off + count)) return 0;
            std::memset(o.data + off, fill, count);
        }
        if (n - pos < width) break;  // ended after a whole record, without its terminator
    }
    o.release(out, out_size);
    return 1;
}

int bps_apply(const uint8_t* src, size_t src_size, const uint8_t* p, size_t n, uint8_t** out, size_t* out_size) {
    if (!p || !bps_entry_ok(src, src_size, n, out, out_size)) return 0;
    return bps_apply_checked(src, src_size, p, n, out, out_size);
}

// Whatever lacks the BPS magic goes to ips_apply(), which itself rejects an unknown header.
int rom_patch_apply(const uint8_t* src, size_t src_size, const uint8_t* p, size_t n, uint8_t** out, size_t* out_size) {
    if (p && n >= 4 && !std::memcmp(p, "BPS1", 4)) return bps_apply(src, src_size, p, n, out, out_size);
    return ips_apply(src, src_size, p, n, out, out_size);
}

// ---- Model operations -------------------------------------------------------------------

void launcher_model_set_rom_patch(LauncherModel* m, const char* path) {
    if (!m || !m->rom_patch_offered) return;
    safe_copy(m->settings.rom_patch_path, sizeof m->settings.rom_patch_path, path ? path : "");
    // A prepared image belongs to the patch it was made from, so a new choice discards it. A null
    // or empty path also switches patching off on the next line.
    m->rom_patch_prepared_path[0] = m->rom_patch_prepared_sha1[0] = m->rom_patch_status[0] = '\0';
    m->settings.rom_patch_enabled = m->settings.rom_patch_path[0] ? 1 : 0;
}

// Works even when no patch is offered, so stale settings can still be removed.
void launcher_model_clear_rom_patch(LauncherModel* m) {
    if (!m) return;
    VelmorLauncherCSettings& s = m->settings;
    s.rom_patch_enabled = 0;
    s.rom_patch_path[0] = s.rom_patch_source[0] = s.rom_patch_sha1[0] = s.rom_patch_crc32[0] = '\0';
    m->rom_patch_prepared_path[0] = m->rom_patch_prepared_sha1[0] = m->rom_patch_status[0] = '\0';
}

void launcher_model_toggle_rom_patch(LauncherModel* m) {
    if (!m || !m->rom_patch_offered) return;
    if (m->settings.rom_patch_path[0]) {
        // Dropped in both directions, so after switching patching off and on again the image has
        // to be prepared anew.
        m->rom_patch_prepared_path[0] = m->rom_patch_prepared_sha1[0] = '\0';
        m->settings.rom_patch_enabled = !m->settings.rom_patch_enabled;
    } else {
        m->settings.rom_patch_enabled = 0;
        status(m, "Select a patch file first.");
    }
}

// Returns 1 when the game can go ahead, with a prepared patch or with none wanted, and 0 with the
// reason in the status text.
int launcher_model_prepare_rom_patch(LauncherModel* m) {
    if (!m) return 1;
    VelmorLauncherCSettings& s = m->settings;
    if (!m->rom_patch_offered || !s.rom_patch_enabled) {
        m->rom_patch_prepared_path[0] = m->rom_patch_prepared_sha1[0] = '\0';
        // Without a patch the plain ROM is recorded as the source and the hashes are emptied, so
        // they cannot describe an earlier patched image.
        safe_copy(s.rom_patch_source, sizeof s.rom_patch_source, m->rom_path);
        s.rom_patch_sha1[0] = s.rom_patch_crc32[0] = '\0';
        return 1;
    }
    // Besides proving the source, the SHA-1 text is needed below as the first half of the cache
    // name.
    if (!m->rom_set || m->rom_verdict != 1 || !m->rom_sha1_text[0]) {
        status(m, "The source ROM must verify before applying a patch.");
        return 0;
    }
    if (!s.rom_patch_path[0] || !nonempty(m->rom_patch_cache_dir)) {
        status(m, "Patch file or cache directory is unavailable.");
        return 0;
    }
    uint8_t *rom = nullptr, *patch = nullptr, *image = nullptr;
    size_t rom_size = 0, patch_size = 0, image_size = 0;
    // Holds the addresses of the pointers, not their values, because the buffers are allocated
    // later. This frees them on every return that follows.
    struct Frees {
        uint8_t **a, **b, **c;
        ~Frees() {
            std::free(*a);
            std::free(*b);
            std::free(*c);
        }
    } frees{&rom, &patch, &image};
    if (!lm_read_whole_file(m->rom_path, &rom, &rom_size) || !lm_read_whole_file(s.rom_patch_path, &patch, &patch_size)) {
        status(m, "Could not read the source ROM or patch file.");
        return 0;
    }
    if (!rom_patch_apply(rom, rom_size, patch, patch_size, &image, &image_size)) {
        status(m, "Patch rejected: wrong source, invalid data, or checksum failure.");
        return 0;
    }
    uint8_t digest[20];
    char patch_sha1[41], image_sha1[41];
    velmorui_sha1_compute(patch, patch_size, digest);
    velmorui_sha1_hex(digest, patch_sha1);
    velmorui_sha1_compute(image, image_size, digest);
    velmorui_sha1_hex(digest, image_sha1);
    // Compares the patched image, not the patch file; without an expected hash the test is
    // skipped.
    if (nonempty(m->rom_patch_expected_sha1) && !lps_streq_ci(m->rom_patch_expected_sha1, image_sha1)) {
        status(m, "This executable was built for a different patch release.");
        return 0;
    }
    std::snprintf(s.rom_patch_crc32, sizeof s.rom_patch_crc32, "%08x", velmorui_crc32_compute(image, image_size));
    // The directory was found non-empty above, which back() on the next line depends on.
    const std::string folder = m->rom_patch_cache_dir;
    const char* sep = folder.back() == '/' || folder.back() == '\\' ? "" : "/";
    const char* name = m->rom_path;
    for (const char* c = m->rom_path; *c; ++c)
        if (*c == '/' || *c == '\\') name = c + 1;
    // Searches only the file name, so a dot in a folder name is not taken for an extension.
    // "game.sfc" gives ".sfc"; no dot, or an ending longer than 12 characters, gives ".rom".
    const char* dot = std::strrchr(name, '.');
    const char* ext = dot && std::strlen(dot) <= 12 ? dot : ".rom";
    char path[1200];
    const int len = std::snprintf(path, sizeof path, "%s%s%s-%s%s", folder.c_str(), sep, m->rom_sha1_text, patch_sha1, ext);
    // snprintf returns the length the full path needs, so a path cut off by the buffer is caught
    // here too.
    if (len < 0 || len >= 512) {
        status(m, "The patched-ROM cache path is too long.");
        return 0;
    }
    // The image goes to a temporary name in the same folder first, so an interrupted write does
    // not leave half a ROM under the final name.
    const std::string tmp = std::string(path) + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    const bool written = f && std::fwrite(image, 1, image_size, f) == image_size;
    // Buffered data may only reach the disk on close, so a failed close counts as a failed write;
    // the null pointer passes that on to the next test.
    if (f && std::fclose(f) != 0) f = nullptr;
    if (!written || !f) {
        std::remove(tmp.c_str());
        status(m, "Could not write the patched-ROM cache.");
        return 0;
    }
    // rename replaces an existing cache file in one step.
    if (std::rename(tmp.c_str(), path) != 0) {
        std::remove(tmp.c_str());
        status(m, "Could not publish the patched-ROM cache.");
        return 0;
    }
    // Filled in after the rename, so the path names a complete file.
    safe_copy(m->rom_patch_prepared_path, sizeof m->rom_patch_prepared_path, path);
    safe_copy(m->rom_patch_prepared_sha1, sizeof m->rom_patch_prepared_sha1, image_sha1);
    safe_copy(s.rom_patch_sha1, sizeof s.rom_patch_sha1, image_sha1);
    safe_copy(s.rom_patch_source, sizeof s.rom_patch_source, m->rom_path);
    status(m, "Patch prepared and checksum-verified.");
    return 1;
}

// Calls ips_apply() directly, so a BPS patch is not accepted on this route. A failure is reported
// on stderr and leaves the offer standing.
void launcher_model_apply_msu1_patch(LauncherModel* m) {
    if (!m || !m->msu1_patch_offer || !m->rom_set || !nonempty(m->msu1_patch_path)) return;
    uint8_t *rom = nullptr, *patch = nullptr, *image = nullptr;
    size_t rom_size = 0, patch_size = 0, image_size = 0;
    const bool read = lm_read_whole_file(m->rom_path, &rom, &rom_size) &&
                      lm_read_whole_file(m->msu1_patch_path, &patch, &patch_size);
    const bool applied = read && ips_apply(rom, rom_size, patch, patch_size, &image, &image_size);
    // Freed before the result is tested, so both outcomes release the inputs; after a failure
    // image is still null and needs no freeing.
    std::free(rom);
    std::free(patch);
    if (!applied) {
        std::fprintf(stderr, "launcher: IPS patch failed (%s)\n", m->msu1_patch_path);
        return;
    }
    const char* name = m->rom_path;
    for (const char* c = m->rom_path; *c; ++c)
        if (*c == '/' || *c == '\\') name = c + 1;
    const char* dot = std::strrchr(name, '.');
    const int folder_len = int(name - m->rom_path);
    const int stem_len = dot ? int(dot - name) : int(std::strlen(name));
    char out[600];
    // Puts ".msu1" before the extension: "/roms/game.sfc" becomes "/roms/game.msu1.sfc", and a
    // name without a dot simply ends in ".msu1".
    std::snprintf(out, sizeof out, "%.*s%.*s.msu1%s", folder_len, m->rom_path, stem_len, name, dot ? dot : "");
    std::string why;
    if (!plat_file_replace(out, image, image_size, &why)) {
        std::fprintf(stderr, "launcher: cannot write %s\n", out);
        std::free(image);
        return;
    }
    std::free(image);
    std::fprintf(stderr, "launcher: wrote MSU-1 patched ROM: %s\n", out);
    // Set before the new ROM is selected, so launcher_model_set_rom() already runs with the patch
    // marked as done.
    m->msu1_patch_done = true;
    launcher_model_set_rom(m, out);
}

// Declining also marks the patch as done, in addition to withdrawing the offer.
void launcher_model_skip_msu1_patch(LauncherModel* m) {
    if (!m || !m->msu1_patch_offer) return;
    m->msu1_patch_offer = false;
    m->msu1_patch_done = true;
}
