// The start-up overlay worker: everything native overlay code needs, set up
// on a thread of its own while start-up goes on. It resolves where overlay
// captures are stored and switches capture on with its history, opens the
// native shard cache, seeds the native blocklist, finds the overlay
// toolchain beside the executable, builds the compile command (an argument
// list, one argument per path), configures the compile job and autocapture
// and installs the code provider. Start-up joins it before the guest runs.
//
// Toolchain layout, in "overlay_toolchain" beside the executable: the
// interpreter python/python, the script compile_overlays.py, the code
// generator tolvane-game, the runtime headers include/ (with
// overlay_codegen_hash.h), tcc/tcc and the optional compiler.txt naming a gcc.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct OverlayWorkerInputs {
  std::string exe_path;     // argument 0 of the program
  std::string project_dir;  // the folder game.toml's paths resolve against
  std::string game_id;
  std::string game_toml;    // "" when start-up has none
  bool capture_history = false;
  std::string persist_dir;  // project-relative, "" when unset
  uint32_t config_hash = 0;
  std::vector<uint32_t> native_block;
  std::string backend;
  bool has_cmd = false, has_cmd_tcc = false;
  std::vector<std::string> cmd, cmd_tcc;
};

// Runs the worker; throws std::runtime_error("overlay capture path exceeds
// runtime limit") when the capture store is refused twice.
void overlay_worker_run(const OverlayWorkerInputs& in);

// The capture store: PSX_OVERLAY_CAPTURES or PSX_OVERLAY_CAPTURE_ROOT (from
// the environment, else from the first .tolvane.env/.env file that sets one),
// else overlay_captures.json beside the executable.
std::string overlay_capture_store_resolve(const std::string& project_dir, const std::string& exe_dir,
                                          const std::string& game_id);

// The built compile command for a tier ("gcc" or "tcc").
struct OverlayToolchainPaths {
  std::string folder, interpreter, script, generator, include, tcc, gcc;
};
OverlayToolchainPaths overlay_toolchain_paths(const std::string& exe_dir);
std::vector<std::string> overlay_worker_built_command(const char* tier, const OverlayToolchainPaths& t,
                                                      const std::string& captures, const std::string& game_toml,
                                                      const std::string& cache_dir, bool cps);
