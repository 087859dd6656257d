// The other consoles' peripherals and extras (see launcher_extras.h).
#include "launcher/launcher_extras.h"

#include "launcher/binds/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "runtime/platform/platform_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

// Applies the player's choices for peripherals, save files and passwords to the model's settings
// and to files on disk. Most setters change only the settings record, and many do nothing unless
// the host offered the feature. Work on save files reads what it needs first and keeps a backup
// before the save is replaced or removed. Transfer pak details are derived data: lm_tpak_inspect
// builds them again whenever a ROM or save path is set. A committed password is read back from its
// file, so the text in the model shows what was stored.
const char kLmQzvPassMagic[8] = {'Q', 'Z', 'V', 'P', 'A', 'S', 'S', 0};

namespace {

constexpr int kPassVersion = 1;

// Taking the array by reference gives the template its size, so the cut always fits the field. The
// result is always terminated, and null gives an empty string.
template <size_t N>
void copy_cut(char (&dst)[N], const char* src) {
    std::snprintf(dst, N, "%s", src ? src : "");
}

// Blanks and tabs around the text dropped, at most N - 1 characters kept.
template <size_t N>
void copy_trimmed(char (&dst)[N], const char* src) {
    dst[0] = 0;
    if (!src) return;
    const char* b = src;
    while (*b == ' ' || *b == '\t') ++b;
    const char* e = b + std::strlen(b);
    while (e > b && (e[-1] == ' ' || e[-1] == '\t')) --e;
    // The cut comes after the trimming, so leading blanks use up none of the field's room.
    const size_t n = std::min(static_cast<size_t>(e - b), N - 1);
    std::memcpy(dst, b, n);
    dst[n] = 0;
}

// A file counts as existing only when it can be opened for reading.
bool file_exists(const char* path) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

// The save kept as "<save>.bak" before it is replaced or removed; false when
// an existing save could not be kept (the caller then leaves it alone).
bool keep_backup(const char* save_path) {
    // With no save there is nothing to keep; this counts as success, so a first import can go
    // ahead.
    if (!file_exists(save_path)) return true;
    std::string data;
    if (!plat_file_read_all(save_path, &data)) return false;
    // There is a single backup per save: "game.srm" goes to "game.srm.bak", over the one made
    // before.
    return plat_file_replace(std::string(save_path) + ".bak", data.data(), data.size());
}

// Each step multiplies by 33, mixes in the next digit and keeps eight bits, so a digit's place
// matters as well as its value. Digits starting 1, 2 give 0x9B, then 0xF9. Records already stored
// fail to decode if this formula changes.
uint8_t pass_check(const uint8_t digits[12]) {
    unsigned c = digits[0] ^ 0x9Au;
    for (int i = 1; i < 12; ++i) c = ((c * 33u) ^ digits[i]) & 0xFFu;
    return static_cast<uint8_t>(c & 0xFFu);
}

// Twelve digits 1..8 with only blanks, tabs, line breaks and '-' between
// them; false for anything else.
bool parse_pass_digits(const char* text, uint8_t digits[12]) {
    if (!text) return false;
    int n = 0;
    for (const char* p = text; *p; ++p) {
        const char c = *p;
        if (c >= '1' && c <= '8') {
            // A thirteenth digit makes the whole text invalid; the test also keeps the write below
            // inside the array.
            if (n == 12) return false;
            // Digits are kept as numbers: '3' becomes 3, the form that the record and its check
            // byte use.
            digits[n++] = static_cast<uint8_t>(c - '0');
        } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '-') {
            return false;
        }
    }
    return n == 12;
}

// The limit follows the player count and the multitap setting, so a port accepted now can be
// refused after either changes.
bool port_ok(const LauncherModel* m, int port) { return m && port >= 0 && port < launcher_model_pak_ports(m); }

// Does not check the port; callers must have done so. Bytes and flag are cleared together so that
// old details can't be taken for current ones.
void clear_port_info(LauncherModel* m, int port) {
    std::memset(m->tpak_info[port], 0, sizeof m->tpak_info[port]);
    m->tpak_info_valid[port] = false;
}

}  // namespace

// ---- Audio device, battery save, MSU-1, display extras ---------------------------------

void launcher_model_set_audio_device(LauncherModel* m, const char* name) {
    if (m) copy_cut(m->settings.audio_device, name);
}

const char* launcher_model_audio_device_label(const LauncherModel* m) {
    if (!m || !m->settings.audio_device[0]) return "(system default)";
    return m->settings.audio_device;
}

