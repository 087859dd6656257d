// Dear ImGui renderer of the in-game menu: one window inside the host's
// current ImGui frame with a dimmed game behind it, the title, a section
// list and the current page (side by side on wide windows, one at a time on
// narrow ones), rows with values, -/+ buttons and an inline text field, a
// footer with the control hint and the status line, a Resume button, and
// the toast. Clicking and hovering change the model directly; keys and pad
// buttons reach the model through velmor_runtime_ui_handle_input in the
// host. The touch layout (flags bit 0) has larger rows and fonts. Colours
// and metrics come from the theme of the model's platform tag.
//
// Needs only ImGui's core (no platform or graphics back end): the host owns
// the context, its display size, font and delta time, and renders the draw
// data. Runs on the context's thread with the model held still.
#pragma once

struct VelmorRuntimeUi;

// Draws the model once; between the host's ImGui new-frame and render
// calls. Does nothing without a model or a current ImGui context.
void velmor_runtime_ui_render_imgui(VelmorRuntimeUi* ui);
