// The OpenGL entry points the renderer calls, as p_gl* pointers.
//
// The renderer never links an OpenGL library: whoever owns the context (the
// game window through SDL, the tests through EGL) hands gl_load_entry_points
// a lookup that resolves a name to an address. OpenGL 3.3 core.
#pragma once
#include <GL/glcorearb.h>

// X(pointer type, name): every entry point the renderer uses.
#define KESTROVA_GL_FUNCS(X)                                            \
  X(PFNGLGETERRORPROC, glGetError)                                      \
  X(PFNGLGETINTEGERVPROC, glGetIntegerv)                                \
  X(PFNGLGETSTRINGPROC, glGetString)                                    \
  X(PFNGLGETSTRINGIPROC, glGetStringi)                                  \
  X(PFNGLENABLEPROC, glEnable)                                          \
  X(PFNGLDISABLEPROC, glDisable)                                        \
  X(PFNGLSCISSORPROC, glScissor)                                        \
  X(PFNGLVIEWPORTPROC, glViewport)                                      \
  X(PFNGLCLEARPROC, glClear)                                            \
  X(PFNGLCLEARCOLORPROC, glClearColor)                                  \
  X(PFNGLCLEARDEPTHPROC, glClearDepth)                                  \
  X(PFNGLCLEARSTENCILPROC, glClearStencil)                              \
  X(PFNGLCOLORMASKPROC, glColorMask)                                    \
  X(PFNGLSTENCILMASKPROC, glStencilMask)                                \
  X(PFNGLSTENCILFUNCPROC, glStencilFunc)                                \
  X(PFNGLSTENCILOPPROC, glStencilOp)                                    \
  X(PFNGLBLENDFUNCSEPARATEPROC, glBlendFuncSeparate)                    \
  X(PFNGLBLENDEQUATIONSEPARATEPROC, glBlendEquationSeparate)            \
  X(PFNGLBLENDCOLORPROC, glBlendColor)                                  \
  X(PFNGLLINEWIDTHPROC, glLineWidth)                                    \
  X(PFNGLPIXELSTOREIPROC, glPixelStorei)                                \
  X(PFNGLREADPIXELSPROC, glReadPixels)                                  \
  X(PFNGLFINISHPROC, glFinish)                                          \
  X(PFNGLGENTEXTURESPROC, glGenTextures)                                \
  X(PFNGLDELETETEXTURESPROC, glDeleteTextures)                          \
  X(PFNGLBINDTEXTUREPROC, glBindTexture)                                \
  X(PFNGLACTIVETEXTUREPROC, glActiveTexture)                            \
  X(PFNGLTEXPARAMETERIPROC, glTexParameteri)                            \
  X(PFNGLTEXPARAMETERFPROC, glTexParameterf)                            \
  X(PFNGLGENERATEMIPMAPPROC, glGenerateMipmap)                          \
  X(PFNGLBLITFRAMEBUFFERPROC, glBlitFramebuffer)                        \
  X(PFNGLCLEARBUFFERUIVPROC, glClearBufferuiv)                          \
  X(PFNGLGETTEXLEVELPARAMETERIVPROC, glGetTexLevelParameteriv)          \
  X(PFNGLTEXIMAGE2DPROC, glTexImage2D)                                  \
  X(PFNGLTEXSUBIMAGE2DPROC, glTexSubImage2D)                            \
  X(PFNGLGENRENDERBUFFERSPROC, glGenRenderbuffers)                      \
  X(PFNGLDELETERENDERBUFFERSPROC, glDeleteRenderbuffers)                \
  X(PFNGLBINDRENDERBUFFERPROC, glBindRenderbuffer)                      \
  X(PFNGLRENDERBUFFERSTORAGEPROC, glRenderbufferStorage)                \
  X(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers)                        \
  X(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers)                  \
  X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer)                        \
  X(PFNGLFRAMEBUFFERTEXTURE2DPROC, glFramebufferTexture2D)              \
  X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, glFramebufferRenderbuffer)        \
  X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, glCheckFramebufferStatus)          \
  X(PFNGLCREATESHADERPROC, glCreateShader)                              \
  X(PFNGLSHADERSOURCEPROC, glShaderSource)                              \
  X(PFNGLCOMPILESHADERPROC, glCompileShader)                            \
  X(PFNGLGETSHADERIVPROC, glGetShaderiv)                                \
  X(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog)                      \
  X(PFNGLDELETESHADERPROC, glDeleteShader)                              \
  X(PFNGLCREATEPROGRAMPROC, glCreateProgram)                            \
  X(PFNGLATTACHSHADERPROC, glAttachShader)                              \
  X(PFNGLBINDFRAGDATALOCATIONINDEXEDPROC, glBindFragDataLocationIndexed) \
  X(PFNGLLINKPROGRAMPROC, glLinkProgram)                                \
  X(PFNGLGETPROGRAMIVPROC, glGetProgramiv)                              \
  X(PFNGLGETPROGRAMINFOLOGPROC, glGetProgramInfoLog)                    \
  X(PFNGLDELETEPROGRAMPROC, glDeleteProgram)                            \
  X(PFNGLUSEPROGRAMPROC, glUseProgram)                                  \
  X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation)                  \
  X(PFNGLUNIFORM1IPROC, glUniform1i)                                    \
  X(PFNGLUNIFORM1FPROC, glUniform1f)                                    \
  X(PFNGLUNIFORM2FPROC, glUniform2f)                                    \
  X(PFNGLUNIFORM2IPROC, glUniform2i)                                    \
  X(PFNGLUNIFORM3FPROC, glUniform3f)                                    \
  X(PFNGLUNIFORM4FPROC, glUniform4f)                                    \
  X(PFNGLUNIFORM4FVPROC, glUniform4fv)                                  \
  X(PFNGLDEPTHMASKPROC, glDepthMask)                                    \
  X(PFNGLDEPTHFUNCPROC, glDepthFunc)                                    \
  X(PFNGLISENABLEDPROC, glIsEnabled)                                    \
  X(PFNGLFLUSHPROC, glFlush)                                            \
  X(PFNGLGENQUERIESPROC, glGenQueries)                                  \
  X(PFNGLDELETEQUERIESPROC, glDeleteQueries)                            \
  X(PFNGLBEGINQUERYPROC, glBeginQuery)                                  \
  X(PFNGLENDQUERYPROC, glEndQuery)                                      \
  X(PFNGLGETQUERYOBJECTIVPROC, glGetQueryObjectiv)                      \
  X(PFNGLGETQUERYOBJECTUI64VPROC, glGetQueryObjectui64v)                \
  X(PFNGLGENVERTEXARRAYSPROC, glGenVertexArrays)                        \
  X(PFNGLDELETEVERTEXARRAYSPROC, glDeleteVertexArrays)                  \
  X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray)                        \
  X(PFNGLGENBUFFERSPROC, glGenBuffers)                                  \
  X(PFNGLDELETEBUFFERSPROC, glDeleteBuffers)                            \
  X(PFNGLBINDBUFFERPROC, glBindBuffer)                                  \
  X(PFNGLBUFFERDATAPROC, glBufferData)                                  \
  X(PFNGLENABLEVERTEXATTRIBARRAYPROC, glEnableVertexAttribArray)        \
  X(PFNGLVERTEXATTRIBPOINTERPROC, glVertexAttribPointer)                \
  X(PFNGLVERTEXATTRIBIPOINTERPROC, glVertexAttribIPointer)              \
  X(PFNGLDRAWARRAYSPROC, glDrawArrays)

