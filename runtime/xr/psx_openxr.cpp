// The stereo bridge (see psx_openxr.h).
//
// The records and the surface store are real: mods and the debug server
// read and reset them the way they would with a headset, and every surface
// is validated before it is kept.
//
// Built against the OpenXR loader (KESTROVA_OPENXR_LOADER), enable runs a
// headset session on the OpenGL context current on the calling thread (the
// renderer's, through the Xlib binding: a GLX context): an instance with
// OpenGL enabled, the head-mounted system, its graphics requirements, the
// session, a local reference space and one swapchain per eye at the
// recommended size (sRGB8 alpha8 when offered, else RGBA8). A failure is kept
// in the status (the step in last_failure, the loader's result in
// last_failure_result), everything made so far is destroyed and enable is
// refused. The session begins when the runtime reports it ready; each
// stereo frame (psx_openxr_begin, _quad, _end) waits for and begins a
// headset frame, locates the views and turns them into the status' view
// records, and at its end fills the swapchain images through the caller's
// copy routine and submits a projection layer (or a quad layer for the flat
// picture). Without the loader at build time the stage is "not_compiled", no
// session is ever active and the frame calls answer 0.
#include "runtime/xr/psx_openxr.h"

#ifndef KESTROVA_OPENXR_LOADER
// Keeps one set of static records describing a headset session, its open frame and two floating
// surfaces, and drives the session through them. Enable tears down whatever exists and builds
// afresh; begin handles pending events, waits for the headset and locates the eyes; surfaces or a
// quad can then be set, and end submits the result and closes the frame. The frame_open flag and
// the quad distance decide which calls are accepted in between. Enable failures destroy
// everything, while failed frame calls are only recorded. The state has no lock, so callers have
// to serialise their calls.
#define KESTROVA_OPENXR_LOADER 0
#endif
#if KESTROVA_OPENXR_LOADER
#include <X11/Xlib.h>
#include <GL/glx.h>
#include <dlfcn.h>
#define XR_USE_GRAPHICS_API_OPENGL
#define XR_USE_PLATFORM_XLIB
#include <openxr/openxr.h>
#include <openxr/openxr_platform.h>
#include <openxr/openxr_reflection.h>
#endif

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// Limits each side of a surface, and with it the store: at most 1024 * 1024 * 4 = 4194304 bytes
// per eye.
constexpr uint32_t kSurfaceMaxPx = 1024;
constexpr float kSurfaceMaxPositionM = 100.0f;
constexpr float kSurfaceMinSizeM = 0.001f, kSurfaceMaxSizeM = 2.0f;
// Applied to the squared length of the quaternion, so it accepts lengths from about 0.995 to
// 1.005.
constexpr double kSurfaceNormTolerance = 0.01;

PSXOpenXRStats s_stats = {KESTROVA_OPENXR_LOADER};
// Lives outside s_stats because enable clears that record.
uint64_t s_generation = 0;  // sessions made so far, kept across enables
PSXOpenXRInput s_input = {sizeof(PSXOpenXRInput)};
PSXOpenXRHands s_hands = {sizeof(PSXOpenXRHands), 0, 0, 0, 0, 0, 0xFFFFFFFFu};

PSXOpenXRSurface s_surface[2];
// Buffers owned here. The pixels pointer of a kept surface points into the buffer of the same eye,
// so both have to be reset together.
uint8_t* s_surface_pixels[2];
size_t s_surface_capacity[2];
// Bit 0 for eye 0 and bit 1 for eye 1, so 3 means both are present. Uploads set the bits and
// shutdown clears them; a surface therefore carries over from one frame to the next.
uint32_t s_surface_mask;
// Above zero while the open frame is a flat quad, zero while it is a stereo frame. Begin, end and
// shutdown put it back to zero.
double s_quad_distance;

// Empties the record but steps its sequence, so a reader that saw 7 finds 8 and can tell that the
// hands were reset.
void reset_hands() {
  const uint64_t seq = s_hands.sequence;
  std::memset(&s_hands, 0, sizeof s_hands);
  s_hands.size = sizeof s_hands;
  s_hands.age_ms = 0xFFFFFFFFu;
  s_hands.sequence = seq + 1;
}

// Unlike reset_hands this keeps the sequence as it was; psx_openxr_input is the call that advances
// it.
void reset_input() {
  const uint64_t seq = s_input.sequence;
  std::memset(&s_input, 0, sizeof s_input);
  s_input.size = sizeof s_input;
  s_input.sequence = seq;
}

// Cuts text that doesn't fit. strncpy writes no terminator when it fills its limit, so the last
// byte is set by hand; size must be at least 1.
void set_text(char* field, size_t size, const char* text) {
  std::strncpy(field, text, size - 1);
  field[size - 1] = 0;
}

#if KESTROVA_OPENXR_LOADER
constexpr int64_t kGlSrgb8Alpha8 = 0x8C43, kGlRgba8 = 0x8058;
// Capacity of s_images per eye. make_swapchains rejects a longer swapchain, and fill_image checks
// the index it gets against the same limit.
constexpr uint32_t kMaxImages = 8;

