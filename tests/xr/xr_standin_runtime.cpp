// A stand-in OpenXR runtime for the tests: a shared library the OpenXR
// loader opens through a manifest named by XR_RUNTIME_JSON, so the bridge's
// headset session can run where no headset runtime exists.
//
// It offers XR_KHR_opengl_enable with the Xlib binding only (a session needs
// a current GLX context), one head-mounted system with a stereo view
// configuration of 64 x 64 pixels per eye, local, stage and view spaces,
// swapchains of two GL textures each (GL_RGBA8, and GL_SRGB8_ALPHA8 first
// when KXR_STANDIN_SRGB is "1"), a frame loop at 90 Hz and fixed eye poses.
// Session states move as the API describes: IDLE and READY after creation,
// SYNCHRONIZED, VISIBLE and FOCUSED after xrBeginSession. Functions it does
// not have answer XR_ERROR_FUNCTION_UNSUPPORTED.
//
// The kxr_standin_* functions let a test look at what the application did.
#include <X11/Xlib.h>
#include <GL/glx.h>
#include <GL/gl.h>
#define XR_USE_GRAPHICS_API_OPENGL
#define XR_USE_PLATFORM_XLIB
#include <openxr/openxr.h>
#include <openxr/openxr_platform.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The loader's negotiation interface, as the loader documentation gives it.
enum XrLoaderInterfaceStructs {
  // These numbers and the two struct layouts below cross a shared-library boundary to a separately
  // built loader, so they must stay exactly as they are.
  XR_LOADER_INTERFACE_STRUCT_UNINTIALIZED = 0,
  XR_LOADER_INTERFACE_STRUCT_LOADER_INFO = 1,
  XR_LOADER_INTERFACE_STRUCT_API_LAYER_REQUEST = 2,
  XR_LOADER_INTERFACE_STRUCT_RUNTIME_REQUEST = 3,
};
constexpr uint32_t kLoaderInfoStructVersion = 1, kRuntimeInfoStructVersion = 1, kLoaderRuntimeVersion = 1;
// Filled in by the loader and only read here. structSize is compared with sizeof, so an added or
// reordered field would make the negotiation fail or misread.
struct XrNegotiateLoaderInfo {
  XrLoaderInterfaceStructs structType;
  uint32_t structVersion;
  size_t structSize;
  uint32_t minInterfaceVersion, maxInterfaceVersion;
  XrVersion minApiVersion, maxApiVersion;
};
// The first three fields come from the loader and are checked; the last three are the runtime's
// answer and are written only when negotiation succeeds.
struct XrNegotiateRuntimeRequest {
  XrLoaderInterfaceStructs structType;
  uint32_t structVersion;
  size_t structSize;
  uint32_t runtimeInterfaceVersion;
  XrVersion runtimeApiVersion;
  PFN_xrGetInstanceProcAddr getInstanceProcAddr;
};

