/*
 * The BIOS's memory card files through "bu00:" and "bu10:". Run twice on
 * the same card folder:
 *   first run (no file KEEP on card 1): create a one-block file with the
 *   block-count access mode, write two sectors, read them back, lseek,
 *   the alignment and already-exists errors, firstfile, rename, a
 *   two-block KEEP file with a sector in each block, erase of the renamed
 *   file; the host then checks the card file's frames and data;
 *   second run: KEEP reads back and is the only file left.
 * Both runs: _card_read of sector 0 with its status and completion events
 * (new card, then done after _new_card), _card_write of the write-test
 * sector the same way (and the flag gone after it), _card_info and _card_load with
 * theirs, a read in asynchronous mode with its events, "*" taken literally
 * by open and erase, a file with a name of the full 20 characters,
 * and card 2, given a file whose chain of blocks loops back on itself
 * (its two directory frames written sector by sector, then read again by
 * _card_load): opening that file fails with error 10h instead of hanging;
 * then card 2 is formatted, its header blanked for _card_load to report it
 * unformatted, and formatted again. The run needs nothing prepared on
 * either card.
 */
#include "guest/tests/bios_calls.h"

static uint8_t s_a[256], s_b[256], s_got[256];
static bios_direntry s_de;

static void pattern(uint8_t *p, uint32_t n, uint8_t seed) {
  for (uint32_t i = 0; i < n; i++) p[i] = (uint8_t)(seed + i * 7);
}

/* A directory frame of card 2 with its check byte, written as sector n. */
static int write_dir_frame(uint32_t n, uint8_t state, uint32_t size, uint16_t next, const char *name) {
  static uint8_t f[128];
  memset(f, 0, sizeof f);
  f[0] = state;
  f[4] = (uint8_t)size;
  f[5] = (uint8_t)(size >> 8);
  f[6] = (uint8_t)(size >> 16);
  f[8] = (uint8_t)next;
  f[9] = (uint8_t)(next >> 8);
  for (int i = 0; name && name[i]; i++) f[10 + i] = (uint8_t)name[i];
  uint8_t x = 0;
  for (int i = 0; i < 127; i++) x ^= f[i];
  f[127] = x;
  return bios_card_write(0x10, n, f);
}

