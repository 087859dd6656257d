/*
 * The A0 library as the console's kernel answers it: the number parsers
 * with their prefixes and without "+", the sign-extended string compares,
 * the return values and refusals of the memory functions and of the string
 * copies and scans, malloc before InitHeap, the character
 * functions on the low byte, the random generator's sequence, and SetMem's
 * RAM size, strtok's fragments of its own copy. Each table row is one call
 * and the result a program gets back.
 */
#include "guest/lib/bioscall.h"
#include "guest/lib/guest.h"

GUEST_BIOS_FN(a0, 0a, int, b_todigit, (int c));
GUEST_BIOS_FN(a0, 0c, uint32_t, b_strtoul, (const char *s, char **end, int base));
GUEST_BIOS_FN(a0, 0d, int32_t, b_strtol, (const char *s, char **end, int base));
GUEST_BIOS_FN(a0, 0e, int32_t, b_abs, (int32_t v));
GUEST_BIOS_FN(a0, 0f, int32_t, b_labs, (int32_t v));
GUEST_BIOS_FN(a0, 10, int32_t, b_atoi, (const char *s));
GUEST_BIOS_FN(a0, 11, int32_t, b_atol, (const char *s));
GUEST_BIOS_FN(a0, 12, char *, b_atob, (const char *s, int32_t *dst));
GUEST_BIOS_FN(a0, 15, char *, b_strcat, (char *dst, const char *src));
GUEST_BIOS_FN(a0, 16, char *, b_strncat, (char *dst, const char *src, uint32_t n));
GUEST_BIOS_FN(a0, 17, int32_t, b_strcmp, (const char *a, const char *b));
GUEST_BIOS_FN(a0, 18, int32_t, b_strncmp, (const char *a, const char *b, uint32_t n));
GUEST_BIOS_FN(a0, 19, char *, b_strcpy, (char *dst, const char *src));
GUEST_BIOS_FN(a0, 1a, char *, b_strncpy, (char *dst, const char *src, uint32_t n));
GUEST_BIOS_FN(a0, 1b, uint32_t, b_strlen, (const char *s));
GUEST_BIOS_FN(a0, 1c, char *, b_index, (const char *s, int c));
GUEST_BIOS_FN(a0, 1d, char *, b_rindex, (const char *s, int c));
GUEST_BIOS_FN(a0, 1e, char *, b_strchr, (const char *s, int c));
GUEST_BIOS_FN(a0, 1f, char *, b_strrchr, (const char *s, int c));
GUEST_BIOS_FN(a0, 23, char *, b_strtok, (char *s, const char *list));
GUEST_BIOS_FN(a0, 25, int, b_toupper, (int c));
GUEST_BIOS_FN(a0, 26, int, b_tolower, (int c));
GUEST_BIOS_FN(a0, 27, const void *, b_bcopy, (const void *src, void *dst, uint32_t n));
GUEST_BIOS_FN(a0, 28, void *, b_bzero, (void *dst, uint32_t n));
GUEST_BIOS_FN(a0, 2a, void *, b_memcpy, (void *dst, const void *src, uint32_t n));
GUEST_BIOS_FN(a0, 2b, void *, b_memset, (void *dst, int c, uint32_t n));
GUEST_BIOS_FN(a0, 2d, int32_t, b_memcmp, (const void *a, const void *b, uint32_t n));
GUEST_BIOS_FN(a0, 2e, void *, b_memchr, (const void *s, int c, uint32_t n));
GUEST_BIOS_FN(a0, 2f, int, b_rand, (void));
GUEST_BIOS_FN(a0, 30, void, b_srand, (uint32_t seed));
GUEST_BIOS_FN(a0, 33, void *, b_malloc, (uint32_t size));
GUEST_BIOS_FN(a0, 9f, void, b_set_mem, (uint32_t megabytes));
GUEST_BIOS_FN(a0, b4, uint32_t, b_get_system_info, (uint32_t index));
GUEST_BIOS_FN(b0, 08, uint32_t, b_open_event, (uint32_t cls, uint32_t spec, uint32_t mode, void *func));
GUEST_BIOS_FN(b0, 09, int, b_close_event, (uint32_t ev));
GUEST_BIOS_FN(a0, 9d, void, b_get_conf, (uint32_t *evcb, uint32_t *tcb, uint32_t *stack));
GUEST_BIOS_FN(b0, 51, uint32_t, b_krom2_raw_add, (uint32_t code));

