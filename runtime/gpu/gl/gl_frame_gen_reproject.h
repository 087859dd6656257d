// Frame generation by depth reprojection: the picture of a recorded frame
// warped to an in-between camera with a per-pixel depth rebuilt from the
// frame's captured triangles (and, where the source shows nothing, the
// partner frame's), the last real pictures kept for it, and the small
// routines the replay shares (HUD needles, the car test).
//
// Only the thread that owns the GL context runs this (the render thread).
#pragma once

#include <cstdint>

#include "runtime/gpu/frame_gen.h"
#include "runtime/gpu/gl/gl_funcs.h"

struct FgCmdList;

// Makes the three programs and the buffers; 0 (and reprojection switched
// off) when they cannot be had.
int rp_resources();
// 1 while the programs exist.
int rp_ready();
// Frees every resource and forgets the kept pictures.
void rp_free();
// The same; without with_gl the context is gone and only the names are forgotten.
void rp_release(int with_gl);
// Keeps the displayed picture of list `slot` (display rectangle d, the
// renderer's internal scale) as the newest of the two last scenes; a list
// shown through a native-wide surface keeps that surface's whole width.
void rp_snapshot(int slot, const int d[4], int S);
// 1 when list `slot` is one of the two kept pictures.
int rp_holds(int slot);
// Draws the reprojected picture of (x, y, w, h) native at scale S into the
// target; 1 when usable, 0 refused (counted as a fallback).
int fg_reproject(const FgCmdList* src, const FgCmdList* partner, double phase, GLuint target, int x, int y, int w,
                 int h, float x_extra, int S);
// The median ratio of camera depth to ordering depth of a list, or 1.
float rp_pz_scale(const FgCmdList* l);
// 1 when the triangle moves independently of the camera (all three vertices
// with a partner position the camera does not explain).
int rp_is_car(const FgPrimList* prims, uint32_t index);
// The HUD match's flag of a source primitive, and how many were flagged for.
int rp_needle(uint32_t index);
uint32_t rp_needle_count();

// Counters for the status fragment.
struct RpStats {
  uint64_t frames, fallback, older;
  uint64_t warps;  // warp draws made
  double t_z, t_w;  // ms of the depth pass and of warp plus resolve
  uint32_t zn;      // depth vertices of the last pass
  float pz_scale;   // last depth scale
};
void rp_stats(RpStats* out);
// Bytes held by the reprojection: depth targets, kept pictures, corners, scratch.
uint64_t rp_memory_bytes();