void launcher_model_import_sram(LauncherModel* m, const char* path) {
    if (!m || !m->sram_path || !m->sram_path[0] || !path || !path[0]) return;
    std::string data;
    // The new data is read before the backup is made, so an unreadable source leaves both the save
    // and its older backup as they were.
    if (!plat_file_read_all(path, &data)) return;
    if (!keep_backup(m->sram_path)) return;
    plat_file_replace(m->sram_path, data.data(), data.size());
}

void launcher_model_clear_sram(LauncherModel* m) {
    // Without a save file this ends early, and a backup from an earlier removal stays in place.
    if (!m || !m->sram_path || !m->sram_path[0] || !file_exists(m->sram_path)) return;
    if (!keep_backup(m->sram_path)) return;
    std::remove(m->sram_path);
}

void launcher_model_toggle_msu1(LauncherModel* m) {
    // Any value other than 0 counts as on and becomes 0.
    if (m && m->msu1_offered) m->settings.msu1_enabled = m->settings.msu1_enabled ? 0 : 1;
}

void launcher_model_set_msu1_dir(LauncherModel* m, const char* path) {
    if (m) copy_cut(m->settings.msu1_dir, path);
}

void launcher_model_toggle_integer_scale(LauncherModel* m) {
    if (m && m->integer_scale_offered) m->settings.integer_scale = m->settings.integer_scale ? 0 : 1;
}

void launcher_model_toggle_hdpack(LauncherModel* m) {
    if (m && m->hdpack_offered) m->settings.hdpack_enabled = m->settings.hdpack_enabled ? 0 : 1;
}

void launcher_model_set_hdpack_dir(LauncherModel* m, const char* path) {
    if (m) copy_cut(m->settings.hdpack_dir, path);
}

// ---- Solar sensor --------------------------------------------------------------------------

void launcher_model_set_solar_zip(LauncherModel* m, const char* text) {
    // " 10115 " is stored as "10115"; null empties the field.
    if (m && m->solar_offered) copy_trimmed(m->settings.solar_zip, text);
}

void launcher_model_set_solar_country(LauncherModel* m, const char* text) {
    if (m && m->solar_offered) copy_trimmed(m->settings.solar_country, text);
}

void launcher_model_set_solar_source(LauncherModel* m, int value) {
    if (m && m->solar_offered) m->settings.solar_source = value ? 1 : 0;
}

void launcher_model_set_solar_manual_step(LauncherModel* m, int value) {
    // Values outside the range go to its nearest end: 12 becomes 8 and -1 becomes 0.
    if (m && m->solar_offered) m->settings.solar_manual_step = std::clamp(value, 0, 8);
}

void launcher_model_set_solar_full_sun(LauncherModel* m, int value) {
    if (m && m->solar_offered) m->settings.solar_full_sun = std::clamp(value, 300, 1200);
}

// ---- Light gun and virtual stylus ---------------------------------------------------------

namespace {

// Call it after the model's flag has flipped, since it passes on the new state. With host binds
// only the switch that changed is written to the settings, with off as -1; otherwise both states
// go to the binds module together.
void zapper_changed(LauncherModel* m, bool mouse_changed) {
    if (m->host_binds) {
        const bool on = mouse_changed ? m->zapper_mouse : m->zapper_crosshair;
        (mouse_changed ? m->settings.zapper_mouse : m->settings.zapper_crosshair) = on ? 1 : -1;
        return;
    }
    launcher_binds_set_zapper(m->zapper_mouse ? 1 : 0, m->zapper_crosshair ? 1 : 0);
}

}  // namespace

void launcher_model_toggle_zapper_mouse(LauncherModel* m) {
    if (!m || !m->zapper_offered) return;
    m->zapper_mouse = !m->zapper_mouse;
    zapper_changed(m, true);
}

void launcher_model_toggle_zapper_crosshair(LauncherModel* m) {
    if (!m || !m->zapper_offered) return;
    m->zapper_crosshair = !m->zapper_crosshair;
    zapper_changed(m, false);
}

bool launcher_model_virtual_stylus_available(const LauncherModel* m) { return m && m->virtual_stylus_offered; }

bool launcher_model_virtual_stylus_enabled(const LauncherModel* m) {
    // Only a negative setting means off, so 0 counts as on.
    return m && m->virtual_stylus_offered && m->settings.virtual_stylus >= 0;
}

void launcher_model_toggle_virtual_stylus(LauncherModel* m) {
    if (!m || !m->virtual_stylus_offered) return;
    // From 0 the first toggle gives -1, because 0 was already on; after that it moves between 1
    // and -1.
    m->settings.virtual_stylus = m->settings.virtual_stylus < 0 ? 1 : -1;
}

