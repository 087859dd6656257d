// Dynamic loading of native modules (overlay shards, BIOS modules, mod plugins).
#pragma once
#include <string>

struct PlatLibrary;

// Loads a shared library; null on failure with the loader's message in *err.
PlatLibrary* plat_dl_open(const std::string& path, std::string* err = nullptr);
// Looks up an exported symbol; null when absent.
void* plat_dl_symbol(PlatLibrary* lib, const char* name);
void plat_dl_close(PlatLibrary* lib);
