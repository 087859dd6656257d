// SDL2 implementation of the sdl3 layer (see sdl3_layer.h). Every call here
// is a direct mapping; the only state is the table of virtual joysticks this
// process attached, which SDL2 drives through an open joystick handle.
#include "runtime/platform/sdl3_layer.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_vulkan.h>

#include <cctype>
#include <cstring>
#include <string>

#include <sys/stat.h>

namespace sdl3 {

// Translates the layer's init bits one by one, so bits it doesn't know are dropped silently. The
// gamepad bit asks for two SDL2 subsystems, game controller and joystick, because the code below
// uses both APIs.
static uint32_t map_init_flags(uint32_t flags) {
    uint32_t f = 0;
    if (flags & kInitVideo) f |= SDL_INIT_VIDEO;
    if (flags & kInitGamepad) f |= SDL_INIT_GAMECONTROLLER | SDL_INIT_JOYSTICK;
    if (flags & kInitHaptic) f |= SDL_INIT_HAPTIC;
    if (flags & kInitAudio) f |= SDL_INIT_AUDIO;
    if (flags & kInitEvents) f |= SDL_INIT_EVENTS;
    return f;
}

bool Init(uint32_t flags) { return SDL_Init(map_init_flags(flags)) == 0; }
bool InitSubSystem(uint32_t flags) { return SDL_InitSubSystem(map_init_flags(flags)) == 0; }
// SDL answers in its own bits, so they are mapped back. Gamepad counts as started only on the
// controller bit; a joystick subsystem started by itself doesn't count. The last mask matters for
// flags of 0: SDL takes a zero mask as a question about everything, while this call then answers
// 0.
uint32_t WasInit(uint32_t flags) {
    uint32_t got = SDL_WasInit(map_init_flags(flags));
    uint32_t out = 0;
    if (got & SDL_INIT_VIDEO) out |= kInitVideo;
    if (got & SDL_INIT_GAMECONTROLLER) out |= kInitGamepad;
    if (got & SDL_INIT_HAPTIC) out |= kInitHaptic;
    if (got & SDL_INIT_AUDIO) out |= kInitAudio;
    if (got & SDL_INIT_EVENTS) out |= kInitEvents;
    return out & flags;
}
void Quit() { SDL_Quit(); }
// Without override_priority the hint gets normal priority, and SDL then refuses it, giving false,
// when an environment variable of the same name is set.
bool SetHintWithPriority(const char* name, const char* value, bool override_priority) {
    return SDL_SetHintWithPriority(name, value, override_priority ? SDL_HINT_OVERRIDE : SDL_HINT_NORMAL) == SDL_TRUE;
}
const char* GetError() { return SDL_GetError(); }
void SetMainReady() { SDL_SetMainReady(); }
// Coordinates are cut towards zero, so 10.9 lands on pixel 10. The null check matters because SDL
// takes a null window as the one with mouse focus and would move the pointer there.
void WarpMouseInWindow(SDL_Window* window, float x, float y) {
    if (window) SDL_WarpMouseInWindow(window, int(x), int(y));
}
// The version of the library loaded at run time, not of the headers compiled against. Each part
// has three decimal digits below major, so parts 1, 2 and 3 give 1002003 and plain integer
// comparison orders versions.
int GetVersion() {
    SDL_version v;
    SDL_GetVersion(&v);
    return v.major * 1000000 + v.minor * 1000 + v.patch;
}
const char* GetRevision() { return SDL_GetRevision(); }
const char* GetEnvironmentVariable(const char* name) { return name ? SDL_getenv(name) : nullptr; }

// SDL2 event stamps are milliseconds; the tick clock below uses the same
// base so event times and "now" compare directly.
uint64_t GetTicksNS() { return SDL_GetTicks64() * 1000000ull; }
uint64_t GetTicks() { return SDL_GetTicks64(); }

// SDL2 numbers joystick instances from 0; the newer API reserves 0 for "no
// joystick". Ids handed out here are SDL2's plus one.
static JoystickID from_sdl2_id(SDL_JoystickID id) { return id < 0 ? 0 : JoystickID(id) + 1; }
// The inverse of from_sdl2_id. The layer's 0 becomes -1, which is SDL2's invalid instance id.
static SDL_JoystickID to_sdl2_id(JoystickID id) { return SDL_JoystickID(id - 1); }

// SDL2 device indices shift as joysticks come and go, while instance ids stay with a device until
// it is unplugged. An index that is out of range yields -1 from SDL and so 0 here.
static JoystickID instance_for_device_index(int index) { return from_sdl2_id(SDL_JoystickGetDeviceInstanceID(index)); }

// One SDL2 event in the layer's form.
static Event translate_event(const SDL_Event& e) {
    {
        Event r;
        // Widened to 64 bits before the multiplication; in 32 bits the product would overflow
        // after little more than four seconds. A stamp of 1500 ms becomes 1500000000 ns.
        r.timestamp_ns = uint64_t(e.common.timestamp) * 1000000ull;
        switch (e.type) {
        case SDL_QUIT: r.type = kEventQuit; break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            r.type = e.type == SDL_KEYDOWN ? kEventKeyDown : kEventKeyUp;
            r.window_id = e.key.windowID;
            r.scancode = e.key.keysym.scancode;
            r.key = e.key.keysym.sym;
            r.mod = e.key.keysym.mod;
            r.down = e.key.state == SDL_PRESSED;
            r.repeat = e.key.repeat != 0;
            break;
        case SDL_MOUSEMOTION:
            r.type = kEventMouseMotion;
            r.window_id = e.motion.windowID;
            // Mouse ids are passed on as SDL2 gives them, without the plus one that joystick ids
            // get, so 0 is an ordinary mouse here.
            r.which = JoystickID(e.motion.which);
            r.x = float(e.motion.x);
            r.y = float(e.motion.y);
            r.xrel = float(e.motion.xrel);
            r.yrel = float(e.motion.yrel);
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            r.type = e.type == SDL_MOUSEBUTTONDOWN ? kEventMouseButtonDown : kEventMouseButtonUp;
            r.window_id = e.button.windowID;
            r.which = JoystickID(e.button.which);
            r.button = e.button.button;
            r.down = e.button.state == SDL_PRESSED;
            r.x = float(e.button.x);
            r.y = float(e.button.y);
            break;
        case SDL_MOUSEWHEEL:
            r.type = kEventMouseWheel;
            r.window_id = e.wheel.windowID;
            r.which = JoystickID(e.wheel.which);
            // The precise value keeps fractions of a notch from smooth wheels and touchpads, which
            // the integer wheel.y would lose.
            r.wheel_y = e.wheel.preciseY;
            break;
        case SDL_CONTROLLERDEVICEADDED:
            r.type = kEventGamepadAdded;
            // For an added device SDL2 puts the device index in which, so it must be looked up to
            // get an id. The removal event below already carries the instance id, since the device
            // has no index any more; swapping the two conversions would name the wrong pad.
            r.which = instance_for_device_index(e.cdevice.which);
            break;
        case SDL_CONTROLLERDEVICEREMOVED:
            r.type = kEventGamepadRemoved;
            r.which = from_sdl2_id(e.cdevice.which);
            break;
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERBUTTONUP:
            r.type = e.type == SDL_CONTROLLERBUTTONDOWN ? kEventGamepadButtonDown : kEventGamepadButtonUp;
            r.which = from_sdl2_id(e.cbutton.which);
            r.button = e.cbutton.button;
            r.down = e.cbutton.state == SDL_PRESSED;
            break;
        case SDL_TEXTINPUT:
            r.type = kEventTextInput;
            r.window_id = e.text.windowID;
            // The last byte of r.text isn't written here and stays as Event r began, so a text
            // that fills the rest relies on that byte for its terminator.
            std::memcpy(r.text, e.text.text, sizeof r.text - 1);
            break;
        case SDL_CONTROLLERAXISMOTION:
            r.type = kEventGamepadAxis;
            r.which = from_sdl2_id(e.caxis.which);
            r.axis = e.caxis.axis;
            // The raw signed value, -32768 to 32767, with no dead zone applied.
            r.axis_value = e.caxis.value;
            break;
        case SDL_WINDOWEVENT:
            r.window_id = e.window.windowID;
            // SDL2 sends one window event type with a sub-code; each sub-code handled here becomes
            // a type of its own. Others, such as moves and resizes, come out as kEventOther but
            // still carry the window id.
            switch (e.window.event) {
            case SDL_WINDOWEVENT_HIDDEN: r.type = kEventWindowHidden; break;
            case SDL_WINDOWEVENT_MINIMIZED: r.type = kEventWindowMinimized; break;
            case SDL_WINDOWEVENT_FOCUS_LOST: r.type = kEventWindowFocusLost; break;
            case SDL_WINDOWEVENT_FOCUS_GAINED: r.type = kEventWindowFocusGained; break;
            case SDL_WINDOWEVENT_RESTORED: r.type = kEventWindowRestored; break;
            case SDL_WINDOWEVENT_CLOSE: r.type = kEventWindowCloseRequested; break;
            default: r.type = kEventOther; break;
            }
            break;
        // Event types without a translation are still delivered, as kEventOther. Dropping them in
        // the poll functions would look like an empty queue and end a caller's drain loop early.
        default: r.type = kEventOther; break;
        }
        return r;
    }
}

// False means the queue was empty, so callers can loop until then. SDL_PollEvent also pumps the
// system's events, which ties this call to the thread that set up video.
bool PollEvent(Event* out) {
    SDL_Event e;
    if (!SDL_PollEvent(&e)) return false;
    *out = translate_event(e);
    return true;
}

// The poll and wait calls below copy a whole SDL_Event into the caller's native buffer without
// being told its size. Callers must supply kNativeEventBytes, and this check keeps that constant
// large enough.
static_assert(sizeof(SDL_Event) <= kNativeEventBytes, "the native event buffer holds an SDL event");

// Like PollEvent, and also hands over the raw SDL2 event for code that needs fields the layer
// doesn't carry. native may be null. The copy is shallow: a pointer inside the event is copied as
// a pointer.
bool PollEventNative(Event* out, void* native) {
    SDL_Event e;
    if (!SDL_PollEvent(&e)) return false;
    *out = translate_event(e);
    if (native) std::memcpy(native, &e, sizeof e);
    return true;
}

// Blocks until an event arrives or the time runs out. A timeout of 0 only looks once and -1 waits
// without limit. A time-out and an SDL error both give false, and out and native are then left
// unwritten.
bool WaitEventNative(int timeout_ms, Event* out, void* native) {
    SDL_Event e;
    if (!SDL_WaitEventTimeout(&e, timeout_ms)) return false;
    *out = translate_event(e);
    if (native) std::memcpy(native, &e, sizeof e);
    return true;
}

// The way back from translate_event, for a subset of the types. SDL stamps the event itself when
// it is pushed, so ev.timestamp_ns is not carried over.
bool PushEvent(const Event& ev) {
    SDL_Event e;
    // SDL_Event is a union, so all of it is cleared first; fields that a case below doesn't set
    // then read as zero rather than stack contents.
    std::memset(&e, 0, sizeof e);
    switch (ev.type) {
    case kEventQuit: e.type = SDL_QUIT; break;
    case kEventKeyDown:
    case kEventKeyUp:
        e.type = ev.type == kEventKeyDown ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.windowID = ev.window_id;
        // Pressed or released follows from the event type. ev.down is not consulted, so it can't
        // contradict the type.
        e.key.state = ev.type == kEventKeyDown ? SDL_PRESSED : SDL_RELEASED;
        e.key.repeat = ev.repeat;
        e.key.keysym.scancode = SDL_Scancode(ev.scancode);
        e.key.keysym.sym = ev.key;
        e.key.keysym.mod = ev.mod;
        break;
    case kEventMouseMotion:
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = ev.window_id;
        e.motion.which = Uint32(ev.which);
        // SDL2 mouse positions are integers, so fractions are cut towards zero and are lost on a
        // round trip through the queue.
        e.motion.x = int(ev.x);
        e.motion.y = int(ev.y);
        e.motion.xrel = int(ev.xrel);
        e.motion.yrel = int(ev.yrel);
        break;
    case kEventMouseButtonDown:
    case kEventMouseButtonUp:
        e.type = ev.type == kEventMouseButtonDown ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.windowID = ev.window_id;
        e.button.which = Uint32(ev.which);
        e.button.button = Uint8(ev.button);
        e.button.state = ev.type == kEventMouseButtonDown ? SDL_PRESSED : SDL_RELEASED;
        // Event translation carries no click count, so each pushed button event counts as a single
        // click.
        e.button.clicks = 1;
        e.button.x = int(ev.x);
        e.button.y = int(ev.y);
        break;
    case kEventMouseWheel:
        e.type = SDL_MOUSEWHEEL;
        e.wheel.windowID = ev.window_id;
        // The integer field loses the fraction and preciseY keeps it: 0.5 gives y = 0 and preciseY
        // = 0.5. As translate_event reads preciseY, the value survives the round trip.
        e.wheel.y = int(ev.wheel_y);
        e.wheel.preciseY = ev.wheel_y;
        e.wheel.mouseX = int(ev.x);
        e.wheel.mouseY = int(ev.y);
        break;
    case kEventGamepadButtonDown:
    case kEventGamepadButtonUp:
        e.type = ev.type == kEventGamepadButtonDown ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
        e.cbutton.which = to_sdl2_id(ev.which);
        e.cbutton.button = Uint8(ev.button);
        e.cbutton.state = ev.type == kEventGamepadButtonDown ? SDL_PRESSED : SDL_RELEASED;
        break;
    case kEventGamepadAxis:
        e.type = SDL_CONTROLLERAXISMOTION;
        e.caxis.which = to_sdl2_id(ev.which);
        e.caxis.axis = Uint8(ev.axis);
        // Clamped before narrowing, since a bare cast would wrap: 40000 would turn into -25536 and
        // flip the stick to the other side. Here it becomes 32767.
        e.caxis.value = Sint16(ev.axis_value < -32768 ? -32768 : ev.axis_value > 32767 ? 32767 : ev.axis_value);
        break;
    case kEventTextInput:
        e.type = SDL_TEXTINPUT;
        e.text.windowID = ev.window_id;
        // The two text buffers may differ in size, so the smaller one sets the length. The next
        // line then forces a terminator in case the source filled the buffer.
        std::memcpy(e.text.text, ev.text, sizeof ev.text < sizeof e.text.text ? sizeof ev.text : sizeof e.text.text);
        e.text.text[sizeof e.text.text - 1] = 0;
        break;
    // Only removal can be pushed, because it needs nothing but the instance id. An added event
    // would need a device index in SDL2 and falls to the default.
    case kEventGamepadRemoved:
        e.type = SDL_CONTROLLERDEVICEREMOVED;
        e.cdevice.which = to_sdl2_id(ev.which);
        break;
    // Types with no case, window events among them, are refused before anything reaches the queue.
    default: return false;
    }
    // SDL gives 1 when the event was queued, 0 when an event filter dropped it and a negative
    // value on error; only the first counts as success.
    return SDL_PushEvent(&e) == 1;
}

void UpdateGamepads() { SDL_GameControllerUpdate(); }
// Moves pending system events into the queue without taking any out. The keyboard, modifier and
// window mouse state read below is as fresh as the last pump or poll.
void PumpEvents() { SDL_PumpEvents(); }

// The array belongs to SDL, is indexed by scancode and is updated in place as events are pumped,
// so the caller must not free it and may keep the pointer. numkeys may be null.
const uint8_t* GetKeyboardState(int* numkeys) { return SDL_GetKeyboardState(numkeys); }
// 0 stands for both a null name and an unknown one. It can't clash with a real key, since 0 is
// SDL's unknown scancode.
int GetScancodeFromName(const char* name) {
    if (!name) return 0;
    SDL_Scancode s = SDL_GetScancodeFromName(name);
    return s == SDL_SCANCODE_UNKNOWN ? 0 : int(s);
}
// The range check comes before the cast because callers pass plain integers; anything outside
// gives an empty string, never null.
const char* GetScancodeName(int scancode) {
    if (scancode <= 0 || scancode >= SDL_NUM_SCANCODES) return "";
    return SDL_GetScancodeName(SDL_Scancode(scancode));
}
int GetKeyFromScancode(int scancode) {
    if (scancode <= 0 || scancode >= SDL_NUM_SCANCODES) return 0;
    return SDL_GetKeyFromScancode(SDL_Scancode(scancode));
}
int GetKeyFromName(const char* name) {
    if (!name || !*name) return 0;
    return int(SDL_GetKeyFromName(name));
}
// SDL may build the name in a buffer that it reuses, so copy the text if it has to outlive the
// next call.
const char* GetKeyName(int key) {
    const char* n = SDL_GetKeyName(SDL_Keycode(key));
    return n ? n : "";
}
uint16_t GetModState() { return uint16_t(SDL_GetModState()); }
uint32_t GetMouseState() { return SDL_GetMouseState(nullptr, nullptr); }
// Asks the desktop rather than SDL's own event-fed state, so buttons held outside the program's
// windows are seen as well.
uint32_t GetGlobalMouseState() { return SDL_GetGlobalMouseState(nullptr, nullptr); }
// Desktop coordinates, not relative to a window. Either pointer may be null.
void GetGlobalMousePosition(float* x, float* y) {
    int ix = 0, iy = 0;
    SDL_GetGlobalMouseState(&ix, &iy);
    if (x) *x = float(ix);
    if (y) *y = float(iy);
}
// Gives an empty string while video isn't started, so callers can compare the name without a null
// check.
const char* GetCurrentVideoDriver() {
    const char* d = SDL_GetCurrentVideoDriver();
    return d ? d : "";
}
SDL_Window* GetKeyboardFocus() { return SDL_GetKeyboardFocus(); }
// Reports only the states mapped below; other SDL2 bits, fullscreen among them, are dropped. These
// result bits are a separate set from the kWindowCreate flags that CreateWindow takes.
uint64_t GetWindowFlags(SDL_Window* window) {
    if (!window) return 0;
    Uint32 f = SDL_GetWindowFlags(window);
    uint64_t out = 0;
    if (f & SDL_WINDOW_HIDDEN) out |= kWindowHidden;
    if (f & SDL_WINDOW_MINIMIZED) out |= kWindowMinimized;
    if (f & SDL_WINDOW_INPUT_FOCUS) out |= kWindowInputFocus;
    if (f & SDL_WINDOW_MAXIMIZED) out |= kWindowMaximized;
    if (f & SDL_WINDOW_RESIZABLE) out |= kWindowResizable;
    if (f & SDL_WINDOW_BORDERLESS) out |= kWindowBorderless;
    return out;
}
uint32_t GetWindowID(SDL_Window* window) { return window ? SDL_GetWindowID(window) : 0; }
// Without a window nothing is changed in SDL: a request to switch off counts as done and a request
// to switch on fails.
bool SetWindowRelativeMouseMode(SDL_Window* window, bool on) {
    // SDL2 has one relative mode for the whole process; it applies to the
    // window that has mouse focus, which is the game window when it matters.
    if (!window) return !on;
    return SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE) == 0;
}

