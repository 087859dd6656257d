// Small text and path helpers of start-up, the input files and the launcher.
#pragma once
#include <cstddef>
#include <string>

// Directory of the running executable from its program path ("" when the
// path has no directory part).
std::string exe_dir_from_argv(const std::string& program_path);
// Copy without leading and trailing white space (space, tab, CR, LF, VT, FF).
std::string trim_copy(const std::string& text);
// The first line of the file (at most size - 1 characters) without trailing
// tabs, line ends and spaces; true when anything remains.
bool read_line_file(const std::string& path, std::string* out, size_t size);