// ---- Transfer paks ----------------------------------------------------------------------------

int launcher_model_pak_ports(const LauncherModel* m) {
    if (!m) return 0;
    // A maximum of 0 players is treated as one.
    int players = std::clamp(m->max_players, 1, 8);
    // Without the multitap this console keeps two ports, however many players the game allows.
    if (m->profile && !std::strcmp(m->profile->id, "psx") && players > 2 && !m->settings.multitap) players = 2;
    // A profile with pak support goes by players alone: eight players give four ports, and
    // tpak_ports is not read.
    if (m->profile && m->profile->tpak_supported) return std::clamp(players, 0, 4);
    // Otherwise the smaller count decides: four players with tpak_ports at 2 give two ports, and
    // tpak_ports at 0 gives none.
    return std::clamp(std::min(players, static_cast<int>(m->tpak_ports)), 0, 4);
}

// The settings record holds one pak state for all ports (1 on, -1 off, 0
// automatic); the ROM paths are per port.
int launcher_model_tpak_enabled(const LauncherModel* m, int port) {
    if (!port_ok(m, port)) return 0;
    if (m->settings.tpak_enabled > 0) return 1;
    if (m->settings.tpak_enabled < 0) return 0;
    // In the automatic state each port answers for itself: it is on when it has a ROM path.
    return m->settings.tpak_rom[port][0] ? 1 : 0;
}

void launcher_model_toggle_tpak(LauncherModel* m, int port) {
    if (!port_ok(m, port)) return;
    // The new state applies to every port. If port 0 is on automatically through its ROM, toggling
    // it stores -1, and the other ports read off as well.
    m->settings.tpak_enabled = launcher_model_tpak_enabled(m, port) ? -1 : 1;
}

void lm_tpak_inspect(LauncherModel* m, int port) {
    // Checks against the fixed port count, not the ports now offered, so a port hidden by the
    // player count can still be inspected.
    if (!m || port < 0 || port >= kLauncherTpakPorts) return;
    // Cleared before anything can fail, so each early return leaves the port without details
    // instead of with those of an earlier ROM.
    clear_port_info(m, port);
    // The model's pointer is cast without a check: it must come from a function with exactly this
    // signature.
    const auto fn = reinterpret_cast<LauncherTpakInspectFn>(m->tpak_inspect);
    const char* rom = m->settings.tpak_rom[port];
    if (!fn || !rom[0]) return;
    // An empty save path reaches the callback as null.
    const char* save = m->settings.tpak_save[port][0] ? m->settings.tpak_save[port] : nullptr;
    // The callback fills a local buffer, so a failed call leaves no half-written details in the
    // model.
    uint8_t info[kLauncherTpakInfoBytes] = {};
    if (!fn(rom, save, info)) return;
    std::memcpy(m->tpak_info[port], info, sizeof info);
    m->tpak_info_valid[port] = true;
}

void launcher_model_set_tpak_rom(LauncherModel* m, int port, const char* path) {
    if (!port_ok(m, port)) return;
    copy_cut(m->settings.tpak_rom[port], path);
    // Choosing a ROM switches the paks on even after an explicit off; an empty path leaves the
    // state alone.
    if (m->settings.tpak_rom[port][0]) m->settings.tpak_enabled = 1;
    lm_tpak_inspect(m, port);
}

void launcher_model_set_tpak_save(LauncherModel* m, int port, const char* path) {
    if (!port_ok(m, port)) return;
    copy_cut(m->settings.tpak_save[port], path);
    // The save path is an input of the inspection too, so the details are built again.
    lm_tpak_inspect(m, port);
}

void launcher_model_clear_tpak(LauncherModel* m, int port) {
    if (!port_ok(m, port)) return;
    m->settings.tpak_rom[port][0] = 0;
    m->settings.tpak_save[port][0] = 0;
    // Back to automatic: this port now reads off for want of a ROM, while another port that has
    // one reads on.
    m->settings.tpak_enabled = 0;
    clear_port_info(m, port);
}

// ---- Game passwords ---------------------------------------------------------------------------

bool lm_qzv_pass_encode(const uint8_t digits[12], uint8_t out[kLmQzvPassRecordBytes]) {
    // All digits are checked before the first write, so a refusal leaves `out` untouched. The
    // magic takes bytes 0 to 7, the version byte 8, the digits bytes 9 to 20 and the check value
    // byte 21.
    for (int i = 0; i < 12; ++i)
        if (digits[i] < 1 || digits[i] > 8) return false;
    std::memcpy(out, kLmQzvPassMagic, 8);
    out[8] = kPassVersion;
    std::memcpy(out + 9, digits, 12);
    out[21] = pass_check(digits);
    return true;
}

