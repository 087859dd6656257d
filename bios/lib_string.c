/*
 * The A0 library: memory and string functions, character classes, number
 * parsing, abs, rand/srand, qsort, bsearch, lsearch and the heap.
 *
 * The console's own versions of memmove, memcmp, bcmp and strstr have
 * documented faults; these are the correct functions, which every program
 * written against the documented behaviour also accepts. What programs can
 * see and rely on is kept: the memory functions refuse a null pointer or a
 * length past 7FFFFFFFh (memset and bzero then return 0, as they do for a
 * zero length), bcopy returns its source, strcmp subtracts sign-extended
 * bytes, the number parsers take the console's prefixes ("0x", "0b", and
 * "o" for strtol, a leading "0" for atoi) and no "+", and atob returns the
 * end of the number.
 */
#include "bios/kernel.h"
#include "bios/kernel_heap.h"

#define ALIAS(t, n, fn) __typeof__(fn) bios_##t##_##n __attribute__((alias(#fn)));

/* ---- memory ---- */

#define K_LEN_OK(n) ((uint32_t)(n) <= 0x7FFFFFFFu)

void *memcpy(void *dst, const void *src, size_t n) {
  uint8_t *d = dst;
  const uint8_t *s = src;
  if (!dst || !K_LEN_OK(n)) return dst;
  if ((((uintptr_t)d | (uintptr_t)s) & 3) == 0) {
    for (; n >= 4; n -= 4, d += 4, s += 4) *(uint32_t *)d = *(const uint32_t *)s;
  }
  while (n--) *d++ = *s++;
  return dst;
}

void *memmove(void *dst, const void *src, size_t n) {
  uint8_t *d = dst;
  const uint8_t *s = src;
  if (!dst || !K_LEN_OK(n)) return dst;
  if (d <= s || d >= s + n) return memcpy(dst, src, n);
  while (n--) d[n] = s[n];
  return dst;
}

void *memset(void *dst, int c, size_t n) {
  uint8_t *d = dst;
  if (!dst || n == 0 || !K_LEN_OK(n)) return 0;
  while (n--) *d++ = (uint8_t)c;
  return dst;
}

int memcmp(const void *a, const void *b, size_t n) {
  const uint8_t *x = a, *y = b;
  if (!a || !b || !K_LEN_OK(n)) return 0;
  for (; n; n--, x++, y++)
    if (*x != *y) return *x - *y;
  return 0;
}

void *memchr(const void *s, int c, size_t n) {
  const uint8_t *p = s;
  if (!s || !K_LEN_OK(n)) return 0;
  for (; n; n--, p++)
    if (*p == (uint8_t)c) return (void *)p;
  return 0;
}

static const void *bcopy(const void *src, void *dst, size_t n) {
  if (!src) return 0;
  memmove(dst, src, n);
  return src;
}
static void *bzero(void *dst, size_t n) { return memset(dst, 0, n); }
static int bcmp(const void *a, const void *b, size_t n) { return memcmp(a, b, n); }

/* ---- strings ---- */

size_t strlen(const char *s) {
  size_t n = 0;
  if (!s) return 0;
  while (s[n]) n++;
  return n;
}

char *strcpy(char *dst, const char *src) {
  char *d = dst;
  if (!dst || !src) return 0;
  while ((*d++ = *src++)) {
  }
  return dst;
}

char *strncpy(char *dst, const char *src, size_t n) {
  size_t i = 0;
  if (!dst || !src) return 0;
  for (; i < n && src[i]; i++) dst[i] = src[i];
  for (; i < n; i++) dst[i] = 0;
  return dst;
}

char *strcat(char *dst, const char *src) {
  if (!dst || !src) return 0;
  strcpy(dst + strlen(dst), src);
  return dst;
}

char *strncat(char *dst, const char *src, size_t n) {
  if (!dst || !src) return 0;
  char *d = dst + strlen(dst);
  while (n-- && *src) *d++ = *src++;
  *d = 0;
  return dst;
}

