// The folder the overlay program tests run the player's executable from: a
// link to it (a hard link or a copy), and game.toml of the overlay test title with the overlay cache
// on (extra lines of [runtime] appended). Returns the folder of the title's
// gcc-tier shards in the cache beside the link.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "runtime/config/config_loader.h"
#include "runtime/overlay/overlay_shard_abi.h"
#include "tests/guest_run.h"

inline std::filesystem::path overlay_program_folder(const std::filesystem::path& dir, const std::string& runtime_extra) {
  namespace fs = std::filesystem;
  fs::remove_all(dir);
  fs::create_directories(dir);
  chmod(dir.c_str(), 0700);
  kestrova_place_program(KESTROVA_PROGRAM, dir / "kestrova");
  std::ofstream(dir / "game.toml") << "[game]\nname = \"T\"\nid = \"OVL_TEST\"\nexe = \"TITLE.EXE\"\n"
                                      "load_address = \"80010000\"\nentry_pc = \"80010000\"\ntext_size = \"1000\"\n"
                                      "stack_base = \"801FFF00\"\n[recompiler]\nseeds = \"seeds.txt\"\n"
                                      "[runtime]\noverlay_cache = true\n"
                                   << runtime_extra;
  const auto game = TolvaneV4::load_game_config(dir / "game.toml");
  char tag[64];
  snprintf(tag, sizeof tag, "cg%u_%08x_gc%08x_f0", kOverlayCodegenVersion, kOverlayCodegenHash,
           TolvaneV4::overlay_codegen_config_hash(game));
  return dir / "cache" / "OVL_TEST" / "gcc" / kOverlayArchTag / tag;
}
