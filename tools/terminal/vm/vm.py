"""The real-kernel bed: Debian's own kernel booted in qemu under software
emulation, from a small initramfs, wired as the terminal is.

    from terminal.vm import vm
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
console instead (Machine(..., interactive=True), as tools/touchvane/try-in-vm
boots it).

Command line: vm.py fetch ARCH CACHE prints the kernel's version, its
vmlinuz and its module directory, one per line.

The bed's modules, one concept each, all reached through this one:
bed.py (the architectures, the cache, BedError), private_apt.py (apt with
a private state), debian_kernel.py (the kernel package and its modules),
cpio.py and initramfs.py (the guest's file system), console.py, qmp.py
and machine.py (the qemu run).
"""

import sys

from .bed import ARCHES, BedError, default_cache, qemu_binary
from .debian_kernel import Kernel, fetch_kernel
from .initramfs import Initramfs
from .machine import BASE_CMDLINE, Machine, qemu_missing

__all__ = ['ARCHES', 'BedError', 'default_cache', 'qemu_binary', 'Kernel', 'fetch_kernel',
           'Initramfs', 'BASE_CMDLINE', 'Machine', 'qemu_missing']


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
