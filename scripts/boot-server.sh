#!/bin/bash
# Serves a directory made by scripts/make-netboot.sh to terminals on one
# network interface, for trying the network boot out: Debian's dnsmasq
# for DHCP and TFTP
# (the boot loader, the kernel, the initramfs), and busybox's HTTP server
# for the root and the terminals' settings file.  Both run in the
# foreground until this script is ended; their logs go to standard error.
#
#   bash scripts/boot-server.sh DIR INTERFACE [--hosts FILE] [--port N]
#
#   --hosts FILE  dnsmasq's dhcp-hostsfile: "MAC,NAME" (or "MAC,NAME,ADDRESS")
#                 lines, the host names that terminals.conf's sections may use
#   --port N      the HTTP server's port (80; another one must be named at
#                 build time: make-netboot.sh --url http://SERVER:N/)
#
# The configuration it gives dnsmasq is tools/terminal/netboot/dnsmasq.conf
# with the interface, the directory and the address range filled in; a site
# installs that file in /etc/dnsmasq.d/ and serves DIR with any HTTP server.
# Needs root (ports 67, 69 and 80).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
usage() { echo "usage: $0 DIR INTERFACE [--hosts FILE] [--port N]" >&2; exit 2; }
[[ $# -ge 2 ]] || usage
dir=$(cd "$1" && pwd)
interface=$2
shift 2
hosts= port=80
while [[ $# -gt 0 ]]; do
  case $1 in
    --hosts) hosts=$(realpath "$2"); shift ;;
    --port) port=$2; shift ;;
    *) usage ;;
  esac
  shift
done
[[ -f $dir/boot/grub/i386-pc/core.0 && -f $dir/root.squashfs ]] ||
  { echo "$0: $dir is not made by scripts/make-netboot.sh" >&2; exit 1; }

# The interface's IPv4 address and network; the terminals' addresses from
# the upper half of it.
cidr=$(ip -4 -o addr show dev "$interface" | awk '{ print $4; exit }')
[[ -n $cidr ]] || { echo "$0: $interface has no IPv4 address" >&2; exit 1; }
address=${cidr%/*}
prefix=${cidr#*/}
IFS=. read -r a b c d <<<"$address"
number=$(((a << 24) | (b << 16) | (c << 8) | d))
size=$((1 << (32 - prefix)))
network=$((number & ~(size - 1) & 0xffffffff))
dotted() { echo "$(($1 >> 24 & 255)).$(($1 >> 16 & 255)).$(($1 >> 8 & 255)).$(($1 & 255))"; }
((size >= 8)) || { echo "$0: the network of $interface is too small" >&2; exit 1; }
range="$(dotted $((network + size / 2))),$(dotted $((network + size - 2))),12h"

work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; wait; rm -rf "$work"' EXIT
trap 'exit 0' INT TERM
sed -e "s|@INTERFACE@|$interface|" -e "s|@DIR@|$dir|" -e "s|@RANGE@|$range|" \
  "$root/tools/terminal/netboot/dnsmasq.conf" >"$work/dnsmasq.conf"
[[ -z $hosts ]] || echo "dhcp-hostsfile=$hosts" >>"$work/dnsmasq.conf"

echo "boot-server: $dir on $interface ($cidr), DHCP range $range, HTTP on $address:$port" >&2
dnsmasq --keep-in-foreground --conf-file="$work/dnsmasq.conf" --pid-file="$work/dnsmasq.pid" &
busybox httpd -f -vv -p "$address:$port" -h "$dir" &
wait -n
echo "boot-server: a server ended; stopping" >&2
exit 1
