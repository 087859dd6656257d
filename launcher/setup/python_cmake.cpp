// Python and cmake discovery (see python_cmake.h).
#include "launcher/setup/python_cmake.h"

#include <cctype>

#include "launcher/setup/setup_child.h"
#include "launcher/setup/setup_host.h"
#include "launcher/setup/setup_paths.h"
#include "launcher/setup/toolchain.h"
#include "runtime/platform/platform_process.h"

namespace {

// Settles which Python and which cmake the host uses by trying sources in a fixed order and
// stopping at the first that passes: variables, then the toolchain pack, then the machine itself.
// A global is set only once a candidate has passed its checks, so a failed search leaves the
// earlier value in place. The last resort of both searches is a bare name found on PATH, stored
// without its folder.
constexpr size_t kToolMaxChars = 511;
constexpr size_t kStoreCheckChars = 1099;

bool usable_interpreter(const std::string& path) {
    return !path.empty() && path.size() <= kToolMaxChars && host_is_file(path) && !python_path_is_store(path);
}

bool take_python(const std::string& path) {
    if (!usable_interpreter(path)) return false;
    g_python = path;
    return true;
}

std::string parent_of(const std::string& path) {
    std::string d;
    return dirname_copy(&d, kHostToolPathMaxChars, path) ? d : std::string();
}

}  // namespace

int python_path_is_store(const std::string& path) {
    std::string lower = path.substr(0, kStoreCheckChars);
    for (char& c : lower) c = char(std::tolower((unsigned char)c));
    return lower.find("windowsapps") != std::string::npos || lower.find("pythonsoftwarefoundation") != std::string::npos
               ? 1
               : 0;
}

int python_exe_under_py_root(const std::string& folder, std::string* out, size_t cap) {
    // A Windows pack keeps python.exe in this folder itself; a pack of this
    // platform has the usual bin/ layout.
    for (const char* rel : {"bin/python3", "bin/python"}) {
        std::string p;
        if (join_path(&p, folder, rel) && host_entry_exists(p) && !host_is_dir(p)) {
            *out = p.substr(0, cap);
            return 1;
        }
    }
    return 0;
}

int find_toolchain_python() {
    std::string bin, py_root, python;
    if (!resolve_toolchain_bin(&bin)) return 0;
    // The pack keeps python beside bin: /packs/a/bin leads to /packs/a/python, then to
    // /packs/a/python/bin/python3.
    if (!join_path(&py_root, parent_of(bin), "python") || !host_is_dir(py_root)) return 0;
    if (!python_exe_under_py_root(py_root, &python, kToolMaxChars)) return 0;
    g_python = python;
    return 1;
}

int find_python() {
    if (take_python(host_env_get("SELKHAR_PYTHON"))) return 1;
    if (take_python(host_env_get("PYTHON"))) return 1;
    if (find_toolchain_python()) return 1;
    // The machine's interpreter, asked where it lives (the Windows "py -3"
    // launcher is "python3" here).
    for (const char* exe : {"python3", "python"}) {
        std::string line;
        // sys.executable names the file behind the command, and it still has to pass take_python;
        // an empty or over-long answer moves on to the next name.
        if (capture_cmd_first_line({exe, "-c", "import sys; print(sys.executable)"}, &line) && take_python(line))
            return 1;
    }
    // Last, a bare name that the host's PATH finds, resolved when the
    // generator starts.
    const std::string path = host_env_get("PATH");
    for (const char* exe : {"python3", "python"})
        if (!plat_path_search(exe, path.c_str()).empty()) {
            g_python = exe;
            return 1;
        }
    return 0;
}

int find_cmake() {
    // A CMAKE value that is not an existing file of at most 511 characters is passed over without
    // a message, and the search goes on.
    const std::string v = host_env_get("CMAKE");
    if (!v.empty() && v.size() <= kToolMaxChars && host_is_file(v)) {
        g_cmake = v;
        return 1;
    }
    std::string bin, p;
    if (resolve_toolchain_bin(&bin) && join_path(&p, bin, "cmake") && p.size() <= kToolMaxChars && host_is_file(p)) {
        g_cmake = p;
        return 1;
    }
    const std::string path = host_env_get("PATH");
    if (!plat_path_search("cmake", path.c_str()).empty()) {
        g_cmake = "cmake";
        return 1;
    }
    return 0;
}
