#!/usr/bin/env python3
"""Pulls a FAT32 USB stick out of a Debian 12 VM while r2or-cli writes to it, and checks what
the stick holds afterwards.

Each round starts from a prepared stick image, plugs it in (qemu-xhci, usb-storage), mounts it
as vfat, runs one command (add, kill or sync --delete) and pulls the stick through the QEMU
monitor at a given moment: a fraction of the command's run time measured on an unpulled run,
or just after it exited 0. Then, with the stick out, `fsck.vfat -n` on the image; then the stick
goes back in and guest/check_player.py checks it: R2.OR readable and its count equal to its
names, every name with its complete track file and its 1024-byte record, every track listed
before the command or reported written by it still listed. `clean` then removes what the
playlist does not name, and the check runs again.

Usage: campaign.py --build BUILD_DIR [--quick] [--out DIR]
Exit 0 when every round passed, 1 when one failed, 77 when the machine cannot run the VM.
"""
import argparse
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
import tones  # noqa: E402
from vm import VM, HostNotReady, VmError, prepare_host  # noqa: E402

GUEST_SRC = "/r2or/src"  # where the VM mounts this source tree
MNT = "/mnt/p"
STICK_MB = 256

# Waits for the one USB disk, mounts it as vfat.
ATTACH = ("for i in $(seq 300); do d=$(ls /sys/block | grep '^sd' | head -1); "
          "[ -n \"$d\" ] && [ \"$(cat /sys/block/$d/size 2>/dev/null)\" -gt 0 ] 2>/dev/null && break; "
          "d=; sleep 0.1; done; [ -n \"$d\" ] || { echo 'no USB disk appeared' >&2; exit 9; }; "
          "mkdir -p %s && mount -t vfat /dev/$d %s" % (MNT, MNT))
# After a pull: lets go of the dead mount and waits until the disk is gone.
DETACH = ("umount -l %s 2>/dev/null; for i in $(seq 100); do ls /sys/block | grep -q '^sd' || exit 0; "
          "sleep 0.1; done; echo 'the pulled disk is still there' >&2; exit 1" % MNT)

# fsck.vfat's findings, one per block (a line and the indented lines under it). Benign: the
# dirty bit (set by every mount not unmounted; Linux keeps it in the FAT and in the boot sector,
# offset 65, which fsck then finds different from the backup) and the free-cluster count, a hint
# Linux writes only at sync and unmount. A leak: clusters marked used that no file holds (a copy
# in flight), space lost but no file damaged. Anything else damages a file or a folder.
BENIGN = (r"^fsck\.fat \d", r"^There are differences between boot sector and its backup",
          r"^Dirty bit is set", r"^Free cluster summary wrong", r"^Leaving filesystem unchanged",
          r"^\S+: \d+ files, \d+/\d+ clusters$",
          # Linux writes the two copies of a FAT sector as two blocks; a pull between them leaves
          # copies that differ, each consistent. fsck and Linux read the first; the rules checked
          # on the stick say whether a file was lost.
          r"^FATs differ but appear to be intact",
          # mkfs.vfat -s 64 on 256 MB gives fewer clusters than FAT32's minimum; Linux and the
          # player do not mind, fsck says so on the fresh image already.
          r"^Warning: Filesystem is FAT32 according to fat_length and fat32_length fields")
LEAK = (r"^Reclaimed \d+ unused clusters?",)


def fsck(image):
    p = subprocess.run(["fsck.vfat", "-n", image], capture_output=True, text=True, timeout=120)
    text = p.stdout + p.stderr
    blocks = []
    for line in text.splitlines():
        if not line.strip():
            continue
        if line[0].isspace() and blocks:
            blocks[-1].append(line.strip())
        else:
            blocks.append([line.strip()])
    damage, leak = [], []
    for block in blocks:
        head = block[0]
        if head.startswith("This is mostly harmless. Differences"):
            # Only the boot sector's dirty flag may differ from the backup.
            offsets = [l for l in block[1:] if re.match(r"^\d+:", l)]
            if all(l.startswith("65:") for l in offsets):
                continue
        elif any(re.search(b, head) for b in BENIGN):
            continue
        (leak if any(re.search(l, head) for l in LEAK) else damage).append(" / ".join(block))
    return {"text": text, "damage": damage, "leak": leak}


def make_stick(path, cluster_sectors=None):
    subprocess.run(["truncate", "-s", "%dM" % STICK_MB, path], check=True)
    cmd = ["mkfs.vfat", "-F", "32", "-n", "PLAYER"]
    if cluster_sectors:
        cmd += ["-s", str(cluster_sectors)]
    subprocess.run(cmd + [path], check=True, capture_output=True)


