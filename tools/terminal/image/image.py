"""The terminal's disk image: Debian 12 for i386 with its 686 kernel,
GRUB in the master boot record, systemd and udev, the X server with
Debian's default drivers, the project's packages installed by apt, and the
kiosk session that shows the remote desktop (files/, see
tools/terminal/image/README.md).  It boots as a disk, in qemu
(qemu-system-i386 -drive file=IMAGE) and, written with dd, on a board.

    from terminal.image import image
    disk = image.build(source_dir, out_path,
                       remote=('10.0.2.100', 1, None),      # host, display, user
                       touchvane={'serial_device': '/dev/ttyS1'},
                       extra_debs=[], extra_files={})

The root is the root recipe's (tools/terminal/root/debian_root.py, cached
in build/debian-root, rebuilt only when something that goes into it
changes); this module adds the image's packages, files and settings,
lets finish-root.sh install the project's packages and the boot loader's
files, and then puts GRUB's boot sector and core image in front of the
partition of a copy of the recipe's disk.

Command line (as scripts/make-image.sh runs it, with tools/ on PYTHONPATH):
python3 -m terminal.image.image OUT [--remote HOST:DISPLAY[:USER]]
[--touchvane KEY=VALUE]... [--deb FILE]... [--file GUEST_PATH=HOST_PATH]... [--console]
"""

import argparse
import glob
import os
import struct
import subprocess
import sys

from ..root import debian_root, read_only
from ..vm import vm

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.abspath(os.path.join(HERE, '..', '..', '..'))

ARCH = 'i386'
# Beyond the recipe's base (systemd, udev, kmod, initramfs-tools): the boot
# loader; the X server with the drivers Debian's X picks by itself
# (modesetting, built in, for a KMS device such as qemu's VGA; fbdev and
# vesa for a plain framebuffer or VESA board; libinput for every input
# device udev announces); what starts it (xinit, xauth); the window
# manager that gives the viewer the screen; the viewer's libraries, so
# that apt installs the project's packages without going to the network;
# the resolver for a server named by its host name; D-Bus, without which
# neither the resolver nor logind (the power button) runs; the clock set
# from the network; the check of the settings area at boot.
PACKAGES = [
    'grub-pc-bin',
    'xserver-xorg-core', 'xserver-xorg-input-libinput', 'xserver-xorg-video-fbdev',
    'xserver-xorg-video-vesa', 'xinit', 'xauth',
    'matchbox-window-manager',
    'libgtk2.0-0', 'libvncclient1',
    'systemd-resolved', 'dbus', 'systemd-timesyncd', 'e2fsprogs',
]
ENABLE = ['touchterm-kiosk.service', 'systemd-networkd.service', 'systemd-resolved.service',
          'systemd-timesyncd.service']
# Read-only root (read_only.py); the kernel and systemd say nothing on the
# screen but what stops the boot (loglevel=1: emergencies only), and no
# cursor blinks on the text console before the X server is up.
KERNEL_OPTIONS = 'ro quiet loglevel=1 vt.global_cursor_default=0 i8042.nomux=1'
# The partitions' sizes: the root takes about 490 MiB of the first; 785 MiB
# in all fit the smallest cards and disks a board is sold with (1 GB).  The
# settings area holds a few small files and ext4's journal.
SIZE_MB = 768
SETTINGS_MB = 16
# Settings of /etc/touchvane.conf every image gets: right-click emulation,
# the long press of a touch screen, on.
TOUCHVANE = {'rightclick_enable': '1'}
PACKAGE_OUT = os.path.join(SOURCE_DIR, 'build', 'package', 'out')

# No menu: GRUB clears what the firmware left on the screen, loads the
# kernel and boots it without a word.
GRUB_CFG = '''# The terminal's kernel (written by tools/terminal/image/image.py).
clear
linux /vmlinuz root=LABEL=%(label)s %(options)s
initrd /initrd.img
boot
'''


def project_debs(directory=PACKAGE_OUT):
    """The i386 packages scripts/package.sh built."""
    debs = sorted(glob.glob(os.path.join(directory, '*_%s.deb' % ARCH)))
    if not debs:
        raise vm.BedError('no i386 packages in %s: run scripts/package.sh i386' % directory)
    return debs


def image_files(top=os.path.join(HERE, 'files')):
    """The files of files/ (or of top), by their path on the terminal:
    (data, mode)."""
    files = {}
    for directory, _, names in os.walk(top):
        for name in names:
            path = os.path.join(directory, name)
            with open(path, 'rb') as f:
                files['/' + os.path.relpath(path, top)] = (f.read(), os.stat(path).st_mode & 0o777)
    return files


