// Dynamic resolution: the internal resolution follows the frame time.
#pragma once

// Once per guest VBlank; only acts while on and the OpenGL renderer runs.
void dynres_tick();
