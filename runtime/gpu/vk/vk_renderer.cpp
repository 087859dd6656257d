// The Vulkan renderer's context, device, swapchain, render targets and
// presents (see vk_renderer.h).
#include "runtime/gpu/vk/vk_renderer.h"

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "net/netplay/netplay.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/vk/vk_internal.h"
#include "runtime/platform/host_time.h"
#include "runtime/platform/sdl3_layer.h"

namespace {

const uint32_t kBlitVert[] = {
#include "blit.vert.inc"
};
const uint32_t kBlitFrag[] = {
#include "blit.frag.inc"
};
const uint32_t kPackComp[] = {
#include "pack.comp.inc"
};

constexpr int kVramW = 1024, kVramH = 512;
constexpr int kFrames = 2;
constexpr int kMaxSwapImages = 8;
constexpr int kStagingSlots = 16;
constexpr int kReleaseSlots = 1024;
constexpr int kBlitSets = 64;
constexpr int kPipelineCacheSize = 180;
constexpr int kPerfRing = 256;
constexpr int kMaxInstanceExtensions = 16;
constexpr int kMaxPhysicalDevices = 8;
// Pipeline cache keys.
constexpr int kPipeBlit = 0, kPipePack = 1;

#define VK_GLOBAL_FUNCS(X) X(vkCreateInstance)

#define VK_INSTANCE_FUNCS(X)                    \
  X(vkDestroyInstance)                          \
  X(vkEnumeratePhysicalDevices)                 \
  X(vkGetPhysicalDeviceProperties)              \
  X(vkGetPhysicalDeviceQueueFamilyProperties)   \
  X(vkGetPhysicalDeviceMemoryProperties)        \
  X(vkGetPhysicalDeviceFormatProperties)        \
  X(vkGetPhysicalDeviceSurfaceSupportKHR)       \
  X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR)  \
  X(vkGetPhysicalDeviceSurfaceFormatsKHR)       \
  X(vkGetPhysicalDeviceSurfacePresentModesKHR)  \
  X(vkDestroySurfaceKHR)                        \
  X(vkCreateDevice)                             \
  X(vkGetDeviceProcAddr)

#define VK_DEVICE_FUNCS(X)          \
  X(vkDestroyDevice)                \
  X(vkGetDeviceQueue)               \
  X(vkDeviceWaitIdle)               \
  X(vkQueueSubmit)                  \
  X(vkQueueWaitIdle)                \
  X(vkCreateSwapchainKHR)           \
  X(vkDestroySwapchainKHR)          \
  X(vkGetSwapchainImagesKHR)        \
  X(vkAcquireNextImageKHR)          \
  X(vkQueuePresentKHR)              \
  X(vkCreateCommandPool)            \
  X(vkDestroyCommandPool)           \
  X(vkResetCommandPool)             \
  X(vkAllocateCommandBuffers)       \
  X(vkBeginCommandBuffer)           \
  X(vkEndCommandBuffer)             \
  X(vkResetCommandBuffer)           \
  X(vkCreateSemaphore)              \
  X(vkDestroySemaphore)             \
  X(vkCreateFence)                  \
  X(vkDestroyFence)                 \
  X(vkWaitForFences)                \
  X(vkResetFences)                  \
  X(vkCreateImage)                  \
  X(vkDestroyImage)                 \
  X(vkGetImageMemoryRequirements)   \
  X(vkBindImageMemory)              \
  X(vkCreateImageView)              \
  X(vkDestroyImageView)             \
  X(vkCreateBuffer)                 \
  X(vkDestroyBuffer)                \
  X(vkGetBufferMemoryRequirements)  \
  X(vkBindBufferMemory)             \
  X(vkAllocateMemory)               \
  X(vkFreeMemory)                   \
  X(vkMapMemory)                    \
  X(vkUnmapMemory)                  \
  X(vkCreateRenderPass)             \
  X(vkDestroyRenderPass)            \
  X(vkCreateFramebuffer)            \
  X(vkDestroyFramebuffer)           \
  X(vkCreateSampler)                \
  X(vkDestroySampler)               \
  X(vkCreateDescriptorSetLayout)    \
  X(vkDestroyDescriptorSetLayout)   \
  X(vkCreateDescriptorPool)         \
  X(vkDestroyDescriptorPool)        \
  X(vkAllocateDescriptorSets)       \
  X(vkUpdateDescriptorSets)         \
  X(vkCreatePipelineLayout)         \
  X(vkDestroyPipelineLayout)        \
  X(vkCreateShaderModule)           \
  X(vkDestroyShaderModule)          \
  X(vkCreateGraphicsPipelines)      \
  X(vkCreateComputePipelines)       \
  X(vkDestroyPipeline)              \
  X(vkCmdPipelineBarrier)           \
  X(vkCmdCopyBufferToImage)         \
  X(vkCmdCopyImageToBuffer)         \
  X(vkCmdBlitImage)                 \
  X(vkCmdClearColorImage)           \
  X(vkCmdBeginRenderPass)           \
  X(vkCmdEndRenderPass)             \
  X(vkCmdBindPipeline)              \
  X(vkCmdBindDescriptorSets)        \
  X(vkCmdPushConstants)             \
  X(vkCmdSetViewport)               \
  X(vkCmdSetScissor)                \
  X(vkCmdDraw)                      \
  X(vkCmdDispatch)

#define VK_DECLARE(name) PFN_##name name = nullptr;
PFN_vkGetInstanceProcAddr vkGetInstanceProcAddr_ = nullptr;
VK_GLOBAL_FUNCS(VK_DECLARE)
VK_INSTANCE_FUNCS(VK_DECLARE)
VK_DEVICE_FUNCS(VK_DECLARE)
#undef VK_DECLARE

struct Image {
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  int w = 0, h = 0;
};

struct Buffer {
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  void* map = nullptr;
  VkDeviceSize size = 0;
  int busy = 0;
};

struct Frame {
  VkCommandBuffer cmd = VK_NULL_HANDLE;
  Buffer staging;  // the frame's VRAM upload, free once its fence has signalled
  VkSemaphore acquired = VK_NULL_HANDLE, rendered = VK_NULL_HANDLE;
  VkFence fence = VK_NULL_HANDLE;
};

struct Release {
  VkBuffer buffer;
  VkDeviceMemory memory;
  uint64_t after;  // present counter after which it can go
};

struct State {
  SDL_Window* window = nullptr;
  bool library = false;
  VkInstance instance = VK_NULL_HANDLE;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkPhysicalDeviceMemoryProperties memory_props{};
  uint32_t family = 0;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  VkCommandPool pool = VK_NULL_HANDLE, work_pool = VK_NULL_HANDLE;
  VkCommandBuffer work = VK_NULL_HANDLE;
  bool work_open = false;
  Frame frames[kFrames];
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
  VkFormat swap_format = VK_FORMAT_UNDEFINED;
  VkExtent2D extent{};
  int drawable_w = 0, drawable_h = 0;  // the window's pixel size the swapchain was built for
  uint32_t swap_count = 0;
  VkImage swap_images[kMaxSwapImages]{};
  bool swap_can_read = false;
  VkFormat depth_format = VK_FORMAT_UNDEFINED;
  Image vram, raw, depth, scratch, upload;
  VkRenderPass vram_pass = VK_NULL_HANDLE;
  VkFramebuffer vram_fb = VK_NULL_HANDLE;
  VkSampler nearest = VK_NULL_HANDLE;
  VkDescriptorSetLayout dsl_blit = VK_NULL_HANDLE, dsl_pack = VK_NULL_HANDLE;
  VkDescriptorPool desc_pool = VK_NULL_HANDLE;
  VkDescriptorSet blit_sets[kBlitSets]{};
  VkDescriptorSet pack_set = VK_NULL_HANDLE;
  VkPipelineLayout layout_blit = VK_NULL_HANDLE, layout_pack = VK_NULL_HANDLE;
  VkPipeline pipelines[kPipelineCacheSize]{};
  Buffer staging[kStagingSlots];
  Release releases[kReleaseSlots]{};
  int release_count = 0;
  Buffer readback;  // the packed 1x words
  Buffer shot;      // the window image of a capture
  uint64_t present_count = 0;
  uint32_t alloc_count = 0;
  uint64_t alloc_bytes = 0;
  bool ready = false;
  bool recreate = false;
  VkPerfRecord cur{};
};

