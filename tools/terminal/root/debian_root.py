"""A Debian 12 root with systemd as PID 1 and udev, on Debian's own kernel,
as a disk image that qemu boots and that keeps what the guest writes.

    from terminal.root import debian_root
    root = debian_root.build('i386', out_dir, name='terminal',
                             packages=['xserver-xorg-core'],      # beyond the base
                             files={'/etc/issue': 'terminal\\n'},  # or (data, mode)
                             enable=['kiosk.service'],            # systemctl enable
                             hooks=['tools/terminal/image/finish-root.sh'])
    root.image     # the disk: an MBR with one ext4 partition (label touchterm-root)
    root.vmlinuz   # Debian's kernel and initramfs, copied out of the disk's /boot
    root.initrd
    root.cmdline   # what the kernel needs to find and mount the root

With squashfs=True the root is not a disk but a compressed read-only file
system of the same tree (root.squashfs; /boot's kernel files left out, as
they are served beside it), for a terminal that boots from the network.

systemd_guest.py (beside vm.py) boots it with the bed's Machine.

The recipe: debootstrap's minbase variant with systemd, udev, kmod and
initramfs-tools and the caller's packages (Depends only, no Recommends),
then the bed's kernel package (vm.fetch_kernel's .deb, the very kernel the
real-kernel tests boot) installed by dpkg, whose postinst makes the
initramfs (MODULES=list: virtio and the PC's IDE disk, ext4).  No manual
pages, documentation or translations.  The guest's side of the bed's
console protocol is a unit on ttyS0 (tt-console.service); the login getty
systemd would start there is masked.

Caching, under out_dir: debs/ holds one tarball of the packages per
architecture and package list (debootstrap --make-tarball, the only step
that needs the network), NAME-ARCH/ the disk and the kernel files with a
stamp of everything that went into them (this file, the lists, the files,
the hooks' texts, the kernel package); a build whose stamp matches returns
at once.  One build of a NAME-ARCH at a time (a lock file).

Hooks are host programs run as `HOOK TREE ARCH` after the packages and the
files are in and before the disk (or the squashfs) is made; `chroot TREE ...` runs commands
inside (/proc is mounted there for them).  Needs root, debootstrap and
mke2fs (e2fsprogs 1.43 or later for -d); mksquashfs for a squashfs.

Command line, with tools/ on PYTHONPATH: python3 -m terminal.root.debian_root
ARCH OUT_DIR [PACKAGE...] builds and prints the disk's, the kernel's and the
initramfs's paths.
"""

import fcntl
import hashlib
import json
import os
import shutil
import struct
import subprocess
import sys

from ..vm import vm
from ..vm.console import COMMAND_LOOP

SUITE = 'bookworm'
MIRROR = 'http://deb.debian.org/debian'
BASE_PACKAGES = ['systemd', 'systemd-sysv', 'udev', 'kmod', 'initramfs-tools', 'linux-base']
LABEL = 'touchterm-root'
# The partition starts at 1 MiB, as partitioning tools place it; the gap
# leaves room for a boot loader's core image.
PARTITION_OFFSET = 1 << 20
# The initramfs's modules: the root's disk (virtio, or the PC's IDE disk as
# a boot loader sees it) and its file system.
INITRAMFS_MODULES = ['virtio_pci', 'virtio_blk', 'ata_piix', 'ata_generic', 'sd_mod', 'ext4',
                     'crc32c_generic']

CONSOLE_SCRIPT = r'''#!/bin/sh
# The guest's end of the test bed's console (tools/terminal/vm): one command
# line at a time, each run in a subshell, its status after "@@TOKEN ".
stty raw -echo
echo TT-VM-READY
''' + COMMAND_LOOP