XrInstance s_instance = XR_NULL_HANDLE;
XrSession s_session = XR_NULL_HANDLE;
XrSpace s_space = XR_NULL_HANDLE;
XrSwapchain s_swapchain[2] = {XR_NULL_HANDLE, XR_NULL_HANDLE};
uint32_t s_images[2][kMaxImages];
int s_image_w[2], s_image_h[2];
// Poses and fields of view of the open frame. They are kept until its end because the projection
// layer has to name the same views the picture was drawn for.
XrView s_views[2];
// Display time announced by the frame wait. The same value is used to locate the views and to end
// the frame.
XrTime s_predicted = 0;
bool s_should_render = false;
// True between a successful session begin and its end; it keeps a repeated ready or stopping event
// from being acted on twice.
bool s_began = false;
uint64_t s_pair_id, s_pair_cycle, s_native_frame;
// Set when the open frame was given a native frame number, so that an older number isn't counted
// again for a later quad.
bool s_native_pending = false;

// The current GLX display, context and drawable, and the context's frame
// buffer configuration and visual, for the Xlib binding. The GLX library
// is the one the window layer loaded; false when there is no current GLX
// context.
bool glx_binding(XrGraphicsBindingOpenGLXlibKHR* b) {
  // RTLD_NOLOAD yields a handle only for a library already in the process, so this never brings in
  // a second GLX with no current context of its own.
  void* gl = dlopen("libGLX.so.0", RTLD_LAZY | RTLD_NOLOAD);
  if (!gl) gl = dlopen("libGL.so.1", RTLD_LAZY | RTLD_NOLOAD);
  if (!gl) return false;
  auto get_display = reinterpret_cast<Display* (*)()>(dlsym(gl, "glXGetCurrentDisplay"));
  auto get_context = reinterpret_cast<GLXContext (*)()>(dlsym(gl, "glXGetCurrentContext"));
  auto get_drawable = reinterpret_cast<GLXDrawable (*)()>(dlsym(gl, "glXGetCurrentDrawable"));
  auto query = reinterpret_cast<int (*)(Display*, GLXContext, int, int*)>(dlsym(gl, "glXQueryContext"));
  auto choose = reinterpret_cast<GLXFBConfig* (*)(Display*, int, const int*, int*)>(dlsym(gl, "glXChooseFBConfig"));
  auto attrib = reinterpret_cast<int (*)(Display*, GLXFBConfig, int, int*)>(dlsym(gl, "glXGetFBConfigAttrib"));
  bool ok = false;
  if (get_display && get_context && get_drawable && query && choose && attrib) {
    b->xDisplay = get_display();
    b->glxContext = get_context();
    b->glxDrawable = get_drawable();
    int id = 0, screen = 0;
    if (b->xDisplay && b->glxContext && query(b->xDisplay, b->glxContext, GLX_FBCONFIG_ID, &id) == Success &&
        query(b->xDisplay, b->glxContext, GLX_SCREEN, &screen) == Success) {
      // Asks for the configuration by its id. GLX ignores other attributes when an id is given, so
      // the first result is the context's own configuration.
      const int want[] = {GLX_FBCONFIG_ID, id, None};
      int n = 0;
      GLXFBConfig* configs = choose(b->xDisplay, screen, want, &n);
      if (configs && n > 0) {
        int visual = 0;
        b->glxFBConfig = configs[0];
        if (attrib(b->xDisplay, configs[0], GLX_VISUAL_ID, &visual) == Success) b->visualid = uint32_t(visual);
        ok = true;
      }
      // Frees only the returned array; the configuration handle copied out of it remains usable.
      if (configs) XFree(configs);
    }
  }
  // Balances the reference that dlopen added even with RTLD_NOLOAD. The function pointers looked
  // up above aren't used after this.
  dlclose(gl);
  return ok;
}

// Destroys the children before the session that owns them and nulls each handle, so it can run on
// a half-built session or a second time. The enabled flag and the stage text are left to the
// callers.
void destroy_session() {
  for (XrSwapchain& sc : s_swapchain) {
    if (sc != XR_NULL_HANDLE) xrDestroySwapchain(sc);
    sc = XR_NULL_HANDLE;
  }
  if (s_space != XR_NULL_HANDLE) xrDestroySpace(s_space);
  s_space = XR_NULL_HANDLE;
  if (s_session != XR_NULL_HANDLE) xrDestroySession(s_session);
  s_session = XR_NULL_HANDLE;
  s_began = false;
  s_native_pending = false;
  s_stats.initialized = s_stats.running = s_stats.tracking = s_stats.frame_open = 0;
  s_stats.view_flags = 0;
}

// The instance is the parent of everything else, so it goes last.
void destroy_instance() {
  destroy_session();
  if (s_instance != XR_NULL_HANDLE) xrDestroyInstance(s_instance);
  s_instance = XR_NULL_HANDLE;
}

// Ends a failed enable. The failure is recorded first, and the teardown leaves those fields alone,
// so the status still names the step afterwards. It returns 0 for the caller to pass straight on.
int refuse(const char* step, XrResult r) {
  s_stats.result = r;
  s_stats.last_failure_result = r;
  ++s_stats.failures;
  set_text(s_stats.last_failure, sizeof s_stats.last_failure, step);
  set_text(s_stats.stage, sizeof s_stats.stage, "failed");
  destroy_instance();
  s_stats.enabled = 0;
  return 0;
}

