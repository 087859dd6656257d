// The BIOS device half's pure logic compiled for the host: the ISO-9660
// reader on a disc from the repo's disc writer (and on hand-broken
// directories), the memory card file system's directory frames and block
// chains, and the SYSTEM.CNF parser.
#include "bios/dev/iso9660.h"
#include "bios/dev/mcfs.h"
#include "bios/dev/syscnf.h"
#include "tools/testdisc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A disc image held in memory, with the sectors' user bytes back to back, so sector n starts at
// byte n * 2048. The ISO tests hand it to the reader as the opaque context of disc_read, and break
// it by editing or shortening user directly. The count of reads lets a test put a limit on how far
// a directory walk may go.
struct Disc {
  std::vector<uint8_t> user;  // 2048 bytes per sector
  uint32_t reads = 0;
};

// Read callback for the ISO functions: 1 with one sector copied to buf, or 0 when the sector ends
// past the image. Refused reads are counted too, since the counter moves before the range test.
int disc_read(void* ctx, uint32_t lba, uint8_t* buf) {
  Disc* d = static_cast<Disc*>(ctx);
  d->reads++;
  // The product needs 64 bits: sector 0x00FFFFFF, used below, gives 0x1000000 * 2048 = 2^35, which
  // would wrap to 0 in 32 bits and pass the test.
  if ((uint64_t)(lba + 1) * ISO_SECTOR_BYTES > d->user.size()) return 0;
  std::memcpy(buf, d->user.data() + (size_t)lba * ISO_SECTOR_BYTES, ISO_SECTOR_BYTES);
  return 1;
}

// Builds a raw track and keeps only each sector's user bytes. The three files differ in size and
// fill byte, so a lookup that lands on the wrong one shows up in either. Build errors use EXPECT
// because ASSERT cannot be used in a function that returns a value.
Disc make_disc() {
  TestdiscLayout layout;
  layout.boot_name = "PSX.EXE";
  layout.files.push_back({"PSX.EXE", std::vector<uint8_t>(3000, 0x11)});
  layout.files.push_back({"NAME.BIN", std::vector<uint8_t>(5000, 0x22)});
  layout.files.push_back({"SUB/INNER.DAT", std::vector<uint8_t>(10, 0x33)});
  std::vector<uint8_t> raw;
  std::string err;
  EXPECT_TRUE(testdisc_build_data_track(layout, &raw, &err)) << err;
  Disc d;
  for (size_t s = 0; s + kSectorRawBytes <= raw.size(); s += kSectorRawBytes)
    d.user.insert(d.user.end(), raw.begin() + s + kSectorForm1DataOffset,
                  raw.begin() + s + kSectorForm1DataOffset + kSectorUserBytes);
  return d;
}

TEST(BiosIso, FindsFilesByTheNamesProgramsUse) {
  Disc d = make_disc();
  uint8_t buf[ISO_SECTOR_BYTES];
  iso_entry root, e;
  ASSERT_EQ(iso_read_root(disc_read, &d, buf, &root), ISO_OK);
  struct Case {
    const char* path;
    int result;
    uint32_t size;
  } cases[] = {
      {"\\NAME.BIN;1", ISO_OK, 5000}, {"NAME.BIN", ISO_OK, 5000},     {"\\name.bin;1", ISO_OK, 5000},
      {"/SUB/INNER.DAT;1", ISO_OK, 10}, {"\\SUB\\INNER.DAT", ISO_OK, 10}, {"\\N?ME.BIN;1", ISO_OK, 5000},
      {"\\NAME.BIN;2", ISO_NOT_FOUND, 0}, {"\\NAME.BI", ISO_NOT_FOUND, 0}, {"\\MISSING.BIN;1", ISO_NOT_FOUND, 0},
      {"\\NAME.BIN\\X", ISO_NOT_FOUND, 0},
  };
  // The entry is compared only after a hit; a failed lookup promises nothing about e.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_EQ(iso_find(disc_read, &d, buf, &root, c.path, &e), c.result);
    if (c.result == ISO_OK) {
      EXPECT_EQ(e.size, c.size);
    }
  }
  // A path may end at a directory, which is returned as an entry like a file.
  ASSERT_EQ(iso_find(disc_read, &d, buf, &root, "\\SUB", &e), ISO_OK);
  EXPECT_TRUE(e.is_dir);
  // The file's sector holds its bytes.
  ASSERT_EQ(iso_find(disc_read, &d, buf, &root, "\\NAME.BIN;1", &e), ISO_OK);
  ASSERT_EQ(disc_read(&d, e.lba, buf), 1);
  EXPECT_EQ(buf[0], 0x22);
}

