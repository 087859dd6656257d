// Stand-in dialog programs for the native picker tests: "zenity" and
// "kdialog" shell scripts in a folder of their own that becomes the test's
// whole PATH. Each records its arguments (one a line, in args.txt beside it)
// and answers as told: "path" prints the answer file's text and ends with 0,
// "cancel" ends with 1, "crash" kills itself with SIGSEGV. Both print a
// toolkit-like warning on standard error first, which must never reach the
// answer.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct DialogStandins {
    std::filesystem::path dir;
    std::string old_path;
    bool had_path = false;
    explicit DialogStandins(const std::vector<std::string>& programs = {"zenity"}) {
        static int n = 0;
        dir = std::filesystem::temp_directory_path() /
              ("kestrova_dialogs_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        for (const std::string& p : programs) {
            const std::filesystem::path f = dir / p;
            std::ofstream(f) << "#!/bin/sh\n"
                                "PATH=/usr/bin:/bin\n"
                                "d=$(dirname \"$0\")\n"
                                ": > \"$d/args.txt\"\n"
                                "printf '%s\\n' \"$(basename \"$0\")\" >> \"$d/args.txt\"\n"
                                "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$d/args.txt\"; done\n"
                                "echo 'Gtk-WARNING **: no accessibility bus' >&2\n"
                                "mode=$(cat \"$d/mode\" 2>/dev/null)\n"
                                "case \"$mode\" in\n"
                                "  cancel) exit 1 ;;\n"
                                "  crash) kill -SEGV $$ ;;\n"
                                "  *) cat \"$d/answer\"; printf '\\n'; exit 0 ;;\n"
                                "esac\n";
            ::chmod(f.c_str(), 0755);
        }
        const char* p = std::getenv("PATH");
        had_path = p != nullptr;
        if (p) old_path = p;
        setenv("PATH", dir.c_str(), 1);
    }
    ~DialogStandins() {
        if (had_path) setenv("PATH", old_path.c_str(), 1);
        else unsetenv("PATH");
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    void answer(const std::string& path) {
        std::ofstream(dir / "mode") << "path";
        std::ofstream(dir / "answer") << path;
    }
    void mode(const std::string& m) { std::ofstream(dir / "mode") << m; }
    // The recorded arguments (program name first); empty when nothing ran.
    std::vector<std::string> args() const {
        std::vector<std::string> out;
        std::ifstream f(dir / "args.txt");
        for (std::string l; std::getline(f, l);) out.push_back(l);
        return out;
    }
    void forget() { std::filesystem::remove(dir / "args.txt"); }
};
