"""Makes the MP3 files the real-stack rounds write: MPEG-1 Layer III frames of silence at
128 kb/s behind an ID3v2.3 tag that names the file, so that every file has bytes of its own
(the player would skip a file whose bytes it holds already)."""
import hashlib
import os
import struct

FRAME = b"\xff\xfb\x90\x44" + bytes(417 - 4)  # 128 kb/s, 44.1 kHz, no padding: 417 bytes


def _frame(frame_id, text):
    body = b"\x00" + text.encode("latin-1")
    return frame_id + struct.pack(">I", len(body)) + b"\x00\x00" + body


def _id3(title, artist):
    frames = _frame(b"TIT2", title) + _frame(b"TPE1", artist)
    n = len(frames)
    size = bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])
    return b"ID3\x03\x00\x00" + size + frames


def make(folder, prefix, count, size_bytes):
    """Writes COUNT files of about SIZE_BYTES each; returns {sha256: size} of what it wrote."""
    os.makedirs(folder, exist_ok=True)
    manifest = {}
    frames = max(1, size_bytes // len(FRAME))
    audio = FRAME * frames
    for i in range(count):
        data = _id3("%s tone %03d" % (prefix, i + 1), "r2or test") + audio
        with open(os.path.join(folder, "%s%03d.mp3" % (prefix, i + 1)), "wb") as f:
            f.write(data)
        manifest[hashlib.sha256(data).hexdigest()] = len(data)
    return manifest
