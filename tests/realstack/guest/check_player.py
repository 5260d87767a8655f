#!/usr/bin/env python3
"""Checks a player's folder the way the player reads it, after a pull and a re-plug.

Usage: check_player.py [--fresh] ROOT MANIFEST [MUST_HAVE...]
--fresh: the stick held no R2.OR before, so none now is no fault.
MANIFEST is a JSON object {sha256: size} of every audio file the player may hold (the sources
and the tracks that were there before). MUST_HAVE are track names that must still be listed:
those listed before the command and those the command reported as written.
Prints one JSON object: {"ok", "problems", "names", "strays"}; exits 0 when ok.
"""
import hashlib
import json
import os
import re
import sys

TRACK = re.compile(r"^TRACK\d{3}\.MP3$")


def read_all(path):
    with open(path, "rb") as f:
        return f.read()


def main():
    args = sys.argv[1:]
    fresh = args[:1] == ["--fresh"]
    if fresh:
        args = args[1:]
    root, manifest_path, must_have = args[0], args[1], args[2:]
    with open(manifest_path) as f:
        manifest = json.load(f)
    problems = []
    names = []
    try:
        data = read_all(os.path.join(root, "R2.OR"))
    except FileNotFoundError:
        data = None
        if not fresh:
            problems.append("R2.OR missing")
    except OSError as e:
        data = None
        problems.append("R2.OR unreadable: %s" % e.strerror)
    if data is not None:
        lines = data.split(b"\n")
        if not data.endswith(b"\n") or not re.fullmatch(rb"\d+", lines[0]):
            problems.append("R2.OR malformed: %r" % data[:60])
        else:
            names = [n.decode(errors="replace") for n in lines[1:-1]]
            if int(lines[0]) != len(names):
                problems.append("R2.OR count %s but %d names" % (lines[0].decode(), len(names)))
    for name in names:
        try:
            audio = read_all(os.path.join(root, "MUSIC", name))
            digest = hashlib.sha256(audio).hexdigest()
            if digest not in manifest:
                problems.append("%s: %d bytes, not the bytes of any source" % (name, len(audio)))
        except OSError as e:
            problems.append("MUSIC/%s: %s" % (name, e.strerror))
        try:
            record = read_all(os.path.join(root, "INFO", name))
            if len(record) != 1024:
                problems.append("INFO/%s: %d bytes, not 1024" % (name, len(record)))
        except OSError as e:
            problems.append("INFO/%s: %s" % (name, e.strerror))
    for name in must_have:
        if name not in names:
            problems.append("%s: listed before or reported written, now gone" % name)
    strays = []
    for folder in ("MUSIC", "INFO"):
        try:
            for entry in sorted(os.listdir(os.path.join(root, folder))):
                if entry not in names:
                    strays.append(folder + "/" + entry)
        except OSError as e:
            if names:
                problems.append("%s: %s" % (folder, e.strerror))
    for entry in sorted(os.listdir(root)):
        if entry not in ("R2.OR", "MUSIC", "INFO"):
            strays.append(entry)
    print(json.dumps({"ok": not problems, "problems": problems, "names": names, "strays": strays}))
    return 0 if not problems else 1


if __name__ == "__main__":
    sys.exit(main())