State s;
int s_scale = 1;
int s_present_mode = 1;
int s_aspect_num = 4, s_aspect_den = 3;
VkPerfRecord s_perf[kPerfRing];
uint64_t s_perf_total = 0;
bool s_capture_next = false;
uint8_t* s_capture_rgb = nullptr;
int s_capture_w = 0, s_capture_h = 0;
bool s_capture_ready = false;

void log_line(const char* what) {
  std::printf("tolvane: vulkan: %s\n", what);
  std::fflush(stdout);
}

int fail(const char* what) {
  log_line(what);
  return 0;
}

uint32_t us_since(uint64_t t0) {
  const uint64_t f = psx_host_perf_frequency();
  return f ? uint32_t((psx_host_perf_counter() - t0) * 1000000ull / f) : 0u;
}

// ---- memory -----------------------------------------------------------------

int find_memory(uint32_t bits, VkMemoryPropertyFlags want) {
  for (uint32_t i = 0; i < s.memory_props.memoryTypeCount; ++i)
    if ((bits & (1u << i)) && (s.memory_props.memoryTypes[i].propertyFlags & want) == want) return int(i);
  return -1;
}

bool allocate(const VkMemoryRequirements& req, VkMemoryPropertyFlags want, VkDeviceMemory* out) {
  int type = find_memory(req.memoryTypeBits, want);
  if (type < 0) return false;
  VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  ai.allocationSize = req.size;
  ai.memoryTypeIndex = uint32_t(type);
  if (vkAllocateMemory(s.device, &ai, nullptr, out) != VK_SUCCESS) return false;
  ++s.alloc_count;
  s.alloc_bytes += req.size;
  return true;
}

bool make_buffer(VkDeviceSize size, VkBufferUsageFlags usage, Buffer* b) {
  VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  bi.size = size;
  bi.usage = usage;
  bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (vkCreateBuffer(s.device, &bi, nullptr, &b->buffer) != VK_SUCCESS) return false;
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(s.device, b->buffer, &req);
  if (!allocate(req, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, &b->memory) ||
      vkBindBufferMemory(s.device, b->buffer, b->memory, 0) != VK_SUCCESS ||
      vkMapMemory(s.device, b->memory, 0, size, 0, &b->map) != VK_SUCCESS) {
    if (b->memory) vkFreeMemory(s.device, b->memory, nullptr);
    vkDestroyBuffer(s.device, b->buffer, nullptr);
    *b = Buffer{};
    return false;
  }
  b->size = size;
  return true;
}

void drop_buffer(Buffer* b) {
  if (b->buffer) vkDestroyBuffer(s.device, b->buffer, nullptr);
  if (b->memory) vkFreeMemory(s.device, b->memory, nullptr);
  *b = Buffer{};
}

void run_releases(bool all) {
  int kept = 0;
  for (int i = 0; i < s.release_count; ++i) {
    Release& r = s.releases[i];
    if (all || r.after < s.present_count) {
      vkDestroyBuffer(s.device, r.buffer, nullptr);
      vkFreeMemory(s.device, r.memory, nullptr);
    } else {
      s.releases[kept++] = r;
    }
  }
  s.release_count = kept;
}

// A host-visible staging buffer of at least size bytes: the smallest free
// one that fits, else a new one in a free slot (or in place of the smallest
// free one, whose old buffer goes to the release list). Busy until the
// work that uses it has finished (staging_settle).
Buffer* staging_get(VkDeviceSize size) {
  Buffer* best = nullptr;
  for (Buffer& b : s.staging)
    if (b.buffer && !b.busy && b.size >= size && (!best || b.size < best->size)) best = &b;
  if (!best) {
    Buffer* slot = nullptr;
    for (Buffer& b : s.staging)
      if (!b.buffer) {
        slot = &b;
        break;
      }
    if (!slot)
      for (Buffer& b : s.staging)
        if (!b.busy && (!slot || b.size < slot->size)) slot = &b;
    if (!slot) return nullptr;
    if (slot->buffer) {
      if (s.release_count >= kReleaseSlots) run_releases(true);
      s.releases[s.release_count++] = Release{slot->buffer, slot->memory, s.present_count};
      *slot = Buffer{};
    }
    if (!make_buffer(size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT, slot)) return nullptr;
    best = slot;
  }
  best->busy = 1;
  return best;
}

void staging_settle() {
  for (Buffer& b : s.staging) b.busy = 0;
}