def remote_settings(host, display, user):
    """/etc/touchterm/remote-desktop.conf with these values filled in."""
    lines = []
    with open(os.path.join(HERE, 'files', 'etc', 'touchterm', 'remote-desktop.conf')) as f:
        for line in f:
            for key, value in (('host', host), ('display', display), ('user', user)):
                if line.startswith(key + '='):
                    line = '%s=%s\n' % (key, '' if value is None else value)
            lines.append(line)
    return ''.join(lines)


def install_boot_loader(disk, grub_dir):
    """GRUB's boot sector and core image in front of disk's partition, as
    grub-install lays them out: boot.img in the master boot record (its
    partition table kept), core.img from the second sector on, both left
    at the sectors they load by default (core from 1, the rest from 2)."""
    with open(os.path.join(grub_dir, 'boot.img'), 'rb') as f:
        boot = bytearray(f.read())
    with open(os.path.join(grub_dir, 'core.img'), 'rb') as f:
        core = f.read()
    if len(boot) != 512 or len(core) + 512 > debian_root.PARTITION_OFFSET:
        raise vm.BedError('GRUB images of unexpected sizes: boot %d, core %d'
                          % (len(boot), len(core)))
    kernel_sector, = struct.unpack_from('<Q', boot, 0x5c)
    first_list, = struct.unpack_from('<Q', core, 0x200 - 12)
    if kernel_sector != 1 or first_list != 2:
        raise vm.BedError('GRUB images that do not load from sectors 1 and 2')
    # A hard disk: the boot drive the BIOS passes in is taken as it is,
    # without the check that would replace a floppy's number.
    boot[0x66:0x68] = b'\x90\x90'
    # Silent on the screen unless it fails: the boot sector's "GRUB " and
    # the core's "loading." and line end become empty texts (their first
    # bytes NULs); the error messages stay.
    core = bytearray(core)
    for image, text in ((boot, b'GRUB \x00'), (core, b'loading\x00.\x00\r\n\x00')):
        at = image.find(text, 0, 512)
        if at < 0:
            raise vm.BedError('GRUB images without the text %r' % text)
        for start in [at] + [at + i + 1 for i, byte in enumerate(text[:-1]) if byte == 0]:
            image[start] = 0
    with open(disk, 'r+b') as f:
        table = f.read(512)[440:]
        f.seek(0)
        f.write(bytes(boot[:440]) + table)
        f.write(bytes(core))


def add_settings_area(disk, settings_dir):
    """The settings area behind disk's root partition: an ext4 file system
    of SETTINGS_MB holding settings_dir's files, labelled as the root's
    /etc/fstab mounts it, as the second partition."""
    start = os.path.getsize(disk)
    if start % (1 << 20):
        raise vm.BedError('a root disk of %d bytes, not whole MiB' % start)
    subprocess.run(['mke2fs', '-q', '-F', '-t', 'ext4', '-L', read_only.SETTINGS_LABEL,
                    '-E', 'offset=%d' % start, '-d', settings_dir, disk, '%dM' % SETTINGS_MB],
                   check=True)
    entry = struct.pack('<B3sB3sII', 0, b'\xfe\xff\xff', 0x83, b'\xfe\xff\xff', start // 512,
                        SETTINGS_MB * 2048)
    with open(disk, 'r+b') as f:
        f.seek(446 + 16)
        f.write(entry)


def partitions(disk):
    """The disk's partitions as (offset, size) in bytes: the root, the
    settings area."""
    with open(disk, 'rb') as f:
        table = f.read(512)[446:446 + 32]
    return [(first * 512, count * 512) for first, count in
            (struct.unpack_from('<II', table, at + 8) for at in (0, 16))]


def grub_dir(source_dir, name):
    """Where finish-root.sh leaves GRUB's boot sector and core image for
    the root called name."""
    return os.path.join(debian_root.default_out_dir(source_dir), name + '-grub')


def settings_dir(source_dir, name):
    """Where finish-root.sh leaves the settings area's files for the root
    called name."""
    return os.path.join(debian_root.default_out_dir(source_dir), name + '-settings')


