#!/usr/bin/env bash
# Boots a small Linux guest under QEMU with emulated NVMe drives and runs the backend's
# check program (and the benchmark) inside it, once. Exit 0 when the guest reports PASS,
# 1 when it reports FAIL or never reports, 77 (SKIPPED) with the reason where this
# machine cannot run the guest: no qemu-system-x86_64, no static busybox, no Debian
# kernel package to be had.
#
# Usage: run-guest.sh --cache DIR --work DIR --check BIN [--bench BIN] --init FILE
#   --cache  where the kernel package is fetched (apt-get download) and unpacked; kept
#            between runs (under the build folder, never the source tree)
#   --work   this run's initramfs, disk images and serial log (made anew)
#
# The drives (serials name them for the check program):
#   A  VLQA0001  one namespace, 64 MiB, 512-byte blocks
#   B  VLQB0002  namespace 1, 64 MiB, 512-byte blocks; namespace 2, 32 MiB, 4096-byte blocks
#   S  VLQS0003  an NVM subsystem of two controllers: namespace 1 (32 MiB) shared by both,
#                namespace 2 (16 MiB) attached to the second controller alone
# The check removes drive A and brings it back by a PCI rescan, and formats namespace 1
# of drive B with this machine's wipefs, parted and mkfs.exfat (copied in when present).
# KVM is used when /dev/kvm can be opened, else TCG.
set -euo pipefail

skip() {
  echo "SKIPPED: $*"
  exit 77
}

cache="" work="" check="" bench="" init=""
while (($#)); do
  case "$1" in
    --cache) cache=$2 ;;
    --work) work=$2 ;;
    --check) check=$2 ;;
    --bench) bench=$2 ;;
    --init) init=$2 ;;
    *)
      echo "run-guest.sh: unknown argument $1" >&2
      exit 2
      ;;
  esac
  shift 2
done
[[ -n "$cache" && -n "$work" && -x "$check" && -f "$init" ]] || {
  echo "run-guest.sh: --cache, --work, --check and --init are needed" >&2
  exit 2
}

qemu=$(command -v qemu-system-x86_64 || true)
[[ -n "$qemu" ]] || skip "no qemu-system-x86_64 on this machine (scripts/setup.sh installs qemu-system-x86)"
busybox=""
for candidate in /bin/busybox /usr/bin/busybox; do
  if [[ -x "$candidate" ]] && ! ldd "$candidate" >/dev/null 2>&1; then
    busybox=$candidate
    break
  fi
done
[[ -n "$busybox" ]] || skip "no statically linked busybox (scripts/setup.sh installs busybox-static)"
for tool in dpkg-deb cpio; do
  command -v "$tool" >/dev/null || skip "no $tool on this machine"
done

# ---------------------------------------------------------------- the kernel

mkdir -p "$cache"
kernel_tree="$cache/kernel"
if [[ ! -f "$kernel_tree/ready" ]]; then
  deb=$(ls "$cache"/linux-image-*-amd64_*.deb 2>/dev/null | head -n 1 || true)
  if [[ -z "$deb" ]]; then
    package=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-/ {print $2; exit}' || true)
    [[ -n "$package" ]] || skip "no Debian kernel package known to apt (linux-image-amd64; run apt-get update)"
    if ! (cd "$cache" && apt-get download "$package" >"$cache/download.log" 2>&1); then
      skip "the kernel package $package cannot be fetched: $(tail -n 1 "$cache/download.log")"
    fi
    deb=$(ls "$cache"/linux-image-*-amd64_*.deb 2>/dev/null | head -n 1 || true)
    [[ -n "$deb" ]] || skip "apt-get download of $package left no package"
  fi
  rm -rf "$kernel_tree"
  mkdir -p "$kernel_tree"
  dpkg-deb -x "$deb" "$kernel_tree"
  touch "$kernel_tree/ready"
