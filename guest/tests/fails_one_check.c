/*
 * A guest test program with one failing check: its DONE line reports
 * fail=1, so a headless run that exits on DONE must end with status 1.
 */
#include "guest/lib/testlib.h"

int main(void) {
  check_eq("passes", 2, 2);
  check_eq("fails_on_purpose", 1, 2);
  return 0;
}
