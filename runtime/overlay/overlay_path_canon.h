// Paths of the native overlay shard cache: canonical forms (so a published
// or loaded shard can be proved to lie inside the cache), comparisons,
// the segment of a shard's folder and the shard file name.
//
// Paths compare exactly: the file system here tells case apart, so two
// names that differ only in case are two files.
#pragma once
#include <cstddef>
#include <cstdint>

// 1 and the canonical path (links resolved) of an existing file or folder
// in dst, else 0 (also when it does not fit).
int overlay_path_canonicalize(const char* path, char* dst, size_t dst_size);
// The same for an open file descriptor; 0 for a bad descriptor, a null
// destination or a size below 2.
int overlay_path_canonicalize_handle(int fd, char* dst, size_t dst_size);
// 1 when the two paths are equal.
int cache_path_equal(const char* a, const char* b);
// 1 when some component of path (runs of separators collapsed) equals name,
// ignoring case.
int path_component_eq(const char* path, const char* name);
// Segment of the folder that directly holds the file: 0x00000000 for
// "seg-kuseg", 0xA0000000 for "seg-kseg1" (either case), else 0x80000000.
uint32_t cache_seg_from_path(const char* path);
// 1 and the first two fields of a shard file name: two or three fields of
// eight hexadecimal digits joined by "_", then ".so" (20 or 29 characters).
int psx_overlay_cache_name_parse(const char* name, uint32_t* region, uint32_t* region_crc);
// 1 when path lies under root (see plat_dl_path_under_root).
int overlay_path_under_root(const char* path, const char* root);
