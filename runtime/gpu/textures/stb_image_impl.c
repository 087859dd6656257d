/* The program's one copy of stb_image's decoder.
 *
 * Every image that reaches stb_image comes from outside (texture packs, HD
 * movie folders), so the decoder is built here once with the limits that
 * keep a lying header from costing memory: no side above 8192 pixels, and
 * only the formats the program reads (PNG, JPEG, and TGA for the launcher's
 * images), and a cap on every
 * allocation it makes. Callers include
 * <stb/stb_image.h> for the declarations and link kestrova_stb_image; no
 * other file defines STB_IMAGE_IMPLEMENTATION. The global load options
 * (vertical flip, unpremultiply) are never changed, and stb_image keeps its
 * failure reason per thread, so any number of threads may decode at once. */
#include <stdlib.h>

/* No single allocation of the decoder may exceed 256 MiB. The largest an
 * image within the limits needs is about 2 x 128 MiB (a 16-bit RGBA PNG of
 * 8192 x 2048 inflated, once more for an interlaced one); without the cap a
 * few megabytes of deflate data that inflate without end would make stb_image
 * grow its buffer to 4 GiB. A refused allocation fails the decode. */
#define KESTROVA_STBI_MAX_ALLOCATION_BYTES ((size_t)256 << 20)

/* Fresh blocks are zeroed: the JPEG decoder leaves its Huffman tables
 * uninitialised until a file defines them, and a damaged file that uses a
 * table it never defined would decode through garbage (reads far out of
 * bounds). Zeroed tables decode nothing and fail cleanly. */
static void* kestrova_stbi_malloc(size_t n) { return n > KESTROVA_STBI_MAX_ALLOCATION_BYTES ? NULL : calloc(1, n); }
static void* kestrova_stbi_realloc(void* p, size_t n) {
  return n > KESTROVA_STBI_MAX_ALLOCATION_BYTES ? NULL : realloc(p, n);
}

#define STBI_MALLOC(n) kestrova_stbi_malloc(n)
#define STBI_REALLOC(p, n) kestrova_stbi_realloc(p, n)
#define STBI_FREE(p) free(p)
#define STB_IMAGE_IMPLEMENTATION
#define STBI_MAX_DIMENSIONS 8192
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_TGA
#define STBI_NO_STDIO
#include <stb/stb_image.h>
