#!/usr/bin/env python3
"""A stand-in for the code generator (tolvane/tolvane_cli.py) in test trees.

It records how it was started (arguments, working folder, open descriptors)
in PROJECT/standin_args.json, then behaves as PROJECT/standin_mode says:
  ok       a phase line with "pct": 0.5 and a result line; creates the
           generated marker and one BIOS backend; exit 0
  verify3  no output, exit 3 (a disc that failed verification)
  fail1    plain lines, one naming an error; exit 1
  long     a JSON line past 16383 characters (its message beyond the cut),
           then a last line without a line feed; exit 0
"""
import json
import os
import sys

fds = len(os.listdir("/proc/self/fd")) - 1  # the listing's own descriptor
args = sys.argv[1:]
root = args[args.index("--project-root") + 1] if "--project-root" in args else os.getcwd()
mode_path = os.path.join(root, "standin_mode")
mode = open(mode_path).read().strip() if os.path.exists(mode_path) else "ok"
with open(os.path.join(root, "standin_args.json"), "w") as f:
    json.dump({"args": args, "cwd": os.getcwd(), "fds": fds}, f)

if mode == "verify3":
    sys.exit(3)
if mode == "fail1":
    print("working on the disc")
    print("Error: the disc table is broken")
    print("cleaning up")
    sys.exit(1)
if mode == "long":
    sys.stdout.write('{"event":"log","pad":"' + "y" * 17000 + '","message":"beyond the cut"}\n')
    sys.stdout.write('{"event":"phase","phase":"tail-phase","pct":0.9}')
    sys.exit(0)
print('{"event":"phase","phase":"generate","message":"half way","pct": 0.5}')
print('{"event":"log","message":""}')
print('{"event":"result","toolchain_bin":""}')
os.makedirs(os.path.join(root, "generated"), exist_ok=True)
open(os.path.join(root, "generated", "GAME_000.01_dispatch.c"), "w").close()
gen = os.path.join(root, "tolvane", "generated")
os.makedirs(gen, exist_ok=True)
open(os.path.join(gen, "OpenBIOS_full.c"), "w").close()
with open(os.path.join(gen, "OpenBIOS_dispatch.c"), "w") as f:
    f.write("const void* OpenBIOS_psx_bios_backend;\n")
sys.exit(0)
