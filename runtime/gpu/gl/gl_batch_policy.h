// Which textured-batch blend code a primitive takes, and whether it must be
// drawn alone.
#pragma once

// mode: console blend mode 0..3, or -1 for an opaque primitive. Returns the
// batch blend code (-1 opaque, 0..3 one console mode, 4 per-primitive modes
// by dual-source blending); *flush_after is set to 1 when the primitive must
// be flushed right after it is appended.
int gl_batch_classify(int mode, int check_mask, int bank_batchable, int* flush_after);
