// BIOS profiles.
#include "config_test_util.h"

using namespace TolvaneV4;
using namespace cfgtest;

namespace {

// Smallest profile the tests load without an error: taking out the rom, the seeds or the whole
// [recompiler] block is refused in Messages. The text ends inside [recompiler], so anything
// appended must open its own table or its keys land there. Other tests swap out exact pieces of
// this text, so a changed spelling here must be changed there too.
const char* kProfile =
    "[program]\nname = \"OpenBIOS\"\nrom = \"bios/scph-7502.bin\"\nload_address = \"BFC00000\"\n"
    "text_size = \"80000\"\n[recompiler]\nseeds = \"bios_seeds.txt\"\n";

// Relative paths in the profile resolve against the scratch directory, since bios.toml is written
// at its top. Calling this again on the same directory changes only the profile; ROM files written
// earlier stay and take part in the next search.
BiosConfig load(const ScratchDir& d, const std::string& text) { return load_bios_config(d.write("bios.toml", text)); }

}  // namespace

TEST(BiosProfile, MinimalProfileAndDefaults) {
  ScratchDir d;
  BiosConfig b = load(d, kProfile);
  EXPECT_EQ(b.config_path, d.dir / "bios.toml");
  EXPECT_EQ(b.project_root, d.dir);
  EXPECT_EQ(b.name, "OpenBIOS");
  EXPECT_EQ(b.rom, d.dir / "bios/scph-7502.bin");  // not found anywhere: the resolved path stays
  // The profile gives no entry address, so the load address BFC00000 serves as the entry too.
  EXPECT_EQ(b.entry_pc, 0xBFC00000u);
  EXPECT_EQ(b.text_size, 0x80000u);
  EXPECT_EQ(b.seeds, d.dir / "bios_seeds.txt");
  EXPECT_EQ(b.out_dir, d.dir / "generated");
  EXPECT_TRUE(b.strict);
  // The stem is the ROM's file name without folder and extension.
  EXPECT_EQ(b.out_stem, "scph-7502");
  EXPECT_TRUE(b.bios_vectors.empty() && b.copies.empty() && b.install_slots.empty());
  EXPECT_EQ(b.shell_entry_phys, 0u);
}

TEST(BiosProfile, ListsAndExports) {
  ScratchDir d;
  // Addresses, masks and lengths are hex text, with or without 0x, while index_reg and table_count
  // are plain TOML integers. So len "20" means 32 bytes but table_count 192 is decimal.
  BiosConfig b = load(d, std::string(kProfile) +
                             "[[recompiler.bios_vectors]]\nram_addr = \"A0\"\nindex_reg = 9\ntable_rom_addr = "
                             "\"BFC10000\"\ntable_count = 192\n"
                             "[[recompiler.bios_aliases]]\nram_addr = \"80001000\"\ntarget_key = \"BFC02000\"\n"
                             "[recompiler.address_model]\nnormalize_mask = \"0x1FFFFFFF\"\n"
                             "[[recompiler.address_model.copy]]\nname = \"kernel\"\nrom_lo = \"BFC10000\"\n"
                             "rom_hi = \"BFC1FFFF\"\nram_lo = \"500\"\nruntime_base = \"500\"\ndispatch_key = \"ram\"\n"
                             "kernel_bless = true\n"
                             "[[recompiler.install_slots]]\nram_addr = \"80000080\"\n"
                             "[[recompiler.install_slots]]\nram_addr = \"80000090\"\nlen = \"20\"\nresume = \"none\"\n"
                             "[recompiler.runtime_exports]\nshell_entry_phys = \"30000\"\ndeliver_event_ret = \"1234\"\n");
  ASSERT_EQ(b.bios_vectors.size(), 1u);
  EXPECT_EQ(b.bios_vectors[0].table_count, 192u);
  // Only the ROM address of the table was given; an absent RAM address reads as 0.
  EXPECT_EQ(b.bios_vectors[0].table_ram_addr, 0u);
  EXPECT_EQ(b.bios_aliases[0].target_key, 0xBFC02000u);
  ASSERT_EQ(b.copies.size(), 1u);
  EXPECT_TRUE(b.copies[0].dispatch_ram && b.copies[0].kernel_bless);
  ASSERT_EQ(b.install_slots.size(), 2u);
  // The first slot names neither len nor resume and gets the defaults, 16 bytes and 0. The second
  // shows that "none" is stored as 2.
  EXPECT_EQ(b.install_slots[0].len, 16u);
  EXPECT_EQ(b.install_slots[0].resume, 0u);
  EXPECT_EQ(b.install_slots[1].len, 0x20u);
  EXPECT_EQ(b.install_slots[1].resume, 2u);
  EXPECT_EQ(b.shell_entry_phys, 0x30000u);
  EXPECT_EQ(b.deliver_event_ret, 0x1234u);
}

