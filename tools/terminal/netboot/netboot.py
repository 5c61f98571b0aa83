"""The terminal booted from the network: from the same root recipe and the
same recipe arguments as the disk image (image.recipe), the files a boot
server serves (see README.md here):

    OUT/boot/grub/i386-pc/core.0   GRUB for PC BIOS PXE (DHCP's boot file)
    OUT/boot/grub/grub.cfg         its one entry: the kernel's command line
    OUT/vmlinuz, OUT/initrd.img    Debian's 686 kernel; the initramfs that
                                   brings the network up by DHCP and the root
                                   over HTTP into memory, under a tmpfs
    OUT/root.squashfs              the root, compressed (xz)
    OUT/terminals.conf             the terminals' settings, written only when
                                   missing (the site's own file after that)

    from terminal.netboot import netboot
    served = netboot.build(source_dir, out_dir, console=False)
    served['root_bytes']

The root is the image's with the network boot's files and hook added
(files/, netboot-root.sh), built as a squashfs.  url: where the terminals
find root.squashfs and terminals.conf (default: an HTTP server on port 80
of the boot server that gave them GRUB, `${net_default_server}`).

Command line (as scripts/make-netboot.sh runs it, with tools/ on PYTHONPATH):
python3 -m terminal.netboot.netboot OUT [--url URL] [--touchvane KEY=VALUE]...
[--deb FILE]... [--file GUEST_PATH=HOST_PATH]... [--console]
"""

import argparse
import hashlib
import os
import shutil
import sys

from ..image import image
from ..root import debian_root
from ..vm import vm

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.abspath(os.path.join(HERE, '..', '..', '..'))

# busybox: wget and sha256sum in the initramfs, and wget for the settings;
# x11-utils: xmessage, the notice on the screen while they cannot be fetched.
PACKAGES = ['busybox', 'x11-utils']
DEFAULT_URL = 'http://${net_default_server}/'

GRUB_CFG = '''# The terminal's network boot (written by tools/terminal/netboot/netboot.py).
set timeout=0
menuentry "touchterm" {
  linux /vmlinuz boot=touchterm-net touchterm.url=%(url)s touchterm.bytes=%(bytes)d touchterm.sha256=%(sha256)s %(options)s
  initrd /initrd.img
}
'''

SETTINGS_TEMPLATE = '''# The terminals' settings, fetched by each terminal at boot, before each
# start of its viewer and of its touch-panel daemon (see
# tools/terminal/netboot/README.md).  [defaults] holds for every terminal;
# a section named by a terminal's MAC address or by the host name DHCP
# gives it holds for that one, and wins.
#
#   host=, display=, user=   the remote desktop (as remote-desktop.conf)
#   any key of touchvane.conf: serial_device, xmin, xmax, ymin, ymax,
#   direction, rightclick_enable, ...
[defaults]
host=
display=0

# [52:54:00:12:34:56]
# host=192.168.1.10
# display=1
# xmin=120
'''


def grub_dir(source_dir, name):
    return os.path.join(debian_root.default_out_dir(source_dir), name + '-pxe')


def _sha256(path):
    digest = hashlib.sha256()
    with open(path, 'rb') as f:
        for block in iter(lambda: f.read(1 << 20), b''):
            digest.update(block)
    return digest.hexdigest()


def _put(source, target):
    """target as a copy of source, replaced in one rename."""
    partial = target + '.part'
    shutil.copyfile(source, partial)
    os.replace(partial, target)


def build(source_dir, out_dir, url=DEFAULT_URL, touchvane=None, extra_debs=(), extra_files=None,
          console=False, cache=None):
    """Builds the root and fills out_dir (see the module's comment); gives
    {'root_bytes', 'kernel_bytes', 'initrd_bytes', 'loader_bytes', 'sha256'}."""
    system = image.recipe(source_dir, touchvane=touchvane, extra_debs=extra_debs,
                          extra_files=extra_files, console=console, name='netboot')
    system['packages'] += PACKAGES
    system['files'].update(image.image_files(os.path.join(HERE, 'files')))
    system['hooks'].append(os.path.join(HERE, 'netboot-root.sh'))
    os.environ['TT_NETBOOT_GRUB_DIR'] = grub_dir(source_dir, system['name'])
    root = debian_root.build(image.ARCH, debian_root.default_out_dir(source_dir), squashfs=True,
                             cache=cache or vm.default_cache(source_dir), **system)
    os.makedirs(out_dir, exist_ok=True)
    shutil.copytree(os.environ['TT_NETBOOT_GRUB_DIR'], out_dir, dirs_exist_ok=True)
    _put(root.vmlinuz, os.path.join(out_dir, 'vmlinuz'))
    _put(root.initrd, os.path.join(out_dir, 'initrd.img'))
    _put(root.squashfs, os.path.join(out_dir, 'root.squashfs'))
    sha256 = _sha256(root.squashfs)
    size = os.path.getsize(root.squashfs)
    with open(os.path.join(out_dir, 'boot', 'grub', 'grub.cfg'), 'w') as f:
        f.write(GRUB_CFG % {'url': url, 'bytes': size, 'sha256': sha256,
                            'options': image.KERNEL_OPTIONS})
    settings = os.path.join(out_dir, 'terminals.conf')
    if not os.path.exists(settings):
        with open(settings, 'w') as f:
            f.write(SETTINGS_TEMPLATE)
    loader = os.path.join(out_dir, 'boot', 'grub', 'i386-pc', 'core.0')
    return {'root_bytes': size, 'kernel_bytes': os.path.getsize(root.vmlinuz),
            'initrd_bytes': os.path.getsize(root.initrd), 'loader_bytes': os.path.getsize(loader),
            'sha256': sha256}


def main(argv):
    parser = argparse.ArgumentParser(description='Build what a boot server serves to terminals.')
    parser.add_argument('out', help='the directory to fill')
    parser.add_argument('--url', default=DEFAULT_URL,
                        help='where the terminals fetch root.squashfs and terminals.conf '
                             '(default: port 80 of the boot server)')
    image.add_recipe_arguments(parser)
    args = parser.parse_args(argv[1:])
    served = build(SOURCE_DIR, args.out, args.url, **image.recipe_arguments(args))
    print('%s: root.squashfs %d bytes, vmlinuz %d, initrd.img %d, core.0 %d'
          % (args.out, served['root_bytes'], served['kernel_bytes'], served['initrd_bytes'],
             served['loader_bytes']))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
