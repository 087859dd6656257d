// elf2psexe: turns a linked guest program (32-bit little-endian MIPS ELF)
// into a PS-X EXE file that the console's loader and the runtime accept.
//
//   elf2psexe <input.elf> <output.exe>
//
// Exit status 0 on success, 1 on a conversion error (message on stderr),
// 2 on wrong usage. The output is written through a temporary file and a
// rename, so a failed run never leaves a half-written EXE behind.
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/platform/platform_file.h"
#include "tools/elfexe.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: elf2psexe <input.elf> <output.exe>\n");
    return 2;
  }
  std::string in, err;
  if (!plat_file_read_all(argv[1], &in, &err)) {
    fprintf(stderr, "elf2psexe: %s\n", err.c_str());
    return 1;
  }
  std::vector<uint8_t> exe;
  ElfexeInfo info;
  if (!elfexe_convert((const uint8_t*)in.data(), in.size(), &exe, &info, &err)) {
    fprintf(stderr, "elf2psexe: %s: %s\n", argv[1], err.c_str());
    return 1;
  }
  if (!plat_file_replace(argv[2], exe.data(), exe.size(), &err)) {
    fprintf(stderr, "elf2psexe: %s\n", err.c_str());
    return 1;
  }
  return 0;
}
