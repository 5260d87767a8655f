#!/usr/bin/env python3
"""Returns as soon as the player at ROOT reaches a state, so that the stick is pulled right then.

Usage: wait_for.py ROOT WHAT VALUE [TIMEOUT]
  music-at-least N   MUSIC holds N entries or more (copies in flight included)
  music-at-most N    MUSIC holds N entries or fewer
  r2or-replaced INO  R2.OR is another file than the one of inode INO
Exits 0 once the state is reached, 1 when TIMEOUT seconds (default 60) pass first.
"""
import os
import sys
import time


def main():
    root, what, value = sys.argv[1], sys.argv[2], int(sys.argv[3])
    deadline = time.monotonic() + (float(sys.argv[4]) if len(sys.argv) > 4 else 60)
    music = os.path.join(root, "MUSIC")
    while time.monotonic() < deadline:
        try:
            if what == "music-at-least" and len(os.listdir(music)) >= value:
                return 0
            if what == "music-at-most" and len(os.listdir(music)) <= value:
                return 0
            if what == "r2or-replaced" and os.stat(os.path.join(root, "R2.OR")).st_ino != value:
                return 0
        except OSError:
            pass
        time.sleep(0.01)
    return 1


if __name__ == "__main__":
    sys.exit(main())
