// The interpreter that runs the code generator and the cmake that builds
// the title: from explicit variables (SELKHAR_PYTHON, PYTHON, CMAKE), from
// the active toolchain pack, and from the machine's own installation. The
// app-store stubs of Python, which open the store instead of running a
// script, are never taken from a variable, a query or a pack.
//
// State: g_python and g_cmake of setup_host.h (a full path, or a bare name
// found on the host's PATH). Runs on the launcher thread or the background
// job, like the rest of the host.
#pragma once
#include <cstddef>
#include <string>

int find_python();
int find_toolchain_python();
// 1 with the interpreter in the folder (bin/python3, else bin/python) in
// *out, cut to cap characters.
int python_exe_under_py_root(const std::string& folder, std::string* out, size_t cap);
// 1 for a path in an app store's Python places.
int python_path_is_store(const std::string& path);
int find_cmake();
