"""Host side of the real-stack tests: boots the Debian 12 image under QEMU and drives it.

The VM is reached through two Unix sockets that this side listens on and QEMU connects to: the
QMP monitor (plugging and pulling the USB stick) and a virtio-serial port where guest/agent.py
runs shell commands. Every wait has a time limit; a VM that stops answering is killed.
"""
import itertools
import json
import os
import queue
import select
import shutil
import socket
import subprocess
import tempfile
import threading
import time


class VmError(Exception):
    pass


SKIP = 77  # the exit code of a test the host cannot run
HERE = os.path.dirname(os.path.abspath(__file__))


class HostNotReady(Exception):
    """The host cannot run a VM test; `code` is the exit code (SKIP, or 1 for a failure)."""

    def __init__(self, message, code):
        super().__init__(message)
        self.code = code


def prepare_host(tools, root_for, prefix, out):
    """The host's part of a VM test: the `tools` on PATH and root (`root_for` says what for, or
    None), the VM image made and a work folder the guest can read. Returns (image_dir, work,
    out), where `out` defaults to the work folder; raises HostNotReady."""
    for tool in tools:
        if not shutil.which(tool):
            raise HostNotReady("realstack: %s is missing: skipped" % tool, SKIP)
    if os.getuid() != 0:
        raise HostNotReady("realstack: needs root%s: skipped" % (" (%s)" % root_for if root_for else ""),
                           SKIP)
    img = subprocess.run([os.path.join(HERE, "image.sh")], capture_output=True, text=True, timeout=1800)
    if img.returncode != 0:
        raise HostNotReady("realstack: the VM image could not be made:\n" + img.stderr, 1)
    work = tempfile.mkdtemp(prefix=prefix, dir="/var/tmp")
    os.chmod(work, 0o755)
    out = out or work
    os.makedirs(out, exist_ok=True)
    return img.stdout.strip().splitlines()[-1], work, out


