#!/bin/sh
# A stand-in for the toolchain's BIOS module build script, run by the BIOS
# module tests through a stand-in interpreter (the system shell). It takes
# the build script's arguments, prints the build's progress lines and copies
# the module named by STANDIN_BIOS_MODULE to the --out path. With
# STANDIN_BIOS_EXIT set it exits with that code; with STANDIN_BIOS_NO_OUTPUT
# set it reports success without writing the module; with STANDIN_BIOS_HANG
# set it never ends.
out=""
while [ $# -gt 0 ]; do
  case "$1" in
    --out) out="$2"; shift ;;
  esac
  shift
done
echo "dump: read 524288 bytes"
echo "  emit: 1234 functions"
echo "warning: opcode 0x2F at 0xBFC00100 left to the interpreter"
echo "compile: gcc -O2"
echo "self-check: ok"
if [ -n "$STANDIN_BIOS_HANG" ]; then
  sleep 600
fi
if [ -n "$STANDIN_BIOS_EXIT" ]; then
  echo "builder failed"
  exit "$STANDIN_BIOS_EXIT"
fi
if [ -z "$STANDIN_BIOS_NO_OUTPUT" ]; then
  cp "$STANDIN_BIOS_MODULE" "$out" || exit 3
  chmod 700 "$out"
fi
printf 'PSX_BIOS_MODULE_PUBLISHED %s' "$out"
