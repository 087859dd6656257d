// The OpenGL renderer's side of render passes, as the transactions of the
// GPU core call it (render_pass.h). Slots the renderer does not fill answer
// as a renderer that cannot take passes.
#include "runtime/gpu/render_pass.h"

const RenderPassRendererOps g_gl_render_pass_ops = {};