// A failed frame call: counted and kept as the last result.
void note_failure(const char* step, XrResult r) {
  // Unlike refuse, this destroys nothing and leaves the stage text as it is, so the session can go
  // on with the next frame.
  s_stats.result = r;
  s_stats.last_failure_result = r;
  ++s_stats.failures;
  set_text(s_stats.last_failure, sizeof s_stats.last_failure, step);
}

// The session went away (lost, exiting or an instance loss): everything is
// destroyed and the bridge is off.
void session_gone(const char* stage) {
  // Callers have to stop using the session and instance handles at once, since all of them are
  // null when this returns.
  ++s_stats.losses;
  destroy_instance();
  s_stats.enabled = 0;
  set_text(s_stats.stage, sizeof s_stats.stage, stage);
}

// Session state changes: begin when ready, end when stopping.
void poll_events() {
  XrEventDataBuffer ev{XR_TYPE_EVENT_DATA_BUFFER};
  // An empty queue is reported as XR_EVENT_UNAVAILABLE, which also counts as success, so the test
  // must be for XR_SUCCESS itself or the loop wouldn't end.
  while (s_instance != XR_NULL_HANDLE && xrPollEvent(s_instance, &ev) == XR_SUCCESS) {
    if (ev.type == XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED) {
      const XrSessionState state = reinterpret_cast<const XrEventDataSessionStateChanged&>(ev).state;
      s_stats.state = uint32_t(state);
      // Frames may only be waited for after the session has begun, so running, which loader_begin
      // checks, is set here and not when the session is created.
      if (state == XR_SESSION_STATE_READY && !s_began) {
        XrSessionBeginInfo begin{XR_TYPE_SESSION_BEGIN_INFO};
        begin.primaryViewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
        const XrResult r = xrBeginSession(s_session, &begin);
        s_stats.result = r;
        if (XR_SUCCEEDED(r)) {
          s_began = true;
          s_stats.running = 1;
          set_text(s_stats.stage, sizeof s_stats.stage, "running");
        } else {
          note_failure("begin_session", r);
        }
      } else if (state == XR_SESSION_STATE_STOPPING && s_began) {
        xrEndSession(s_session);
        s_began = false;
        s_stats.running = 0;
        set_text(s_stats.stage, sizeof s_stats.stage, "stopped");
      } else if (state == XR_SESSION_STATE_LOSS_PENDING || state == XR_SESSION_STATE_EXITING) {
        session_gone(state == XR_SESSION_STATE_EXITING ? "exited" : "lost");
        // Leaves at once, as the instance being polled no longer exists.
        return;
      }
    } else if (ev.type == XR_TYPE_EVENT_DATA_INSTANCE_LOSS_PENDING) {
      session_gone("lost");
      return;
    }
    // Polling overwrites the type field with that of the event; it has to be the plain buffer type
    // again before the next call.
    ev = XrEventDataBuffer{XR_TYPE_EVENT_DATA_BUFFER};
  }
}

// One swapchain per eye at the runtime's recommended size.
XrResult make_swapchains(XrSystemId system) {
  XrViewConfigurationView views[2] = {{XR_TYPE_VIEW_CONFIGURATION_VIEW}, {XR_TYPE_VIEW_CONFIGURATION_VIEW}};
  uint32_t n = 0;
  XrResult r = xrEnumerateViewConfigurationViews(s_instance, system, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO, 2, &n,
                                                 views);
  if (XR_FAILED(r)) return r;
  // The rest of the bridge is written for exactly two eyes, so any other count is refused.
  if (n != 2) return XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED;
  int64_t formats[64];
  uint32_t nf = 0;
  // The first call, with no room given, asks only for the number of formats; the second one
  // fetches them.
  r = xrEnumerateSwapchainFormats(s_session, 0, &nf, nullptr);
  if (XR_FAILED(r)) return r;
  if (nf > 64) nf = 64;
  r = xrEnumerateSwapchainFormats(s_session, nf, &nf, formats);
  if (XR_FAILED(r)) return r;
  int64_t format = 0;
  // sRGB wins wherever it stands in the list, and RGBA8 is taken only while nothing has been
  // chosen. RGBA8 followed by sRGB ends with sRGB, and the reverse order keeps sRGB.
  for (uint32_t i = 0; i < nf; ++i)
    if (formats[i] == kGlSrgb8Alpha8 || (formats[i] == kGlRgba8 && format == 0)) format = formats[i];
  if (format == 0) return XR_ERROR_SWAPCHAIN_FORMAT_UNSUPPORTED;
  s_stats.swapchain_format = format;
  for (int e = 0; e < 2; ++e) {
    XrSwapchainCreateInfo info{XR_TYPE_SWAPCHAIN_CREATE_INFO};
    info.usageFlags = XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT | XR_SWAPCHAIN_USAGE_SAMPLED_BIT;
    info.format = format;
    info.sampleCount = 1;
    info.width = views[e].recommendedImageRectWidth;
    info.height = views[e].recommendedImageRectHeight;
    info.faceCount = info.arraySize = info.mipCount = 1;
    r = xrCreateSwapchain(s_session, &info, &s_swapchain[e]);
    if (XR_FAILED(r)) {
      // Makes sure the teardown doesn't destroy a handle that was never made. A swapchain already
      // created for the other eye stays in s_swapchain, and refuse destroys it.
      s_swapchain[e] = XR_NULL_HANDLE;
      return r;
    }
    s_image_w[e] = int(info.width);
    s_image_h[e] = int(info.height);
    XrSwapchainImageOpenGLKHR images[kMaxImages];
    // The runtime reads the type of each element, so all have to be set before the images are
    // requested.
    for (XrSwapchainImageOpenGLKHR& im : images) im = XrSwapchainImageOpenGLKHR{XR_TYPE_SWAPCHAIN_IMAGE_OPENGL_KHR};
    uint32_t count = 0;
    r = xrEnumerateSwapchainImages(s_swapchain[e], 0, &count, nullptr);
    if (XR_FAILED(r)) return r;
    // Refused rather than cut short, because the runtime may hand out any of its images later and
    // each index needs its texture.
    if (count == 0 || count > kMaxImages) return XR_ERROR_RUNTIME_FAILURE;
    r = xrEnumerateSwapchainImages(s_swapchain[e], count, &count,
                                   reinterpret_cast<XrSwapchainImageBaseHeader*>(images));
    if (XR_FAILED(r)) return r;
    // Only the texture names are kept; fill_image looks them up by the acquired index.
    for (uint32_t i = 0; i < count; ++i) s_images[e][i] = images[i].image;
  }
  return XR_SUCCESS;
}

