/*
 * Console output and the formatter of printf and sprintf.
 *
 * Conversions: c s d i D u U o O x X p n and %%. Flags: '-' (pad on the
 * right), '+' and ' ' (sign of positive signed numbers), '#' (0x/0X prefix
 * for hex, a leading zero for octal), '0' (pad with zeros). Width and
 * precision as digits or '*'; a negative '*' width pads on the right. For
 * strings the precision clips, for numbers it gives the minimum digits.
 * Size prefixes: 'h' (16 bits: signed conversions sign-extend the low half,
 * %hn stores a halfword), 'l' and 'L' (32 bits, as without). A null %s
 * prints "<NULL>".
 *
 * This file builds for the host too (the format tests), so it uses only
 * fixed-width types for the argument values.
 */
#include <stdarg.h>
#include <stdint.h>

#ifndef BIOS_PRINTF_HOST_TEST
#include "bios/kernel.h"
#endif

typedef struct FmtOut {
  char *buf;              /* sprintf: destination */
  void (*put)(int c);     /* printf: console */
  int count;
} FmtOut;

static void out_c(FmtOut *o, int c) {
  if (o->buf) o->buf[o->count] = (char)c;
  else o->put(c);
  o->count++;
}

static void out_pad(FmtOut *o, int c, int n) {
  while (n-- > 0) out_c(o, c);
}

static int k_vformat(FmtOut *o, const char *fmt, va_list ap) {
  for (const char *p = fmt; *p; p++) {
    if (*p != '%') {
      out_c(o, (unsigned char)*p);
      continue;
    }
    const char *start = p++;
    int left = 0, plus = 0, space = 0, alt = 0, zero = 0, width = 0, prec = -1, half = 0;
    for (;; p++) {
      if (*p == '-') left = 1;
      else if (*p == '+') plus = 1;
      else if (*p == ' ') space = 1;
      else if (*p == '#') alt = 1;
      else if (*p == '0') zero = 1;
      else break;
    }
    if (*p == '*') {
      width = va_arg(ap, int32_t);
      if (width < 0) {
        left = 1;
        width = -width;
      }
      p++;
    } else {
      while (*p >= '0' && *p <= '9') width = width * 10 + (*p++ - '0');
    }
    if (*p == '.') {
      p++;
      prec = 0;
      if (*p == '*') {
        prec = va_arg(ap, int32_t);
        if (prec < 0) prec = -1;
        p++;
      } else {
        while (*p >= '0' && *p <= '9') prec = prec * 10 + (*p++ - '0');
      }
    }
    for (;; p++) {
      if (*p == 'h') half = 1;
      else if (*p == 'l' || *p == 'L') half = 0;
      else break;
    }
    char conv = *p;
    if (!conv) {
      /* A lone '%' at the end prints as it is. */
      for (const char *q = start; *q; q++) out_c(o, (unsigned char)*q);
      break;
    }
    switch (conv) {
      case '%':
        out_c(o, '%');
        break;
      case 'c': {
        int c = (int)va_arg(ap, int32_t);
        if (!left) out_pad(o, ' ', width - 1);
        out_c(o, c & 0xFF);
        if (left) out_pad(o, ' ', width - 1);
        break;
      }
      case 's': {
        const char *s = (const char *)(uintptr_t)va_arg(ap, uintptr_t);
        if (!s) s = "<NULL>";
        int n = 0;
        while (s[n] && (prec < 0 || n < prec)) n++;
        if (!left) out_pad(o, ' ', width - n);
        for (int i = 0; i < n; i++) out_c(o, (unsigned char)s[i]);
        if (left) out_pad(o, ' ', width - n);
        break;
      }
      case 'n': {
        void *dst = (void *)(uintptr_t)va_arg(ap, uintptr_t);
        if (dst) {
          if (half) *(int16_t *)dst = (int16_t)o->count;
          else *(int32_t *)dst = o->count;
        }
        break;
      }
      case 'd': case 'i': case 'D': case 'u': case 'U': case 'o': case 'O': case 'x': case 'X': case 'p': {
        uint32_t v = va_arg(ap, uint32_t);
        int is_signed = conv == 'd' || conv == 'i' || conv == 'D';
        unsigned base = (conv == 'o' || conv == 'O') ? 8 : (conv == 'x' || conv == 'X' || conv == 'p') ? 16 : 10;
        if (half && conv != 'D' && conv != 'U' && conv != 'O' && conv != 'p') v = (uint32_t)(int32_t)(int16_t)v;
        char sign = 0;
        if (is_signed && (int32_t)v < 0) {
          sign = '-';
          v = 0u - v;
        } else if (is_signed && plus) {
          sign = '+';
        } else if (is_signed && space) {
          sign = ' ';
        }
        const char *digits = conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
        char tmp[12];
        int n = 0;
        if (v != 0 || prec != 0) {
          do {
            tmp[n++] = digits[v % base];
            v /= base;
          } while (v);
        }
        int zeros = prec > n ? prec - n : 0;
        if (alt && base == 8 && zeros == 0 && (n == 0 || tmp[n - 1] != '0')) zeros = 1;
        const char *prefix = (alt && base == 16) ? (conv == 'X' ? "0X" : "0x") : "";
        int prefix_len = prefix[0] ? 2 : 0;
        int total = (sign ? 1 : 0) + prefix_len + zeros + n;
        if (zero && !left && prec < 0 && width > total) {
          zeros += width - total;
          total = width;
        }
        if (!left) out_pad(o, ' ', width - total);
        if (sign) out_c(o, sign);
        for (int i = 0; i < prefix_len; i++) out_c(o, prefix[i]);
        out_pad(o, '0', zeros);
        while (n) out_c(o, tmp[--n]);
        if (left) out_pad(o, ' ', width - total);
        break;
      }
      default:
        /* An unknown conversion prints as written. */
        for (const char *q = start; q <= p; q++) out_c(o, (unsigned char)*q);
        break;
    }
  }
  if (o->buf) o->buf[o->count] = 0;
  return o->count;
}