typedef struct {
  const char *s;
  int base;
  int32_t value;
  int32_t end; /* offset of the end pointer from s */
} NumCase;

static const NumCase kStrtol[] = {
    {"  -0x1F!", 0, -31, 7},  {"017", 0, 17, 3},   {"017", 8, 15, 3},      {"+5", 10, 0, 0},
    {"0b101", 10, 5, 5},      {"o17", 10, 15, 3},  {"0o17", 10, 0, 1},     {"zz", 36, 1295, 2},
    {"12a", 99, 12, 2},       {"\t\n 42", 10, 42, 5}, {"0b11", 16, 3, 4},  {"abc", 10, 0, 0},
    {"-", 10, 0, 1},
};
static const NumCase kStrtoul[] = {
    {"-5", 10, 0, 0}, {"FFFFFFFF", 16, -1, 8}, {"0x10", 10, 16, 4}, {" 7", 10, 7, 2},
};
static const NumCase kAtoi[] = {
    {"010", 10, 8, 0}, {"0x10", 10, 16, 0}, {"0b11", 10, 3, 0}, {"-12", 10, -12, 0},
    {"+3", 10, 0, 0},  {"  77", 10, 77, 0}, {"019", 10, 1, 0},  {"o7", 10, 0, 0},
};

static void check_numbers(const char *name, const NumCase *c, int n, int which) {
  for (int i = 0; i < n; i++) {
    char *end = (char *)0x12345678u;
    int32_t v = which == 0 ? b_strtol(c[i].s, &end, c[i].base)
                : which == 1 ? (int32_t)b_strtoul(c[i].s, &end, c[i].base)
                             : b_atoi(c[i].s);
    int ok = v == c[i].value && (which == 2 || end == c[i].s + c[i].end);
    if (which == 2) ok &= b_atol(c[i].s) == v;
    if (ok) continue;
    guest_fail_begin(name);
    guest_puts(" \"");
    guest_puts(c[i].s);
    guest_puts("\" got=");
    guest_print_dec(v);
    guest_puts(" end=");
    guest_print_dec((int32_t)(end - c[i].s));
    guest_putc('\n');
  }
}

typedef struct {
  const char *a, *b;
  int32_t n; /* -1: strcmp */
  int32_t want;
} CmpCase;

static const CmpCase kCompares[] = {
    {"abc", "abd", -1, -1}, {"b", "a", -1, 1},    {"\x80", "\x01", -1, -129}, {"abc", "abc", -1, 0},
    {"", "a", -1, -97},     {0, "a", -1, -1},     {"a", 0, -1, 1},           {0, 0, -1, 0},
    {"abcx", "abcy", 3, 0}, {"ab", "ac", 2, -1},  {"\xff", "a", 1, -98},     {"a", "b", 0, 0},
};

static void test_compares(void) {
  for (unsigned i = 0; i < sizeof kCompares / sizeof kCompares[0]; i++) {
    const CmpCase *c = &kCompares[i];
    int32_t got = c->n < 0 ? b_strcmp(c->a, c->b) : b_strncmp(c->a, c->b, (uint32_t)c->n);
    if (got == c->want) continue;
    guest_fail_begin("string_compare");
    guest_puts(" row=");
    guest_print_dec((int32_t)i);
    guest_puts(" got=");
    guest_print_dec(got);
    guest_putc('\n');
  }
  guest_pass("string_compares");
}

static uint8_t s_a[16], s_b[16];

static void test_memory(void) {
  for (int i = 0; i < 16; i++) s_b[i] = (uint8_t)(i + 1);
  guest_check("memcpy_returns_dst", b_memcpy(s_a, s_b, 16) == s_a && s_a[15] == 16);
  const uint32_t word0 = guest_read32(0x80000000u);
  guest_check("memcpy_refuses_null_dst", b_memcpy(0, s_b, 4) == 0 && guest_read32(0x80000000u) == word0);
  guest_check("memcpy_refuses_huge_length", b_memcpy(s_a, s_b, 0x80000000u) == s_a);
  guest_check("memset_returns_dst", b_memset(s_a, 0x5A, 4) == s_a && s_a[3] == 0x5A && s_a[4] == 5);
  guest_check("memset_zero_length_returns_0", b_memset(s_a, 0, 0) == 0 && s_a[0] == 0x5A);
  guest_check("memset_huge_length_returns_0", b_memset(s_a, 0, 0x80000000u) == 0 && s_a[0] == 0x5A);
  guest_check("bzero_returns_dst", b_bzero(s_a, 2) == s_a && s_a[1] == 0 && s_a[2] == 0x5A);
  guest_check("bzero_zero_length_returns_0", b_bzero(s_a, 0) == 0);
  guest_check("bcopy_returns_src", b_bcopy(s_b, s_a, 3) == s_b && s_a[2] == 3);
  guest_check("bcopy_refuses_null_src", b_bcopy(0, s_a, 3) == 0 && s_a[0] == 1 && s_a[1] == 2 && s_a[2] == 3);
  guest_check_eq("memcmp_null_is_0", (uint32_t)b_memcmp(0, s_b, 4), 0);
  guest_check("memchr_refuses_huge_length", b_memchr(s_b, 3, 0x80000000u) == 0);
  guest_check("memchr_finds", b_memchr(s_b, 3, 16) == &s_b[2]);
  static const char kText[] = "abc";
  guest_check("strchr_nul_is_end", b_strchr(kText, 0) == kText + 3);
}