// Instance, system, session, space and swapchains; 0 refused.
int loader_enable() {
  XrInstanceCreateInfo info{XR_TYPE_INSTANCE_CREATE_INFO};
  set_text(info.applicationInfo.applicationName, sizeof info.applicationInfo.applicationName, "Kestrova");
  set_text(info.applicationInfo.engineName, sizeof info.applicationInfo.engineName, "Kestrova");
  info.applicationInfo.apiVersion = XR_CURRENT_API_VERSION;
  static const char* const kExtensions[] = {XR_KHR_OPENGL_ENABLE_EXTENSION_NAME};
  info.enabledExtensionCount = 1;
  info.enabledExtensionNames = kExtensions;
  XrResult r = xrCreateInstance(&info, &s_instance);
  if (XR_FAILED(r)) {
    s_instance = XR_NULL_HANDLE;
    return refuse("create_instance", r);
  }
  XrInstanceProperties props{XR_TYPE_INSTANCE_PROPERTIES};
  // The runtime's name is only for the status, so failing to get it doesn't stop enable.
  if (XR_SUCCEEDED(xrGetInstanceProperties(s_instance, &props)))
    set_text(s_stats.runtime, sizeof s_stats.runtime, props.runtimeName);
  XrSystemGetInfo sys{XR_TYPE_SYSTEM_GET_INFO};
  sys.formFactor = XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY;
  XrSystemId system = XR_NULL_SYSTEM_ID;
  r = xrGetSystem(s_instance, &sys, &system);
  if (XR_FAILED(r)) return refuse("get_system", r);
  // An extension function has to be fetched through the instance.
  PFN_xrGetOpenGLGraphicsRequirementsKHR requirements = nullptr;
  r = xrGetInstanceProcAddr(s_instance, "xrGetOpenGLGraphicsRequirementsKHR",
                            reinterpret_cast<PFN_xrVoidFunction*>(&requirements));
  // A lookup that reports success but leaves the pointer null still needs an error code, so an
  // unsupported function is recorded in that case.
  if (XR_FAILED(r) || !requirements) return refuse("gl_requirements", XR_FAILED(r) ? r : XR_ERROR_FUNCTION_UNSUPPORTED);
  XrGraphicsRequirementsOpenGLKHR req{XR_TYPE_GRAPHICS_REQUIREMENTS_OPENGL_KHR};
  // OpenXR demands this query before a session is created with OpenGL, even if the answer weren't
  // used.
  r = requirements(s_instance, system, &req);
  if (XR_FAILED(r)) return refuse("gl_requirements", r);
  s_stats.min_gl_version = req.minApiVersionSupported;
  s_stats.max_gl_version = req.maxApiVersionSupported;
  // The renderer draws with OpenGL 3.3 core.
  s_stats.gl_version = XR_MAKE_VERSION(3, 3, 0);
  // Packed versions compare in order, major number first, so a minimum of 4.0 refuses 3.3. The
  // maximum is only recorded in the status.
  if (s_stats.gl_version < req.minApiVersionSupported) return refuse("gl_version", XR_ERROR_GRAPHICS_DEVICE_INVALID);
  XrGraphicsBindingOpenGLXlibKHR binding{XR_TYPE_GRAPHICS_BINDING_OPENGL_XLIB_KHR};
  if (!glx_binding(&binding)) return refuse("gl_binding", XR_ERROR_GRAPHICS_DEVICE_INVALID);
  XrSessionCreateInfo session{XR_TYPE_SESSION_CREATE_INFO};
  // The binding is read through this chain during xrCreateSession, so it has to stay in scope
  // until that call.
  session.next = &binding;
  session.systemId = system;
  r = xrCreateSession(s_instance, &session, &s_session);
  if (XR_FAILED(r)) {
    s_session = XR_NULL_HANDLE;
    return refuse("create_session", r);
  }
  s_stats.initialized = 1;
  // Counts as soon as the session exists, even if the space or the swapchains fail afterwards.
  ++s_stats.session_generation;
  XrReferenceSpaceCreateInfo space{XR_TYPE_REFERENCE_SPACE_CREATE_INFO};
  space.referenceSpaceType = XR_REFERENCE_SPACE_TYPE_LOCAL;
  // Gives the identity rotation; with w left at 0 the quaternion would have no length and be an
  // invalid pose.
  space.poseInReferenceSpace.orientation.w = 1.0f;
  r = xrCreateReferenceSpace(s_session, &space, &s_space);
  if (XR_FAILED(r)) {
    s_space = XR_NULL_HANDLE;
    return refuse("create_space", r);
  }
  r = make_swapchains(system);
  if (XR_FAILED(r)) return refuse("swapchain", r);
  s_stats.result = XR_SUCCESS;
  s_stats.enabled = 1;
  set_text(s_stats.stage, sizeof s_stats.stage, "session");
  // Handles events that are already queued, so a session that is ready by now begins before the
  // first frame call.
  poll_events();
  return 1;
}