// Turns one row of the list into a declaration: X(PFNGLENABLEPROC, glEnable) becomes extern
// PFNGLENABLEPROC p_glEnable;. To add an entry point, add a row; the declaration, definition,
// clearing and loading all expand from it. The name is also turned into the lookup string, so it
// must be the exact GL name. The type must be the one that belongs to that function, because the
// loader casts the address without a check and a mismatched type would still compile. Every row is
// mandatory: one function the lookup cannot resolve makes the whole load fail, so optional
// features do not belong in this list.
#define KESTROVA_GL_DECLARE(type, name) extern type p_##name;
// Declares the whole table for each includer, while the single definition of each pointer lives in
// gl_funcs.cpp. The rows carry no semicolons because the helper macro supplies them. The helper is
// undefined right after use, but KESTROVA_GL_FUNCS must stay defined, since gl_funcs.cpp expands
// it three more times. There is one table for the process, not one per context, so a new load
// replaces the pointers for all callers. They are plain globals without locking: loading or
// clearing must not overlap GL calls on another thread, and no p_gl* pointer may be called before
// a load has returned 1.
KESTROVA_GL_FUNCS(KESTROVA_GL_DECLARE)
#undef KESTROVA_GL_DECLARE

// Resolves one entry point by name; null when the driver lacks it.
typedef void* (*GlLookup)(const char* name);

// Fills every p_gl* pointer through the lookup. Returns 1 when all were
// found; otherwise prints the first missing name, clears the table and
// returns 0.
int gl_load_entry_points(GlLookup lookup);
// Clears the table (every pointer null).
void gl_clear_entry_points();
// 1 while a complete table is loaded.
int gl_entry_points_loaded();
