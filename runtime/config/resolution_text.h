// The text form of a resolution value: the keywords the settings, the
// environment and the built-in resolution mod accept ("native", "720p",
// "4k", "display", "auto", "2x", ...; or a number of display lines 2..8640)
// and the label each preset shows. Pure text: the host's video settings and
// the mod runtime read it alike. See host_video.h for what a value means.
#pragma once

// 1 and *out set when text is a keyword (any case) or a line count; 0 else.
int psx_ir_parse(const char* text, int* out);
const char* psx_ir_label(int value);  // the keyword table's label, or null
