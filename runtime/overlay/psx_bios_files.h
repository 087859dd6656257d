// BIOS image files as the netplay offers see them: which registered backend
// a file on disk is (by size and CRC-32), the path a BIOS option names, the
// launcher's remembered choice in its "bios.cfg" sidecar and a retail image
// lying near the executable.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

struct BiosBackendDesc;

// The registered backend whose image size and CRC-32 equal the file's, or
// null (also for a missing or unreadable file). The file's CRC and size go
// to the optional outputs whenever it could be read.
BiosBackendDesc* bios_backend_for_file(const std::filesystem::path& path, uint32_t* crc_out, uint32_t* size_out);
// The BIOS option resolved: an existing file made absolute; a bare name
// looked up in the folder and its "bios" subfolder; a relative path searched
// upward from the folder. Empty when nothing fits.
std::filesystem::path resolve_bios_path(const std::string& option, const std::string& exe_dir);
// The one-line path stored in folder/name (trailing blanks cut), or empty.
std::filesystem::path read_cached_path(const std::string& folder, const char* name);
// A file in the folder or its "bios" or "BIOS" subfolder that is a
// registered selectable (retail) backend's image; empty when none is.
std::filesystem::path discover_retail_bios_near(const std::string& folder);