fi
vmlinuz=$(ls "$kernel_tree"/boot/vmlinuz-* 2>/dev/null | head -n 1 || true)
[[ -n "$vmlinuz" ]] || skip "the kernel package holds no vmlinuz"
version=${vmlinuz##*/vmlinuz-}
moddir="$kernel_tree/lib/modules/$version"
config="$kernel_tree/boot/config-$version"

# ---------------------------------------------------------------- the initramfs

rm -rf "$work"
mkdir -p "$work/root"/{bin,dev,proc,sys,tmp,mnt,vorlane,lib/modules/vorlane}
root="$work/root"
cp "$busybox" "$root/bin/busybox"
cp "$init" "$root/init"
chmod +x "$root/init"

# Modules: what the checks need, with what they depend on, loaded dependencies first.
# Debian's package has no modules.dep (depmod makes it when installing); each module
# names its own dependencies in its .modinfo section. Built-in ones need no file.
declare -A module_file=()
while IFS= read -r -d '' file; do
  name=${file##*/}
  name=${name%%.ko*}
  module_file[${name//-/_}]=$file
done < <(find "$moddir/kernel" -name '*.ko*' -print0)

module_bytes() {
  case "$1" in
    *.ko.xz) xz -dc "$1" ;;
    *.ko.zst) zstd -qdc "$1" ;;
    *.ko.gz) gzip -dc "$1" ;;
    *) cat "$1" ;;
  esac
}