// The graphics flag must match what is later made for the window: VulkanCreateSurface needs a
// window created with the Vulkan flag and GL_CreateContext one with the OpenGL flag. The window is
// centred, and the result is null on failure.
SDL_Window* CreateWindow(const char* title, int w, int h, uint32_t flags) {
    Uint32 f = 0;
    if (flags & kWindowCreateHidden) f |= SDL_WINDOW_HIDDEN;
    if (flags & kWindowCreateResizable) f |= SDL_WINDOW_RESIZABLE;
    if (flags & kWindowCreateVulkan) f |= SDL_WINDOW_VULKAN;
    if (flags & kWindowCreateOpenGL) f |= SDL_WINDOW_OPENGL;
    if (flags & kWindowCreateHighDensity) f |= SDL_WINDOW_ALLOW_HIGHDPI;
    return SDL_CreateWindow(title ? title : "", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, f);
}
bool VulkanLoadLibrary() { return SDL_Vulkan_LoadLibrary(nullptr) == 0; }
void VulkanUnloadLibrary() { SDL_Vulkan_UnloadLibrary(); }
// The loader must be present first, through VulkanLoadLibrary or a window created with the Vulkan
// flag; otherwise there is no entry point to return.
void* VulkanGetInstanceProcAddr() { return SDL_Vulkan_GetVkGetInstanceProcAddr(); }
// Meant to be called twice: with names null it only stores the number in count, then with an array
// of that size, and count as its capacity, it fills in the names. The strings belong to SDL.
bool VulkanGetInstanceExtensions(SDL_Window* window, unsigned* count, const char** names) {
    if (!window || !count) return false;
    return SDL_Vulkan_GetInstanceExtensions(window, count, names) == SDL_TRUE;
}
// The instance must have been created with the extensions listed by VulkanGetInstanceExtensions.
// Handles cross the interface as a plain pointer and a 64-bit number, so callers need no Vulkan
// types from here. *surface is written only on success.
bool VulkanCreateSurface(SDL_Window* window, void* instance, uint64_t* surface) {
    if (!window || !instance || !surface) return false;
    VkSurfaceKHR s{};
    if (SDL_Vulkan_CreateSurface(window, static_cast<VkInstance>(instance), &s) != SDL_TRUE) return false;
    *surface = reinterpret_cast<uint64_t>(s);
    return true;
}
// Sizes are in pixels, which can exceed GetWindowSize on high-density displays. Both are zeroed
// first, so a null window reads as 0 by 0.
void VulkanGetDrawableSize(SDL_Window* window, int* w, int* h) {
    if (w) *w = 0;
    if (h) *h = 0;
    if (window) SDL_Vulkan_GetDrawableSize(window, w, h);
}
// Blocks the calling thread until the user closes the box. parent may be null.
bool ShowWarningBox(const char* title, const char* text, SDL_Window* parent) {
    return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, title, text, parent) == 0;
}
namespace {
// When set, it takes the place of SDL_OpenURL in both OpenURL and OpenFolder. Their checks still
// run first, so the handler sees just the addresses that would have been opened.
bool (*g_open_url_handler)(const char* url) = nullptr;
// Accepts http and https addresses in any letter case, provided something follows the scheme.
bool web_address(const char* url) {
    auto starts = [url](const char* scheme) {
        // Stops at the first character that differs. A short url ends the loop with its
        // terminator, which never equals a scheme character, so nothing past its end is read.
        for (size_t i = 0; scheme[i]; ++i) {
            char c = url[i];
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
            if (c != scheme[i]) return false;
        }
        return true;
    };
    if (!url) return false;
    const size_t n = std::strlen(url);
    if (starts("https://")) return n > 8;
    if (starts("http://")) return n > 7;
    return false;
}
}  // namespace
// Other schemes, such as file or mailto, are refused here; folders go through OpenFolder, which
// has its own check.
bool OpenURL(const char* url) {
    if (!web_address(url)) return false;
    if (g_open_url_handler) return g_open_url_handler(url);
    return SDL_OpenURL(url) == 0;
}
std::string FileUrlFromPath(const std::string& p) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (size_t i = 0; i < p.size(); ++i) {
        // Taken as unsigned so that bytes above 127 don't turn negative; a negative value would
        // index kHex out of bounds below.
        const unsigned char b = static_cast<unsigned char>(p[i]);
        // Keeps the colon of a drive path such as "/C:/x", where it sits at index 2 after a
        // letter. A colon further along, as in "/ab:c", is escaped to %3A.
        const bool drive_colon = i == 2 && b == ':' && std::isalpha(static_cast<unsigned char>(p[1]));
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || std::strchr("-._~/", b) ||
            drive_colon) {
            url += char(b);
        } else {
            url += '%';
            // The high four bits come first, then the low four: a space, 0x20, is written as %20.
            url += kHex[b >> 4];
            url += kHex[b & 15];
        }
    }
    return url;
}
// Takes only an absolute path to a directory that exists. stat follows symbolic links, so a link
// to a directory passes as well. The file URL is opened directly rather than through OpenURL,
// which would refuse its scheme.
bool OpenFolder(const char* path) {
    if (!path || path[0] != '/') return false;
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    const std::string url = FileUrlFromPath(path);
    if (g_open_url_handler) return g_open_url_handler(url.c_str());
    return SDL_OpenURL(url.c_str()) == 0;
}
// Passing null restores the SDL path.
void SetOpenURLHandlerForTest(bool (*handler)(const char* url)) { g_open_url_handler = handler; }
void DestroyWindow(SDL_Window* window) {
    if (window) SDL_DestroyWindow(window);
}
void SetWindowTitle(SDL_Window* window, const char* title) {
    if (window) SDL_SetWindowTitle(window, title ? title : "");
}
const char* GetWindowTitle(SDL_Window* window) { return window ? SDL_GetWindowTitle(window) : ""; }
bool SetWindowIconRGBA(SDL_Window* window, const uint8_t* rgba, int w, int h) {
    if (!window || !rgba || w <= 0 || h <= 0) return false;
    // The surface borrows the caller's pixels and expects rows packed without padding, w * 4 bytes
    // apart, in the byte order red, green, blue, alpha. SDL_SetWindowIcon makes its own copy, so
    // the surface can be freed at once and rgba need not outlive the call.
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(rgba), w, h, 32, w * 4,
                                                        SDL_PIXELFORMAT_RGBA32);
    if (!s) return false;
    SDL_SetWindowIcon(window, s);
    SDL_FreeSurface(s);
    return true;
}
const char* GetBasePath() {
    // Asked for once and kept for the life of the process, so the returned pointer stays valid and
    // must not be freed. A failed first lookup also sticks and gives an empty string from then on.
    static char* path = SDL_GetBasePath();
    return path ? path : "";
}
void GetWindowSize(SDL_Window* window, int* w, int* h) {
    int a = 0, b = 0;
    if (window) SDL_GetWindowSize(window, &a, &b);
    if (w) *w = a;
    if (h) *h = b;
}
// With share_current the new context shares objects with the one that is current on this thread,
// so that one must be made current beforehand. SDL makes the new context current on success, so a
// caller that wants the old one must switch back with GL_MakeCurrent.
GLContext GL_CreateContext(SDL_Window* window, bool share_current) {
    if (!window) return nullptr;
    if (share_current) SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
    SDL_GLContext c = SDL_GL_CreateContext(window);
    // The attribute is process-wide and would apply to each later context too, so it is cleared
    // whether or not creation succeeded.
    if (share_current) SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
    return c;
}
// A null context releases the current one from this thread.
bool GL_MakeCurrent(SDL_Window* window, GLContext context) { return SDL_GL_MakeCurrent(window, context) == 0; }
void GL_DestroyContext(GLContext context) {
    if (context) SDL_GL_DeleteContext(context);
}
bool GL_SwapWindow(SDL_Window* window) {
    if (!window) return false;
    SDL_GL_SwapWindow(window);  // SDL2 reports no failure here
    return true;
}
bool GL_SetSwapInterval(int interval) { return SDL_GL_SetSwapInterval(interval) == 0; }
// SDL returns 0 both for no vsync and for no current context, so the context is checked first to
// tell the two apart.
bool GL_GetSwapInterval(int* interval) {
    if (!SDL_GL_GetCurrentContext()) return false;
    if (interval) *interval = SDL_GL_GetSwapInterval();
    return true;
}
void GL_GetDrawableSize(SDL_Window* window, int* w, int* h) {
    int a = 0, b = 0;
    if (window) SDL_GL_GetDrawableSize(window, &a, &b);
    if (w) *w = a;
    if (h) *h = b;
}
void* GL_GetProcAddress(const char* name) { return SDL_GL_GetProcAddress(name); }
// Attributes are read when a window and its context are created, so this must run before
// CreateWindow with the OpenGL flag. Depth and stencil are requested at 0 bits because SDL's
// defaults would ask for a depth buffer.
void GL_SetCoreAttributesNoDepth() {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
}
// Call it before the window is created, like the variant above. It asks for at least 8 stencil
// bits and doesn't touch the depth size, so a 0 set earlier by GL_SetCoreAttributesNoDepth stays
// in force.
void GL_SetCoreAttributes() {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
}
Renderer* CreateRenderer(SDL_Window* window) {
    if (!window) return nullptr;
    // The software renderer draws into the window's surface. X11 can show
    // that surface directly (shared memory); SDL would otherwise copy it each
    // frame through a second, GPU renderer, which on a plain X server is a
    // software GL rasteriser and doubles the cost of a present. Other drivers
    // keep SDL's choice (some have no direct path), and so does a user's own
    // setting of the hint.
    const char* driver = SDL_GetCurrentVideoDriver();
    // The hint has to be in place before the software renderer asks the window for its surface,
    // because SDL decides then how that surface is shown.
    if (driver && SDL_strcmp(driver, "x11") == 0)
      SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
    SDL_Renderer* r = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    return reinterpret_cast<Renderer*>(r);
}
void DestroyRenderer(Renderer* r) {
    if (r) SDL_DestroyRenderer(reinterpret_cast<SDL_Renderer*>(r));
}
// Pixels are 32-bit ARGB words in the machine's byte order, and the update functions expect that
// format. The contents are undefined until the first update.
Texture* CreateStreamingTexture(Renderer* r, int w, int h) {
    if (!r) return nullptr;
    return reinterpret_cast<Texture*>(SDL_CreateTexture(reinterpret_cast<SDL_Renderer*>(r), SDL_PIXELFORMAT_ARGB8888,
                                                        SDL_TEXTUREACCESS_STREAMING, w, h));
}
void DestroyTexture(Texture* t) {
    if (t) SDL_DestroyTexture(reinterpret_cast<SDL_Texture*>(t));
}
// Replaces the whole texture. The pitch is the distance between row starts in bytes: 2560 for
// tightly packed rows of 640 pixels.
bool UpdateTexture(Texture* t, const void* pixels, int pitch_bytes) {
    return t && SDL_UpdateTexture(reinterpret_cast<SDL_Texture*>(t), nullptr, pixels, pitch_bytes) == 0;
}
// Clears to black first, so whatever dst leaves uncovered shows as black bars. The source is
// always taken from the texture's top left corner. Nothing reaches the screen until RenderPresent.
bool RenderFrame(Renderer* r, Texture* t, int src_w, int src_h, int dst_x, int dst_y, int dst_w, int dst_h) {
    if (!r) return false;
    SDL_Renderer* sr = reinterpret_cast<SDL_Renderer*>(r);
    SDL_SetRenderDrawColor(sr, 0, 0, 0, 255);
    SDL_RenderClear(sr);
    // No texture or an empty source is not an error: the result is a plain black frame.
    if (!t || src_w <= 0 || src_h <= 0) return true;
    SDL_Rect src{0, 0, src_w, src_h};
    SDL_Rect dst{dst_x, dst_y, dst_w, dst_h};
    return SDL_RenderCopy(sr, reinterpret_cast<SDL_Texture*>(t), &src, &dst) == 0;
}
bool RenderPresent(Renderer* r) {
    if (!r) return false;
    SDL_RenderPresent(reinterpret_cast<SDL_Renderer*>(r));
    return true;
}

