// The launcher's chosen game file (see launcher_media.h).
//
// launcher_model_set_rom is the one way the choice changes: it resets every
// verdict field first, so a file that fails half way never shows the
// digests or identity of the one before it. Sizes are 64-bit positions
// (a disc image of 2 GiB or more measures right). For disc media the host's
// disc check is the identity; a host check that could not run leaves the
// identity cleared (status 0), so Play never starts on a disc nobody
// checked; only a host without any check gets the accepted placeholder.
#include "launcher/launcher_media.h"

#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_bios.h"
#include "launcher/launcher_checksums.h"
#include "launcher/launcher_discs.h"
#include "launcher/launcher_model.h"
#include "runtime/platform/platform_file.h"
#include "runtime/platform/platform_process.h"

namespace {

// Longest path text kept in rom_path: launcher_model_set_rom copies with a size of kPathMax + 1,
// so 511 characters and a terminator fit, and a longer path is cut.
constexpr size_t kPathMax = 511;
constexpr size_t kSidecarPathMax = 1099;
// Bound on the joined disc list in lm_persist_setup_sidecars. A longer list is dropped whole
// rather than cut in the middle of a path.
constexpr size_t kDiscLinesMax = 4160;

std::string g_program_folder_override;
// Kept apart from the string because an empty override is valid: it makes program_folder return
// "", while an unset one makes it ask for the executable's path.
bool g_program_folder_set = false;

// Accepts both separators, whatever the platform. The result points into path, so it lives only as
// long as path does, and a path ending in a separator gives an empty name. path must not be null.
const char* base_name(const char* path) {
    const char* name = path;
    for (const char* c = path; *c; ++c)
        if (*c == '/' || *c == '\\') name = c + 1;
    return name;
}

const char* noun(const LauncherModel* m) { return m->media_noun && m->media_noun[0] ? m->media_noun : "ROM"; }
const char* title_or_this_game(const LauncherModel* m) { return m->title && m->title[0] ? m->title : "This game"; }
bool nonempty(const char* s) { return s && s[0]; }

bool disc_media(const LauncherModel* m) { return m->profile && m->profile->disc_media; }

const VelmorLauncherCRomFingerprint* dumps(const LauncherModel* m) {
    return static_cast<const VelmorLauncherCRomFingerprint*>(m->rom_fingerprints);
}
// Counts zero when the table pointer is null, so loops bounded by this never index through
// dumps().
int dump_count(const LauncherModel* m) { return m->rom_fingerprints ? m->rom_fingerprint_count : 0; }

bool any_supported_dump(const LauncherModel* m) {
    for (int i = 0; i < dump_count(m); ++i)
        if (dumps(m)[i].supported) return true;
    return false;
}

bool file_opens(const char* path) {
    if (!nonempty(path)) return false;
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

// The archive kind named by the first bytes of the whole file, or null.
const char* archive_kind(const uint8_t* d, size_t n) {
    if (n >= 4 && d[0] == 'P' && d[1] == 'K' &&
        ((d[2] == 3 && d[3] == 4) || (d[2] == 5 && d[3] == 6) || (d[2] == 7 && d[3] == 8)))
        return "ZIP";
    static const uint8_t k7z[6] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
    static const uint8_t kRar[6] = {'R', 'a', 'r', '!', 0x1A, 0x07};
    if (n >= 6 && !std::memcmp(d, k7z, 6)) return "7-Zip";
    if (n >= 6 && !std::memcmp(d, kRar, 6)) return "RAR";
    if (n >= 2 && d[0] == 0x1F && d[1] == 0x8B) return "gzip";
    return nullptr;
}

// out must hold 2 * n + 1 characters, so 65 for a SHA-256. The byte 0xAF becomes "af".
void hex_lower(const uint8_t* d, size_t n, char* out) {
    static const char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = kHex[d[i] >> 4];
        out[2 * i + 1] = kHex[d[i] & 15];
    }
    out[2 * n] = '\0';
}

// Identification of cartridge data (the whole file in memory).
void identify_cart(LauncherModel* m, const uint8_t* file, size_t size) {
    // A remainder of 512 marks a copier header: 524800 bytes is 512 * 1024 + 512, so 512 are
    // skipped. An iNES file of 40976 bytes leaves a remainder of 16, so nothing is skipped here
    // and the signature test below sets 16.
    size_t skip = size % 1024 == 512 ? 512 : 0;
    // An iNES header is 16 bytes, whatever the size says about a copier one.
    if ((size >= 17 || skip == 512) && size >= 4 && file[0] == 'N' && file[1] == 'E' && file[2] == 'S' && file[3] == 0x1A)
        skip = 16;
    const uint8_t* data = file + skip;
    const size_t n = size - skip;
    // All three digests cover only the data after the header, so a dump with a copier header and
    // the same dump without one give the same values.
    const uint32_t crc = velmorui_crc32_compute(data, n);
    uint8_t sha256[32], sha1[20];
    velmorui_sha256_compute(data, n, sha256);
    velmorui_sha1_compute(data, n, sha1);
    std::snprintf(m->rom_crc32_text, sizeof m->rom_crc32_text, "%08X", crc);
    hex_lower(sha256, 32, m->rom_sha256_text);
    velmorui_sha1_hex(sha1, m->rom_sha1_text);

    m->rom_crc_match = m->rom_crc32_set && crc == m->rom_crc32;
    // The lists hold alternatives: one equal entry is enough to set the flag.
    for (uint64_t i = 0; i < m->rom_sha256_count && m->rom_sha256; ++i)
        if (!std::memcmp(m->rom_sha256[i], sha256, 32)) m->rom_sha256_match = true;
    for (uint64_t i = 0; i < m->rom_sha1_count && m->rom_sha1_hex; ++i)
        if (nonempty(m->rom_sha1_hex[i]) && lps_streq_ci(m->rom_sha1_hex[i], m->rom_sha1_text)) m->rom_sha1_match = true;

    const VelmorLauncherCRomFingerprint* cand = nullptr;
    // An entry matches only if every digest it gives agrees, and an entry that gives none is
    // passed over, as it would otherwise match any file. Digest texts compare without regard to
    // case.
    for (int i = 0; i < dump_count(m); ++i) {
        const VelmorLauncherCRomFingerprint& e = dumps(m)[i];
        const bool has256 = nonempty(e.sha256), has1 = nonempty(e.sha1), hascrc = nonempty(e.crc32);
        if (!has256 && !has1 && !hascrc) continue;
        if (has256 && !lps_streq_ci(e.sha256, m->rom_sha256_text)) continue;
        if (has1 && !lps_streq_ci(e.sha1, m->rom_sha1_text)) continue;
        if (hascrc && !lps_streq_ci(e.crc32, m->rom_crc32_text)) continue;
        // The first match is kept unless a later one is supported and the kept one is not. Two
        // entries with the same digests therefore resolve to the supported one, whatever their
        // order in the table.
        if (!cand || (e.supported && !cand->supported)) cand = &e;
    }
    if (cand) safe_copy(m->rom_identified_as, sizeof m->rom_identified_as, cand->label);

    const bool check_crc = m->rom_crc32_set != 0, check256 = m->rom_sha256_count > 0, check1 = m->rom_sha1_count > 0;
    const bool any_check = check_crc || check256 || check1;
    // Each kind of check that is configured must pass, and kinds that are not configured are
    // ignored. With no check at all passes stays false, so an empty configuration cannot count as
    // verified.
    const bool passes = any_check && (!check_crc || m->rom_crc_match) && (!check256 || m->rom_sha256_match) &&
                        (!check1 || m->rom_sha1_match);
    const char* archive = archive_kind(file, size);
    int verdict;
    // A supported table entry verifies the file even where the configured digests failed. Example:
    // with no configured digest and a table of one supported and one unsupported dump, a match on
    // the second gives Wrong, no match gives Unknown (or Archive if the signature fits). If the
    // table has no supported entry, those same two cases give Unchecked, as there is nothing to
    // compare against.
    if (passes) verdict = kRomVerdictVerified;
    else if (any_check) verdict = cand ? (cand->supported ? kRomVerdictVerified : kRomVerdictWrong)
                                       : archive ? kRomVerdictArchive : kRomVerdictUnknown;
    else if (cand) verdict = cand->supported ? kRomVerdictVerified : any_supported_dump(m) ? kRomVerdictWrong : kRomVerdictUnchecked;
    else verdict = archive ? kRomVerdictArchive : any_supported_dump(m) ? kRomVerdictUnknown : kRomVerdictUnchecked;
    m->rom_verdict = verdict;

    char req[640];
    lm_rom_requirement(m, req);
    char* d = m->rom_verdict_detail;
    const size_t ds = sizeof m->rom_verdict_detail;
    // Wrong is chosen only in branches where cand is set, so cand can be read here without a null
    // check.
    if (verdict == kRomVerdictWrong) {
        lm_appendf(d, ds, "This is %s. %s needs %s.", nonempty(cand->label) ? cand->label : "a different ROM",
                   title_or_this_game(m), req);
        if (nonempty(cand->note)) lm_appendf(d, ds, " %s", cand->note);
        if (nonempty(m->rom_verdict_note)) lm_appendf(d, ds, " %s", m->rom_verdict_note);
    } else if (verdict == kRomVerdictUnknown) {
        char desc[256] = {};
        // The callback sees the data after the header skip. file_step frees that buffer once
        // identification ends, so the callback must not keep the pointer. Its text is used only if
        // it returns true and wrote something; otherwise the general wording below applies.
        if (m->rom_describe_unknown && m->rom_describe_unknown(m->rom_describe_user, data, n, desc, sizeof desc) &&
            desc[0]) {
            desc[sizeof desc - 1] = '\0';
            lm_appendf(d, ds, "This file matches no known dump. %s %s needs %s.", desc, title_or_this_game(m), req);
        } else {
            lm_appendf(d, ds,
                       "This file matches no known dump: it may be another revision or region, a hack, a translation "
                       "or a bad dump. %s needs %s.",
                       title_or_this_game(m), req);
        }
        if (nonempty(m->rom_verdict_note)) lm_appendf(d, ds, " %s", m->rom_verdict_note);
    } else if (verdict == kRomVerdictArchive) {
        lm_appendf(d, ds, "This is a %s archive, not a %s. Extract it first, then select the %s file that was inside.",
                   archive, noun(m), noun(m));
    }
}

void set_unreadable(LauncherModel* m, const char* why) {
    m->rom_verdict = kRomVerdictUnreadable;
    safe_copy(m->rom_verdict_detail, sizeof m->rom_verdict_detail, why);
}

// Opens, measures and (cartridge media) identifies the chosen file.
void file_step(LauncherModel* m, bool disc) {
    // A folder opens for reading too, but is no game file.
    int64_t size = -1;
    FILE* f = plat_file_stat(m->rom_path, &size, nullptr) ? std::fopen(m->rom_path, "rb") : nullptr;
    if (!f) {
        if (!disc) set_unreadable(m, "This file could not be opened. It may have been moved or deleted.");
        return;
    }
    // Also keeps a negative size from reaching the size_t casts and the allocation below.
    if (size <= 0) {
        std::fclose(f);
        if (!disc) set_unreadable(m, "This file is empty.");
        return;
    }
    // One Mbit is 131072 bytes, hence the shift by 17: a file of 4194304 bytes shows as "4.00 MB
    // (32 Mbit)".
    std::snprintf(m->rom_size_text, sizeof m->rom_size_text, "%.2f MB (%ld Mbit)", double(size) / 1048576.0,
                  long(size >> 17));
    // Disc images stop here without being loaded, so their digest texts stay empty and
    // launcher_model_rom_report leaves those lines out.
    if (disc) {
        std::fclose(f);
        return;
    }
    uint8_t* buf = static_cast<uint8_t*>(std::malloc(size_t(size)));
    // A short read counts as failure, because digests over part of the file would give a
    // misleading verdict.
    bool ok = buf && fseeko(f, 0, SEEK_SET) == 0 && std::fread(buf, 1, size_t(size), f) == size_t(size);
    if (!ok) set_unreadable(m, "This file could not be read.");
    else identify_cart(m, buf, size_t(size));
    std::free(buf);
    std::fclose(f);
    if (m->rom_verdict == kRomVerdictNone) set_unreadable(m, "This file is empty.");
}

void clear_identity(LauncherModel* m) {
    m->disc_serial[0] = m->disc_region[0] = m->disc_fingerprint[0] = m->disc_message[0] = '\0';
    m->disc_identified = false;
    m->disc_status = m->disc_netplay_kind = m->disc_netplay_ok = 0;
}

// Sources are tried in order: the host's disc_verify, then the profile's identify, then the
// placeholder. Once disc_verify has been called the later two are not used, whatever it returned.
void disc_identity(LauncherModel* m) {
    clear_identity(m);
    if (m->disc_verify && m->rom_set) {
        VelmorLauncherCDiscVerify r;
        std::memset(&r, 0, sizeof r);
        if (m->disc_verify(m->rom_path, &r)) {
            // The host fills these fixed arrays, so the last byte of each is forced to zero before
            // safe_copy scans them for a terminator.
            r.serial[sizeof r.serial - 1] = r.region[sizeof r.region - 1] = '\0';
            r.fingerprint[sizeof r.fingerprint - 1] = r.message[sizeof r.message - 1] = '\0';
            safe_copy(m->disc_serial, sizeof m->disc_serial, r.serial);
            safe_copy(m->disc_region, sizeof m->disc_region, r.region);
            m->disc_identified = r.identified != 0;
            m->disc_status = r.status;
            m->disc_netplay_kind = r.netplay_kind;
            m->disc_netplay_ok = r.netplay_ok;
            safe_copy(m->disc_fingerprint, sizeof m->disc_fingerprint, r.fingerprint);
            safe_copy(m->disc_message, sizeof m->disc_message, r.message);
            // A handoff also ends the launcher: the exit action becomes quit, along with the flag
            // that tells why.
            if (r.regional_handoff) {
                m->regional_handoff = true;
                m->exit_action = kLauncherExitQuit;
            }
        }
        // A check that could not run leaves the identity cleared: nobody
        // vouched for this disc, so it must not count as accepted.
        return;
    }
    // Also reached with no disc chosen, so a profile's identify must cope with an empty rom_path.
    // Returning true means it has filled the identity itself.
    if (m->profile && m->profile->identify && m->profile->identify(m)) return;
    if (m->rom_set) {
        safe_copy(m->disc_serial, sizeof m->disc_serial, "GAME-00003");
        safe_copy(m->disc_region, sizeof m->disc_region, nonempty(m->region_name) ? m->region_name : "NTSC-U");
        m->disc_identified = true;
        m->disc_status = 1;
    }
}

// Returned without a trailing slash: "/opt/game/launcher" gives "/opt/game". With no slash in the
// executable's path the result is empty, which the helpers here treat as the current folder.
std::string program_folder() {
    if (g_program_folder_set) return g_program_folder_override;
    const std::string exe = plat_self_exe_path();
    const size_t slash = exe.find_last_of('/');
    return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

// Keeps the trailing separator, so "/opt/game/launcher" gives "/opt/game/".
// lm_write_sidecar_in_dir checks for one before adding its own. A bare name gives "".
std::string folder_of(const char* path) {
    const char* name = base_name(path);
    return std::string(path, size_t(name - path));
}

// An empty or null value deletes the file, so a cleared choice does not come back from an old
// sidecar. The value may itself hold line breaks, as the disc list does; only the last newline is
// added here.
void write_one_line(const std::string& path, const char* value) {
    if (!nonempty(value)) {
        std::remove(path.c_str());
        return;
    }
    std::string line(value);
    line += '\n';
    plat_file_replace(path, line.data(), line.size());
}

}  // namespace

// ---- Shared helpers ---------------------------------------------------------------------

int lm_vappendf(char* buffer, size_t size, const char* format, va_list args) {
    if (!buffer || size == 0) return 0;
    const size_t len = std::strlen(buffer);
    if (len + 1 >= size) return int(len);
    return std::vsnprintf(buffer + len, size - len, format, args);
}

int lm_appendf(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int r = lm_vappendf(buffer, size, format, args);
    va_end(args);
    return r;
}

// The result is terminated whenever size is above zero: text that is too long is cut to size - 1
// bytes, and null text gives an empty string.
void safe_copy(char* destination, size_t size, const char* text) {
    if (!destination || size == 0) return;
    size_t n = 0;
    if (text)
        while (n + 1 < size && text[n]) ++n;
    // memmove: callers may copy a field onto a shorter view of itself.
    if (n) std::memmove(destination, text, n);
    destination[n] = '\0';
}

// Lowercased name without folder or last extension: "/roms/Foo.Bar.SFC" gives "foo.bar" and
// returns 7. A leading dot is not taken as an extension, so ".hidden" stays whole. Stems over 127
// bytes are cut.
int lm_path_stem(const char* path, char out[128]) {
    out[0] = '\0';
    if (!path) return 0;
    const char* name = base_name(path);
    const char* dot = std::strrchr(name, '.');
    size_t n = dot && dot != name ? size_t(dot - name) : std::strlen(name);
    if (n > 127) n = 127;
    for (size_t i = 0; i < n; ++i) {
        char c = name[i];
        // Only ASCII letters are folded, so the result does not depend on the locale and the bytes
        // of UTF-8 names pass through unchanged.
        out[i] = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    }
    out[n] = '\0';
    return int(n);
}

// Null equals only null, not the empty string. Folding covers ASCII letters only, which is enough
// for hex digests.
bool lps_streq_ci(const char* a, const char* b) {
    if (!a || !b) return a == b;
    for (;; ++a, ++b) {
        unsigned char ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
        if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca - 'A' + 'a');
        if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb - 'A' + 'a');
        if (ca != cb) return false;
        if (!ca) return true;
    }
}