declare -A module_done=()
order=()
add_module() {
  local name=${1//-/_}
  [[ -n "${module_done[$name]:-}" ]] && return 0
  module_done[$name]=1
  local file=${module_file[$name]:-}
  if [[ -z "$file" ]]; then
    return 0  # built in, or not in this kernel (the check says so if it matters)
  fi
  local depends
  depends=$(module_bytes "$file" | tr '\0' '\n' | sed -n 's/^depends=//p' | head -n 1)
  local dep
  for dep in ${depends//,/ }; do add_module "$dep"; done
  module_bytes "$file" >"$root/lib/modules/vorlane/$name.ko"
  order+=("$name.ko")
}
for wanted in nvme loop ext4 vfat nls_cp437 nls_ascii nls_utf8 nls_iso8859_1 crc32c_generic; do
  add_module "$wanted"
done
printf '%s\n' "${order[@]}" >"$root/lib/modules/vorlane/order"
for option in CONFIG_BLK_DEV_NVME CONFIG_BLK_DEV_LOOP CONFIG_EXT4_FS CONFIG_VFAT_FS; do
  setting=$(grep "^$option=" "$config" 2>/dev/null || echo "$option unset")
  echo "guest kernel $version: $setting"
done

# The programs, with their shared libraries at the paths they have here.
copy_program() {  # program [folder under the root]
  mkdir -p "$root/${2:-vorlane}"
  cp -L "$1" "$root/${2:-vorlane}/"
  ldd "$1" | awk '/=> \// {print $3} /^\t\/lib/ {print $1}' | sort -u | while read -r lib; do
    mkdir -p "$root$(dirname "$lib")"
    cp -L "$lib" "$root$lib"
  done
}
copy_program "$check"
[[ -n "$bench" && -x "$bench" ]] && copy_program "$bench"
# The format tools of this machine (scripts/setup.sh installs them) for the check's
# finished-drive format; without them the check says so and leaves that case out.
for tool in wipefs parted mkfs.exfat; do
  for folder in /usr/sbin /sbin; do
    if [[ -x "$folder/$tool" ]]; then
      copy_program "$folder/$tool" vorlane/tools
      break
    fi
  done
done
echo 5 >"$root/vorlane/disks"
(cd "$root" && find . | cpio -o -H newc --quiet >"$work/initramfs.cpio")
rm -rf "$root"

# ---------------------------------------------------------------- the drives

images="$work/images"
mkdir -p "$images"
drive() {  # id size
  truncate -s "$2" "$images/$1.img"
  echo "-drive if=none,id=$1,file=$images/$1.img,format=raw,cache=unsafe"
}
args=(
  -machine q35 -m 1024 -smp 2 -nodefaults -no-reboot -display none
  -serial "file:$work/serial.log"
  -kernel "$vmlinuz" -initrd "$work/initramfs.cpio"
  -append "console=ttyS0 panic=-1 loglevel=4 nvme_core.multipath=Y"
  $(drive a1 64M) $(drive b1 64M) $(drive b2 32M) $(drive s1 32M) $(drive s2 16M)
  -device nvme,id=ctrlA,serial=VLQA0001
  -device nvme-ns,drive=a1,bus=ctrlA,nsid=1
  -device nvme,id=ctrlB,serial=VLQB0002
  -device nvme-ns,drive=b1,bus=ctrlB,nsid=1
  -device nvme-ns,drive=b2,bus=ctrlB,nsid=2,logical_block_size=4096,physical_block_size=4096
  -device nvme-subsys,id=subsysS,nqn=vorlane-dual
  -device nvme,id=ctrlS0,serial=VLQS0003,subsys=subsysS
  -device nvme,id=ctrlS1,serial=VLQS0003,subsys=subsysS
  -device nvme-ns,drive=s1,bus=ctrlS0,nsid=1,shared=on
  -device nvme-ns,drive=s2,bus=ctrlS1,nsid=2,shared=off
)
# KVM when it works: a /dev/kvm that opens may still not run a guest (nested
# virtualisation that stalls in the boot loader), so a short boot of the kernel alone must
# reach its panic for want of a root file system first. VORLANE_GUEST_ACCEL=tcg or kvm
# decides without the probe.
# The probe's verdict is kept in the cache for this host kernel and QEMU.
accel_name=${VORLANE_GUEST_ACCEL:-}
verdict="$cache/kvm-verdict-$(uname -r)-$("$qemu" --version | head -n 1 | tr -c 'A-Za-z0-9.\n' '_')"
if [[ -z "$accel_name" && -f "$verdict" ]]; then
  accel_name=$(cat "$verdict")
  echo "guest: $accel_name, as found before on this host ($verdict)"
fi
if [[ -z "$accel_name" ]]; then
  accel_name=tcg
  if (exec 3<>/dev/kvm) 2>/dev/null; then
    timeout 20 "$qemu" -accel kvm -cpu max -m 256 -nodefaults -no-reboot -display none \
      -serial "file:$work/kvm-probe.log" -kernel "$vmlinuz" -append "console=ttyS0 panic=-1" >/dev/null 2>&1 || true
    if grep -q "Kernel panic" "$work/kvm-probe.log" 2>/dev/null; then
      accel_name=kvm
    else
      echo "guest: /dev/kvm opens but runs no guest here; TCG instead"
    fi
  fi
  echo "$accel_name" >"$verdict"
fi
accel=(-accel "$accel_name")
args+=(-cpu max)
echo "guest: $qemu with $accel_name, kernel $version, initramfs $(du -h "$work/initramfs.cpio" | cut -f1)"

started=$(date +%s)
status=0
timeout 840 "$qemu" "${accel[@]}" "${args[@]}" || status=$?
echo "guest: QEMU ended with status $status after $(($(date +%s) - started)) s; the serial console:"
echo "----"
cat "$work/serial.log" 2>/dev/null || true
echo "----"

if grep -q "VORLANE-GUEST-RESULT: FAIL" "$work/serial.log" 2>/dev/null; then
  echo "guest: FAIL ($(grep -c ': FAIL' "$work/serial.log") failed lines)"
  grep ': FAIL' "$work/serial.log" || true
  exit 1
fi
if grep -q "VORLANE-GUEST-RESULT: PASS" "$work/serial.log" 2>/dev/null; then
  echo "guest: PASS"
  exit 0
fi
echo "guest: FAIL (the guest gave no result)"
exit 1