// The views of the frame about to be shown, and their camera terms.
void locate_views(int width, int height, double units) {
  XrViewLocateInfo info{XR_TYPE_VIEW_LOCATE_INFO};
  info.viewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
  info.displayTime = s_predicted;
  info.space = s_space;
  XrViewState state{XR_TYPE_VIEW_STATE};
  s_views[0] = s_views[1] = XrView{XR_TYPE_VIEW};
  uint32_t n = 0;
  const XrResult r = xrLocateViews(s_session, &info, &state, 2, &n, s_views);
  // Cleared before the result is looked at, so each early return below leaves the frame untracked
  // and earlier view records can't pass for current ones.
  s_stats.tracking = 0;
  s_stats.view_flags = 0;
  if (XR_FAILED(r) || n != 2) {
    if (XR_FAILED(r)) note_failure("locate_views", r);
    return;
  }
  s_stats.view_flags = state.viewStateFlags;
  // Both position and orientation must be valid; with only one of them the poses can't be used for
  // stereo.
  const XrViewStateFlags need = XR_VIEW_STATE_ORIENTATION_VALID_BIT | XR_VIEW_STATE_POSITION_VALID_BIT;
  if ((state.viewStateFlags & need) != need) return;
  // The game's camera sits at the local space's origin, looking ahead.
  static const float kOriginQ[4] = {0, 0, 0, 1}, kOriginP[3] = {0, 0, 0};
  // Both eyes are converted even if the first one fails, and tracking is set only when both
  // worked.
  int ok = 1;
  for (int e = 0; e < 2; ++e) {
    const XrPosef& p = s_views[e].pose;
    const float q[4] = {p.orientation.x, p.orientation.y, p.orientation.z, p.orientation.w};
    const float pos[3] = {p.position.x, p.position.y, p.position.z};
    const float fov[4] = {s_views[e].fov.angleLeft, s_views[e].fov.angleRight, s_views[e].fov.angleUp,
                          s_views[e].fov.angleDown};
    std::memcpy(s_stats.pose[e].position, pos, sizeof pos);
    std::memcpy(s_stats.pose[e].orientation, q, sizeof q);
    std::memcpy(s_stats.fov[e], fov, sizeof fov);
    ok &= vr_pose_to_view(q, pos, kOriginQ, kOriginP, fov, units, width, height, &s_stats.view[e]);
  }
  // The eye distance is the length of the vector between the two positions: x values of -0.032 and
  // 0.032 with equal y and z give 0.064 m.
  const float dx = s_stats.pose[1].position[0] - s_stats.pose[0].position[0];
  const float dy = s_stats.pose[1].position[1] - s_stats.pose[0].position[1];
  const float dz = s_stats.pose[1].position[2] - s_stats.pose[0].position[2];
  s_stats.ipd_m = std::sqrt(dx * dx + dy * dy + dz * dz);
  s_stats.tracking = ok ? 1 : 0;
}

int loader_begin(int width, int height, double units) {
  // A frame already open has to be ended first, because begin and end must alternate.
  if (s_session == XR_NULL_HANDLE || s_stats.frame_open) return 0;
  poll_events();
  // The session is tested again because poll_events may just have stopped or destroyed it.
  if (!s_stats.running || s_session == XR_NULL_HANDLE) return 0;
  XrFrameState frame{XR_TYPE_FRAME_STATE};
  // Blocks until the headset wants the next frame, which ties the calling thread to the headset's
  // pace.
  XrResult r = xrWaitFrame(s_session, nullptr, &frame);
  ++s_stats.waits;
  s_stats.result = r;
  if (XR_FAILED(r)) {
    note_failure("wait_frame", r);
    return 0;
  }
  s_predicted = frame.predictedDisplayTime;
  s_stats.predicted_time = uint64_t(frame.predictedDisplayTime);
  s_should_render = frame.shouldRender == XR_TRUE;
  r = xrBeginFrame(s_session, nullptr);
  s_stats.result = r;
  if (XR_FAILED(r)) {
    note_failure("begin_frame", r);
    return 0;
  }
  s_stats.units_per_meter = units;
  // Failing to locate the views doesn't fail the frame: it has begun and still has to be ended.
  // Without tracking, only a quad can be shown in it.
  locate_views(width, height, units);
  // Each frame starts as a stereo frame with no native number, whatever the one before it was.
  s_quad_distance = 0.0;
  s_native_pending = false;
  s_stats.frame_open = 1;
  return 1;
}

