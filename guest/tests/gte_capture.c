/*
 * Perspective transforms for projection capture: four times over, the
 * program signals the host, loads the camera the host left at CAMERA, and
 * projects one vertex with RTPS and three with RTPT from one call site,
 * storing the screen positions in RESULTS. The host captures, pairs and
 * replays around the signals.
 */
#include "guest/lib/gte_asm.h"
#include "guest/lib/testlib.h"

#define CAMERA 0x80100000u  /* 9 int16 rotation, pad, 3 int32 translation */
#define SIGNAL 0x80100040u  /* the step the program is about to run */
#define ACK 0x80100044u     /* the host has prepared that step */
#define RESULTS 0x80100100u /* per step: SXY of RTPS, then SXY0-2 of RTPT */

static void wait_host(uint32_t step) {
  guest_write32(SIGNAL, step);
  while (guest_read32(ACK) != step) {
  }
}

/* No calls inside: the return-address register stays the call site's. */
static void __attribute__((noinline)) project(uint32_t step) {
  volatile uint32_t *cam = (volatile uint32_t *)CAMERA;
  volatile uint32_t *out = (volatile uint32_t *)(RESULTS + step * 16u);
  CTC2(cam[0], 0);
  CTC2(cam[1], 1);
  CTC2(cam[2], 2);
  CTC2(cam[3], 3);
  CTC2(cam[4] & 0xFFFFu, 4);
  CTC2(cam[5], 5);
  CTC2(cam[6], 6);
  CTC2(cam[7], 7);
  MTC2(0x00100020u, 0); /* (32, 16, 0) */
  MTC2(0, 1);
  COP2(0x0180001); /* RTPS */
  out[0] = MFC2(14);
  MTC2(0x0014000Au, 0); /* (10, 20, 0), (-30, 40, 0), (50, -60, 0) */
  MTC2(0, 1);
  MTC2(0x0028FFE2u, 2);
  MTC2(0, 3);
  MTC2(0xFFC40032u, 4);
  MTC2(0, 5);
  COP2(0x0280030); /* RTPT */
  out[1] = MFC2(12);
  out[2] = MFC2(13);
  out[3] = MFC2(14);
}

int main(void) {
  enable_cop2();
  CTC2(160u << 16, 24);
  CTC2(120u << 16, 25);
  CTC2(1000, 26);
  for (uint32_t step = 1; step <= 4; step++) {
    wait_host(step);
    project(step);
  }
  wait_host(5);
  return 0;
}