TEST(BiosProfile, RomSearchByModelToken) {
  ScratchDir d;
  d.write("bios/SCPH7502.BIN", "x");
  // The search wants 7502 as a piece of its own in the file name. SCPH7502 runs letters and digits
  // together, so it does not match and the named path stays, as if the folder were empty.
  EXPECT_EQ(load(d, kProfile).rom, d.dir / "bios/scph-7502.bin");  // token 7502 against SCPH7502
  d.write("bios/PSX-7502.ROM", "x");
  // Here the dash sets 7502 apart, so the file matches although its prefix and extension differ
  // from the named ones.
  EXPECT_EQ(load(d, kProfile).rom, d.dir / "bios/PSX-7502.ROM");
  // The bios folder beside the named file's folder is searched second.
  ScratchDir e;
  // A fresh directory is needed, because the first one already holds a file that matches.
  e.write("bios/X-7502.bin", "x");
  EXPECT_EQ(load(e, replaced(kProfile, "bios/scph-7502.bin", "scph-7502.bin")).rom, e.dir / "bios/X-7502.bin");
  // An existing file is used as named.
  d.write("bios/scph-7502.bin", "x");
  // PSX-7502.ROM is still present, so this shows that the exact name wins over the token search.
  EXPECT_EQ(load(d, kProfile).rom, d.dir / "bios/scph-7502.bin");
}

TEST(BiosProfile, Messages) {
  ScratchDir d;
  const std::string P = (d.dir / "bios.toml").string();
  // Gives back the message of the exception that loading this text throws, so each check below
  // compares the full wording.
  auto err = [&](const std::string& text) { return error_of([&] { load(d, text); }); };
  EXPECT_EQ(err(std::string(kProfile) + "[runtime]\n"),
            P + ": a BIOS profile has no [runtime] block \u2014 it describes an image, not a preference. Runtime "
                "options belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is expressed by "
                "[recompiler.runtime_exports]: shell_entry_phys enables the boot-skip, deliver_event_ret enables the "
                "kernel-call HLE tier.)");
  EXPECT_EQ(err("[recompiler]\nseeds = \"s\"\n"), P + ": missing [program] (or [game]) block");
  // [game] is accepted in place of [program], yet the message names [program] in either case.
  EXPECT_EQ(err("[game]\nname = \"x\"\n[recompiler]\nseeds = \"s\"\n"), P + ": [program] missing 'rom' or 'exe' field");
  EXPECT_EQ(err(replaced(kProfile, "[recompiler]\nseeds = \"bios_seeds.txt\"\n", "")), P + ": missing [recompiler] block");
  // Another key takes the place of seeds, so the [recompiler] block exists and the missing field
  // is what gets reported.
  EXPECT_EQ(err(replaced(kProfile, "seeds = \"bios_seeds.txt\"", "strict = false")), P + ": [recompiler] missing 'seeds' field");
  EXPECT_EQ(err(std::string(kProfile) + "[recompiler.address_model]\nnormalize_mask = \"FFFFFFFF\"\n"),
            P + ": address_model.normalize_mask must be 0x1FFFFFFF");
  // The match is case-sensitive: "RAM" is refused where "ram" is accepted.
  EXPECT_EQ(err(std::string(kProfile) + "[[recompiler.address_model.copy]]\nname = \"k\"\nrom_lo = \"0\"\nrom_hi = \"0\"\n"
                                        "ram_lo = \"0\"\nruntime_base = \"0\"\ndispatch_key = \"RAM\"\n"),
            P + ": address_model.copy 'k': dispatch_key must be \"ram\" or \"rom\", got 'RAM'");
  EXPECT_EQ(err(std::string(kProfile) + "[[recompiler.install_slots]]\nram_addr = \"80000080\"\nresume = \"jump\"\n"),
            P + ": install_slots 0x80000080: resume must be \"jalr\", \"fallthrough\" or \"none\", got 'jump'");
  EXPECT_EQ(err(replaced(kProfile, "\"80000\"", "\"z\"")),
            "config field 'program.text_size': expected hex string, got 'z' (stoul)");
  // Called directly, since the helper would create the file whose absence is tested.
  EXPECT_EQ(error_of([&] { load_bios_config(d.dir / "none.toml"); }),
            "config file not found: " + (d.dir / "none.toml").string());
  // Only the start is compared; the rest is the TOML parser's own wording.
  EXPECT_EQ(err("[program\n").find("TOML syntax error in " + P + ": "), 0u);
  // [program] wins over [game].
  EXPECT_EQ(load(d, std::string(kProfile) + "[game]\nname = \"other\"\n").name, "OpenBIOS");
}