class Campaign:
    def __init__(self, vm, build, work):
        self.vm, self.build, self.work = vm, build, work
        self.cli = os.path.join(build, "bin", "r2or-cli")
        self.data = os.path.join(work, "data")
        self.manifest = {}
        self.rounds = []
        self.rules = []
        self.worst = None

    def sh(self, cmd, timeout=300, check=True):
        return self.vm.run(cmd, timeout=timeout, check=check)

    def cli_cmd(self, args):
        return "cd /tmp && %s %s" % (self.cli, args)

    # --- the stick images every round starts from -------------------------------------------
    def prepare(self, quick):
        d = self.data
        write_count, write_mb = (8, 4) if quick else (40, 5)
        for folder, prefix, count, size in [("old", "old", 5, 1_000_000), ("write", "w", write_count, write_mb * 1_000_000),
                                            ("many", "m", 300, 100_000), ("new", "n", 10, 2_000_000)]:
            self.manifest.update(tones.make(os.path.join(d, folder), prefix, count, size))
        with open(os.path.join(d, "manifest.json"), "w") as f:
            json.dump(self.manifest, f)
        self.images = {}
        # old: five tracks written by add.
        self.images["old"] = self._base("old", "add --drive %s %s/old/*.mp3" % (MNT, d))
        # many: sixty small tracks written by a plain sync of a folder.
        self.images["many"] = self._base("many", "sync --drive %s %s/many" % (MNT, d))
        self.before = {k: self._names(v) for k, v in self.images.items()}
        plan = self._in_stick(self.images["old"], self.cli_cmd(self.sync_args(dry=True)))
        # How long the program takes before it touches the stick: the pulls fall after that.
        self.startup = self._in_stick(self.images["old"], self.cli_cmd("list --drive %s" % MNT))["secs"]
        self.sync_keep = [l.split()[1] for l in plan["out"].splitlines() if l.split()[0] in ("keep", "move")]

    def sync_args(self, dry=False):
        d = self.data
        return "sync %s--delete --drive %s %s/old/old001.mp3 %s/old/old002.mp3 %s/new" % (
            "--dry-run " if dry else "", MNT, d, d, d)

    def _base(self, name, args):
        img = os.path.join(self.work, name + ".img")
        make_stick(img)
        r = self._in_stick(img, self.cli_cmd(args))
        if r["rc"] != 0:
            raise VmError("preparing %s: rc %s\n%s" % (name, r["rc"], r["err"]))
        return img

    def _in_stick(self, img, cmd):
        """Runs CMD with IMG plugged in and mounted, then unmounts and unplugs it cleanly."""
        dev = self.vm.plug(img)
        self.sh(ATTACH, 60)
        r = self.sh(cmd, 600, check=False)
        self.sh("umount %s" % MNT, 60)
        self.vm.pull(dev)
        self.sh(DETACH, 30)
        return r

    def _names(self, img):
        r = self._in_stick(img, "python3 %s/tests/realstack/guest/check_player.py %s %s/manifest.json"
                           % (GUEST_SRC, MNT, self.data))
        return json.loads(r["out"])["names"]

    # --- one round ----------------------------------------------------------------------------
    def round(self, label, base, args, moment, must_have, clusters=None):
        """MOMENT: a fraction of the command's measured run time after its start-up, a state of
        the stick to wait for (a guest/wait_for.py condition such as "music-at-most 200"), or
        "exit" (0.25 s after a successful exit)."""
        img = os.path.join(self.work, "round.img")
        if base == "fresh":
            make_stick(img, clusters)
        else:
            shutil.copyfile(self.images[base], img)
        dev = self.vm.plug(img)
        self.sh(ATTACH, 60)
        trigger = None
        if isinstance(moment, str) and moment != "exit":
            what, value = moment.split()
            if what == "r2or-replaced":
                value = self.sh("stat -c %%i %s/R2.OR" % MNT, 30)["out"].strip()
            trigger = self.vm.spawn("python3 %s/tests/realstack/guest/wait_for.py %s %s %s 120"
                                    % (GUEST_SRC, MNT, what, value), timeout=150)
        started = time.monotonic()
        rid = self.vm.spawn(self.cli_cmd(args), timeout=600)
        res = {"round": label, "moment": moment}
        if moment == "exit":
            r = self.vm.wait(rid, 600)
            time.sleep(0.25)
            self.vm.pull(dev)
            res["exit_after_pull_s"] = None
        else:
            if trigger is not None:
                res["trigger_met"] = self.vm.wait(trigger, 150)["rc"] == 0
            else:
                expected = self.expected[label.split()[0]]
                delay = self.startup + moment * max(0.0, expected - self.startup)
                time.sleep(max(0.0, delay - (time.monotonic() - started)))
            pulled = time.monotonic()
            res["pulled_after_s"] = round(pulled - started, 2)
            self.vm.pull(dev)
            try:
                r = self.vm.wait(rid, 90)
            except VmError:
                r = {"rc": "hang", "out": "", "err": "no exit within 90 s of the pull", "secs": None}
            if r.get("timed_out"):
                r["rc"] = "hang"
            res["exit_after_pull_s"] = round(started + r["secs"] - pulled, 2) if r["secs"] else None
        res.update(rc=r["rc"], stderr=r["err"].strip().splitlines(), secs=r["secs"])
        reported = [l.split("\t")[-1] for l in r["out"].splitlines() if re.search(r"TRACK\d{3}\.MP3$", l)
                    and not l.startswith(("keep", "move", "delete"))]
        self.sh(DETACH, 30)
        res["fsck"] = fsck(img)
        dev = self.vm.plug(img)
        self.sh(ATTACH, 60)
        check = [GUEST_SRC + "/tests/realstack/guest/check_player.py"] + (["--fresh"] if base == "fresh" else []) + [
            MNT, self.data + "/manifest.json"]
        checked = self.sh("python3 " + " ".join(check + must_have + reported), 120, check=False)
        res["check"] = json.loads(checked["out"]) if checked["out"].strip() else {"ok": False, "problems": [checked["err"]]}
        cleaned = self.sh(self.cli_cmd("clean --drive %s" % MNT), 120, check=False)
        after = self.sh("python3 " + " ".join(check + must_have + reported), 120, check=False)
        after = json.loads(after["out"]) if after["out"].strip() else {"ok": False, "strays": ["?"]}
        res["clean"] = {"rc": cleaned["rc"], "stderr": cleaned["err"].strip().splitlines(),
                        "strays_left": after.get("strays", [])}
        self.sh("umount %s" % MNT, 60)
        self.vm.pull(dev)
        self.sh(DETACH, 30)
        # A command the pull stopped says why: the system's reason, not a cause of its own.
        explained = any(re.search(r"Input/output error|No such device", l) for l in res["stderr"])
        res["misleading"] = res["stderr"][:1] if res["rc"] not in (0, "hang") and not explained else []
        res["ok"] = (res["rc"] != "hang" and res["check"]["ok"] and not res["fsck"]["damage"]
                     and after.get("ok") and not res["clean"]["strays_left"] and not res["misleading"])
        self.rounds.append(res)
        weight = len(res["check"].get("problems", [])) * 10 + len(res["fsck"]["damage"])
        if self.worst is None or weight > self.worst[0]:
            self.worst = (weight, label, res["fsck"]["text"])
        print(summary_line(res), flush=True)
        return res

    def run(self, quick):
        d = self.data
        add_args = "add --drive %s %s/write/*.mp3" % (MNT, d)
        kill_names = ["TRACK%03d.MP3" % n for n in range(21, 271)]
        kill_args = "kill --drive %s %s" % (MNT, " ".join(kill_names))
        kept_after_kill = [n for n in self.before["many"] if n not in kill_names]
        self.expected = {}
        # The unpulled runs, pulled 0.25 s after they exit 0, give the run times the other
        # moments are fractions of.
        for kind, base, args, must in [("write", "old", add_args, self.before["old"]),
                                       ("kill", "many", kill_args, kept_after_kill),
                                       ("sync", "old", self.sync_args(), self.sync_keep)]:
            r = self.round("%s after-exit" % kind, base, args, "exit", must)
            self.expected[kind] = r["secs"]
        # Writes: early in the run, as the Nth copy appears, and as the first batch replaces R2.OR. Kill: as R2.OR
        # is replaced, and as the files go. sync --delete: as the copies come and R2.OR goes.
        n_old, n_many = len(self.before["old"]), len(self.before["many"])
        if quick:
            write_moments = ["music-at-least %d" % (n_old + 4), "r2or-replaced 0"]
            kill_moments = ["music-at-most %d" % (n_many - 100)]
            sync_moments = ["music-at-least %d" % (n_old + 4)]
        else:
            # Copies counted as they appear in MUSIC (under their temporary names first): a
            # state, not a time, so that a loaded machine moves no pull past the end.
            write_moments = [0.02] + ["music-at-least %d" % (n_old + k) for k in (1, 4, 8, 12, 16, 20, 24, 28, 32, 36, 39)] + [
                "r2or-replaced 0"]
            kill_moments = ["r2or-replaced 0", "music-at-most %d" % (n_many - 10), "music-at-most %d" % (n_many - 200)]
            sync_moments = ["music-at-least %d" % (n_old + 2), "music-at-least %d" % (n_old + 6), "r2or-replaced 0"]
        for m in write_moments:
            self.round("write " + name_of(m), "old", add_args, m, self.before["old"])
        for m in kill_moments:
            self.round("kill " + name_of(m), "many", kill_args, m, kept_after_kill)
        for m in sync_moments:
            self.round("sync " + name_of(m), "old", self.sync_args(), m, self.sync_keep)
        if not quick:
            # A player's own cluster size: 32 KB.
            self.round("write32k music-at-least=20", "fresh", add_args, "music-at-least 20", [], clusters=64)


    # --- rules that only a real FAT shows ------------------------------------------------------
    def rule_list_case(self):
        """A track file renamed in lower case: the playlist's name still opens it on FAT, and its
        entry is what the folder's own name for it gives (the title of an untagged file comes
        from the name the folder lists), not what the playlist's spelling would give."""
        d, img = self.data, os.path.join(self.work, "case.img")
        dev = self._player_with(img, None, ["%s/old/old001.mp3" % d, "%s/old/old002.mp3" % d])
        self.sh("python3 -c \"import sys; b = open(sys.argv[1], 'rb').read(); "
                "open(sys.argv[2], 'wb').write(b[b.find(bytes([255, 251])):])\" %s/MUSIC/TRACK002.MP3 /tmp/untagged "
                "&& rm %s/MUSIC/TRACK002.MP3 && cp /tmp/untagged %s/MUSIC/track002.mp3 && sync" % (MNT, MNT, MNT), 60)
        r = self.sh(self.cli_cmd("list --drive %s" % MNT), 120, check=False)
        rows = [l.split("\t") for l in r["out"].splitlines()]
        ls = self.sh("ls %s/MUSIC" % MNT, 30)["out"].split()
        ok = r["rc"] == 0 and len(rows) == 2 and rows[1][1:3] == ["TRACK002.MP3", "track002"] and "track002.mp3" in ls
        self.rule("list case", ok, "rc=%s rows=%s MUSIC=%s %s" % (r["rc"], rows, ls, r["err"].strip()[:150]))
        self._unplug(dev)

    def rule(self, label, passed, detail):
        res = {"round": label, "ok": passed, "detail": detail}
        self.rules.append(res)
        print("%-18s %-5s %s" % (label, "PASS" if passed else "FAIL", detail[:200]), flush=True)

    def _player_with(self, img, clusters, sources):
        make_stick(img, clusters)
        dev = self.vm.plug(img)
        self.sh(ATTACH, 60)
        self.sh(self.cli_cmd("add --drive %s %s" % (MNT, " ".join(sources))), 120, check=True)
        return dev

    def _check(self, must_have):
        r = self.sh("python3 %s/tests/realstack/guest/check_player.py %s %s/manifest.json %s"
                    % (GUEST_SRC, MNT, self.data, " ".join(must_have)), 120, check=False)
        return json.loads(r["out"])

    def _unplug(self, dev):
        self.sh("umount %s" % MNT, 60)
        self.vm.pull(dev)
        self.sh(DETACH, 30)

    def rules_on_fat(self, quick):
        """FAT ignores letter case in names and gives space in whole clusters."""
        self.rules = []
        self.fit_cases = [12, 15, 16, 40] if quick else [12, 13, 14, 15, 16, 17, 18, 40]
        d, img = self.data, os.path.join(self.work, "rule.img")
        # The playlist names one file twice, in two letter cases: killing the one row must leave
        # the file that the kept row names.
        dev = self._player_with(img, None, ["%s/old/old001.mp3" % d, "%s/old/old002.mp3" % d])
        self.sh("printf '3\\nTRACK001.MP3\\ntrack001.mp3\\nTRACK002.MP3\\n' >%s/R2.OR && sync" % MNT, 30)
        k = self.sh(self.cli_cmd("kill --drive %s track001.mp3" % MNT), 120, check=False)
        c = self._check(["TRACK001.MP3", "TRACK002.MP3"])
        self.rule("kill case-twin", k["rc"] == 0 and c["ok"] and c["names"] == ["TRACK001.MP3", "TRACK002.MP3"],
                  "rc=%s %s names=%s %s" % (k["rc"], k["err"].strip(), c["names"], "; ".join(c["problems"])))
        self._unplug(dev)
        self.rule_list_case()

        # 32 KB clusters, three files of three clusters and a byte: the sum of their bytes needs
        # 10 clusters, the files and their records take 15, the new R2.OR one more. Whatever the
        # free space, add either says the files do not fit and changes nothing, or writes them
        # all: never a Write that runs out of space part way. 12 free clusters cannot do, 40 can.
        cluster = 32768
        fit = os.path.join(d, "fit")
        tones.make(fit, "f", 3, 3 * cluster - 2000)
        for name in sorted(os.listdir(fit)):
            path = os.path.join(fit, name)
            with open(path, "r+b") as f:
                f.truncate(3 * cluster + 1)  # the tail past the last frame: zero bytes
            with open(path, "rb") as f:
                data = f.read()
            self.manifest[hashlib.sha256(data).hexdigest()] = len(data)
        with open(os.path.join(d, "manifest.json"), "w") as f:
            json.dump(self.manifest, f)
        for free in self.fit_cases:
            dev = self._player_with(img, 64, ["%s/old/old001.mp3" % d])
            filled = self.sh("n=$(( $(stat -f -c %%a %s) - %d )); dd if=/dev/zero of=%s/FILLER.BIN bs=%d count=$n "
                             "status=none && sync && stat -f -c %%a %s" % (MNT, free, MNT, cluster, MNT), 120, check=True)
            a = self.sh(self.cli_cmd("add --drive %s %s/*.mp3" % (MNT, fit)), 120, check=False)
            c = self._check(["TRACK001.MP3"])
            stray = [x for x in c["strays"] if x != "FILLER.BIN"]
            refused = a["rc"] == 1 and "do not fit" in a["err"] and c["names"] == ["TRACK001.MP3"]
            written = a["rc"] == 0 and len(c["names"]) == 4
            ok = c["ok"] and not stray and (refused or written) and (written if free >= 40 else True) and (
                refused if free <= 12 else True)
            self.rule("fit32k free=%d" % free, ok, "free clusters %s: rc=%s %s names=%d strays=%s %s" % (
                filled["out"].strip(), a["rc"], a["err"].strip()[:150], len(c["names"]), stray,
                "; ".join(c["problems"][:2])))
            self._unplug(dev)


