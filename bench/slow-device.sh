#!/usr/bin/env bash
# slow-device.sh R2OR_CLI [RUNS] [FILES] - Write onto a slow device, side by side with cp + sync.
#
# A file system image (vfat where the kernel has it, else ext4) on a loop device whose writes
# are throttled to 20 MiB/s and 300 write operations per second (cgroup v2 io.max with this
# process moved into the cgroup; where the io controller is bound to cgroup v1, the v1 throttle
# of the root group, which also holds the kernel's write-back). In turn, RUNS times (default 3):
# `r2or-cli add --drive MOUNT --label-format '' --allow-duplicates FILES` into an empty player, and
# `cp -t DIR FILES && sync -f DIR` into an empty folder of the same image, and `cp` of the same
# files each with a 1024-byte file beside it in a second folder (the files a Write makes: the
# track and its record) + `sync -f`. Prints each run's time and write requests (from
# /sys/block/loopN/stat) and the medians. FILES defaults to 999 files of
# 100 KB cut from the bench corpus (${CORPUS:-/tmp/bench-corpus}/list.txt).
# Exits 77 (skipped) where the machine does not allow it: not root, no loop device, no throttle.
set -u
cli=$(readlink -f "$1"); runs=${2:-3}; shift; [ $# -gt 0 ] && shift
skip() { echo "slow-device: skipped: $*"; exit 77; }
[ "$(id -u)" = 0 ] || skip "needs root (loop device, mount, cgroup)"
command -v losetup >/dev/null || skip "no losetup"
work=$(mktemp -d "${TMPDIR:-/tmp}/r2or-slow.XXXXXX")
loop= mnt=$work/mnt cg= v1rule=
cleanup() {
  [ -n "$v1rule" ] && for f in write_bps_device write_iops_device; do
    echo "$v1rule 0" > "/sys/fs/cgroup/blkio/blkio.throttle.$f" 2>/dev/null; done
  if [ -n "$cg" ]; then echo $$ > "$(dirname "$cg")/cgroup.procs" 2>/dev/null; rmdir "$cg" 2>/dev/null; fi
  mountpoint -q "$mnt" && umount "$mnt"
  [ -n "$loop" ] && losetup -d "$loop"
  rm -rf "$work"
}
trap cleanup EXIT

# The files to write.
if [ $# -gt 0 ]; then files=("$@"); else
  corpus=${CORPUS:-${TMPDIR:-/tmp}/bench-corpus}
  [ -f "$corpus/list.txt" ] || skip "no corpus at $corpus (make it with ../shared/bench/make_corpus.sh)"
  mapfile -t all < "$corpus/list.txt"; mkdir "$work/small"; files=()
  for n in $(seq 1 999); do s=$work/small/s$n.mp3
    head -c 102400 "${all[$(( (n - 1) % ${#all[@]} ))]}" > "$s"
    printf '%06d' "$n" | dd of="$s" bs=1 seek=102300 conv=notrunc status=none; files+=("$s"); done
fi
# A 1024-byte file for each track, as many as the Write's records.
mkdir "$work/rec"; records=()
for n in $(seq 1 ${#files[@]}); do r=$(printf '%s/rec/TRACK%03d.DAT' "$work" "$n")
  head -c 1024 "${files[$((n - 1))]}" > "$r"; records+=("$r"); done

# The image, its file system and the loop device.
truncate -s 768M "$work/image"
if grep -qw vfat /proc/filesystems && command -v mkfs.vfat >/dev/null; then
  fs=vfat; mkfs.vfat -F 32 -s 64 "$work/image" >/dev/null || skip "mkfs.vfat failed"
else
  fs=ext4; mkfs.ext4 -q -F "$work/image" || skip "mkfs.ext4 failed"
  echo "slow-device: the kernel has no vfat here; the image is ext4"
fi
loop=$(losetup --direct-io=on -f --show "$work/image" 2>/dev/null || losetup -f --show "$work/image") ||
  skip "no free loop device"
mkdir "$mnt"; mount "$loop" "$mnt" || skip "cannot mount the $fs image"
dev=$(cat "/sys/block/$(basename "$loop")/dev")

# The throttle.
bps=${WBPS:-$((20 * 1024 * 1024))} iops=${WIOPS:-300} how=
for root in /sys/fs/cgroup /sys/fs/cgroup/unified; do
  if grep -qw io "$root/cgroup.controllers" 2>/dev/null; then
    echo +io > "$root/cgroup.subtree_control" 2>/dev/null
    cg=$root/r2or-slow-$$
    mkdir "$cg" 2>/dev/null && echo "$dev wbps=$bps wiops=$iops" > "$cg/io.max" 2>/dev/null &&
      echo $$ > "$cg/cgroup.procs" 2>/dev/null && { how="cgroup v2 io.max"; break; }
    rmdir "$cg" 2>/dev/null; cg=
  fi
done
if [ -z "$how" ] && [ -w /sys/fs/cgroup/blkio/blkio.throttle.write_bps_device ]; then
  v1rule=$dev
  echo "$dev $bps" > /sys/fs/cgroup/blkio/blkio.throttle.write_bps_device &&
    echo "$dev $iops" > /sys/fs/cgroup/blkio/blkio.throttle.write_iops_device &&
    how="cgroup v1 blkio throttle of the root group"
fi
[ -n "$how" ] || skip "no cgroup write throttle here (no io controller in cgroup v2, no v1 blkio)"

stat=/sys/block/$(basename "$loop")/stat
writes() { awk '{print $5}' "$stat"; }
# The writes as the throttle counts them (each file system write before the block layer merges
# them into requests): the operations limit applies to these.
throttled() {
  if [ -n "$cg" ]; then awk -v d="$dev" '$1 == d {for (i = 2; i <= NF; i++) if ($i ~ /^wios=/) print substr($i, 6)}' "$cg/io.stat"
  else awk -v d="$dev" '$1 == d && $2 == "Write" {print $3}' /sys/fs/cgroup/blkio/blkio.throttle.io_serviced; fi | head -n 1; }
fresh() { rm -rf "$mnt/p" "$mnt/c" "$mnt/r"; mkdir "$mnt/p" "$mnt/c" "$mnt/r" "$mnt/r/m" "$mnt/r/i"; sync -f "$mnt"; }
now() { date +%s%N; }  # nanoseconds
ours=() peer=() oreq=() preq=() oios=() pios=() both=() breq=() bios=()
echo "slow-device: ${#files[@]} files onto $fs on $(basename "$loop"), $how: wbps=$((bps / 1048576))MiB/s wiops=$iops"
for i in $(seq 1 "$runs"); do
  fresh; w=$(writes); t=$(throttled); s=$(now)
  XDG_CONFIG_HOME=$work/config "$cli" add --drive "$mnt/p" --label-format '' --allow-duplicates "${files[@]}" >/dev/null 2>&1 ||
    echo "run $i: r2or-cli add failed"
  ours+=($(( ($(now) - s) / 1000000 ))); oreq+=($(( $(writes) - w ))); oios+=($(( $(throttled) - t )))
  n=$(head -n 1 "$mnt/p/R2.OR" 2>/dev/null || echo 0)
  [ "$n" = "${#files[@]}" ] || echo "run $i: ours wrote $n of ${#files[@]} files - NOT VALID"
  fresh; w=$(writes); t=$(throttled); s=$(now)
  cp -t "$mnt/c" "${files[@]}" && sync -f "$mnt/c"
  peer+=($(( ($(now) - s) / 1000000 ))); preq+=($(( $(writes) - w ))); pios+=($(( $(throttled) - t )))
  fresh; w=$(writes); t=$(throttled); s=$(now)
  cp -t "$mnt/r/m" "${files[@]}" && cp -t "$mnt/r/i" "${records[@]}" && sync -f "$mnt/r"
  both+=($(( ($(now) - s) / 1000000 ))); breq+=($(( $(writes) - w ))); bios+=($(( $(throttled) - t )))
  echo "run $i: ours ${ours[-1]} ms, ${oreq[-1]} write requests (${oios[-1]} throttled writes);" \
    "cp + sync ${peer[-1]} ms, ${preq[-1]} write requests (${pios[-1]} throttled writes);" \
    "cp with records + sync ${both[-1]} ms, ${breq[-1]} write requests (${bios[-1]} throttled writes)"
done
med() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
o=$(med "${ours[@]}") p=$(med "${peer[@]}")
echo "median: ours $o ms, $(med "${oreq[@]}") write requests ($(med "${oios[@]}") throttled);" \
  "cp + sync $p ms, $(med "${preq[@]}") write requests ($(med "${pios[@]}") throttled);" \
  "$(awk -v o="$o" -v p="$p" 'BEGIN {printf "%.2f", p / o}')x"
b=$(med "${both[@]}")
echo "median: cp with records + sync $b ms, $(med "${breq[@]}") write requests ($(med "${bios[@]}") throttled);" \
  "cp + sync over it $(awk -v b="$b" -v p="$p" 'BEGIN {printf "%.2f", p / b}')x, ours over it $(awk -v b="$b" -v o="$o" 'BEGIN {printf "%.2f", b / o}')x"
