// Helper of the moderation-list test: loads moderation.ini from the folder
// given, says "ready", then moves the account "toggle" between the ignored
// and blocked sections for ever, saving the file at every move, until the
// test kills it.
#include <cstdio>

#include "net/lobby/velmor_moderation.h"

int main(int argc, char** argv) {
  if (argc < 2 || velmor_moderation_load(argv[1]) < 0) return 2;
  std::printf("ready %d\n", velmor_moderation_count());
  std::fflush(stdout);
  for (int level = 1;; level = 3 - level)
    if (velmor_moderation_set("toggle", "", level) != 0) return 3;
}
