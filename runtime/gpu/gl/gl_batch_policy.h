// Which textured-batch blend code a primitive takes, and whether it must be
// drawn alone. Two policies: "LLE" gives every semi-transparent mode its own
// batch and draws each such primitive alone unless texture banks batch it;
// "HLE" lets opaque primitives and modes 0, 1 and 3 share one batch (the
// textured program blends each primitive by its own mode). This build
// classifies with "HLE".
#pragma once

// mode: console blend mode 0..3, or -1 for an opaque primitive. Returns the
// batch blend code (-1 opaque, 0..3 one console mode, 4 per-primitive modes
// by dual-source blending); *flush_after is set to 1 when the primitive must
// be drawn in a batch of its own.
int gl_batch_policy_lle(int mode, int check_mask, int bank_batchable, int* flush_after);
int gl_batch_policy_hle(int mode, int check_mask, int bank_batchable, int* flush_after);
int gl_batch_classify(int mode, int check_mask, int bank_batchable, int* flush_after);
// "HLE".
const char* gl_batch_policy_name();