CONSOLE_UNIT = '''[Unit]
Description=Test bed console on ttyS0
# Up as soon as the root is writable, so boots can be watched from early on.
DefaultDependencies=no
After=systemd-remount-fs.service systemd-journald.socket
Before=shutdown.target
Conflicts=shutdown.target

[Service]
ExecStart=/usr/local/sbin/tt-console
StandardInput=tty
StandardOutput=tty
TTYPath=/dev/ttyS0

[Install]
WantedBy=sysinit.target
'''


class Root:
    """A built root: .arch, .image (or .squashfs), .vmlinuz, .initrd,
    .version (uname -r), .kernel_package, .cmdline."""

    def __init__(self, arch, directory, version, kernel_package, squashfs=False):
        self.arch = arch
        self.directory = directory
        self.image = None if squashfs else os.path.join(directory, 'disk.img')
        self.squashfs = os.path.join(directory, 'root.squashfs') if squashfs else None
        self.version = version
        self.kernel_package = kernel_package
        self.vmlinuz = os.path.join(directory, 'boot', 'vmlinuz-' + version)
        self.initrd = os.path.join(directory, 'boot', 'initrd.img-' + version)
        self.cmdline = 'root=LABEL=%s ro systemd.show_status=0' % LABEL


def default_out_dir(source_dir):
    """build/debian-root in the source tree, shared by its build trees."""
    return os.path.join(source_dir, 'build', 'debian-root')


def _run(args, log, **kwargs):
    with open(log, 'a') as out:
        out.write('$ %s\n' % ' '.join(args))
        out.flush()
        result = subprocess.run(args, stdout=out, stderr=subprocess.STDOUT, **kwargs)
    if result.returncode != 0:
        with open(log) as f:
            tail = f.read()[-4000:]
        raise vm.BedError('%s failed (log %s):\n%s' % (' '.join(args), log, tail))


def _in_root(tree, command, log):
    """command (a shell line) inside tree, with /proc mounted in a mount
    namespace of its own, so nothing stays mounted."""
    _run(['unshare', '--mount', '--propagation', 'private', '--', '/bin/sh', '-c',
          'mount -t proc proc "$0/proc" && exec chroot "$0" /usr/bin/env -i '
          'PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 /bin/sh -c "$1"',
          tree, command], log)


def _package_tarball(arch, packages, out_dir, log):
    """debootstrap's packages for arch and the list, downloaded once."""
    debs = os.path.join(out_dir, 'debs')
    os.makedirs(debs, exist_ok=True)
    key = hashlib.sha256(json.dumps([SUITE, MIRROR, arch, packages]).encode()).hexdigest()[:16]
    tarball = os.path.join(debs, '%s-%s.tgz' % (arch, key))
    # Roots of other recipes (the disk's, the network boot's) are built at
    # the same time by tests running side by side: each list downloads in
    # a scratch tree of its own, and once.
    with open(tarball + '.lock', 'w') as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.exists(tarball):
            scratch = os.path.join(debs, 'scratch-%s-%s' % (arch, key))
            shutil.rmtree(scratch, ignore_errors=True)
            _run(['debootstrap', '--arch=' + arch, '--variant=minbase',
                  '--include=' + ','.join(packages), '--make-tarball=' + tarball + '.part',
                  SUITE, scratch, MIRROR], log)
            os.rename(tarball + '.part', tarball)
            shutil.rmtree(scratch, ignore_errors=True)
    return tarball


def _kernel_deb(kernel, cache):
    name, version = kernel.package.split()
    deb = os.path.join(cache, kernel.arch, 'debs', '%s_%s_%s.deb'
                       % (name, version.replace(':', '%3a'), kernel.arch))
    if not os.path.exists(deb):
        raise vm.BedError('the kernel package %s is not in the cache %s' % (kernel.package, cache))
    return deb


def _read(path):
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return None


def _write(tree, guest_path, data, mode=0o644):
    path = os.path.join(tree, guest_path.lstrip('/'))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if os.path.lexists(path):
        os.unlink(path)
    with open(path, 'wb') as f:
        f.write(data.encode() if isinstance(data, str) else data)
    os.chmod(path, mode)


