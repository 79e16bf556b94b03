# Shared settings of the virtual-machine suite (sourced by its bash scripts).
# Everything expensive is built under $VM_CACHE, in directories named after a digest of
# their inputs, so a changed input builds a new copy and an unchanged one is reused.

VM_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO_ROOT=$(cd "$VM_DIR/../.." && pwd)
VM_CACHE=${ZORV_VM_CACHE:-$REPO_ROOT/build/vm-cache}
VM_RUNS=${ZORV_VM_RUNS:-$REPO_ROOT/build/vm-runs}
SUITE=bookworm
ARCH=amd64

# Known accounts of every installation the suite makes.
VM_USER=zorvtest
VM_USER_PASS='Usr-Pass-4821'
VM_ROOT_PASS='Root-Pass-7390'
VM_HOST=zorv-vm
VM_VG=brem

# The target's package lists (pack section of the guest configuration).
PACK_DEBOOTSTRAP="apt-transport-https ca-certificates gnupg locales lvm2"
PACK_BASE="sudo openssh-server ntpsec bash-completion less keyboard-configuration console-setup"
PACK_BASESERVER="sudo openssh-server ntpsec bash-completion less keyboard-configuration console-setup"
PACK_CRYPT="cryptsetup-bin"
PACK_ZORVUTILS="lsb-release figlet dmidecode"
PACK_ZORV="zorv-efi-boot"
PACK_PURGE="nano"

# What the live system carries besides the installer.
LIVE_PACKAGES="linux-image-amd64 initramfs-tools systemd-sysv udev kmod procps util-linux lvm2 cryptsetup
 debootstrap dialog parted fdisk dosfstools e2fsprogs gnupg console-setup keyboard-configuration
 ncurses-bin less iproute2 ca-certificates"

log() { printf '%s [vm] %s\n' "$(date +%H:%M:%S)" "$*" >&2; }
die() { log "error: $*"; exit 1; }

# The version of the kernel that linux-image-amd64 names in the host's package lists.
kernel_version() {
  apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/{sub("linux-image-","",$2); print $2; exit}'
}

# A short digest of the given files and texts.
digest() {
  local item
  for item in "$@"; do
    if [ -f "$item" ]; then sha256sum <"$item"; else printf '%s\n' "$item" | sha256sum; fi
  done | sha256sum | cut -c1-16
}

# Volume sizes of the plan (partsize of the guest configuration) on a target disk of
# DISK_GIB GiB.
PART_SWAP=512
PART_ROOT=3072
PART_HOME=100%
DISK_GIB=8
