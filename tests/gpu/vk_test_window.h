// An X display on an Xvfb the test starts itself with a 640x480 window that
// takes Vulkan, on Mesa's lavapipe; shut down with the renderer.
#pragma once
#include <SDL.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "runtime/gpu/vk/vk_renderer.h"
#include "runtime/platform/sdl3_layer.h"
#include "tests/xvfb_display.h"

struct VkWindow {
  Xvfb x;
  SDL_Window* window = nullptr;
  std::string why;
  explicit VkWindow(const char* icd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", bool vulkan = true) {
    if (x.display.empty()) {
      why = x.why;
      return;
    }
    setenv("DISPLAY", x.display.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("VK_ICD_FILENAMES", icd, 1);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
      why = SDL_GetError();
      return;
    }
    window = sdl3::CreateWindow("vk", 640, 480, vulkan ? uint32_t(sdl3::kWindowCreateVulkan) : 0u);
    if (!window) why = SDL_GetError();
  }
  ~VkWindow() {
    vk_renderer_shutdown();
    if (window) sdl3::DestroyWindow(window);
    SDL_Quit();
  }
};

