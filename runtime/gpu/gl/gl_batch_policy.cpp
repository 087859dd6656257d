// Textured-batch classification. Subtraction and check-mask drawing cannot
// share per-primitive blending, so they keep the console mode as the batch's
// blend code; everything else shares code 4.
#include "runtime/gpu/gl/gl_batch_policy.h"

int gl_batch_classify(int mode, int check_mask, int bank_batchable, int* flush_after) {
  int code;
  int alone = 0;
  if (check_mask || mode == 2) {
    code = mode;
    if (mode >= 0 && !bank_batchable) alone = 1;
  } else {
    code = 4;
  }
  if (flush_after) *flush_after = alone;
  return code;
}
