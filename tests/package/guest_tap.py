"""What the i386 guest tests share: the 32-bit kernel and the build they
boot, the machine on the packages' root, and a tap read back from the
daemon's event device in the guest."""

import os
import re
import struct
import subprocess
import tempfile
import unittest

from terminal.vm import vm
from testbed import touchvane

SOURCE_DIR = os.environ['SOURCE_DIR']
EVENT = struct.Struct('<llHHi')  # struct input_event on i386: 16 bytes
EV_SYN, EV_KEY, EV_ABS = 0, 1, 3
BTN_LEFT, ABS_X, ABS_Y = 0x110, 0, 1

# A tap at (500, 700) as a reader of the event device sees it.
TAP_AT_500_700 = [(EV_ABS, ABS_X, 500), (EV_ABS, ABS_Y, 700), (EV_KEY, BTN_LEFT, 1),
                  (EV_SYN, 0, 0), (EV_KEY, BTN_LEFT, 0), (EV_SYN, 0, 0)]


def events(data):
    return [EVENT.unpack_from(data, at)[2:] for at in range(0, len(data) - 15, EVENT.size)]


def i386_kernel(package_target):
    """Skips where qemu cannot run; builds what scripts/package.sh makes of
    package_target (only what the sources changed; the first time also the
    chroot) and returns Debian's 32-bit kernel."""
    problem = vm.qemu_missing('i386')
    if problem:
        raise unittest.SkipTest(problem)
    subprocess.run(['bash', os.path.join(SOURCE_DIR, 'scripts', 'package.sh'), package_target],
                   check=True, stdout=subprocess.DEVNULL)
    return vm.fetch_kernel('i386', vm.default_cache(SOURCE_DIR))


ROOT_IMAGE = os.path.join(SOURCE_DIR, 'build', 'package', 'out', 'root-i386.img')


def root_machine(kernel, panel, init_lines=()):
    """A machine on the 32-bit kernel whose initramfs mounts the packages'
    root (scripts/package.sh root-i386, as a snapshot: the image stays as it
    is) on /mnt, with /proc, /sys, /dev, /run and /tmp bound into it, the
    panel on the guest's ttyS1; init_lines run after that."""
    work = tempfile.mkdtemp(prefix='touchterm-i386-root-')
    image = vm.Initramfs(kernel)
    image.add_modules(['uinput', 'evdev', 'virtio_pci', 'virtio_blk', 'crc32c_generic', 'ext4'])
    image.add_init_lines([
        'mkdir -p /mnt && mount -t ext4 /dev/vda /mnt',
        'for d in proc sys dev dev/pts run tmp; do mount --bind /$d /mnt/$d; done',
        'stty -F /dev/ttyS0 115200',
        *init_lines,
    ])
    image.write(os.path.join(work, 'initrd'))
    return vm.Machine(kernel, work, serial1=panel.path, memory_mb=768,
                      qemu_args=['-drive', 'file=%s,if=virtio,format=raw,snapshot=on' % ROOT_IMAGE])


class OnThePackagesRoot(unittest.TestCase):
    """A test on the 32-bit kernel in the packages' root; the test sets
    self.machine to the machine root_machine gives it."""

    @classmethod
    def setUpClass(cls):
        cls.kernel = i386_kernel('root-i386')

    def run_in_root(self, line, timeout=60, check=False):
        """A shell command run inside the root: (status, output)."""
        return self.machine.run("chroot /mnt /bin/sh -c '%s'" % line, timeout, check)

    def in_root(self, line, timeout=60):
        """A shell command run inside the root that must succeed; its output."""
        return self.run_in_root(line, timeout, check=True)[1]


def touch_handler(devices):
    """The event handler of the "touchvane" device in /proc/bus/input/devices."""
    block = [b for b in devices.split('\n\n') if 'Name="touchvane"' in b]
    assert len(block) == 1, devices
    return re.search(r'\b(event\d+)\b', block[0]).group(1)


def tap_as_read(machine, panel, handler):
    """Plays a tap at (500, 700) once a reader has the event device open
    (evdev hands a reader only what comes after its open) and returns the
    events it read."""
    machine.output('dd if=/dev/input/%s of=/tmp/tap bs=16 count=6 2>/dev/null &' % handler)
    touchvane.wait_until(lambda: machine.run(
        'ls -l /proc/[0-9]*/fd 2>/dev/null | grep -q /dev/input/%s' % handler)[0] == 0,
        timeout=60, what='the reader to open the device')
    panel.cmd('tap 500 700')
    touchvane.wait_until(lambda: machine.run('[ $(wc -c < /tmp/tap) -ge 96 ]')[0] == 0,
                       timeout=60, what='the tap in evdev')
    tap = machine.output('od -An -v -tx1 /tmp/tap').split()
    return events(bytes(int(b, 16) for b in tap))
