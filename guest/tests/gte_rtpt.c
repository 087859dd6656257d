/*
 * GTE perspective transform from guest code: loads a camera into the control
 * registers, three vertices into V0-V2, runs RTPT and checks the screen and
 * depth FIFOs, the depth-cue result and FLAG against values worked out by
 * hand. Then pushes through SXYP and runs AVSZ3 and NCLIP on the result.
 */
#include "guest/lib/gte_asm.h"
#include "guest/lib/testlib.h"

int main(void) {
  enable_cop2();

  /* Identity rotation, no translation, screen centre (160, 120), H = 1000,
     DQA = 0x100, DQB = 0. */
  CTC2(0x1000, 0);
  CTC2(0, 1);
  CTC2(0x1000, 2);
  CTC2(0, 3);
  CTC2(0x1000, 4);
  CTC2(0, 5);
  CTC2(0, 6);
  CTC2(0, 7);
  CTC2(160u << 16, 24);
  CTC2(120u << 16, 25);
  CTC2(1000, 26);
  CTC2(0x100, 27);
  CTC2(0, 28);

  /* (10, 20, 1000), (-30, 40, 1000), (50, -60, 2000). */
  MTC2(0x0014000Au, 0);
  MTC2(1000, 1);
  MTC2(0x0028FFE2u, 2);
  MTC2(1000, 3);
  MTC2(0xFFC40032u, 4);
  MTC2(2000, 5);

  COP2(0x0280030); /* RTPT */

  check_eq("rtpt_sxy0", MFC2(12), 0x008C00AAu); /* (170, 140) */
  check_eq("rtpt_sxy1", MFC2(13), 0x00A00082u); /* (130, 160) */
  check_eq("rtpt_sxy2", MFC2(14), 0x005A00B9u); /* (185, 90): d = 0x8000 */
  check_eq("rtpt_sxyp", MFC2(15), 0x005A00B9u);
  check_eq("rtpt_sz1", MFC2(17), 1000);
  check_eq("rtpt_sz3", MFC2(19), 2000);
  check_eq("rtpt_mac0", MFC2(24), 0x800000u);
  check_eq("rtpt_ir0", MFC2(8), 0x800);
  check_eq("rtpt_ir2", MFC2(10), 0xFFFFFFC4u); /* -60, sign-extended */
  check_eq("rtpt_flag", CFC2(31), 0);

  /* AVSZ3 with ZSF3 = 0x155: 0x155 * 4000 >> 12 = 333. */
  CTC2(0x155, 29);
  COP2(0x158002D);
  check_eq("avsz3_otz", MFC2(7), 333);

  /* NCLIP over the projected triangle:
     170*(160-90) + 130*(90-140) + 185*(140-160) = 11900 - 6500 - 3700. */
  COP2(0x1400006);
  check_eq("nclip_mac0", MFC2(24), 1700);

  /* A push through SXYP moves the FIFO down. */
  MTC2(0x00010002u, 15);
  check_eq("sxyp_push_sxy0", MFC2(12), 0x00A00082u);
  check_eq("sxyp_push_sxy2", MFC2(14), 0x00010002u);
  return 0;
}