static int same_text(const char *a, const char *b) {
  if (!a || !b) return a == b;
  while (*a && *a == *b) a++, b++;
  return *a == *b;
}

/* The copy and scan functions: the destination comes back, a null string
   on either side is refused with 0 (strlen of null is 0), strncpy pads a
   short source with zeros and leaves a long one unterminated, and index,
   rindex, strchr and strrchr give addresses, the end of the string for
   character 0. */
static void test_string_copies_and_scans(void) {
  char buf[8];
  for (int i = 0; i < 8; i++) buf[i] = 'x';
  int ok = b_strcpy(buf, "ab") == buf && same_text(buf, "ab");
  ok &= b_strcpy(0, "ab") == 0 && b_strcpy(buf, 0) == 0;
  ok &= b_strcat(buf, "cd") == buf && same_text(buf, "abcd");
  ok &= b_strcat(0, "cd") == 0 && b_strcat(buf, 0) == 0 && same_text(buf, "abcd");
  ok &= b_strncat(buf, "efgh", 2) == buf && same_text(buf, "abcdef") && buf[7] == 'x';
  ok &= b_strncat(0, "e", 1) == 0 && b_strncat(buf, 0, 1) == 0;
  guest_check("strcpy_strcat_return_dst_and_refuse_null", ok);
  for (int i = 0; i < 8; i++) buf[i] = 'x';
  ok = b_strncpy(buf, "abc", 2) == buf && buf[0] == 'a' && buf[1] == 'b' && buf[2] == 'x';
  ok &= b_strncpy(buf, "a", 4) == buf && buf[0] == 'a' && buf[1] == 0 && buf[3] == 0 && buf[4] == 'x';
  ok &= b_strncpy(0, "a", 4) == 0 && b_strncpy(buf, 0, 4) == 0;
  guest_check("strncpy_pads_short_and_leaves_long_unterminated", ok);
  guest_check("strlen_of_null_is_0", b_strlen(0) == 0 && b_strlen("abc") == 3);
  static const char kScan[] = "abcab";
  static const struct {
    int which; /* 0 index, 1 rindex, 2 strchr, 3 strrchr */
    int c;
    int at;    /* offset into kScan, -1: 0 */
  } kScans[] = {
      {0, 'b', 1}, {1, 'b', 4}, {2, 'b', 1}, {3, 'b', 4}, {0, 0, 5},   {1, 0, 5},
      {3, 0, 5},   {0, 'z', -1}, {1, 'z', -1}, {2, 'c', 2}, {3, 'a', 3},
  };
  ok = 1;
  for (unsigned i = 0; i < sizeof kScans / sizeof kScans[0]; i++) {
    const int c = kScans[i].c;
    const char *got = kScans[i].which == 0 ? b_index(kScan, c)
                      : kScans[i].which == 1 ? b_rindex(kScan, c)
                      : kScans[i].which == 2 ? b_strchr(kScan, c)
                                             : b_strrchr(kScan, c);
    ok &= got == (kScans[i].at < 0 ? 0 : kScan + kScans[i].at);
  }
  ok &= b_index(0, 'a') == 0 && b_rindex(0, 'a') == 0;
  guest_check("index_rindex_give_addresses", ok);
}