def kvm_usable(kernel):
    """Whether KVM runs a guest here: the device may exist and still run nothing (nested
    virtualisation), so the kernel is started and must print its banner within 15 s."""
    if not os.access("/dev/kvm", os.R_OK | os.W_OK):
        return False
    # Known for this boot of the host once probed.
    with open("/proc/sys/kernel/random/boot_id") as f:
        memo = os.path.join(os.path.dirname(os.path.dirname(kernel)), "kvm-" + f.read().strip())
    if os.path.exists(memo):
        with open(memo) as f:
            return f.read() == "yes"
    probe = subprocess.Popen(
        ["qemu-system-x86_64", "-accel", "kvm", "-cpu", "host", "-M", "q35", "-m", "256",
         "-display", "none", "-no-reboot", "-nic", "none", "-monitor", "none", "-serial", "stdio",
         "-kernel", kernel, "-append", "console=ttyS0 panic=-1"],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    seen = b""
    deadline = time.monotonic() + 15
    try:
        while time.monotonic() < deadline and b"Linux version" not in seen:
            ready, _, _ = select.select([probe.stdout], [], [], 0.5)
            if ready:
                chunk = os.read(probe.stdout.fileno(), 4096)
                if not chunk:
                    break
                seen += chunk
    finally:
        probe.kill()
        probe.wait(10)
    with open(memo, "w") as f:
        f.write("yes" if b"Linux version" in seen else "no")
    return b"Linux version" in seen


class Channel:
    """One accepted socket, read by a thread into a queue of JSON objects."""

    def __init__(self, sock):
        self.sock = sock
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        buf = b""
        while True:
            try:
                chunk = self.sock.recv(65536)
            except OSError:
                chunk = b""
            if not chunk:
                self.lines.put(None)
                return
            buf += chunk
            while b"\n" in buf:
                line, buf = buf.split(b"\n", 1)
                if line.strip():
                    self.lines.put(json.loads(line))

    def send(self, obj):
        self.sock.sendall((json.dumps(obj) + "\n").encode())


class VM:
    def __init__(self, image_dir, shares, systemd=False, memory_mb=1536, log_dir=None):
        self.image_dir = image_dir
        self.shares = shares  # [(tag, host path)], mounted read-only at the same path inside
        self.systemd = systemd
        self.memory_mb = memory_mb
        self.dir = tempfile.mkdtemp(prefix="r2or-vm-")
        self.log_dir = log_dir or self.dir
        self.proc = None
        self.ids = itertools.count(1)
        self.replies = {}
        self.events = []
        self.cond = threading.Condition()
        self.accel = os.environ.get("R2OR_VM_ACCEL") or (
            "kvm" if kvm_usable(os.path.join(image_dir, "vmlinuz")) else "tcg")
        self.stick_n = 0

    # --- start and stop ---------------------------------------------------------------------
    def start(self, boot_timeout=180):
        qmp_path, agent_path = os.path.join(self.dir, "qmp"), os.path.join(self.dir, "agent")
        listeners = []
        for path in (qmp_path, agent_path):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.bind(path)
            s.listen(1)
            listeners.append(s)
        append = "root=/dev/vda rw console=ttyS0 panic=-1 loglevel=4"
        if not self.systemd:
            append += " init=/usr/local/sbin/r2or-init"
        cpu = ["-accel", "kvm", "-cpu", "host"] if self.accel == "kvm" else ["-accel", "tcg", "-cpu", "max"]
        cmd = ["qemu-system-x86_64", "-M", "q35", *cpu, "-m", str(self.memory_mb), "-smp", "2",
               "-display", "none", "-no-reboot", "-nic", "none",
               "-serial", "file:" + os.path.join(self.log_dir, "console.log"),
               "-kernel", os.path.join(self.image_dir, "vmlinuz"),
               "-initrd", os.path.join(self.image_dir, "initrd.img"), "-append", append,
               "-drive", "file=%s,if=virtio,format=raw,snapshot=on" % os.path.join(self.image_dir, "root.img"),
               "-chardev", "socket,id=qmp,path=" + qmp_path, "-mon", "chardev=qmp,mode=control",
               "-device", "virtio-serial-pci",
               "-chardev", "socket,id=agent,path=" + agent_path,
               "-device", "virtserialport,chardev=agent,name=r2or.agent",
               "-device", "qemu-xhci,id=xhci"]
        tag_paths = [("r2or-src", self.shares[0][1])] + list(self.shares[1:])
        for tag, path in tag_paths:
            cmd += ["-virtfs", "local,path=%s,mount_tag=%s,security_model=none,readonly=on" % (path, tag)]
        self.qemu_log = open(os.path.join(self.log_dir, "qemu.log"), "wb")
        self.proc = subprocess.Popen(cmd, stdout=self.qemu_log, stderr=subprocess.STDOUT)
        socks = []
        for s in listeners:
            s.settimeout(30)
            try:
                conn, _ = s.accept()
            except socket.timeout:
                self.kill()
                raise VmError("QEMU did not connect (see %s)" % self.qemu_log.name)
            socks.append(conn)
            s.close()
        self.qmp = Channel(socks[0])
        self.agent = Channel(socks[1])
        self._qmp_get(lambda m: "QMP" in m, 30)
        self.qmp_call("qmp_capabilities")
        threading.Thread(target=self._dispatch, daemon=True).start()
        with self.cond:
            if not self.cond.wait_for(lambda: "hello" in self.replies, boot_timeout):
                self.kill()
                raise VmError("the VM did not boot within %d s (see %s)" % (boot_timeout, self.log_dir))
        for tag, path in self.shares[1:]:
            self.run("mkdir -p %s && mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=262144 %s %s"
                     % (path, tag, path), check=True)

    def _dispatch(self):
        while True:
            msg = self.agent.lines.get()
            with self.cond:
                if msg is None:
                    self.replies["eof"] = True
                elif msg.get("hello"):
                    self.replies["hello"] = True
                else:
                    self.replies[msg["id"]] = msg
                self.cond.notify_all()
            if msg is None:
                return

    def stop(self):
        if self.proc and self.proc.poll() is None:
            try:
                self.qmp_call("quit")
            except Exception:
                pass
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                self.kill()
        shutil.rmtree(self.dir, ignore_errors=True)

    def kill(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(10)

    # --- agent ------------------------------------------------------------------------------
    def spawn(self, cmd, timeout=120, env=None):
        rid = next(self.ids)
        self.agent.send({"id": rid, "cmd": cmd, "timeout": timeout, "env": env or {}})
        return rid

    def wait(self, rid, timeout):
        with self.cond:
            ok = self.cond.wait_for(lambda: rid in self.replies or "eof" in self.replies, timeout + 15)
            if not ok or rid not in self.replies:
                raise VmError("no answer from the VM for request %d" % rid)
            return self.replies.pop(rid)

    def run(self, cmd, timeout=120, check=False, env=None):
        r = self.wait(self.spawn(cmd, timeout, env), timeout)
        if check and r["rc"] != 0:
            raise VmError("in the VM: %s\n-> rc %s\n%s%s" % (cmd, r["rc"], r["out"], r["err"]))
        return r

    # --- QMP and the stick ------------------------------------------------------------------
    def _qmp_get(self, pred, timeout):
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise VmError("QMP: no answer")
            try:
                msg = self.qmp.lines.get(timeout=left)
            except queue.Empty:
                raise VmError("QMP: no answer")
            if msg is None:
                raise VmError("QMP: QEMU went away")
            if "event" in msg:
                self.events.append(msg)
            if pred(msg):
                return msg

    def qmp_call(self, name, timeout=30, **args):
        self.qmp.send({"execute": name, "arguments": args})
        msg = self._qmp_get(lambda m: "return" in m or "error" in m, timeout)
        if "error" in msg:
            raise VmError("QMP %s: %s" % (name, msg["error"]))
        return msg["return"]

    def hmp(self, line):
        out = self.qmp_call("human-monitor-command", **{"command-line": line})
        if out.strip() not in ("", "OK"):
            raise VmError("monitor: %s -> %s" % (line, out.strip()))

    def plug(self, image):
        """Plugs IMAGE in as a USB stick; returns its device id."""
        self.stick_n += 1
        n = self.stick_n
        self.hmp("drive_add 0 if=none,id=stick%d,file=%s,format=raw,cache=writeback" % (n, image))
        self.qmp_call("device_add", driver="usb-storage", drive="stick%d" % n, id="usb%d" % n,
                      bus="xhci.0", serial="R2OR%04d" % n)
        return "usb%d" % n

    def pull(self, dev, timeout=30):
        """Pulls the stick out: the device and its drive go; the image file is closed after."""
        gone = lambda m: m.get("event") == "DEVICE_DELETED" and m["data"].get("device") == dev
        self.qmp_call("device_del", id=dev)
        if not any(gone(m) for m in self.events):
            self._qmp_get(gone, timeout)
        self.events = [m for m in self.events if not gone(m)]