// Folders are ignored: "/a/rom.cfg" and "ROM.CFG" count as the same. An empty name matches
// nothing, not even another empty one.
bool lm_same_cache_name(const char* a, const char* b) {
    if (!nonempty(a) || !nonempty(b)) return false;
    return lps_streq_ci(base_name(a), base_name(b));
}

bool lm_cache_candidate_path(const char* folder, const char* name, char* out, size_t size) {
    if (!out || size == 0) return false;
    out[0] = '\0';
    if (!nonempty(name)) return false;
    // A name that carries its own path, through a separator or a drive prefix like "C:", is used
    // as it stands. The same happens when folder is empty, so "rom.cfg" then means the current
    // folder.
    const bool own = std::strchr(name, '/') || std::strchr(name, '\\') || (std::strlen(name) > 2 && name[1] == ':') ||
                     !nonempty(folder);
    const int n = own ? std::snprintf(out, size, "%s", name) : std::snprintf(out, size, "%s/%s", folder, name);
    // snprintf returns the length it wanted, so a value of size or more means the path was cut.
    // out then holds the cut text and must not be used.
    return n > 0 && size_t(n) < size;
}

void lm_write_sidecar_in_dir(const char* folder, const char* name, const char* value) {
    if (!nonempty(name)) return;
    std::string path;
    // An empty folder leaves the bare name, which resolves against the current folder.
    if (nonempty(folder)) {
        path = folder;
        if (path.back() != '/' && path.back() != '\\') path += '/';
    }
    path += name;
    if (path.size() > kSidecarPathMax) return;
    write_one_line(path, value);
}