// Renderer and Texture are the SDL objects under another name, so a cast is the whole conversion
// and no wrapper has to be freed.
static SDL_Renderer* R(Renderer* r) { return reinterpret_cast<SDL_Renderer*>(r); }
static SDL_Texture* T(Texture* t) { return reinterpret_cast<SDL_Texture*>(t); }

bool SetRenderVSync(Renderer* r, int interval) { return r && SDL_RenderSetVSync(R(r), interval ? 1 : 0) == 0; }
// Drawing is then scaled from w by h to the output, keeping the aspect ratio. 0 by 0 switches this
// off.
bool SetRenderLogicalPresentation(Renderer* r, int w, int h) {
    return r && SDL_RenderSetLogicalSize(R(r), w, h) == 0;
}
// True only while a logical size is set; otherwise both sizes are 0.
bool GetRenderLogicalPresentation(Renderer* r, int* w, int* h) {
    int a = 0, b = 0;
    if (r) SDL_RenderGetLogicalSize(R(r), &a, &b);
    if (w) *w = a;
    if (h) *h = b;
    return a > 0 && b > 0;
}
bool GetRenderOutputSize(Renderer* r, int* w, int* h) {
    int a = 0, b = 0;
    bool ok = r && SDL_GetRendererOutputSize(R(r), &a, &b) == 0;
    if (w) *w = a;
    if (h) *h = b;
    return ok;
}
// pixels points at the first pixel of the rectangle, not of the full image. To update part of a
// larger image, pass a pointer to its corner and the full image's pitch.
bool UpdateTextureRect(Texture* t, int x, int y, int w, int h, const void* pixels, int pitch_bytes) {
    SDL_Rect rc{x, y, w, h};
    return t && SDL_UpdateTexture(T(t), &rc, pixels, pitch_bytes) == 0;
}
bool SetTextureScaleLinear(Texture* t, bool linear) {
    return t && SDL_SetTextureScaleMode(T(t), linear ? SDL_ScaleModeLinear : SDL_ScaleModeNearest) == 0;
}
bool SetTextureBlend(Texture* t, bool blend) {
    return t && SDL_SetTextureBlendMode(T(t), blend ? SDL_BLENDMODE_BLEND : SDL_BLENDMODE_NONE) == 0;
}
bool RenderClearBlack(Renderer* r) {
    if (!r) return false;
    SDL_SetRenderDrawColor(R(r), 0, 0, 0, 255);
    return SDL_RenderClear(R(r)) == 0;
}
// s and d are each four integers: x, y, width, height. A null s takes the whole texture and a null
// d fills the whole target; src and dst are only used when they were filled in.
bool RenderTexture(Renderer* r, Texture* t, const int* s, const int* d) {
    if (!r || !t) return false;
    SDL_Rect src, dst;
    if (s) src = SDL_Rect{s[0], s[1], s[2], s[3]};
    if (d) dst = SDL_Rect{d[0], d[1], d[2], d[3]};
    return SDL_RenderCopy(R(r), T(t), s ? &src : nullptr, d ? &dst : nullptr) == 0;
}
// On success *out holds rows of w * 3 bytes without padding, which the caller releases with
// FreePixels. On failure *out is null and both sizes are 0. The three pointers must not be null,
// as they are written before anything is checked.
bool RenderReadPixelsRGB(Renderer* r, uint8_t** out, int* w, int* h) {
    *out = nullptr;
    *w = *h = 0;
    if (!r) return false;
    int ow = 0, oh = 0;
    if (SDL_GetRendererOutputSize(R(r), &ow, &oh) != 0 || ow <= 0 || oh <= 0) return false;
    // Logical presentation scales reads too; read the whole output unscaled.
    int lw = 0, lh = 0;
    // Remembered so that it can be put back after the read; a width of 0 means that no logical
    // size is in force.
    SDL_RenderGetLogicalSize(R(r), &lw, &lh);
    SDL_Rect vp;
    SDL_RenderGetViewport(R(r), &vp);
    float sx = 1, sy = 1;
    SDL_RenderGetScale(R(r), &sx, &sy);
    if (lw > 0) SDL_RenderSetLogicalSize(R(r), 0, 0);
    SDL_RenderSetViewport(R(r), nullptr);
    SDL_RenderSetScale(R(r), 1, 1);
    // Three bytes for each pixel, so 1920 by 1080 takes 6220800. The factors are widened first so
    // that a large output can't overflow int.
    uint8_t* p = static_cast<uint8_t*>(SDL_malloc(size_t(ow) * size_t(oh) * 3));
    bool ok = p && SDL_RenderReadPixels(R(r), nullptr, SDL_PIXELFORMAT_RGB24, p, ow * 3) == 0;
    // Done before ok is looked at, so a failed allocation or read also gets its logical size back.
    if (lw > 0) SDL_RenderSetLogicalSize(R(r), lw, lh);
    if (!ok) {
        SDL_free(p);
        return false;
    }
    *out = p;
    *w = ow;
    *h = oh;
    return true;
}
// The buffer comes from SDL_malloc, so it must go back through SDL's allocator and not through
// free or delete.
void FreePixels(uint8_t* p) { SDL_free(p); }

