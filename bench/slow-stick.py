#!/usr/bin/env python3
"""Write onto a slow FAT32 USB stick, side by side with cp + sync.

A Debian 12 guest (tests/realstack/vm.py) gets a fresh FAT32 stick image for every run, on
qemu-xhci/usb-storage, with QEMU's block throttle on the drive: 20 MiB/s and 300 write
operations per second. The guest mounts it as vfat and runs, in turn, RUNS times each:
`r2or-cli add --drive MOUNT --label-format '' --allow-duplicates FILES` into an empty player, and
`cp -t DIR FILES && sync -f DIR` into an empty folder. FILES are 999 files of 100 KB cut from the
bench corpus (${CORPUS:-/tmp/bench-corpus}/list.txt), each with a stamp of its own, copied to the
guest's tmpfs first so that reading them costs nothing measurable. Prints each run's time (taken
in the guest), the stick's write requests and cache flushes (/sys/block/sdX/stat, completed), the
guest's system and I/O-wait time over the run (/proc/stat, both vCPUs), the medians and the
ratio cp / ours. With --before, as many runs of that build's r2or-cli, in turn
with the others. --bps and --iops change the throttle (0: none), which tells the emulation's
own cost from the stick's.

The figures are for the emulated stick: without KVM the guest runs under TCG, which is bound by
the host's CPU, so a loaded host slows both sides, the CPU-heavy one more.

Usage: slow-stick.py --cli DIR [--before DIR] [--runs N] [--stick-mb MB] [--bps B] [--iops N]
  DIR holds r2or-cli and its modules. Exit 0, 1 on a failure, 77 where the VM cannot run.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SRC, "tests", "realstack"))
from vm import SKIP, VM, HostNotReady, VmError, prepare_host  # noqa: E402

MNT = "/mnt/stick"
GUEST_FILES = "/tmp/small"  # the guest's tmpfs
COUNT, SIZE = 999, 102400
BPS, IOPS = 20 * 1024 * 1024, 300  # the default throttle

# Waits for the one USB disk, mounts it as vfat, prints its name.
ATTACH = ("for i in $(seq 300); do d=$(ls /sys/block | grep '^sd' | head -1); "
          "[ -n \"$d\" ] && [ \"$(cat /sys/block/$d/size 2>/dev/null)\" -gt 0 ] 2>/dev/null && break; "
          "d=; sleep 0.1; done; [ -n \"$d\" ] || { echo 'no USB disk appeared' >&2; exit 9; }; "
          "mkdir -p %s && mount -t vfat /dev/$d %s && echo $d" % (MNT, MNT))
DETACH = ("for i in $(seq 100); do ls /sys/block | grep -q '^sd' || exit 0; sleep 0.1; done; "
          "echo 'the stick is still there' >&2; exit 1")


def make_files(work):
    corpus = os.environ.get("CORPUS", os.path.join(os.environ.get("TMPDIR", "/tmp"), "bench-corpus"))
    listing = os.path.join(corpus, "list.txt")
    if not os.path.isfile(listing):
        raise HostNotReady("slow-stick: no corpus at %s (make it with make_corpus.sh): skipped" % corpus, SKIP)
    with open(listing) as f:
        sources = [l.strip() for l in f if l.strip()]
    folder = os.path.join(work, "small")
    os.makedirs(folder)
    for n in range(1, COUNT + 1):
        with open(sources[(n - 1) % len(sources)], "rb") as f:
            data = bytearray(f.read(SIZE))
        # A stamp of its own in every file, as fair-peers.sh makes them.
        data[102300:102306] = b"%06d" % n
        with open(os.path.join(folder, "s%d.mp3" % n), "wb") as f:
            f.write(data)
    os.chmod(folder, 0o755)
    return folder


def show(run):
    return "%d ms, %d write requests, %d flushes, system %.1f s, I/O wait %.1f s" % (
        run[0], run[1], run[2], run[3] / 100.0, run[4] / 100.0)


def make_stick(path, mb):
    if os.path.exists(path):
        os.remove(path)
    subprocess.run(["truncate", "-s", "%dM" % mb, path], check=True)
    subprocess.run(["mkfs.vfat", "-F", "32", "-n", "PLAYER", path], check=True, capture_output=True)


class Bench:
    def __init__(self, vm, work, stick_mb, bps, iops):
        self.vm, self.work, self.stick_mb = vm, work, stick_mb
        self.throttle = "".join(",throttling.%s-write=%d" % (k, v) for k, v in (("bps", bps), ("iops", iops)) if v)
        self.files = " ".join("%s/s%d.mp3" % (GUEST_FILES, n) for n in range(1, COUNT + 1))

    def sh(self, cmd, timeout=300):
        return self.vm.run(cmd, timeout=timeout, check=True)

    def plug(self, image):
        """Plugs IMAGE in as a USB stick whose writes QEMU throttles."""
        self.vm.stick_n += 1
        n = self.vm.stick_n
        self.vm.hmp("drive_add 0 if=none,id=stick%d,file=%s,format=raw,cache=writeback"
                    "%s" % (n, image, self.throttle))
        self.vm.qmp_call("device_add", driver="usb-storage", drive="stick%d" % n, id="usb%d" % n,
                         bus="xhci.0", serial="R2OR%04d" % n)
        return "usb%d" % n

    def one(self, what, cli=None):
        """One run on a fresh stick: returns (ms, write requests, flushes, system and I/O-wait
        time of the guest in hundredths of a second)."""
        img = os.path.join(self.work, "stick.img")
        make_stick(img, self.stick_mb)
        dev = self.plug(img)
        sd = self.sh(ATTACH, 60)["out"].strip()
        stat = "/sys/block/%s/stat" % sd
        if what == "cp":
            pre = "mkdir %s/c" % MNT
            cmd = "cp -t %s/c %s && sync -f %s/c" % (MNT, self.files, MNT)
        else:
            pre = "true"
            cmd = ("XDG_CONFIG_HOME=/tmp/cfg %s add --drive %s --label-format '' --allow-duplicates %s >/dev/null"
                   % (cli, MNT, self.files))
        # Timed in the guest, with the stick's writes completed before and after; /proc/stat's
        # first line counts system (4th field) and I/O-wait (6th) time of all vCPUs in 1/100 s.
        timed = ("set -e; %s; sync -f %s; read -a s0 <%s; read -a c0 </proc/stat; t0=$(date +%%s%%N); %s; "
                 "t1=$(date +%%s%%N); read -a c1 </proc/stat; read -a s1 <%s; "
                 "echo $(( (t1 - t0) / 1000000 )) $(( s1[4] - s0[4] )) $(( s1[14] - s0[14] )) "
                 "$(( c1[3] - c0[3] )) $(( c1[5] - c0[5] ))"
                 % (pre, MNT, stat, cmd, stat))
        r = self.vm.run(timed, timeout=1800)
        if r["rc"] != 0:
            raise VmError("%s on the stick: rc %s\n%s" % (what, r["rc"], r["err"]))
        ms, writes, flushes, system, iowait = (int(x) for x in r["out"].split()[-5:])
        if what != "cp":
            count = self.sh("head -n 1 %s/R2.OR" % MNT)["out"].strip()
            if count != str(COUNT):
                raise VmError("%s wrote %s of %d files" % (what, count, COUNT))
        self.sh("umount %s" % MNT, 120)
        self.vm.pull(dev)
        self.sh(DETACH, 30)
        return ms, writes, flushes, system, iowait


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True, help="folder with the r2or-cli to measure")
    ap.add_argument("--before", help="folder with an earlier r2or-cli: RUNS of it too")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--stick-mb", type=int, default=512)
    ap.add_argument("--bps", type=int, default=BPS, help="write bytes per second, 0: no limit")
    ap.add_argument("--iops", type=int, default=IOPS, help="write operations per second, 0: no limit")
    a = ap.parse_args()
    try:
        image_dir, work, _ = prepare_host(("qemu-system-x86_64", "mkfs.vfat", "debootstrap", "mke2fs"),
                                          "debootstrap, 9p as root", "r2or-slow-stick-", None)
    except HostNotReady as e:
        print(e)
        return e.code
    try:
        small = make_files(work)
    except HostNotReady as e:
        shutil.rmtree(work, ignore_errors=True)
        print(e)
        return e.code
    after = os.path.abspath(a.cli)
    shares = [("r2or-src", SRC), ("r2or-after", after), ("r2or-data", work)]
    if a.before:
        shares.append(("r2or-before", os.path.abspath(a.before)))
    vm = VM(image_dir, shares)
    t0 = time.monotonic()
    try:
        vm.start(boot_timeout=300)
        print("slow-stick: VM up in %.0f s (%s); %d files of %d KB onto a %d MB FAT32 stick, "
              "write throttle: %s"
              % (time.monotonic() - t0, vm.accel, COUNT, SIZE // 1024, a.stick_mb,
                 "%s B/s, %s operations/s" % (a.bps or "no limit", a.iops or "no limit")), flush=True)
        vm.run("mkdir -p %s /tmp/cfg && cp %s/* %s/ && sync" % (GUEST_FILES, small, GUEST_FILES),
               timeout=600, check=True)
        # The builds go to the guest's tmpfs too, as cp is on its root; the second start of each,
        # with its files in memory, is the start-up that every run of it pays.
        clis = {"ours": "/tmp/build-ours/r2or-cli"}
        if a.before:
            clis["before"] = "/tmp/build-before/r2or-cli"
        for name, host in (("ours", after), ("before", a.before and os.path.abspath(a.before))):
            if name in clis:
                vm.run("cp -r %s %s" % (host, os.path.dirname(clis[name])), timeout=300, check=True)
                t = vm.run("%s --version && t0=$(date +%%s%%N) && %s --version && echo $(( ($(date +%%s%%N) - t0) / 1000000 ))"
                           % (clis[name], clis[name]), timeout=300, check=True)
                print("start-up of %s: %s ms (r2or-cli --version)" % (name, t["out"].split()[-1]), flush=True)
        b = Bench(vm, work, a.stick_mb, a.bps, a.iops)
        ours, peer, before = [], [], []
        for i in range(1, a.runs + 1):
            # The builds and cp in turn, so that a change in the host's load falls on all of them.
            ours.append(b.one("ours", clis["ours"]))
            peer.append(b.one("cp"))
            line = "run %d: ours %s; cp + sync %s" % (i, show(ours[-1]), show(peer[-1]))
            if a.before:
                before.append(b.one("before", clis["before"]))
                line += "; before %s" % show(before[-1])
            print(line, flush=True)
        med = lambda runs: tuple(statistics.median_low(x[k] for x in runs) for k in range(5))
        p = med(peer)[0]
        print("median: ours %s; cp + sync %s; %.2fx" % (show(med(ours)), show(med(peer)), p / med(ours)[0]),
              flush=True)
        if before:
            print("median: before %s; %.2fx" % (show(med(before)), p / med(before)[0]), flush=True)
    except VmError as e:
        print("slow-stick: %s" % e)
        return 1
    finally:
        vm.stop()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