static void first_run(void) {
  int fd = bios_open("bu00:BESLES-99999TEST", 0x200u | (1u << 16) | 3u);
  check("create", fd >= 0);
  check_eq("write_two_sectors", (uint32_t)bios_write(fd, s_a, 256), 256);
  bios_close(fd);
  fd = bios_open("bu00:BESLES-99999TEST", 1);
  check("open_existing", fd >= 0);
  check_eq("read_two_sectors", (uint32_t)bios_read(fd, s_got, 256), 256);
  guest_check_mem("read_back", s_got, s_a, 256);
  check_eq("lseek_sector", (uint32_t)bios_lseek(fd, 128, 0), 128);
  check_eq("read_second_sector", (uint32_t)bios_read(fd, s_got, 128), 128);
  guest_check_mem("read_second_back", s_got, s_a + 128, 128);
  check_eq("unaligned_read_fails", (uint32_t)bios_read(fd, s_got, 100), 0xFFFFFFFFu);
  check_eq("unaligned_error", (uint32_t)bios_get_error(fd), 0x16);
  uint32_t fcb = *(volatile uint32_t *)0x80000140u + (uint32_t)fd * 0x2Cu;
  bios_card_clear_error((void *)fcb);
  check_eq("a6f_clears_error", (uint32_t)bios_get_error(fd), 0);
  bios_close(fd);
  check_eq("create_existing_fails", (uint32_t)bios_open("bu00:BESLES-99999TEST", 0x200u | (1u << 16) | 3u),
           0xFFFFFFFFu);
  check_eq("exists_errno", (uint32_t)bios_get_errno(), 0x11);
  check_eq("too_many_blocks", (uint32_t)bios_open("bu00:HUGE", 0x200u | (15u << 16) | 3u), 0xFFFFFFFFu);
  check_eq("no_blocks_errno", (uint32_t)bios_get_errno(), 0x1C);

  bios_direntry *d = bios_firstfile("bu00:BES*", &s_de);
  check("firstfile_finds", d && memcmp(d->name, "BESLES-99999TEST", 17) == 0);
  check("firstfile_entry", d && d->size == 8192 && d->attr == 0x50);
  check("nextfile_none", bios_nextfile(&s_de) == 0);

  check_eq("rename", (uint32_t)bios_rename("bu00:BESLES-99999TEST", "bu00:BESLES-99999RENAMED"), 1);
  check_eq("old_name_gone", (uint32_t)bios_open("bu00:BESLES-99999TEST", 1), 0xFFFFFFFFu);
  check_eq("old_name_errno", (uint32_t)bios_get_errno(), 0x02);
  fd = bios_open("bu00:BESLES-99999RENAMED", 1);
  check("new_name_opens", fd >= 0);
  bios_read(fd, s_got, 128);
  guest_check_mem("renamed_keeps_data", s_got, s_a, 128);
  bios_close(fd);

  fd = bios_open("bu00:KEEP", 0x200u | (2u << 16) | 3u);
  check("create_two_blocks", fd >= 0);
  check_eq("write_block1", (uint32_t)bios_write(fd, s_b, 128), 128);
  bios_lseek(fd, 8192, 0);
  check_eq("write_block2", (uint32_t)bios_write(fd, s_b + 128, 128), 128);
  bios_close(fd);

  check_eq("erase", (uint32_t)bios_erase("bu00:BESLES-99999RENAMED"), 1);
  check("erased_not_listed", bios_firstfile("bu00:BES*", &s_de) == 0);
  bios_set_card_find_mode(1);
  check("find_mode_lists_deleted", bios_firstfile("bu00:BES*", &s_de) && s_de.attr == 0xA0);
  bios_set_card_find_mode(0);
  check_eq("undelete", (uint32_t)bios_undelete("bu00:BESLES-99999RENAMED"), 1);
  fd = bios_open("bu00:BESLES-99999RENAMED", 1);
  check("undeleted_opens", fd >= 0 && bios_read(fd, s_got, 128) == 128 && memcmp(s_got, s_a, 128) == 0);
  bios_close(fd);
  check_eq("erase_again", (uint32_t)bios_erase("bu00:BESLES-99999RENAMED"), 1);
  check_eq("erase_missing", (uint32_t)bios_erase("bu00:NOSUCHFILE"), 0);
  check_eq("erase_missing_errno", (uint32_t)bios_get_errno(), 0x02);
  guest_puts("PASS first_run\n");
}

static void second_run(void) {
  int fd = bios_open("bu00:KEEP", 1);
  check("second_open", fd >= 0);
  check_eq("second_read1", (uint32_t)bios_read(fd, s_got, 128), 128);
  guest_check_mem("second_block1", s_got, s_b, 128);
  bios_lseek(fd, 8192, 0);
  check_eq("second_read2", (uint32_t)bios_read(fd, s_got, 128), 128);
  guest_check_mem("second_block2", s_got, s_b + 128, 128);
  bios_close(fd);
  int n = 0;
  for (bios_direntry *d = bios_firstfile("bu00:*", &s_de); d && n < 20; d = bios_nextfile(&s_de)) n++;
  check_eq("second_only_keep", (uint32_t)n, 1);
  check("second_keep_size", bios_firstfile("bu00:KEEP", &s_de) && s_de.size == 16384);
  guest_puts("PASS second_run\n");
}

