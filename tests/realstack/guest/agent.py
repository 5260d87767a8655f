#!/usr/bin/env python3
"""The VM side of the real-stack tests' command channel.

Reads one JSON request per line from the virtio-serial port named r2or.agent and answers each
with one JSON line: {"id", "rc", "out", "err", "secs", "timed_out"}. Every request runs in its own
thread under a time limit (its process group is killed when the limit passes), so a command that
hangs on a pulled stick never blocks the channel.
"""
import glob
import json
import os
import signal
import subprocess
import sys
import threading
import time


def find_port():
    for name_file in glob.glob("/sys/class/virtio-ports/*/name"):
        with open(name_file) as f:
            if f.read().strip() == "r2or.agent":
                return "/dev/" + os.path.basename(os.path.dirname(name_file))
    return None


def main():
    port = None
    for _ in range(100):
        port = find_port()
        if port and os.path.exists(port):
            break
        time.sleep(0.1)
    if not port:
        print("agent: no r2or.agent port", file=sys.stderr)
        return 1
    fd = os.open(port, os.O_RDWR)
    reader = os.fdopen(fd, "rb", buffering=0)
    lock = threading.Lock()

    def send(obj):
        data = (json.dumps(obj) + "\n").encode()
        with lock:
            view = memoryview(data)
            while view:
                n = os.write(fd, view)
                view = view[n:]

    def run(req):
        start = time.monotonic()
        timed_out = False
        try:
            proc = subprocess.Popen(["/bin/bash", "-c", req["cmd"]], stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    start_new_session=True, env=dict(os.environ, **req.get("env", {})))
            try:
                out, err = proc.communicate(timeout=req.get("timeout", 60))
            except subprocess.TimeoutExpired:
                timed_out = True
                os.killpg(proc.pid, signal.SIGKILL)
                out, err = proc.communicate()
            rc = proc.returncode
        except Exception as e:  # the answer must come whatever happens
            rc, out, err = -1, b"", str(e).encode()
        send({"id": req["id"], "rc": rc, "out": out.decode(errors="replace"),
              "err": err.decode(errors="replace"), "secs": time.monotonic() - start,
              "timed_out": timed_out})

    send({"hello": True})
    buf = b""
    while True:
        chunk = reader.read(65536)
        if not chunk:
            time.sleep(0.05)  # no host connected yet
            continue
        buf += chunk
        while b"\n" in buf:
            line, buf = buf.split(b"\n", 1)
            if not line.strip():
                continue
            req = json.loads(line)
            if req.get("op") == "quit":
                send({"id": req["id"], "rc": 0, "out": "", "err": "", "secs": 0, "timed_out": False})
                return 0
            threading.Thread(target=run, args=(req,), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