int vsprintf(char *dst, const char *fmt, va_list ap) {
  FmtOut o = {dst, 0, 0};
  return k_vformat(&o, fmt, ap);
}

int sprintf(char *dst, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vsprintf(dst, fmt, ap);
  va_end(ap);
  return n;
}

#ifndef BIOS_PRINTF_HOST_TEST

void k_tty_raw(int c) { K_TTY_TX = (uint8_t)c; }

static int s_column;

int putchar(int c) {
  c &= 0xFF;
  if (c == '\t') {
    do {
      k_tty_raw(' ');
      s_column++;
    } while (s_column & 7);
  } else if (c == '\n') {
    k_tty_raw('\r');
    k_tty_raw('\n');
    s_column = 0;
  } else {
    k_tty_raw(c);
    s_column = (c == '\r') ? 0 : s_column + 1;
  }
  return c;
}

int puts(const char *s) {
  if (!s) s = "<NULL>";
  while (*s) putchar((unsigned char)*s++);
  return 0;
}

static void put_console(int c) { putchar(c); }

int vprintf(const char *fmt, va_list ap) {
  FmtOut o = {0, put_console, 0};
  return k_vformat(&o, fmt, ap);
}

int printf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vprintf(fmt, ap);
  va_end(ap);
  return n;
}

void SystemError(int type, int code) {
  printf("bios: SystemError %c %X\n", type, code);
  for (;;) {
  }
}

static void system_error_unresolved(void) __attribute__((noreturn));
static void system_error_unresolved(void) {
  puts("bios: unresolved exception\n");
  for (;;) {
  }
}

__typeof__(putchar) bios_a0_3c __attribute__((alias("putchar")));
__typeof__(putchar) bios_b0_3d __attribute__((alias("putchar")));
__typeof__(puts) bios_a0_3e __attribute__((alias("puts")));
__typeof__(puts) bios_b0_3f __attribute__((alias("puts")));
__typeof__(printf) bios_a0_3f __attribute__((alias("printf")));
__asm__(".globl bios_a0_a1\n.set bios_a0_a1, SystemError\n");
__typeof__(system_error_unresolved) bios_a0_40 __attribute__((alias("system_error_unresolved"), noreturn));

#endif
