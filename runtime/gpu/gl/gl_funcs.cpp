// The p_gl* entry-point table (see gl_funcs.h).
#include "runtime/gpu/gl/gl_funcs.h"

#include <cstdio>

// Defines the storage behind the extern declarations in the header, from the same list, so the two
// cannot drift apart. The nullptr initializers are constants, so the pointers are null before any
// code runs.
#define KESTROVA_GL_DEFINE(type, name) type p_##name = nullptr;
KESTROVA_GL_FUNCS(KESTROVA_GL_DEFINE)
#undef KESTROVA_GL_DEFINE

static int s_loaded = 0;

// Touches only this table and the flag and makes no GL call, so it also works once the context is
// gone, and repeating it changes nothing.
void gl_clear_entry_points() {
#define KESTROVA_GL_CLEAR(type, name) p_##name = nullptr;
  KESTROVA_GL_FUNCS(KESTROVA_GL_CLEAR)
#undef KESTROVA_GL_CLEAR
  s_loaded = 0;
}

int gl_load_entry_points(GlLookup lookup) {
  // Empties the table first so that a failed load cannot leave pointers from an earlier context in
  // place.
  gl_clear_entry_points();
  if (!lookup) return 0;
// The return sits inside the macro, so the first miss leaves gl_load_entry_points itself. If
// glGetString is missing, glGetError and glGetIntegerv are already filled and are reset to null,
// and glGetStringi is never looked up.
#define KESTROVA_GL_LOAD(type, name)                                      \
  p_##name = reinterpret_cast<type>(lookup(#name));                       \
  if (!p_##name) {                                                        \
    printf("tolvane: GL entry point %s is missing\n", #name);             \
    gl_clear_entry_points();                                              \
    return 0;                                                             \
  }
  KESTROVA_GL_FUNCS(KESTROVA_GL_LOAD)
#undef KESTROVA_GL_LOAD
  s_loaded = 1;
  // Reached only after every row resolved, so a set flag means that no pointer in the table is
  // null.
  return 1;
}

int gl_entry_points_loaded() { return s_loaded; }
