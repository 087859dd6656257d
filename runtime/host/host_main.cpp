// Program start-up. The full session start-up (disc, window, audio) is not
// linked into this build yet; a PS-X EXE given on the command line runs
// headless through the direct start, anything else prints how the program
// is meant to be run.
#include <cstdio>
#include <cstring>

#include "runtime/host/host_direct_start.h"

static void usage() {
    std::fprintf(stderr,
                 "usage: kestrova [disc.cue|disc.chd|program.exe] [bios.bin] [--disc PATH] [--bios PATH]\n"
                 "                [--game game.toml] [--renderer software|opengl|vulkan] [--headless]\n"
                 "                [--debug-port N] [--memcard-dir DIR] [--window-title TEXT]\n");
}

int host_main(int argc, char** argv) {
    const char* positional[2] = {nullptr, nullptr};
    const char* bios = nullptr;
    int npos = 0;
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (strcmp(a, "--bios") == 0 && i + 1 < argc) {
            bios = argv[++i];
        } else if (strncmp(a, "--", 2) == 0) {
            // Options of the full start-up; a value-taking one skips its value.
            static const char* const kWithValue[] = {"--disc", "--game", "--renderer", "--debug-port",
                                                     "--memcard-dir", "--window-title"};
            for (const char* o : kWithValue)
                if (strcmp(a, o) == 0 && i + 1 < argc) i++;
        } else if (npos < 2) {
            positional[npos++] = a;
        }
    }
    if (positional[0] && host_is_psx_exe(positional[0]))
        return host_direct_start(positional[0], bios ? bios : positional[1]);
    usage();
    std::fprintf(stderr, "tolvane: this build has no session start-up yet; nothing to run.\n");
    return 0;
}
