/*
 * The second program of the BIOS file test: started by the first one with
 * LoadExec, it reports that it runs and ends the test.
 */
#include "guest/lib/testlib.h"

int main(void) {
  guest_pass("child_ran");
  return 0;
}
