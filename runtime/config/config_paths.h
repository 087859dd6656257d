// Path services shared by the configuration readers and start-up.
//
// Every relative path in game.toml and in a BIOS profile is resolved against
// the project root with host_resolve; start-up uses the same functions for
// the command line and its path caches, so there is one definition of
// "absolute" and one BIOS-file matcher in the program.
#pragma once
#include <filesystem>
#include <string>

namespace TolvaneV4 {

// True when the path is absolute on this host: it has a root name and a root
// directory (C:\x), begins with two separators and a non-separator (a network
// share), or is absolute by the platform's own rule (/x on POSIX).
bool host_path_is_absolute(const std::filesystem::path& p);

// The path unchanged when absolute, else base joined with it; a result that
// is still relative is made absolute against the current directory. No
// lexical normalisation; filesystem errors propagate as exceptions.
std::filesystem::path host_resolve(const std::filesystem::path& base, const std::filesystem::path& p);

// The file stem, cut to the part after its last '-', in ASCII upper case
// ("bios/scph-7502.bin" gives "7502"). Empty stem, empty token.
std::string bios_model_token(const std::filesystem::path& p);

// Folder scan for a BIOS image: the first regular file of the folder listing
// whose lower-cased extension is ".bin" or ".rom" and whose model token equals
// the wanted one. Empty when the token is empty or nothing matches; listing
// errors are swallowed.
std::filesystem::path resolve_bios_rom(const std::string& wanted_token, const std::filesystem::path& folder);

}  // namespace TolvaneV4
