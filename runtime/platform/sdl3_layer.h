// Thin layer over the host's SDL library.
//
// The input, window and haptics code is written against the newer SDL API
// (gamepads addressed by joystick instance id, nanosecond ticks, boolean
// results, per-window relative mouse mode). This build links SDL2, so this
// header exposes those calls under their newer names inside namespace sdl3
// and sdl3_layer.cpp maps each onto SDL2. A build against the newer library
// replaces only the .cpp file. Numbering of gamepad buttons 0..14 and axes
// 0..5, scan codes and mouse button masks is the same in both libraries.
//
// Events are translated into the small sdl3::Event record below, which
// carries only the fields the runtime reads.
#pragma once

#include <string>
#include <cstdint>

struct SDL_Window;

namespace sdl3 {

struct Gamepad;   // an open gamepad (SDL_Gamepad)
struct Joystick;  // the joystick under a gamepad (SDL_Joystick)
struct Haptic;    // a force-feedback device (SDL_Haptic)
using JoystickID = int32_t;

enum InitFlags : uint32_t {
    kInitVideo = 1u << 0,
    kInitGamepad = 1u << 1,
    kInitHaptic = 1u << 2,
    kInitAudio = 1u << 3,
    kInitEvents = 1u << 4,
};

enum EventType : uint32_t {
    kEventNone = 0,
    kEventQuit,
    kEventKeyDown,
    kEventKeyUp,
    kEventMouseMotion,
    kEventMouseButtonDown,
    kEventMouseButtonUp,
    kEventMouseWheel,
    kEventMouseRemoved,
    kEventGamepadAdded,
    kEventGamepadRemoved,
    kEventGamepadButtonDown,
    kEventGamepadButtonUp,
    kEventWindowHidden,
    kEventWindowMinimized,
    kEventWindowFocusLost,
    kEventWindowFocusGained,
    kEventWindowRestored,
    kEventTextInput,
    kEventGamepadAxis,
    kEventWindowCloseRequested,  // the window manager asked the window to close
    kEventOther,
};

// The pseudo-mouse id that touch and pen input report as.
constexpr uint32_t kTouchMouseId = 0xFFFFFFFFu;
constexpr uint32_t kPenMouseId = 0xFFFFFFFEu;

struct Event {
    uint32_t type = kEventNone;
    uint64_t timestamp_ns = 0;
    uint32_t window_id = 0;
    JoystickID which = 0;      // joystick instance for gamepad events, mouse id for mouse events
    int32_t button = 0;        // mouse button 1..5 or gamepad button
    int32_t scancode = 0;
    int32_t key = 0;
    uint16_t mod = 0;
    uint8_t down = 0;
    uint8_t repeat = 0;
    float x = 0, y = 0, xrel = 0, yrel = 0, wheel_y = 0;
    int32_t axis = 0;          // gamepad axis events: the axis 0..5
    int32_t axis_value = 0;    // and its value -32768..32767
    char text[32] = {};        // text-input events: the UTF-8 text
};

enum KeyMod : uint16_t {
    kModLCtrl = 0x0040,
    kModRCtrl = 0x0080,
    kModCtrl = kModLCtrl | kModRCtrl,
    kModShift = 0x0003,
    kModAlt = 0x0300,
    kModGui = 0x0C00,
};

enum WindowFlags : uint64_t {
    kWindowHidden = 1u << 0,
    kWindowMinimized = 1u << 1,
    kWindowInputFocus = 1u << 2,
    kWindowMaximized = 1u << 3,
    kWindowResizable = 1u << 4,
    kWindowBorderless = 1u << 5,
};

constexpr int kScancodeCount = 512;
constexpr int kScancodeEscape = 41;
constexpr int kScancodeC = 6;
constexpr int kScancodeLAlt = 226;
constexpr int kButtonBack = 4;
constexpr int kButtonStart = 6;

bool Init(uint32_t flags);
bool InitSubSystem(uint32_t flags);
uint32_t WasInit(uint32_t flags);
void Quit();
bool SetHintWithPriority(const char* name, const char* value, bool override_priority);
const char* GetError();
// Tells SDL that the program's own main has run (no SDL_main wrapper).
void SetMainReady();
// The linked library's version as major * 1000000 + minor * 1000 + patch,
// and its revision text.
int GetVersion();
const char* GetRevision();
// An environment variable as SDL sees it (null when unset).
const char* GetEnvironmentVariable(const char* name);

uint64_t GetTicksNS();
uint64_t GetTicks();

// Events.
bool PollEvent(Event* out);
// The same, also copying the library's own event record into native (at
// least kNativeEventBytes, suitably aligned), for code that hands events to
// a library built on SDL itself (the launcher's ImGui back end).
constexpr unsigned kNativeEventBytes = 64;
bool PollEventNative(Event* out, void* native);
// Waits at most timeout_ms for an event, then as PollEventNative.
bool WaitEventNative(int timeout_ms, Event* out, void* native);
bool PushEvent(const Event& ev);
void PumpEvents();
// Reads the gamepads' state now (without pumping events).
void UpdateGamepads();

// Keyboard and mouse.
const uint8_t* GetKeyboardState(int* numkeys);
int GetScancodeFromName(const char* name);     // 0 when unknown
const char* GetScancodeName(int scancode);       // "" when unknown
int GetKeyFromScancode(int scancode);
int GetKeyFromName(const char* name);            // 0 when unknown
const char* GetKeyName(int key);                 // "" when unknown
uint16_t GetModState();                          // the keyboard's modifier bits now
uint32_t GetMouseState();                        // button mask, bit n-1 = button n
uint32_t GetGlobalMouseState();
// The pointer's position on the desktop.
void GetGlobalMousePosition(float* x, float* y);
// The name of the video driver in use ("" before video starts).
const char* GetCurrentVideoDriver();
SDL_Window* GetKeyboardFocus();
uint64_t GetWindowFlags(SDL_Window* window);     // kWindow* bits
uint32_t GetWindowID(SDL_Window* window);
bool SetWindowRelativeMouseMode(SDL_Window* window, bool on);
void WarpMouseInWindow(SDL_Window* window, float x, float y);

// Windows and the 2D renderer (software presentation path).
struct Renderer;  // SDL_Renderer
struct Texture;   // SDL_Texture
enum WindowCreateFlags : uint32_t {
    kWindowCreateHidden = 1u << 0,
    kWindowCreateResizable = 1u << 1,
    kWindowCreateVulkan = 1u << 2,  // the window can take a Vulkan surface
    kWindowCreateOpenGL = 1u << 3,  // the window can take an OpenGL context
    kWindowCreateHighDensity = 1u << 4,  // a drawable of the display's full pixel density
};
SDL_Window* CreateWindow(const char* title, int w, int h, uint32_t flags);
// A modal warning box over the window; false when none could be shown.
// Vulkan through SDL: the loader library, its instance entry, the surface
// extensions the window needs and the surface itself. Instances and
// surfaces travel as plain handles (VkInstance, VkSurfaceKHR).
bool VulkanLoadLibrary();  // the system's loader
void VulkanUnloadLibrary();
void* VulkanGetInstanceProcAddr();  // PFN_vkGetInstanceProcAddr, null when not loaded
// Fills names (up to *count) and sets *count; with names null, only counts.
bool VulkanGetInstanceExtensions(SDL_Window* window, unsigned* count, const char** names);
bool VulkanCreateSurface(SDL_Window* window, void* instance, uint64_t* surface);
void VulkanGetDrawableSize(SDL_Window* window, int* w, int* h);  // pixels
bool ShowWarningBox(const char* title, const char* text, SDL_Window* parent);
// Opens a web address in the desktop's browser (SDL_OpenURL). Only http://
// and https:// addresses are opened (scheme letters in any case); anything
// else (file:, javascript:, a bare path) is refused without being handed
// on. True when the desktop accepted it.
bool OpenURL(const char* url);
// Opens a folder in the desktop's file viewer through the same opener, as a
// file:// address of the folder's absolute path (bytes outside letters,
// digits and "-._~/" percent-encoded), never through a shell. False for a
// relative path or one that is not an existing folder.
bool OpenFolder(const char* path);
// The file:// address of an absolute path written with '/': every byte but
// letters, digits, "-._~/" (and a drive's colon in "/C:") percent-encoded.
std::string FileUrlFromPath(const std::string& absolute_path);
// Tests: a function that receives the accepted addresses in place of the
// desktop (null restores the desktop).
void SetOpenURLHandlerForTest(bool (*handler)(const char* url));
void DestroyWindow(SDL_Window* window);
void SetWindowTitle(SDL_Window* window, const char* title);
// The window's title ("" without a window).
const char* GetWindowTitle(SDL_Window* window);
// Sets the window icon from tightly packed 8-bit RGBA pixels (byte order
// R, G, B, A); false when the icon could not be made.
bool SetWindowIconRGBA(SDL_Window* window, const uint8_t* rgba, int w, int h);
// The folder of the application as the platform reports it, with a trailing
// separator ("" when unknown). Stays valid for the life of the process.
const char* GetBasePath();
void GetWindowSize(SDL_Window* window, int* w, int* h);
Renderer* CreateRenderer(SDL_Window* window);
void DestroyRenderer(Renderer* r);
Texture* CreateStreamingTexture(Renderer* r, int w, int h);  // ARGB8888
void DestroyTexture(Texture* t);
bool UpdateTexture(Texture* t, const void* pixels, int pitch_bytes);
// Clears to black and draws the texture's top-left w x h pixels into the
// destination rectangle.
bool RenderFrame(Renderer* r, Texture* t, int src_w, int src_h, int dst_x, int dst_y, int dst_w, int dst_h);
bool RenderPresent(Renderer* r);
// Finer presentation calls of the software presenter.
bool SetRenderVSync(Renderer* r, int interval);                       // 0 off, else on
bool SetRenderLogicalPresentation(Renderer* r, int w, int h);          // letterboxed
bool GetRenderLogicalPresentation(Renderer* r, int* w, int* h);        // false when not set
bool GetRenderOutputSize(Renderer* r, int* w, int* h);
bool UpdateTextureRect(Texture* t, int x, int y, int w, int h, const void* pixels, int pitch_bytes);
bool SetTextureScaleLinear(Texture* t, bool linear);
bool SetTextureBlend(Texture* t, bool blend);
bool RenderClearBlack(Renderer* r);
// Draws the source rectangle of the texture into the destination rectangle
// (a null rectangle means the whole texture / target).
bool RenderTexture(Renderer* r, Texture* t, const int* src_xywh, const int* dst_xywh);
// Reads the whole render target as tightly packed RGB24 rows, top first.
bool RenderReadPixelsRGB(Renderer* r, uint8_t** out, int* w, int* h);  // *out from malloc
void FreePixels(uint8_t* p);

// OpenGL contexts on a window (the OpenGL renderer and its present thread).
using GLContext = void*;
// A context for the window with the attributes set before; share_current
// makes it share objects with the context current on this thread.
GLContext GL_CreateContext(SDL_Window* window, bool share_current);
bool GL_MakeCurrent(SDL_Window* window, GLContext context);  // null releases
void GL_DestroyContext(GLContext context);
bool GL_SwapWindow(SDL_Window* window);
// 0 off, 1 vertical sync, -1 adaptive; false when refused.
bool GL_SetSwapInterval(int interval);
// False when there is no context to ask.
bool GL_GetSwapInterval(int* interval);
// The window's size in pixels (0 x 0 without a window).
void GL_GetDrawableSize(SDL_Window* window, int* w, int* h);
void* GL_GetProcAddress(const char* name);
// Asks for OpenGL 3.3 core, double buffering and an 8-bit stencil buffer for
// the windows and contexts made after.
void GL_SetCoreAttributes();
// The same without a stencil or depth buffer (the launcher's ImGui window).
void GL_SetCoreAttributesNoDepth();

// Displays and window modes.
int GetDisplayForWindow(SDL_Window* window);   // display id (index + 1), 0 when unknown
// Refresh of the display's current mode (0 when unknown), its size, and the
// highest refresh among its fullscreen modes of the same size. False when
// the refresh is unknown; the size is filled whenever the mode is known.
bool GetDisplayRefresh(int display, double* hz, double* max_hz, int* w, int* h);
bool GetDisplayBounds(int display, int* x, int* y, int* w, int* h);
// The display's bounds less the taskbars and docks; false when unknown.
bool GetDisplayUsableBounds(int display, int* x, int* y, int* w, int* h);
int GetPrimaryDisplay();  // display id (index + 1), 0 when there is none
// The display scale of the window's content: its pixel size over its size
// in screen units (1 when unknown).
float GetWindowDisplayScale(SDL_Window* window);
// The window manager's frame around the window; false (all 0) when unknown.
bool GetWindowBordersSize(SDL_Window* window, int* top, int* left, int* bottom, int* right);
void GetWindowPosition(SDL_Window* window, int* x, int* y);
void SetWindowPosition(SDL_Window* window, int x, int y);
void SetWindowSize(SDL_Window* window, int w, int h);
void SetWindowBordered(SDL_Window* window, bool on);
void SetWindowResizable(SDL_Window* window, bool on);
void MaximizeWindow(SDL_Window* window);
void RestoreWindow(SDL_Window* window);
// 0 windowed, 1 desktop fullscreen, 2 exclusive fullscreen at the closest
// mode of the given size and refresh (0 = the desktop's).
bool SetWindowFullscreenMode(SDL_Window* window, int mode, int w, int h, double hz);
bool CursorVisible();
void ShowCursor(bool on);

// Joysticks and gamepads.
int GetJoysticks(JoystickID* out, int max);      // count, instance ids in list order
bool IsGamepad(JoystickID id);
// GUID text of a listed joystick without opening it ("" when unknown).
void GetJoystickGUIDStringForID(JoystickID id, char* out, int out_len);
Gamepad* OpenGamepad(JoystickID id);
void CloseGamepad(Gamepad* pad);
bool GamepadConnected(Gamepad* pad);
Joystick* GetGamepadJoystick(Gamepad* pad);
JoystickID GetJoystickID(Joystick* joy);         // 0 on failure
void GetJoystickGUIDString(Joystick* joy, char* out, int out_len);
const char* GetGamepadName(Gamepad* pad);        // null when none
bool GetGamepadButton(Gamepad* pad, int button);
int16_t GetGamepadAxis(Gamepad* pad, int axis);
bool GamepadHasAxis(Gamepad* pad, int axis);
bool RumbleGamepad(Gamepad* pad, uint16_t low, uint16_t high, uint32_t ms);
int GetGamepadButtonFromString(const char* name); // -1 when unknown
constexpr int kGamepadButtonCount = 21;          // buttons 0..20 of the library's gamepads
// The gamepad's mapping text into out ("" when it has none).
void GetGamepadMapping(Gamepad* pad, char* out, int out_len);
// The gamepad's gyroscope: present, switched on or off, and one reading of
// its three values (false when off or unreadable).
bool GamepadHasGyro(Gamepad* pad);
bool SetGamepadGyroEnabled(Gamepad* pad, bool on);
bool GetGamepadGyro(Gamepad* pad, float out[3]);
int GetGamepadAxisFromString(const char* name);   // -1 when unknown
// SDL's lower-case names of a gamepad button or axis ("a", "dpup", "leftx"); null when none.
const char* GetGamepadStringForButton(int button);
const char* GetGamepadStringForAxis(int axis);

// Virtual gamepads (for tests and synthetic input).
JoystickID AttachVirtualGamepad(const char* name);
bool DetachVirtualJoystick(JoystickID id);
bool SetJoystickVirtualButton(JoystickID id, int button, bool down);
bool SetJoystickVirtualAxis(JoystickID id, int axis, int16_t value);
// A virtual gamepad accepts rumble and keeps the last motor levels it was
// given, or rejects it when told to.
bool SetVirtualRumbleAccepted(JoystickID id, bool accepted);
bool GetVirtualRumble(JoystickID id, uint16_t* low, uint16_t* high);

// Haptics.
enum HapticEffectType : uint32_t { kHapticConstant = 1, kHapticSpring = 2 };
struct HapticEffect {
    uint32_t type = 0;
    int32_t dir[3] = {0, 0, 0};    // Cartesian direction
    uint32_t length_ms = 0;
    int16_t level = 0;             // constant
    uint16_t right_sat = 0, left_sat = 0;
    int16_t right_coeff = 0, left_coeff = 0;
    uint16_t deadband = 0;
    int16_t center = 0;
};
Haptic* OpenHapticFromJoystick(Joystick* joy);
void CloseHaptic(Haptic* h);
bool HapticSupports(Haptic* h, uint32_t type);
int CreateHapticEffect(Haptic* h, const HapticEffect& e); // -1 on failure
bool UpdateHapticEffect(Haptic* h, int id, const HapticEffect& e);
bool RunHapticEffect(Haptic* h, int id, uint32_t iterations);
bool StopHapticEffect(Haptic* h, int id);
bool StopHapticEffects(Haptic* h);

}  // namespace sdl3
