// Process entry of the program. All of start-up lives in runtime/host; until it
// is linked in, the program only says how it is meant to be run.
#include <cstdio>

#if defined(KESTROVA_HAVE_HOST)
int host_main(int argc, char** argv);
int main(int argc, char** argv) { return host_main(argc, argv); }
#else
int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  fprintf(stderr,
          "usage: kestrova [disc.cue|disc.chd|program.exe] [bios.bin] [--disc PATH] [--bios PATH]\n"
          "                [--game game.toml] [--renderer software|opengl|vulkan] [--headless]\n"
          "                [--debug-port N] [--memcard-dir DIR] [--window-title TEXT]\n"
          "tolvane: this build has no session start-up yet; nothing to run.\n");
  return 0;
}
#endif
