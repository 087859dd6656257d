// Render-pass transactions are not part of this build (see gl_pass.h).
#include "runtime/gpu/gl/gl_pass.h"

int pass_journal_snapshot(int, int, int, int, int) { return 0; }
