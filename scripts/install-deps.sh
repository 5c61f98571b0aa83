#!/bin/bash
# Installs, on Debian 12, exactly what building, testing and the demo need.
# Idempotent: packages already present are left alone and apt is not asked.
set -euo pipefail

packages=(
  # build
  cmake make g++ g++-multilib pkg-config binutils
  libgtest-dev googletest
  clang libclang-rt-14-dev
  # glassview
  libgtk2.0-dev libvncserver-dev
  # test bed: ptys, namespaces, X, VNC peers, input and screenshots
  python3 util-linux procps
  xvfb xauth x11-utils x11-apps x11-xserver-utils xdotool xclip imagemagick
  x11vnc tigervnc-standalone-server tigervnc-viewer tigervnc-tools
  locales
  # real-kernel tests: Debian's kernel in qemu (the kernel packages come
  # through apt at test time, see tools/terminal/vm/vm.py)
  qemu-system-x86
  # the terminal image's test: the status screen's words read by OCR
  tesseract-ocr
  # the static daemon; manual pages, service files and Debian packages
  musl-tools
  groff man-db systemd
  dpkg-dev debhelper fakeroot lintian
  # debootstrap: the 32-bit package chroot and the road's guest root
  # (tools/terminal/road/make-root.sh)
  debootstrap
  # the network boot: its compressed root; the boot server's DHCP, TFTP
  # and HTTP (scripts/boot-server.sh), on a bridge in a network namespace
  squashfs-tools dnsmasq-base busybox iproute2
  # glassview's prompt and message tests: a TLS key for Xvnc, libc's
  # translations for a resolver error in the locale's charset
  openssl libc-l10n
  # glassview's dead-link test: a network namespace whose packets are dropped
  nftables
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  if [[ $(id -u) -ne 0 ]]; then SUDO=sudo; else SUDO=; fi
  $SUDO apt-get -o DPkg::Lock::Timeout=900 update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The error-dialog tests run in a Latin-1 locale; generate it once.
if ! locale -a 2>/dev/null | grep -qi '^en_US\.iso88591$'; then
  if [[ $(id -u) -ne 0 ]]; then SUDO=sudo; else SUDO=; fi
  $SUDO localedef -i en_US -f ISO-8859-1 en_US.ISO-8859-1
fi
