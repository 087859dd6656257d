#!/usr/bin/env bash
# Takes the launcher pictures listed in docs/launcher/shots.txt: each row
# through the program with --launcher, on an Xvfb of its own (1280x800x24)
# with Mesa's llvmpipe, at display scale 1, the window sized 1280x720 by the
# script's first command. A row whose NAME.settings.toml sits beside its
# picture in docs/launcher runs with that file as the player's settings.
# A row with a partner script runs a second program beside it (the other
# player of a LAN room): its own copy of the program, its own Xvfb, the same
# disc and environment, the same network namespace. In both scripts
# "{dir}" is a folder the two share and "{shot}" the row's picture, so each
# can wait for the other's files (waitfile:).
#
#   tools/launcher_shots.sh [--update] [--out DIR] [--program PATH] [--testdata DIR]
#
# --update writes the pictures into docs/launcher/; otherwise into --out
# (default build/launcher_shots). Prints one "shot NAME -> PATH" line a row;
# exits non-zero when a row produced no picture.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=$root/build/app/kestrova
testdata=$root/build/testdata
out=$root/build/launcher_shots
update=0
while [ $# -gt 0 ]; do
  case "$1" in
    --update) update=1 ;;
    --out) out=$2; shift ;;
    --program) program=$2; shift ;;
    --testdata) testdata=$2; shift ;;
    *) echo "launcher_shots: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
[ "$update" = 1 ] && out=$root/docs/launcher
mkdir -p "$out"
# The programs run in folders of their own: paths given relative to here
# must still name the same files there.
out=$(realpath -m "$out"); testdata=$(realpath -m "$testdata"); program=$(realpath -m "$program")
[ -x "$program" ] || { echo "launcher_shots: no program at $program" >&2; exit 2; }

trim() { local s=$1; s=${s#"${s%%[![:space:]]*}"}; s=${s%"${s##*[![:space:]]}"}; printf '%s' "$s"; }

# The netplay pages show the machine's own addresses: where it can, the
# program runs in a network namespace of its own whose one adapter has the
# address the pictures were taken with, so every machine draws the same.
# (The X server's socket is a file, reachable from there.)
isolate=()
if [ "$(id -u)" = 0 ] && command -v unshare >/dev/null && command -v ip >/dev/null; then
  isolate=(unshare -n sh -c 'ip link set lo up && ip link add kshot0 type veth peer name kshot1 &&
    ip addr add 192.0.2.2/24 dev kshot0 && ip link set kshot0 up && ip link set kshot1 up && exec "$@"' sh)
fi

# An Xvfb of its own; it reports its display number on a pipe, kept open
# until the row ends. Sets xvfb_pid, xvfb_fd and xvfb_display ("" when it
# did not start).
xvfb_start() {
  exec {xvfb_fd}< <(Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp -noreset 2>/dev/null & echo "pid $!")
  read -r _ xvfb_pid <&"$xvfb_fd"
  read -r xvfb_display <&"$xvfb_fd" || xvfb_display=""
}

# A copy of the program with its assets in a folder of its own: the launcher
# writes its files (launcher-window.ini, keybinds.ini, input.ini, the LAN
# room's state) beside the executable, and the build's program folder is
# shared with every other test. The sample mod packages of docs/launcher/mods
# stand in for the ones that ship with the program, so the pictures keep
# still while those change.
place_program() {
  mkdir -p "$1"
  ln "$program" "$1/kestrova" 2>/dev/null || cp "$program" "$1/kestrova"
  [ -d "$(dirname "$program")/assets" ] && cp -r "$(dirname "$program")/assets" "$1/"
  cp -r "$root/docs/launcher/mods" "$1/mods"
}

# One program's command line (shell-quoted) for the row's run file.
program_line() {  # folder display script
  printf '%q ' env -C "$1" -u PSX_NO_LAUNCHER -u LNG_FORCE_SCALE DISPLAY=":$2" SDL_VIDEODRIVER=x11 \
    SDL_AUDIODRIVER=dummy LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe LNG_SCRIPT="$3" "${env_args[@]}" \
    timeout 120 "$1/kestrova" "${args[@]}"
}

# The rows run in one fixed folder, so the paths the pictures show (the Save
# panel's card folder) are the same at every run; a lock keeps two runs of
# this script from sharing it.
base=${TMPDIR:-/tmp}/kestrova-launcher-shots
exec {lock_fd}>"$base.lock"
flock "$lock_fd"

failed=0
while IFS= read -r line || [ -n "$line" ]; do
  case "$line" in ''|'#'*) continue ;; esac
  IFS='|' read -r name disc envs script partner <<<"$line"
  name=$(trim "$name"); disc=$(trim "$disc"); envs=$(trim "$envs"); script=$(trim "$script")
  partner=$(trim "${partner:-}")
  work=$base
  rm -rf "$work"; mkdir -p "$work"
  shared=$work/shared
  mkdir -p "$shared"
  script=${script//\{dir\}/$shared}; script=${script//\{shot\}/$out/$name}
  partner=${partner//\{dir\}/$shared}; partner=${partner//\{shot\}/$out/$name}
  xvfb_start
  xpid=$xvfb_pid xfd=$xvfb_fd display=$xvfb_display ppid="" pfd="" pdisplay=""
  [ -n "$partner" ] && { xvfb_start; ppid=$xvfb_pid pfd=$xvfb_fd pdisplay=$xvfb_display; }
  if [ -z "$display" ] || { [ -n "$partner" ] && [ -z "$pdisplay" ]; }; then
    echo "launcher_shots: Xvfb did not start" >&2
    exit 2
  fi
  args=(--launcher)
  [ "$disc" != "-" ] && args+=("$testdata/$disc")
  env_args=()
  [ "$envs" != "-" ] && read -r -a env_args <<<"$envs"
  rm -f "$out/$name"
  place_program "$work/main"
  # A row's player settings: docs/launcher/NAME.settings.toml (NAME without
  # .png), when there is one, goes beside the program as settings.toml.
  settings=$root/docs/launcher/${name%.png}.settings.toml
  [ -f "$settings" ] && cp "$settings" "$work/main/settings.toml"
  {
    if [ -n "$partner" ]; then
      place_program "$work/partner"
      echo "$(program_line "$work/partner" "$pdisplay" "size:1280x720;${partner}quit") >$(printf %q "$work/partner.log") 2>&1 &"
    fi
    echo "$(program_line "$work/main" "$display" "size:1280x720;${script}shot:$out/$name;quit") >$(printf %q "$work/log") 2>&1"
    echo "wait"
  } >"$work/run.sh"
  "${isolate[@]}" bash "$work/run.sh" || true
  kill "$xpid" ${ppid:+"$ppid"} 2>/dev/null || true
  wait "$xpid" ${ppid:+"$ppid"} 2>/dev/null || true
  exec {xfd}<&-
  [ -n "$pfd" ] && exec {pfd}<&-
  if [ -s "$out/$name" ]; then
    echo "shot $name -> $out/$name"
  else
    echo "launcher_shots: no picture for $name:" >&2
    cat "$work/log" >&2
    [ -f "$work/partner.log" ] && { echo "launcher_shots: its partner:" >&2; cat "$work/partner.log" >&2; }
    failed=1
  fi
  rm -rf "$work"
done <"$root/docs/launcher/shots.txt"
exit $failed
