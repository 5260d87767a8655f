#!/bin/sh
# Regenerates the small real MP3 fixtures of the analysis tests with Debian's lame and ffmpeg.
# The tests hold figures measured on the committed files (ffprobe durations among them), so a
# regenerated set (another encoder version) may need those figures measured again:
#   ffprobe -v error -show_entries format=duration -of csv=p=0 FILE
set -eu
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Two tones, a little noise: short, but not trivially compressible, so VBR varies.
tone() { # seconds rate channels out.wav
  ffmpeg -v error -y -f lavfi \
    -i "aevalsrc=0.4*sin(440*2*PI*t)+0.2*sin(1250*2*PI*t)*sin(3*t)+0.02*(random(0)-0.5):s=$2:d=$1" \
    -ac "$3" -c:a pcm_s16le "$4"
}

tone 1.0 44100 2 "$tmp/st44.wav"
tone 2.5 44100 2 "$tmp/st44long.wav"
tone 2.0 32000 1 "$tmp/mono32.wav"
tone 2.0 22050 2 "$tmp/st22.wav"
tone 2.0 11025 1 "$tmp/mono11.wav"
tone 1.5 44100 2 "$tmp/st44b.wav"

# CBR 128 kbit/s, joint stereo, with ID3v1.1 and ID3v2.3 tags (latin-1).
lame --quiet -b 128 --cbr --add-id3v2 --tt "CBR Title" --ta "Some Artist" --tl "Album" \
  --ty 2001 --tn 7 --tg Rock --tc "note" "$tmp/st44.wav" lame-cbr128.mp3
# VBR (Xing header with LAME's tag), no tags.
lame --quiet -V 6 "$tmp/st44long.wav" lame-vbr.mp3
# VBR, MPEG 1 mono at 32 kHz: the Xing header sits at offset 21.
lame --quiet -V 7 -m m "$tmp/mono32.wav" lame-vbr-mono32k.mp3
# VBR, MPEG 2 (22.05 kHz), with an ID3v2.3 tag in UTF-16.
lame --quiet -V 7 --id3v2-only --id3v2-utf16 --tt "Two Point Two" --ta "UTF-16 Artist" \
  "$tmp/st22.wav" lame-vbr-mpeg2.mp3
# CBR 32 kbit/s, MPEG 2.5 (11.025 kHz) mono, ID3v1 only.
lame --quiet -b 32 --cbr -m m --id3v1-only --tt "Two Point Five" "$tmp/mono11.wav" \
  lame-cbr-mpeg25.mp3
# ffmpeg's own muxer: ID3v2.4 with a UTF-8 Japanese title, VBR with a Xing header.
ffmpeg -v error -y -i "$tmp/st44b.wav" -c:a libmp3lame -q:a 7 \
  -metadata title="日本の歌" -metadata artist="アーティスト" -metadata track=3/9 \
  -metadata date=2019 ffmpeg-vbr-v24.mp3
# ffmpeg with an ID3v2.3 tag (UTF-16 for non-Latin text) and an ID3v1 tag, CBR 64 kbit/s.
ffmpeg -v error -y -i "$tmp/st22.wav" -c:a libmp3lame -b:a 64k -id3v2_version 3 -write_id3v1 1 \
  -metadata title="表示テスト" -metadata album="Album" ffmpeg-cbr-v23.mp3

ls -l ./*.mp3
