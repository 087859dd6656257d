// Small text and path helpers of session start-up.
#pragma once
#include <string>

// Directory of the running executable from its program path ("" when the
// path has no directory part).
std::string exe_dir_from_argv(const std::string& program_path);
// Copy without leading and trailing white space (space, tab, CR, LF, VT, FF).
std::string trim_copy(const std::string& text);
