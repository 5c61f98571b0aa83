"""The real-kernel bed: Debian's own kernel booted in qemu under software
emulation, from a small initramfs, wired as the terminal is.

    import vm
    kernel = vm.fetch_kernel('i386', cache_dir)   # linux-image-686, busybox-static
    image = vm.Initramfs(kernel)
    image.add_modules(['uinput', 'evdev', 'serio_raw'])  # insmod by init, deps first
    image.add_program('build/m32/touchvane/touchvane', '/bin/touchvane')  # + its libs
    image.add_file('/etc/touchvane.conf', text)
    image.add_init_lines(['echo -n serio_raw > /sys/bus/serio/devices/serio1/drvctl'])
    image.write(os.path.join(work_dir, 'initrd'))
    with vm.Machine(kernel, work_dir, serial1=panel.path) as machine:
        machine.boot()                            # until the guest's shell is up
        status, out = machine.run('cat /proc/bus/input/devices')
        machine.mouse(dx=10, dy=-5, buttons={'left': True})  # qemu's PS/2 mouse
        machine.qmp('query-status')

Architectures: 'amd64' (linux-image-amd64, qemu-system-x86_64) and 'i386'
(linux-image-686, qemu-system-i386).  The packages come through apt's own
tooling with a private state directory per architecture under the cache
(so the host needs no foreign architecture); the kernel package is taken
apart once and kept there, so a rerun downloads nothing.

The guest: busybox-static as /bin/sh and its applets, /proc, /sys, a
devtmpfs /dev with /dev/pts, tmpfs /tmp and /run (/var/run links to it),
the chosen modules loaded, then the caller's init lines, as root.  The
kernel's console is the first serial port (the guest's /dev/ttyS0), reached
here through qemu's standard streams; the second serial port (/dev/ttyS1,
the kernel's 8250 driver) is connected to serial1: a host tty such as a
panel-sim pty (qemu's serial chardev), or 'socket:PATH' for a unix socket
that qemu listens on; serial2 likewise to the third (/dev/ttyS2).  qemu's PS/2 mouse sits on the i8042 AUX port
(serio1); its monitor is QMP on a unix socket in the work directory.

Console protocol: init sets the console raw without echo and reads one
command line at a time; run() sends a token and the line, the guest runs it
with eval in a subshell (standard input /dev/null, standard error joined to
standard output) and answers with a line "@@TOKEN STATUS".  Processes that
a command leaves in the background should send their output to files.

Kernel command line: console=ttyS0 loglevel=1 panic=-1 i8042.nomux=1 plus
the caller's; "tt.shell" makes init start an interactive shell on the
console instead (see boot-vm).

Command line: vm.py fetch ARCH CACHE prints the kernel's version, its
vmlinuz and its module directory, one per line.
"""

import base64
import fcntl
import json
import os
import secrets
import shutil
import socket
import stat
import struct
import subprocess
import sys
import threading
import time

ARCHES = {
    'amd64': {'kernel_package': 'linux-image-amd64', 'qemu': 'qemu-system-x86_64'},
    'i386': {'kernel_package': 'linux-image-686', 'qemu': 'qemu-system-i386'},
}

BASE_CMDLINE = 'console=ttyS0 loglevel=1 panic=-1 i8042.nomux=1'


class BedError(Exception):
    """The bed could not be set up (a download, the image, qemu)."""


def default_cache(source_dir):
    """Where downloads are kept: $TT_VM_CACHE, else build/vm-cache in the
    source tree, shared by all its build trees."""
    return os.environ.get('TT_VM_CACHE') or os.path.join(source_dir, 'build', 'vm-cache')


def qemu_binary(arch):
    return ARCHES[arch]['qemu']


def qemu_missing(arch):
    """Why qemu cannot run for arch here, or None when it can."""
    binary = shutil.which(qemu_binary(arch))
    if not binary:
        return '%s is not installed' % qemu_binary(arch)
    try:
        subprocess.run([binary, '-accel', 'tcg', '-M', 'none', '-display', 'none',
                        '-nodefaults', '-S', '-qmp', 'stdio'], timeout=60,
                       input='{"execute": "qmp_capabilities"}\n{"execute": "quit"}\n',
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True, text=True)
    except (OSError, subprocess.SubprocessError) as error:
        return '%s does not start: %s' % (binary, error)
    return None


