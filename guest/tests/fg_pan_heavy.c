/* The panning grid with its heavy stretch (see fg_pan.c). */
#define FG_PAN_HEAVY 1
#include "fg_pan.c"