bool make_image(int w, int h, VkFormat format, VkImageUsageFlags usage, VkImageAspectFlags aspect, Image* img,
                const char* create_err) {
  VkImageCreateInfo ii{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ii.imageType = VK_IMAGE_TYPE_2D;
  ii.format = format;
  ii.extent = {uint32_t(w), uint32_t(h), 1};
  ii.mipLevels = 1;
  ii.arrayLayers = 1;
  ii.samples = VK_SAMPLE_COUNT_1_BIT;
  ii.tiling = VK_IMAGE_TILING_OPTIMAL;
  ii.usage = usage;
  ii.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  ii.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  if (vkCreateImage(s.device, &ii, nullptr, &img->image) != VK_SUCCESS) return fail(create_err);
  VkMemoryRequirements req;
  vkGetImageMemoryRequirements(s.device, img->image, &req);
  if (find_memory(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) < 0) return fail("no device-local memory");
  if (!allocate(req, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, &img->memory) ||
      vkBindImageMemory(s.device, img->image, img->memory, 0) != VK_SUCCESS)
    return fail("vram memory alloc failed");
  VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  vi.image = img->image;
  vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
  vi.format = format;
  vi.subresourceRange = {aspect, 0, 1, 0, 1};
  if (vkCreateImageView(s.device, &vi, nullptr, &img->view) != VK_SUCCESS) return fail(create_err);
  img->w = w;
  img->h = h;
  return true;
}

void drop_image(Image* img) {
  if (img->view) vkDestroyImageView(s.device, img->view, nullptr);
  if (img->image) vkDestroyImage(s.device, img->image, nullptr);
  if (img->memory) vkFreeMemory(s.device, img->memory, nullptr);
  *img = Image{};
}

// ---- one-shot work ------------------------------------------------------------

VkCommandBuffer work_begin() {
  if (!s.work_open) {
    VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(s.work, &bi);
    s.work_open = true;
    ++s.cur.oneshot;
  }
  return s.work;
}

// Submits the open work (no semaphores), waits for the queue and resets the
// pool.
void work_sync() {
  if (!s.work_open) return;
  vkEndCommandBuffer(s.work);
  VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  si.commandBufferCount = 1;
  si.pCommandBuffers = &s.work;
  vkQueueSubmit(s.queue, 1, &si, VK_NULL_HANDLE);
  vkQueueWaitIdle(s.queue);
  vkResetCommandPool(s.device, s.work_pool, 0);
  s.work_open = false;
  staging_settle();
  ++s.cur.submit;
  ++s.cur.sync;
}

void barrier(VkCommandBuffer cmd, VkImage image, VkImageLayout from, VkImageLayout to, VkImageAspectFlags aspect,
             VkAccessFlags src_access, VkAccessFlags dst_access, VkPipelineStageFlags src_stage,
             VkPipelineStageFlags dst_stage) {
  VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  b.srcAccessMask = src_access;
  b.dstAccessMask = dst_access;
  b.oldLayout = from;
  b.newLayout = to;
  b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = image;
  b.subresourceRange = {aspect, 0, 1, 0, 1};
  vkCmdPipelineBarrier(cmd, src_stage, dst_stage, 0, 0, nullptr, 0, nullptr, 1, &b);
}

// Every resident image lives in GENERAL layout; one barrier orders all work
// on them.
void full_barrier(VkCommandBuffer cmd) {
  VkMemoryBarrier m{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
  m.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
  m.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1, &m, 0,
                       nullptr, 0, nullptr);
}

// ---- swapchain ----------------------------------------------------------------

void drop_swapchain() {
  if (s.swapchain) vkDestroySwapchainKHR(s.device, s.swapchain, nullptr);
  s.swapchain = VK_NULL_HANDLE;
  s.swap_count = 0;
}

bool build_swapchain() {
  VkSurfaceCapabilitiesKHR caps;
  if (vkGetPhysicalDeviceSurfaceCapabilitiesKHR(s.physical, s.surface, &caps) != VK_SUCCESS)
    return fail("vkCreateSwapchainKHR failed");
  uint32_t nf = 0;
  vkGetPhysicalDeviceSurfaceFormatsKHR(s.physical, s.surface, &nf, nullptr);
  VkSurfaceFormatKHR formats[64];
  nf = std::min(nf, 64u);
  vkGetPhysicalDeviceSurfaceFormatsKHR(s.physical, s.surface, &nf, formats);
  if (nf == 0) return fail("vkCreateSwapchainKHR failed");
  VkSurfaceFormatKHR format = formats[0];
  for (uint32_t i = 0; i < nf; ++i)
    if (formats[i].format == VK_FORMAT_B8G8R8A8_UNORM && formats[i].colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR)
      format = formats[i];
  uint32_t nm = 0;
  vkGetPhysicalDeviceSurfacePresentModesKHR(s.physical, s.surface, &nm, nullptr);
  VkPresentModeKHR modes[16];
  nm = std::min(nm, 16u);
  vkGetPhysicalDeviceSurfacePresentModesKHR(s.physical, s.surface, &nm, modes);
  const VkPresentModeKHR want = s_present_mode ? VK_PRESENT_MODE_MAILBOX_KHR : VK_PRESENT_MODE_IMMEDIATE_KHR;
  VkPresentModeKHR mode = VK_PRESENT_MODE_FIFO_KHR;
  for (uint32_t i = 0; i < nm; ++i)
    if (modes[i] == want) mode = want;
  int w = 0, h = 0;
  sdl3::VulkanGetDrawableSize(s.window, &w, &h);
  s.drawable_w = w;
  s.drawable_h = h;
  VkExtent2D extent = caps.currentExtent;
  if (extent.width == 0xFFFFFFFFu) {
    extent.width = uint32_t(std::clamp(w, int(caps.minImageExtent.width), int(caps.maxImageExtent.width)));
    extent.height = uint32_t(std::clamp(h, int(caps.minImageExtent.height), int(caps.maxImageExtent.height)));
  }
  if (extent.width == 0 || extent.height == 0) return fail("vkCreateSwapchainKHR failed");
  uint32_t count = caps.minImageCount + 1;
  if (caps.maxImageCount && count > caps.maxImageCount) count = caps.maxImageCount;
  if (count > kMaxSwapImages) count = kMaxSwapImages;
  VkSwapchainCreateInfoKHR ci{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
  ci.surface = s.surface;
  ci.minImageCount = count;
  ci.imageFormat = format.format;
  ci.imageColorSpace = format.colorSpace;
  ci.imageExtent = extent;
  ci.imageArrayLayers = 1;
  s.swap_can_read = (caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) != 0;
  ci.imageUsage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | (s.swap_can_read ? VK_IMAGE_USAGE_TRANSFER_SRC_BIT : 0);
  ci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  ci.preTransform = caps.currentTransform;
  ci.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  if (!(caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR))
    ci.compositeAlpha = VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR;
  ci.presentMode = mode;
  ci.clipped = VK_TRUE;
  ci.oldSwapchain = s.swapchain;
  VkSwapchainKHR sc = VK_NULL_HANDLE;
  if (vkCreateSwapchainKHR(s.device, &ci, nullptr, &sc) != VK_SUCCESS) return fail("vkCreateSwapchainKHR failed");
  drop_swapchain();
  s.swapchain = sc;
  s.swap_format = format.format;
  s.extent = extent;
  s.swap_count = 0;
  vkGetSwapchainImagesKHR(s.device, sc, &s.swap_count, nullptr);
  s.swap_count = std::min<uint32_t>(s.swap_count, kMaxSwapImages);
  vkGetSwapchainImagesKHR(s.device, sc, &s.swap_count, s.swap_images);
  return true;
}

// ---- render targets and pipelines ----------------------------------------------

VkShaderModule make_module(const uint32_t* code, size_t bytes) {
  VkShaderModuleCreateInfo mi{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
  mi.codeSize = bytes;
  mi.pCode = code;
  VkShaderModule m = VK_NULL_HANDLE;
  if (vkCreateShaderModule(s.device, &mi, nullptr, &m) != VK_SUCCESS) return VK_NULL_HANDLE;
  return m;
}

bool build_blit_pipeline() {
  VkShaderModule vs = make_module(kBlitVert, sizeof kBlitVert), fs = make_module(kBlitFrag, sizeof kBlitFrag);
  if (!vs || !fs) {
    if (vs) vkDestroyShaderModule(s.device, vs, nullptr);
    if (fs) vkDestroyShaderModule(s.device, fs, nullptr);
    return fail("shader module failed");
  }
  VkPipelineShaderStageCreateInfo stages[2]{};
  stages[0].sType = stages[1].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = vs;
  stages[0].pName = "main";
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = fs;
  stages[1].pName = "main";
  VkPipelineVertexInputStateCreateInfo vin{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  vp.viewportCount = 1;
  vp.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo rs{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  rs.polygonMode = VK_POLYGON_MODE_FILL;
  rs.cullMode = VK_CULL_MODE_NONE;
  rs.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  VkPipelineColorBlendAttachmentState att{};
  att.colorWriteMask = 0xF;
  VkPipelineColorBlendStateCreateInfo cb{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  cb.attachmentCount = 1;
  cb.pAttachments = &att;
  const VkDynamicState dyn[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo ds{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  ds.dynamicStateCount = 2;
  ds.pDynamicStates = dyn;
  VkGraphicsPipelineCreateInfo pi{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  pi.stageCount = 2;
  pi.pStages = stages;
  pi.pVertexInputState = &vin;
  pi.pInputAssemblyState = &ia;
  pi.pViewportState = &vp;
  pi.pRasterizationState = &rs;
  pi.pMultisampleState = &ms;
  pi.pColorBlendState = &cb;
  pi.pDynamicState = &ds;
  pi.layout = s.layout_blit;
  pi.renderPass = s.vram_pass;
  VkResult r = vkCreateGraphicsPipelines(s.device, VK_NULL_HANDLE, 1, &pi, nullptr, &s.pipelines[kPipeBlit]);
  vkDestroyShaderModule(s.device, vs, nullptr);
  vkDestroyShaderModule(s.device, fs, nullptr);
  if (r != VK_SUCCESS) return fail("pl blit");
  return true;
}

bool build_pack_pipeline() {
  VkShaderModule cs = make_module(kPackComp, sizeof kPackComp);
  if (!cs) return fail("pack module failed");
  VkComputePipelineCreateInfo pi{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
  pi.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  pi.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  pi.stage.module = cs;
  pi.stage.pName = "main";
  pi.layout = s.layout_pack;
  VkResult r = vkCreateComputePipelines(s.device, VK_NULL_HANDLE, 1, &pi, nullptr, &s.pipelines[kPipePack]);
  vkDestroyShaderModule(s.device, cs, nullptr);
  if (r != VK_SUCCESS) return fail("pack pipeline failed");
  return true;
}

// The scaled targets: VRAM image, depth/stencil, scratch and the VRAM
// framebuffer; rebuilt when the scale changes.
bool build_scaled_targets() {
  const int w = kVramW * s_scale, h = kVramH * s_scale;
  const VkImageUsageFlags colour = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                                   VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  if (!make_image(w, h, VK_FORMAT_R8G8B8A8_UNORM, colour, VK_IMAGE_ASPECT_COLOR_BIT, &s.vram, "vram image create failed"))
    return false;
  if (!make_image(w, h, s.depth_format, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                  VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, &s.depth, "vram image create failed"))
    return false;
  if (!make_image(w, h, VK_FORMAT_R8G8B8A8_UNORM,
                  VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                  VK_IMAGE_ASPECT_COLOR_BIT, &s.scratch, "vram image create failed"))
    return false;
  VkFramebufferCreateInfo fi{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
  fi.renderPass = s.vram_pass;
  fi.attachmentCount = 1;
  fi.pAttachments = &s.vram.view;
  fi.width = uint32_t(w);
  fi.height = uint32_t(h);
  fi.layers = 1;
  if (vkCreateFramebuffer(s.device, &fi, nullptr, &s.vram_fb) != VK_SUCCESS) return fail("framebuffer failed");
  // Into their resting layouts.
  VkCommandBuffer cmd = work_begin();
  barrier(cmd, s.vram.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_ASPECT_COLOR_BIT, 0,
          VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
          VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
  barrier(cmd, s.scratch.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_ASPECT_COLOR_BIT, 0,
          VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
          VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
  barrier(cmd, s.depth.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL,
          VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 0,
          VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
          VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
  work_sync();
  // The pack set reads the VRAM image.
  VkDescriptorImageInfo ii{s.nearest, s.vram.view, VK_IMAGE_LAYOUT_GENERAL};
  VkDescriptorBufferInfo bi{s.readback.buffer, 0, VK_WHOLE_SIZE};
  VkWriteDescriptorSet w2[2]{};
  w2[0].sType = w2[1].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
  w2[0].dstSet = w2[1].dstSet = s.pack_set;
  w2[0].dstBinding = 0;
  w2[0].descriptorCount = 1;
  w2[0].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  w2[0].pImageInfo = &ii;
  w2[1].dstBinding = 1;
  w2[1].descriptorCount = 1;
  w2[1].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
  w2[1].pBufferInfo = &bi;
  vkUpdateDescriptorSets(s.device, 2, w2, 0, nullptr);
  return true;
}

void drop_scaled_targets() {
  if (s.vram_fb) vkDestroyFramebuffer(s.device, s.vram_fb, nullptr);
  s.vram_fb = VK_NULL_HANDLE;
  drop_image(&s.scratch);
  drop_image(&s.depth);
  drop_image(&s.vram);
}

bool build_targets() {
  VkFormatProperties fp;
  vkGetPhysicalDeviceFormatProperties(s.physical, VK_FORMAT_D24_UNORM_S8_UINT, &fp);
  s.depth_format = (fp.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT)
                       ? VK_FORMAT_D24_UNORM_S8_UINT
                       : VK_FORMAT_D32_SFLOAT_S8_UINT;
  if (!make_image(kVramW, kVramH, VK_FORMAT_R16_UINT,
                  VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                  VK_IMAGE_ASPECT_COLOR_BIT, &s.raw, "vram image create failed"))
    return false;
  if (!make_image(kVramW, kVramH, VK_FORMAT_R8G8B8A8_UNORM,
                  VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                  VK_IMAGE_ASPECT_COLOR_BIT, &s.upload, "vram image create failed"))
    return false;
  VkCommandBuffer cmd = work_begin();
  barrier(cmd, s.raw.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_ASPECT_COLOR_BIT, 0,
          VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
          VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
  barrier(cmd, s.upload.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_ASPECT_COLOR_BIT, 0,
          VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
          VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
  work_sync();

  VkAttachmentDescription ad{};
  ad.format = VK_FORMAT_R8G8B8A8_UNORM;
  ad.samples = VK_SAMPLE_COUNT_1_BIT;
  ad.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
  ad.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  ad.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  ad.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  ad.initialLayout = VK_IMAGE_LAYOUT_GENERAL;
  ad.finalLayout = VK_IMAGE_LAYOUT_GENERAL;
  VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_GENERAL};
  VkSubpassDescription sd{};
  sd.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  sd.colorAttachmentCount = 1;
  sd.pColorAttachments = &ref;
  VkRenderPassCreateInfo rp{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
  rp.attachmentCount = 1;
  rp.pAttachments = &ad;
  rp.subpassCount = 1;
  rp.pSubpasses = &sd;
  if (vkCreateRenderPass(s.device, &rp, nullptr, &s.vram_pass) != VK_SUCCESS) return fail("render pass failed");

  VkSamplerCreateInfo si{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  si.magFilter = si.minFilter = VK_FILTER_NEAREST;
  si.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  if (vkCreateSampler(s.device, &si, nullptr, &s.nearest) != VK_SUCCESS) return fail("sampler failed");

  VkDescriptorSetLayoutBinding b0{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
  VkDescriptorSetLayoutCreateInfo li{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  li.bindingCount = 1;
  li.pBindings = &b0;
  if (vkCreateDescriptorSetLayout(s.device, &li, nullptr, &s.dsl_blit) != VK_SUCCESS) return fail("dsl blit");
  VkDescriptorSetLayoutBinding bp[2] = {
      {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
      {1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr}};
  li.bindingCount = 2;
  li.pBindings = bp;
  if (vkCreateDescriptorSetLayout(s.device, &li, nullptr, &s.dsl_pack) != VK_SUCCESS) return fail("dsl pack");
  VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, kBlitSets + 1},
                                   {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1}};
  VkDescriptorPoolCreateInfo pi{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  pi.maxSets = kBlitSets + 1;
  pi.poolSizeCount = 2;
  pi.pPoolSizes = sizes;
  if (vkCreateDescriptorPool(s.device, &pi, nullptr, &s.desc_pool) != VK_SUCCESS) return fail("desc pool");
  VkDescriptorSetAllocateInfo ai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  ai.descriptorPool = s.desc_pool;
  ai.descriptorSetCount = 1;
  ai.pSetLayouts = &s.dsl_pack;
  if (vkAllocateDescriptorSets(s.device, &ai, &s.pack_set) != VK_SUCCESS) return fail("desc set alloc");
  VkDescriptorSetLayout blit_layouts[kBlitSets];
  for (VkDescriptorSetLayout& l : blit_layouts) l = s.dsl_blit;
  ai.descriptorSetCount = kBlitSets;
  ai.pSetLayouts = blit_layouts;
  if (vkAllocateDescriptorSets(s.device, &ai, s.blit_sets) != VK_SUCCESS) return fail("blit set alloc");
  VkDescriptorImageInfo raw_info{s.nearest, s.raw.view, VK_IMAGE_LAYOUT_GENERAL};
  for (VkDescriptorSet set : s.blit_sets) {
    VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w.dstSet = set;
    w.descriptorCount = 1;
    w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    w.pImageInfo = &raw_info;
    vkUpdateDescriptorSets(s.device, 1, &w, 0, nullptr);
  }

  VkPushConstantRange push{VK_SHADER_STAGE_FRAGMENT_BIT, 0, 4};
  VkPipelineLayoutCreateInfo pl{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  pl.setLayoutCount = 1;
  pl.pSetLayouts = &s.dsl_blit;
  pl.pushConstantRangeCount = 1;
  pl.pPushConstantRanges = &push;
  if (vkCreatePipelineLayout(s.device, &pl, nullptr, &s.layout_blit) != VK_SUCCESS) return fail("pl blit");
  push.stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
  push.size = 20;
  pl.pSetLayouts = &s.dsl_pack;
  if (vkCreatePipelineLayout(s.device, &pl, nullptr, &s.layout_pack) != VK_SUCCESS) return fail("pl pack");
  if (!make_buffer(VkDeviceSize(kVramW) * kVramH * 2, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, &s.readback))
    return fail("vram memory alloc failed");
  if (!build_blit_pipeline() || !build_pack_pipeline()) return false;
  return build_scaled_targets();
}

// ---- coherence ------------------------------------------------------------------

// Uploads the rectangle (inclusive words and rows) of the CPU copy into the
// raw mirror and widens it into the VRAM image.
// Records it into cmd through the staging buffer st (large enough).
void record_upload(VkCommandBuffer cmd, Buffer* st, int x0, int y0, int x1, int y1) {
  const uint16_t* vram = vk_cpu_vram();
  if (!vram || x1 < x0 || y1 < y0) return;
  const int w = x1 - x0 + 1, rows = y1 - y0 + 1;
  uint16_t* out = static_cast<uint16_t*>(st->map);
  for (int y = 0; y < rows; ++y)
    std::memcpy(out + size_t(y) * size_t(w), vram + size_t(y0 + y) * kVramW + size_t(x0), size_t(w) * 2);
  full_barrier(cmd);
  VkBufferImageCopy c{};
  c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  c.imageOffset = {x0, y0, 0};
  c.imageExtent = {uint32_t(w), uint32_t(rows), 1};
  vkCmdCopyBufferToImage(cmd, st->buffer, s.raw.image, VK_IMAGE_LAYOUT_GENERAL, 1, &c);
  full_barrier(cmd);
  VkRenderPassBeginInfo rb{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
  rb.renderPass = s.vram_pass;
  rb.framebuffer = s.vram_fb;
  rb.renderArea = {{x0 * s_scale, y0 * s_scale}, {uint32_t(w * s_scale), uint32_t(rows * s_scale)}};
  vkCmdBeginRenderPass(cmd, &rb, VK_SUBPASS_CONTENTS_INLINE);
  vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, s.pipelines[kPipeBlit]);
  VkDescriptorSet set = s.blit_sets[s.cur.blit % kBlitSets];
  vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, s.layout_blit, 0, 1, &set, 0, nullptr);
  vkCmdPushConstants(cmd, s.layout_blit, VK_SHADER_STAGE_FRAGMENT_BIT, 0, 4, &s_scale);
  VkViewport v{float(x0 * s_scale), float(y0 * s_scale), float(w * s_scale), float(rows * s_scale), 0.0f, 1.0f};
  VkRect2D sc = rb.renderArea;
  vkCmdSetViewport(cmd, 0, 1, &v);
  vkCmdSetScissor(cmd, 0, 1, &sc);
  vkCmdDraw(cmd, 3, 1, 0, 0);
  vkCmdEndRenderPass(cmd);
  full_barrier(cmd);
  ++s.cur.upload;
  ++s.cur.blit;
}

// Brings the GPU's images up to the CPU copy's changed rectangle, in
// one-shot work.
void flush_dirty() {
  int x0, y0, x1, y1;
  if (!vk_take_dirty(&x0, &y0, &x1, &y1)) return;
  Buffer* st = staging_get(VkDeviceSize(x1 - x0 + 1) * VkDeviceSize(y1 - y0 + 1) * 2);
  if (!st) {
    vk_mark_dirty(x0, y0, x1, y1);
    return;
  }
  record_upload(work_begin(), st, x0, y0, x1, y1);
  work_sync();
}

// ---- presents ----------------------------------------------------------------------

void dest_rect(int out[4]);

// Acquires, records the frame through record(cmd, image) and presents. A
// picture that fills the window needs no black around it.
template <typename Record>
int present_frame(Record record, bool picture = true) {
  if (!s.ready) return 0;
  const uint64_t t0 = psx_host_perf_counter();
  s.cur = VkPerfRecord{};
  // A resized window: not every driver reports the old swapchain out of date.
  int ww = 0, wh = 0;
  sdl3::VulkanGetDrawableSize(s.window, &ww, &wh);
  if (ww > 0 && wh > 0 && (ww != s.drawable_w || wh != s.drawable_h)) s.recreate = true;
  if (s.recreate) {
    vkDeviceWaitIdle(s.device);
    s.recreate = !build_swapchain();
    if (s.recreate) return 0;
  }
  Frame& fr = s.frames[s.present_count & 1];
  const uint64_t tw = psx_host_perf_counter();
  vkWaitForFences(s.device, 1, &fr.fence, VK_TRUE, UINT64_MAX);
  s.cur.wait_us = us_since(tw);
  const uint64_t ta = psx_host_perf_counter();
  uint32_t index = 0;
  VkResult r = vkAcquireNextImageKHR(s.device, s.swapchain, UINT64_MAX, fr.acquired, VK_NULL_HANDLE, &index);
  s.cur.acquire_us = us_since(ta);
  if (r == VK_ERROR_OUT_OF_DATE_KHR) {
    // The frame is skipped; the next one gets a new swapchain.
    vkDeviceWaitIdle(s.device);
    s.recreate = !build_swapchain();
    return 0;
  }
  if (r != VK_SUCCESS && r != VK_SUBOPTIMAL_KHR) return 0;
  vkResetFences(s.device, 1, &fr.fence);
  vkResetCommandBuffer(fr.cmd, 0);
  VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(fr.cmd, &bi);
  // What the CPU copy changed goes up in this frame's own buffer.
  int dx0, dy0, dx1, dy1;
  if (vk_take_dirty(&dx0, &dy0, &dx1, &dy1)) record_upload(fr.cmd, &fr.staging, dx0, dy0, dx1, dy1);
  VkImage img = s.swap_images[index];
  barrier(fr.cmd, img, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT, 0,
          VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
  int covered[4];
  dest_rect(covered);
  if (!picture || covered[0] > 0 || covered[1] > 0 || covered[2] < int(s.extent.width) ||
      covered[3] < int(s.extent.height)) {
    VkClearColorValue black{};
    black.float32[3] = 1.0f;
    VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdClearColorImage(fr.cmd, img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &black, 1, &range);
    barrier(fr.cmd, img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
            VK_IMAGE_ASPECT_COLOR_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
            VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
  }
  full_barrier(fr.cmd);
  record(fr.cmd, img);
  const bool capture = s_capture_next && s.swap_can_read;
  VkImageLayout last = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
  const VkDeviceSize shot_bytes = VkDeviceSize(s.extent.width) * s.extent.height * 4;
  if (capture && (s.shot.size >= shot_bytes ||
                  (drop_buffer(&s.shot), make_buffer(shot_bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT, &s.shot)))) {
    barrier(fr.cmd, img, last, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT,
            VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
            VK_PIPELINE_STAGE_TRANSFER_BIT);
    last = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    VkBufferImageCopy c{};
    c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    c.imageExtent = {s.extent.width, s.extent.height, 1};
    vkCmdCopyImageToBuffer(fr.cmd, img, last, s.shot.buffer, 1, &c);
  }
  barrier(fr.cmd, img, last, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_IMAGE_ASPECT_COLOR_BIT,
          VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_TRANSFER_READ_BIT, 0, VK_PIPELINE_STAGE_TRANSFER_BIT,
          VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
  vkEndCommandBuffer(fr.cmd);
  VkPipelineStageFlags stage = VK_PIPELINE_STAGE_TRANSFER_BIT;
  VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  si.waitSemaphoreCount = 1;
  si.pWaitSemaphores = &fr.acquired;
  si.pWaitDstStageMask = &stage;
  si.commandBufferCount = 1;
  si.pCommandBuffers = &fr.cmd;
  si.signalSemaphoreCount = 1;
  si.pSignalSemaphores = &fr.rendered;
  vkQueueSubmit(s.queue, 1, &si, fr.fence);
  ++s.cur.submit;
  const uint64_t tp = psx_host_perf_counter();
  VkPresentInfoKHR pi{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
  pi.waitSemaphoreCount = 1;
  pi.pWaitSemaphores = &fr.rendered;
  pi.swapchainCount = 1;
  pi.pSwapchains = &s.swapchain;
  pi.pImageIndices = &index;
  r = vkQueuePresentKHR(s.queue, &pi);
  s.cur.present_us = us_since(tp);
  if (r == VK_ERROR_OUT_OF_DATE_KHR || r == VK_SUBOPTIMAL_KHR) s.recreate = true;
  if (capture && s.shot.map) {
    vkWaitForFences(s.device, 1, &fr.fence, VK_TRUE, UINT64_MAX);
    const int w = int(s.extent.width), h = int(s.extent.height);
    delete[] s_capture_rgb;
    s_capture_rgb = new uint8_t[size_t(w) * size_t(h) * 3];
    const uint8_t* src = static_cast<const uint8_t*>(s.shot.map);
    const bool bgra = s.swap_format == VK_FORMAT_B8G8R8A8_UNORM || s.swap_format == VK_FORMAT_B8G8R8A8_SRGB;
    for (size_t i = 0, n = size_t(w) * size_t(h); i < n; ++i) {
      s_capture_rgb[i * 3 + 0] = src[i * 4 + (bgra ? 2 : 0)];
      s_capture_rgb[i * 3 + 1] = src[i * 4 + 1];
      s_capture_rgb[i * 3 + 2] = src[i * 4 + (bgra ? 0 : 2)];
    }
    s_capture_w = w;
    s_capture_h = h;
    s_capture_ready = true;
  }
  if (capture) s_capture_next = false;
  ++s.present_count;
  run_releases(false);
  s.cur.f = s.present_count;
  s.cur.qpc = t0;
  s.cur.alloc = s.alloc_count;
  s.cur.alloc_kb = uint32_t(s.alloc_bytes / 1024);
  s_perf[s_perf_total % kPerfRing] = s.cur;
  ++s_perf_total;
  return r == VK_SUCCESS || r == VK_SUBOPTIMAL_KHR ? 1 : 0;
}

// The 4:3 (or set) picture's rectangle in the swapchain image.
void dest_rect(int out[4]) {
  const int W = int(s.extent.width), H = int(s.extent.height);
  int w = W, h = W * s_aspect_den / s_aspect_num;
  if (h > H) {
    h = H;
    w = H * s_aspect_num / s_aspect_den;
  }
  out[0] = (W - w) / 2;
  out[1] = (H - h) / 2;
  out[2] = w;
  out[3] = h;
}

void blit_to(VkCommandBuffer cmd, VkImage src, int sx, int sy, int sw, int sh, VkImage dst) {
  int d[4];
  dest_rect(d);
  if (sw <= 0 || sh <= 0 || d[2] <= 0 || d[3] <= 0) return;
  VkImageBlit b{};
  b.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  b.srcOffsets[0] = {sx, sy, 0};
  b.srcOffsets[1] = {sx + sw, sy + sh, 1};
  b.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  b.dstOffsets[0] = {d[0], d[1], 0};
  b.dstOffsets[1] = {d[0] + d[2], d[1] + d[3], 1};
  vkCmdBlitImage(cmd, src, VK_IMAGE_LAYOUT_GENERAL, dst, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &b, VK_FILTER_NEAREST);
}

void destroy_all() {
  if (s.device) {
    vkDeviceWaitIdle(s.device);
    s.work_open = false;
    drop_scaled_targets();
    for (VkPipeline& p : s.pipelines) {
      if (p) vkDestroyPipeline(s.device, p, nullptr);
      p = VK_NULL_HANDLE;
    }
    if (s.layout_pack) vkDestroyPipelineLayout(s.device, s.layout_pack, nullptr);
    if (s.layout_blit) vkDestroyPipelineLayout(s.device, s.layout_blit, nullptr);
    if (s.desc_pool) vkDestroyDescriptorPool(s.device, s.desc_pool, nullptr);
    if (s.dsl_pack) vkDestroyDescriptorSetLayout(s.device, s.dsl_pack, nullptr);
    if (s.dsl_blit) vkDestroyDescriptorSetLayout(s.device, s.dsl_blit, nullptr);
    if (s.nearest) vkDestroySampler(s.device, s.nearest, nullptr);
    if (s.vram_pass) vkDestroyRenderPass(s.device, s.vram_pass, nullptr);
    drop_image(&s.upload);
    drop_image(&s.raw);
    drop_buffer(&s.readback);
    drop_buffer(&s.shot);
    for (Buffer& b : s.staging) drop_buffer(&b);
    run_releases(true);
    for (Frame& f : s.frames) {
      drop_buffer(&f.staging);
      if (f.fence) vkDestroyFence(s.device, f.fence, nullptr);
      if (f.acquired) vkDestroySemaphore(s.device, f.acquired, nullptr);
      if (f.rendered) vkDestroySemaphore(s.device, f.rendered, nullptr);
    }
    drop_swapchain();
    if (s.work_pool) vkDestroyCommandPool(s.device, s.work_pool, nullptr);
    if (s.pool) vkDestroyCommandPool(s.device, s.pool, nullptr);
    vkDestroyDevice(s.device, nullptr);
  }
  if (s.surface && vkDestroySurfaceKHR) vkDestroySurfaceKHR(s.instance, s.surface, nullptr);
  if (s.instance && vkDestroyInstance) vkDestroyInstance(s.instance, nullptr);
  if (s.library) sdl3::VulkanUnloadLibrary();
  s = State{};
}

int init_steps(SDL_Window* window) {
  s.window = window;
  if (!sdl3::VulkanLoadLibrary()) return fail("SDL_Vulkan_LoadLibrary failed (no Vulkan ICD?)");
  s.library = true;
  vkGetInstanceProcAddr_ = reinterpret_cast<PFN_vkGetInstanceProcAddr>(sdl3::VulkanGetInstanceProcAddr());
  if (!vkGetInstanceProcAddr_) return fail("no vkGetInstanceProcAddr from SDL");
  char missing[96];
#define VK_LOAD_GLOBAL(name)                                                                       \
  name = reinterpret_cast<PFN_##name>(vkGetInstanceProcAddr_(VK_NULL_HANDLE, #name));            \
  if (!name) {                                                                                     \
    std::snprintf(missing, sizeof missing, "missing %s", #name);                                  \
    return fail(missing);                                                                          \
  }
  VK_GLOBAL_FUNCS(VK_LOAD_GLOBAL)
#undef VK_LOAD_GLOBAL
  unsigned next = 0;
  const char* exts[kMaxInstanceExtensions];
  if (!sdl3::VulkanGetInstanceExtensions(window, &next, nullptr) || next > kMaxInstanceExtensions ||
      !sdl3::VulkanGetInstanceExtensions(window, &next, exts))
    return fail("SDL_Vulkan_GetInstanceExtensions failed");
  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pApplicationName = "tolvane";
  app.pEngineName = "tolvane";
  app.apiVersion = VK_API_VERSION_1_1;
  VkInstanceCreateInfo ici{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  ici.pApplicationInfo = &app;
  ici.enabledExtensionCount = next;
  ici.ppEnabledExtensionNames = exts;
  if (vkCreateInstance(&ici, nullptr, &s.instance) != VK_SUCCESS) {
    s.instance = VK_NULL_HANDLE;
    return fail("vkCreateInstance failed");
  }
#define VK_LOAD_INSTANCE(name)                                                                     \
  name = reinterpret_cast<PFN_##name>(vkGetInstanceProcAddr_(s.instance, #name));               \
  if (!name) {                                                                                     \
    std::snprintf(missing, sizeof missing, "missing %s", #name);                                  \
    return fail(missing);                                                                          \
  }
  VK_INSTANCE_FUNCS(VK_LOAD_INSTANCE)
#undef VK_LOAD_INSTANCE
  uint64_t surface = 0;
  if (!sdl3::VulkanCreateSurface(window, s.instance, &surface)) return fail("SDL_Vulkan_CreateSurface failed");
  s.surface = reinterpret_cast<VkSurfaceKHR>(surface);

  uint32_t nd = kMaxPhysicalDevices;
  VkPhysicalDevice devices[kMaxPhysicalDevices];
  VkResult er = vkEnumeratePhysicalDevices(s.instance, &nd, devices);
  if ((er != VK_SUCCESS && er != VK_INCOMPLETE) || nd == 0) return fail("no Vulkan physical devices");
  bool found = false, found_discrete = false;
  for (uint32_t d = 0; d < nd; ++d) {
    uint32_t nq = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(devices[d], &nq, nullptr);
    VkQueueFamilyProperties qs[32];
    nq = std::min(nq, 32u);
    vkGetPhysicalDeviceQueueFamilyProperties(devices[d], &nq, qs);
    for (uint32_t q = 0; q < nq; ++q) {
      VkBool32 present = VK_FALSE;
      vkGetPhysicalDeviceSurfaceSupportKHR(devices[d], q, s.surface, &present);
      if (!(qs[q].queueFlags & VK_QUEUE_GRAPHICS_BIT) || !present) continue;
      VkPhysicalDeviceProperties props;
      vkGetPhysicalDeviceProperties(devices[d], &props);
      const bool discrete = props.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
      if (!found || (discrete && !found_discrete)) {
        s.physical = devices[d];
        s.family = q;
        found = true;
        found_discrete = discrete;
      }
      break;
    }
  }
  if (!found) return fail("no graphics+present queue family");
  vkGetPhysicalDeviceMemoryProperties(s.physical, &s.memory_props);
  const float priority = 1.0f;
  VkDeviceQueueCreateInfo qi{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  qi.queueFamilyIndex = s.family;
  qi.queueCount = 1;
  qi.pQueuePriorities = &priority;
  const char* dev_ext = VK_KHR_SWAPCHAIN_EXTENSION_NAME;
  VkDeviceCreateInfo di{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  di.queueCreateInfoCount = 1;
  di.pQueueCreateInfos = &qi;
  di.enabledExtensionCount = 1;
  di.ppEnabledExtensionNames = &dev_ext;
  if (vkCreateDevice(s.physical, &di, nullptr, &s.device) != VK_SUCCESS) {
    s.device = VK_NULL_HANDLE;
    return fail("vkCreateDevice failed");
  }
#define VK_LOAD_DEVICE(name)                                                                       \
  name = reinterpret_cast<PFN_##name>(vkGetDeviceProcAddr(s.device, #name));                     \
  if (!name) {                                                                                     \
    std::snprintf(missing, sizeof missing, "missing %s", #name);                                  \
    return fail(missing);                                                                          \
  }
  VK_DEVICE_FUNCS(VK_LOAD_DEVICE)
#undef VK_LOAD_DEVICE
  vkGetDeviceQueue(s.device, s.family, 0, &s.queue);

  VkCommandPoolCreateInfo pci{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pci.queueFamilyIndex = s.family;
  if (vkCreateCommandPool(s.device, &pci, nullptr, &s.pool) != VK_SUCCESS) return fail("vkCreateCommandPool failed");
  pci.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
  if (vkCreateCommandPool(s.device, &pci, nullptr, &s.work_pool) != VK_SUCCESS)
    return fail("vkCreateCommandPool(work) failed");
  if (!build_swapchain()) return 0;
  VkCommandBufferAllocateInfo cai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  cai.commandPool = s.pool;
  cai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  cai.commandBufferCount = 1;
  for (Frame& f : s.frames)
    if (vkAllocateCommandBuffers(s.device, &cai, &f.cmd) != VK_SUCCESS) return fail("vkAllocateCommandBuffers failed");
  cai.commandPool = s.work_pool;
  if (vkAllocateCommandBuffers(s.device, &cai, &s.work) != VK_SUCCESS) return fail("vkAllocateCommandBuffers failed");
  VkSemaphoreCreateInfo sci{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  VkFenceCreateInfo fci{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  fci.flags = VK_FENCE_CREATE_SIGNALED_BIT;
  for (Frame& f : s.frames)
    if (!make_buffer(VkDeviceSize(kVramW) * kVramH * 2, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, &f.staging))
      return fail("vram memory alloc failed");
  for (Frame& f : s.frames)
    if (vkCreateSemaphore(s.device, &sci, nullptr, &f.acquired) != VK_SUCCESS ||
        vkCreateSemaphore(s.device, &sci, nullptr, &f.rendered) != VK_SUCCESS ||
        vkCreateFence(s.device, &fci, nullptr, &f.fence) != VK_SUCCESS)
      return fail("sync object creation failed");
  if (!build_targets()) return 0;
  // All of VRAM, then ready.
  vk_mark_dirty_rows(0, kVramH - 1);
  flush_dirty();
  return 1;
}

}  // namespace

int vk_renderer_init_context(SDL_Window* window) {
  if (s.ready) vk_renderer_shutdown();
  if (!init_steps(window)) {
    destroy_all();
    return 0;
  }
  s.ready = true;
  log_line("instance/device/swapchain/VRAM + raw mirror/pipelines ready");
  return 1;
}

void vk_renderer_shutdown() {
  destroy_all();
  delete[] s_capture_rgb;
  s_capture_rgb = nullptr;
  s_capture_ready = false;
  s_capture_next = false;
}

int vk_renderer_ready() { return s.ready ? 1 : 0; }

int vk_renderer_pipeline_count() {
  int n = 0;
  for (VkPipeline p : s.pipelines) n += p != VK_NULL_HANDLE;
  return n;
}

void vk_renderer_set_present_mode(int mode) {
  if ((mode != 0) != (s_present_mode != 0)) s.recreate = s.ready;
  s_present_mode = mode != 0;
}

void vk_renderer_set_display_aspect(int num, int den) {
  if (num <= 0 || den <= 0) {
    num = 4;
    den = 3;
  }
  s_aspect_num = num;
  s_aspect_den = den;
}

void vk_apply_scale(int scale) {
  scale = std::clamp(scale, 1, 4);
  if (scale == s_scale) return;
  s_scale = scale;
  if (!s.ready) return;
  vkDeviceWaitIdle(s.device);
  drop_scaled_targets();
  if (!build_scaled_targets()) {
    s.ready = false;
    return;
  }
  vk_mark_dirty_rows(0, kVramH - 1);
}

int vk_current_scale() { return s_scale; }

void vk_perf_note_copy() { ++s.cur.copy; }

int vk_renderer_present_vram(const GpuDisplayInfo* d) {
  if (!d || d->display_disabled || d->width <= 0 || d->height <= 0) return vk_renderer_present_blank();
  if (d->depth24) {
    // 24-bit displays are read from the CPU copy (the widened image keeps
    // 15-bit colour only).
    static uint32_t pixels[1024 * 512];
    const int w = std::min(d->width, 1024), h = std::min(d->height, 512);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) pixels[y * w + x] = gpu_display_pixel_argb(d, uint32_t(x), uint32_t(y));
    return vk_renderer_present_cpu(pixels, w, h);
  }
  const int w = std::min(d->width, 1024), h = std::min(d->height, 512);
  const int sx = ((d->x - d->screen_x) & 0x3FF), sy = d->y & 0x1FF;
  return present_frame([&](VkCommandBuffer cmd, VkImage img) {
    const int sw = std::min(w, kVramW - sx), sh = std::min(h, kVramH - sy);
    blit_to(cmd, s.vram.image, sx * s_scale, sy * s_scale, sw * s_scale, sh * s_scale, img);
  });
}

int vk_renderer_present_cpu(const uint32_t* pixels, int w, int h) {
  if (!s.ready || !pixels || w <= 0 || h <= 0) return 0;
  w = std::min(w, kVramW);
  h = std::min(h, kVramH);
  Buffer* st = staging_get(VkDeviceSize(w) * h * 4);
  if (!st) return 0;
  // 0xAARRGGBB to RGBA8 bytes.
  uint8_t* out = static_cast<uint8_t*>(st->map);
  for (size_t i = 0, n = size_t(w) * size_t(h); i < n; ++i) {
    const uint32_t p = pixels[i];
    out[i * 4 + 0] = uint8_t(p >> 16);
    out[i * 4 + 1] = uint8_t(p >> 8);
    out[i * 4 + 2] = uint8_t(p);
    out[i * 4 + 3] = 255;
  }
  VkCommandBuffer cmd = work_begin();
  full_barrier(cmd);
  VkBufferImageCopy c{};
  c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  c.imageExtent = {uint32_t(w), uint32_t(h), 1};
  vkCmdCopyBufferToImage(cmd, st->buffer, s.upload.image, VK_IMAGE_LAYOUT_GENERAL, 1, &c);
  full_barrier(cmd);
  ++s.cur.upload;
  work_sync();
  return present_frame([&](VkCommandBuffer fc, VkImage img) { blit_to(fc, s.upload.image, 0, 0, w, h, img); });
}

int vk_renderer_present_wide(const GpuDisplayInfo* d) { return vk_renderer_present_vram(d); }

int vk_renderer_present_blank() {
  return present_frame([](VkCommandBuffer, VkImage) {}, false);
}

void vk_renderer_capture_next() {
  s_capture_next = true;
  s_capture_ready = false;
}

int vk_renderer_capture_take(const uint8_t** rgb, int* w, int* h) {
  if (!s_capture_ready) return 0;
  s_capture_ready = false;
  if (rgb) *rgb = s_capture_rgb;
  if (w) *w = s_capture_w;
  if (h) *h = s_capture_h;
  return 1;
}

// Packs the rectangle (words and rows, inclusive) of the VRAM image back to
// 1x and copies it into the CPU copy.
void vk_sync_rect(int x0, int y0, int x1, int y1) {
  if (!s.ready || psx_netplay_active()) return;
  uint16_t* vram = vk_cpu_vram();
  if (!vram) return;
  x0 = std::clamp(x0, 0, kVramW - 1) & ~1;
  x1 = std::clamp(x1, 0, kVramW - 1) | 1;
  y0 = std::clamp(y0, 0, kVramH - 1);
  y1 = std::clamp(y1, 0, kVramH - 1);
  if (x1 < x0 || y1 < y0) return;
  flush_dirty();
  struct {
    int32_t scale, x0, y0, w, h;
  } push{s_scale, x0 / 2, y0, (x1 - x0 + 1) / 2, y1 - y0 + 1};
  VkCommandBuffer cmd = work_begin();
  full_barrier(cmd);
  vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, s.pipelines[kPipePack]);
  vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, s.layout_pack, 0, 1, &s.pack_set, 0, nullptr);
  vkCmdPushConstants(cmd, s.layout_pack, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof push, &push);
  vkCmdDispatch(cmd, uint32_t(push.w + 15) / 16, uint32_t(push.h + 15) / 16, 1);
  full_barrier(cmd);
  ++s.cur.pack;
  work_sync();
  const uint16_t* words = static_cast<const uint16_t*>(s.readback.map);
  const size_t n = size_t(x1 - x0 + 1) * 2;
  for (int y = y0; y <= y1; ++y) std::memcpy(vram + size_t(y) * kVramW + x0, words + size_t(y) * kVramW + x0, n);
}

void vk_renderer_sync_cpu() { vk_sync_rect(0, 0, kVramW - 1, kVramH - 1); }

void vk_renderer_restage_vram_after_savestate() {
  vk_mark_dirty_rows(0, kVramH - 1);
  if (s.ready) flush_dirty();
}

int vk_perf_json(char* buf, size_t size, int count) {
  if (!buf || size < 3) return -1;
  if (count < 0) count = 0;
  if (count > kPerfRing) count = kPerfRing;
  uint64_t have = std::min<uint64_t>(s_perf_total, kPerfRing);
  if (uint64_t(count) > have) count = int(have);
  size_t n = 0;
  buf[n++] = '[';
  for (uint64_t i = s_perf_total - uint64_t(count); i < s_perf_total; ++i) {
    const VkPerfRecord& r = s_perf[i % kPerfRing];
    int k = std::snprintf(
        buf + n, size - n,
        "%s{\"f\":%llu,\"qpc\":%llu,\"wait_us\":%u,\"acquire_us\":%u,\"present_us\":%u,\"alloc\":%u,"
        "\"alloc_kb\":%u,\"oneshot\":%u,\"submit\":%u,\"sync\":%u,\"pack\":%u,\"blit\":%u,\"upload\":%u,"
        "\"copy\":%u,\"geo\":%u,\"tex\":%u,\"wide\":%u,\"wclr\":%u}",
        i == s_perf_total - uint64_t(count) ? "" : ",", static_cast<unsigned long long>(r.f),
        static_cast<unsigned long long>(r.qpc), r.wait_us, r.acquire_us, r.present_us, r.alloc, r.alloc_kb,
        r.oneshot, r.submit, r.sync, r.pack, r.blit, r.upload, r.copy, r.geo, r.tex, r.wide, r.wclr);
    if (k < 0 || size_t(k) >= size - n) return -1;
    n += size_t(k);
  }
  if (n + 2 > size) return -1;
  buf[n++] = ']';
  buf[n] = 0;
  return int(n);
}