# --- packages -------------------------------------------------------------------

class _Apt:
    """apt-get and apt-cache with a private state for one architecture."""

    def __init__(self, arch, directory):
        self.arch = arch
        self.directory = directory
        for sub in ('lists/partial', 'archives/partial'):
            os.makedirs(os.path.join(directory, sub), exist_ok=True)
        status = os.path.join(directory, 'status')
        if not os.path.exists(status):
            open(status, 'w').close()
        self.options = []
        for key, value in (('Dir::State::Lists', directory + '/lists'),
                           ('Dir::State::status', status),
                           ('Dir::Cache', directory),
                           ('Dir::Cache::archives', directory + '/archives'),
                           ('Dir::Etc::sourcelist', '/etc/apt/sources.list'),
                           ('Dir::Etc::sourceparts', '/etc/apt/sources.list.d'),
                           ('APT::Architecture', arch), ('APT::Architectures', arch),
                           ('APT::Sandbox::User', 'root'), ('Debug::NoLocking', '1'),
                           ('Acquire::Languages', 'none')):
            self.options += ['-o', '%s=%s' % (key, value)]

    def _run(self, tool, *args, cwd=None):
        result = subprocess.run([tool, *self.options, *args], cwd=cwd, text=True,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if result.returncode != 0:
            raise BedError('%s %s failed:\n%s%s' % (tool, ' '.join(args), result.stdout,
                                                    result.stderr))
        return result.stdout

    def update(self):
        self._run('apt-get', '-qq', 'update')

    def has_lists(self):
        return any(n.endswith('Packages') or n.endswith('Packages.lz4')
                   for n in os.listdir(os.path.join(self.directory, 'lists')))

    def depends(self, package):
        """The packages that package depends on (a meta-package's target)."""
        names = []
        for line in self._run('apt-cache', 'depends', package).splitlines():
            line = line.strip()
            if line.startswith('Depends:'):
                names.append(line.split()[1])
        return names

    def version(self, package):
        out = self._run('apt-cache', 'show', '--no-all-versions', package)
        for line in out.splitlines():
            if line.startswith('Version:'):
                return line.split()[1]
        raise BedError('apt knows no version of %s' % package)

    def download(self, package, directory):
        """Downloads package's .deb into directory (unless there); its path."""
        version = self.version(package)
        prefix = '%s_%s_' % (package, version.replace(':', '%3a'))
        for name in os.listdir(directory):
            if name.startswith(prefix) and name.endswith('.deb'):
                return os.path.join(directory, name)
        self._run('apt-get', '-qq', 'download', package, cwd=directory)
        for name in os.listdir(directory):
            if name.startswith(prefix) and name.endswith('.deb'):
                return os.path.join(directory, name)
        raise BedError('apt-get download %s left no .deb' % package)


class Kernel:
    """A kernel package taken apart: .arch, .version (uname -r), .package
    (the package and its Debian version), .vmlinuz, .modules (the directory
    lib/modules/VERSION), .busybox (a static busybox of the same arch)."""

    def __init__(self, arch, version, package, root, busybox):
        self.arch = arch
        self.version = version
        self.package = package
        self.root = root
        self.vmlinuz = os.path.join(root, 'boot', 'vmlinuz-' + version)
        self.modules = os.path.join(root, 'lib', 'modules', version)
        self.busybox = busybox
        self._module_paths = None

    def module_path(self, name):
        """The .ko file of a module (dashes and underscores alike)."""
        if self._module_paths is None:
            self._module_paths = {}
            for top, _, files in os.walk(os.path.join(self.modules, 'kernel')):
                for f in files:
                    if f.endswith('.ko'):
                        self._module_paths[f[:-3].replace('-', '_')] = os.path.join(top, f)
        path = self._module_paths.get(name.replace('-', '_'))
        if not path:
            raise BedError('kernel %s has no module %s (built in?)' % (self.version, name))
        return path

    def modules_in_load_order(self, names):
        """names with every module they depend on, each after its dependencies."""
        order = []

        def visit(name, chain):
            name = name.replace('-', '_')
            if name in order:
                return
            if name in chain:
                raise BedError('module dependency loop: %s' % ' '.join(chain + [name]))
            for dep in _module_depends(self.module_path(name)):
                visit(dep, chain + [name])
            order.append(name)
        for name in names:
            visit(name, [])
        return order


def _module_depends(path):
    """The depends= entry of a module's .modinfo section."""
    with open(path, 'rb') as f:
        data = f.read()
    if data[:4] != b'\x7fELF':
        raise BedError('%s is not an ELF file' % path)
    wide = data[4] == 2
    if wide:
        shoff, = struct.unpack_from('<Q', data, 0x28)
        shentsize, shnum, shstrndx = struct.unpack_from('<HHH', data, 0x3A)
    else:
        shoff, = struct.unpack_from('<I', data, 0x20)
        shentsize, shnum, shstrndx = struct.unpack_from('<HHH', data, 0x2E)

    def section(index):
        at = shoff + index * shentsize
        if wide:
            name, = struct.unpack_from('<I', data, at)
            offset, size = struct.unpack_from('<QQ', data, at + 0x18)
        else:
            name, = struct.unpack_from('<I', data, at)
            offset, size = struct.unpack_from('<II', data, at + 0x10)
        return name, offset, size
    _, names_offset, _ = section(shstrndx)
    for i in range(shnum):
        name, offset, size = section(i)
        end = data.index(b'\0', names_offset + name)
        if data[names_offset + name:end] == b'.modinfo':
            for entry in data[offset:offset + size].split(b'\0'):
                if entry.startswith(b'depends='):
                    return [d for d in entry[8:].decode().split(',') if d]
            return []
    return []


def _extract(deb, directory):
    subprocess.run(['dpkg-deb', '-x', deb, directory], check=True)


def fetch_kernel(arch, cache):
    """The current kernel of Debian's arch flavour and busybox-static, from
    the cache when they are there, else downloaded into it."""
    if arch not in ARCHES:
        raise BedError('unknown architecture %s (amd64 or i386)' % arch)
    top = os.path.join(cache, arch)
    os.makedirs(top, exist_ok=True)
    with open(os.path.join(top, '.lock'), 'w') as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        apt = _Apt(arch, os.path.join(top, 'apt'))
        if not apt.has_lists():
            apt.update()
        debs = os.path.join(top, 'debs')
        os.makedirs(debs, exist_ok=True)
        try:
            return _unpack(apt, arch, top, debs)
        except BedError:
            apt.update()  # old lists name packages the archive has dropped
            return _unpack(apt, arch, top, debs)


def _unpack(apt, arch, top, debs):
    meta = ARCHES[arch]['kernel_package']
    images = [d for d in apt.depends(meta) if d.startswith('linux-image-')]
    if not images:
        raise BedError('%s depends on no kernel image' % meta)
    package = images[0]
    version = package[len('linux-image-'):]
    package_version = apt.version(package)
    root = os.path.join(top, 'kernel-%s_%s' % (version, package_version))
    if not os.path.exists(os.path.join(root, '.complete')):
        shutil.rmtree(root, ignore_errors=True)
        _extract(apt.download(package, debs), root)
        open(os.path.join(root, '.complete'), 'w').close()
    busybox_root = os.path.join(top, 'busybox-%s' % apt.version('busybox-static'))
    busybox = os.path.join(busybox_root, 'bin', 'busybox')
    if not os.path.exists(busybox):
        shutil.rmtree(busybox_root, ignore_errors=True)
        _extract(apt.download('busybox-static', debs), busybox_root)
    return Kernel(arch, version, '%s %s' % (package, package_version), root, busybox)


# --- the initramfs ----------------------------------------------------------------

class _Cpio:
    """An uncompressed newc archive, written entry by entry."""

    def __init__(self):
        self.chunks = []
        self.inode = 1

    def _entry(self, name, mode, data=b'', rdev=(0, 0)):
        name_bytes = name.encode() + b'\0'
        header = '070701' + ''.join('%08X' % v for v in (
            self.inode, mode, 0, 0, 1, 0, len(data), 0, 0, rdev[0], rdev[1],
            len(name_bytes), 0))
        self.inode += 1
        blob = header.encode() + name_bytes
        blob += b'\0' * (-len(blob) % 4)
        blob += data + b'\0' * (-len(data) % 4)
        self.chunks.append(blob)

    def directory(self, name):
        self._entry(name, stat.S_IFDIR | 0o755)

    def file(self, name, data, mode=0o644):
        self._entry(name, stat.S_IFREG | mode, data)

    def symlink(self, name, target):
        self._entry(name, stat.S_IFLNK | 0o777, target.encode())

    def char_device(self, name, major, minor):
        self._entry(name, stat.S_IFCHR | 0o600, rdev=(major, minor))

    def data(self):
        trailer = _Cpio()
        trailer._entry('TRAILER!!!', 0)
        return b''.join(self.chunks + trailer.chunks)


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
while IFS=' ' read -r tt_token tt_line; do
  (eval "$tt_line") </dev/null 2>&1
  echo "@@$tt_token $?"
done
EOF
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
        archive = _Cpio()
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


# --- the machine ------------------------------------------------------------------

class _Console:
    """Collects the guest console's output in a thread."""

    def __init__(self, stream):
        self.stream = stream
        self.text = ''
        self.closed = False
        self.changed = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while True:
            chunk = os.read(self.stream.fileno(), 65536)
            with self.changed:
                if not chunk:
                    self.closed = True
                    self.changed.notify_all()
                    return
                self.text += chunk.decode('latin-1').replace('\r', '')
                self.changed.notify_all()

    def wait_for(self, marker, start, timeout):
        """Waits until marker appears at or after start; gives its index."""
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                at = self.text.find(marker, start)
                if at >= 0:
                    return at
                left = deadline - time.monotonic()
                if self.closed or left <= 0:
                    return -1
                self.changed.wait(left)


class Machine:
    """One qemu run of the bed (see the module's comment).  work_dir holds
    the initramfs (work_dir/initrd unless initrd is given), QMP's socket
    and qemu's standard error (qemu.log)."""

    def __init__(self, kernel, work_dir, serial1=None, initrd=None, cmdline='',
                 memory_mb=256, qemu_args=(), interactive=False, serial2=None):
        self.kernel = kernel
        self.work_dir = work_dir
        self.initrd = initrd or os.path.join(work_dir, 'initrd')
        self.qmp_path = os.path.join(work_dir, 'qmp.sock')
        self.log_path = os.path.join(work_dir, 'qemu.log')
        self.serial1 = serial1
        self.serial2 = serial2
        self.cmdline = ' '.join(filter(None, [BASE_CMDLINE, cmdline,
                                              'tt.shell' if interactive else '']))
        self.memory_mb = memory_mb
        self.qemu_args = list(qemu_args)
        self.interactive = interactive
        self.process = None
        self.console = None
        self.qmp_socket = None
        self.qmp_buffer = b''
        self.boot_seconds = None
        self.lock = threading.Lock()

    def command_line(self):
        args = [qemu_binary(self.kernel.arch), '-accel', 'tcg', '-M', 'pc',
                '-m', str(self.memory_mb), '-nodefaults', '-no-user-config', '-display', 'none',
                '-no-reboot', '-kernel', self.kernel.vmlinuz, '-initrd', self.initrd,
                '-append', self.cmdline,
                '-serial', 'mon:stdio' if self.interactive else 'stdio']
        lines = [self.serial1] if self.serial2 is None else [self.serial1, self.serial2]
        for number, line in enumerate(lines, 1):
            name = 'serial%d' % number
            if line is None:
                args += ['-serial', 'null']
            elif line.startswith('socket:'):
                args += ['-chardev', 'socket,id=%s,path=%s,server=on,wait=off'
                         % (name, line[len('socket:'):]), '-serial', 'chardev:' + name]
            else:
                args += ['-chardev', 'serial,id=%s,path=%s' % (name, line),
                         '-serial', 'chardev:' + name]
        args += ['-qmp', 'unix:%s,server=on,wait=off' % self.qmp_path]
        return args + self.qemu_args

    def start(self):
        if os.path.exists(self.qmp_path):
            os.unlink(self.qmp_path)
        log = open(self.log_path, 'w')
        if self.interactive:
            self.process = subprocess.Popen(self.command_line(), stderr=log)
        else:
            self.process = subprocess.Popen(self.command_line(), stdin=subprocess.PIPE,
                                            stdout=subprocess.PIPE, stderr=log)
            self.console = _Console(self.process.stdout)
        log.close()
        self.started = time.monotonic()

    def boot(self, timeout=180):
        """Starts qemu and waits for the guest's shell; gives the seconds it took."""
        if self.process is None:
            self.start()
        if self.console.wait_for('TT-VM-READY\n', 0, timeout) < 0:
            self.close()
            raise BedError('the guest did not come up in %ds; console:\n%s\nqemu:\n%s'
                           % (timeout, self.console.text[-4000:], self.qemu_log()))
        self.boot_seconds = time.monotonic() - self.started
        self.read_from = self.console.text.index('TT-VM-READY\n') + len('TT-VM-READY\n')
        return self.boot_seconds

    def qemu_log(self):
        try:
            with open(self.log_path) as f:
                return f.read()
        except OSError:
            return ''

    def run(self, command, timeout=60, check=False):
        """Runs one shell line in the guest: (status, output)."""
        if '\n' in command:
            raise ValueError('one line at a time')
        with self.lock:
            token = secrets.token_hex(6)
            marker = '@@%s ' % token
            start = len(self.console.text)
            self.process.stdin.write(('%s %s\n' % (token, command)).encode())
            self.process.stdin.flush()
            at = self.console.wait_for(marker, start, timeout)
            if at < 0:
                raise BedError('guest command timed out after %ds: %s\nconsole:\n%s'
                               % (timeout, command, self.console.text[start:][-4000:]))
            end = self.console.wait_for('\n', at, timeout)
            status = int(self.console.text[at + len(marker):end])
            output = self.console.text[start:at]
        if check and status != 0:
            raise BedError('guest command failed (%d): %s\n%s' % (status, command, output))
        return status, output

    def output(self, command, timeout=60):
        """The output of a guest command that must succeed."""
        return self.run(command, timeout, check=True)[1]

    def write_file(self, guest_path, data, mode=0o644):
        if isinstance(data, str):
            data = data.encode()
        encoded = base64.b64encode(data).decode()
        self.output(': > %s' % guest_path)
        for i in range(0, len(encoded), 3000):
            self.output('echo %s | base64 -d >> %s' % (encoded[i:i + 3000], guest_path))
        self.output('chmod %o %s' % (mode, guest_path))

    def read_file(self, guest_path):
        return self.output('cat %s' % guest_path)

    # QMP

    def _qmp_message(self, timeout):
        deadline = time.monotonic() + timeout
        while b'\n' not in self.qmp_buffer:
            self.qmp_socket.settimeout(max(0.01, deadline - time.monotonic()))
            chunk = self.qmp_socket.recv(65536)
            if not chunk:
                raise BedError('QMP closed')
            self.qmp_buffer += chunk
        line, _, self.qmp_buffer = self.qmp_buffer.partition(b'\n')
        return json.loads(line)

    def qmp(self, execute, timeout=30, **arguments):
        """One QMP command; gives its "return" value."""
        if self.qmp_socket is None:
            self.qmp_socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.qmp_socket.connect(self.qmp_path)
            self._qmp_message(timeout)  # the greeting
            self._send_qmp('qmp_capabilities', {}, timeout)
        return self._send_qmp(execute, arguments, timeout)

    def _send_qmp(self, execute, arguments, timeout):
        message = {'execute': execute}
        if arguments:
            message['arguments'] = arguments
        self.qmp_socket.sendall(json.dumps(message).encode() + b'\n')
        while True:
            reply = self._qmp_message(timeout)
            if 'return' in reply:
                return reply['return']
            if 'error' in reply:
                raise BedError('QMP %s: %s' % (execute, reply['error']))

    def mouse(self, dx=0, dy=0, buttons=None):
        """Moves and clicks qemu's PS/2 mouse: buttons maps 'left', 'middle'
        or 'right' to pressed (True) or released (False)."""
        events = []
        for axis, value in (('x', dx), ('y', dy)):
            if value:
                events.append({'type': 'rel', 'data': {'axis': axis, 'value': value}})
        for button, down in (buttons or {}).items():
            events.append({'type': 'btn', 'data': {'button': button, 'down': down}})
        self.qmp('input-send-event', events=events)

    def close(self):
        if self.qmp_socket is not None:
            self.qmp_socket.close()
            self.qmp_socket = None
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
        if self.process is not None:
            self.process.wait()
            for stream in (self.process.stdin, self.process.stdout):
                if stream:
                    stream.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def main(argv):
    if len(argv) == 4 and argv[1] == 'fetch':
        kernel = fetch_kernel(argv[2], argv[3])
        print(kernel.version)
        print(kernel.vmlinuz)
        print(kernel.modules)
        return 0
    print('usage: vm.py fetch ARCH CACHE', file=sys.stderr)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv))