bool lm_qzv_pass_decode(const uint8_t record[kLmQzvPassRecordBytes], uint8_t digits[12]) {
    if (std::memcmp(record, kLmQzvPassMagic, 8) || record[8] != kPassVersion) return false;
    for (int i = 0; i < 12; ++i)
        if (record[9 + i] < 1 || record[9 + i] > 8) return false;
    // The check value is worked out again from the stored digits; `digits` is written only after
    // every test has passed.
    if (record[21] != pass_check(record + 9)) return false;
    std::memcpy(digits, record + 9, 12);
    return true;
}

namespace {

// A negative offset means the start of the file.
long pass_offset(const LauncherModel* m) { return m->password_offset < 0 ? 0 : m->password_offset; }

}  // namespace

void launcher_model_password_reload(LauncherModel* m) {
    if (!m) return;
    // Emptied first, so a missing file or a record that does not decode leaves no old password on
    // show.
    m->password_text[0] = 0;
    // The sidecar takes precedence: when it is set but holds no valid record, the text file is not
    // tried.
    if (m->password_sidecar_path && m->password_sidecar_path[0]) {
        std::FILE* f = std::fopen(m->password_sidecar_path, "rb");
        if (!f) return;
        uint8_t rec[kLmQzvPassRecordBytes];
        uint8_t d[12];
        // A file that ends before the whole record fails here through the byte count.
        const bool ok = std::fseek(f, pass_offset(m), SEEK_SET) == 0 && std::fread(rec, 1, sizeof rec, f) == sizeof rec;
        std::fclose(f);
        if (!ok || !lm_qzv_pass_decode(rec, d)) return;
        // Shown in groups of four, such as "1234-5678-1234", a form that parse_pass_digits accepts
        // again.
        std::snprintf(m->password_text, sizeof m->password_text, "%u%u%u%u-%u%u%u%u-%u%u%u%u", d[0], d[1], d[2], d[3],
                      d[4], d[5], d[6], d[7], d[8], d[9], d[10], d[11]);
        return;
    }
    if (!m->password_path || !m->password_path[0]) return;
    std::FILE* f = std::fopen(m->password_path, "rb");
    if (!f) return;
    char line[128] = {};
    if (std::fgets(line, sizeof line, f)) {
        // Both characters of a CR LF ending are removed, so the break does not become part of the
        // password.
        size_t n = std::strlen(line);
        while (n && (line[n - 1] == '\r' || line[n - 1] == '\n')) line[--n] = 0;
        copy_cut(m->password_text, line);
    }
    std::fclose(f);
}

void launcher_model_password_commit(LauncherModel* m, const char* text) {
    if (!m) return;
    if (m->password_sidecar_path && m->password_sidecar_path[0]) {
        uint8_t digits[12];
        uint8_t rec[kLmQzvPassRecordBytes];
        // Text that is not a full password stops here: neither the file nor the shown password
        // changes.
        if (!parse_pass_digits(text, digits) || !lm_qzv_pass_encode(digits, rec)) return;
        // The sidecar may be the game's own save file: its other bytes stay,
        // it grows with zeros to the size the game expects, and the new
        // contents replace it whole.
        std::string data;
        // An existing file that can't be read ends the commit. Going on with empty data would
        // replace the game's save with little more than zeros.
        if (file_exists(m->password_sidecar_path) && !plat_file_read_all(m->password_sidecar_path, &data)) return;
        const size_t min_size = m->password_min_size > 0 ? static_cast<size_t>(m->password_min_size) : 2048;
        const size_t off = static_cast<size_t>(pass_offset(m));
        // The file must hold the record as well as reach its minimum size. With the default of
        // 2048, offset 100 gives 2048, while offset 4096 gives 4096 plus the record.
        const size_t want = std::max(min_size, off + kLmQzvPassRecordBytes);
        // Only ever lengthens the data; a larger save keeps its size.
        if (data.size() < want) data.resize(want, '\0');
        std::memcpy(&data[off], rec, sizeof rec);
        plat_file_replace(m->password_sidecar_path, data.data(), data.size());
    } else if (m->password_path && m->password_path[0]) {
        // Null text is stored as an empty line, which reads back as no password.
        std::string line = text ? text : "";
        line += '\n';
        plat_file_replace(m->password_path, line.data(), line.size());
    }
    // Reading back also brings the text into its standard form: "1234 5678 1234" returns with
    // dashes.
    launcher_model_password_reload(m);
}