// Fills one eye's next swapchain image through copy; 1 when written.
int fill_image(int swapchain, int eye, PsxOpenXRCopyFn copy) {
  uint32_t index = 0;
  // Both indices are passed since they serve different ends: swapchain picks the target image,
  // while eye only tells the copy routine which picture is wanted.
  XrResult r = xrAcquireSwapchainImage(s_swapchain[swapchain], nullptr, &index);
  if (XR_FAILED(r) || index >= kMaxImages) {
    note_failure("acquire_image", XR_FAILED(r) ? r : XR_ERROR_RUNTIME_FAILURE);
    return 0;
  }
  XrSwapchainImageWaitInfo wait{XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO};
  // The image may still be in use by the compositor; copying starts only after the wait has
  // succeeded.
  wait.timeout = XR_INFINITE_DURATION;
  r = xrWaitSwapchainImage(s_swapchain[swapchain], &wait);
  const int ok = XR_SUCCEEDED(r) && copy(eye, s_images[swapchain][index], s_image_w[swapchain], s_image_h[swapchain]);
  if (XR_FAILED(r)) note_failure("wait_image", r);
  // Runs even when copy returned 0, so the image goes back to the swapchain and can be acquired
  // again.
  xrReleaseSwapchainImage(s_swapchain[swapchain], nullptr);
  return ok;
}

int loader_end(int submit, PsxOpenXRCopyFn copy) {
  if (s_session == XR_NULL_HANDLE || !s_stats.frame_open) return 0;
  // The layer structures are declared out here because xrEndFrame reads them through pointers
  // after the blocks that fill them have closed.
  XrCompositionLayerProjectionView views[2];
  XrCompositionLayerProjection projection{XR_TYPE_COMPOSITION_LAYER_PROJECTION};
  XrCompositionLayerQuad quad{XR_TYPE_COMPOSITION_LAYER_QUAD};
  const XrCompositionLayerBaseHeader* layer = nullptr;
  // Remembered now, because s_quad_distance is cleared before the counters at the end need to know
  // the kind of frame.
  const bool quad_mode = s_quad_distance > 0.0;
  // A quad is placed in the space by its own distance and needs no eye poses, so it is allowed
  // without tracking; a stereo pair isn't.
  if (submit && copy && s_should_render && (quad_mode || s_stats.tracking)) {
    if (quad_mode) {
      if (fill_image(0, 0, copy)) {
        quad.space = s_space;
        quad.eyeVisibility = XR_EYE_VISIBILITY_BOTH;
        quad.subImage.swapchain = s_swapchain[0];
        quad.subImage.imageRect.extent = {s_image_w[0], s_image_h[0]};
        quad.pose.orientation.w = 1.0f;
        // Forward is negative z in OpenXR, so a distance of 2 puts the quad at z = -2.
        quad.pose.position.z = -float(s_stats.quad_distance_m);
        quad.size = {float(s_stats.quad_width_m), float(s_stats.quad_height_m)};
        layer = reinterpret_cast<const XrCompositionLayerBaseHeader*>(&quad);
      }
    } else {
      int ok = 1;
      // Both images are attempted, but one failure drops the whole layer, so a picture never
      // reaches only one eye.
      for (int e = 0; e < 2; ++e) {
        ok &= fill_image(e, e, copy);
        views[e] = XrCompositionLayerProjectionView{XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW};
        views[e].pose = s_views[e].pose;
        views[e].fov = s_views[e].fov;
        views[e].subImage.swapchain = s_swapchain[e];
        views[e].subImage.imageRect.extent = {s_image_w[e], s_image_h[e]};
      }
      if (ok) {
        projection.space = s_space;
        projection.viewCount = 2;
        projection.views = views;
        layer = reinterpret_cast<const XrCompositionLayerBaseHeader*>(&projection);
      }
    }
  }
  XrFrameEndInfo end{XR_TYPE_FRAME_END_INFO};
  end.displayTime = s_predicted;
  end.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
  // A frame that has begun must be ended even with nothing to show, so it goes out with zero
  // layers.
  end.layerCount = layer ? 1 : 0;
  end.layers = layer ? &layer : nullptr;
  const XrResult r = xrEndFrame(s_session, &end);
  s_stats.result = r;
  // Closed before the result is checked; otherwise a failed end would make loader_begin refuse
  // every later frame.
  s_stats.frame_open = 0;
  s_quad_distance = 0.0;
  if (XR_FAILED(r)) {
    note_failure("end_frame", r);
    return 0;
  }
  // The frame itself ended properly here, but 0 tells the caller that no picture was submitted.
  if (!layer) {
    ++s_stats.empty;
    return 0;
  }
  ++s_stats.submitted;
  s_stats.submitted_session_generation = s_stats.session_generation;
  s_stats.submitted_predicted_time = uint64_t(s_predicted);
  if (quad_mode) {
    s_stats.submitted_layer = 2;
    s_stats.submitted_source = 2;
    ++s_stats.quad_submitted;
    if (s_native_pending) {
      ++s_stats.native_submitted;
      s_stats.submitted_native_frame = s_native_frame;
    }
  } else {
    s_stats.submitted_layer = 1;
    s_stats.submitted_source = 1;
    s_stats.submitted_pair_id = s_pair_id;
    s_stats.submitted_guest_cycle = s_pair_cycle;
    s_stats.submitted_surfaces = s_surface_mask;
  }
  s_native_pending = false;
  return 1;
}
#endif

}  // namespace

