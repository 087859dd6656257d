// Host memory: committing fixed-size storage up front.
//
// The always-on diagnostic rings are large static or once-allocated arrays.
// The system hands their pages out only when first written, so a ring that
// fills slowly makes the resident size creep for minutes of play. Committing
// such a ring when its owner starts makes the footprint reached at start-up
// and flat afterwards: a later rise of the resident size is then a leak.
#pragma once
#include <cstddef>

// Makes every page of [p, p + bytes) resident and writable now. The contents
// are unchanged. Best effort: on failure the pages come later, as before.
void plat_memory_commit(void* p, size_t bytes);