int strcmp(const char *a, const char *b) {
  if (!a || !b) return a == b ? 0 : a ? 1 : -1;
  while (*a && *a == *b) a++, b++;
  return (signed char)*a - (signed char)*b;
}

int strncmp(const char *a, const char *b, size_t n) {
  if (!a || !b) return a == b ? 0 : a ? 1 : -1;
  for (; n; n--, a++, b++) {
    if (*a != *b) return (signed char)*a - (signed char)*b;
    if (!*a) return 0;
  }
  return 0;
}

char *strchr(const char *s, int c) {
  if (!s) return 0;
  for (;; s++) {
    if (*s == (char)c) return (char *)s;
    if (!*s) return 0;
  }
}

char *strrchr(const char *s, int c) {
  const char *last = 0;
  if (!s) return 0;
  for (;; s++) {
    if (*s == (char)c) last = s;
    if (!*s) return (char *)last;
  }
}

static char *strpbrk(const char *s, const char *list) {
  if (!s || !list) return 0;
  for (; *s; s++)
    if (strchr(list, *s)) return (char *)s;
  return 0;
}

static size_t strspn(const char *s, const char *list) {
  size_t n = 0;
  if (!s || !list) return 0;
  while (s[n] && strchr(list, s[n])) n++;
  return n;
}

static size_t strcspn(const char *s, const char *list) {
  size_t n = 0;
  if (!s || !list) return 0;
  while (s[n] && !strchr(list, s[n])) n++;
  return n;
}

/* strtok(src, list): the first call copies src (up to 255 characters) into
   a buffer of the kernel's own and splits that copy, so the caller's string
   stays as it was and the fragments live until the next first call. Each
   call cuts at the first separator from where the last one stopped, so a
   leading separator gives an empty fragment. Only a list of one character
   (however often written) also skips the separators that follow the cut;
   with several different characters every separator ends a fragment, as
   on the console:
     ",,TEXT,,,END" with ","  gives "", "TEXT", "END"
     ",,TEXT,,,END" with ",." gives "", "", "TEXT", "", "", "END" */
#define K_STRTOK_BYTES 0x100
static char s_strtok_buf[K_STRTOK_BYTES];
static char *s_strtok_next;

static int one_separator(const char *list) {
  for (const char *p = list; *p; p++)
    if (*p != list[0]) return 0;
  return list[0] != 0;
}

static char *strtok(char *s, const char *list) {
  if (s) {
    size_t n = 0;
    for (; n + 1 < K_STRTOK_BYTES && s[n]; n++) s_strtok_buf[n] = s[n];
    s_strtok_buf[n] = 0;
    s_strtok_next = s_strtok_buf;
  }
  char *start = s_strtok_next;
  if (!start || !list || !*start) {
    s_strtok_next = 0;
    return 0;
  }
  char *end = start + strcspn(start, list);
  if (*end) {
    *end++ = 0;
    if (one_separator(list))
      while (*end == list[0]) end++;
  }
  s_strtok_next = end;
  return start;
}

static char *strstr(const char *s, const char *sub) {
  if (!s || !sub) return 0;
  size_t n = strlen(sub);
  for (; *s; s++)
    if (!strncmp(s, sub, n)) return (char *)s;
  return n ? 0 : (char *)s;
}

/* ---- characters and numbers ---- */

int toupper(int c) {
  c &= 0xFF;
  return (c >= 'a' && c <= 'z') ? c - 32 : c;
}
int tolower(int c) {
  c &= 0xFF;
  return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}

static int todigit(int c) {
  c &= 0xFF;
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 9999999;
}

static int is_space(int c) { return c == ' ' || (c >= 9 && c <= 13); }

/* The parser behind strtol, strtoul and atoi: blanks, a '-' where signed,
   then a prefix that overrides the base ("0x" hex, "0b" binary, and for
   strtol "o", for atoi a leading "0", octal); a base outside 2..36 is 10.
   The end is where the digits stop. */
