// The Vulkan renderer's context, device, swapchain, render targets and
// presents (see vk_renderer.h).
#include "runtime/gpu/vk/vk_renderer.h"

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "runtime/core/core_hooks.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/vk/vk_internal.h"
#include "runtime/platform/host_time.h"
#include "runtime/platform/sdl3_layer.h"

namespace {

// SPIR-V words pulled in as text at build time. The arrays keep their element type so that sizeof
// gives the byte count make_module passes as codeSize. This vertex program is shared by the upload
// blit, the present pass and the overlays; those pipelines have no vertex input, so it has to make
// its three vertices by itself.
const uint32_t kBlitVert[] = {
#include "blit.vert.inc"
};
const uint32_t kBlitFrag[] = {
#include "blit.frag.inc"
};
const uint32_t kPackComp[] = {
#include "pack.comp.inc"
};
const uint32_t kPresentFrag[] = {
#include "present.frag.inc"
};
const uint32_t kGeoVert[] = {
#include "geo.vert.inc"
};
const uint32_t kGeoFrag[] = {
#include "geo.frag.inc"
};
const uint32_t kTexVert[] = {
#include "tex.vert.inc"
};
const uint32_t kTexFrag[] = {
#include "tex.frag.inc"
};

// Native VRAM size in 16-bit words and rows: 1024 x 512 x 2 bytes is 1 MiB, the size of a frame's
// staging buffer and of the readback buffer. The tile maps depend on the width too: 1024 / 16
// gives 64 columns, exactly the bits of one uint64_t.
constexpr int kVramW = 1024, kVramH = 512;
// The slot in use is picked as present_count & 1 throughout, and the snapshot offsets are worked
// out the same way, so a larger number here would add slots that nothing selects.
constexpr int kFrames = 2;
// Size of the swapchain's image, view and framebuffer arrays; build_swapchain clamps both the
// count it asks for and the count it stores to it.
constexpr int kMaxSwapImages = 8;
constexpr int kStagingSlots = 16;
// Old staging buffers waiting to be destroyed. When the list is full, staging_get empties it at
// once instead of writing past its end.
constexpr int kReleaseSlots = 1024;
constexpr int kBlitSets = 64;
// Must stay at or above kPipeFixedEnd (8 + 128 = 136), because the pipeline and failure arrays are
// indexed by key without a check.
constexpr int kPipelineCacheSize = 180;
constexpr int kPerfRing = 256;
constexpr int kMaxInstanceExtensions = 16;
constexpr int kMaxPhysicalDevices = 8;
// Records per frame slot: 65536 x 24 bytes for geometry and 24576 x 76 bytes for texture records.
// A full arena does not lose a primitive: the queueing code submits, waits and starts again at
// record 0.
constexpr int kGeoArena = 65536, kTexArena = 24576;
// Pipeline cache keys.
constexpr int kPipeBlit = 0, kPipePack = 1, kPipeGeo = 2, kPipeTex = 3, kPipePresent = 4;
// The geometry and texture pipelines for primitives that read the pixels
// below them (blending, mask check).
constexpr int kPipeGeoReads = 5, kPipeTexReads = 6;
// The present pass's overlays, blended.
constexpr int kPipeOverlay = 7;
// Overlay slots and the largest width and height of one. The overlay images have this fixed size,
// so a smaller overlay fills their top left corner and the push constants carry both sizes.
constexpr int kOverlays = 4, kOverlayMax = 1024;
// Drawing pipelines built for one kind of record at the scale (made at
// first use): from kPipeFixed on, 64 for texels from a snapshot, 32 for
// reading the pixels below, 16 for the geometry ones, then the record's
// kind times 4, 2 shaded, 1 textured.
constexpr int kPipeFixed = 8, kPipeFixedEnd = kPipeFixed + 128;
// Bytes of a frame slot's texture snapshots (headers of 64 bytes).
constexpr VkDeviceSize kSnapBytes = VkDeviceSize(4) << 20;
// Decides the vertex stride, the arena and the programs, so batches, records and pipelines must
// agree on it. Key 28 is 8 + 16 + 1 x 4, a flat rectangle: (28 - 8) & 16 is set, so it is
// geometry. Key 8 has the bit clear and takes the texture records.
bool is_geo(int key) {
  return key == kPipeGeo || key == kPipeGeoReads || (key >= kPipeFixed && ((key - kPipeFixed) & 16));
}
// The counterpart for the bit worth 32; its result becomes the first specialization constant of
// the drawing programs.
bool reads_below_key(int key) {
  return key == kPipeGeoReads || key == kPipeTexReads || (key >= kPipeFixed && ((key - kPipeFixed) & 32));
}
// Tiles of 16 x 16 words for the drawing's hazard and staleness maps: a row
// of 64 tiles is one word.
constexpr int kTileRows = kVramH / 16;

// The entry points are kept in three lists by how they are found: without an instance, through the
// instance, and through the device. Each list is expanded twice, once to declare the pointers and
// once to load them, so adding a name here does both. A name the loader does not know makes the
// start fail.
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

// Loaded through vkGetDeviceProcAddr, so these pointers belong to the one device that is open.
// They must not be called before init_steps has created that device and loaded them.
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
  X(vkCreateBufferView)             \
  X(vkDestroyBufferView)            \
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
  X(vkCmdCopyImage)                 \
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
  X(vkCmdBindVertexBuffers)         \
  X(vkCmdDispatch)

// Declares a null pointer with the name of the API function. This works because VK_NO_PROTOTYPES
// keeps the header from declaring the functions themselves, so calls elsewhere read as ordinary
// Vulkan calls.
#define VK_DECLARE(name) PFN_##name name = nullptr;
// The root of the loading: it comes from SDL, not from the lists, and the other pointers are
// fetched through it directly or through vkGetDeviceProcAddr.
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
  // Buffers made by make_buffer stay mapped until they are destroyed. The memory is host-coherent,
  // so no flush or invalidate is needed around CPU access.
  void* map = nullptr;
  // The size asked for, not the possibly larger size of the allocation. Zero means there is no
  // buffer, which the "is it big enough" checks on the overlay and capture buffers rely on.
  VkDeviceSize size = 0;
  // Used by the shared staging list alone: staging_get sets it and staging_settle clears it after
  // a wait. A frame slot's own buffers are guarded by the slot's fence instead.
  int busy = 0;
};

// What one of the two alternating frames owns. The CPU may write these buffers and record into cmd
// once the fence of the slot's last submission has signalled, which frame_cmd waits for when it
// opens the slot.
struct Frame {
  VkCommandBuffer cmd = VK_NULL_HANDLE;
  Buffer staging;   // the frame's VRAM uploads, free once its fence has signalled
  Buffer geo, tex;  // the frame's vertex arenas
  Buffer overlay;   // the frame's overlay uploads
  // The acquire signals the first and the frame's submission waits for it; the submission signals
  // the second and the present waits for it.
  VkSemaphore acquired = VK_NULL_HANDLE, rendered = VK_NULL_HANDLE;
  // Made signalled, so that the first frame_cmd on a fresh slot does not block. It is reset just
  // before a submission, so a slot that was not submitted can be waited on again at no cost.
  VkFence fence = VK_NULL_HANDLE;
};

struct Release {
  VkBuffer buffer;
  VkDeviceMemory memory;
  uint64_t after;  // present counter after which it can go
};

// Everything that lives and dies with one context. destroy_all releases the handles and assigns a
// fresh State, so a field added here starts from its default in the next context; settings that
// must survive a restart live outside it.
struct State {
  SDL_Window* window = nullptr;
  // Set once SDL has loaded the Vulkan library, so that destroy_all unloads it even when a later
  // step of the start failed.
  bool library = false;
  VkInstance instance = VK_NULL_HANDLE;
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkPhysicalDeviceMemoryProperties memory_props{};
  uint32_t family = 0;
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  // The first pool lets a frame's command buffer be reset by itself; the second is reset whole
  // after each one-shot submission.
  VkCommandPool pool = VK_NULL_HANDLE, work_pool = VK_NULL_HANDLE;
  VkCommandBuffer work = VK_NULL_HANDLE;
  bool work_open = false;
  Frame frames[kFrames];
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
  VkFormat swap_format = VK_FORMAT_UNDEFINED;
  // Size of the swapchain images, the basis for the picture's rectangle. It normally follows the
  // surface's own extent, which need not equal the drawable size kept below.
  VkExtent2D extent{};
  int drawable_w = 0, drawable_h = 0;  // the window's pixel size the swapchain was built for
  uint32_t swap_count = 0;
  // Owned by the swapchain and not destroyed here, unlike the views and framebuffers that follow.
  VkImage swap_images[kMaxSwapImages]{};
  VkImageView swap_views[kMaxSwapImages]{};
  VkFramebuffer swap_fbs[kMaxSwapImages]{};
  // The present pass (null: presents blit), its format and sets (VRAM
  // image, CPU picture).
  VkRenderPass present_pass = VK_NULL_HANDLE;
  VkFormat present_format = VK_FORMAT_UNDEFINED;
  VkDescriptorSet present_sets[2]{};
  Image overlay_images[kOverlays];
  VkDescriptorSet overlay_sets[kOverlays]{};
  VkPipelineLayout layout_present = VK_NULL_HANDLE;
  // Whether the surface lets its images be copied from. Without it a capture request stays pending
  // and no picture is taken.
  bool swap_can_read = false;
  VkFormat depth_format = VK_FORMAT_UNDEFINED;
  Image vram, raw, depth, scratch, upload;
  VkRenderPass vram_pass = VK_NULL_HANDLE;
  VkFramebuffer vram_fb = VK_NULL_HANDLE;
  VkSampler nearest = VK_NULL_HANDLE;
  VkDescriptorSetLayout dsl_tex = VK_NULL_HANDLE, dsl_blit = VK_NULL_HANDLE, dsl_pack = VK_NULL_HANDLE;
  VkDescriptorPool desc_pool = VK_NULL_HANDLE;
  VkDescriptorSet blit_sets[kBlitSets]{};
  VkDescriptorSet pack_set = VK_NULL_HANDLE, draw_set = VK_NULL_HANDLE;
  VkPipelineLayout layout_draw = VK_NULL_HANDLE, layout_blit = VK_NULL_HANDLE, layout_pack = VK_NULL_HANDLE;
  // Indexed by pipeline key. The general ones are made at the start; those from kPipeFixed on
  // appear when a record first needs them.
  VkPipeline pipelines[kPipelineCacheSize]{};
  // Remembers a build that failed, so that pipeline_for does not try it again for each primitive.
  // A change of scale clears the marks, as the pipelines are then built with another constant.
  bool pipeline_failed[kPipelineCacheSize]{};
  Buffer staging[kStagingSlots];
  Release releases[kReleaseSlots]{};
  int release_count = 0;
  Buffer readback;  // the packed 1x words
  Buffer shot;      // the window image of a capture
  // Counts submitted frames and, through its lowest bit, names the frame slot. It may change only
  // while no frame is open, otherwise later commands would go into a buffer that was never begun.
  uint64_t present_count = 0;
  // Running totals of the allocations made since the context started; freeing memory does not
  // lower them.
  uint32_t alloc_count = 0;
  uint64_t alloc_bytes = 0;
  bool ready = false;
  // The swapchain must be rebuilt before the next acquire. It is set by a failed or suboptimal
  // present, a window of another size or a changed present mode, and stays set while rebuilding
  // fails.
  bool recreate = false;
  // Counters of the frame in progress. present_frame copies them into the ring and clears them, so
  // work done between presents is charged to the next one.
  VkPerfRecord cur{};
  // The open frame command buffer all GPU work is recorded into, and what
  // it holds: staging bytes and arena records used, the VRAM pass, the
  // batch of instances not yet drawn.
  bool frame_open = false;
  VkDeviceSize stage_used = 0;
  int geo_used = 0, tex_used = 0;
  bool pass_open = false;
  // A value of -1 forces batch_emit to bind again, needed after a new pass begins because other
  // pipelines may have been bound in between.
  int bound = -1;  // pipeline key bound in the pass
  // A batch is a run of neighbouring records in one arena drawn with one pipeline: batch_first is
  // its first record's index in that arena and batch_count its length.
  int batch_pipe = -1, batch_first = 0, batch_count = 0;
  // Tiles written and read by the primitives since the last barrier, and
  // tiles whose raw mirror lags the CPU copy.
  uint64_t written[kTileRows]{}, read[kTileRows]{}, raw_stale[kTileRows]{};
  // Texture snapshots: both frame slots' (kSnapBytes each), the bytes the
  // open frame used, and the last one made while nothing drawn since has
  // touched what it holds (its page and CLUT rectangles).
  Buffer snap;
  VkBufferView snap_words = VK_NULL_HANDLE;  // the same bytes as 16-bit texels
  // Without snap_words, a view of the buffer's first texels that only keeps
  // the texel binding valid (the shaders' snapshot reads are never taken).
  VkBufferView snap_stub = VK_NULL_HANDLE;
  // Grows as snapshots are added and goes back to zero when the frame buffer is opened, by which
  // time the GPU has finished with that slot's half.
  VkDeviceSize snap_used = 0;
  bool snap_valid = false;
  VkBox snap_box[2]{};
  int snap_n = 0;
  // Place of the last snapshot in units of 64 bytes from the start of the slot's half; this is the
  // value a texture record carries.
  uint32_t snap_at = 0;
};

