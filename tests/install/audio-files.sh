# Small audio files for the install checks, written with the shell alone (no encoder needed):
# MP3s tagged in Shift-JIS and a WAV. Sourced by install-test.sh and use-package.sh. Bytes go
# straight to files: shell variables cannot hold a zero byte.

sjis() { printf %s "$1" | iconv -f UTF-8 -t CP932; }
byte() { printf "\\$(printf %03o "$1")"; }
le32() { byte $(($1 & 255)); byte $(($1 >> 8 & 255)); byte $(($1 >> 16 & 255)); byte $(($1 >> 24)); }

frame() { # ID TEXT: an ID3v2.3 text frame, encoding 0 (sizes below 128 need no more care)
  printf '%s\0\0\0' "$1"
  byte $(($(sjis "$2" | wc -c) + 1))
  printf '\0\0\0'
  sjis "$2"
}

# OUT AUDIO TITLE ARTIST ALBUM: the tagless MP3 AUDIO with ID3v2.3 and ID3v1 tags in Shift-JIS
# (text encoding 0 holding CP932 bytes, as Japanese taggers write them).
tagged() {
  local frames
  frames=$(frame TIT2 "$3" | od -An -v -tx1; frame TPE1 "$4" | od -An -v -tx1
    frame TALB "$5" | od -An -v -tx1)
  {
    printf 'ID3\3\0\0\0\0\0'
    byte "$(wc -w <<<"$frames")"
    for b in $frames; do byte $((16#$b)); done
    cat "$2"
    # Each field is 30 bytes of CP932, blank-padded (widths count bytes in the C locale).
    LC_ALL=C printf 'TAG%-30s%-30s%-30s%-4s%-30s\377' "$(sjis "$3")" "$(sjis "$4")" \
      "$(sjis "$5")" 2001 ""
  } >"$1"
}

wav() { # OUT: one second of a square wave, 16-bit mono at 22050 Hz
  local i half
  half=$(for i in $(seq 25); do printf '\\0\\040'; done)
  {
    printf 'RIFF'
    le32 $((36 + 44100))
    printf 'WAVEfmt \020\0\0\0\1\0\1\0'
    le32 22050
    le32 44100
    printf '\2\0\020\0data'
    le32 44100
    for i in $(seq 441); do printf "$half${half//040/340}"; done
  } >"$1"
}