def recipe(source_dir, remote=(None, 0, None), touchvane=None, extra_debs=(),
           extra_files=None, console=False, name='terminal'):
    """What the root recipe (debian_root.build) gets for the terminal's
    system: a dict of its name, packages, files, units to enable and hooks,
    for the disk here and for any other form of the same system (the
    network boot's squashfs).  The arguments are build()'s."""
    settings = dict(TOUCHVANE, **(touchvane or {}))
    files = image_files()
    files.update(read_only.files())
    files['/etc/touchterm/remote-desktop.conf'] = remote_settings(*remote)
    files['/boot/grub/grub.cfg'] = GRUB_CFG % {'label': debian_root.LABEL,
                                               'options': KERNEL_OPTIONS}
    files['/etc/hostname'] = 'touchterm\n'
    files['/etc/hosts'] = '127.0.0.1 localhost\n127.0.1.1 touchterm\n'
    files['/tmp/touchterm/touchvane.settings'] = ''.join(
        '%s=%s\n' % item for item in sorted(settings.items()))
    for deb in list(project_debs()) + list(extra_debs):
        with open(deb, 'rb') as f:
            files['/tmp/touchterm/debs/' + os.path.basename(deb)] = f.read()
    files.update(extra_files or {})
    name = name + '-console' if console else name
    # Where finish-root.sh leaves GRUB's images and the settings area's
    # files (hooks get the environment).
    os.environ['TT_IMAGE_GRUB_DIR'] = grub_dir(source_dir, name)
    os.environ['TT_IMAGE_SETTINGS_DIR'] = settings_dir(source_dir, name)
    hooks = [os.path.join(HERE, 'finish-root.sh')]
    if not console:
        hooks.append(os.path.join(HERE, 'drop-console.sh'))
    return dict(name=name, packages=list(PACKAGES), files=files, enable=list(ENABLE),
                hooks=hooks)


def build(source_dir, out_path, remote=(None, 0, None), touchvane=None, extra_debs=(),
          extra_files=None, console=False, cache=None):
    """Builds the image at out_path (see the module's comment); gives it.
    remote: (host, display, user) for /etc/touchterm/remote-desktop.conf;
    touchvane: settings for /etc/touchvane.conf beyond the image's own;
    extra_debs: more packages for apt to install beside the project's;
    extra_files: guest path -> text, bytes or (data, mode); those under
    /etc/touchterm go onto the settings area too;
    console: keep the test bed's console on the first serial port (a root
    shell there: for tests only)."""
    system = recipe(source_dir, remote, touchvane, extra_debs, extra_files, console)
    # The disk's settings area; a network boot has none.
    system['files']['/etc/fstab'] += read_only.settings_fstab_line()
    grub, settings = grub_dir(source_dir, system['name']), settings_dir(source_dir, system['name'])
    for attempt in range(2):
        root = debian_root.build(ARCH, debian_root.default_out_dir(source_dir), size_mb=SIZE_MB,
                                 cache=cache or vm.default_cache(source_dir), **system)
        if os.path.isdir(settings) and os.path.isdir(grub):
            break
        # A root kept from before, without what its hook left beside it.
        os.unlink(os.path.join(root.directory, 'stamp'))
    partial = out_path + '.part'
    subprocess.run(['cp', '--sparse=always', root.image, partial], check=True)
    install_boot_loader(partial, grub)
    add_settings_area(partial, settings)
    os.replace(partial, out_path)
    return out_path


def add_recipe_arguments(parser):
    """The command line's options for recipe()'s own arguments, which the
    network boot's command line takes too; recipe_arguments() reads them."""
    parser.add_argument('--touchvane', action='append', default=[], metavar='KEY=VALUE',
                        help='a setting of /etc/touchvane.conf, e.g. serial_device=/dev/ttyS1')
    parser.add_argument('--deb', action='append', default=[], help='one more package to install')
    parser.add_argument('--file', action='append', default=[], metavar='GUEST_PATH=HOST_PATH',
                        help='one more file')
    parser.add_argument('--console', action='store_true',
                        help='keep the test bed\'s root shell on ttyS0 (tests only)')


def recipe_arguments(args):
    """add_recipe_arguments()'s options as recipe()'s (and build()'s)
    keyword arguments; each --file read from the host, with its mode."""
    files = {}
    for item in args.file:
        guest, host = item.split('=', 1)
        with open(host, 'rb') as f:
            files[guest] = (f.read(), os.stat(host).st_mode & 0o777)
    return dict(touchvane=dict(s.split('=', 1) for s in args.touchvane), extra_debs=args.deb,
                extra_files=files, console=args.console)


def main(argv):
    parser = argparse.ArgumentParser(description='Build the terminal\'s disk image.')
    parser.add_argument('out', help='the image to write')
    parser.add_argument('--remote', default='', metavar='HOST:DISPLAY[:USER]',
                        help='the remote desktop (else set it in /etc/touchterm/remote-desktop.conf)')
    add_recipe_arguments(parser)
    args = parser.parse_args(argv[1:])
    parts = args.remote.split(':') if args.remote else []
    remote = (parts[0] if parts else None, parts[1] if len(parts) > 1 else 0,
              parts[2] if len(parts) > 2 else None)
    print(build(SOURCE_DIR, args.out, remote, **recipe_arguments(args)))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