// Always starts from nothing: a second enable replaces a running session, and passing 0 only turns
// the bridge off, which succeeds. Earlier counters and failure texts are wiped as well.
int psx_openxr_enable(int on) {
  psx_openxr_shutdown();
  std::memset(&s_stats, 0, sizeof s_stats);
#if KESTROVA_OPENXR_LOADER
  s_stats.compiled = 1;
  s_stats.session_generation = s_generation;
  set_text(s_stats.stage, sizeof s_stats.stage, "off");
  if (!on) return 1;
  const int ok = loader_enable();
  // Saved whether or not enable worked, since a session may have been made before a later step
  // failed. After two sessions the next one is number 3, although the status was cleared in
  // between.
  s_generation = s_stats.session_generation;
  return ok;
#else
  set_text(s_stats.stage, sizeof s_stats.stage, "not_compiled");
  return on ? 0 : 1;
#endif
}

const char* psx_openxr_result_name(int result) {
#if KESTROVA_OPENXR_LOADER
  switch (result) {
// Expanded once for each result the OpenXR headers list, making a case that returns the name as a
// string literal, so the caller has nothing to free.
#define KESTROVA_XR_RESULT_NAME(name, value) \
  case value:                                \
    return #name;
    XR_LIST_ENUM_XrResult(KESTROVA_XR_RESULT_NAME)
#undef KESTROVA_XR_RESULT_NAME
  }
#endif
  return result ? "unknown" : "";
}

// Can run at any time, also when nothing was enabled. The failure text and the counters in the
// status remain readable until the next enable.
void psx_openxr_shutdown() {
#if KESTROVA_OPENXR_LOADER
  destroy_instance();
  if (s_stats.compiled) set_text(s_stats.stage, sizeof s_stats.stage, "off");
#endif
  for (int eye = 0; eye < 2; ++eye) {
    std::free(s_surface_pixels[eye]);
    s_surface_pixels[eye] = nullptr;
    s_surface_capacity[eye] = 0;
    std::memset(&s_surface[eye], 0, sizeof s_surface[eye]);
  }
  s_surface_mask = 0;
  s_stats.enabled = 0;
  s_quad_distance = 0.0;
  // The sequence survives so a reader can tell this reading from the last.
  reset_input();
  reset_hands();
}

// Fills the status even when the answer is 0, so the reason can be read from it. status has to
// point to room for a whole PSXOpenXRStats; the second argument is unused.
int psx_openxr_session_active(void* status, int) {
  if (status) std::memcpy(status, &s_stats, sizeof s_stats);
  return s_stats.compiled && s_stats.enabled && s_stats.initialized && s_stats.running;
}

void psx_openxr_stats(PSXOpenXRStats* out) {
  if (out) std::memcpy(out, &s_stats, sizeof s_stats);
}

// The caller sets size beforehand, and a different size is refused with nothing changed. Otherwise
// both stored records are emptied and stepped: an input sequence of 4 comes back as 5, with every
// other field but size zero.
int psx_openxr_input(PSXOpenXRInput* record) {
  if (!record || record->size != sizeof(PSXOpenXRInput)) return 0;
  const uint64_t seq = s_input.sequence;
  std::memset(&s_input, 0, sizeof s_input);
  s_input.size = sizeof s_input;
  s_input.sequence = seq + 1;
  reset_hands();
  std::memcpy(record, &s_input, sizeof s_input);
  return 1;
}

// Reads the record without emptying it or stepping its sequence, unlike psx_openxr_input.
void psx_openxr_input_snapshot(PSXOpenXRInput* out) {
  if (out) std::memcpy(out, &s_input, sizeof s_input);
}

// Leaves the stored record and its sequence alone; only the caller's copy is written, after the
// same size check as for input.
int psx_openxr_hands(PSXOpenXRHands* record) {
  if (!record || record->size != sizeof(PSXOpenXRHands)) return 0;
  std::memcpy(record, &s_hands, sizeof s_hands);
  record->age_ms = 0xFFFFFFFFu;
  return 1;
}

// Empties the hands record and returns its new sequence. The reference space isn't touched.
uint64_t psx_openxr_recenter() {
  reset_hands();
  return s_hands.sequence;
}

