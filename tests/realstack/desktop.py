#!/usr/bin/env python3
"""The FAT32 stick on a real desktop stack: the Debian 12 VM booted with systemd, udev and
udisks2. The stick is mounted by udisks2; `r2or-cli eject` and the window's 取り外し against the
real udisks2 refuse while a file on the stick is held open and then unmount and power it off; the
drive watch
(the mount watch and drive table under the window's drive box) follows the stick as it is
mounted, ejected, plugged in again and pulled.

Usage: desktop.py --build BUILD_DIR [--out DIR]. Exit 0 on success, 1 on a failure, 77 when
the machine cannot run the VM.
"""
import argparse
import os
import re
import shutil
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
import tones  # noqa: E402
from campaign import make_stick  # noqa: E402
from vm import VM, HostNotReady, prepare_host  # noqa: E402

# Waits until udisks2 knows the one USB disk; prints its device.
UDISKS_DEVICE = ("for i in $(seq 300); do d=$(ls /sys/block | grep '^sd' | head -1); "
                 "[ -n \"$d\" ] && udisksctl info -b /dev/$d 2>/dev/null | grep -q 'IdType: *vfat' "
                 "&& { echo /dev/$d; exit 0; }; sleep 0.2; done; echo 'udisks2 saw no USB disk' >&2; exit 1")


class Failed(Exception):
    pass


def expect(cond, what, detail=""):
    print("%s %s" % ("ok  " if cond else "FAIL", what), flush=True)
    if not cond:
        raise Failed("%s\n%s" % (what, detail))