// Display numbers in this layer are SDL2's indices plus one, which leaves 0 for no display: index
// 0 becomes 1 and an error, -1, becomes 0.
int GetDisplayForWindow(SDL_Window* window) {
    if (!window) return 0;
    int i = SDL_GetWindowDisplayIndex(window);
    return i < 0 ? 0 : i + 1;
}
// hz is the current rate and max_hz the best one offered at the same resolution. With 1920x1080 at
// 60 running and 144 also listed for that size, they are 60 and 144; a faster mode of another size
// is ignored. A display of 0 or less means the first one.
bool GetDisplayRefresh(int display, double* hz, double* max_hz, int* w, int* h) {
    int index = display > 0 ? display - 1 : 0;
    *hz = *max_hz = 0;
    SDL_DisplayMode m;
    if (SDL_GetCurrentDisplayMode(index, &m) != 0) return false;
    if (w) *w = m.w;
    if (h) *h = m.h;
    // SDL uses 0 for an unknown rate. The call then fails with both rates 0, though w and h have
    // already been filled in.
    if (m.refresh_rate <= 0) return false;
    *hz = m.refresh_rate;
    *max_hz = m.refresh_rate;
    int n = SDL_GetNumDisplayModes(index);
    // A failed mode count is negative, so the loop doesn't run and max_hz stays at the current
    // rate.
    for (int i = 0; i < n; ++i) {
        SDL_DisplayMode o;
        if (SDL_GetDisplayMode(index, i, &o) == 0 && o.w == m.w && o.h == m.h && o.refresh_rate > *max_hz)
            *max_hz = o.refresh_rate;
    }
    return true;
}
bool GetDisplayBounds(int display, int* x, int* y, int* w, int* h) {
    SDL_Rect rc;
    if (SDL_GetDisplayBounds(display > 0 ? display - 1 : 0, &rc) != 0) return false;
    *x = rc.x;
    *y = rc.y;
    *w = rc.w;
    *h = rc.h;
    return true;
}
// Leaves out areas the desktop reserves, such as a task bar. Unlike GetDisplayBounds, it rejects a
// display of 0 instead of falling back to the first one. The outputs are untouched on failure.
bool GetDisplayUsableBounds(int display, int* x, int* y, int* w, int* h) {
    SDL_Rect rc;
    if (display <= 0 || SDL_GetDisplayUsableBounds(display - 1, &rc) != 0) return false;
    *x = rc.x;
    *y = rc.y;
    *w = rc.w;
    *h = rc.h;
    return true;
}
int GetPrimaryDisplay() { return SDL_GetNumVideoDisplays() > 0 ? 1 : 0; }
// Pixels for each window unit, measured across the width: 3840 pixels over 1920 units give 2.0.
// Anything that can't be measured counts as 1.0, so callers may divide by the result.
float GetWindowDisplayScale(SDL_Window* window) {
    if (!window) return 1.0f;
    int w = 0, h = 0, pw = 0, ph = 0;
    SDL_GetWindowSize(window, &w, &h);
    SDL_GL_GetDrawableSize(window, &pw, &ph);
    return w > 0 && pw > 0 ? float(pw) / float(w) : 1.0f;
}
// Zeros are stored on failure, whatever SDL wrote, so callers can use the borders without checking
// the result. None of the four pointers may be null.
bool GetWindowBordersSize(SDL_Window* window, int* top, int* left, int* bottom, int* right) {
    int t = 0, l = 0, b = 0, r = 0;
    const bool ok = window && SDL_GetWindowBordersSize(window, &t, &l, &b, &r) == 0;
    if (!ok) t = l = b = r = 0;
    *top = t;
    *left = l;
    *bottom = b;
    *right = r;
    return ok;
}
void GetWindowPosition(SDL_Window* window, int* x, int* y) {
    int a = 0, b = 0;
    if (window) SDL_GetWindowPosition(window, &a, &b);
    *x = a;
    *y = b;
}
void SetWindowPosition(SDL_Window* window, int x, int y) {
    if (window) SDL_SetWindowPosition(window, x, y);
}
void SetWindowSize(SDL_Window* window, int w, int h) {
    if (window) SDL_SetWindowSize(window, w, h);
}
void SetWindowBordered(SDL_Window* window, bool on) {
    if (window) SDL_SetWindowBordered(window, on ? SDL_TRUE : SDL_FALSE);
}
void SetWindowResizable(SDL_Window* window, bool on) {
    if (window) SDL_SetWindowResizable(window, on ? SDL_TRUE : SDL_FALSE);
}
void MaximizeWindow(SDL_Window* window) {
    if (window) SDL_MaximizeWindow(window);
}
void RestoreWindow(SDL_Window* window) {
    if (window) SDL_RestoreWindow(window);
}
// Mode 0 is windowed and mode 1 covers the desktop at its present resolution; for both, w, h and
// hz are ignored. Any other value switches the display itself to the closest mode on offer.
bool SetWindowFullscreenMode(SDL_Window* window, int mode, int w, int h, double hz) {
    if (!window) return false;
    if (mode == 0) return SDL_SetWindowFullscreen(window, 0) == 0;
    if (mode == 1) return SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0;
    SDL_DisplayMode want{}, got{};
    want.w = w;
    want.h = h;
    // SDL2 has whole refresh rates, so the rate is rounded to the nearest: 59.94 asks for 60.
    want.refresh_rate = int(hz + 0.5);
    int index = SDL_GetWindowDisplayIndex(window);
    // The search covers the display the window is on and fails when no mode there is large enough.
    // Up to this point the window hasn't been touched.
    if (index < 0 || !SDL_GetClosestDisplayMode(index, &want, &got)) return false;
    // Fullscreen is left first so that the new mode is taken up on entry below. If a later step
    // fails, the window stays windowed.
    if (SDL_SetWindowFullscreen(window, 0) != 0 || SDL_SetWindowDisplayMode(window, &got) != 0) return false;
    return SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN) == 0;
}
bool CursorVisible() { return SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE; }
void ShowCursor(bool on) { SDL_ShowCursor(on ? SDL_ENABLE : SDL_DISABLE); }

