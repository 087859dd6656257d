// Textured-batch classification (see gl_batch_policy.h). Subtraction and
// check-mask drawing cannot share per-primitive blending, so they keep the
// console mode as the batch's blend code under both policies.
#include "runtime/gpu/gl/gl_batch_policy.h"

int gl_batch_policy_lle(int mode, int check_mask, int bank_batchable, int* flush_after) {
  const int code = mode < 0 ? -1 : (check_mask || mode == 2) ? mode : 4;
  if (flush_after) *flush_after = mode >= 0 && !bank_batchable ? 1 : 0;
  return code;
}

int gl_batch_policy_hle(int mode, int check_mask, int bank_batchable, int* flush_after) {
  if (!check_mask && mode != 2) {
    if (flush_after) *flush_after = 0;
    return 4;
  }
  return gl_batch_policy_lle(mode, check_mask, bank_batchable, flush_after);
}

int gl_batch_classify(int mode, int check_mask, int bank_batchable, int* flush_after) {
  return gl_batch_policy_hle(mode, check_mask, bank_batchable, flush_after);
}

const char* gl_batch_policy_name() { return "HLE"; }
