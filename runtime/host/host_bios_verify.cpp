// The launcher's BIOS check (see host_bios_verify.h).
#include "runtime/host/host_bios_verify.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "runtime/checksum/crc32.h"
#include "runtime/overlay/psx_bios_files.h"
#include "runtime/overlay/psx_bios_backend.h"
#include "runtime/overlay/psx_bios_module.h"
#include "runtime/platform/platform_file.h"

namespace {

constexpr long long kBiosBytes = 524288;

std::string g_exe_dir;
bool g_generation_possible = false;

// The image this title's build expects: the first known retail image
// (SCPH-1001), named by its file as the setup wizard asks for it.
const KnownBiosImage& expected_image() { return psx_known_bios_images[0]; }
std::string expected_file_name() { return std::string(expected_image().module_id) + ".BIN"; }

void say(VelmorLauncherCBiosVerify* out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void say(VelmorLauncherCBiosVerify* out, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(out->status_text, sizeof out->status_text, fmt, ap);
    va_end(ap);
}

// A non-bundled backend compiled into the program for this image, or null.
const BiosBackendDesc* compiled_backend(uint32_t crc, uint32_t size) {
    for (uint32_t i = 0; i < psx_bios_builtin_registry_count; ++i) {
        const BiosBackendDesc* b = psx_bios_builtin_registry[i];
        if (b && b->image && !b->image->bundled && b->image->size == size && b->image->crc32 == crc) return b;
    }
    return nullptr;
}

// A backend registered for this image while the program runs (a module
// prepared or loaded this run).
bool registered_backend(uint32_t crc, uint32_t size) {
    for (uint32_t i = 0; BiosBackendDesc* b = psx_bios_registry_at(i); ++i)
        if (b->image && !b->image->bundled && b->image->size == size && b->image->crc32 == crc) return true;
    return false;
}

// A BIOS ROM's header: the kernel's build date in BCD at 0x100 (YYYYMMDD,
// little-endian) and its maker's name in ASCII from 0x108.
bool has_bios_header(const std::string& rom) {
    if (rom.size() < 0x110) return false;
    uint32_t date = 0;
    std::memcpy(&date, rom.data() + 0x100, 4);
    for (int i = 0; i < 8; ++i)
        if (((date >> (4 * i)) & 0xF) > 9) return false;
    const uint32_t year = date >> 16, month = (date >> 8) & 0xFF, day = date & 0xFF;
    if (year < 0x1990 || year > 0x2099 || month < 0x01 || month > 0x12 || day < 0x01 || day > 0x31) return false;
    for (size_t i = 0x108; i < 0x10C; ++i)
        if (rom[i] < 0x20 || rom[i] > 0x7E) return false;
    return true;
}

void verify_no_path(VelmorLauncherCBiosVerify* out) {
    if (psx_bios_bundled()) {
        out->usable = 1;
        say(out, "Using bundled OpenBIOS.");
    } else if (g_generation_possible) {
        out->usable = 1;
        say(out, "OpenBIOS will be emitted on Generate & rebuild (optional: pick %s). Play uses build-release/ after "
                 "rebuild.",
            expected_file_name().c_str());
    } else {
        say(out, "PlayStation BIOS required (%s).", expected_file_name().c_str());
    }
}

void verify_file(const char* path, VelmorLauncherCBiosVerify* out) {
    std::string file = resolve_bios_path(path, g_exe_dir).string();
    int64_t size = 0;
    if (file.empty() || !plat_file_stat(file, &size, nullptr)) {
        say(out, "BIOS file not found.");
        return;
    }
    if (size != kBiosBytes) {
        say(out, "BIOS must be exactly %lld bytes (got %lld). Use %s.", kBiosBytes, static_cast<long long>(size),
            expected_file_name().c_str());
        return;
    }
    std::string bytes;
    if (!plat_file_read_all(file, &bytes) || static_cast<long long>(bytes.size()) != kBiosBytes) {
        say(out, "Failed to read BIOS file.");
        return;
    }
    const uint32_t crc = crc32_compute(bytes.data(), bytes.size());
    const uint32_t n = static_cast<uint32_t>(bytes.size());
    const char* label = psx_bios_module_known_id(crc, n);
    if (const BiosBackendDesc* b = compiled_backend(crc, n)) {
        out->usable = 1;
        say(out, "%s (CRC OK).", label ? label : b->image->image_id);
        return;
    }
    if (label) {
        if (registered_backend(crc, n) || psx_bios_module_is_cached(file.c_str(), g_exe_dir.c_str())) {
            out->usable = 1;
            say(out, "%s (CRC OK, ready).", label);
        } else if (psx_bios_module_supported(g_exe_dir.c_str())) {
            out->needs_prepare = 1;
            say(out, "%s (CRC OK). Prepare it once for this build (about a minute); then it is ready every launch.",
                label);
        } else if (g_generation_possible) {
            out->needs_prepare = 1;
            say(out, "This BIOS is not compiled into the current build. Generate & rebuild to switch (or use "
                     "OpenBIOS).");
        } else {
            say(out, "This BIOS is not compiled into this build and cannot be added to it. Use one this build "
                     "accepts, or clear the field for OpenBIOS.");
        }
        return;
    }
    // No backend knows the image: the session runs it in the interpreter,
    // which only makes sense for a BIOS ROM. Any other file of that size
    // (a disc track, a save, random bytes) would give a black window.
    if (!has_bios_header(bytes)) {
        say(out, "Not a PlayStation BIOS image: it has no kernel date and maker name. Choose your console's BIOS "
                 "dump, or use OpenBIOS.");
        return;
    }
    out->usable = 1;
    out->warning = 1;
    say(out, "CRC32 %08X (this build expects %s, CRC32 %08X).", crc, expected_image().label, expected_image().crc32);
}

}  // namespace

void ae_bios_verify_set_host(const char* exe_dir, bool generation_possible) {
    g_exe_dir = exe_dir ? exe_dir : "";
    g_generation_possible = generation_possible;
}

int ae_bios_verify(const char* path, VelmorLauncherCBiosVerify* out) {
    if (!out) return 0;
    std::memset(out, 0, sizeof *out);
    try {
        if (!path || !*path) verify_no_path(out);
        else verify_file(path, out);
    } catch (const std::exception& e) {
        std::memset(out, 0, sizeof *out);
        say(out, "BIOS check failed: %s", e.what());
    } catch (...) {
        std::memset(out, 0, sizeof *out);
        say(out, "BIOS check failed.");
    }
    return 1;
}
