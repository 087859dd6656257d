// Game options: values a title keeps only in guest RAM (its own options
// screen, say) that the runtime carries from one run to the next.
//
// game_options.toml beside game.toml declares them; a small values file in
// the writable-state folder holds them. Start-up reads the declarations with
// load_game_options, hands them to game_options_configure (which reads the
// values file once) and registers game_options_save_now for process exit.
// While the guest runs, translated code storing an option's initial value
// asks psx_game_option_store for the value to store. Everything runs on the
// emulation thread; the field table is plain module state.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace TolvaneV4 {

struct GameOptionDef {
  std::string name;
  uint32_t addr = 0;
  int size = 1;  // bytes, 1 or 2
  uint32_t init_store_pc = 0;
  bool has_range = false;
  int64_t min = 0;
  int64_t max = 0;
};

// The [[option]] declarations in file order; an absent file gives none.
// Throws std::runtime_error (or the TOML library's error) on the first fault.
std::vector<GameOptionDef> load_game_options(const std::filesystem::path& path);

}  // namespace TolvaneV4

constexpr int kGameOptionsMaxFields = 32;
constexpr int kGameOptionsFormatVersion = 1;

// Replaces the field table and reads the values file at path. mins and maxs
// may be null (no range). Returns count when path is null/empty or count is
// not positive, 0 when the values file cannot be opened, else the number of
// values accepted from it.
int game_options_configure(const char* path, const uint32_t* addrs, const uint8_t* sizes, const char* const* names,
                           const int32_t* mins, const int32_t* maxs, int count);
// The value to store at addr: the saved one for the field there, else value.
uint32_t psx_game_option_store(uint32_t addr, uint32_t value);
// Writes the values file from guest RAM (at process exit).
void game_options_save_now();
// The state as JSON into buf (snprintf semantics); returns its length.
int game_options_debug_json(char* buf, size_t cap);
