// Entry hook of the text translation; no tables are loaded in this build.
#include "runtime/text/text_xlate.h"

void text_xlate_on_dispatch(CPUState*, uint32_t) {}