def _mask(tree, unit):
    path = os.path.join(tree, 'etc/systemd/system', unit)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if os.path.lexists(path):
        os.unlink(path)
    os.symlink('/dev/null', path)


def _bed_files():
    """What every root gets: the disk in fstab, the initramfs's set-up, the
    console, no prompts at the first boot, nothing of dpkg's documentation."""
    return {
        # No check at boot: e2fsprogs is not in the base.
        '/etc/fstab': 'LABEL=%s / ext4 errors=remount-ro 0 0\n' % LABEL,
        '/etc/hostname': 'guest\n',
        '/etc/hosts': '127.0.0.1 localhost\n127.0.1.1 guest\n',
        '/etc/initramfs-tools/conf.d/touchterm.conf': 'MODULES=list\nCOMPRESS=gzip\n',
        '/etc/initramfs-tools/modules': ''.join(m + '\n' for m in INITRAMFS_MODULES),
        '/etc/dpkg/dpkg.cfg.d/touchterm-nodoc': ''.join(
            'path-exclude=%s\n' % p for p in ('/usr/share/doc/*', '/usr/share/man/*',
                                              '/usr/share/info/*', '/usr/share/locale/*')),
        '/usr/local/sbin/tt-console': (CONSOLE_SCRIPT, 0o755),
        '/etc/systemd/system/tt-console.service': CONSOLE_UNIT,
    }


def _stamp(arch, packages, files, enable, hooks, kernel, form):
    digest = hashlib.sha256()
    with open(__file__, 'rb') as f:
        digest.update(f.read())
    hook_texts = []
    for hook in hooks:
        with open(hook, 'rb') as f:
            hook_texts.append(hashlib.sha256(f.read()).hexdigest())
    normal = {p: (d if isinstance(d, tuple) else (d, 0o644)) for p, d in files.items()}
    digest.update(json.dumps([SUITE, MIRROR, arch, form, packages, enable, hook_texts, kernel.package,
                              sorted((p, hashlib.sha256(d.encode() if isinstance(d, str) else d)
                                      .hexdigest(), m) for p, (d, m) in normal.items())])
                  .encode())
    return digest.hexdigest()


def _master_boot_record(disk_bytes):
    """One bootable Linux partition from PARTITION_OFFSET to the end."""
    first = PARTITION_OFFSET // 512
    count = disk_bytes // 512 - first
    entry = struct.pack('<B3sB3sII', 0x80, b'\xfe\xff\xff', 0x83, b'\xfe\xff\xff', first, count)
    record = bytearray(512)
    record[440:444] = b'TTRT'  # the disk's identifier
    record[446:462] = entry
    record[510:512] = b'\x55\xaa'
    return bytes(record)


def _make_disk(tree, image, size_mb, log):
    if os.path.exists(image):
        os.unlink(image)
    # GRUB 2.06 (Debian 12's) cannot read ext4 with these two features,
    # which e2fsprogs 1.47 may turn on.
    _run(['mke2fs', '-q', '-t', 'ext4', '-L', LABEL, '-O', '^metadata_csum_seed,^orphan_file',
          '-E', 'offset=%d' % PARTITION_OFFSET, '-d', tree, image, '%dM' % size_mb], log)
    with open(image, 'r+b') as f:
        f.write(_master_boot_record(PARTITION_OFFSET + size_mb * (1 << 20)))


def _make_squashfs(tree, path, log):
    if os.path.exists(path):
        os.unlink(path)
    # xz with its x86 filter: the smallest root to send and to hold in memory.
    _run(['mksquashfs', tree, path, '-noappend', '-no-progress', '-comp', 'xz', '-Xbcj', 'x86',
          '-wildcards', '-e', 'boot/*'], log)