enum { K_NUM_SIGNED = 1, K_NUM_ZERO_OCTAL = 2 };
static uint32_t parse_number(const char *s, const char **end, int base, int how) {
  const char *p = s;
  uint32_t v = 0;
  int neg = 0;
  while (is_space((unsigned char)*p)) p++;
  if ((how & K_NUM_SIGNED) && *p == '-') {
    neg = 1;
    p++;
  }
  if (base < 2 || base > 36) base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  } else if (p[0] == '0' && (p[1] == 'b' || p[1] == 'B')) {
    base = 2;
    p += 2;
  } else if (!(how & K_NUM_ZERO_OCTAL) && (p[0] == 'o' || p[0] == 'O')) {
    base = 8;
    p++;
  } else if ((how & K_NUM_ZERO_OCTAL) && p[0] == '0') {
    base = 8;
    p++;
  }
  for (;; p++) {
    int d = todigit((unsigned char)*p);
    if (d >= base) break;
    v = v * (uint32_t)base + (uint32_t)d;
  }
  *end = p;
  return neg ? 0u - v : v;
}

unsigned long strtoul(const char *s, char **end, int base) {
  const char *e;
  if (!s) return 0;
  unsigned long v = parse_number(s, &e, base, 0);
  if (end) *end = (char *)e;
  return v;
}

long strtol(const char *s, char **end, int base) {
  const char *e;
  if (!s) return 0;
  long v = (long)parse_number(s, &e, base, K_NUM_SIGNED);
  if (end) *end = (char *)e;
  return v;
}

int atoi(const char *s) {
  const char *e;
  return s ? (int)parse_number(s, &e, 10, K_NUM_SIGNED | K_NUM_ZERO_OCTAL) : 0;
}
static long atol(const char *s) { return atoi(s); }

/* atob(src, num_dst): strtol in base 10 with the results swapped. */
static char *atob(const char *s, int *dst) {
  char *end = (char *)s;
  long v = strtol(s, &end, 10);
  if (dst) *dst = (int)v;
  return end;
}

static int k_abs(int v) { return v < 0 ? -v : v; }

static uint32_t s_rand_seed = 0x24040001u;
static int k_rand(void) {
  s_rand_seed = s_rand_seed * 1103515245u + 12345u;
  return (s_rand_seed >> 16) & 0x7FFF;
}
static void k_srand(uint32_t seed) { s_rand_seed = seed; }

/* ---- sorting and searching ---- */

typedef int (*CmpFn)(const void *, const void *);

static void swap_bytes(uint8_t *a, uint8_t *b, size_t n) {
  while (n--) {
    uint8_t t = *a;
    *a++ = *b;
    *b++ = t;
  }
}

/* Heap sort: no recursion, so a hostile count cannot exhaust the stack. */
static void sift(uint8_t *base, size_t root, size_t n, size_t w, CmpFn cmp) {
  for (;;) {
    size_t child = 2 * root + 1;
    if (child >= n) return;
    if (child + 1 < n && cmp(base + child * w, base + (child + 1) * w) < 0) child++;
    if (cmp(base + root * w, base + child * w) >= 0) return;
    swap_bytes(base + root * w, base + child * w, w);
    root = child;
  }
}

static void qsort(void *base, size_t n, size_t w, CmpFn cmp) {
  uint8_t *b = base;
  if (!base || !cmp || n < 2 || w == 0) return;
  for (size_t i = n / 2; i-- > 0;) sift(b, i, n, w, cmp);
  for (size_t end = n - 1; end > 0; end--) {
    swap_bytes(b, b + end * w, w);
    sift(b, 0, end, w, cmp);
  }
}

