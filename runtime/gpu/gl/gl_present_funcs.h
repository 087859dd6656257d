// Entry points that only presentation, the post effects and the present
// thread call, kept in their own table beside the renderer's p_gl* table.
// The sync objects may be missing; the present thread checks for them.
#pragma once
#include "runtime/gpu/gl/gl_funcs.h"

#define KESTROVA_PRESENT_GL_FUNCS(X)                                                    \
  X(PFNGLFLUSHPROC, Flush)                                                              \
  X(PFNGLISENABLEDPROC, IsEnabled)                                                      \
  X(PFNGLUNIFORM3FPROC, Uniform3f)                                                      \
  X(PFNGLUNIFORM4FPROC, Uniform4f)                                                      \
  X(PFNGLCOPYTEXSUBIMAGE2DPROC, CopyTexSubImage2D)                                      \
  X(PFNGLREADBUFFERPROC, ReadBuffer)                                                    \
  X(PFNGLTEXIMAGE3DPROC, TexImage3D)                                                    \
  X(PFNGLGETTEXPARAMETERIVPROC, GetTexParameteriv)                                      \
  X(PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVPROC, GetFramebufferAttachmentParameteriv) \
  X(PFNGLFENCESYNCPROC, FenceSync)                                                      \
  X(PFNGLWAITSYNCPROC, WaitSync)                                                        \
  X(PFNGLDELETESYNCPROC, DeleteSync)

struct GlPresentFuncs {
#define KESTROVA_PGL_FIELD(type, name) type name;
  KESTROVA_PRESENT_GL_FUNCS(KESTROVA_PGL_FIELD)
#undef KESTROVA_PGL_FIELD
};

extern GlPresentFuncs g_pgl;