TEST(BiosIso, WalksADirectoryWithWildcards) {
  Disc d = make_disc();
  uint8_t buf[ISO_SECTOR_BYTES];
  iso_entry root, e;
  ASSERT_EQ(iso_read_root(disc_read, &d, buf, &root), ISO_OK);
  iso_iter it;
  iso_iter_start(&it, &root);
  std::vector<std::string> names;
  while (iso_iter_next(disc_read, &d, buf, &it, "*", &e) == ISO_OK) names.push_back(e.name);
  // Names come back as recorded: files carry their ";1" version, the directory does not.
  EXPECT_EQ(names, (std::vector<std::string>{"NAME.BIN;1", "PSX.EXE;1", "SUB", "SYSTEM.CNF;1"}));
  // The first walk used up the iterator, so it starts over from the root. "S*" fits both SUB and
  // SYSTEM.CNF;1; the earlier record comes first.
  iso_iter_start(&it, &root);
  ASSERT_EQ(iso_iter_next(disc_read, &d, buf, &it, "S*", &e), ISO_OK);
  EXPECT_STREQ(e.name, "SUB");
}

TEST(BiosIso, BrokenDirectoriesEndInAnErrorNotAHang) {
  Disc d = make_disc();
  uint8_t buf[ISO_SECTOR_BYTES];
  iso_entry root, e;
  ASSERT_EQ(iso_read_root(disc_read, &d, buf, &root), ISO_OK);
  // SUB's record in the root now points at the root itself: a loop.
  uint8_t* r = d.user.data() + (size_t)root.lba * ISO_SECTOR_BYTES;
  // Steps through the records of the root's first sector. Byte 0 is a record's length, with 0
  // ending the list; the little-endian extent sector is at 2, the size at 10, the name length at
  // 32 and the name at 33.
  for (uint32_t off = 0; off < ISO_SECTOR_BYTES && r[off];) {
    if (r[off + 32] == 3 && std::memcmp(r + off + 33, "SUB", 3) == 0) {
      std::memcpy(r + off + 2, &root.lba, 4);
      // Claims a huge extent: the walk is bounded anyway.
      uint32_t huge = 0x7FFFFFFF;
      std::memcpy(r + off + 10, &huge, 4);
    }
    off += r[off];
  }
  d.reads = 0;
  // Each SUB leads back to the root, which lists SUB again, so all ten steps succeed and only X is
  // missing. The claimed size amounts to 2^20 sectors; the limit of 2000 reads shows that it is
  // not walked in full.
  EXPECT_EQ(iso_find(disc_read, &d, buf, &root, "\\SUB\\SUB\\SUB\\SUB\\SUB\\SUB\\SUB\\SUB\\SUB\\SUB\\X", &e),
            ISO_NOT_FOUND);
  EXPECT_LT(d.reads, 2000u);
  // A record that points past the disc gives a read error.
  ASSERT_EQ(iso_find(disc_read, &d, buf, &root, "\\NAME.BIN", &e), ISO_OK);
  for (uint32_t off = 0; off < ISO_SECTOR_BYTES && r[off];) {
    uint32_t far = 0x00FFFFFF;
    if (r[off + 32] == 3 && std::memcmp(r + off + 33, "SUB", 3) == 0) std::memcpy(r + off + 2, &far, 4);
    off += r[off];
  }
  EXPECT_EQ(iso_find(disc_read, &d, buf, &root, "\\SUB\\INNER.DAT", &e), ISO_IO_ERROR);
  // A record whose length runs off its sector, and one with a name longer
  // than the record, end the directory.
  r[0] = 0xFF;
  EXPECT_EQ(iso_find(disc_read, &d, buf, &root, "\\NAME.BIN", &e), ISO_NOT_FOUND);
  // Name too long for any disc name.
  std::string longname = "\\" + std::string(200, 'A');
  EXPECT_EQ(iso_find(disc_read, &d, buf, &root, longname.c_str(), &e), ISO_NOT_FOUND);
}