static void *bsearch(const void *key, const void *base, size_t n, size_t w, CmpFn cmp) {
  const uint8_t *b = base;
  size_t lo = 0, hi = n;
  if (!base || !cmp) return 0;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    int c = cmp(key, b + mid * w);
    if (c == 0) return (void *)(b + mid * w);
    if (c < 0) hi = mid;
    else lo = mid + 1;
  }
  return 0;
}

static void *lsearch(const void *key, const void *base, size_t n, size_t w, CmpFn cmp) {
  const uint8_t *b = base;
  if (!base || !cmp) return 0;
  for (size_t i = 0; i < n; i++)
    if (cmp(key, b + i * w) == 0) return (void *)(b + i * w);
  return 0;
}

/* ---- heap (the kernel's allocator over the InitHeap area) ---- */

static uint32_t s_heap_lo, s_heap_hi;

void InitHeap(void *base, size_t size) {
  uint32_t lo = ((uint32_t)base + 7) & ~7u;
  uint32_t hi = ((uint32_t)base + size) & ~7u;
  if (!base || hi <= lo + 8) {
    s_heap_lo = s_heap_hi = 0;
    return;
  }
  s_heap_lo = lo;
  s_heap_hi = hi;
  k_heap_init(lo, hi);
}

void *malloc(size_t size) { return s_heap_lo ? k_heap_alloc(s_heap_lo, s_heap_hi, size) : 0; }

void free(void *ptr) { k_heap_free(s_heap_lo, s_heap_hi, ptr); }

void *calloc(size_t n, size_t size) {
  if (size && n > 0xFFFFFFFFu / size) return 0;
  void *p = malloc(n * size);
  if (p) memset(p, 0, n * size);
  return p;
}

void *realloc(void *old, size_t size) {
  if (!old) return malloc(size);
  if (size == 0) {
    free(old);
    return 0;
  }
  uint32_t have = k_heap_usable(old);
  if (have >= size) return old;
  void *p = malloc(size);
  if (!p) return 0;
  memcpy(p, old, have);
  free(old);
  return p;
}

ALIAS(a0, 0a, todigit)
ALIAS(a0, 0c, strtoul)
ALIAS(a0, 0d, strtol)
ALIAS(a0, 0e, k_abs)
ALIAS(a0, 0f, k_abs)
ALIAS(a0, 10, atoi)
ALIAS(a0, 11, atol)
ALIAS(a0, 12, atob)
ALIAS(a0, 15, strcat)
ALIAS(a0, 16, strncat)
ALIAS(a0, 17, strcmp)
ALIAS(a0, 18, strncmp)
ALIAS(a0, 19, strcpy)
ALIAS(a0, 1a, strncpy)
ALIAS(a0, 1b, strlen)
ALIAS(a0, 1c, strchr)
ALIAS(a0, 1d, strrchr)
ALIAS(a0, 1e, strchr)
ALIAS(a0, 1f, strrchr)
ALIAS(a0, 20, strpbrk)
ALIAS(a0, 21, strspn)
ALIAS(a0, 22, strcspn)
ALIAS(a0, 23, strtok)
ALIAS(a0, 24, strstr)
ALIAS(a0, 25, toupper)
ALIAS(a0, 26, tolower)
ALIAS(a0, 27, bcopy)
ALIAS(a0, 28, bzero)
ALIAS(a0, 29, bcmp)
ALIAS(a0, 2a, memcpy)
ALIAS(a0, 2b, memset)
ALIAS(a0, 2c, memmove)
ALIAS(a0, 2d, memcmp)
ALIAS(a0, 2e, memchr)
ALIAS(a0, 2f, k_rand)
ALIAS(a0, 30, k_srand)
ALIAS(a0, 31, qsort)
ALIAS(a0, 33, malloc)
ALIAS(a0, 34, free)
ALIAS(a0, 35, lsearch)
ALIAS(a0, 36, bsearch)
ALIAS(a0, 37, calloc)
ALIAS(a0, 38, realloc)
ALIAS(a0, 39, InitHeap)
