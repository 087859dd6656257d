// The console's triangle set-up in integers, shared by the software
// rasterizer and the GPU renderers that step attributes the same way: the
// edge function, which edges own the pixels lying on them, and the linear
// attribute planes with 12 fraction bits.
#pragma once
#include <cstdint>

// Twice the signed area of (a, b, p): positive when p lies left of a->b in
// VRAM orientation (y down).
inline int64_t raster_edge(int ax, int ay, int bx, int by, int x, int y) {
  return (int64_t)(bx - ax) * (y - ay) - (int64_t)(by - ay) * (x - ax);
}

// Top or left edge of a triangle of positive area: such an edge owns the
// pixels lying exactly on it.
inline bool raster_owns_edge(int ax, int ay, int bx, int by) { return (by == ay && bx > ax) || by < ay; }

// A linear attribute over the triangle: value = base + dx * gx + dy * gy,
// 12 fraction bits, half-unit bias folded into base. The steps are the
// attribute differences times 4096 over twice the area, truncated.
struct RasterPlane {
  int64_t gx, gy, base;
};

inline RasterPlane raster_plane(const int* x, const int* y, int a0, int a1, int a2, int64_t area) {
  int64_t dx1 = x[1] - x[0], dy1 = y[1] - y[0];
  int64_t dx2 = x[2] - x[0], dy2 = y[2] - y[0];
  int64_t d1 = a1 - a0, d2 = a2 - a0;
  RasterPlane p;
  p.gx = ((d1 * dy2 - d2 * dy1) * 4096) / area;
  p.gy = ((d2 * dx1 - d1 * dx2) * 4096) / area;
  p.base = ((int64_t)a0 << 12) + 2048;
  return p;
}