TEST(BiosIso, RejectsADiscWithoutAVolumeDescriptor) {
  Disc d = make_disc();
  // Sector 16 holds the volume descriptor, whose identifier "CD001" starts at byte 1. A wrong
  // identifier is a bad disc, while a disc cut to 10 sectors cannot deliver sector 16 at all and
  // gives a read error.
  d.user[16 * ISO_SECTOR_BYTES + 1] = 'X';
  uint8_t buf[ISO_SECTOR_BYTES];
  iso_entry root;
  EXPECT_EQ(iso_read_root(disc_read, &d, buf, &root), ISO_BAD_DISC);
  d.user.resize(10 * ISO_SECTOR_BYTES);
  EXPECT_EQ(iso_read_root(disc_read, &d, buf, &root), ISO_IO_ERROR);
}

mc_dir formatted() {
  mc_dir d;
  for (uint32_t s = 0; s < 16; s++) mc_format_frame(s, d.frame[s]);
  return d;
}

TEST(BiosCardFs, FormatGivesTheStandardBlockZero) {
  uint8_t f[128];
  mc_format_frame(0, f);
  EXPECT_EQ(f[0], 'M');
  EXPECT_EQ(f[1], 'C');
  // 'M' xor 'C' is 0x4D ^ 0x43 = 0x0E, as the other bytes under the checksum cancel out.
  EXPECT_EQ(f[127], 0x0E);
  mc_format_frame(5, f);
  EXPECT_EQ(f[0], 0xA0);
  EXPECT_EQ(f[8], 0xFF);
  EXPECT_EQ(f[9], 0xFF);
  EXPECT_EQ(f[127], mc_checksum(f));
  mc_format_frame(20, f);
  EXPECT_EQ(f[0], 0xFF);
  EXPECT_EQ(f[4], 0x00);
  EXPECT_EQ(f[127], mc_checksum(f));
  mc_format_frame(63, f);
  EXPECT_EQ(f[0], 'M');
  mc_dir d = formatted();
  EXPECT_TRUE(mc_dir_formatted(&d));
  // Block 0 of the 16 holds the directory, leaving 15 for files.
  EXPECT_EQ(mc_free_blocks(&d), 15);
}

