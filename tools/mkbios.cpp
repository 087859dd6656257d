// mkbios: the BIOS ROM image and the built-in backend's data from the
// linked BIOS ELF.
//
//   mkbios <bios.elf> <out.rom> <out.h>
//
// Writes the 512 KB image and the C++ header with the image bytes and the
// descriptor records (both through a temporary file and a rename). Exit
// status 0 on success, 1 on an error (message on stderr), 2 on wrong usage.
#include <cstdio>
#include <string>

#include "runtime/platform/platform_file.h"
#include "tools/biosrom.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: mkbios <bios.elf> <out.rom> <out.h>\n");
    return 2;
  }
  std::string in, err;
  if (!plat_file_read_all(argv[1], &in, &err)) {
    fprintf(stderr, "mkbios: %s\n", err.c_str());
    return 1;
  }
  BiosRomBuild b;
  if (!bios_rom_from_elf((const uint8_t*)in.data(), in.size(), &b, &err)) {
    fprintf(stderr, "mkbios: %s: %s\n", argv[1], err.c_str());
    return 1;
  }
  std::string header = bios_rom_header_source(b);
  if (!plat_file_replace(argv[2], b.rom.data(), b.rom.size(), &err) ||
      !plat_file_replace(argv[3], header.data(), header.size(), &err)) {
    fprintf(stderr, "mkbios: %s\n", err.c_str());
    return 1;
  }
  return 0;
}
