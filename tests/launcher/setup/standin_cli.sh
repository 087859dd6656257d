#!/bin/sh
# A stand-in for the generator's ensure-toolchain and rebuild commands, run
# by the deferred rebuild script in tests. It appends its arguments to
# ROOT/cli_calls, then acts as ROOT/cli_mode says: "ok" builds a program at
# the executable path (which records its own arguments in ROOT/started),
# "fail" fails the rebuild and "no-toolchain" fails ensure-toolchain.
all="$*"
cmd=$1
shift
root=
build=
base=
while [ $# -gt 0 ]; do
  case "$1" in
    --project-root) root=$2; shift ;;
    --build-dir) build=$2; shift ;;
    --exe-basename) base=$2; shift ;;
  esac
  shift
done
mode=$(cat "$root/cli_mode" 2>/dev/null || echo ok)
printf '%s\n' "$all" >> "$root/cli_calls"
if [ "$cmd" = ensure-toolchain ]; then
  [ "$mode" = no-toolchain ] && exit 1
  exit 0
fi
[ "$mode" = fail ] && exit 2
mkdir -p "$build"
# The record appears whole (written aside, then renamed): the test reads it as soon as it exists.
printf '#!/bin/sh\nprintf "%%s\\n" "$@" > "%s/started.part" && mv "%s/started.part" "%s/started"\n' "$root" "$root" "$root" > "$build/$base"
chmod +x "$build/$base"
exit 0