namespace {

constexpr int kEyePx = 64, kImages = 2, kMaxSwapchains = 4;
// Times are in nanoseconds: frames start counting from 1 s, and 11111111 ns is one ninetieth of a
// second.
constexpr XrTime kFirstTime = 1000000000, kPeriod = 11111111;
constexpr XrSystemId kSystem = 1;

// A handle given to the application is the address of one of these static objects. The storage is
// never freed, so a stale handle can still be looked up and refused by its alive flag.
struct Object {
  int alive;
};
Object s_instance, s_session, s_spaces[8];

// acquired and released hold image indexes, with -1 for none; next is the index the following
// acquire will hand out. At most one image is acquired at a time.
struct Swapchain {
  int alive;
  GLuint tex[kImages];
  int w, h, next, acquired, released;
  int64_t format;
};
Swapchain s_swapchains[kMaxSwapchains];

// Set by the graphics requirements call, demanded by CreateSession and cleared by CreateInstance,
// so each new instance has to ask again.
bool s_requirements_asked = false;
// The state last delivered through PollEvent, not the newest one queued. The session checks look
// at this, so the application has to poll before a transition takes effect.
XrSessionState s_state = XR_SESSION_STATE_UNKNOWN;
XrSessionState s_queue[8];
int s_queued = 0;
// Reset when a session is created, not when it is destroyed, so a test can still read the ended
// count after the application has shut its session down.
int64_t s_frames_waited = 0, s_frames_ended = 0;
uint32_t s_last_layers = 0;
XrStructureType s_last_layer_type = XR_TYPE_UNKNOWN;
XrCompositionLayerQuad s_last_quad;

// The eyes: the left one straight ahead, the right one turned 0.1 rad to
// the left, both 1.6 m above the floor and 64 mm apart.
const float kEyeQ[2][4] = {{0, 0, 0, 1}, {0, 0.04997917f, 0, 0.99875026f}};
// The x offsets of -0.032 and 0.032 m make up the 64 mm between the eyes.
const float kEyeP[2][3] = {{-0.032f, 1.6f, 0}, {0.032f, 1.6f, 0}};
// Left, right, up, down in radians. The fields are lopsided and mirror each other, so an
// application that mixes up the eyes or assumes a centred projection gets different numbers.
const float kEyeFov[2][4] = {{-0.8f, 0.7f, 0.75f, -0.75f}, {-0.7f, 0.8f, 0.75f, -0.75f}};

// Appends a state for PollEvent to deliver later. The bound matches the size of s_queue; a state
// that finds eight already waiting is dropped.
void queue_state(XrSessionState s) {
  if (s_queued < 8) s_queue[s_queued++] = s;
}

// The environment is read on every call, so a test can switch the format between sessions without
// reloading the library. Any value other than exactly "1" counts as off.
bool srgb_offered() {
  const char* v = std::getenv("KXR_STANDIN_SRGB");
  return v && std::strcmp(v, "1") == 0;
}

// Turns a handle back into its slot, or null. The range test comes first so that alive is read
// only from memory inside the array.
Swapchain* swapchain_of(XrSwapchain h) {
  Swapchain* s = reinterpret_cast<Swapchain*>(h);
  return s >= s_swapchains && s < s_swapchains + kMaxSwapchains && s->alive ? s : nullptr;
}

// The address is compared before alive is looked at, and the handle itself is never dereferenced.
bool session_ok(XrSession h) { return reinterpret_cast<Object*>(h) == &s_session && s_session.alive; }
bool instance_ok(XrInstance h) { return reinterpret_cast<Object*>(h) == &s_instance && s_instance.alive; }
// Derived from the delivered state, so frame calls are refused until SYNCHRONIZED has been polled,
// and again once STOPPING has been.
bool running() {
  return s_state == XR_SESSION_STATE_SYNCHRONIZED || s_state == XR_SESSION_STATE_VISIBLE ||
         s_state == XR_SESSION_STATE_FOCUSED;
}

// Follows the usual two-call pattern: a capacity of 0 returns only the count, and a second call
// with room fills the array.
XRAPI_ATTR XrResult XRAPI_CALL EnumerateInstanceExtensionProperties(const char* layer, uint32_t cap, uint32_t* count,
                                                                     XrExtensionProperties* props) {
  // A layer name asks for that layer's extensions, and this runtime provides no layers.
  if (layer) return XR_ERROR_API_LAYER_NOT_PRESENT;
  if (!count) return XR_ERROR_VALIDATION_FAILURE;
  *count = 1;
  if (cap == 0) return XR_SUCCESS;
  if (!props) return XR_ERROR_VALIDATION_FAILURE;
  std::snprintf(props[0].extensionName, sizeof props[0].extensionName, "%s", XR_KHR_OPENGL_ENABLE_EXTENSION_NAME);
  props[0].extensionVersion = XR_KHR_opengl_enable_SPEC_VERSION;
  return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL CreateInstance(const XrInstanceCreateInfo* info, XrInstance* out) {
  if (!info || !out || info->type != XR_TYPE_INSTANCE_CREATE_INFO) return XR_ERROR_VALIDATION_FAILURE;
  if (s_instance.alive) return XR_ERROR_LIMIT_REACHED;
  // A single unknown name refuses the whole instance, before any state has changed. An empty list
  // passes.
  for (uint32_t i = 0; i < info->enabledExtensionCount; ++i)
    if (std::strcmp(info->enabledExtensionNames[i], XR_KHR_OPENGL_ENABLE_EXTENSION_NAME) != 0)
      return XR_ERROR_EXTENSION_NOT_PRESENT;
  s_instance.alive = 1;
  s_requirements_asked = false;
  *out = reinterpret_cast<XrInstance>(&s_instance);
  return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL DestroyInstance(XrInstance instance) {
  if (!instance_ok(instance)) return XR_ERROR_HANDLE_INVALID;
  s_instance.alive = 0;
  return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL GetInstanceProperties(XrInstance instance, XrInstanceProperties* props) {
  if (!instance_ok(instance)) return XR_ERROR_HANDLE_INVALID;
  if (!props) return XR_ERROR_VALIDATION_FAILURE;
  props->runtimeVersion = XR_MAKE_VERSION(0, 1, 0);
  std::snprintf(props->runtimeName, sizeof props->runtimeName, "%s", "Kestrova test headset");
  return XR_SUCCESS;
}

// Names are formed from the number alone, so XR_SUCCESS reads "XR_RESULT_0". The instance is not
// checked.
XRAPI_ATTR XrResult XRAPI_CALL ResultToString(XrInstance, XrResult value, char buffer[XR_MAX_RESULT_STRING_SIZE]) {
  std::snprintf(buffer, XR_MAX_RESULT_STRING_SIZE, "XR_RESULT_%d", int(value));
  return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL StructureTypeToString(XrInstance, XrStructureType value,
                                                     char buffer[XR_MAX_STRUCTURE_NAME_SIZE]) {
  std::snprintf(buffer, XR_MAX_STRUCTURE_NAME_SIZE, "XR_STRUCTURE_TYPE_%d", int(value));
  return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL GetSystem(XrInstance instance, const XrSystemGetInfo* info, XrSystemId* out) {
  if (!instance_ok(instance)) return XR_ERROR_HANDLE_INVALID;
  if (!info || !out) return XR_ERROR_VALIDATION_FAILURE;
  if (info->formFactor != XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY) return XR_ERROR_FORM_FACTOR_UNSUPPORTED;
  *out = kSystem;
  return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL GetOpenGLGraphicsRequirementsKHR(XrInstance instance, XrSystemId system,
                                                                XrGraphicsRequirementsOpenGLKHR* req) {
  if (!instance_ok(instance)) return XR_ERROR_HANDLE_INVALID;
  if (system != kSystem) return XR_ERROR_SYSTEM_INVALID;
  if (!req) return XR_ERROR_VALIDATION_FAILURE;
  // The range is only reported; CreateSession does not compare it with the version of the context
  // it receives.
  req->minApiVersionSupported = XR_MAKE_VERSION(3, 3, 0);
  req->maxApiVersionSupported = XR_MAKE_VERSION(4, 6, 0);
  s_requirements_asked = true;
  return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL EnumerateViewConfigurations(XrInstance instance, XrSystemId system, uint32_t cap,
                                                           uint32_t* count, XrViewConfigurationType* out) {
  if (!instance_ok(instance)) return XR_ERROR_HANDLE_INVALID;
  if (system != kSystem) return XR_ERROR_SYSTEM_INVALID;
  *count = 1;
  if (cap) out[0] = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
  return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL EnumerateViewConfigurationViews(XrInstance instance, XrSystemId system,
                                                               XrViewConfigurationType type, uint32_t cap,
                                                               uint32_t* count, XrViewConfigurationView* views) {
  if (!instance_ok(instance)) return XR_ERROR_HANDLE_INVALID;
  if (system != kSystem) return XR_ERROR_SYSTEM_INVALID;
  if (type != XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO) return XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED;
  *count = 2;
  if (cap == 0) return XR_SUCCESS;
  // The count has been written by now, so a caller with too little room learns the size it needs.
  if (cap < 2) return XR_ERROR_SIZE_INSUFFICIENT;
  for (int i = 0; i < 2; ++i) {
    views[i].recommendedImageRectWidth = views[i].recommendedImageRectHeight = kEyePx;
    // The same 1024 limit that CreateSwapchain enforces.
    views[i].maxImageRectWidth = views[i].maxImageRectHeight = 1024;
    views[i].recommendedSwapchainSampleCount = views[i].maxSwapchainSampleCount = 1;
  }
  return XR_SUCCESS;
}

// Needs the requirements call first and a GLX context current on the calling thread. It resets the
// per-session records and queues the first two states; s_state stays UNKNOWN until the application
// polls.
XRAPI_ATTR XrResult XRAPI_CALL CreateSession(XrInstance instance, const XrSessionCreateInfo* info, XrSession* out) {
  if (!instance_ok(instance)) return XR_ERROR_HANDLE_INVALID;
  if (!info || !out || info->systemId != kSystem) return XR_ERROR_SYSTEM_INVALID;
  if (!s_requirements_asked) return XR_ERROR_GRAPHICS_REQUIREMENTS_CALL_MISSING;
  if (s_session.alive) return XR_ERROR_LIMIT_REACHED;
  const XrGraphicsBindingOpenGLXlibKHR* binding = nullptr;
  // The binding arrives as an extension struct somewhere on the next chain, so the chain is walked
  // and other types are skipped. Should it occur twice, the later one is used.
  for (const XrBaseInStructure* n = static_cast<const XrBaseInStructure*>(info->next); n; n = n->next)
    if (n->type == XR_TYPE_GRAPHICS_BINDING_OPENGL_XLIB_KHR)
      binding = reinterpret_cast<const XrGraphicsBindingOpenGLXlibKHR*>(n);
  // Swapchain textures are made with plain GL calls in whatever context is current, so the context
  // named here has to be that one.
  if (!binding || !binding->xDisplay || !binding->glxContext || binding->glxContext != glXGetCurrentContext())
    return XR_ERROR_GRAPHICS_DEVICE_INVALID;
  s_session.alive = 1;
  s_state = XR_SESSION_STATE_UNKNOWN;
  s_queued = 0;
  s_frames_waited = s_frames_ended = 0;
  s_last_layers = 0;
  s_last_layer_type = XR_TYPE_UNKNOWN;
  // Both have to be polled before BeginSession works, since it requires READY to have been
  // delivered.
  queue_state(XR_SESSION_STATE_IDLE);
  queue_state(XR_SESSION_STATE_READY);
  *out = reinterpret_cast<XrSession>(&s_session);
  return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL DestroySession(XrSession session) {
  if (!session_ok(session)) return XR_ERROR_HANDLE_INVALID;
  s_session.alive = 0;
  s_state = XR_SESSION_STATE_UNKNOWN;
  // Undelivered events belong to the session that is ending and must not reach the next one.
  s_queued = 0;
  return XR_SUCCESS;
}

// The only place where the session state moves forward: each call takes the oldest queued state,
// makes it current and reports it. One event is delivered per call, so callers loop until
// XR_EVENT_UNAVAILABLE.
XRAPI_ATTR XrResult XRAPI_CALL PollEvent(XrInstance instance, XrEventDataBuffer* buf) {
  if (!instance_ok(instance)) return XR_ERROR_HANDLE_INVALID;
  if (!buf) return XR_ERROR_VALIDATION_FAILURE;
  if (!s_queued || !s_session.alive) return XR_EVENT_UNAVAILABLE;
  s_state = s_queue[0];
  // The count drops before it is used as the length, so only the remaining entries move: with IDLE
  // and READY queued it falls from 2 to 1 and READY slides to the front. The ranges overlap, hence
  // memmove.
  std::memmove(s_queue, s_queue + 1, sizeof s_queue[0] * size_t(--s_queued));
  // XrEventDataBuffer is sized to hold any event, so the specific struct is written over it in
  // place.
  XrEventDataSessionStateChanged* e = reinterpret_cast<XrEventDataSessionStateChanged*>(buf);
  e->type = XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED;
  e->next = nullptr;
  e->session = reinterpret_cast<XrSession>(&s_session);
  e->state = s_state;
  e->time = kFirstTime;
  return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL BeginSession(XrSession session, const XrSessionBeginInfo* info) {
  if (!session_ok(session)) return XR_ERROR_HANDLE_INVALID;
  if (!info || info->primaryViewConfigurationType != XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO)
    return XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED;
  // Tested before the READY check, since a running session is not in READY either and would
  // otherwise get the less exact error.
  if (running()) return XR_ERROR_SESSION_RUNNING;
  if (s_state != XR_SESSION_STATE_READY) return XR_ERROR_SESSION_NOT_READY;
  // Queued together, so the application reaches FOCUSED after three polls without having to submit
  // a frame in between.
  queue_state(XR_SESSION_STATE_SYNCHRONIZED);
  queue_state(XR_SESSION_STATE_VISIBLE);
  queue_state(XR_SESSION_STATE_FOCUSED);
  return XR_SUCCESS;
}

// Only queues STOPPING. Frames go on being accepted until that event has been polled, and
// EndSession is refused until then.
XRAPI_ATTR XrResult XRAPI_CALL RequestExitSession(XrSession session) {
  if (!session_ok(session)) return XR_ERROR_HANDLE_INVALID;
  queue_state(XR_SESSION_STATE_STOPPING);
  return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL EndSession(XrSession session) {
  if (!session_ok(session)) return XR_ERROR_HANDLE_INVALID;
  if (s_state != XR_SESSION_STATE_STOPPING) return XR_ERROR_SESSION_NOT_STOPPING;
  // The session object stays alive after this; the application still has to destroy it.
  queue_state(XR_SESSION_STATE_IDLE);
  return XR_SUCCESS;
}

// A space is no more than a claimed slot: its type is checked but neither the type nor the pose is
// stored, since LocateViews gives the same answer for every space.
XRAPI_ATTR XrResult XRAPI_CALL CreateReferenceSpace(XrSession session, const XrReferenceSpaceCreateInfo* info,
                                                    XrSpace* out) {
  if (!session_ok(session)) return XR_ERROR_HANDLE_INVALID;
  if (!info || !out) return XR_ERROR_VALIDATION_FAILURE;
  if (info->referenceSpaceType != XR_REFERENCE_SPACE_TYPE_LOCAL &&
      info->referenceSpaceType != XR_REFERENCE_SPACE_TYPE_STAGE &&
      info->referenceSpaceType != XR_REFERENCE_SPACE_TYPE_VIEW)
    return XR_ERROR_REFERENCE_SPACE_UNSUPPORTED;
  for (Object& s : s_spaces)
    if (!s.alive) {
      s.alive = 1;
      *out = reinterpret_cast<XrSpace>(&s);
      return XR_SUCCESS;
    }
  return XR_ERROR_LIMIT_REACHED;
}

XRAPI_ATTR XrResult XRAPI_CALL DestroySpace(XrSpace space) {
  Object* s = reinterpret_cast<Object*>(space);
  // The 8 is the length of s_spaces and has to change with it.
  if (s < s_spaces || s >= s_spaces + 8 || !s->alive) return XR_ERROR_HANDLE_INVALID;
  s->alive = 0;
  return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL EnumerateSwapchainFormats(XrSession session, uint32_t cap, uint32_t* count,
                                                         int64_t* formats) {
  if (!session_ok(session)) return XR_ERROR_HANDLE_INVALID;
  // Order expresses preference, so with sRGB on offer it comes first and an application that takes
  // the first format it supports will pick it.
  const int64_t srgb[2] = {GL_SRGB8_ALPHA8, GL_RGBA8}, linear[1] = {GL_RGBA8};
  const int64_t* list = srgb_offered() ? srgb : linear;
  *count = srgb_offered() ? 2 : 1;
  if (cap == 0) return XR_SUCCESS;
  if (cap < *count) return XR_ERROR_SIZE_INSUFFICIENT;
  for (uint32_t i = 0; i < *count; ++i) formats[i] = list[i];
  return XR_SUCCESS;
}

// Claims the first free slot and allocates its textures in the current GL context. The limits on
// faces, array layers and mip levels leave plain 2D textures with one level.
XRAPI_ATTR XrResult XRAPI_CALL CreateSwapchain(XrSession session, const XrSwapchainCreateInfo* info, XrSwapchain* out) {
  if (!session_ok(session)) return XR_ERROR_HANDLE_INVALID;
  if (!info || !out || info->width < 1 || info->height < 1 || info->width > 1024 || info->height > 1024 ||
      info->faceCount != 1 || info->arraySize != 1 || info->mipCount != 1)
    return XR_ERROR_VALIDATION_FAILURE;
  // sRGB is accepted only while it is on offer, so an application cannot use a format it was not
  // given in the list.
  if (info->format != GL_RGBA8 && !(info->format == GL_SRGB8_ALPHA8 && srgb_offered()))
    return XR_ERROR_SWAPCHAIN_FORMAT_UNSUPPORTED;
  for (Swapchain& s : s_swapchains) {
    if (s.alive) continue;
    // Resets everything a previous user of the slot left behind: acquiring starts at image 0, and
    // the two -1 values mean nothing is acquired or released yet.
    s = Swapchain{1, {0, 0}, int(info->width), int(info->height), 0, -1, -1, info->format};
    glGenTextures(kImages, s.tex);
    for (GLuint t : s.tex) {
      glBindTexture(GL_TEXTURE_2D, t);
      // Null data allocates storage with undefined contents; the application is expected to draw
      // before it releases the image.
      glTexImage2D(GL_TEXTURE_2D, 0, GLint(info->format), s.w, s.h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
      // GL's default minifying filter expects mipmaps. With only level 0 present the texture would
      // be incomplete and could not be sampled.
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
    // The 2D binding is left at 0 and not put back to what the application had bound.
    glBindTexture(GL_TEXTURE_2D, 0);
    // One check covers both textures. GL keeps errors until they are read, so the caller should
    // arrive with none pending.
    if (glGetError() != GL_NO_ERROR) {
      // Gives back both textures and the slot, so a failed creation uses up none of the four
      // places.
      glDeleteTextures(kImages, s.tex);
      s.alive = 0;
      return XR_ERROR_RUNTIME_FAILURE;
    }
    *out = reinterpret_cast<XrSwapchain>(&s);
    return XR_SUCCESS;
  }
  return XR_ERROR_LIMIT_REACHED;
}

XRAPI_ATTR XrResult XRAPI_CALL DestroySwapchain(XrSwapchain h) {
  Swapchain* s = swapchain_of(h);
  if (!s) return XR_ERROR_HANDLE_INVALID;
  // GL calls need a current context. Without one the textures are left to go with their context,
  // and the slot is freed either way.
  if (glXGetCurrentContext()) glDeleteTextures(kImages, s->tex);
  s->alive = 0;
  return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL EnumerateSwapchainImages(XrSwapchain h, uint32_t cap, uint32_t* count,
                                                        XrSwapchainImageBaseHeader* images) {
  Swapchain* s = swapchain_of(h);
  if (!s) return XR_ERROR_HANDLE_INVALID;
  *count = kImages;
  if (cap == 0) return XR_SUCCESS;
  if (cap < kImages) return XR_ERROR_SIZE_INSUFFICIENT;
  // The caller passes an array of the OpenGL struct through a base pointer. The cast comes before
  // indexing because the elements are spaced by the larger type.
  XrSwapchainImageOpenGLKHR* gl = reinterpret_cast<XrSwapchainImageOpenGLKHR*>(images);
  for (int i = 0; i < kImages; ++i) {
    // The caller must set type in every element beforehand; this confirms that the array really
    // holds the OpenGL struct.
    if (gl[i].type != XR_TYPE_SWAPCHAIN_IMAGE_OPENGL_KHR) return XR_ERROR_VALIDATION_FAILURE;
    gl[i].image = s->tex[i];
  }
  return XR_SUCCESS;
}

// Hands out the images in turn, 0, 1, 0 and so on. A second acquire without a release is a
// call-order error.
XRAPI_ATTR XrResult XRAPI_CALL AcquireSwapchainImage(XrSwapchain h, const XrSwapchainImageAcquireInfo*,
                                                     uint32_t* index) {
  Swapchain* s = swapchain_of(h);
  if (!s) return XR_ERROR_HANDLE_INVALID;
  if (s->acquired >= 0) return XR_ERROR_CALL_ORDER_INVALID;
  s->acquired = s->next;
  s->next = (s->next + 1) % kImages;
  *index = uint32_t(s->acquired);
  return XR_SUCCESS;
}

// Nothing here is read by a compositor, so there is nothing to wait for; the call just confirms
// that an image has been acquired.
XRAPI_ATTR XrResult XRAPI_CALL WaitSwapchainImage(XrSwapchain h, const XrSwapchainImageWaitInfo*) {
  Swapchain* s = swapchain_of(h);
  if (!s) return XR_ERROR_HANDLE_INVALID;
  return s->acquired >= 0 ? XR_SUCCESS : XR_ERROR_CALL_ORDER_INVALID;
}

XRAPI_ATTR XrResult XRAPI_CALL ReleaseSwapchainImage(XrSwapchain h, const XrSwapchainImageReleaseInfo*) {
  Swapchain* s = swapchain_of(h);
  if (!s) return XR_ERROR_HANDLE_INVALID;
  if (s->acquired < 0) return XR_ERROR_CALL_ORDER_INVALID;
  // Remembered for kxr_standin_released_image, which lets a test read back what was drawn.
  // Clearing acquired then permits the next acquire.
  s->released = s->acquired;
  s->acquired = -1;
  return XR_SUCCESS;
}

// Returns at once instead of sleeping until the next period, so tests run as fast as they can
// while the reported times still advance at 90 Hz.
XRAPI_ATTR XrResult XRAPI_CALL WaitFrame(XrSession session, const XrFrameWaitInfo*, XrFrameState* state) {
  if (!session_ok(session)) return XR_ERROR_HANDLE_INVALID;
  if (!running()) return XR_ERROR_SESSION_NOT_RUNNING;
  if (!state) return XR_ERROR_VALIDATION_FAILURE;
  // The counter goes up before it is used, so the first frame is predicted for 1000000000 +
  // 11111111 = 1011111111 ns.
  state->predictedDisplayTime = kFirstTime + kPeriod * ++s_frames_waited;
  state->predictedDisplayPeriod = kPeriod;
  state->shouldRender = XR_TRUE;
  return XR_SUCCESS;
}

XRAPI_ATTR XrResult XRAPI_CALL BeginFrame(XrSession session, const XrFrameBeginInfo*) {
  if (!session_ok(session)) return XR_ERROR_HANDLE_INVALID;
  // Checks only that the session runs; pairing with WaitFrame and EndFrame is not tracked.
  return running() ? XR_SUCCESS : XR_ERROR_SESSION_NOT_RUNNING;
}

// Records what was submitted, without showing it. The checks come first, so a refused frame
// neither counts nor replaces the previous record.
XRAPI_ATTR XrResult XRAPI_CALL EndFrame(XrSession session, const XrFrameEndInfo* info) {
  if (!session_ok(session)) return XR_ERROR_HANDLE_INVALID;
  if (!running()) return XR_ERROR_SESSION_NOT_RUNNING;
  if (!info || info->displayTime <= 0) return XR_ERROR_TIME_INVALID;
  if (info->environmentBlendMode != XR_ENVIRONMENT_BLEND_MODE_OPAQUE) return XR_ERROR_ENVIRONMENT_BLEND_MODE_UNSUPPORTED;
  s_last_layers = info->layerCount;
  // Cleared first so that a frame without layers reports UNKNOWN and not the type left from the
  // frame before.
  s_last_layer_type = XR_TYPE_UNKNOWN;
  if (info->layerCount) {
    s_last_layer_type = info->layers[0]->type;
    if (s_last_layer_type == XR_TYPE_COMPOSITION_LAYER_QUAD)
      s_last_quad = *reinterpret_cast<const XrCompositionLayerQuad*>(info->layers[0]);
  }
  ++s_frames_ended;
  return XR_SUCCESS;
}

// Gives the same two poses whatever display time and space are asked for, which lets a test
// compute the expected image exactly.
XRAPI_ATTR XrResult XRAPI_CALL LocateViews(XrSession session, const XrViewLocateInfo* info, XrViewState* state,
                                           uint32_t cap, uint32_t* count, XrView* views) {
  if (!session_ok(session)) return XR_ERROR_HANDLE_INVALID;
  if (!info || !state || !count) return XR_ERROR_VALIDATION_FAILURE;
  if (info->viewConfigurationType != XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO)
    return XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED;
  *count = 2;
  if (cap == 0) return XR_SUCCESS;
  if (cap < 2) return XR_ERROR_SIZE_INSUFFICIENT;
  // The flags are written only when views are filled in, not on a call that just asks for the
  // count.
  state->viewStateFlags = XR_VIEW_STATE_ORIENTATION_VALID_BIT | XR_VIEW_STATE_POSITION_VALID_BIT |
                          XR_VIEW_STATE_ORIENTATION_TRACKED_BIT | XR_VIEW_STATE_POSITION_TRACKED_BIT;
  for (int e = 0; e < 2; ++e) {
    views[e].pose.orientation = XrQuaternionf{kEyeQ[e][0], kEyeQ[e][1], kEyeQ[e][2], kEyeQ[e][3]};
    views[e].pose.position = XrVector3f{kEyeP[e][0], kEyeP[e][1], kEyeP[e][2]};
    views[e].fov = XrFovf{kEyeFov[e][0], kEyeFov[e][1], kEyeFov[e][2], kEyeFov[e][3]};
  }
  return XR_SUCCESS;
}

struct Entry {
  const char* name;
  PFN_xrVoidFunction fn;
};

// Builds the public name from the function name, so KXR_ENTRY(GetSystem) pairs "xrGetSystem" with
// GetSystem.
#define KXR_ENTRY(name) {"xr" #name, reinterpret_cast<PFN_xrVoidFunction>(name)}
// A function can be reached only through this table, so a new one has to be listed here; otherwise
// its name is answered as unsupported.
const Entry kEntries[] = {
    KXR_ENTRY(EnumerateInstanceExtensionProperties), KXR_ENTRY(CreateInstance), KXR_ENTRY(DestroyInstance),
    KXR_ENTRY(GetInstanceProperties), KXR_ENTRY(ResultToString), KXR_ENTRY(StructureTypeToString),
    KXR_ENTRY(GetSystem), KXR_ENTRY(GetOpenGLGraphicsRequirementsKHR), KXR_ENTRY(EnumerateViewConfigurations),
    KXR_ENTRY(EnumerateViewConfigurationViews), KXR_ENTRY(CreateSession), KXR_ENTRY(DestroySession),
    KXR_ENTRY(PollEvent), KXR_ENTRY(BeginSession), KXR_ENTRY(RequestExitSession), KXR_ENTRY(EndSession),
    KXR_ENTRY(CreateReferenceSpace), KXR_ENTRY(DestroySpace), KXR_ENTRY(EnumerateSwapchainFormats),
    KXR_ENTRY(CreateSwapchain), KXR_ENTRY(DestroySwapchain), KXR_ENTRY(EnumerateSwapchainImages),
    KXR_ENTRY(AcquireSwapchainImage), KXR_ENTRY(WaitSwapchainImage), KXR_ENTRY(ReleaseSwapchainImage),
    KXR_ENTRY(WaitFrame), KXR_ENTRY(BeginFrame), KXR_ENTRY(EndFrame), KXR_ENTRY(LocateViews),
};
#undef KXR_ENTRY

// Looks a name up for the loader. The result is set to null first, so every later failure leaves
// no usable pointer behind.
XRAPI_ATTR XrResult XRAPI_CALL GetInstanceProcAddr(XrInstance instance, const char* name, PFN_xrVoidFunction* fn) {
  if (!name || !fn) return XR_ERROR_VALIDATION_FAILURE;
  *fn = nullptr;
  // Handled apart from the table, and before any instance check, so it can be fetched with a null
  // instance.
  if (std::strcmp(name, "xrGetInstanceProcAddr") == 0) {
    *fn = reinterpret_cast<PFN_xrVoidFunction>(GetInstanceProcAddr);
    return XR_SUCCESS;
  }
  for (const Entry& e : kEntries)
    if (std::strcmp(name, e.name) == 0) {
      // These two are needed before an instance exists; all other table entries require a live
      // one.
      const bool global =
          std::strcmp(name, "xrEnumerateInstanceExtensionProperties") == 0 || std::strcmp(name, "xrCreateInstance") == 0;
      if (!global && !instance_ok(instance)) return XR_ERROR_HANDLE_INVALID;
      *fn = e.fn;
      return XR_SUCCESS;
    }
  return XR_ERROR_FUNCTION_UNSUPPORTED;
}

}  // namespace

extern "C" {

// The loader finds this function by its exact name, so it needs C linkage and has to stay exported
// even if the library is built with hidden symbols.
__attribute__((visibility("default"))) XrResult xrNegotiateLoaderRuntimeInterface(
    const XrNegotiateLoaderInfo* loader, XrNegotiateRuntimeRequest* request) {
  // The loader's interface range must include version 1: a range of 1 to 1 passes, while a minimum
  // of 2 is refused. On refusal the request is left untouched.
  if (!loader || !request || loader->structType != XR_LOADER_INTERFACE_STRUCT_LOADER_INFO ||
      loader->structVersion != kLoaderInfoStructVersion || loader->structSize != sizeof(XrNegotiateLoaderInfo) ||
      request->structType != XR_LOADER_INTERFACE_STRUCT_RUNTIME_REQUEST ||
      request->structVersion != kRuntimeInfoStructVersion || request->structSize != sizeof(XrNegotiateRuntimeRequest) ||
      loader->minInterfaceVersion > kLoaderRuntimeVersion || loader->maxInterfaceVersion < kLoaderRuntimeVersion)
    return XR_ERROR_INITIALIZATION_FAILED;
  request->runtimeInterfaceVersion = kLoaderRuntimeVersion;
  request->runtimeApiVersion = XR_CURRENT_API_VERSION;
  // The one pointer the loader needs; it gets every other function by calling through it.
  request->getInstanceProcAddr = GetInstanceProcAddr;
  return XR_SUCCESS;
}

// The texture of swapchain n (in creation order) the application released
// last, its size and format; 0 when there is none.
__attribute__((visibility("default"))) int kxr_standin_released_image(int n, uint32_t* tex, int* w, int* h,
                                                                        int64_t* format) {
  // n is the slot index. It matches creation order only while no swapchain has been destroyed,
  // because a freed slot is taken again first. The outputs are not written when the answer is 0.
  if (n < 0 || n >= kMaxSwapchains || !s_swapchains[n].alive || s_swapchains[n].released < 0) return 0;
  const Swapchain& s = s_swapchains[n];
  *tex = s.tex[s.released];
  *w = s.w;
  *h = s.h;
  *format = s.format;
  return 1;
}

// Frames ended so far in this session, and the last one's layer count and
// first layer type.
__attribute__((visibility("default"))) int64_t kxr_standin_frames_ended(uint32_t* layers, int* layer_type) {
  *layers = s_last_layers;
  *layer_type = int(s_last_layer_type);
  // Counts only frames that EndFrame accepted.
  return s_frames_ended;
}

// The runtime loses the session: LOSS_PENDING is the next event.
__attribute__((visibility("default"))) void kxr_standin_lose_session() { queue_state(XR_SESSION_STATE_LOSS_PENDING); }

// The fixed pose and field of view of eye e.
__attribute__((visibility("default"))) void kxr_standin_eye(int e, float q[4], float p[3], float fov[4]) {
  // The mask keeps the index inside the tables, so 2 gives the left eye again. Sizes come from the
  // tables because q, p and fov are plain pointers here, whose sizeof would be that of a pointer.
  std::memcpy(q, kEyeQ[e & 1], sizeof kEyeQ[0]);
  std::memcpy(p, kEyeP[e & 1], sizeof kEyeP[0]);
  std::memcpy(fov, kEyeFov[e & 1], sizeof kEyeFov[0]);
}

}  // extern "C"
