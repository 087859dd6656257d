// Country flags from the flag sheet: one picture of 26 x 26 equal cells, the
// row the first letter of the country code (A at the top), the column the
// second (A at the left). A cell whose pixels are all transparent counts as
// absent. Without a sheet, flag pairs go to the colour emoji font and the
// launcher's tables show codes in brackets. UI thread only.
#pragma once
#include <cstddef>

#include "launcher/velmor_emoji.h"

// 1 when the picture at path was taken (width and height each at least 26
// and divisible by 26); 0 keeps the previous sheet.
int velmor_emoji_flags_load(const char* path);
// 1 while a sheet is loaded.
int velmor_emoji_flags_available();
// Drops the sheet (tests, and the launcher's teardown).
void velmor_emoji_flags_unload();
// 1 when both are letters (either case) and the sheet holds their cell.
int velmor_emoji_flags_has(char first, char second);
// 1 when the text is exactly two regional indicators (8 bytes); their
// letters, upper case, go to *first and *second.
int velmor_emoji_flags_code(const char* text, size_t length, char* first, char* second);
// The flag at pixel_height pixels high, as wide as the cell's aspect asks
// (rounded to nearest). 1 and the RGBA image on success.
int velmor_emoji_flags_render(char first, char second, int pixel_height, VelmorEmojiImage* out);