TEST(BiosCardFs, CreateLinksBlocksAndEraseRenameUndeleteKeepFramesValid) {
  mc_dir d = formatted();
  uint32_t dirty = 0;
  // File blocks are numbered from 0 and block b is described by frame b + 1, so this file uses
  // frame 1 and the next one, at block 1, frames 2 to 4.
  ASSERT_EQ(mc_create(&d, "ONE", 1, &dirty), 0);
  dirty = 0;
  int b = mc_create(&d, "BESLES-00000SAVEDATA", 3, &dirty);
  ASSERT_EQ(b, 1);
  EXPECT_EQ(dirty, 0x0Eu << 1);  // frames 2, 3, 4
  uint8_t blocks[MC_BLOCKS];
  ASSERT_EQ(mc_chain(&d, b, blocks), 3);
  EXPECT_EQ(blocks[0], 1);
  EXPECT_EQ(blocks[2], 3);
  EXPECT_EQ(d.frame[2][0], 0x51);
  EXPECT_EQ(d.frame[3][0], 0x52);
  EXPECT_EQ(d.frame[4][0], 0x53);
  EXPECT_EQ(d.frame[4][8], 0xFF);
  EXPECT_EQ(mc_file_size(&d, b, 3), 3 * MC_BLOCK_BYTES);
  for (int f = 1; f <= 4; f++) EXPECT_EQ(d.frame[f][127], mc_checksum(d.frame[f]));
  EXPECT_EQ(mc_file_sector(blocks, 3, 0), 2u * 64);
  // Position 8192 + 128 is the second sector of the chain's second block. That is block 2, stored
  // in card block 3, hence sector 3 * 64 + 1 = 193.
  EXPECT_EQ(mc_file_sector(blocks, 3, MC_BLOCK_BYTES + 128), 3u * 64 + 1);
  EXPECT_EQ(mc_file_sector(blocks, 3, 3 * MC_BLOCK_BYTES), 0xFFFFFFFFu);

  EXPECT_EQ(mc_create(&d, "ONE", 1, &dirty), -MC_E_EXISTS);
  // Four of the 15 blocks are taken, so 11 are left for a request of 12.
  EXPECT_EQ(mc_create(&d, "BIG", 12, &dirty), -MC_E_NO_BLOCKS);
  EXPECT_EQ(mc_create(&d, "THIS-NAME-IS-TOO-LONG-X", 1, &dirty), -MC_E_GENERAL);
  EXPECT_EQ(mc_find(&d, "BESLES-?????SAVE*", 0, 0), 1);
  EXPECT_EQ(mc_find(&d, "one", 0, 0), -1);  // names are case sensitive
  // A "?" at the end of a name matches it and ends the compare.
  EXPECT_EQ(mc_find(&d, "ONE?", 0, 0), 0);
  EXPECT_EQ(mc_find(&d, "ONE?.DAT", 0, 0), 0);
  EXPECT_EQ(mc_find(&d, "ON?", 0, 0), 0);
  EXPECT_EQ(mc_find(&d, "ONE?X", 0, 0), 0);
  EXPECT_EQ(mc_find(&d, "ONEX", 0, 0), -1);
  EXPECT_EQ(mc_find(&d, "ON", 0, 0), -1);
  // Outside firstfile/nextfile a "*" is no wildcard; "?" still is.
  EXPECT_EQ(mc_lookup(&d, "ON*", 0), -1);
  EXPECT_EQ(mc_lookup(&d, "*", 0), -1);
  EXPECT_EQ(mc_lookup(&d, "O?E", 0), 0);
  EXPECT_EQ(mc_lookup(&d, "BESLES-00000SAVEDATA", 0), 1);

  dirty = 0;
  ASSERT_EQ(mc_rename(&d, 0, "TWO", &dirty), 0);
  EXPECT_EQ(mc_find(&d, "ONE", 0, 0), -1);
  EXPECT_EQ(mc_find(&d, "TWO", 0, 0), 0);
  EXPECT_EQ(mc_rename(&d, 0, "BESLES-00000SAVEDATA", &dirty), -MC_E_EXISTS);

  dirty = 0;
  // Erasing changes the states from 51h, 52h, 53h to A1h, A2h, A3h but keeps name and links, so a
  // search for deleted files still finds it and undelete can rebuild the chain.
  ASSERT_EQ(mc_erase(&d, b, &dirty), 0);
  EXPECT_EQ(d.frame[2][0], 0xA1);
  EXPECT_EQ(d.frame[3][0], 0xA2);
  EXPECT_EQ(d.frame[4][0], 0xA3);
  EXPECT_EQ(mc_find(&d, "BESLES-00000SAVEDATA", 0, 0), -1);
  EXPECT_EQ(mc_find(&d, "BESLES-00000SAVEDATA", 1, 0), 1);
  // The 11 unused blocks and the 3 erased ones count as free; only TWO holds a block.
  EXPECT_EQ(mc_free_blocks(&d), 14);
  ASSERT_EQ(mc_undelete(&d, b, &dirty), 0);
  EXPECT_EQ(mc_chain(&d, b, blocks), 3);
  for (int f = 1; f <= 4; f++) EXPECT_EQ(d.frame[f][127], mc_checksum(d.frame[f]));
}