def scenario(vm, build, work):
    cli = os.path.join(build, "bin", "r2or-cli")
    watch = os.path.join(build, "tests", "realstack", "realstack_drive_watch")
    tones.make(os.path.join(work, "src"), "d", 2, 200_000)
    stick = os.path.join(work, "stick.img")
    make_stick(stick)
    watch_id = vm.spawn("%s 400 & echo $! >/tmp/watch.pid; wait" % watch, timeout=420)

    def mount():
        dev = vm.run(UDISKS_DEVICE, 90, check=True)["out"].strip()
        out = vm.run("udisksctl mount --no-user-interaction -b %s" % dev, 60, check=True)["out"]
        m = re.search(r"Mounted \S+ at (.+?)\.?$", out.strip())
        expect(m is not None, "udisks2 mounted the stick", out)
        return dev, m.group(1)

    usb = vm.plug(stick)
    dev, mp = mount()
    r = vm.run("cd /tmp && %s add --drive %s %s/src/*.mp3" % (cli, mp, work), 120)
    names = [line.split("\t")[-1] for line in r["out"].splitlines()]
    expect(r["rc"] == 0 and names == ["TRACK001.MP3", "TRACK002.MP3"],
           "r2or-cli add onto the udisks2 mount", r["out"] + r["err"])

    holder = vm.run("sleep 300 <%s/MUSIC/TRACK001.MP3 >/dev/null 2>&1 & echo $!" % mp, 10, check=True)["out"].strip()
    r = vm.run("cd /tmp && %s eject --drive %s" % (cli, mp), 60)
    expect(r["rc"] == 1 and "is busy:" in r["err"] and "close what uses it and try again" in r["err"],
           "eject of a stick with a file held open says busy: " + r["err"].strip(), r["err"])
    expect(vm.run("findmnt %s" % mp, 10)["rc"] == 0, "the busy stick stays mounted")

    vm.run("kill %s" % holder, 10, check=True)
    time.sleep(0.5)
    r = vm.run("cd /tmp && %s eject --drive %s" % (cli, mp), 60)
    expect(r["rc"] == 0 and "unmounted and powered off; it can be unplugged" in r["out"],
           "eject of a free stick: " + r["out"].strip(), r["out"] + r["err"])
    gone = vm.run("findmnt %s; for i in $(seq 50); do [ -e /sys/block/%s ] || exit 0; sleep 0.1; done; exit 1"
                  % (mp, os.path.basename(dev)), 30)
    expect(gone["rc"] == 0 and not gone["out"].strip(), "no mount left and the disk powered off", gone["out"])
    vm.pull(usb)

    # Plugged in again: the window's 取り外し, busy and then free.
    window = os.path.join(build, "tests", "realstack", "realstack_window_eject")
    usb = vm.plug(stick)
    dev, mp2 = mount()
    expect(mp2 == mp, "mounted again at the same place", mp2)
    holder = vm.run("sleep 300 <%s/MUSIC/TRACK002.MP3 >/dev/null 2>&1 & echo $!" % mp, 10, check=True)["out"].strip()
    r = vm.run("cd /tmp && %s %s /tmp/window.ini" % (window, mp), 60)
    expect(r["rc"] == 0 and "は使用中のため取り外せません。" in r["out"],
           "the window's eject of a stick with a file held open says busy: " + r["out"].strip(), r["out"] + r["err"])
    expect(vm.run("findmnt %s" % mp, 10)["rc"] == 0, "the busy stick stays mounted after the window's eject")
    vm.run("kill %s" % holder, 10, check=True)
    time.sleep(0.5)
    r = vm.run("cd /tmp && %s %s /tmp/window.ini" % (window, mp), 60)
    expect(r["rc"] == 0 and "の接続を解除して、電源を切りました。" in r["out"],
           "the window's eject of a free stick: " + r["out"].strip(), r["out"] + r["err"])
    gone = vm.run("findmnt %s; for i in $(seq 50); do [ -e /sys/block/%s ] || exit 0; sleep 0.1; done; exit 1"
                  % (mp, os.path.basename(dev)), 30)
    expect(gone["rc"] == 0 and not gone["out"].strip(), "no mount left after the window's eject", gone["out"])
    vm.pull(usb)

    # Plugged in again, mounted, then pulled without an eject.
    usb = vm.plug(stick)
    dev, mp2 = mount()
    expect(mp2 == mp, "mounted again at the same place", mp2)
    time.sleep(1)
    vm.pull(usb)
    cleaned = vm.run("for i in $(seq 100); do findmnt %s >/dev/null || exit 0; sleep 0.2; done; exit 1" % mp, 40)
    expect(cleaned["rc"] == 0, "udisks2 removed the mount of the pulled stick")
    time.sleep(1)
    vm.run("kill $(cat /tmp/watch.pid)", 10)
    w = vm.wait(watch_id, 30)
    blocks = [b.strip().splitlines() for b in w["out"].split("--\n") if b.strip()]
    states = []
    for b in blocks:
        line = next((l for l in b if "[PLAYER]" in l), None)
        state = "none" if line is None else ("away" if line.endswith("(away)") else "mounted")
        if not states or states[-1] != state:
            states.append(state)
    expect(states == ["none", "mounted", "away", "mounted", "away", "mounted", "away"],
           "the drive watch followed the stick: %s" % " -> ".join(states), w["out"] + w["err"])
    letters = {l.split(":")[0] for b in blocks for l in b if "[PLAYER]" in l}
    expect(len(letters) == 1, "the stick kept its letter (%s)" % ", ".join(sorted(letters)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--out")
    a = ap.parse_args()
    try:
        image_dir, work, out = prepare_host(("qemu-system-x86_64", "mkfs.vfat", "debootstrap", "mke2fs"),
                                            None, "r2or-desktop-", a.out)
    except HostNotReady as e:
        print(e)
        return e.code
    build = os.path.abspath(a.build)
    t0 = time.monotonic()
    vm = VM(image_dir, [("r2or-src", SRC), ("r2or-build", build), ("r2or-data", work)],
            systemd=True, log_dir=out)
    code = 0
    try:
        vm.start(boot_timeout=300)
        print("realstack: systemd VM up in %.0f s (%s)" % (time.monotonic() - t0, vm.accel), flush=True)
        scenario(vm, build, work)
    except Failed as e:
        print(e)
        code = 1
    finally:
        vm.stop()
    print("realstack desktop: %s in %.0f s" % ("passed" if code == 0 else "FAILED", time.monotonic() - t0))
    if out != work:
        shutil.rmtree(work, ignore_errors=True)
    return code


if __name__ == "__main__":
    sys.exit(main())
