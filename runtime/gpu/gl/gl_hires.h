// High-resolution tile windows: the displayed columns drawn at the requested
// scale when the full surface cannot be. Not part of this build: the window
// path is never taken and its work queue stays empty.
#pragma once

// 1 when the context runs the high-resolution window path.
int hq_window_path();
// 1 while the window work queue holds work.
int hq_pending();
// Replays the queued window work now.
void hq_drain();
// Queues the batch just drawn on the surface for the windows (textured: the
// textured batch with n vertices, else the flat batch).
void hq_queue_batch(int textured, int n);
// Clears one fill segment (native px, colour in the surface's basis) in the
// windows.
void hq_fill_segment(int x, int y, int w, int h, const float* rgb);