int main(void) {
  pattern(s_a, 256, 0x10);
  pattern(s_b, 256, 0x80);
  bios_init_card(1);
  bios_start_card();
  bios_bu_init();

  /* A card just inserted reports itself as new until a program
     acknowledges it with _new_card. */
  uint32_t ev_new = bios_open_event(0xF0000011u, 0x2000, 0x2000, 0);
  uint32_t ev_ok = bios_open_event(0xF0000011u, 0x4, 0x2000, 0);
  bios_enable_event(ev_new);
  bios_enable_event(ev_ok);
  check_eq("card_read_started", (uint32_t)bios_card_read(0x00, 0, s_got), 1);
  check_eq("card_status_new", (uint32_t)bios_card_status(0), 0x21);
  check("card_event_new", bios_test_event(ev_new) == 1 && bios_test_event(ev_ok) == 0);
  bios_new_card();
  check_eq("card_read_acknowledged", (uint32_t)bios_card_read(0x00, 0, s_got), 1);
  check_eq("card_status_ready", (uint32_t)bios_card_status(0), 0x01);
  check("card_event_done", bios_test_event(ev_ok) == 1);
  check("card_read_sector0", s_got[0] == 'M' && s_got[1] == 'C');
  /* Reads leave the flag set; a write meets it too and fails the same
     way unless _new_card came first. That write clears the flag, so the
     next read needs no _new_card. (Sector 3Fh is the write-test frame,
     a copy of sector 0.) */
  check_eq("card_write_started", (uint32_t)bios_card_write(0x00, 0x3F, s_got), 1);
  check_eq("card_write_status_new", (uint32_t)bios_card_status(0), 0x21);
  check("card_write_event_new", bios_test_event(ev_new) == 1 && bios_test_event(ev_ok) == 0);
  bios_new_card();
  check_eq("card_write_acknowledged", (uint32_t)bios_card_write(0x00, 0x3F, s_got), 1);
  check_eq("card_write_status_ready", (uint32_t)bios_card_status(0), 0x01);
  check("card_write_event_done", bios_test_event(ev_ok) == 1);
  check_eq("card_read_after_write", (uint32_t)bios_card_read(0x00, 0, s_got), 1);
  check_eq("card_read_after_write_status", (uint32_t)bios_card_status(0), 0x01);
  /* Sector 400h, one past the card, is taken (the card then refuses it);
     401h is not. */
  check_eq("card_read_sector_400h_started", (uint32_t)bios_card_read(0x00, 0x400, s_got), 1);
  check_eq("card_read_sector_400h_fails", (uint32_t)bios_card_status(0), 0x21);
  check_eq("card_read_sector_401h_refused", (uint32_t)bios_card_read(0x00, 0x401, s_got), 0);

  if (bios_firstfile("bu00:KEEP", &s_de)) second_run();
  else first_run();

  /* _card_info and _card_load report through the card events. */
  uint32_t sw_ok = bios_open_event(0xF4000001u, 0x4, 0x2000, 0);
  bios_enable_event(sw_ok);
  bios_new_card();
  check_eq("card_info_started", (uint32_t)bios_card_info(0x00), 1);
  check("card_info_done", bios_test_event(sw_ok) == 1);
  check_eq("card_load_started", (uint32_t)bios_card_load(0x00), 1);
  check("card_load_done", bios_test_event(sw_ok) == 1);
  check("card_listing_after_load", bios_firstfile("bu00:KEEP", &s_de) != 0);

  /* Asynchronous mode: the transfer completes before read returns and is
     reported through the file's event and the card event. */
  int afd = bios_open("bu00:KEEP", 0x8001u);
  check("open_async", afd >= 0);
  uint32_t file_ev = bios_open_event((uint32_t)afd, 0x4, 0x2000, 0);
  bios_enable_event(file_ev);
  check_eq("async_read", (uint32_t)bios_read(afd, s_got, 128), 128);
  check("async_read_events", bios_test_event(file_ev) == 1 && bios_test_event(sw_ok) == 1);
  guest_check_mem("async_read_data", s_got, s_b, 128);
  bios_close(afd);

  /* Only firstfile/nextfile take "*"; open and erase compare it as a
     character, while "?" still stands for one. */
  check_eq("open_star_not_wildcard", (uint32_t)bios_open("bu00:KE*", 1), 0xFFFFFFFFu);
  check_eq("open_star_errno", (uint32_t)bios_get_errno(), 0x02);
  check_eq("erase_star_not_wildcard", (uint32_t)bios_erase("bu00:*"), 0);
  afd = bios_open("bu00:KE?P", 1);
  check("open_question_mark_wildcard", afd >= 0);
  bios_close(afd);

  /* A 20-character name fills the whole name field of the entry. */
  int fd = bios_open("bu00:BESLES-00000ABCDEFGH", 0x200u | (1u << 16) | 3u);
  check("create_20_char_name", fd >= 0);
  bios_close(fd);
  check("firstfile_20_char_name", bios_firstfile("bu00:BESLES-00000*", &s_de) &&
                                      memcmp(s_de.name, "BESLES-00000ABCDEFGH", 20) == 0 && s_de.size == 8192);
  check_eq("erase_20_char_name", (uint32_t)bios_erase("bu00:BESLES-00000ABCDEFGH"), 1);

  /* LOOP: block 1 (first, 16 KB) names block 2 as its next, and block 2
     (a middle block) names block 1 again. */
  bios_new_card();
  check_eq("looping_chain_frame1_written", (uint32_t)write_dir_frame(1, 0x51, 0x4000, 1, "LOOP"), 1);
  check_eq("looping_chain_frame2_written", (uint32_t)write_dir_frame(2, 0x52, 0, 0, 0), 1);
  check_eq("looping_chain_card_load", (uint32_t)bios_card_load(0x10), 1);
  check("looping_chain_card_load_done", bios_test_event(sw_ok) == 1);
  check_eq("looping_chain_open_fails", (uint32_t)bios_open("bu10:LOOP", 1), 0xFFFFFFFFu);
  check_eq("looping_chain_errno", (uint32_t)bios_get_errno(), 0x10);
  check("looping_chain_listed", bios_firstfile("bu10:L*", &s_de) != 0);
  check_eq("bad_port", (uint32_t)bios_open("bu20:X", 1), 0xFFFFFFFFu);
  check_eq("bad_port_errno", (uint32_t)bios_get_errno(), 0x06);
  check_eq("rename_across_cards_fails", (uint32_t)bios_rename("bu00:KEEP", "bu10:KEEP"), 0);
  check_eq("rename_across_errno", (uint32_t)bios_get_errno(), 0x12);

  /* Formatting card 2 leaves an empty card (the host checks its file). */
  check_eq("format_card2", (uint32_t)bios_format("bu10:"), 1);
  check("format_emptied_card2", bios_firstfile("bu10:*", &s_de) == 0);
  check_eq("format_loop_gone", (uint32_t)bios_open("bu10:LOOP", 1), 0xFFFFFFFFu);
  check_eq("format_loop_gone_errno", (uint32_t)bios_get_errno(), 0x02);

  /* _card_load of a card whose sector 0 lost its "MC" header reports it
     unformatted (2000h), apart from a failed read (8000h); formatting
     again leaves card 2 as the host expects it. */
  uint32_t sw_unformatted = bios_open_event(0xF4000001u, 0x2000, 0x2000, 0);
  uint32_t sw_error = bios_open_event(0xF4000001u, 0x8000, 0x2000, 0);
  bios_enable_event(sw_unformatted);
  bios_enable_event(sw_error);
  static uint8_t s_blank[128];
  bios_new_card();
  check_eq("blank_sector0_written", (uint32_t)bios_card_write(0x10, 0, s_blank), 1);
  check_eq("card_load_unformatted_started", (uint32_t)bios_card_load(0x10), 1);
  check("card_load_unformatted_event", bios_test_event(sw_unformatted) == 1 && bios_test_event(sw_error) == 0 &&
                                           bios_test_event(sw_ok) == 0);
  check_eq("format_card2_again", (uint32_t)bios_format("bu10:"), 1);
  return 0;
}
