// Names of the debug commands whose handlers are not part of this build.
// Tools written for the full command set send them; each one answers
// "<name> is not available in this build" instead of "unknown command", so
// a tool can tell a command it may use elsewhere from a misspelt one. A
// name moves out of this table when its handler joins one of the command
// tables; the dispatcher looks the handlers up first, so a name left in both
// places still runs its handler.
#include "runtime/debug/debug_internal.h"

#include <cstring>

namespace {

// Every command of the full set has its handler in this build.
const char* const kUnbuiltCommands[] = {
    nullptr,
};

}  // namespace

bool debug_command_unbuilt(const char* name) {
  if (!name || !*name) return false;
  for (const char* const* n = kUnbuiltCommands; *n; ++n)
    if (std::strcmp(name, *n) == 0) return true;
  return false;
}