static void test_characters_and_numbers(void) {
  static const struct { int c, digit, upper, lower; } kChars[] = {
      {'7', 7, '7', '7'},         {'z', 35, 'Z', 'z'},   {'Z', 35, 'Z', 'z'},
      {'!', 9999999, '!', '!'},   {0x137, 7, '7', '7'},  {0x161, 10, 'A', 'a'},
      {0x141, 10, 'A', 'a'},      {'{', 9999999, '{', '{'},
  };
  int ok = 1;
  for (unsigned i = 0; i < sizeof kChars / sizeof kChars[0]; i++)
    ok &= b_todigit(kChars[i].c) == kChars[i].digit && b_toupper(kChars[i].c) == kChars[i].upper &&
          b_tolower(kChars[i].c) == kChars[i].lower;
  guest_check("todigit_toupper_tolower_low_byte", ok);
  check_numbers("strtol", kStrtol, sizeof kStrtol / sizeof kStrtol[0], 0);
  check_numbers("strtoul", kStrtoul, sizeof kStrtoul / sizeof kStrtoul[0], 1);
  check_numbers("atoi", kAtoi, sizeof kAtoi / sizeof kAtoi[0], 2);
  guest_pass("number_parsers");
  static const char kNum[] = "123x";
  int32_t n = 0;
  guest_check("atob_returns_end", b_atob(kNum, &n) == kNum + 3 && n == 123);
  guest_check("abs_labs_32_bit", b_abs(-5) == 5 && b_labs(-5) == 5 && b_abs(7) == 7 &&
                                     b_abs((int32_t)0x80000000u) == (int32_t)0x80000000u);
  b_srand(1);
  int r0 = b_rand(), r1 = b_rand(), r2 = b_rand();
  guest_check("rand_sequence", r0 == 0x41C6 && r1 == 0x167E && r2 == 0x2781);
}

/* strtok splits a copy of the first call's string: the caller's text stays
   whole and no fragment points into it. A leading separator gives an empty
   fragment; a list of one character also skips the separators after each
   cut, a list of several does not. */
static void test_strtok(void) {
  static const struct {
    const char *text, *list;
    const char *want[7]; /* the fragments, then 0 */
  } kCases[] = {
      {",,TEXT,,,END", ",", {"", "TEXT", "END", 0}},
      {",,TEXT,,,END", ",.", {"", "", "TEXT", "", "", "END", 0}},
      {"a b", " ", {"a", "b", 0}},
      {"a, b", ", ", {"a", "", "b", 0}},
      {"", ",", {0}},
      {"x,", ",", {"x", 0}},
  };
  for (unsigned i = 0; i < sizeof kCases / sizeof kCases[0]; i++) {
    char text[16];
    unsigned len = 0;
    while ((text[len] = kCases[i].text[len]) != 0) len++;
    int ok = 1;
    for (unsigned k = 0; k < 7; k++) {
      char *got = b_strtok(k == 0 ? text : 0, kCases[i].list);
      ok &= same_text(got, kCases[i].want[k]) && (!got || got < text || got > text + len);
      if (!kCases[i].want[k]) break;
    }
    ok &= same_text(text, kCases[i].text);
    if (ok) continue;
    guest_fail_begin("strtok");
    guest_puts(" row=");
    guest_print_dec((int32_t)i);
    guest_putc('\n');
  }
  char first[] = "one two";
  b_strtok(first, " ");
  char second[] = "three";
  b_strtok(second, " ");
  guest_check("strtok_further_call_after_end_is_0", b_strtok(0, " ") == 0);
  guest_pass("strtok_fragments");
}

/* SetMem: the RAM size register's bank bits and the size word at 0x60;
   sizes other than 2 and 8 change neither. */
static void test_set_mem(void) {
  static const struct { uint32_t mb, reg, word; } kSizes[] = {
      {2, 0x888, 2}, {4, 0x888, 2}, {8, 0xB88, 8}, {0, 0xB88, 8},
  };
  int ok = 1;
  for (unsigned i = 0; i < sizeof kSizes / sizeof kSizes[0]; i++) {
    b_set_mem(kSizes[i].mb);
    ok &= (guest_read32(0xBF801060u) & 0xFFFu) == kSizes[i].reg && guest_read32(0x80000060u) == kSizes[i].word;
  }
  guest_check("set_mem_ram_size", ok);
  guest_write32(0x80000060u, 2);
}

/* GetSystemInfo: the ROM header's date and console type, the address of
   its version text, the RAM size in KB, fixed halfwords, 0 past the end. */
