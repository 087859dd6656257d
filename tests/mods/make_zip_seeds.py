#!/usr/bin/env python3
"""Seed archives for the archive fuzz target, written into the folder given:
stored and deflated members, folders, a nested manifest and a raw DEFLATE
stream of each block type. Each file starts with the target's mode byte."""
import io
import os
import sys
import zipfile
import zlib

MANIFEST = b'format_version = 11\nid = "demo"\nversion = "1.0.0"\nname = "Demo"\n[[target]]\ngame_id = "GAME_000.01"\n'


def archive(entries):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for name, data, method in entries:
            if name.endswith("/"):
                z.writestr(zipfile.ZipInfo(name), b"")
            else:
                z.writestr(name, data, compress_type=method)
    return buf.getvalue()


def raw(data, level, strategy=zlib.Z_DEFAULT_STRATEGY):
    c = zlib.compressobj(level, zlib.DEFLATED, -15, 8, strategy)
    return c.compress(data) + c.flush()


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    text = b"kestrova package overlay disc sector " * 200
    seeds = {
        "stored.zip": archive([("manifest.toml", MANIFEST, zipfile.ZIP_STORED)]),
        "deflated.zip": archive([("manifest.toml", MANIFEST, zipfile.ZIP_DEFLATED),
                                 ("data/", b"", zipfile.ZIP_STORED),
                                 ("data/a.bin", text, zipfile.ZIP_DEFLATED),
                                 ("data/b.bin", bytes(range(256)), zipfile.ZIP_STORED)]),
        "nested.zip": archive([("pkg/manifest.toml", MANIFEST, zipfile.ZIP_DEFLATED)]),
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(b"\x00" + data)
    for level, strategy, tag in ((0, zlib.Z_DEFAULT_STRATEGY, "stored"), (6, zlib.Z_FIXED, "fixed"),
                                 (9, zlib.Z_DEFAULT_STRATEGY, "dynamic")):
        data = text[:1500]
        with open(os.path.join(out, "raw_%s.bin" % tag), "wb") as f:
            f.write(b"\x01" + len(data).to_bytes(2, "little") + raw(data, level, strategy))


if __name__ == "__main__":
    main()