def name_of(moment):
    return "%d%%" % (moment * 100) if isinstance(moment, float) else moment.replace(" ", "=")


def summary_line(r):
    problems = r["check"].get("problems", [])
    fs = "damage: " + "; ".join(r["fsck"]["damage"][:2]) if r["fsck"]["damage"] else (
        "leak" if r["fsck"]["leak"] else "clean")
    return "%-18s %-5s rc=%-4s exit+%-5s check=%s fsck=%s%s stderr=%s" % (
        r["round"], "PASS" if r["ok"] else "FAIL", r["rc"],
        r["exit_after_pull_s"] if r["exit_after_pull_s"] is not None else "-",
        "ok" if not problems else "%d problem(s): %s" % (len(problems), "; ".join(problems[:3])),
        fs, " MISLEADING MESSAGE" if r["misleading"] else "", (r["stderr"][:1] or [""])[0][:100])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--quick", action="store_true", help="a few pulls, for CI")
    ap.add_argument("--out", help="folder for results.json, worst-fsck.txt and the VM's logs")
    a = ap.parse_args()
    try:
        image_dir, work, out = prepare_host(
            ("qemu-system-x86_64", "fsck.vfat", "mkfs.vfat", "debootstrap", "mke2fs"),
            "debootstrap, 9p as root", "r2or-realstack-", a.out)
    except HostNotReady as e:
        print(e)
        return e.code
    build = os.path.abspath(a.build)
    t0 = time.monotonic()
    vm = VM(image_dir, [("r2or-src", SRC), ("r2or-build", build), ("r2or-data", work)], log_dir=out)
    try:
        vm.start()
        print("realstack: VM up in %.0f s (%s)" % (time.monotonic() - t0, vm.accel), flush=True)
        c = Campaign(vm, build, work)
        c.prepare(a.quick)
        c.run(a.quick)
        c.rules_on_fat(a.quick)
    finally:
        vm.stop()
    failed = [r for r in c.rounds + c.rules if not r["ok"]]
    with open(os.path.join(out, "results.json"), "w") as f:
        json.dump(c.rounds + c.rules, f, indent=1)
    if c.worst:
        with open(os.path.join(out, "worst-fsck.txt"), "w") as f:
            f.write("round: %s\n%s" % (c.worst[1], c.worst[2]))
    print("realstack: %d rounds and %d rules, %d failed, %.0f s; results in %s"
          % (len(c.rounds), len(c.rules), len(failed), time.monotonic() - t0, out))
    if c.worst and failed:
        print("worst round (%s), fsck.vfat -n:\n%s" % (c.worst[1], c.worst[2]))
    if out != work:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