static void test_system_info(void) {
  static const uint32_t kWant[0x11] = {0, 0, 0xBFC00108u, 0, 0, 2048, 0, 0x400, 0, 0x200, 0, 0, 1, 1, 1, 0, 0};
  int ok = b_get_system_info(0) == guest_read32(0xBFC00100u) && b_get_system_info(1) == guest_read32(0xBFC00104u);
  for (uint32_t i = 2; i < 0x11; i++) ok &= b_get_system_info(i) == kWant[i];
  ok &= b_get_system_info(0xFFFFFFFFu) == 0;
  guest_check("get_system_info_answers", ok);
}

/* The kernel's own CD events hold the first five event blocks: class
   F0000003h, specs 10h, 20h, 40h, 80h, 8000h, enabled; a program's first
   event is the sixth block. */
static void test_kernel_cd_events(void) {
  static const uint32_t kSpecs[5] = {0x10, 0x20, 0x40, 0x80, 0x8000};
  const uint32_t base = guest_read32(0x80000120u);
  int ok = guest_read32(0x80000124u) == 16 * 0x1C;
  for (uint32_t i = 0; i < 5; i++) {
    const uint32_t b = (base & 0x1FFFFFFFu) | 0x80000000u;
    ok &= guest_read32(b + i * 0x1C) == 0xF0000003u && guest_read32(b + i * 0x1C + 4) == 0x2000 &&
          guest_read32(b + i * 0x1C + 8) == kSpecs[i] && guest_read32(b + i * 0x1C + 12) == 0x2000;
  }
  guest_check("kernel_cd_events_in_first_blocks", ok);
  const uint32_t ev = b_open_event(0xF3000000u, 1, 0x2000, 0);
  guest_check_eq("first_program_event_is_sixth_block", ev, 0xF1000005u);
  b_close_event(ev);
}

/* Games change the configuration without SetConf: the address of the
   configuration words comes from the immediates of GetConf's first two
   instructions (LUI, then LW of the third word), less 8; they store the
   TCB count, the EvCB count and the stack top there. GetConf then reports
   what they wrote. */
static void test_conf_without_set_conf(void) {
  uint32_t ev = 0, tcb = 0, stack = 0;
  b_get_conf(&ev, &tcb, &stack);
  const uint32_t fn = guest_read32(0x80000200u + 0x9D * 4);
  const uint32_t msw = *(volatile uint16_t *)fn;
  const int32_t lsw = *(volatile int16_t *)(fn + 4);
  const uint32_t at = (msw << 16) - 8 + (uint32_t)lsw;
  guest_check("get_conf_opens_with_lui_lw", (guest_read32(fn) >> 26) == 0x0F && (guest_read32(fn + 4) >> 26) == 0x23);
  guest_write32(at, 7);
  guest_write32(at + 4, 9);
  guest_write32(at + 8, 0x801FFFF0u);
  uint32_t ev2 = 0, tcb2 = 0, stack2 = 0;
  b_get_conf(&ev2, &tcb2, &stack2);
  guest_check("get_conf_reports_words_written_by_games", ev2 == 9 && tcb2 == 7 && stack2 == 0x801FFFF0u);
  b_get_conf(0, 0, 0); /* null destinations are skipped */
  guest_write32(at, tcb);
  guest_write32(at + 4, ev);
  guest_write32(at + 8, stack);
}

/* Krom2RawAdd: a ROM address for the codes of the two Shift-JIS character
   sets (this ROM's bitmaps are blank), -1 for any other code. */
static void test_krom2_raw_add(void) {
  static const uint32_t kValid[] = {0x8140, 0x84BE, 0x889F, 0x9872, 0x1824F};
  static const uint32_t kInvalid[] = {0x813F, 0x84BF, 0x889E, 0x9873, 0x41};
  int ok = 1;
  for (unsigned i = 0; i < 5; i++) {
    const uint32_t at = b_krom2_raw_add(kValid[i]);
    ok &= (at & 0x1FF80000u) == 0x1FC00000u;
    for (uint32_t b = 0; ok && b < 30; b++) ok &= *(volatile uint8_t *)(at + b) == 0;
    ok &= b_krom2_raw_add(kInvalid[i]) == 0xFFFFFFFFu;
  }
  guest_check("krom2_raw_add_codes", ok);
}

int main(void) {
  /* Nothing calls InitHeap at boot: until the program does, malloc fails. */
  guest_check("malloc_fails_before_init_heap", b_malloc(16) == 0);
  test_set_mem();
  test_krom2_raw_add();
  test_conf_without_set_conf();
  test_kernel_cd_events();
  test_system_info();
  test_compares();
  test_memory();
  test_string_copies_and_scans();
  test_characters_and_numbers();
  test_strtok();
  return 0;
}