TEST(BiosCardFs, BrokenChainsAreReportedNotFollowed) {
  uint8_t blocks[MC_BLOCKS];
  struct Case {
    const char* what;
    void (*mutate)(mc_dir*);
  } cases[] = {
      {"loop back to the first block", [](mc_dir* d) { d->frame[3][8] = 0; d->frame[3][9] = 0; }},
      {"loop onto itself", [](mc_dir* d) { d->frame[2][8] = 1; d->frame[2][9] = 0; }},
      {"next past the card", [](mc_dir* d) { d->frame[2][8] = 15; d->frame[2][9] = 0; }},
      {"next into a free block", [](mc_dir* d) { d->frame[2][8] = 9; d->frame[2][9] = 0; }},
      {"middle frame without an end", [](mc_dir* d) { d->frame[3][0] = 0x52; d->frame[3][8] = 0xFF; d->frame[3][9] = 0xFF; }},
      {"first frame is not a file start", [](mc_dir* d) { d->frame[1][0] = 0x52; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mc_dir d = formatted();
    uint32_t dirty = 0;
    // F gets blocks 0, 1 and 2 in frames 1 to 3, with next links 1, 2 and FFFFh. Each case then
    // damages one frame of a fresh directory.
    ASSERT_EQ(mc_create(&d, "F", 3, &dirty), 0);
    c.mutate(&d);
    EXPECT_EQ(mc_chain(&d, 0, blocks), -1);
    // With 51h still in frame 1 the file exists but its chain is unusable; the last case
    // overwrites that state, so there is no file to erase.
    EXPECT_EQ(mc_erase(&d, 0, &dirty), d.frame[1][0] == 0x51 ? -MC_E_GENERAL : -MC_E_NOT_FOUND);
  }
  mc_dir d = formatted();
  // Valid blocks run from 0 to 14, so both neighbours of that range are refused.
  EXPECT_EQ(mc_chain(&d, 15, blocks), -1);
  EXPECT_EQ(mc_chain(&d, -1, blocks), -1);
}

TEST(BiosSysCnf, ParsesTheBootFile) {
  syscnf c;
  const char text[] = "BOOT = cdrom:\\SLUS_000.01;1 arg1 arg2\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n";
  // The parser works from a length, so the terminating zero is left out of it.
  syscnf_parse(text, sizeof text - 1, &c);
  EXPECT_TRUE(c.has_boot);
  EXPECT_STREQ(c.boot, "cdrom:\\SLUS_000.01;1");
  EXPECT_STREQ(c.arg, "arg1 arg2");
  EXPECT_EQ(c.tcb, 4u);
  // Numbers are hexadecimal: "10" gives 16.
  EXPECT_EQ(c.event, 0x10u);
  EXPECT_EQ(c.stack, 0x801FFFF0u);

  const char odd[] = "  boot=cdrom:GAME.EXE\n\nTCB=x\nJUNK LINE\nEVENT =  20\n";
  // The same struct is reused, so each parse has to reset it. Keys match in lower case and with
  // spaces around them, a line without a known key is skipped, and a value that is not a number
  // leaves the default.
  syscnf_parse(odd, sizeof odd - 1, &c);
  EXPECT_STREQ(c.boot, "cdrom:GAME.EXE");
  EXPECT_EQ(c.tcb, SYSCNF_DEFAULT_TCB);
  EXPECT_EQ(c.event, 0x20u);
  EXPECT_EQ(c.stack, SYSCNF_DEFAULT_STACK);

  syscnf_parse("", 0, &c);
  EXPECT_FALSE(c.has_boot);
  EXPECT_STREQ(c.boot, SYSCNF_DEFAULT_BOOT);

  std::string huge = "BOOT = cdrom:\\" + std::string(500, 'A') + " " + std::string(500, 'B') + "\nSTACK=1234567890\n";
  syscnf_parse(huge.data(), (uint32_t)huge.size(), &c);
  // Both strings are cut to fit with their terminator. The argument still begins with 'B', so the
  // surplus of the long boot name is dropped and does not spill into it.
  EXPECT_EQ(std::strlen(c.boot), sizeof c.boot - 1);
  EXPECT_EQ(std::strlen(c.arg), sizeof c.arg - 1);
  EXPECT_EQ(c.arg[0], 'B');
  EXPECT_EQ(c.stack, SYSCNF_DEFAULT_STACK);  // more than 32 bits: ignored

  // The disc writer's own SYSTEM.CNF.
  std::string w = testdisc_system_cnf("PSX.EXE");
  syscnf_parse(w.data(), (uint32_t)w.size(), &c);
  EXPECT_STREQ(c.boot, "cdrom:\\PSX.EXE;1");
}

}  // namespace
