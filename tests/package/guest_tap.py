"""What the two i386 guest tests share: the 32-bit kernel and the build
they boot, and a tap read back from the daemon's event device in the guest."""

import os
import re
import struct
import subprocess
import unittest

import vm
from touchvane import harness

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
    harness.wait_until(lambda: machine.run(
        'ls -l /proc/[0-9]*/fd 2>/dev/null | grep -q /dev/input/%s' % handler)[0] == 0,
        timeout=60, what='the reader to open the device')
    panel.cmd('tap 500 700')
    harness.wait_until(lambda: machine.run('[ $(wc -c < /tmp/tap) -ge 96 ]')[0] == 0,
                       timeout=60, what='the tap in evdev')
    tap = machine.output('od -An -v -tx1 /tmp/tap').split()
    return events(bytes(int(b, 16) for b in tap))
