// The other consoles' peripherals and extras that the launcher model
// carries: transfer paks, game passwords, battery saves, MSU-1, integer
// scaling and HD packs, the solar sensor, the light gun, the virtual stylus
// and the audio device. Each group is gated by its offer in the game
// information (a flag or a path); an operation of a group the host does not
// offer changes nothing. The PlayStation host offers none of them, so under
// "psx" they stay dormant.
//
// Game passwords of a sidecar record: 22 bytes at the host's offset, the
// magic "QZVPASS\0", version 1, the 12 digits (each 1..8) and a check byte
// (first digit XOR 0x9A, then for each further digit times 33 XOR the
// digit, low 8 bits). Any other record reads as no password.
//
// Main thread only; every operation takes the model first and ignores a
// null model.
#pragma once
#include <cstdint>

struct LauncherModel;

// The host's transfer-pak inspection: fills the 152-byte info record from
// the Game Boy ROM (and save, null when none); non-zero on success.
typedef int (*LauncherTpakInspectFn)(const char* rom_path, const char* save_path, void* info);

// The sidecar record's magic, 8 bytes with its zero.
extern const char kLmQzvPassMagic[8];
constexpr int kLmQzvPassRecordBytes = 22;

// ---- Audio device, battery save, MSU-1, display extras ---------------------------------

// At most 127 characters; null counts as empty (the system default).
void launcher_model_set_audio_device(LauncherModel* model, const char* name);
// The device name, or "(system default)".
const char* launcher_model_audio_device_label(const LauncherModel* model);
// Copies the chosen file onto the battery save, keeping an existing save as
// "<save>.bak" first. Needs a battery-save path and a source path.
void launcher_model_import_sram(LauncherModel* model, const char* path);
// Keeps an existing save as "<save>.bak" and removes it.
void launcher_model_clear_sram(LauncherModel* model);
void launcher_model_toggle_msu1(LauncherModel* model);
void launcher_model_set_msu1_dir(LauncherModel* model, const char* path);
void launcher_model_toggle_integer_scale(LauncherModel* model);
void launcher_model_toggle_hdpack(LauncherModel* model);
void launcher_model_set_hdpack_dir(LauncherModel* model, const char* path);

// ---- Solar sensor --------------------------------------------------------------------------

// Blanks and tabs around the text are dropped; at most 15 characters.
void launcher_model_set_solar_zip(LauncherModel* model, const char* text);
// The same, at most 7 characters.
void launcher_model_set_solar_country(LauncherModel* model, const char* text);
void launcher_model_set_solar_source(LauncherModel* model, int value);       // 0 live, 1 fixed
void launcher_model_set_solar_manual_step(LauncherModel* model, int value);  // 0..8
void launcher_model_set_solar_full_sun(LauncherModel* model, int value);     // 300..1200

// ---- Light gun and virtual stylus ---------------------------------------------------------

// Flip the model's state; the settings record keeps it when the host keeps
// the bindings (1 on, -1 off), else the binding store's zapper settings do.
void launcher_model_toggle_zapper_mouse(LauncherModel* model);
void launcher_model_toggle_zapper_crosshair(LauncherModel* model);
bool launcher_model_virtual_stylus_available(const LauncherModel* model);
bool launcher_model_virtual_stylus_enabled(const LauncherModel* model);
void launcher_model_toggle_virtual_stylus(LauncherModel* model);

// ---- Transfer paks (ports 0..3) -----------------------------------------------------------

// Pak ports the screens offer (0..4): the player count (2 on the PlayStation
// with more than two players while the multitap is off), limited by the
// host's pak ports unless the profile always offers paks. 0 for null.
int launcher_model_pak_ports(const LauncherModel* model);
// The accessory of a pak port: 1 Transfer Pak, 0 none (ports outside the
// offered ones included). A zero setting follows whether the port has a ROM.
int launcher_model_tpak_enabled(const LauncherModel* model, int port);
void launcher_model_toggle_tpak(LauncherModel* model, int port);
// A non-empty ROM switches the pak on; both re-inspect the port.
void launcher_model_set_tpak_rom(LauncherModel* model, int port, const char* path);
void launcher_model_set_tpak_save(LauncherModel* model, int port, const char* path);
void launcher_model_clear_tpak(LauncherModel* model, int port);
// Inspects the transfer pak of one port through the host's callback (only
// with a ROM path), keeping the host's info record for the port.
void lm_tpak_inspect(LauncherModel* model, int port);

// ---- Game passwords ---------------------------------------------------------------------------

// Re-reads the game password from its sidecar record or text file into the
// model's password text ("" when none).
void launcher_model_password_reload(LauncherModel* model);
// Stores the password: with a sidecar, exactly 12 digits 1..8 (blanks, tabs,
// line breaks and '-' between them) or nothing is written; without one the
// text as one line of the text file. Ends with a reload.
void launcher_model_password_commit(LauncherModel* model, const char* text);
// The 22-byte record of 12 digits (each 1..8); false for another digit.
bool lm_qzv_pass_encode(const uint8_t digits[12], uint8_t out[kLmQzvPassRecordBytes]);
// The digits of a valid record; false for any other record.
bool lm_qzv_pass_decode(const uint8_t record[kLmQzvPassRecordBytes], uint8_t digits[12]);