// Searched afresh on each call because indices move when devices come and go. Use the result
// straight away and don't store it.
static int device_index_for(JoystickID id) {
    int n = SDL_NumJoysticks();
    for (int i = 0; i < n; ++i)
        if (SDL_JoystickGetDeviceInstanceID(i) == to_sdl2_id(id)) return i;
    return -1;
}

// Lists joysticks of all kinds, so callers filter with IsGamepad. At most max ids are written, and
// the return value is the number written, not the number attached.
int GetJoysticks(JoystickID* out, int max) {
    int n = SDL_NumJoysticks();
    int k = 0;
    for (int i = 0; i < n && k < max; ++i) out[k++] = instance_for_device_index(i);
    return k;
}
bool IsGamepad(JoystickID id) {
    int i = device_index_for(id);
    return i >= 0 && SDL_IsGameController(i);
}
// Works on a device that isn't open. The text is emptied first, so an unknown id gives an empty
// string. A full GUID needs 33 bytes with its terminator.
void GetJoystickGUIDStringForID(JoystickID id, char* out, int out_len) {
    if (!out || out_len <= 0) return;
    out[0] = 0;
    int i = device_index_for(id);
    if (i < 0) return;
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(i), out, out_len);
}
// SDL counts opens of the same device, so each successful call needs its own CloseGamepad. A
// joystick without a controller mapping gives null.
Gamepad* OpenGamepad(JoystickID id) {
    int i = device_index_for(id);
    if (i < 0) return nullptr;
    return reinterpret_cast<Gamepad*>(SDL_GameControllerOpen(i));
}
static SDL_GameController* gc(Gamepad* p) { return reinterpret_cast<SDL_GameController*>(p); }
void CloseGamepad(Gamepad* pad) {
    if (pad) SDL_GameControllerClose(gc(pad));
}
bool GamepadConnected(Gamepad* pad) { return pad && SDL_GameControllerGetAttached(gc(pad)); }
// The joystick is borrowed from the pad: it must not be closed separately and is valid only until
// the pad is closed.
Joystick* GetGamepadJoystick(Gamepad* pad) {
    return pad ? reinterpret_cast<Joystick*>(SDL_GameControllerGetJoystick(gc(pad))) : nullptr;
}
JoystickID GetJoystickID(Joystick* joy) {
    if (!joy) return 0;
    return from_sdl2_id(SDL_JoystickInstanceID(reinterpret_cast<SDL_Joystick*>(joy)));
}
void GetJoystickGUIDString(Joystick* joy, char* out, int out_len) {
    if (!out || out_len <= 0) return;
    out[0] = 0;
    if (!joy) return;
    SDL_JoystickGUID g = SDL_JoystickGetGUID(reinterpret_cast<SDL_Joystick*>(joy));
    SDL_JoystickGetGUIDString(g, out, out_len);
}
const char* GetGamepadName(Gamepad* pad) { return pad ? SDL_GameControllerName(gc(pad)) : nullptr; }
// Numbers outside SDL's range read as not pressed, so a button number from elsewhere can be passed
// in unchecked.
bool GetGamepadButton(Gamepad* pad, int button) {
    if (!pad || button < 0 || button >= SDL_CONTROLLER_BUTTON_MAX) return false;
    return SDL_GameControllerGetButton(gc(pad), SDL_GameControllerButton(button)) != 0;
}
int16_t GetGamepadAxis(Gamepad* pad, int axis) {
    if (!pad || axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX) return 0;
    return SDL_GameControllerGetAxis(gc(pad), SDL_GameControllerAxis(axis));
}
bool GamepadHasAxis(Gamepad* pad, int axis) {
    if (!pad || axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX) return false;
    return SDL_GameControllerHasAxis(gc(pad), SDL_GameControllerAxis(axis)) == SDL_TRUE;
}
// low and high are the strengths of the two motors, 0 to 65535. A new call replaces the running
// effect, and zero for both stops it.
bool RumbleGamepad(Gamepad* pad, uint16_t low, uint16_t high, uint32_t ms) {
    return pad && SDL_GameControllerRumble(gc(pad), low, high, ms) == 0;
}
// -1 marks a null or unknown name, because 0 is a real button. GetGamepadStringForButton goes the
// other way.
int GetGamepadButtonFromString(const char* name) {
    if (!name) return -1;
    SDL_GameControllerButton b = SDL_GameControllerGetButtonFromString(name);
    return b == SDL_CONTROLLER_BUTTON_INVALID ? -1 : int(b);
}
int GetGamepadAxisFromString(const char* name) {
    if (!name) return -1;
    SDL_GameControllerAxis a = SDL_GameControllerGetAxisFromString(name);
    return a == SDL_CONTROLLER_AXIS_INVALID ? -1 : int(a);
}

