#!/usr/bin/env bash
# Builds (once) the Debian 12 image the real-stack tests boot under QEMU, and prints the folder
# that holds it: vmlinuz, initrd.img and root.img (ext4, made with mke2fs -d: no loop mount).
# The image is cached under ${R2OR_VM_CACHE:-/var/cache/r2or-tests}, keyed by a hash of this
# script and of the files it bakes in, so a rerun costs nothing. The build's programs, the
# sources and the test data reach the VM through 9p at run time, never through the image.
# Needs root, debootstrap and mke2fs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=${R2OR_VM_CACHE:-/var/cache/r2or-tests}

# What r2or-cli and the window need at run time, the stick's tools, and the desktop stack the
# eject and drive-watch tests drive.
packages=(
  linux-image-amd64 systemd systemd-sysv udev dbus udisks2 dosfstools util-linux procps psmisc
  python3 kmod
  libqt6core6 libqt6dbus6 libqt6gui6 libqt6widgets6 qt6-qpa-plugins
  libavformat59 libavcodec59 libswresample4 libavutil57 libmp3lame0 libtag1v5
  fonts-ipafont-gothic fonts-dejavu-core
)
key=$( (cat "$0" "$here/guest/r2or-init" "$here/guest/r2or-agent.service") | sha256sum | cut -c1-16)
out=$cache/debian12-$key
if [ -f "$out/root.img" ]; then
  echo "$out"
  exit 0
fi
[ "$(id -u)" -eq 0 ] || { echo "image.sh: building the image needs root" >&2; exit 1; }
mkdir -p "$cache"
# One build at a time; a second caller waits and then finds the image made.
exec 9>"$cache/.lock"
flock -w 1800 9
if [ -f "$out/root.img" ]; then
  echo "$out"
  exit 0
fi
work=$(mktemp -d "$cache/build.XXXXXX")
root=$work/root
# debootstrap mounts /proc and /sys in the root it makes: never delete through them.
trap 'for m in dev/pts dev sys proc; do umount -l "$root/$m" 2>/dev/null || true; done; rm -rf --one-file-system "$work"' EXIT
mirror=$(sed -n 's/^URIs: *\(.*debian\)$/\1/p; s/^deb \([^ ]*debian\) bookworm .*/\1/p' \
  /etc/apt/sources.list /etc/apt/sources.list.d/*.sources 2>/dev/null | head -1 || true)
mirror=${mirror:-http://deb.debian.org/debian}
echo "image.sh: debootstrap into $root (a few minutes)" >&2
list=$(IFS=,; echo "${packages[*]}")
debootstrap --variant=minbase --include="$list" bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
  { tail -30 "$work/debootstrap.log" >&2; exit 1; }

install -m 755 "$here/guest/r2or-init" "$root/usr/local/sbin/r2or-init"
install -m 644 "$here/guest/r2or-agent.service" "$root/etc/systemd/system/r2or-agent.service"
ln -sf /etc/systemd/system/r2or-agent.service "$root/etc/systemd/system/multi-user.target.wants/r2or-agent.service"
echo r2or-vm >"$root/etc/hostname"
passwd -R "$root" -d root >/dev/null
# The modules the VM loads at run time: 9p shares, the agent's port, the stick.
printf '%s\n' 9p 9pnet_virtio virtio_console xhci_pci usb_storage sd_mod vfat nls_cp437 nls_iso8859_1 \
  >"$root/etc/modules-load.d/r2or.conf"
# No getty on the serial line: the agent port is the only way in.
ln -sf /dev/null "$root/etc/systemd/system/serial-getty@ttyS0.service"
rm -f "$root/etc/machine-id" && touch "$root/etc/machine-id"
chroot "$root" apt-get clean

cp -L "$root/vmlinuz" "$work/vmlinuz"
cp -L "$root/initrd.img" "$work/initrd.img"
chmod 644 "$work/vmlinuz" "$work/initrd.img"
mke2fs -q -F -t ext4 -L r2or-root -d "$root" "$work/root.img" 3G
rm -rf "$root"
mkdir -p "$out"
mv "$work/vmlinuz" "$work/initrd.img" "$work/root.img" "$out/"
echo "$out"