// On success the caller owns *data and releases it with std::free. On failure, provided both
// output pointers are valid, they hold null and 0.
bool lm_read_whole_file(const char* path, uint8_t** data, size_t* size) {
    if (!data || !size) return false;
    *data = nullptr;
    *size = 0;
    if (!nonempty(path)) return false;
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    int64_t n = -1;
    if (fseeko(f, 0, SEEK_END) == 0) n = int64_t(ftello(f));
    if (n < 0 || fseeko(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        return false;
    }
    // At least one byte is allocated, so an empty file succeeds with a non-null buffer and size 0,
    // distinct from an allocation failure.
    uint8_t* buf = static_cast<uint8_t*>(std::malloc(n ? size_t(n) : 1));
    if (!buf || (n && std::fread(buf, 1, size_t(n), f) != size_t(n))) {
        std::free(buf);
        std::fclose(f);
        return false;
    }
    std::fclose(f);
    *data = buf;
    *size = size_t(n);
    return true;
}

bool lm_copy_file(const char* from, const char* to) {
    // The source is opened first: opening the target with "wb" empties it, and a missing source
    // must not cost the caller an existing target.
    FILE* in = nonempty(from) ? std::fopen(from, "rb") : nullptr;
    if (!in) return false;
    FILE* out = nonempty(to) ? std::fopen(to, "wb") : nullptr;
    if (!out) {
        std::fclose(in);
        return false;
    }
    char block[8192];
    bool ok = true;
    for (size_t got; (got = std::fread(block, 1, sizeof block, in)) > 0;)
        if (std::fwrite(block, 1, got, out) != got) {
            ok = false;
            break;
        }
    if (std::ferror(in)) ok = false;
    std::fclose(in);
    // Buffered data may reach the disk only at fclose, so an error such as a full disk can first
    // show here. On false the target may hold a partial copy.
    if (std::fclose(out) != 0) ok = false;
    return ok;
}

// Builds the text that follows "needs" in the verdict details. Supported dumps are joined with "
// or ", each with one digest, SHA-256 before SHA-1 before CRC32. Only when there are none does it
// fall back to the first configured digest in the same order. With neither, out stays empty and
// the report drops its "Required" line.
void lm_rom_requirement(const LauncherModel* m, char out[640]) {
    out[0] = '\0';
    if (!m) return;
    int contributed = 0;
    for (int i = 0; i < dump_count(m); ++i) {
        const VelmorLauncherCRomFingerprint& e = dumps(m)[i];
        if (!e.supported) continue;
        lm_appendf(out, 640, "%s%s", contributed++ ? " or " : "", nonempty(e.label) ? e.label : "the supported ROM");
        if (nonempty(e.sha256)) lm_appendf(out, 640, " (SHA-256 %s)", e.sha256);
        else if (nonempty(e.sha1)) lm_appendf(out, 640, " (SHA-1 %s)", e.sha1);
        else if (nonempty(e.crc32)) lm_appendf(out, 640, " (CRC32 %s)", e.crc32);
    }
    if (contributed) return;
    if (m->rom_sha256_count > 0 && m->rom_sha256) {
        char hex[65];
        hex_lower(m->rom_sha256[0], 32, hex);
        std::snprintf(out, 640, "the ROM it was built from (SHA-256 %s)", hex);
    } else if (m->rom_sha1_count > 0 && m->rom_sha1_hex && m->rom_sha1_hex[0]) {
        std::snprintf(out, 640, "the ROM it was built from (SHA-1 %s)", m->rom_sha1_hex[0]);
    } else if (m->rom_crc32_set) {
        std::snprintf(out, 640, "the ROM it was built from (CRC32 %08X)", m->rom_crc32);
    }
}

// Null removes the override, while "" is an override that means the current folder.
void lm_set_program_folder(const char* folder) {
    g_program_folder_set = folder != nullptr;
    g_program_folder_override = folder ? folder : "";
}

// ---- The choice ---------------------------------------------------------------------------

void launcher_model_set_rom(LauncherModel* m, const char* path) {
    if (!m) return;
    // A locked selection still accepts the path it already holds, so the file can be checked
    // again. Clearing it or choosing another returns before any field is touched.
    if (m->disc_selection_locked && (!path || std::strcmp(path, m->rom_path) != 0)) return;
    m->job_result[0] = '\0';
    if (nonempty(path)) {
        m->rom_set = true;
        // path may be rom_path itself (a re-check): safe_copy moves.
        safe_copy(m->rom_path, kPathMax + 1, path);
    } else {
        m->rom_set = false;
        m->rom_path[0] = '\0';
    }
    m->rom_patch_prepared_path[0] = m->rom_patch_prepared_sha1[0] = m->rom_sha1_text[0] = '\0';
    // Taken from rom_path rather than path, because base_name returns a pointer into its argument
    // and the stored copy is the one that may have been cut.
    safe_copy(m->rom_display_name, sizeof m->rom_display_name, m->rom_set ? base_name(m->rom_path) : "(none)");
    m->rom_size_text[0] = m->rom_sha256_text[0] = m->rom_crc32_text[0] = '\0';
    m->rom_identified_as[0] = m->rom_verdict_detail[0] = '\0';
    m->rom_crc_match = m->rom_sha256_match = m->rom_sha1_match = false;
    m->rom_verdict = kRomVerdictNone;
    const bool disc = disc_media(m);
    if (!m->rom_set) safe_copy(m->rom_size_text, sizeof m->rom_size_text, "--");
    else file_step(m, disc);
    // file_step leaves the size text empty when the file could not be opened or is empty, so the
    // placeholder is filled in afterwards for both media kinds.
    if (!m->rom_size_text[0]) safe_copy(m->rom_size_text, sizeof m->rom_size_text, "--");
    lm_discs_follow_rom(m);
    if (disc) disc_identity(m);
    // Must come after file_step, which sets rom_crc_match. The offer therefore needs a configured
    // CRC32 that the chosen file matches; a verdict reached through the dump table alone is not
    // enough.
    m->msu1_patch_offer = m->msu1_offered && nonempty(m->msu1_patch_path) && m->rom_set && m->rom_crc_match &&
                          !m->msu1_patch_done;
    if (m->uses_bios && m->bios_status) launcher_model_refresh_bios_status(m);
}

const char* launcher_model_rom_path(const LauncherModel* m) { return m ? m->rom_path : ""; }

const char* launcher_model_effective_rom_path(const LauncherModel* m) {
    if (!m) return "";
    // The prepared path is cleared by each accepted call of launcher_model_set_rom, so a new
    // choice returns to the plain file until a patch is prepared again.
    return m->rom_patch_prepared_path[0] ? m->rom_patch_prepared_path : m->rom_path;
}

bool launcher_model_rom_verified(const LauncherModel* m) { return m && m->rom_set && m->rom_verdict == kRomVerdictVerified; }

bool launcher_model_rom_has_fingerprint(const LauncherModel* m) {
    if (!m) return false;
    // Unsupported table entries do not count: they can name a file but never verify one.
    return m->rom_crc32_set || m->rom_sha256_count || m->rom_sha1_count || any_supported_dump(m);
}

int launcher_model_rom_headline(const LauncherModel* m, char* out, size_t size) {
    if (!m || !out || size == 0) return 0;
    const char* n = noun(m);
    switch (m->rom_verdict) {
    case kRomVerdictVerified: return std::snprintf(out, size, "%s verified", n);
    case kRomVerdictUnchecked: return std::snprintf(out, size, "%s not verified", n);
    case kRomVerdictWrong: return std::snprintf(out, size, "Wrong %s", n);
    case kRomVerdictArchive: return std::snprintf(out, size, "Archive, not a %s", n);
    case kRomVerdictUnreadable: return std::snprintf(out, size, "%s unreadable", n);
    case kRomVerdictUnknown: return std::snprintf(out, size, "%s not recognized", n);
    // The verdict None with a file set is the normal state for disc media, which file_step does
    // not judge, so discs get this wording too.
    default: return m->rom_set ? std::snprintf(out, size, "%s not recognized", n) : std::snprintf(out, size, "No %s loaded", n);
    }
}

int launcher_model_rom_report(const LauncherModel* m, char* out, size_t size) {
    if (!out || size == 0) return 0;
    out[0] = '\0';
    if (!m) return 0;
    char req[640], headline[64];
    lm_rom_requirement(m, req);
    launcher_model_rom_headline(m, headline, sizeof headline);
    lm_appendf(out, size, "%s: %s\n", m->title ? m->title : "", headline);
    lm_appendf(out, size, "File: %s\n", m->rom_set ? m->rom_path : "(none)");
    // identify_cart fills the three digests together, so one test covers them all.
    if (m->rom_sha256_text[0]) {
        lm_appendf(out, size, "SHA-256: %s\n", m->rom_sha256_text);
        lm_appendf(out, size, "SHA-1: %s\n", m->rom_sha1_text);
        lm_appendf(out, size, "CRC32: %s\n", m->rom_crc32_text);
    }
    if (m->rom_identified_as[0]) lm_appendf(out, size, "Identified as: %s\n", m->rom_identified_as);
    if (req[0]) lm_appendf(out, size, "Required: %s\n", req);
    if (m->rom_verdict_detail[0]) lm_appendf(out, size, "%s\n", m->rom_verdict_detail);
    // Measured from the buffer, so unlike the headline's result this is the length really stored,
    // even when the report was cut.
    return int(std::strlen(out));
}

// ---- Persistence --------------------------------------------------------------------------

void lm_persist_setup_sidecars(LauncherModel* m) {
    if (!m) return;
    // Null stands for "no choice" and reaches write_one_line, which then removes the sidecar
    // instead of writing an empty one.
    const char* game = m->rom_path[0] ? m->rom_path : nullptr;
    const char* bios = m->uses_bios && m->settings.bios_path[0] ? m->settings.bios_path : nullptr;
    std::string disc_value = game ? game : "";
    if (m->disc_count > 1) {
        std::string joined;
        for (int i = 0; i < m->disc_count; ++i) {
            // The separator is added even when a disc has no path, so line positions keep matching
            // disc numbers: three discs give two line breaks.
            if (i) joined += '\n';
            if (m->discs) joined += launcher_model_disc_path(m, i);
        }
        // The 2 extra bytes leave room for the newline that write_one_line adds and a terminator.
        // If the list is too long or no disc is ready, disc.cfg keeps the single game path.
        if (joined.size() + 2 <= kDiscLinesMax && lm_discs_ready_count(m) > 0) disc_value = joined;
    }
    if (!m->skip_sidecar_files) {
        // The empty entry is the current folder. The folders may coincide, in which case the same
        // content is simply written again.
        std::vector<std::string> folders{""};
        folders.push_back(program_folder());
        if (m->relaunch_path[0]) {
            const std::string f = folder_of(m->relaunch_path);
            if (f.size() < 1024) folders.push_back(f);
        }
        for (const std::string& f : folders) {
            lm_write_sidecar_in_dir(f.c_str(), "rom.cfg", game);
            lm_write_sidecar_in_dir(f.c_str(), "disc.cfg", disc_value.c_str());
            lm_write_sidecar_in_dir(f.c_str(), "bios.cfg", bios);
        }
    }
    // The callbacks run even when sidecar files are skipped. A set of several discs falls back to
    // the single-path callback if the host gave no disc callback.
    if (m->disc_count > 1 && m->persist_setup_discs) {
        const char* paths[kLauncherMaxDiscs] = {};
        const int count = m->disc_count < kLauncherMaxDiscs ? m->disc_count : kLauncherMaxDiscs;
        // Slots past count are filled with "" rather than left null, so the host can read the
        // whole array as strings.
        for (int i = 0; i < kLauncherMaxDiscs; ++i) paths[i] = i < count && m->discs ? launcher_model_disc_path(m, i) : "";
        m->persist_setup_discs(m->persist_setup_user, paths, count, bios ? bios : "");
    } else if (m->persist_setup) {
        m->persist_setup(m->persist_setup_user, game ? game : "", bios ? bios : "");
    }
}

namespace {

// The first line of each cache candidate that holds one, in order: fn gets
// the line and says whether to stop.
template <class Fn>
void each_cached_line(const char* cache_name, Fn fn) {
    char candidates[2][1100];
    safe_copy(candidates[0], sizeof candidates[0], cache_name);
    const std::string exe_dir = program_folder();
    const bool second = lm_cache_candidate_path(exe_dir.c_str(), cache_name, candidates[1], sizeof candidates[1]);
    // The name as given comes first, then the one beside the program. A file that is missing or
    // has a blank first line is passed over, so the second candidate can still answer.
    for (int i = 0; i < (second ? 2 : 1); ++i) {
        FILE* f = std::fopen(candidates[i], "rb");
        if (!f) continue;
        char line[1024] = {};
        const bool got = std::fgets(line, sizeof line, f) != nullptr;
        std::fclose(f);
        if (!got) continue;
        size_t n = std::strlen(line);
        while (n && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
        // line is a local buffer, so fn must copy what it wants to keep. Lines over 1023 bytes
        // arrive cut.
        if (n && fn(line)) return;
    }
}

}  // namespace

// Reports a remembered file that is gone. Both outcomes stop the search, so only the first
// candidate that holds a line decides, unlike lm_try_cached_rom_name, which moves on past a
// missing file.
bool lm_cached_missing_name(const char* cache_name, char* out, size_t out_size) {
    if (out && out_size) out[0] = '\0';
    if (!nonempty(cache_name) || !out || out_size == 0) return false;
    bool found = false;
    each_cached_line(cache_name, [&](const char* line) {
        if (file_opens(line)) return true;  // this one is there after all
        safe_copy(out, out_size, line);
        found = true;
        return true;
    });
    return found;
}

bool lm_try_cached_rom_name(const char* cache_name, char* out, size_t out_size) {
    if (out && out_size) out[0] = '\0';
    if (!nonempty(cache_name) || !out || out_size == 0) return false;
    bool found = false;
    each_cached_line(cache_name, [&](const char* line) {
        if (!file_opens(line)) return false;  // gone since: the next candidate may still hold one
        safe_copy(out, out_size, line);
        found = true;
        return true;
    });
    return found;
}

void lm_persist_cart_rom(LauncherModel* m) {
    // Only a single cartridge choice outside the setup wizard is remembered here; several discs
    // and disc media are left out.
    if (!m || m->setup_wizard_enabled || m->disc_count > 1 || disc_media(m) || !m->rom_path[0]) return;
    if (!file_opens(m->rom_path)) return;
    // When there is something to verify against, only a verified file is remembered, so a wrong
    // dump is not offered at the next start. Without any fingerprint, a file that opens is enough.
    if (launcher_model_rom_has_fingerprint(m) && !launcher_model_rom_verified(m)) return;
    char full[1024];
    if (!realpath(m->rom_path, full)) safe_copy(full, sizeof full, m->rom_path);
    const char* name = nonempty(m->rom_cache_name) ? m->rom_cache_name : "rom.cfg";
    const std::string exe_dir = program_folder();
    char there[1100];
    write_one_line(name, full);
    // When the name carries its own path or the program folder is empty, the candidate equals
    // name, and the comparison avoids writing the same file twice.
    if (lm_cache_candidate_path(exe_dir.c_str(), name, there, sizeof there) && std::strcmp(there, name) != 0)
        write_one_line(there, full);
}