const char* GetGamepadStringForButton(int button) {
    if (button < 0 || button >= SDL_CONTROLLER_BUTTON_MAX) return nullptr;
    return SDL_GameControllerGetStringForButton(SDL_GameControllerButton(button));
}
const char* GetGamepadStringForAxis(int axis) {
    if (axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX) return nullptr;
    return SDL_GameControllerGetStringForAxis(SDL_GameControllerAxis(axis));
}

// Virtual joysticks: SDL2 sets their inputs through an open joystick handle.
struct VirtualSlot {
    JoystickID id;
    // Null marks the slot as free; every lookup tests it before comparing ids.
    SDL_Joystick* joy;
    bool reject_rumble;
    uint16_t rumble_low, rumble_high;
};
// SDL keeps a pointer to a slot as the rumble callback's userdata, so slots must not move; a fixed
// array guarantees that. It also limits the process to 16 virtual pads at a time.
static VirtualSlot s_virtual[16];

// SDL calls this when something rumbles the virtual pad. It records the strengths for
// GetVirtualRumble, or reports an error if the slot rejects rumble, which makes RumbleGamepad
// return false and leaves the recorded values alone.
static int virtual_rumble(void* userdata, Uint16 low, Uint16 high) {
    VirtualSlot* s = static_cast<VirtualSlot*>(userdata);
    if (s->reject_rumble) return SDL_Unsupported();
    s->rumble_low = low;
    s->rumble_high = high;
    return 0;
}