State s;
// These settings are kept outside State so that they may be set before a context exists and
// outlive it. The scale stays within 1 to 4 because vk_apply_scale clamps it.
int s_scale = 1;
int s_present_mode = 1;
int s_aspect_num = 4, s_aspect_den = 3;
VkBox s_clip{0, 0, kVramW - 1, kVramH - 1};  // the drawing area, native pixels
// Overlays for the next present: RGBA8 copies and where they go.
struct Overlay {
  // Allocated at the first use of the slot, at the full 1024 x 1024 x 4 bytes, and kept until
  // shutdown, so later overlays of other sizes reuse it. Rows are packed at w pixels, without
  // padding.
  uint8_t* rgba = nullptr;
  int w = 0, h = 0, x = 0, y = 0, dw = 0, dh = 0;
  // Holds for one present: a frame that reaches its submission clears it, so an overlay that
  // should stay on screen must be set again for the next frame. A skipped frame leaves it set.
  bool on = false;
};
Overlay s_overlays[kOverlays];
// A ring: record i lies at i % 256, and s_perf_total is the number the next record will get.
VkPerfRecord s_perf[kPerfRing];

// The window presents run on a thread of their own. On a CPU driver the
// present call waits until the frame's drawing has finished; the calling
// thread meanwhile goes on with the next frame. Every other use of the
// queue or the swapchain first waits for the present in hand to finish
// (present_idle), so that the queue sees the frames' work and presents in
// the order they were made and is never used from two threads at once.
struct Presenter {
  // The lock guards the fields below. The calling thread fills the request, sets busy and
  // notifies; the thread presents, stores the outcome, clears busy and notifies back. One request
  // fits at a time, so a new one needs present_idle first.
  std::thread thread;
  std::mutex lock;
  std::condition_variable changed;
  bool stop = false;
  bool busy = false;      // a present handed over and not finished
  bool finished = false;  // a finished present whose outcome is not taken
  VkQueue queue = VK_NULL_HANDLE;
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
  VkSemaphore wait = VK_NULL_HANDLE;
  uint32_t index = 0;
  uint64_t record = 0;  // the perf record of the frame
  VkResult result = VK_SUCCESS;
  uint32_t us = 0;
};
// Made at start-up, gone at shutdown: a program that exits without the
// shutdown leaves the thread waiting, never a lock being torn down under it.
Presenter* s_presenter = nullptr;
uint64_t s_perf_total = 0;
bool s_capture_next = false;
// Owned here and replaced by the next capture, packed as three bytes per pixel.
uint8_t* s_capture_rgb = nullptr;
int s_capture_w = 0, s_capture_h = 0;
bool s_capture_ready = false;

void log_line(const char* what) {
  std::printf("tolvane: vulkan: %s\n", what);
  std::fflush(stdout);
}

// Logs and returns 0, which the bool functions pass on as false, so a failure can be reported and
// returned in one statement.
int fail(const char* what) {
  log_line(what);
  return 0;
}

// Ticks since t0 as microseconds, for example 30000 ticks at 10 MHz give 3000. Multiplying before
// dividing keeps the fraction of a tick rate that is not a whole number of MHz. A frequency of 0
// gives 0 instead of a division by zero.
uint32_t us_since(uint64_t t0) {
  const uint64_t f = psx_host_perf_frequency();
  return f ? uint32_t((psx_host_perf_counter() - t0) * 1000000ull / f) : 0u;
}

// ---- memory -----------------------------------------------------------------

void presenter_run(Presenter* self) {
  Presenter& p = *self;
  std::unique_lock<std::mutex> hold(p.lock);
  for (;;) {
    p.changed.wait(hold, [&] { return p.stop || p.busy; });
    // Woken without a request means a stop. Because busy is tested and not stop, a present handed
    // over just before the stop is still made, and the loop ends the next time round.
    if (!p.busy) return;
    VkPresentInfoKHR pi{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
    pi.waitSemaphoreCount = 1;
    pi.pWaitSemaphores = &p.wait;
    pi.swapchainCount = 1;
    pi.pSwapchains = &p.swapchain;
    pi.pImageIndices = &p.index;
    const VkQueue queue = p.queue;
    // The present can block for a whole frame, so it runs unlocked. The request's fields, which pi
    // points into, stay unchanged meanwhile because a new hand-over follows only after
    // present_idle has seen busy cleared.
    hold.unlock();
    const uint64_t t0 = psx_host_perf_counter();
    const VkResult r = vkQueuePresentKHR(queue, &pi);
    const uint32_t us = us_since(t0);
    hold.lock();
    p.result = r;
    p.us = us;
    p.busy = false;
    p.finished = true;
    p.changed.notify_all();
  }
}

void presenter_start() {
  s_presenter = new Presenter;
  s_presenter->thread = std::thread(presenter_run, s_presenter);
}

// Lets a present in hand finish and joins the thread before deleting the object it runs on. Must
// come before the swapchain and the device are destroyed. Does nothing when the presenter was
// never started.
void presenter_stop() {
  if (!s_presenter) return;
  Presenter& p = *s_presenter;
  {
    std::lock_guard<std::mutex> hold(p.lock);
    p.stop = true;
  }
  p.changed.notify_all();
  p.thread.join();
  delete s_presenter;
  s_presenter = nullptr;
}

// Waits for the present in hand; its outcome goes into its frame's perf
// record, and an out-of-date or suboptimal swapchain is rebuilt before the
// next frame. 0 when that present failed otherwise.
int present_idle() {
  if (!s_presenter) return 1;
  Presenter& p = *s_presenter;
  const uint64_t t0 = psx_host_perf_counter();
  std::unique_lock<std::mutex> hold(p.lock);
  p.changed.wait(hold, [&] { return !p.busy; });
  // No outcome to collect: nothing was presented since the last call, so the waiting time is not
  // counted either. An outcome is therefore handled once.
  if (!p.finished) return 1;
  p.finished = false;
  s.cur.wait_us += us_since(t0);
  // The record may have left the ring. With 300 records made, number 43 lies 257 back and its
  // place holds a newer record, while number 44 is 256 back and still there.
  if (p.record < s_perf_total && s_perf_total - p.record <= uint64_t(kPerfRing))
    s_perf[p.record % kPerfRing].present_us = p.us;
  if (p.result == VK_ERROR_OUT_OF_DATE_KHR || p.result == VK_SUBOPTIMAL_KHR) s.recreate = true;
  return p.result == VK_SUCCESS || p.result == VK_SUBOPTIMAL_KHR || p.result == VK_ERROR_OUT_OF_DATE_KHR ? 1 : 0;
}

// The presenter must be idle, which present_frame ensures at its start. The queue and the
// swapchain belong to the presenter thread from here until the next present_idle.
void present_hand_over(uint32_t index, VkSemaphore wait, uint64_t record) {
  Presenter& p = *s_presenter;
  {
    std::lock_guard<std::mutex> hold(p.lock);
    p.queue = s.queue;
    p.swapchain = s.swapchain;
    p.wait = wait;
    p.index = index;
    p.record = record;
    p.busy = true;
  }
  p.changed.notify_all();
}

// Index of the first memory type that is allowed by bits and has all the wanted properties, or -1.
// Vulkan lists the types so that the first match is the one to prefer.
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

// Makes a host-visible buffer, binds its memory and maps it for good. On failure what was made is
// undone and *b is empty again, so a caller may retry or leave it to destroy_all.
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

// Freeing the memory also ends its mapping. The GPU must have finished with the buffer; nothing
// here waits for it.
void drop_buffer(Buffer* b) {
  if (b->buffer) vkDestroyBuffer(s.device, b->buffer, nullptr);
  if (b->memory) vkFreeMemory(s.device, b->memory, nullptr);
  *b = Buffer{};
}

// Destroys the buffers whose frame has been passed and moves the others to the front, in order.
// With all set the counter is ignored, which is meant for when no work uses them.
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
    // Sixteen busy buffers leave no slot to use, and the callers give up on the operation when
    // they get null.
    if (!slot) return nullptr;
    if (slot->buffer) {
      if (s.release_count >= kReleaseSlots) run_releases(true);
      // The old buffer's handles move into the list before the slot is cleared; from then on the
      // list owns them.
      s.releases[s.release_count++] = Release{slot->buffer, slot->memory, s.present_count};
      *slot = Buffer{};
    }
    if (!make_buffer(size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT, slot)) return nullptr;
    best = slot;
  }
  best->busy = 1;
  return best;
}

// Frees the whole list at once, which is right only after the work that used the buffers has been
// waited for. Its two callers do that just before.
void staging_settle() {
  for (Buffer& b : s.staging) b.busy = 0;
}

// Makes a one-level 2D image in device-local memory with a view of the same format. On failure the
// parts already made stay in *img for drop_image. The image starts in UNDEFINED layout, so the
// caller must move it to GENERAL before using it.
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
  // The presenter thread may be using the queue, and Vulkan allows one thread at a time on it.
  present_idle();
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

// Moves one image from one layout to another and orders the accesses around it. UNDEFINED as the
// old layout discards the contents, so it suits images that are about to be written in full.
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

void drop_swap_framebuffers() {
  for (uint32_t i = 0; i < kMaxSwapImages; ++i) {
    if (s.swap_fbs[i]) vkDestroyFramebuffer(s.device, s.swap_fbs[i], nullptr);
    if (s.swap_views[i]) vkDestroyImageView(s.device, s.swap_views[i], nullptr);
    s.swap_fbs[i] = VK_NULL_HANDLE;
    s.swap_views[i] = VK_NULL_HANDLE;
  }
}

void drop_present_pass();

