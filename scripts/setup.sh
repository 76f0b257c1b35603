#!/usr/bin/env bash
# Installs everything the station needs to build, run and test, from Debian packages.
# Safe to run again: it only calls apt-get when a package is missing.
set -euo pipefail

packages=(
  build-essential g++ clang cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-serialport-dev libgl-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth
  # The window's font (Liberation Sans, whose widths the layout test measures) and the
  # monospace face of the report window.
  fonts-liberation2 fonts-dejavu-core
  # The Linux backend's guest test: QEMU, the guest's init and the tools that build its
  # initramfs (the kernel itself is fetched by the test with apt-get download).
  qemu-system-x86 busybox-static cpio xz-utils zstd
  # Formatting finished drives: the partition table and the three file systems.
  parted dosfstools ntfs-3g exfatprogs
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The guest test downloads a Debian kernel package: apt must know one.
kernel_policy=$(apt-cache policy linux-image-amd64 2>/dev/null || true)
if [[ "$kernel_policy" != *"Candidate: "[0-9]* ]]; then
  echo "setup: updating the package lists for the guest test's kernel"
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -qq || echo "setup: apt-get update failed; the guest test will be skipped"
fi