int psx_openxr_surface_valid(const PSXOpenXRSurface* d) {
  if (!d || d->size != sizeof(PSXOpenXRSurface) || d->eye > 1) return 0;
  if (d->width < 1 || d->width > kSurfaceMaxPx || d->height < 1 || d->height > kSurfaceMaxPx) return 0;
  if (d->flags >= 2 || !d->pixels) return 0;
  // Written as a negated comparison, so a value that isn't a number fails it as well.
  for (float p : d->position)
    if (!std::isfinite(p) || !(std::fabs(p) <= kSurfaceMaxPositionM)) return 0;
  double n = 0.0;
  for (float q : d->orientation) {
    if (!std::isfinite(q)) return 0;
    n += double(q) * q;
  }
  // n is the squared length. A lone w of 1.004 gives about 1.008 and passes, while 1.01 gives
  // about 1.020 and fails.
  if (!(std::fabs(n - 1.0) <= kSurfaceNormTolerance)) return 0;
  for (float m : {d->width_m, d->height_m})
    if (!std::isfinite(m) || m < kSurfaceMinSizeM || m > kSurfaceMaxSizeM) return 0;
  return 1;
}

int psx_openxr_surface(const PSXOpenXRSurface* d) {
  if (!psx_openxr_surface_valid(d)) return 0;
  // Floating surfaces belong to stereo frames, not to the flat quad.
  if (!s_stats.frame_open || !s_stats.tracking || s_quad_distance > 0.0) return 0;
  const int eye = int(d->eye);
  // Four bytes per pixel with no padding between rows, so 256 by 128 pixels need 131072 bytes.
  const size_t bytes = size_t(d->width) * d->height * 4;
  if (bytes > s_surface_capacity[eye]) {
    // Goes through a separate pointer because a failed realloc leaves the old block in place; the
    // surface kept before stays intact and owned.
    uint8_t* grown = static_cast<uint8_t*>(std::realloc(s_surface_pixels[eye], bytes));
    if (!grown) {
      ++s_stats.surface_failures;
      return 0;
    }
    s_surface_pixels[eye] = grown;
    s_surface_capacity[eye] = bytes;
  }
  std::memcpy(s_surface_pixels[eye], d->pixels, bytes);
  s_surface[eye] = *d;
  // Replaces the caller's pointer with the stored copy, so the caller may reuse its own pixels
  // after this returns.
  s_surface[eye].pixels = s_surface_pixels[eye];
  ++s_stats.surface_uploads;
  s_surface_mask |= 1u << eye;
  return 1;
}

// The pixels in the result still belong to the store: they hold until the next upload for that eye
// or a shutdown. Nothing is handed out between frames or during a quad frame.
int psx_openxr_surface_get(int eye, PSXOpenXRSurface* out) {
  if (!out || eye < 0 || eye > 1 || !(s_surface_mask & (1u << eye))) return 0;
  if (!s_stats.frame_open || s_quad_distance > 0.0) return 0;
  *out = s_surface[eye];
  return 1;
}

#if KESTROVA_OPENXR_LOADER
// Depends on tracking and not on an open frame, so the last located views stay readable after the
// frame has ended.
int psx_openxr_view(int eye, VrViewRecord* out) {
  if (!out || eye < 0 || eye > 1 || s_session == XR_NULL_HANDLE || !s_stats.tracking) return 0;
  *out = s_stats.view[eye];
  return 1;
}

int psx_openxr_begin(int width, int height, double units) { return loader_begin(width, height, units); }

int psx_openxr_quad(double distance, double width, double height) {
  if (!s_stats.frame_open) return 0;
  // All three values are checked before any is stored, so a refused call leaves the frame in the
  // mode it had.
  for (double v : {distance, width, height})
    if (!std::isfinite(v) || v <= 0.0) return 0;
  // From here until the frame ends, surfaces are refused and loader_end submits a quad.
  s_quad_distance = distance;
  s_stats.quad_distance_m = distance;
  s_stats.quad_width_m = width;
  s_stats.quad_height_m = height;
  return 1;
}

// Only stored here; the numbers reach the status when a stereo pair is submitted, so they have to
// be set before that frame's end.
void psx_openxr_pair_metadata(uint64_t pair_id, uint64_t guest_cycle) {
  s_pair_id = pair_id;
  s_pair_cycle = guest_cycle;
}

void psx_openxr_native_metadata(uint64_t frame) {
  s_native_frame = frame;
  // Counts only between begin and end. A number given outside a frame doesn't become pending, and
  // begin clears the mark too.
  s_native_pending = s_stats.frame_open != 0;
}

int psx_openxr_end(int submit, PsxOpenXRCopyFn copy) { return loader_end(submit, copy); }
#else
// Without the loader the same functions exist and refuse, so callers need no build switch of their
// own.
int psx_openxr_view(int, VrViewRecord*) { return 0; }
int psx_openxr_begin(int, int, double) { return 0; }
int psx_openxr_quad(double, double, double) { return 0; }
void psx_openxr_pair_metadata(uint64_t, uint64_t) {}
void psx_openxr_native_metadata(uint64_t) {}
int psx_openxr_end(int, PsxOpenXRCopyFn) { return 0; }
#endif
int psx_openxr_interp_gate(int a, int b, int c, int d) { return a && b && c && d; }
int psx_openxr_compiled_in() { return KESTROVA_OPENXR_LOADER; }
