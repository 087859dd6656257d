/*
 * Shell screens and the small text renderer they use (also available to
 * the devices for their own messages).
 */
#ifndef KESTROVA_BIOS_SHELL_H
#define KESTROVA_BIOS_SHELL_H

#include <stdint.h>

/* Resets the GPU to 320x240 and clears the screen to a BGR colour. */
void shell_screen_begin(uint32_t bgr);
/* Turns the display on. */
void shell_screen_show(void);
/* Draws upper-case text with the 5x7 font, each font pixel scale x scale. */
void shell_text(const char *s, uint32_t x, uint32_t y, uint32_t scale, uint32_t bgr);
uint32_t shell_text_width(const char *s, uint32_t scale);
/* Waits for n vertical blanks by polling I_STAT. */
void shell_wait_vblanks(uint32_t n);

/* The title screen; returns 0 to let the boot go on. The boot reaches it
   through the dispatcher, so the boot skip can answer in its place. */
int bios_shell_entry(void);
/* The "no disc" screen, shown for the given number of vertical blanks. */
void shell_no_disc(uint32_t vblanks);

#endif