def build(arch, out_dir, name='base', packages=(), files=None, enable=(), hooks=(),
          size_mb=1536, cache=None, squashfs=False):
    """The root for arch with the extra packages, files (guest path -> text,
    bytes or (data, mode)), units to enable and hooks; built unless the
    stamp of the same recipe is there.  cache: the bed's download cache
    (vm.default_cache); squashfs: a squashfs instead of a disk."""
    files = dict(files or {})
    packages = sorted(set(BASE_PACKAGES) | set(packages))
    enable = list(enable)
    hooks = [os.path.abspath(h) for h in hooks]
    cache = cache or vm.default_cache(os.environ.get('SOURCE_DIR', os.getcwd()))
    kernel = vm.fetch_kernel(arch, cache)
    directory = os.path.join(out_dir, '%s-%s' % (name, arch))
    os.makedirs(directory, exist_ok=True)
    root = Root(arch, directory, kernel.version, kernel.package, squashfs)
    stamp_path = os.path.join(directory, 'stamp')
    with open(os.path.join(directory, '.lock'), 'w') as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        stamp = _stamp(arch, packages, files, enable, hooks, kernel,
                       'squashfs' if squashfs else 'disk')
        made = root.squashfs or root.image
        if _read(stamp_path) == stamp and \
                all(os.path.exists(p) for p in (made, root.vmlinuz, root.initrd)):
            return root
        if os.path.exists(stamp_path):
            os.unlink(stamp_path)
        log = os.path.join(directory, 'build.log')
        open(log, 'w').close()
        tarball = _package_tarball(arch, packages, out_dir, log)
        tree = os.path.join(directory, 'tree')
        shutil.rmtree(tree, ignore_errors=True)
        _run(['debootstrap', '--arch=' + arch, '--variant=minbase',
              '--include=' + ','.join(packages), '--unpack-tarball=' + tarball,
              SUITE, tree, MIRROR], log)
        for path, data in _bed_files().items():
            _write(tree, path, *(data if isinstance(data, tuple) else (data,)))
        shutil.copyfile(_kernel_deb(kernel, cache), os.path.join(tree, 'tmp', 'kernel.deb'))
        _in_root(tree, 'systemd-machine-id-setup && dpkg -i /tmp/kernel.deb && rm /tmp/kernel.deb',
                 log)
        for unit in ('serial-getty@ttyS0.service', 'systemd-firstboot.service'):
            _mask(tree, unit)
        for path, data in files.items():
            _write(tree, path, *(data if isinstance(data, tuple) else (data,)))
        _run(['systemctl', '--root=' + tree, 'enable', 'tt-console.service'] + enable, log)
        for hook in hooks:
            _run([hook, tree, arch], log)
        for trimmed in ('usr/share/doc', 'usr/share/man', 'usr/share/info', 'usr/share/locale',
                        'var/cache/apt/archives', 'var/lib/apt/lists'):
            path = os.path.join(tree, trimmed)
            if os.path.isdir(path):
                for entry in os.listdir(path):
                    if entry not in ('partial', 'lock'):
                        full = os.path.join(path, entry)
                        shutil.rmtree(full) if os.path.isdir(full) and not os.path.islink(full) \
                            else os.unlink(full)
        os.makedirs(os.path.join(directory, 'boot'), exist_ok=True)
        for kept in (root.vmlinuz, root.initrd):
            shutil.copyfile(os.path.join(tree, 'boot', os.path.basename(kept)), kept)
        if squashfs:
            _make_squashfs(tree, root.squashfs, log)
        else:
            _make_disk(tree, root.image, size_mb, log)
        shutil.rmtree(tree)
        with open(stamp_path, 'w') as f:
            f.write(stamp)
    return root


def main(argv):
    if len(argv) < 3:
        print('usage: debian_root.py ARCH OUT_DIR [PACKAGE...]', file=sys.stderr)
        return 2
    root = build(argv[1], argv[2], packages=argv[3:])
    print(root.image)
    print(root.vmlinuz)
    print(root.initrd)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
