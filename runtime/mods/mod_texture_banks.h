// Mod texture banks: 16-bit texel images by id (1..65535) that the OpenGL
// renderer samples in place of VRAM for a draw that names one.
#pragma once

#include <cstdint>

// Asked once for an id that has no pixels when a renderer needs them; it
// answers by storing the bank (or not). Never re-entered.
using ModTextureBankProvider = void (*)(uint32_t bank_word, void* user);
// Told which ids' renderer textures to drop (first id, count).
using ModTextureBankForget = void (*)(uint32_t first, uint32_t count);

// Copies width*height texels for the id (low 16 bits); 0 for id 0, null
// pixels or a size below 1.
int mod_texture_bank_store(uint32_t id, const uint16_t* pixels, int width, int height);
void mod_texture_bank_set_provider(ModTextureBankProvider provider, void* user);
// The bank's texels and size; null when a pointer is null, the id is 0 or
// the bank is still missing after the provider (if any, and not already
// running) was asked.
const uint16_t* mod_texture_bank_pixels(uint32_t bank_word, int* width, int* height);
// Bank batching (off unless a mod switches it on).
void mod_texture_bank_set_batching(int on);
// The renderer's drop for its bank textures, called when the store empties.
void mod_texture_banks_set_forget_handler(ModTextureBankForget forget);
// Plan uninstall: the store, provider and switch are reset and the renderer
// forgets every bank texture.
void mod_texture_banks_clear();
