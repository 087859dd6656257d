// Program start-up. Session start-up is not linked into this build yet, so
// the program says how it is meant to be run and exits.
#include <cstdio>

int host_main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    std::fprintf(stderr,
                 "usage: kestrova [disc.cue|disc.chd|program.exe] [bios.bin] [--disc PATH] [--bios PATH]\n"
                 "                [--game game.toml] [--renderer software|opengl|vulkan] [--headless]\n"
                 "                [--debug-port N] [--memcard-dir DIR] [--window-title TEXT]\n"
                 "tolvane: this build has no session start-up yet; nothing to run.\n");
    return 0;
}
