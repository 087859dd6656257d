// Post-effect chains: the "pfx 1" preset language, its parser, the three
// built-in presets and four built-in shaders, preset and shader file loading,
// and the live uniform table a host sets while the game runs.
//
// Nothing here touches OpenGL: a parse yields a plain PfxChain whose passes
// hold fragment-shader bodies. Compiling and drawing them is gl_postfx.cpp.
// Parsing runs on the caller's thread and touches only the chain passed in;
// the live table is the one shared state and is guarded by its spin lock.
#pragma once
#include <cstdint>

constexpr int kPfxMaxPasses = 16;
constexpr int kPfxMaxInputs = 4;
constexpr int kPfxMaxUniforms = 8;
constexpr int kPfxMaxLive = 16;
constexpr long kPfxMaxFileBytes = 1048576;

// Input sources other than a pass index.
constexpr int32_t kPfxSrcSource = -1;      // copy of the output rectangle
constexpr int32_t kPfxSrcMask = -2;        // bloom-source mask
constexpr int32_t kPfxSrcSourceDown = -3;  // output rectangle scaled to the pass
constexpr int32_t kPfxSrcDepth = -4;       // depth map
constexpr int32_t kPfxSrcHistory = -5;     // this pass's previous real output

struct PfxInput {
  char sampler[32];
  int32_t source;
};

struct PfxUniform {
  char name[32];
  int32_t count;  // 1..4 components
  float values[4];
};

struct PfxPass {
  char name[32];
  char* shader;  // heap copy from the loader; null until a shader line
  float scale;   // (0, 4]; 1.0 for the last pass
  int32_t format;     // 0 rgba8, 1 rgba16f
  int32_t filter;     // 0 linear, 1 nearest
  int32_t generated;  // 1 reuse on generated pictures, 0 run
  int32_t blend;      // 0 replace, 1 screen (last pass only)
  int32_t input_count;
  int32_t uniform_count;
  PfxInput inputs[kPfxMaxInputs];
  PfxUniform uniforms[kPfxMaxUniforms];
};

struct PfxChain {
  char name[32];
  int32_t pass_count;
  int32_t uses_mask;
  int32_t uses_depth;
  PfxPass passes[kPfxMaxPasses];
};

struct PfxLiveUniform {
  char name[32];
  float values[4];
};

// A shader loader: heap copy of the shader text, or null with a message.
typedef char* (*PfxShaderLoader)(const char* ref, const char* base_dir, char* msg, int msg_size);

// Parses a preset text. Null loader means pfx_builtin_only. 1 on success;
// 0 with "line %d: ..." (or an unnumbered message) and no passes on failure.
int pfx_chain_parse(const char* text, const char* chain_name, PfxShaderLoader loader, const char* base_dir,
                    PfxChain* chain, char* msg, int msg_size);
char* pfx_file_loader(const char* ref, const char* base_dir, char* msg, int msg_size);
char* pfx_builtin_only(const char* ref, const char* base_dir, char* msg, int msg_size);
// Heap NUL-terminated contents of a file of at most 1 MiB, or null with a message.
char* pfx_read_file(const char* path, char* msg, int msg_size);
// Reads and parses a preset file; relative shader references are read from
// the preset's folder.
int pfx_chain_load_file(const char* path, PfxChain* chain, char* msg, int msg_size);
// Parses the built-in preset "fxaa", "fxaa_hq" or "bloom".
int pfx_chain_builtin(const char* name, PfxChain* chain, char* msg, int msg_size);
// The built-in preset's text, or null.
const char* pfx_builtin_preset_text(const char* name);
// The built-in shader's source (not a copy), or null.
const char* pfx_builtin_shader(const char* name);
// Frees every pass's shader text; the chain has no passes after.
void pfx_chain_free(PfxChain* chain);
// Sets the uniform in every pass that declares it; the number changed.
int pfx_chain_set_uniform(PfxChain* chain, const char* name, int count, const float* values);
// Writes "line %d: %s" into msg and returns 0.
int pfx_fail(char* msg, int msg_size, int line, const char* fmt, ...);

// Adds or updates a live uniform; ignored for a missing or 32-character
// name, a non-finite value, or a seventeenth name.
void psx_host_set_post_uniform(const char* name, float a, float b, float c, float d);
// Copies the live table (at most max entries) under its lock; the count.
int pfx_live_snapshot(PfxLiveUniform* out, int max);
// The live values of a name under the lock; 1 when it exists.
int pfx_live_get(const char* name, float out[4]);
