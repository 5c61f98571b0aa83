"""Debian's kernel package for an architecture, downloaded through a
private apt state into the cache and taken apart there once, with a static
busybox of the same architecture; and the order its modules load in, read
from their .modinfo sections.  The initramfs (initramfs.py) takes its
modules and busybox, the machine (machine.py) boots its vmlinuz."""

import os
import shutil
import struct
import subprocess

from .bed import ARCHES, BedError
from .private_apt import fetch_into_cache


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
    debs = os.path.join(top, 'debs')
    return fetch_into_cache(arch, top, lambda apt: _unpack(apt, arch, top, debs))


def _unpack(apt, arch, top, debs):
    os.makedirs(debs, exist_ok=True)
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
