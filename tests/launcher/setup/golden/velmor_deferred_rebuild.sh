#!/bin/sh
# Deferred rebuild, written by the program into its build folder and started
# when it exits for a rebuild. Every value comes as an argument and none is
# ever read as shell syntax:
#   MODE PARENT_PID PARENT_START PYTHON CLI ROOT CONFIG BUILD_DIR TARGET
#   EXE_BASE EXE DISPLAY_NAME GEN_MARKER DISC TC_BIN
# MODE is "rebuild" or "pgo"; GEN_MARKER, DISC and TC_BIN may be empty.
# PARENT_START is the program's start time (procfs stat field 22): with the
# id it names that one process, so a reused id never stalls the wait.
MODE=$1
PARENT_PID=$2
PARENT_START=$3
PYTHON=$4
CLI=$5
ROOT=$6
CONFIG=$7
BUILD_DIR=$8
TARGET=$9
EXE_BASE=${10}
EXE=${11}
DISPLAY_NAME=${12}
GEN_MARKER=${13}
DISC=${14}
TC_BIN=${15}

pause() {
  if [ -t 0 ]; then
    printf 'Press Enter to close. '
    read -r _ || true
  fi
}

# The process's start time, empty once it is gone (it may end between the
# test and the read).
start_of() {
  [ -r "/proc/$1/stat" ] || return 0
  sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | cut -d ' ' -f 20
}

if [ "$MODE" = pgo ]; then WHAT="PGO optimize"; else WHAT="rebuilding"; fi
if [ -t 1 ]; then printf '\033]0;%s - %s\007' "$DISPLAY_NAME" "$WHAT"; fi
printf 'Waiting for %s to exit...\n' "$DISPLAY_NAME"
while [ -n "$PARENT_START" ] && [ "$(start_of "$PARENT_PID")" = "$PARENT_START" ]; do
  sleep 1
done

echo "Ensuring toolchain..."
cd "$ROOT" || exit 1
if [ -n "$TC_BIN" ]; then
  PATH="$TC_BIN:$PATH"
  export PATH
fi
if ! "$PYTHON" "$CLI" ensure-toolchain --project-root "$ROOT"; then
  echo
  echo "Toolchain missing. Download cmake-clang-v1 or set"
  echo "SELKHAR_TOOLCHAIN_DIR / pass --toolchain-zip on rebuild."
  pause
  exit 1
fi

if [ "$MODE" = pgo ]; then
  echo "PGO optimize (instrument + train + rebuild)..."
  "$PYTHON" "$CLI" rebuild --project-root "$ROOT" --config "$CONFIG" --build-dir "$BUILD_DIR" \
    --target "$TARGET" --exe-basename "$EXE_BASE" --disc "$DISC" --force-pgo --pgo-video
else
  echo "Building..."
  "$PYTHON" "$CLI" rebuild --project-root "$ROOT" --config "$CONFIG" --build-dir "$BUILD_DIR" \
    --target "$TARGET" --exe-basename "$EXE_BASE" --no-pgo --prune-after build-intermediates
fi
if [ $? -ne 0 ]; then
  echo
  echo "Build failed. Fix the errors above, then rebuild manually."
  pause
  exit 1
fi

EXE_FINAL=$EXE
PUBLISHED=
if [ -f "$BUILD_DIR/tolvane_exe_name-$TARGET.txt" ]; then
  PUBLISHED=$(head -n 1 "$BUILD_DIR/tolvane_exe_name-$TARGET.txt" | tr -d '\r')
fi
if [ -n "$PUBLISHED" ] && [ -f "$BUILD_DIR/$PUBLISHED" ]; then EXE_FINAL=$BUILD_DIR/$PUBLISHED; fi

if [ -n "$GEN_MARKER" ] && [ ! -e "$GEN_MARKER" ]; then
  echo
  echo "Build finished but the generated game code is missing:"
  printf '  %s\n' "$GEN_MARKER"
  echo "Launching now would reopen setup in a loop. Please report"
  echo "this to the port maintainer: the boot-EXE name in"
  echo "game.toml disagrees with GEN_MARKER in CMakeLists.txt."
  pause
  exit 1
fi
if [ ! -e "$EXE_FINAL" ]; then
  echo
  echo "Build finished but the game executable is missing:"
  printf '  %s\n' "$EXE_FINAL"
  pause
  exit 1
fi
printf 'Starting %s...\n' "$DISPLAY_NAME"
nohup "$EXE_FINAL" --launcher </dev/null >/dev/null 2>&1 &
exit 0