void GetGamepadMapping(Gamepad* pad, char* out, int out_len) {
    if (!out || out_len <= 0) return;
    out[0] = 0;
    char* m = pad ? SDL_GameControllerMapping(reinterpret_cast<SDL_GameController*>(pad)) : nullptr;
    if (!m) return;
    std::strncpy(out, m, size_t(out_len) - 1);
    // strncpy adds no terminator when it has to cut the text, so one is always set here.
    out[out_len - 1] = 0;
    SDL_free(m);
}
bool GamepadHasGyro(Gamepad* pad) {
    return pad && SDL_GameControllerHasSensor(reinterpret_cast<SDL_GameController*>(pad), SDL_SENSOR_GYRO) == SDL_TRUE;
}
bool SetGamepadGyroEnabled(Gamepad* pad, bool on) {
    return pad && SDL_GameControllerSetSensorEnabled(reinterpret_cast<SDL_GameController*>(pad), SDL_SENSOR_GYRO,
                                                     on ? SDL_TRUE : SDL_FALSE) == 0;
}
// The sensor must first be switched on with SetGamepadGyroEnabled; until then this returns false
// and leaves out unwritten. The three values are rotation speeds in radians per second.
bool GetGamepadGyro(Gamepad* pad, float out[3]) {
    auto* gc = reinterpret_cast<SDL_GameController*>(pad);
    if (!gc || SDL_GameControllerIsSensorEnabled(gc, SDL_SENSOR_GYRO) != SDL_TRUE) return false;
    return SDL_GameControllerGetSensorData(gc, SDL_SENSOR_GYRO, out, 3) == 0;
}
JoystickID AttachVirtualGamepad(const char* name) {
    SDL_VirtualJoystickDesc d;
    std::memset(&d, 0, sizeof d);
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    d.naxes = SDL_CONTROLLER_AXIS_MAX;
    d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    // Sets one bit for each button, so SDL treats all of them as present. The axis mask works the
    // same way: 6 axes give binary 111111, or 63.
    d.button_mask = (1u << SDL_CONTROLLER_BUTTON_MAX) - 1;
    d.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
    d.name = name;
    VirtualSlot* slot = nullptr;
    for (auto& s : s_virtual)
        if (!s.joy) {
            slot = &s;
            break;
        }
    // With the table full nothing has been attached yet, so there is nothing to undo.
    if (!slot) return 0;
    *slot = VirtualSlot{};
    d.userdata = slot;
    d.Rumble = virtual_rumble;
    int index = SDL_JoystickAttachVirtualEx(&d);
    // The slot's handle is still null at this point, so a failed attach leaves the slot free.
    if (index < 0) return 0;
    slot->id = instance_for_device_index(index);
    slot->joy = SDL_JoystickOpen(index);
    return slot->id;
}
bool SetVirtualRumbleAccepted(JoystickID id, bool accepted) {
    for (auto& s : s_virtual)
        if (s.joy && s.id == id) {
            s.reject_rumble = !accepted;
            return true;
        }
    return false;
}
// The strengths of the last accepted rumble, 0 before the first. low and high must not be null.
bool GetVirtualRumble(JoystickID id, uint16_t* low, uint16_t* high) {
    for (auto& s : s_virtual)
        if (s.joy && s.id == id) {
            *low = s.rumble_low;
            *high = s.rumble_high;
            return true;
        }
    return false;
}
// Finds only pads attached by AttachVirtualGamepad, so the two setters below can't reach a
// physical device.
static SDL_Joystick* virtual_handle(JoystickID id) {
    for (auto& s : s_virtual)
        if (s.joy && s.id == id) return s.joy;
    return nullptr;
}
bool DetachVirtualJoystick(JoystickID id) {
    // The index is needed for the detach at the end. The handle is closed in between, which also
    // frees the slot for the next attach. For a physical joystick no slot matches and SDL refuses
    // the detach, so the result is false.
    int index = device_index_for(id);
    for (auto& s : s_virtual)
        if (s.joy && s.id == id) {
            SDL_JoystickClose(s.joy);
            s.joy = nullptr;
        }
    return index >= 0 && SDL_JoystickDetachVirtual(index) == 0;
}
// The new value takes effect at SDL's next joystick update, so call UpdateGamepads or pump events
// before reading the pad back.
bool SetJoystickVirtualButton(JoystickID id, int button, bool down) {
    SDL_Joystick* j = virtual_handle(id);
    return j && SDL_JoystickSetVirtualButton(j, button, down ? SDL_PRESSED : SDL_RELEASED) == 0;
}
bool SetJoystickVirtualAxis(JoystickID id, int axis, int16_t value) {
    SDL_Joystick* j = virtual_handle(id);
    return j && SDL_JoystickSetVirtualAxis(j, axis, value) == 0;
}

