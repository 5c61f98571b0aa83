"""The guest's file system as an initramfs: its init script (busybox, the
chosen modules, the caller's lines, then the console protocol that
machine.py speaks, or a switch to a 9p root first), the programs with the
libraries they need, and files, written as one cpio archive."""

import os
import stat
import subprocess

from .bed import BedError
from .console import COMMAND_LOOP
from .cpio import Cpio


_INIT_HEAD = r'''#!/bin/sh
/bin/busybox --install -s /bin
export PATH=/bin:/sbin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /dev/pts
mount -t devpts devpts /dev/pts
mount -t tmpfs tmpfs /tmp
mount -t tmpfs tmpfs /run
ln -s /run /var/run
hostname guest
'''

_INIT_TAIL = r'''
if grep -qw tt.shell /proc/cmdline; then
  echo "guest ready: kernel $(uname -r), busybox shell; poweroff -f ends the machine"
  exec setsid cttyhack sh -l
fi
stty raw -echo
cat > /bin/tt-console <<'EOF'
''' + COMMAND_LOOP + r'''EOF
# Processes that commands leave in the background are reparented to init
# when their subshell ends, and their ends interrupt init's own reads: the
# console is read by a shell of its own, while init only reaps.
sh /bin/tt-console </dev/console &
echo TT-VM-READY
while :; do
  wait
  sleep 1
done
'''

# The switch to a shared root: its lower layer is the 9p share, read-only,
# its upper a tmpfs.  The rest of init (/tt-init) runs there with a static
# busybox of its own, left under /.tt beside it.
_SWITCH_ROOT = r'''
mkdir -p /share /layer /newroot
mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144,ro %(tag)s /share || echo "init: cannot mount the share %(tag)s"
mount -t tmpfs tmpfs /layer
mkdir -p /layer/upper /layer/work
mount -t overlay overlay -o lowerdir=/share,upperdir=/layer/upper,workdir=/layer/work /newroot || echo "init: cannot overlay the share"
mkdir -p /newroot/.tt
cp /bin/busybox /tt-init /newroot/.tt/
umount /proc /sys /dev/pts /dev /tmp /run
exec switch_root /newroot /.tt/busybox sh /.tt/tt-init
'''


def _needed_libraries(program):
    """(path in the guest, host file) of the shared libraries and the loader
    that program needs; none for a static program."""
    result = subprocess.run(['ldd', program], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True)
    if result.returncode != 0 or 'not a dynamic executable' in result.stdout \
            or 'statically linked' in result.stdout:
        return []
    libraries = []
    for line in result.stdout.splitlines():
        words = line.split()
        if '=>' in words:
            path = words[words.index('=>') + 1]
        elif words and words[0].startswith('/'):
            path = words[0]
        else:
            continue  # the vDSO
        if not path.startswith('/'):
            raise BedError('%s needs %s, which ldd cannot find' % (program, words[0]))
        libraries.append((path, os.path.realpath(path)))
    return libraries


class Initramfs:
    """The guest's whole file system, built in memory and written as one
    uncompressed cpio archive."""

    def __init__(self, kernel):
        self.kernel = kernel
        self.files = {}         # guest path -> (bytes, mode)
        self.links = {}         # guest path -> target
        self.module_names = []  # in load order
        self.init_lines = []
        self.root_share = None  # 9p mount tag of the root to switch to

    def add_file(self, guest_path, data, mode=0o644):
        if isinstance(data, str):
            data = data.encode()
        self.files[guest_path] = (data, mode)

    def add_host_file(self, host_path, guest_path, mode=None):
        with open(host_path, 'rb') as f:
            data = f.read()
        self.add_file(guest_path, data, mode if mode is not None else
                      stat.S_IMODE(os.stat(host_path).st_mode))

    def add_program(self, host_path, guest_path):
        """A program with the shared libraries it needs, at their host paths."""
        self.add_host_file(host_path, guest_path, 0o755)
        for guest_lib, host_lib in _needed_libraries(host_path):
            if guest_lib not in self.files:
                self.add_host_file(host_lib, guest_lib, 0o755)

    def add_symlink(self, guest_path, target):
        self.links[guest_path] = target

    def add_modules(self, names):
        for name in self.kernel.modules_in_load_order(names):
            if name not in self.module_names:
                self.module_names.append(name)

    def add_init_lines(self, lines):
        """Shell lines init runs as root after loading the modules."""
        self.init_lines += list(lines)

    def switch_to_share(self, tag):
        """Makes the 9p share tag (a -virtfs of the machine) the guest's root:
        after loading the modules, init mounts it read-only under a tmpfs
        overlay, so the guest's writes never reach the share, and switches to
        it; the init lines and the console then run there, under the share's
        own /bin/sh.  Needs the modules 9p and overlay."""
        self.root_share = tag

    def _module_lines(self):
        lines = []
        for name in self.module_names:
            guest = '/lib/modules/%s/%s.ko' % (self.kernel.version, name)
            self.add_host_file(self.kernel.module_path(name), guest)
            lines.append('insmod %s || echo "init: insmod %s failed"' % (guest, name))
        return lines

    def write(self, path):
        archive = Cpio()
        modules = self._module_lines()
        entries = dict(self.files)
        if self.root_share:
            shared = _INIT_HEAD + '\n'.join(self.init_lines) + '\n' + _INIT_TAIL
            entries['/tt-init'] = (shared.encode(), 0o755)
            init = _INIT_HEAD + '\n'.join(modules) + '\n' + _SWITCH_ROOT % {'tag': self.root_share}
        else:
            init = _INIT_HEAD + '\n'.join(modules + self.init_lines) + '\n' + _INIT_TAIL
        entries['/init'] = (init.encode(), 0o755)
        with open(self.kernel.busybox, 'rb') as f:
            entries['/bin/busybox'] = (f.read(), 0o755)
        directories = {'/bin', '/sbin', '/dev', '/proc', '/sys', '/tmp', '/run', '/var', '/etc',
                       '/root', '/lib', '/usr'}
        for guest in list(entries) + list(self.links):
            parent = os.path.dirname(guest)
            while parent not in ('/', ''):
                directories.add(parent)
                parent = os.path.dirname(parent)
        for d in sorted(directories):
            archive.directory(d.lstrip('/'))
        archive.char_device('dev/console', 5, 1)
        archive.symlink('bin/sh', 'busybox')
        for guest, target in sorted(self.links.items()):
            archive.symlink(guest.lstrip('/'), target)
        for guest, (data, mode) in sorted(entries.items()):
            archive.file(guest.lstrip('/'), data, mode)
        with open(path, 'wb') as f:
            f.write(archive.data())
        return path