// The present pass's framebuffers on the swapchain's images; false (and the
// pass dropped, presents blitting from then on) when one cannot be made.
bool build_swap_framebuffers() {
  if (!s.present_pass) return false;
  // The pass was made for one colour format. If a rebuilt swapchain has another, its images cannot
  // be used with this pass and the fallback below is taken.
  bool ok = s.present_format == s.swap_format;
  for (uint32_t i = 0; i < s.swap_count && ok; ++i) {
    VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    vi.image = s.swap_images[i];
    vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vi.format = s.swap_format;
    vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    ok = vkCreateImageView(s.device, &vi, nullptr, &s.swap_views[i]) == VK_SUCCESS;
    VkFramebufferCreateInfo fi{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
    fi.renderPass = s.present_pass;
    fi.attachmentCount = 1;
    fi.pAttachments = &s.swap_views[i];
    fi.width = s.extent.width;
    fi.height = s.extent.height;
    fi.layers = 1;
    // The view is the framebuffer's attachment, so it is made first; after a failure the loop ends
    // and the handles made so far are dropped together.
    ok = ok && vkCreateFramebuffer(s.device, &fi, nullptr, &s.swap_fbs[i]) == VK_SUCCESS;
  }
  if (!ok) {
    log_line("present pass unavailable, using blit");
    drop_swap_framebuffers();
    drop_present_pass();
  }
  return ok;
}

// The framebuffers and views go before the images they refer to, which vanish with the swapchain.
// No submitted work or present may still use them.
void drop_swapchain() {
  drop_swap_framebuffers();
  if (s.swapchain) vkDestroySwapchainKHR(s.device, s.swapchain, nullptr);
  s.swapchain = VK_NULL_HANDLE;
  s.swap_count = 0;
}

// Makes the new swapchain from the old one and swaps it in once that has succeeded, so a failure
// leaves the old one in place. Callers must have brought the GPU and the presenter to rest. A
// surface of zero size, such as a minimised window may have, counts as a failure and is tried
// again at a later present.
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
  // The surface's first format is the fallback; 8-bit BGRA in the sRGB colour space is taken when
  // offered.
  VkSurfaceFormatKHR format = formats[0];
  for (uint32_t i = 0; i < nf; ++i)
    if (formats[i].format == VK_FORMAT_B8G8R8A8_UNORM && formats[i].colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR)
      format = formats[i];
  uint32_t nm = 0;
  vkGetPhysicalDeviceSurfacePresentModesKHR(s.physical, s.surface, &nm, nullptr);
  VkPresentModeKHR modes[16];
  nm = std::min(nm, 16u);
  vkGetPhysicalDeviceSurfacePresentModesKHR(s.physical, s.surface, &nm, modes);
  // Mode 1 asks for mailbox, which does not tear, and mode 0 for immediate, which may. FIFO is the
  // fallback because Vulkan requires it to be supported.
  const VkPresentModeKHR want = s_present_mode ? VK_PRESENT_MODE_MAILBOX_KHR : VK_PRESENT_MODE_IMMEDIATE_KHR;
  VkPresentModeKHR mode = VK_PRESENT_MODE_FIFO_KHR;
  for (uint32_t i = 0; i < nm; ++i)
    if (modes[i] == want) mode = want;
  int w = 0, h = 0;
  sdl3::VulkanGetDrawableSize(s.window, &w, &h);
  s.drawable_w = w;
  s.drawable_h = h;
  VkExtent2D extent = caps.currentExtent;
  // This special width means the surface has no size of its own and takes that of the swapchain,
  // so the drawable size is used within the surface's limits.
  if (extent.width == 0xFFFFFFFFu) {
    extent.width = uint32_t(std::clamp(w, int(caps.minImageExtent.width), int(caps.maxImageExtent.width)));
    extent.height = uint32_t(std::clamp(h, int(caps.minImageExtent.height), int(caps.maxImageExtent.height)));
  }
  if (extent.width == 0 || extent.height == 0) return fail("vkCreateSwapchainKHR failed");
  // One image more than the minimum, so that an acquire need not wait for the display to let one
  // go: a minimum of 2 gives 3. A maximum of 0 means there is no limit.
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
  ci.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                  (s.swap_can_read ? VK_IMAGE_USAGE_TRANSFER_SRC_BIT : 0);
  ci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  ci.preTransform = caps.currentTransform;
  ci.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  if (!(caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR))
    ci.compositeAlpha = VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR;
  ci.presentMode = mode;
  ci.clipped = VK_TRUE;
  // Lets the driver reuse the old swapchain's resources. The old one is retired by this but still
  // has to be destroyed, which happens just below.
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
  // At the start there is no present pass yet, since it needs the format chosen here;
  // build_present_pass then makes the framebuffers itself.
  if (s.present_pass) build_swap_framebuffers();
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

// A graphics pipeline of the vertex and fragment programs, with a dynamic
// viewport and scissor and no culling; the fragment stage may take one
// 32-bit specialization constant, the colour output may blend by alpha.
struct GraphicsDesc {
  const uint32_t *vs, *fs;
  size_t vs_bytes, fs_bytes;
  const VkSpecializationInfo* spec;
  const VkPipelineVertexInputStateCreateInfo* input;
  VkPrimitiveTopology topology;
  bool blend;
  VkPipelineLayout layout;
  VkRenderPass pass;
};

// 1 made, 0 the pipeline failed, -1 a shader module failed.
int make_graphics_pipeline(const GraphicsDesc& d, VkPipeline* out) {
  VkShaderModule vs = make_module(d.vs, d.vs_bytes), fs = make_module(d.fs, d.fs_bytes);
  if (!vs || !fs) {
    if (vs) vkDestroyShaderModule(s.device, vs, nullptr);
    if (fs) vkDestroyShaderModule(s.device, fs, nullptr);
    return -1;
  }
  VkPipelineShaderStageCreateInfo stages[2]{};
  stages[0].sType = stages[1].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = vs;
  stages[0].pName = "main";
  stages[0].pSpecializationInfo = d.spec;
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = fs;
  stages[1].pName = "main";
  stages[1].pSpecializationInfo = d.spec;
  VkPipelineVertexInputStateCreateInfo none{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  ia.topology = d.topology;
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
  att.blendEnable = d.blend ? VK_TRUE : VK_FALSE;
  att.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
  att.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  att.colorBlendOp = VK_BLEND_OP_ADD;
  att.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
  att.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  att.alphaBlendOp = VK_BLEND_OP_ADD;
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
  pi.pVertexInputState = d.input ? d.input : &none;
  pi.pInputAssemblyState = &ia;
  pi.pViewportState = &vp;
  pi.pRasterizationState = &rs;
  pi.pMultisampleState = &ms;
  pi.pColorBlendState = &cb;
  pi.pDynamicState = &ds;
  pi.layout = d.layout;
  pi.renderPass = d.pass;
  const VkResult r = vkCreateGraphicsPipelines(s.device, VK_NULL_HANDLE, 1, &pi, nullptr, out);
  // The modules are needed only while the pipeline is being created, so they go on success and on
  // failure alike.
  vkDestroyShaderModule(s.device, vs, nullptr);
  vkDestroyShaderModule(s.device, fs, nullptr);
  return r == VK_SUCCESS ? 1 : 0;
}

bool build_blit_pipeline() {
  const GraphicsDesc d{kBlitVert,       kBlitFrag, sizeof kBlitVert, sizeof kBlitFrag, nullptr, nullptr,
                       VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, false, s.layout_blit, s.vram_pass};
  const int r = make_graphics_pipeline(d, &s.pipelines[kPipeBlit]);
  return r > 0 || fail(r < 0 ? "shader module failed" : "pl blit");
}

// The geometry (untextured flat) and texture (stepped, textured, lines)
// pipelines: one instance per primitive, a strip of four vertices, no
// blending (the fragment programs blend with the pixel below).
bool build_draw_pipeline(int key) {
  const bool geo = is_geo(key);
  // Reads the pixel below; fixed record bits (kind, shaded, textured); the
  // fixed scale (0: the push constant's); texels from a snapshot.
  struct {
    VkBool32 reads, fixed;
    uint32_t flags;
    int32_t scale;
    VkBool32 snapshot;
  } values{reads_below_key(key), key >= kPipeFixed, 0, 0, key >= kPipeFixed && ((key - kPipeFixed) & 64)};
  if (values.fixed) {
    // Undoes the low bits made by pipeline_for: v = 7 is kind 1 (rectangle), shaded and textured,
    // because 7 >> 2 is 1 and bits 1 and 0 are set.
    const int v = (key - kPipeFixed) & 15;
    values.flags = uint32_t(v >> 2) | ((v & 2) ? kVkShaded : 0u) | ((v & 1) ? kVkTextured : 0u);
    // Baked in, so these pipelines are useless at another scale; vk_apply_scale destroys them when
    // it changes.
    values.scale = s_scale;
  }
  // Constant id, byte offset and size of the five members, four bytes each. They must follow the
  // order of the struct above, whose size is 20 bytes.
  const VkSpecializationMapEntry entries[5] = {{0, 0, 4}, {1, 4, 4}, {2, 8, 4}, {3, 12, 4}, {4, 16, 4}};
  const VkSpecializationInfo spec{5, entries, sizeof values, &values};
  VkVertexInputBindingDescription bind{0, geo ? uint32_t(sizeof(VkGeoRecord)) : uint32_t(sizeof(VkTexRecord)),
                                       VK_VERTEX_INPUT_RATE_INSTANCE};
  // The records are read as plain 32-bit words, so signed gradients pass through unchanged as
  // bits. A geometry record uses two attributes (16 + 8 = 24 bytes) and a texture record five (4 x
  // 16 + 12 = 76). A member added to a record has to be added here too.
  VkVertexInputAttributeDescription attrs[5] = {
      {0, 0, VK_FORMAT_R32G32B32A32_UINT, 0},
      {1, 0, geo ? VK_FORMAT_R32G32_UINT : VK_FORMAT_R32G32B32A32_UINT, 16},
      {2, 0, VK_FORMAT_R32G32B32A32_UINT, 32},
      {3, 0, VK_FORMAT_R32G32B32A32_UINT, 48},
      {4, 0, VK_FORMAT_R32G32B32_UINT, 64}};
  VkPipelineVertexInputStateCreateInfo vin{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  vin.vertexBindingDescriptionCount = 1;
  vin.pVertexBindingDescriptions = &bind;
  vin.vertexAttributeDescriptionCount = geo ? 2 : 5;
  vin.pVertexAttributeDescriptions = attrs;
  const GraphicsDesc d{geo ? kGeoVert : kTexVert,
                       geo ? kGeoFrag : kTexFrag,
                       geo ? sizeof kGeoVert : sizeof kTexVert,
                       geo ? sizeof kGeoFrag : sizeof kTexFrag,
                       &spec,
                       &vin,
                       VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP,
                       false,
                       s.layout_draw,
                       s.vram_pass};
  const int r = make_graphics_pipeline(d, &s.pipelines[key]);
  return r > 0 || fail(r < 0 ? "shader module failed" : geo ? "pl geo" : "pl tex");
}

// Takes the present pass apart after its framebuffers are gone. With present_pass null,
// present_frame uses the blit path and leaves the overlays out.
void drop_present_pass() {
  for (int key : {kPipePresent, kPipeOverlay}) {
    if (s.pipelines[key]) vkDestroyPipeline(s.device, s.pipelines[key], nullptr);
    s.pipelines[key] = VK_NULL_HANDLE;
  }
  if (s.layout_present) vkDestroyPipelineLayout(s.device, s.layout_present, nullptr);
  s.layout_present = VK_NULL_HANDLE;
  if (s.present_pass) vkDestroyRenderPass(s.device, s.present_pass, nullptr);
  s.present_pass = VK_NULL_HANDLE;
}

// The present pass on the swapchain's format: clears the window black and
// draws the picture's rectangle with the present program, then the
// overlays blended. Its absence is not fatal: presents then blit.
void build_present_pass() {
  VkAttachmentDescription ad{};
  ad.format = s.swap_format;
  ad.samples = VK_SAMPLE_COUNT_1_BIT;
  ad.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  ad.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  ad.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  ad.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  // The old contents are not needed because the pass clears the image. The pass itself also moves
  // it to the layout presenting requires, so this path needs no layout barrier.
  ad.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  ad.finalLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
  VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkSubpassDescription sd{};
  sd.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  sd.colorAttachmentCount = 1;
  sd.pColorAttachments = &ref;
  // The image is written only once the acquire has signalled.
  VkSubpassDependency dep{};
  dep.srcSubpass = VK_SUBPASS_EXTERNAL;
  dep.dstSubpass = 0;
  // Same stage as the submission's wait for the acquire semaphore, so the layout change at the
  // start of the pass is held back until the image is really free.
  dep.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  dep.dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  dep.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  VkRenderPassCreateInfo rp{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
  rp.attachmentCount = 1;
  rp.pAttachments = &ad;
  rp.subpassCount = 1;
  rp.pSubpasses = &sd;
  rp.dependencyCount = 1;
  rp.pDependencies = &dep;
  // Ten 32-bit integers: source rectangle, destination rectangle and size of the source image, in
  // the order both draws of the present pass fill them.
  VkPushConstantRange push{VK_SHADER_STAGE_FRAGMENT_BIT, 0, 40};
  VkPipelineLayoutCreateInfo pl{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  pl.setLayoutCount = 1;
  pl.pSetLayouts = &s.dsl_blit;
  pl.pushConstantRangeCount = 1;
  pl.pPushConstantRanges = &push;
  bool ok = vkCreateRenderPass(s.device, &rp, nullptr, &s.present_pass) == VK_SUCCESS &&
            vkCreatePipelineLayout(s.device, &pl, nullptr, &s.layout_present) == VK_SUCCESS;
  for (int key : {kPipePresent, kPipeOverlay}) {
    if (!ok) break;
    // The same programs serve the picture and the overlays; the constant tells them apart, and
    // blending is on for the overlays alone.
    const VkBool32 overlay = key == kPipeOverlay;
    const VkSpecializationMapEntry entry{0, 0, sizeof overlay};
    const VkSpecializationInfo spec{1, &entry, sizeof overlay, &overlay};
    const GraphicsDesc d{kBlitVert, kPresentFrag, sizeof kBlitVert, sizeof kPresentFrag,
                         &spec,     nullptr,      VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
                         overlay != VK_FALSE,     s.layout_present,      s.present_pass};
    ok = make_graphics_pipeline(d, &s.pipelines[key]) > 0;
  }
  if (!ok) {
    log_line("present pass unavailable, using blit");
    drop_present_pass();
    return;
  }
  s.present_format = s.swap_format;
  build_swap_framebuffers();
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
  const VkImageUsageFlags colour = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT |
                                   VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                                   VK_IMAGE_USAGE_TRANSFER_DST_BIT;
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
  // Waited for, so that the images are in GENERAL layout before any frame's work refers to them.
  work_sync();
  // The pack set reads the VRAM image.
  VkDescriptorImageInfo ii{s.nearest, s.vram.view, VK_IMAGE_LAYOUT_GENERAL};
  VkDescriptorBufferInfo bi{s.readback.buffer, 0, VK_WHOLE_SIZE};
  VkWriteDescriptorSet w2[2]{};
  w2[0].sType = w2[1].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
  // The two write structures are reused for three updates; the fields not set again, such as the
  // binding numbers for the second update, keep their values.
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
  // The drawing set reads the VRAM image below each sample and the raw mirror.
  VkDescriptorImageInfo below{VK_NULL_HANDLE, s.vram.view, VK_IMAGE_LAYOUT_GENERAL};
  VkDescriptorImageInfo texels{s.nearest, s.raw.view, VK_IMAGE_LAYOUT_GENERAL};
  w2[0].dstSet = w2[1].dstSet = s.draw_set;
  w2[0].descriptorType = VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT;
  w2[0].pImageInfo = &below;
  w2[1].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  w2[1].pImageInfo = &texels;
  w2[1].pBufferInfo = nullptr;
  vkUpdateDescriptorSets(s.device, 2, w2, 0, nullptr);
  // And a frame slot's texture snapshots (the slot's offset set at binding).
  VkDescriptorBufferInfo snaps{s.snap.buffer, 0, kSnapBytes};
  w2[0].dstBinding = 2;
  w2[0].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC;
  w2[0].pImageInfo = nullptr;
  w2[0].pBufferInfo = &snaps;
  w2[1].dstBinding = 3;
  w2[1].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER;
  w2[1].pImageInfo = nullptr;
  // The texel binding needs a valid view even if the programs never read it, so the stub stands in
  // when the full view could not be made.
  w2[1].pTexelBufferView = s.snap_words ? &s.snap_words : &s.snap_stub;
  vkUpdateDescriptorSets(s.device, s.snap_words || s.snap_stub ? 2 : 1, w2, 0, nullptr);
  w2[1].pTexelBufferView = nullptr;
  // The present pass shows the VRAM image through set 0, the CPU picture
  // through set 1.
  VkDescriptorImageInfo shown[2] = {{s.nearest, s.vram.view, VK_IMAGE_LAYOUT_GENERAL},
                                    {s.nearest, s.upload.view, VK_IMAGE_LAYOUT_GENERAL}};
  for (int i = 0; i < 2; ++i) {
    VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w.dstSet = s.present_sets[i];
    w.descriptorCount = 1;
    w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    w.pImageInfo = &shown[i];
    vkUpdateDescriptorSets(s.device, 1, &w, 0, nullptr);
  }
  return true;
}

// The framebuffer refers to the VRAM image's view, so it goes first. The descriptor sets still
// name the old images afterwards; build_scaled_targets has to point them at the new ones before
// the next draw.
void drop_scaled_targets() {
  if (s.vram_fb) vkDestroyFramebuffer(s.device, s.vram_fb, nullptr);
  s.vram_fb = VK_NULL_HANDLE;
  drop_image(&s.scratch);
  drop_image(&s.depth);
  drop_image(&s.vram);
}

// Builds in order of need: fixed-size images, pass, sampler, layouts and sets, buffers, pipelines,
// then the scaled targets, which use nearly all of these. On failure it returns at once and leaves
// the cleaning up to destroy_all.
bool build_targets() {
  VkFormatProperties fp;
  vkGetPhysicalDeviceFormatProperties(s.physical, VK_FORMAT_D24_UNORM_S8_UINT, &fp);
  s.depth_format = (fp.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT)
                       ? VK_FORMAT_D24_UNORM_S8_UINT
                       : VK_FORMAT_D32_SFLOAT_S8_UINT;
  // The raw mirror holds the VRAM words themselves as unsigned integers, so textures can be
  // decoded from their exact bits whatever the scale.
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
  // The contents must survive, as VRAM is drawn into bit by bit over many passes; a clear or a
  // don't-care here would lose everything outside the new primitives.
  ad.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
  ad.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  ad.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  ad.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  ad.initialLayout = VK_IMAGE_LAYOUT_GENERAL;
  ad.finalLayout = VK_IMAGE_LAYOUT_GENERAL;
  // GENERAL is used because the same image is the colour output and the input attachment at once.
  VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_GENERAL};
  // The drawing reads the pixel below each sample from the image it writes;
  // a barrier inside the pass orders primitives that overlap.
  VkSubpassDescription sd{};
  sd.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  sd.inputAttachmentCount = 1;
  sd.pInputAttachments = &ref;
  sd.colorAttachmentCount = 1;
  sd.pColorAttachments = &ref;
  VkSubpassDependency self{};
  // A dependency of the subpass on itself is what permits a barrier inside the pass. The one
  // queue_record issues must stay within these stages and accesses.
  self.srcSubpass = self.dstSubpass = 0;
  self.srcStageMask = self.dstStageMask =
      VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
  self.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  self.dstAccessMask = VK_ACCESS_INPUT_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  self.dependencyFlags = VK_DEPENDENCY_BY_REGION_BIT;
  VkRenderPassCreateInfo rp{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
  rp.attachmentCount = 1;
  rp.pAttachments = &ad;
  rp.subpassCount = 1;
  rp.pSubpasses = &sd;
  rp.dependencyCount = 1;
  rp.pDependencies = &self;
  if (vkCreateRenderPass(s.device, &rp, nullptr, &s.vram_pass) != VK_SUCCESS) return fail("render pass failed");

  VkSamplerCreateInfo si{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  si.magFilter = si.minFilter = VK_FILTER_NEAREST;
  si.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  if (vkCreateSampler(s.device, &si, nullptr, &s.nearest) != VK_SUCCESS) return fail("sampler failed");

  VkDescriptorSetLayoutBinding bt[4] = {
      {0, VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
      {1, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
      {2, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC, 1, VK_SHADER_STAGE_VERTEX_BIT, nullptr},
      {3, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr}};
  VkDescriptorSetLayoutCreateInfo li{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  li.bindingCount = 4;
  li.pBindings = bt;
  if (vkCreateDescriptorSetLayout(s.device, &li, nullptr, &s.dsl_tex) != VK_SUCCESS) return fail("dsl tex");
  VkDescriptorSetLayoutBinding b0{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
  li.bindingCount = 1;
  li.pBindings = &b0;
  if (vkCreateDescriptorSetLayout(s.device, &li, nullptr, &s.dsl_blit) != VK_SUCCESS) return fail("dsl blit");
  VkDescriptorSetLayoutBinding bp[2] = {
      {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
      {1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr}};
  li.bindingCount = 2;
  li.pBindings = bp;
  if (vkCreateDescriptorSetLayout(s.device, &li, nullptr, &s.dsl_pack) != VK_SUCCESS) return fail("dsl pack");
  // Sampler descriptors: 64 blit sets, one each in the pack and drawing sets, two present sets and
  // four overlay sets, 72 in all. The number of sets below adds up the same way, so a new set
  // needs both raised.
  VkDescriptorPoolSize sizes[5] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, kBlitSets + 4 + kOverlays},
                                   {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1},
                                   {VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, 1},
                                   {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC, 1},
                                   {VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, 1}};
  VkDescriptorPoolCreateInfo pi{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  pi.maxSets = kBlitSets + 4 + kOverlays;
  pi.poolSizeCount = 5;
  pi.pPoolSizes = sizes;
  if (vkCreateDescriptorPool(s.device, &pi, nullptr, &s.desc_pool) != VK_SUCCESS) return fail("desc pool");
  VkDescriptorSetAllocateInfo ai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  ai.descriptorPool = s.desc_pool;
  ai.descriptorSetCount = 1;
  ai.pSetLayouts = &s.dsl_pack;
  if (vkAllocateDescriptorSets(s.device, &ai, &s.pack_set) != VK_SUCCESS) return fail("desc set alloc");
  ai.pSetLayouts = &s.dsl_tex;
  if (vkAllocateDescriptorSets(s.device, &ai, &s.draw_set) != VK_SUCCESS) return fail("desc set alloc");
  VkDescriptorSetLayout blit_layouts[kBlitSets];
  for (VkDescriptorSetLayout& l : blit_layouts) l = s.dsl_blit;
  ai.descriptorSetCount = kBlitSets;
  ai.pSetLayouts = blit_layouts;
  if (vkAllocateDescriptorSets(s.device, &ai, s.blit_sets) != VK_SUCCESS) return fail("blit set alloc");
  ai.descriptorSetCount = 2;
  // The array of layouts made for the blit sets serves again here and for the overlays, since
  // those counts are smaller and the layout is the same.
  if (vkAllocateDescriptorSets(s.device, &ai, s.present_sets) != VK_SUCCESS) return fail("blit set alloc");
  ai.descriptorSetCount = kOverlays;
  if (vkAllocateDescriptorSets(s.device, &ai, s.overlay_sets) != VK_SUCCESS) return fail("blit set alloc");
  VkDescriptorImageInfo raw_info{s.nearest, s.raw.view, VK_IMAGE_LAYOUT_GENERAL};
  // These never change again: the raw mirror keeps its size at any scale, so a change of scale
  // need not touch them.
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
  pl.pSetLayouts = &s.dsl_tex;
  // The layout description points at push, so changing it here changes the range of the next
  // layout made. The blit and drawing programs get four bytes, the scale; the pack program gets
  // five integers, 20 bytes.
  push.stageFlags = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
  if (vkCreatePipelineLayout(s.device, &pl, nullptr, &s.layout_draw) != VK_SUCCESS) return fail("pl tex");
  push.stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
  push.size = 20;
  pl.pSetLayouts = &s.dsl_pack;
  if (vkCreatePipelineLayout(s.device, &pl, nullptr, &s.layout_pack) != VK_SUCCESS) return fail("pl pack");
  if (!make_buffer(VkDeviceSize(kVramW) * kVramH * 2, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, &s.readback) ||
      !make_buffer(kSnapBytes * kFrames, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT,
                   &s.snap))
    return fail("vram memory alloc failed");
  // Without a texel view over all of it, primitives refresh the raw mirror
  // instead.
  VkPhysicalDeviceProperties props;
  vkGetPhysicalDeviceProperties(s.physical, &props);
  VkBufferViewCreateInfo bv{VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO};
  bv.buffer = s.snap.buffer;
  bv.format = VK_FORMAT_R16_UINT;
  bv.range = VK_WHOLE_SIZE;
  // The view has to cover both halves: 2 x 4 MiB of 16-bit words are 4194304 texels, and a device
  // may allow fewer.
  if (props.limits.maxTexelBufferElements < kSnapBytes * kFrames / 2 ||
      vkCreateBufferView(s.device, &bv, nullptr, &s.snap_words) != VK_SUCCESS) {
    s.snap_words = VK_NULL_HANDLE;
    // Small enough for any device: 2048 words, well under the 65536 texels Vulkan guarantees.
    bv.range = 4096;
    if (vkCreateBufferView(s.device, &bv, nullptr, &s.snap_stub) != VK_SUCCESS) return fail("texel view failed");
  }
  if (!build_blit_pipeline() || !build_pack_pipeline())
    return false;
  // The general pipelines are required, as they are the fallback when one built for a kind fails.
  for (int key : {kPipeGeo, kPipeTex, kPipeGeoReads, kPipeTexReads})
    if (!build_draw_pipeline(key)) return false;
  build_present_pass();
  return build_scaled_targets();
}

// ---- the frame's command buffer -------------------------------------------------

// The open frame command buffer, begun once the slot's last submission has
// finished (which frees its staging bytes and arenas).
VkCommandBuffer frame_cmd() {
  Frame& fr = s.frames[s.present_count & 1];
  if (!s.frame_open) {
    const uint64_t tw = psx_host_perf_counter();
    // This holds the CPU back when it runs ahead of the GPU by two frames. It waits for a fence
    // and does not touch the queue, so a present may still be in hand.
    vkWaitForFences(s.device, 1, &fr.fence, VK_TRUE, UINT64_MAX);
    s.cur.wait_us += us_since(tw);
    vkResetCommandBuffer(fr.cmd, 0);
    VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(fr.cmd, &bi);
    s.frame_open = true;
    s.stage_used = 0;
    s.snap_used = 0;
    // The offsets above start from zero again, so the last snapshot will be overwritten and must
    // not be reused.
    s.snap_valid = false;
    s.geo_used = s.tex_used = 0;
    s.pass_open = false;
    s.batch_count = 0;
    s.batch_pipe = -1;
  }
  return fr.cmd;
}

// The drawing area in image pixels; an inverted area gives an empty one.
VkRect2D scaled_clip() {
  // Inclusive corners: (0, 0) to (319, 239) at scale 2 gives 640 x 480. The lower bound of 0
  // matters because a negative size turned into an unsigned one would become huge.
  const int w = std::max(s_clip.x1 - s_clip.x0 + 1, 0), h = std::max(s_clip.y1 - s_clip.y0 + 1, 0);
  return VkRect2D{{s_clip.x0 * s_scale, s_clip.y0 * s_scale}, {uint32_t(w * s_scale), uint32_t(h * s_scale)}};
}

// Opens the VRAM pass with the state shared by all drawing: viewport, scissor, descriptors and
// scale. Opened late, at the first batch drawn, so that work outside a pass does not have to close
// an empty one.
void pass_begin(VkCommandBuffer cmd) {
  if (s.pass_open) return;
  VkRenderPassBeginInfo rb{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
  rb.renderPass = s.vram_pass;
  rb.framebuffer = s.vram_fb;
  rb.renderArea = {{0, 0}, {uint32_t(s.vram.w), uint32_t(s.vram.h)}};
  vkCmdBeginRenderPass(cmd, &rb, VK_SUBPASS_CONTENTS_INLINE);
  VkViewport v{0.0f, 0.0f, float(s.vram.w), float(s.vram.h), 0.0f, 1.0f};
  vkCmdSetViewport(cmd, 0, 1, &v);
  const VkRect2D sc = scaled_clip();
  vkCmdSetScissor(cmd, 0, 1, &sc);
  // Byte offset of this slot's snapshots: 0 for slot 0 and 4194304 for slot 1. It takes the place
  // of the dynamic buffer's offset.
  const uint32_t snaps = uint32_t(kSnapBytes * (s.present_count & 1));
  vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, s.layout_draw, 0, 1, &s.draw_set, 1, &snaps);
  vkCmdPushConstants(cmd, s.layout_draw, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, 4, &s_scale);
  s.pass_open = true;
  s.bound = -1;
}

// Draws the queued instances.
void batch_emit() {
  if (!s.batch_count) return;
  VkCommandBuffer cmd = s.frames[s.present_count & 1].cmd;
  pass_begin(cmd);
  // The vertex buffer is chosen together with the pipeline, as each arena holds one kind of
  // record; rebinding one without the other would read records with the wrong stride.
  if (s.bound != s.batch_pipe) {
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, s.pipelines[s.batch_pipe]);
    const Frame& fr = s.frames[s.present_count & 1];
    const VkDeviceSize zero = 0;
    vkCmdBindVertexBuffers(cmd, 0, 1, is_geo(s.batch_pipe) ? &fr.geo.buffer : &fr.tex.buffer, &zero);
    s.bound = s.batch_pipe;
  }
  // Four vertices of a strip per record, with the first instance selecting where in the arena the
  // batch starts. That is why the buffer is always bound at offset 0.
  vkCmdDraw(cmd, 4, uint32_t(s.batch_count), 0, uint32_t(s.batch_first));
  s.batch_first += s.batch_count;
  s.batch_count = 0;
}

// Draws what is queued and closes the pass. Copies, dispatches and other passes cannot be recorded
// inside it, so this must come before them.
void pass_end() {
  batch_emit();
  if (!s.pass_open) return;
  VkCommandBuffer cmd = s.frames[s.present_count & 1].cmd;
  vkCmdEndRenderPass(cmd);
  full_barrier(cmd);
  s.pass_open = false;
  // The full barrier has ordered all drawing so far, so no tile has a hazard left. The stale marks
  // stay: they are about the raw mirror, not about order.
  std::memset(s.written, 0, sizeof s.written);
  std::memset(s.read, 0, sizeof s.read);
}

// Submits the open frame work without semaphores and waits for it.
void submit_wait() {
  if (!s.frame_open) return;
  pass_end();
  present_idle();
  Frame& fr = s.frames[s.present_count & 1];
  vkEndCommandBuffer(fr.cmd);
  // Reset only now, right before the submission that signals it again; reset earlier, a path that
  // returned without submitting would leave frame_cmd waiting for ever.
  vkResetFences(s.device, 1, &fr.fence);
  VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  si.commandBufferCount = 1;
  si.pCommandBuffers = &fr.cmd;
  vkQueueSubmit(s.queue, 1, &si, fr.fence);
  vkWaitForFences(s.device, 1, &fr.fence, VK_TRUE, UINT64_MAX);
  s.frame_open = false;
  staging_settle();
  ++s.cur.submit;
  ++s.cur.sync;
}

// Bytes of the frame's staging buffer; a full buffer first sends what is
// recorded. The whole of VRAM always fits.
VkDeviceSize stage_alloc(VkDeviceSize bytes) {
  frame_cmd();
  if (s.stage_used + bytes > s.frames[s.present_count & 1].staging.size) {
    submit_wait();
    frame_cmd();
  }
  const VkDeviceSize at = s.stage_used;
  // Keeps offsets a multiple of 16, which satisfies the alignment of buffer-to-image copies: 30
  // bytes take up 32. Offset 0 after a restart leaves room for the full 1 MiB.
  s.stage_used += (bytes + 15) & ~VkDeviceSize(15);
  return at;
}

// ---- coherence ------------------------------------------------------------------

// Uploads the rectangle (inclusive words and rows) of the CPU copy into the
// raw mirror and, with widen, into the VRAM image at the scale.
void record_upload(int x0, int y0, int x1, int y1, bool widen) {
  const uint16_t* vram = vk_cpu_vram();
  if (!vram || x1 < x0 || y1 < y0) return;
  const int w = x1 - x0 + 1, rows = y1 - y0 + 1;
  // Primitives queued before this upload must be drawn from the old contents, so they are emitted
  // first; a copy is not allowed inside the pass anyway.
  pass_end();
  const VkDeviceSize at = stage_alloc(VkDeviceSize(w) * VkDeviceSize(rows) * 2);
  VkCommandBuffer cmd = frame_cmd();
  Buffer& st = s.frames[s.present_count & 1].staging;
  uint16_t* out = reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(st.map) + at);
  for (int y = 0; y < rows; ++y)
    std::memcpy(out + size_t(y) * size_t(w), vram + size_t(y0 + y) * kVramW + size_t(x0), size_t(w) * 2);
  full_barrier(cmd);
  VkBufferImageCopy c{};
  c.bufferOffset = at;
  c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  c.imageOffset = {x0, y0, 0};
  c.imageExtent = {uint32_t(w), uint32_t(rows), 1};
  vkCmdCopyBufferToImage(cmd, st.buffer, s.raw.image, VK_IMAGE_LAYOUT_GENERAL, 1, &c);
  full_barrier(cmd);
  ++s.cur.upload;
  // Refreshing the raw mirror stops here. Widening then would replace the finer drawing in the
  // scaled image with native pixels.
  if (!widen) return;
  VkRenderPassBeginInfo rb{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
  rb.renderPass = s.vram_pass;
  rb.framebuffer = s.vram_fb;
  // The pass loads and stores, so pixels outside this area keep what they had. The viewport is set
  // to the same rectangle, which makes the three vertices cover it and nothing more.
  rb.renderArea = {{x0 * s_scale, y0 * s_scale}, {uint32_t(w * s_scale), uint32_t(rows * s_scale)}};
  vkCmdBeginRenderPass(cmd, &rb, VK_SUBPASS_CONTENTS_INLINE);
  vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, s.pipelines[kPipeBlit]);
  // All these sets show the raw mirror, so which one is taken makes no difference to the result.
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
  ++s.cur.blit;
}

// Records the CPU copy's changed rectangle (fills, copies, transfers) into
// the frame's work, ahead of whatever the GPU does next.
void flush_dirty() {
  int x0, y0, x1, y1;
  if (!vk_take_dirty(&x0, &y0, &x1, &y1)) return;
  // Snapshots are copies of the CPU copy, and the rectangle just taken may overlap the last one.
  // It is dropped without a check.
  s.snap_valid = false;
  record_upload(x0, y0, x1, y1, true);
}

// Bits of the 16-word columns that x0 to x1 (inclusive) touch. For 100 to 200 the columns are 6 to
// 12: (2 << 12) - 1 sets bits 0 to 12, and removing bits 0 to 5 leaves 0x1FC0. Both ends must lie
// inside VRAM; from column 63 on, the upper mask is simply all ones.
uint64_t tile_mask(int x0, int x1) {
  const int t0 = x0 >> 4, t1 = x1 >> 4;
  const uint64_t hi = t1 >= 63 ? ~0ull : (2ull << t1) - 1;
  return hi & ~((1ull << t0) - 1);
}

// Inclusive corners, so boxes that share a single column or row do meet.
bool boxes_meet(const VkBox& a, const VkBox& b) {
  return a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1;
}
bool same_box(const VkBox& a, const VkBox& b) {
  return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}

// Works on whole tiles, so it may report a hit for two boxes that share a tile without
// overlapping. That costs a needless barrier or upload but never misses a real overlap.
bool tiles_hit(const uint64_t* map, const VkBox& b) {
  const uint64_t m = tile_mask(b.x0, b.x1);
  for (int t = b.y0 >> 4; t <= b.y1 >> 4; ++t)
    if (map[t] & m) return true;
  return false;
}

// The box must lie inside VRAM, as neither the row index nor the shift in tile_mask is checked.
void tiles_set(uint64_t* map, const VkBox& b) {
  const uint64_t m = tile_mask(b.x0, b.x1);
  for (int t = b.y0 >> 4; t <= b.y1 >> 4; ++t) map[t] |= m;
}

// Brings the raw mirror up to the CPU copy over the stale tiles that box
// touches (primitives drawn since the tile's last refresh may have changed
// it).
void refresh_raw(const VkBox& box) {
  const uint64_t m = tile_mask(box.x0, box.x1);
  int ty0 = -1, ty1 = -1;
  uint64_t cols = 0;
  for (int t = box.y0 >> 4; t <= box.y1 >> 4; ++t)
    if (s.raw_stale[t] & m) {
      if (ty0 < 0) ty0 = t;
      ty1 = t;
      cols |= s.raw_stale[t] & m;
    }
  // Nothing stale, so the pass stays open. Past this point cols has a bit set, which the
  // bit-counting builtins need, as their result for 0 is undefined.
  if (ty0 < 0) return;
  const int x0 = __builtin_ctzll(cols) * 16, x1 = (63 - __builtin_clzll(cols)) * 16 + 15;
  record_upload(x0, ty0 * 16, x1, ty1 * 16 + 15, false);
  const uint64_t done = tile_mask(x0, x1);
  // The whole rectangle was sent, so its tiles are cleared outside the box's rows of stale ones
  // too, as far as the rectangle reaches.
  for (int t = ty0; t <= ty1; ++t) s.raw_stale[t] &= ~done;
}

// Adds one instance to the batch of pipeline key, with a barrier first when
// it reads pixels an earlier primitive of the pass may write or writes
// pixels an earlier one reads.
void queue_record(int key, const void* rec, size_t bytes, const VkBox& box, int reads, const VkBox* sampled,
                  int n_sampled) {
  frame_cmd();
  flush_dirty();
  // Skipped for a record that uses a snapshot, which passes no sampled boxes. The upload closes
  // the pass, so primitives already queued are drawn first.
  for (int i = 0; i < n_sampled; ++i) refresh_raw(sampled[i]);
  const bool geo = is_geo(key);
  int& used = geo ? s.geo_used : s.tex_used;
  if (used >= (geo ? kGeoArena : kTexArena)) {
    submit_wait();
    frame_cmd();
  }
  // Plain overlap without reading needs no barrier, as the GPU writes colour in primitive order.
  // Example: an opaque triangle marks a tile as written; a blended one over it reads that tile, so
  // the barrier comes first; an opaque one after that hits the read map and gets a barrier too.
  if ((reads && tiles_hit(s.written, box)) || tiles_hit(s.read, box)) {
    batch_emit();
    VkMemoryBarrier m{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    m.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    m.dstAccessMask = VK_ACCESS_INPUT_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    const VkPipelineStageFlags stages =
        VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
    if (s.pass_open)
      vkCmdPipelineBarrier(s.frames[s.present_count & 1].cmd, stages, stages, VK_DEPENDENCY_BY_REGION_BIT, 1, &m, 0,
                           nullptr, 0, nullptr);
    // The barrier covers everything drawn so far in the pass, so both maps start afresh.
    std::memset(s.written, 0, sizeof s.written);
    std::memset(s.read, 0, sizeof s.read);
  }
  // A batch must be neighbouring records of one key. Another key ends it even when both use the
  // same arena, because the next record would otherwise be drawn with the wrong pipeline.
  if (s.batch_pipe != key || s.batch_count == 0) {
    batch_emit();
    s.batch_pipe = key;
    s.batch_first = used;
  }
  const Frame& fr = s.frames[s.present_count & 1];
  // The buffer is coherent and the GPU reads it after the submission, so the copy is enough. bytes
  // has to equal the stride of the arena's records.
  std::memcpy(static_cast<uint8_t*>((geo ? fr.geo : fr.tex).map) + size_t(used) * bytes, rec, bytes);
  ++used;
  ++s.batch_count;
  tiles_set(s.written, box);
  if (reads) tiles_set(s.read, box);
  // The primitive changes VRAM but not the raw mirror, so a texture read from these tiles has to
  // be refreshed or taken from a snapshot.
  tiles_set(s.raw_stale, box);
  // Earlier records keep using the old snapshot, as they should: they were queued before this
  // primitive. The next one that samples here needs a new copy.
  if (s.snap_valid && (boxes_meet(box, s.snap_box[0]) || (s.snap_n > 1 && boxes_meet(box, s.snap_box[1]))))
    s.snap_valid = false;
}

// ---- presents ----------------------------------------------------------------------

void dest_rect(int out[4]);
// What a present shows: a rectangle of one of the renderer's images (the
// VRAM image at the scale, or the CPU picture's upload image), or nothing.
struct PresentSource {
  // Null for a blank frame. Compared with the address of the VRAM image to choose the descriptor
  // set, so it must point at one of the two images in State.
  const Image* image;
  int x, y, w, h;
};

void blit_to(VkCommandBuffer cmd, VkImage src, int sx, int sy, int sw, int sh, VkImage dst);

// The picture through the present pass: black around it, each window pixel
// taken from the first source pixel it covers. Leaves the image in
// PRESENT_SRC layout.
void record_present_pass(VkCommandBuffer cmd, uint32_t index, const PresentSource& src) {
  VkClearValue black{};
  black.color.float32[3] = 1.0f;
  VkRenderPassBeginInfo rb{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
  rb.renderPass = s.present_pass;
  rb.framebuffer = s.swap_fbs[index];
  rb.renderArea = {{0, 0}, s.extent};
  rb.clearValueCount = 1;
  rb.pClearValues = &black;
  vkCmdBeginRenderPass(cmd, &rb, VK_SUBPASS_CONTENTS_INLINE);
  int d[4];
  dest_rect(d);
  if (src.image && src.w > 0 && src.h > 0 && d[2] > 0 && d[3] > 0) {
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, s.pipelines[kPipePresent]);
    VkDescriptorSet set = src.image == &s.vram ? s.present_sets[0] : s.present_sets[1];
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, s.layout_present, 0, 1, &set, 0, nullptr);
    // Source rectangle, destination rectangle and image size. The order must match what the
    // overlay draw below sends, as both use the same layout.
    const int32_t push[10] = {src.x, src.y, src.w, src.h, d[0], d[1], d[2], d[3], src.image->w, src.image->h};
    vkCmdPushConstants(cmd, s.layout_present, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof push, push);
    VkViewport v{float(d[0]), float(d[1]), float(d[2]), float(d[3]), 0.0f, 1.0f};
    VkRect2D sc{{d[0], d[1]}, {uint32_t(d[2]), uint32_t(d[3])}};
    vkCmdSetViewport(cmd, 0, 1, &v);
    vkCmdSetScissor(cmd, 0, 1, &sc);
    vkCmdDraw(cmd, 3, 1, 0, 0);
  }
  // The host's slots are 0 text, 1 volume, 2 rewind strip, 3 menu: the menu
  // goes first and the text over it, so that a menu's messages show.
  static const int kOverlayOrder[kOverlays] = {3, 2, 0, 1};
  for (int i : kOverlayOrder) {
    const Overlay& o = s_overlays[i];
    if (!o.on || !s.overlay_images[i].image) continue;
    // The visible part of the overlay, because a scissor may not start at a negative position: x =
    // -10 with a width of 100 gives 0 to 90. The program still gets the whole rectangle through
    // the push constants.
    const int x0 = std::max(o.x, 0), y0 = std::max(o.y, 0);
    const int x1 = std::min(o.x + o.dw, int(s.extent.width)), y1 = std::min(o.y + o.dh, int(s.extent.height));
    if (x1 <= x0 || y1 <= y0) continue;
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, s.pipelines[kPipeOverlay]);
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, s.layout_present, 0, 1, &s.overlay_sets[i], 0,
                            nullptr);
    const int32_t push[10] = {0, 0, o.w, o.h, o.x, o.y, o.dw, o.dh, kOverlayMax, kOverlayMax};
    vkCmdPushConstants(cmd, s.layout_present, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof push, push);
    VkViewport v{float(x0), float(y0), float(x1 - x0), float(y1 - y0), 0.0f, 1.0f};
    VkRect2D sc{{x0, y0}, {uint32_t(x1 - x0), uint32_t(y1 - y0)}};
    vkCmdSetViewport(cmd, 0, 1, &v);
    vkCmdSetScissor(cmd, 0, 1, &sc);
    vkCmdDraw(cmd, 3, 1, 0, 0);
  }
  vkCmdEndRenderPass(cmd);
}

// Sends this present's overlays up into their images (made at first use).
void upload_overlays(VkCommandBuffer cmd) {
  VkDeviceSize need = 0;
  for (const Overlay& o : s_overlays)
    if (o.on) need += VkDeviceSize(o.w) * VkDeviceSize(o.h) * 4;
  if (!need || !s.present_pass) return;
  Frame& fr = s.frames[s.present_count & 1];
  // Grows the buffer to the largest need seen so far. The old one can be destroyed straight away
  // because frame_cmd has already waited for this slot's last submission.
  if (fr.overlay.size < need &&
      (drop_buffer(&fr.overlay), !make_buffer(need, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, &fr.overlay)))
    return;
  VkDeviceSize at = 0;
  for (int i = 0; i < kOverlays; ++i) {
    Overlay& o = s_overlays[i];
    if (!o.on) continue;
    Image& img = s.overlay_images[i];
    if (!img.image) {
      if (!make_image(kOverlayMax, kOverlayMax, VK_FORMAT_R8G8B8A8_UNORM,
                      VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT, VK_IMAGE_ASPECT_COLOR_BIT, &img,
                      "vram image create failed")) {
        // Leaves the slot empty, so the image is tried again the next time this overlay is set.
        drop_image(&img);
        o.on = false;
        continue;
      }
      barrier(cmd, img.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_ASPECT_COLOR_BIT, 0,
              VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
      VkDescriptorImageInfo ii{s.nearest, img.view, VK_IMAGE_LAYOUT_GENERAL};
      VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
      w.dstSet = s.overlay_sets[i];
      w.descriptorCount = 1;
      w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
      w.pImageInfo = &ii;
      // Written once, when the image is made and before any command refers to the set; later
      // overlays change the image's contents, not the set.
      vkUpdateDescriptorSets(s.device, 1, &w, 0, nullptr);
    }
    const VkDeviceSize bytes = VkDeviceSize(o.w) * VkDeviceSize(o.h) * 4;
    std::memcpy(static_cast<uint8_t*>(fr.overlay.map) + at, o.rgba, size_t(bytes));
    VkBufferImageCopy c{};
    c.bufferOffset = at;
    c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    c.imageExtent = {uint32_t(o.w), uint32_t(o.h), 1};
    vkCmdCopyBufferToImage(cmd, fr.overlay.buffer, img.image, VK_IMAGE_LAYOUT_GENERAL, 1, &c);
    at += bytes;
  }
  full_barrier(cmd);
}

// Acquires, records the picture of src and presents. A picture that fills
// the window needs no black around it.
int present_frame(const PresentSource& src) {
  const bool picture = src.image != nullptr;
  if (!s.ready) return 0;
  const uint64_t t0 = psx_host_perf_counter();
  const int last_ok = present_idle();
  // A resized window: not every driver reports the old swapchain out of date.
  int ww = 0, wh = 0;
  sdl3::VulkanGetDrawableSize(s.window, &ww, &wh);
  if (ww > 0 && wh > 0 && (ww != s.drawable_w || wh != s.drawable_h)) s.recreate = true;
  if (s.recreate) {
    // The open frame's drawing goes out first, so the device can come to rest before the old
    // swapchain's objects are destroyed.
    submit_wait();
    vkDeviceWaitIdle(s.device);
    s.recreate = !build_swapchain();
    if (s.recreate) return 0;
  }
  // What the CPU copy changed goes up in this frame's own work, after the
  // frame's drawing.
  frame_cmd();
  // Any queued primitives and CPU changes have to be in the VRAM image before the picture is taken
  // from it.
  flush_dirty();
  pass_end();
  Frame& fr = s.frames[s.present_count & 1];
  const uint64_t ta = psx_host_perf_counter();
  uint32_t index = 0;
  VkResult r = vkAcquireNextImageKHR(s.device, s.swapchain, UINT64_MAX, fr.acquired, VK_NULL_HANDLE, &index);
  s.cur.acquire_us = us_since(ta);
  if (r == VK_ERROR_OUT_OF_DATE_KHR) {
    // The frame is skipped (its drawing is kept); the next one gets a new
    // swapchain.
    submit_wait();
    vkDeviceWaitIdle(s.device);
    s.recreate = !build_swapchain();
    return 0;
  }
  if (r != VK_SUCCESS && r != VK_SUBOPTIMAL_KHR) {
    submit_wait();
    return 0;
  }
  VkImage img = s.swap_images[index];
  // If the surface's images cannot be read, the request is left pending. If the buffer cannot be
  // made, the request is dropped further down without a picture.
  const bool capture = s_capture_next && s.swap_can_read;
  const VkDeviceSize shot_bytes = VkDeviceSize(s.extent.width) * s.extent.height * 4;
  const bool shot = capture && (s.shot.size >= shot_bytes || (drop_buffer(&s.shot), make_buffer(shot_bytes,
                                                                  VK_BUFFER_USAGE_TRANSFER_DST_BIT, &s.shot)));
  // Layout the image is in at each point, so that the capture and the final barrier work for both
  // ways of drawing.
  VkImageLayout last;
  if (s.present_pass) {
    upload_overlays(fr.cmd);
    record_present_pass(fr.cmd, index, src);
    last = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
  } else {
    barrier(fr.cmd, img, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT, 0,
            VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    int covered[4];
    dest_rect(covered);
    // Clears only when some of the window would stay uncovered: the image comes with undefined
    // contents, and a picture covering it all replaces them anyway.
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
    // Makes the drawing into the source image visible to the blit and keeps the blit after the
    // clear.
    full_barrier(fr.cmd);
    if (picture) {
      // Without the present pass the part past VRAM's edge is not shown.
      const int sw = std::min(src.w, src.image->w - src.x), sh = std::min(src.h, src.image->h - src.y);
      blit_to(fr.cmd, src.image->image, src.x, src.y, sw, sh, img);
    }
    last = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
  }
  if (shot) {
    barrier(fr.cmd, img, last, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_ASPECT_COLOR_BIT,
            VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT,
            VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
            VK_PIPELINE_STAGE_TRANSFER_BIT);
    last = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    VkBufferImageCopy c{};
    c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    c.imageExtent = {s.extent.width, s.extent.height, 1};
    vkCmdCopyImageToBuffer(fr.cmd, img, last, s.shot.buffer, 1, &c);
  }
  // The present pass already ends in the right layout; this is for the blit path and for an image
  // that was read for a capture.
  if (last != VK_IMAGE_LAYOUT_PRESENT_SRC_KHR)
    barrier(fr.cmd, img, last, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_IMAGE_ASPECT_COLOR_BIT,
            VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_TRANSFER_READ_BIT, 0, VK_PIPELINE_STAGE_TRANSFER_BIT,
            VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
  vkEndCommandBuffer(fr.cmd);
  s.frame_open = false;
  // By now the slot's earlier work is known to be finished, as frame_cmd waited for this fence
  // when it opened the slot.
  vkResetFences(s.device, 1, &fr.fence);
  // The first use of the window image is a transfer in the blit path and colour output in the
  // present pass, so both stages wait for the acquire. Drawing into VRAM in the earlier stages
  // need not wait for them.
  VkPipelineStageFlags stage = VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  si.waitSemaphoreCount = 1;
  si.pWaitSemaphores = &fr.acquired;
  si.pWaitDstStageMask = &stage;
  si.commandBufferCount = 1;
  si.pCommandBuffers = &fr.cmd;
  si.signalSemaphoreCount = 1;
  si.pSignalSemaphores = &fr.rendered;
  r = vkQueueSubmit(s.queue, 1, &si, fr.fence);
  ++s.cur.submit;
  // The present itself is the presenter thread's; its time goes into this
  // record once it has finished.
  // A failed submit gives the acquired image back through a new swapchain.
  if (r == VK_SUCCESS) present_hand_over(index, fr.rendered, s_perf_total);
  else s.recreate = true;
  if (shot && s.shot.map) {
    // A capture makes the CPU wait for this very frame, as its pixels are read right away.
    vkWaitForFences(s.device, 1, &fr.fence, VK_TRUE, UINT64_MAX);
    const int w = int(s.extent.width), h = int(s.extent.height);
    delete[] s_capture_rgb;
    s_capture_rgb = new uint8_t[size_t(w) * size_t(h) * 3];
    const uint8_t* src = static_cast<const uint8_t*>(s.shot.map);
    // Picks the position of red and blue: with BGRA, byte 2 is red and byte 0 is blue. Any other
    // format is taken as RGBA. The fourth byte is left out.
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
  for (Overlay& o : s_overlays) o.on = false;
  // Moves on to the other frame slot. Nothing may use the slot's command buffer after this until
  // frame_cmd has opened the new one.
  ++s.present_count;
  run_releases(false);
  // The perf record is filled in last so that it holds the frame's final counts. Its present time
  // is added later by present_idle, found through the number handed over above.
  s.cur.f = s.present_count;
  s.cur.qpc = t0;
  s.cur.alloc = s.alloc_count;
  s.cur.alloc_kb = uint32_t(s.alloc_bytes / 1024);
  s_perf[s_perf_total % kPerfRing] = s.cur;
  ++s_perf_total;
  s.cur = VkPerfRecord{};
  return r == VK_SUCCESS && last_ok ? 1 : 0;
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

// Scales the source onto the picture's rectangle by nearest pixel. The source must be in GENERAL
// and the destination in TRANSFER_DST layout, and the source rectangle must lie inside its image.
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

// Takes down a full context or one whose start stopped halfway, hence the test on nearly each
// handle. The presenter goes first, then the GPU comes to rest, then the objects go before what
// they depend on: device, surface and instance last.
void destroy_all() {
  presenter_stop();
  if (s.device) {
    vkDeviceWaitIdle(s.device);
    s.work_open = false;
    drop_scaled_targets();
    // Must follow the wait and precede the device's end; the sets that show these images go with
    // the descriptor pool.
    for (Image& o : s.overlay_images) drop_image(&o);
    drop_swap_framebuffers();
    drop_present_pass();
    for (VkPipeline& p : s.pipelines) {
      if (p) vkDestroyPipeline(s.device, p, nullptr);
      p = VK_NULL_HANDLE;
    }
    if (s.layout_pack) vkDestroyPipelineLayout(s.device, s.layout_pack, nullptr);
    if (s.layout_blit) vkDestroyPipelineLayout(s.device, s.layout_blit, nullptr);
    if (s.layout_draw) vkDestroyPipelineLayout(s.device, s.layout_draw, nullptr);
    if (s.desc_pool) vkDestroyDescriptorPool(s.device, s.desc_pool, nullptr);
    if (s.dsl_pack) vkDestroyDescriptorSetLayout(s.device, s.dsl_pack, nullptr);
    if (s.dsl_blit) vkDestroyDescriptorSetLayout(s.device, s.dsl_blit, nullptr);
    if (s.dsl_tex) vkDestroyDescriptorSetLayout(s.device, s.dsl_tex, nullptr);
    if (s.nearest) vkDestroySampler(s.device, s.nearest, nullptr);
    if (s.vram_pass) vkDestroyRenderPass(s.device, s.vram_pass, nullptr);
    drop_image(&s.upload);
    drop_image(&s.raw);
    drop_buffer(&s.readback);
    if (s.snap_words) vkDestroyBufferView(s.device, s.snap_words, nullptr);
    if (s.snap_stub) vkDestroyBufferView(s.device, s.snap_stub, nullptr);
    drop_buffer(&s.snap);
    drop_buffer(&s.shot);
    for (Buffer& b : s.staging) drop_buffer(&b);
    run_releases(true);
    for (Frame& f : s.frames) {
      drop_buffer(&f.staging);
      drop_buffer(&f.geo);
      drop_buffer(&f.overlay);
      drop_buffer(&f.tex);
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
  // Null handles and zero counters, so a second call finds nothing to destroy and a new start
  // begins from scratch.
  s = State{};
}

// Loads the library, then makes instance, surface, device, swapchain, frame slots and targets, in
// that order. It returns 0 at the first failure and leaves what was made in State, where
// destroy_all finds it.
int init_steps(SDL_Window* window) {
  s.window = window;
  if (!sdl3::VulkanLoadLibrary()) return fail("SDL_Vulkan_LoadLibrary failed (no Vulkan ICD?)");
  s.library = true;
  vkGetInstanceProcAddr_ = reinterpret_cast<PFN_vkGetInstanceProcAddr>(sdl3::VulkanGetInstanceProcAddr());
  if (!vkGetInstanceProcAddr_) return fail("no vkGetInstanceProcAddr from SDL");
  char missing[96];
// Loads name through get(handle, "name"); a missing one fails the start.
#define VK_LOAD_ENTRY(get, handle, name)                                                           \
  name = reinterpret_cast<PFN_##name>(get(handle, #name));                                         \
  if (!name) {                                                                                     \
    std::snprintf(missing, sizeof missing, "missing %s", #name);                                  \
    return fail(missing);                                                                          \
  }
// The global entry points are asked for with a null instance, as none exists yet; vkCreateInstance
// is what makes the next list loadable.
#define VK_LOAD_GLOBAL(name) VK_LOAD_ENTRY(vkGetInstanceProcAddr_, VK_NULL_HANDLE, name)
  VK_GLOBAL_FUNCS(VK_LOAD_GLOBAL)
#undef VK_LOAD_GLOBAL
  unsigned next = 0;
  const char* exts[kMaxInstanceExtensions];
  // The first call reports how many extensions the window needs and the second fills the array, so
  // the count is checked against its size in between.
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
#define VK_LOAD_INSTANCE(name) VK_LOAD_ENTRY(vkGetInstanceProcAddr_, s.instance, name)
  VK_INSTANCE_FUNCS(VK_LOAD_INSTANCE)
#undef VK_LOAD_INSTANCE
  uint64_t surface = 0;
  // Needed before a device is chosen, because a queue family is tested for being able to present
  // to this very surface.
  if (!sdl3::VulkanCreateSurface(window, s.instance, &surface)) return fail("SDL_Vulkan_CreateSurface failed");
  s.surface = reinterpret_cast<VkSurfaceKHR>(surface);

  uint32_t nd = kMaxPhysicalDevices;
  VkPhysicalDevice devices[kMaxPhysicalDevices];
  VkResult er = vkEnumeratePhysicalDevices(s.instance, &nd, devices);
  // VK_INCOMPLETE means there are more than eight devices; the eight received are good enough to
  // choose from.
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
      // The first usable device is taken, and a discrete GPU replaces it if the choice so far is
      // not one. With an integrated GPU listed before two discrete ones, the first discrete one
      // wins.
      if (!found || (discrete && !found_discrete)) {
        s.physical = devices[d];
        s.family = q;
        found = true;
        found_discrete = discrete;
      }
      // One family that can both draw and present is enough for a device, since one queue does all
      // the work here.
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
// Asking the device directly skips the loader's dispatch on each call.
#define VK_LOAD_DEVICE(name) VK_LOAD_ENTRY(vkGetDeviceProcAddr, s.device, name)
  VK_DEVICE_FUNCS(VK_LOAD_DEVICE)
#undef VK_LOAD_DEVICE
#undef VK_LOAD_ENTRY
  vkGetDeviceQueue(s.device, s.family, 0, &s.queue);

  VkCommandPoolCreateInfo pci{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pci.queueFamilyIndex = s.family;
  if (vkCreateCommandPool(s.device, &pci, nullptr, &s.pool) != VK_SUCCESS) return fail("vkCreateCommandPool failed");
  pci.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
  if (vkCreateCommandPool(s.device, &pci, nullptr, &s.work_pool) != VK_SUCCESS)
    return fail("vkCreateCommandPool(work) failed");
  // Comes before the targets because the present pass is built for the swapchain's colour format.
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
    if (!make_buffer(VkDeviceSize(kVramW) * kVramH * 2, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, &f.staging) ||
        !make_buffer(VkDeviceSize(kGeoArena) * sizeof(VkGeoRecord), VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, &f.geo) ||
        !make_buffer(VkDeviceSize(kTexArena) * sizeof(VkTexRecord), VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, &f.tex))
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

// Replaces a running context. The presenter starts after everything else has succeeded, so a
// failed start has no thread to stop.
int vk_renderer_init_context(SDL_Window* window) {
  if (s.ready) vk_renderer_shutdown();
  if (!init_steps(window)) {
    destroy_all();
    return 0;
  }
  s.ready = true;
  presenter_start();
  log_line("instance/device/swapchain/VRAM + raw mirror/pipelines ready");
  return 1;
}

// Also frees what belongs to no context: the overlay pixels and the captured picture. A pointer
// from vk_renderer_capture_take is invalid after this.
void vk_renderer_shutdown() {
  destroy_all();
  for (Overlay& o : s_overlays) {
    delete[] o.rgba;
    o = Overlay{};
  }
  delete[] s_capture_rgb;
  s_capture_rgb = nullptr;
  s_capture_ready = false;
  s_capture_next = false;
}

int vk_renderer_ready() { return s.ready ? 1 : 0; }

// Counts the handles that exist now, so the number grows as new kinds of primitive appear and
// falls when the scale changes.
int vk_renderer_pipeline_count() {
  int n = 0;
  for (VkPipeline p : s.pipelines) n += p != VK_NULL_HANDLE;
  return n;
}

// Just two modes count, zero and non-zero, and only a change between them asks for a new
// swapchain. The rebuild itself waits for the next present.
void vk_renderer_set_present_mode(int mode) {
  if ((mode != 0) != (s_present_mode != 0)) s.recreate = s.ready;
  s_present_mode = mode != 0;
}

// Takes effect at the next present, as the rectangle is worked out for each frame. A zero or
// negative part gives 4:3, which keeps dest_rect from dividing by zero.
void vk_renderer_set_display_aspect(int num, int den) {
  if (num <= 0 || den <= 0) {
    num = 4;
    den = 3;
  }
  s_aspect_num = num;
  s_aspect_den = den;
}

// Without a context the scale is just stored and used at the next start. With one, the scaled
// images are replaced while nothing runs on the GPU. If the new ones cannot be made the renderer
// stops being ready, and its entry points then refuse their work.
void vk_apply_scale(int scale) {
  scale = std::clamp(scale, 1, 4);
  if (scale == s_scale) return;
  s_scale = scale;
  if (!s.ready) return;
  submit_wait();
  present_idle();
  vkDeviceWaitIdle(s.device);
  drop_scaled_targets();
  // The pipelines built for the old scale.
  for (int key = kPipeFixed; key < kPipeFixedEnd; ++key) {
    if (s.pipelines[key]) vkDestroyPipeline(s.device, s.pipelines[key], nullptr);
    s.pipelines[key] = VK_NULL_HANDLE;
    // A pipeline that failed at the old scale may work at the new one, so it gets another try.
    s.pipeline_failed[key] = false;
  }
  if (!build_scaled_targets()) {
    s.ready = false;
    return;
  }
  // The new VRAM image is empty; it is filled from the CPU copy at native detail before the next
  // drawing or present.
  vk_mark_dirty_rows(0, kVramH - 1);
}

int vk_current_scale() { return s_scale; }

void vk_perf_note_copy() { ++s.cur.copy; }

int vk_renderer_present_vram(const GpuDisplayInfo* d) {
  // A display that is off or has no size still gets a present, so the window goes black and the
  // overlays stay visible.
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
  // The subtraction may go below zero and the mask wraps it: a display at x = 0 with a screen
  // offset of 8 starts at word 1016. The values are native here and scaled when handed on.
  const int sx = ((d->x - d->screen_x) & 0x3FF), sy = d->y & 0x1FF;
  return present_frame(PresentSource{&s.vram, sx * s_scale, sy * s_scale, w * s_scale, h * s_scale});
}

// Shows a picture made by the CPU through the upload image. The drawing held in the open frame is
// not shown but is still submitted by present_frame. Pictures larger than 1024 x 512 have their
// row length cut to that width, so callers should stay within it.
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
  // The previous frame may still be sampling the upload image, so the copy has to wait for it; the
  // barrier reaches across submissions on the same queue.
  full_barrier(cmd);
  VkBufferImageCopy c{};
  c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  c.imageExtent = {uint32_t(w), uint32_t(h), 1};
  vkCmdCopyBufferToImage(cmd, st->buffer, s.upload.image, VK_IMAGE_LAYOUT_GENERAL, 1, &c);
  full_barrier(cmd);
  ++s.cur.upload;
  // Submitted and waited for here, so the picture is complete before the frame that shows it is
  // submitted, and the staging buffer is free again.
  work_sync();
  return present_frame(PresentSource{&s.upload, 0, 0, w, h});
}

int vk_renderer_present_wide(const GpuDisplayInfo* d) { return vk_renderer_present_vram(d); }

int vk_renderer_present_blank() {
  return present_frame(PresentSource{nullptr, 0, 0, 0, 0});
}

// Also discards a finished capture that was not taken, so the next one taken is from after this
// call.
void vk_renderer_capture_next() {
  s_capture_next = true;
  s_capture_ready = false;
}

// Hands out a picture once. The pixels still belong to the renderer and stay valid until the next
// capture or the shutdown, so a caller that needs them longer must copy them. Any of the pointers
// may be null.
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
  if (!s.ready || psx_sim_locked()) return;
  uint16_t* vram = vk_cpu_vram();
  if (!vram) return;
  // The program writes two words at a time into 32-bit units, so the rectangle grows to an even
  // start and an odd end: words 5 to 10 become 4 to 11.
  x0 = std::clamp(x0, 0, kVramW - 1) & ~1;
  x1 = std::clamp(x1, 0, kVramW - 1) | 1;
  y0 = std::clamp(y0, 0, kVramH - 1);
  y1 = std::clamp(y1, 0, kVramH - 1);
  if (x1 < x0 || y1 < y0) return;
  VkCommandBuffer cmd = frame_cmd();
  // CPU changes go up first; otherwise the older words in the image would come back over them.
  // This may submit and reopen the frame, but in the same slot, so cmd stays the right buffer.
  flush_dirty();
  pass_end();
  struct {
    // In units of word pairs across: words 4 to 11 give x0 = 2 and w = 4. The dispatch below
    // rounds up to groups of 16 by 16, so 4 pairs and 20 rows take 1 x 2 groups.
    int32_t scale, x0, y0, w, h;
  } push{s_scale, x0 / 2, y0, (x1 - x0 + 1) / 2, y1 - y0 + 1};
  full_barrier(cmd);
  vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, s.pipelines[kPipePack]);
  vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, s.layout_pack, 0, 1, &s.pack_set, 0, nullptr);
  vkCmdPushConstants(cmd, s.layout_pack, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof push, &push);
  vkCmdDispatch(cmd, uint32_t(push.w + 15) / 16, uint32_t(push.h + 15) / 16, 1);
  full_barrier(cmd);
  ++s.cur.pack;
  submit_wait();
  const uint16_t* words = static_cast<const uint16_t*>(s.readback.map);
  const size_t n = size_t(x1 - x0 + 1) * 2;
  // The readback buffer is laid out like VRAM itself, so the same offset serves on both sides.
  for (int y = y0; y <= y1; ++y) std::memcpy(vram + size_t(y) * kVramW + x0, words + size_t(y) * kVramW + x0, n);
}

// Copies the pixels at once, so the caller's buffer is free on return. Switching the slot off
// first means that a null picture or a bad size simply removes the overlay. The position may lie
// partly outside the window; the drawn size may differ from w and h.
void vk_renderer_set_overlay(int slot, const uint32_t* argb, int w, int h, int x, int y, int dw, int dh) {
  if (slot < 0 || slot >= kOverlays) return;
  Overlay& o = s_overlays[slot];
  o.on = false;
  if (!argb || w <= 0 || h <= 0 || w > kOverlayMax || h > kOverlayMax || dw <= 0 || dh <= 0) return;
  if (!o.rgba) o.rgba = new uint8_t[size_t(kOverlayMax) * kOverlayMax * 4];
  // 0xAARRGGBB to RGBA8 bytes.
  for (size_t i = 0, n = size_t(w) * size_t(h); i < n; ++i) {
    const uint32_t p = argb[i];
    o.rgba[i * 4 + 0] = uint8_t(p >> 16);
    o.rgba[i * 4 + 1] = uint8_t(p >> 8);
    o.rgba[i * 4 + 2] = uint8_t(p);
    o.rgba[i * 4 + 3] = uint8_t(p >> 24);
  }
  o.w = w, o.h = h, o.x = x, o.y = y, o.dw = dw, o.dh = dh;
  o.on = true;
}

int vk_renderer_window_size(int* w, int* h) {
  if (!s.ready) return 0;
  if (w) *w = int(s.extent.width);
  if (h) *h = int(s.extent.height);
  return 1;
}

int vk_gpu_drawing() { return s.ready ? 1 : 0; }

void vk_set_scissor(int x0, int y0, int x1, int y1) {
  if (x0 == s_clip.x0 && y0 == s_clip.y0 && x1 == s_clip.x1 && y1 == s_clip.y1) return;
  // Primitives queued so far belong to the old area. They are drawn before s_clip changes because
  // batch_emit may open the pass, which sets the scissor from s_clip.
  if (s.ready) batch_emit();
  s_clip = VkBox{x0, y0, x1, y1};
  // With no pass open there is nothing to set: the next pass_begin takes the new area by itself.
  if (s.ready && s.pass_open) {
    const VkRect2D sc = scaled_clip();
    vkCmdSetScissor(s.frames[s.present_count & 1].cmd, 0, 1, &sc);
  }
}

// The pipeline for a record with flags: the one built for its kind, made
// now if need be, else (it failed) the one for every record.
// With snapshot, the one taking texels from a snapshot, or -1.
int pipeline_for(bool geo, int reads, uint32_t flags, bool snapshot = false) {
  const int key = kPipeFixed + (snapshot ? 64 : 0) + (reads ? 32 : 0) + (geo ? 16 : 0) + int(flags & 3) * 4 +
                  ((flags & kVkShaded) ? 2 : 0) + ((flags & kVkTextured) ? 1 : 0);
  if (!s.pipelines[key] && !s.pipeline_failed[key]) s.pipeline_failed[key] = !build_draw_pipeline(key);
  if (s.pipelines[key]) return key;
  if (snapshot) return -1;
  return geo ? (reads ? kPipeGeoReads : kPipeGeo) : (reads ? kPipeTexReads : kPipeTex);
}

// Points the record's texels at a snapshot of the CPU copy over what it
// samples (the page box and the CLUT box), made now unless the last one
// holds the same and is still current. The stepped texture coordinates at
// covered pixels stay inside the vertices' range (the gradients' error over
// a primitive is under half a texel); the page box still grows by a word
// and a row each way inside VRAM. False when the frame slot's snapshots are
// full.
bool snapshot_texels(VkTexRecord* r, const VkBox* sampled, int n) {
  const uint16_t* vram = vk_cpu_vram();
  if (!vram) return false;
  VkBox box[2] = {sampled[0], n > 1 ? sampled[1] : VkBox{}};
  VkBox& pb = box[0];
  // Growing by one is cut off at VRAM's edges, so a page at x = 0 keeps its left side and the copy
  // never reads outside.
  pb = VkBox{std::max(pb.x0 - 1, 0), std::max(pb.y0 - 1, 0), std::min(pb.x1 + 1, kVramW - 1),
             std::min(pb.y1 + 1, kVramH - 1)};
  if (!(s.snap_valid && s.snap_n == n && same_box(s.snap_box[0], box[0]) && (n < 2 || same_box(s.snap_box[1], box[1])))) {
    const int pw_words = pb.x1 - pb.x0 + 1, ph = pb.y1 - pb.y0 + 1;
    const int cw = n > 1 ? box[1].x1 - box[1].x0 + 1 : 1;
    // Header, page words and CLUT words, rounded up to 64. A page of 64 x 256 words grows to 66 x
    // 258: 64 + 34056 + 32 = 34152 bytes for a 16-colour CLUT, rounded to 34176.
    const VkDeviceSize bytes = (64 + VkDeviceSize(pw_words) * VkDeviceSize(ph) * 2 + VkDeviceSize(cw) * 2 + 63) & ~VkDeviceSize(63);
    if (s.snap_used + bytes > kSnapBytes) return false;
    const VkDeviceSize at = s.snap_used;
    s.snap_used += bytes;
    uint8_t* base = static_cast<uint8_t*>(s.snap.map) + kSnapBytes * (s.present_count & 1);
    uint32_t* head = reinterpret_cast<uint32_t*>(base + at);
    uint16_t* words = reinterpret_cast<uint16_t*>(base + at + 64);
    // Words are counted from the start of both slots' snapshots.
    const uint32_t first = uint32_t((kSnapBytes * (s.present_count & 1) + at + 64) / 2);
    for (int y = 0; y < ph; ++y)
      std::memcpy(words + size_t(y) * size_t(pw_words), vram + size_t(pb.y0 + y) * kVramW + size_t(pb.x0),
                  size_t(pw_words) * 2);
    uint16_t* clut = words + size_t(pw_words) * size_t(ph);
    if (n > 1)
      std::memcpy(clut, vram + size_t(box[1].y0) * kVramW + size_t(box[1].x0), size_t(cw) * 2);
    else
      clut[0] = 0;
    // The header the vertex program reads: page origin and size, position of the page's words,
    // CLUT origin and length, position of the CLUT's words. Positions count 16-bit words over both
    // halves, because the texel view covers the whole buffer, unlike the header's binding with its
    // offset.
    const uint32_t h[8] = {uint32_t(pb.x0), uint32_t(pb.y0), uint32_t(pw_words), uint32_t(ph), first,
                           uint32_t(n > 1 ? box[1].x0 : 0), uint32_t(cw), first + uint32_t(pw_words * ph)};
    std::memcpy(head, h, sizeof h);
    s.snap_valid = true;
    s.snap_n = n;
    s.snap_box[0] = box[0];
    s.snap_box[1] = box[1];
    s.snap_at = uint32_t(at / 64);
  }
  // The number takes the upper 16 bits and u and v keep the lower ones. It always fits: 4 MiB / 64
  // bytes makes 65536 places, so the highest is 65535.
  r->uv = (r->uv & 0xFFFFu) | s.snap_at << 16;
  return true;
}

void vk_queue_geo(const VkGeoRecord& r, const VkBox& box, int reads) {
  if (!s.ready) return;
  // The flags sit in the upper half of the colour word, hence the shift; the lower half is the
  // 15-bit colour.
  queue_record(pipeline_for(true, reads, r.colour_flags >> 16), &r, sizeof r, box, reads, nullptr, 0);
  ++s.cur.geo;
}

// Chooses between three ways to get texels: the raw mirror as it is, the mirror after a refresh,
// or a snapshot. If the snapshot pipeline or the space for a snapshot is missing, it falls through
// to the refresh.
void vk_queue_tex(const VkTexRecord& r, const VkBox& box, int reads, const VkBox* sampled, int n_sampled) {
  if (!s.ready) return;
  ++s.cur.tex;
  // Once drawing is under way, texels drawn since the raw mirror's refresh
  // come from a snapshot: a refresh would end the pass and wait for the
  // drawing so far.
  frame_cmd();
  // Tested before the snapshot is made. If queue_record had to empty the arena afterwards,
  // reopening the frame would start the snapshots at zero again, and the next one could overwrite
  // what this record points at.
  if (s.tex_used >= kTexArena) {
    submit_wait();
    frame_cmd();
  }
  flush_dirty();
  bool stale = false;
  for (int i = 0; i < n_sampled; ++i) stale = stale || tiles_hit(s.raw_stale, sampled[i]);
  // With nothing drawn or queued in the pass a refresh interrupts nothing, so it is preferred; it
  // also cleans the tiles for later primitives.
  if (stale && s.snap_words && (s.pass_open || s.batch_count > 0)) {
    VkTexRecord with = r;
    const int key = pipeline_for(false, reads, r.flags, true);
    if (key >= 0 && snapshot_texels(&with, sampled, n_sampled)) {
      // No sampled boxes are passed on, so the stale tiles stay marked and the pass stays open.
      queue_record(key, &with, sizeof with, box, reads, nullptr, 0);
      return;
    }
  }
  queue_record(pipeline_for(false, reads, r.flags), &r, sizeof r, box, reads, sampled, n_sampled);
}

// Runs in order with the drawing: CPU changes and queued primitives before the copy are included
// in its source. Both rectangles must lie inside VRAM, as nothing is clipped here.
void vk_queue_copy(int sx, int sy, int dx, int dy, int w, int h) {
  if (!s.ready) return;
  VkCommandBuffer cmd = frame_cmd();
  flush_dirty();
  pass_end();
  const int S = s_scale;
  VkImageCopy c{};
  c.srcSubresource = c.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  c.srcOffset = {sx * S, sy * S, 0};
  // The scratch image is as large as VRAM, so the source keeps its own position there and the
  // second copy needs only a new destination.
  c.dstOffset = {sx * S, sy * S, 0};
  c.extent = {uint32_t(w * S), uint32_t(h * S), 1};
  // Through the scratch image, so that overlapping rectangles copy whole.
  vkCmdCopyImage(cmd, s.vram.image, VK_IMAGE_LAYOUT_GENERAL, s.scratch.image, VK_IMAGE_LAYOUT_GENERAL, 1, &c);
  full_barrier(cmd);
  c.dstOffset = {dx * S, dy * S, 0};
  vkCmdCopyImage(cmd, s.scratch.image, VK_IMAGE_LAYOUT_GENERAL, s.vram.image, VK_IMAGE_LAYOUT_GENERAL, 1, &c);
  full_barrier(cmd);
  // The raw mirror learns the copied words from the CPU copy when sampled.
  tiles_set(s.raw_stale, VkBox{dx, dy, dx + w - 1, dy + h - 1});
  // The destination may cover what the last snapshot holds, and the copy does not go through
  // queue_record, where that is checked.
  s.snap_valid = false;
}

// Copies the scaled rectangle of the VRAM image out through a staging
// buffer and turns its RGBA8 into BGRA8 words.
int vk_read_scaled(uint32_t* pixels, uint32_t stride, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
  if (!s.ready || !pixels || w == 0 || h == 0 || x + w > uint32_t(kVramW) || y + h > uint32_t(kVramH)) return 0;
  // The result has scale x scale as many pixels: 320 x 240 at scale 2 gives 640 x 480, and 307200
  // is returned. The caller's buffer must have room for sh rows of stride bytes.
  const uint32_t S = uint32_t(s_scale), sw = w * S, sh = h * S;
  Buffer* st = staging_get(VkDeviceSize(sw) * sh * 4);
  if (!st) return 0;
  VkCommandBuffer cmd = frame_cmd();
  flush_dirty();
  pass_end();
  full_barrier(cmd);
  VkBufferImageCopy c{};
  c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  c.imageOffset = {int32_t(x * S), int32_t(y * S), 0};
  c.imageExtent = {sw, sh, 1};
  vkCmdCopyImageToBuffer(cmd, s.vram.image, VK_IMAGE_LAYOUT_GENERAL, st->buffer, 1, &c);
  full_barrier(cmd);
  // The staging buffer is marked free by this wait, but nothing else asks for one before the
  // pixels have been read below.
  submit_wait();
  const uint8_t* src = static_cast<const uint8_t*>(st->map);
  for (uint32_t j = 0; j < sh; ++j) {
    uint32_t* row = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(pixels) + size_t(j) * stride);
    const uint8_t* in = src + size_t(j) * sw * 4;
    for (uint32_t i = 0; i < sw; ++i)
      row[i] = 0xFF000000u | uint32_t(in[i * 4]) << 16 | uint32_t(in[i * 4 + 1]) << 8 | in[i * 4 + 2];
  }
  return int(sw * sh);
}

void vk_renderer_sync_cpu() { vk_sync_rect(0, 0, kVramW - 1, kVramH - 1); }

// Makes the CPU copy win over whatever the GPU had drawn. Without a context the mark stays and
// goes up once there is one.
void vk_renderer_restage_vram_after_savestate() {
  vk_mark_dirty_rows(0, kVramH - 1);
  if (s.ready) flush_dirty();
}

// Writes the last count records, oldest first, as a JSON array and returns its length without the
// final zero, or -1 when it does not fit, in which case the buffer holds an incomplete text. No
// records give "[]", which is why three bytes are the least. The newest record's present time may
// not be filled in yet.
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
    // snprintf returns the length it wanted to write, so a value that reaches the remaining space
    // means the record was cut off.
    if (k < 0 || size_t(k) >= size - n) return -1;
    n += size_t(k);
  }
  // Room for the closing bracket and the final zero.
  if (n + 2 > size) return -1;
  buf[n++] = ']';
  buf[n] = 0;
  return int(n);
}