static SDL_Haptic* hp(Haptic* h) { return reinterpret_cast<SDL_Haptic*>(h); }

// The joystick must stay open while the haptic device is in use; close the haptic device first.
Haptic* OpenHapticFromJoystick(Joystick* joy) {
    if (!joy) return nullptr;
    return reinterpret_cast<Haptic*>(SDL_HapticOpenFromJoystick(reinterpret_cast<SDL_Joystick*>(joy)));
}
void CloseHaptic(Haptic* h) {
    if (h) SDL_HapticClose(hp(h));
}
bool HapticSupports(Haptic* h, uint32_t type) {
    if (!h) return false;
    unsigned q = SDL_HapticQuery(hp(h));
    if (type == kHapticConstant) return (q & SDL_HAPTIC_CONSTANT) != 0;
    if (type == kHapticSpring) return (q & SDL_HAPTIC_SPRING) != 0;
    return false;
}
// Any type other than constant is built as a spring, so callers should check with HapticSupports
// first. The SDL effect is a union and is cleared so that unset fields are zero.
static SDL_HapticEffect to_sdl(const HapticEffect& e) {
    SDL_HapticEffect s;
    std::memset(&s, 0, sizeof s);
    if (e.type == kHapticConstant) {
        s.type = SDL_HAPTIC_CONSTANT;
        s.constant.direction.type = SDL_HAPTIC_CARTESIAN;
        for (int i = 0; i < 3; ++i) s.constant.direction.dir[i] = e.dir[i];
        s.constant.length = e.length_ms;
        s.constant.level = e.level;
    } else {
        s.type = SDL_HAPTIC_SPRING;
        s.condition.direction.type = SDL_HAPTIC_CARTESIAN;
        for (int i = 0; i < 3; ++i) s.condition.direction.dir[i] = e.dir[i];
        s.condition.length = e.length_ms;
        // Condition effects hold one entry for each axis. Only entry 0 is filled in, so the spring
        // acts on the first axis and the others keep zero strength.
        s.condition.right_sat[0] = e.right_sat;
        s.condition.left_sat[0] = e.left_sat;
        s.condition.right_coeff[0] = e.right_coeff;
        s.condition.left_coeff[0] = e.left_coeff;
        s.condition.deadband[0] = e.deadband;
        s.condition.center[0] = e.center;
    }
    return s;
}
// Uploads the effect without playing it. The returned id is what the update, run and stop calls
// take; -1 means failure, and those calls reject it.
int CreateHapticEffect(Haptic* h, const HapticEffect& e) {
    if (!h) return -1;
    SDL_HapticEffect s = to_sdl(e);
    return SDL_HapticNewEffect(hp(h), &s);
}
// Changes an uploaded effect in place, even while it plays. SDL refuses a change of type, so going
// from constant to spring takes a new effect.
bool UpdateHapticEffect(Haptic* h, int id, const HapticEffect& e) {
    if (!h || id < 0) return false;
    SDL_HapticEffect s = to_sdl(e);
    return SDL_HapticUpdateEffect(hp(h), id, &s) == 0;
}
bool RunHapticEffect(Haptic* h, int id, uint32_t iterations) {
    return h && id >= 0 && SDL_HapticRunEffect(hp(h), id, iterations) == 0;
}
// A stopped effect stays uploaded and can be run again under the same id.
bool StopHapticEffect(Haptic* h, int id) { return h && id >= 0 && SDL_HapticStopEffect(hp(h), id) == 0; }
bool StopHapticEffects(Haptic* h) { return h && SDL_HapticStopAll(hp(h)) == 0; }

}  // namespace sdl3
