# Shared settings of the virtual-machine suite (sourced by its bash scripts).
# Everything expensive is built under $VM_CACHE, in directories named after a digest of
# their inputs, so a changed input builds a new copy and an unchanged one is reused.

VM_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO_ROOT=$(cd "$VM_DIR/../.." && pwd)
# Outside the checkout, so that every clone on this machine (and CI's) reuses it.
VM_CACHE=${ZORV_VM_CACHE:-/var/cache/zorv-installer-vm}
SUITE=bookworm
# The guest's architecture: amd64 (the host's own) or arm64 (emulated, packages through a
# private apt state of that architecture).
ARCH=${ZORV_VM_ARCH:-amd64}
HOST_ARCH=$(dpkg --print-architecture)
case $ARCH in
  amd64) CONSOLE=ttyS0 ;;
  arm64) CONSOLE=ttyAMA0 ;;
  *) echo "unknown guest architecture: $ARCH (amd64 or arm64)" >&2; exit 2 ;;
esac
VM_RUNS=${ZORV_VM_RUNS:-$REPO_ROOT/build/vm-runs$([ "$ARCH" = amd64 ] || echo "-$ARCH")}
# apt for the guest's architecture: the host's own state, or a private one under the cache
# (package lists of the host's sources for that architecture only).
APT_LISTS=/var/lib/apt/lists
APT_OPTS=()
if [ "$ARCH" != "$HOST_ARCH" ]; then
  APT_STATE=$VM_CACHE/apt-$ARCH
  APT_LISTS=$APT_STATE/lists
  APT_OPTS=(-o "Dir::State::Lists=$APT_LISTS" -o "Dir::Cache=$APT_STATE/cache" -o "Dir::State::status=$APT_STATE/status"
    -o "APT::Architecture=$ARCH" -o "APT::Architectures=$ARCH" -o Debug::NoLocking=1)
fi

# Known accounts of every installation the suite makes.
VM_USER=zorvtest
# The passwords carry blanks, quotes and "$", as operators' passwords do. They are the
# installer's compiled-in defaults (the integrator's build settings), so that no process on
# the live system has them in its argument list or environment.
VM_USER_PASS='Usr pass "4821" $HOME'
VM_ROOT_PASS="Root 'pw' \$7390 x"
# The build's defaults are their crypt(3) hashes (SHA-512), as an integrator's should be: the
# installer's binary holds no clear password. A fixed salt keeps the build the same from run
# to run. The clear password reaches openssl on its standard input.
vm_password_hash() { printf '%s\n' "$1" | openssl passwd -6 -salt ZorvVmSuiteSalt -stdin; }
VM_HOST=zorv-vm
VM_VG=brem
# Appended to the name of every encrypted mapping (cryptname of the guest configuration).
VM_CRYPTNAME=brem-crypt

# The target's package lists (pack section of the guest configuration).
# openssh-server in the bootstrap set: the SSH edits of the account stage find a real
# sshd_config.
PACK_DEBOOTSTRAP="apt-transport-https ca-certificates gnupg locales lvm2 openssh-server"
PACK_BASE="sudo openssh-server ntpsec bash-completion less keyboard-configuration console-setup"
PACK_BASESERVER="sudo openssh-server ntpsec bash-completion less keyboard-configuration console-setup"
PACK_CRYPT="cryptsetup-bin"
PACK_ZORVUTILS="lsb-release figlet dmidecode"
PACK_ZORV="zorv-efi-boot"
PACK_PURGE="nano"
# Optional packages, offered to the operator in dialog mode only.
PACK_EXPAND="tree htop"

# What the live system carries besides the installer.
# live-boot: the initial RAM disk finds a live ISO's medium and mounts its squashfs root
# under an overlay (boot=live); without that word it does nothing. isc-dhcp-client: in
# dialog mode the installer brings the network up with dhclient when NetworkManager is not
# running. strace: the record scenario keeps what the installer itself writes, for the replay.
# mdadm (as many live systems carry it: it assembles the arrays it finds at boot),
# btrfs-progs and ntfs-3g: the dirty scenario makes other systems' disks with them.
# efibootmgr: mkefimenu calls it (the installer's package depends on it), and the entries
# scenario makes the other disk's firmware entry with it.
LIVE_PACKAGES="linux-image-$ARCH initramfs-tools live-boot systemd-sysv udev kmod procps util-linux lvm2 cryptsetup
 debootstrap dialog parted fdisk dosfstools e2fsprogs gnupg console-setup keyboard-configuration
 ncurses-bin less iproute2 ca-certificates isc-dhcp-client strace mdadm btrfs-progs ntfs-3g efibootmgr"

# The secrets that no process of the live system may show in its argument list or
# environment and no target disk may hold, one per line: both passwords and the common end
# of every disk encryption passphrase of the test build (the secret and the SHA-512 digest
# of empty input, in hexadecimal).
VM_CRYPT_SECRET=${ZORV_TEST_CRYPT_SECRET:-Zorv-Test-Secret-20c}
vm_secrets() {
  printf '%s\n' "$VM_USER_PASS" "$VM_ROOT_PASS"
  printf '%s' "$VM_CRYPT_SECRET" | od -An -v -tx1 | tr -d ' \n'
  printf '' | sha512sum | cut -d' ' -f1
}

log() { printf '%s [vm] %s\n' "$(date +%H:%M:%S)" "$*" >&2; }
die() { log "error: $*"; exit 1; }

# The package lists of a foreign guest architecture, fetched when missing or fetched more
# than a day ago (apt gives the lists the mirror's dates, so a stamp of our own tells).
update_foreign_lists() {
  [ "$ARCH" != "$HOST_ARCH" ] || return 0
  if [ -z "$(find "$APT_STATE/updated" -mtime -1 2>/dev/null)" ]; then
    log "fetching the $ARCH package lists (private apt state in $APT_STATE)"
    mkdir -p "$APT_LISTS/partial" "$APT_STATE/cache/archives/partial"
    touch "$APT_STATE/status"
    apt-get -qq "${APT_OPTS[@]}" update >&2 || die "apt-get update for $ARCH failed"
    touch "$APT_STATE/updated"
  fi
}

# The version of the kernel that linux-image-$ARCH names in the package lists.
kernel_version() {
  apt-cache "${APT_OPTS[@]}" depends "linux-image-$ARCH" 2>/dev/null |
    awk '/Depends: linux-image-[0-9]/{sub("linux-image-","",$2); print $2; exit}'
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
