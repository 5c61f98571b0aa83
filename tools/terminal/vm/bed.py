"""What every part of the real-kernel bed shares: the architectures it
boots, where downloads are kept, and the error it raises when it cannot be
set up.  The bed's interface is vm.py's."""

import os

ARCHES = {
    'amd64': {'kernel_package': 'linux-image-amd64', 'qemu': 'qemu-system-x86_64'},
    'i386': {'kernel_package': 'linux-image-686', 'qemu': 'qemu-system-i386'},
}


class BedError(Exception):
    """The bed could not be set up (a download, the image, qemu)."""


def default_cache(source_dir):
    """Where downloads are kept: $TT_VM_CACHE, else build/vm-cache in the
    source tree, shared by all its build trees."""
    return os.environ.get('TT_VM_CACHE') or os.path.join(source_dir, 'build', 'vm-cache')


def qemu_binary(arch):
    return ARCHES[arch]['qemu']
