// Mod texture banks: images of 16-bit texels by a 16-bit id that a renderer
// may sample in place of VRAM. Mods hand the pixels over up front or through
// one provider that is asked for a missing id when a draw first needs it.
#include "runtime/mods/mod_texture_banks.h"

#include <cstddef>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runtime/mods/mod_runtime.h"

namespace {
struct Bank {
  std::vector<uint16_t> pixels;
  int width = 0, height = 0;
};
std::unordered_map<uint32_t, Bank> s_banks;
ModTextureBankProvider s_provider = nullptr;
void* s_provider_user = nullptr;
bool s_in_provider = false;
int s_batching = 0;
ModTextureBankForget s_forget = nullptr;
}  // namespace

int mod_texture_bank_store(uint32_t id, const uint16_t* pixels, int width, int height) {
  id &= 0xFFFFu;
  if (id == 0 || !pixels || width < 1 || height < 1) return 0;
  Bank b;
  b.pixels.assign(pixels, pixels + static_cast<size_t>(width) * static_cast<size_t>(height));
  b.width = width;
  b.height = height;
  s_banks[id] = std::move(b);
  return 1;
}

void mod_texture_bank_set_provider(ModTextureBankProvider provider, void* user) {
  s_provider = provider;
  s_provider_user = user;
}

const uint16_t* mod_texture_bank_pixels(uint32_t word, int* width, int* height) {
  if (!width || !height) return nullptr;
  const uint32_t id = word & 0xFFFFu;
  if (id == 0) return nullptr;
  auto it = s_banks.find(id);
  if (it == s_banks.end() && s_provider && !s_in_provider) {
    // A provider that selects or asks for banks itself must not recurse.
    s_in_provider = true;
    s_provider(word, s_provider_user);
    s_in_provider = false;
    it = s_banks.find(id);
  }
  if (it == s_banks.end()) return nullptr;
  *width = it->second.width;
  *height = it->second.height;
  return it->second.pixels.data();
}

void mod_texture_bank_set_batching(int on) { s_batching = on ? 1 : 0; }

int mod_texture_bank_batchable(int bank_selected, int check_mask, int mode) {
  return s_batching && bank_selected && !check_mask && (mode == 0 || mode == 1 || mode == 3) ? 1 : 0;
}

void mod_texture_banks_set_forget_handler(ModTextureBankForget forget) { s_forget = forget; }

void mod_texture_banks_clear() {
  s_banks.clear();
  s_provider = nullptr;
  s_provider_user = nullptr;
  s_batching = 0;
  if (s_forget) s_forget(1, 65535);
}
