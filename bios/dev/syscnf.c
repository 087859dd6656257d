/*
 * SYSTEM.CNF parser: see syscnf.h.
 */
#include "bios/dev/syscnf.h"
#include "bios/dev/ascii.h"

static int is_space(char c) { return c == ' ' || c == '\t'; }

/* Precondition: cap is at least 1, because the terminating 0 is written even when nothing is
   copied. */
static void copy_default(char *dst, const char *src, uint32_t cap) {
  uint32_t i = 0;
  for (; i + 1 < cap && src[i]; i++) dst[i] = src[i];
  dst[i] = 0;
}

/* Hex number at text[*i..end); 1 when at least one digit was read. */
static int hex(const char *t, uint32_t i, uint32_t end, uint32_t *out) {
  uint32_t v = 0;
  int digits = 0;
  for (; i < end; i++) {
    char c = dev_ascii_upper(t[i]);
    uint32_t d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else break;
    /* Leading zeros count as digits, so a ninth digit fails even for a small number; *out is then
       untouched and the caller's field keeps its value. */
    if (digits == 8) return 0; /* more than 32 bits */
    v = v << 4 | d;
    digits++;
  }
  if (!digits) return 0;
  *out = v;
  return 1;
}

/* Only the text is folded to upper case, so key must be given in capitals. */
static int key_is(const char *t, uint32_t b, uint32_t e, const char *key) {
  uint32_t i = 0;
  for (; key[i]; i++)
    if (b + i >= e || dev_ascii_upper(t[b + i]) != key[i]) return 0;
  /* The whole word has to be used up: "TCBS" does not match "TCB". */
  return b + i == e;
}

/* Defaults go in first and lines are applied in order, so a later line with the same key replaces
   an earlier one. */
void syscnf_parse(const char *t, uint32_t len, syscnf *out) {
  copy_default(out->boot, SYSCNF_DEFAULT_BOOT, sizeof out->boot);
  out->arg[0] = 0;
  out->tcb = SYSCNF_DEFAULT_TCB;
  out->event = SYSCNF_DEFAULT_EVENT;
  out->stack = SYSCNF_DEFAULT_STACK;
  out->has_boot = 0;
  uint32_t i = 0;
  while (i < len) {
    uint32_t line_end = i;
    while (line_end < len && t[line_end] != '\n' && t[line_end] != '\r' && t[line_end] != 0) line_end++;
    uint32_t k = i;
    while (k < line_end && is_space(t[k])) k++;
    uint32_t kb = k;
    while (k < line_end && !is_space(t[k]) && t[k] != '=') k++;
    uint32_t ke = k;
    while (k < line_end && is_space(t[k])) k++;
    /* A line without "=" or with nothing before it falls through to the line skip. */
    if (k < line_end && t[k] == '=' && ke > kb) {
      k++;
      while (k < line_end && is_space(t[k])) k++;
      uint32_t v = 0;
      if (key_is(t, kb, ke, "BOOT")) {
        uint32_t n = 0;
        while (k < line_end && !is_space(t[k]) && n + 1 < sizeof out->boot) out->boot[n++] = t[k++];
        out->boot[n] = 0;
        while (k < line_end && !is_space(t[k])) k++; /* a name too long is cut */
        while (k < line_end && is_space(t[k])) k++;
        /* The argument runs to the line's end with its inner and trailing blanks: "BOOT =
           cdrom:A.EXE;1 x y" gives arg "x y". */
        n = 0;
        while (k < line_end && n + 1 < sizeof out->arg) out->arg[n++] = t[k++];
        out->arg[n] = 0;
        out->has_boot = out->boot[0] != 0;
        /* An empty "BOOT =" brings the default back, even after an earlier BOOT line. */
        if (!out->has_boot) copy_default(out->boot, SYSCNF_DEFAULT_BOOT, sizeof out->boot);
      } else if (key_is(t, kb, ke, "TCB")) {
        if (hex(t, k, line_end, &v)) out->tcb = v;
      } else if (key_is(t, kb, ke, "EVENT")) {
        if (hex(t, k, line_end, &v)) out->event = v;
      } else if (key_is(t, kb, ke, "STACK")) {
        if (hex(t, k, line_end, &v)) out->stack = v;
      }
    }
    i = line_end;
    /* Takes CR LF pairs and blank lines together, and guarantees that the outer loop advances. */
    while (i < len && (t[i] == '\n' || t[i] == '\r' || t[i] == 0)) {
      if (t[i] == 0) return; /* text ends at a 0 byte */
      i++;
    }
  }
}
