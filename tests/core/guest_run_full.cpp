// The fully linked twin of test_core_alone: the same in-process runs of the
// guest programs named on the command line, with the layers above the core
// linked (save states, rewind, the self-check, netplay, the mod runtime, the
// debug server) and their hooks filled at start-up. Prints the hooks line,
// then one line per program (guest_run_line).
#include <cstdio>
#include <string>

#include "net/netplay/netplay.h"
#include "runtime/debug/debug_server.h"
#include "runtime/mods/mod_runtime.h"
#include "runtime/state/savestate.h"
#include "tests/core/guest_run.h"

int main(int argc, char** argv) {
  // Each line leaves in one write, after its run: the guest's own printing
  // (standard error) never lands inside one.
  static char out_buffer[1 << 16];
  std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
  // One query of each module links it, and with it its fill of the hooks.
  const int idle = savestate_pending() + psx_rewind_enabled() + psx_selfcheck_enabled() + psx_netplay_active() +
                   (psx_mod_function_entry_active() ? 1 : 0) + debug_server_is_connected();
  std::printf("%s idle=%d\n", guest_hooks_line().c_str(), idle);
  std::fflush(stdout);
  for (int i = 1; i < argc; i++) {
    std::string path = argv[i];
    std::string name = path.substr(path.find_last_of('/') + 1);
    std::printf("%s\n", guest_run_line(name.c_str(), guest_run_program(path, 400)).c_str());
    std::fflush(stdout);
  }
  return 0;
}
