"""The static 32-bit touchvane (musl, from scripts/package.sh i386) on
Debian's 32-bit kernel, in a guest that has no C library at all: the
handshake over the 8250 port, the pointer in evdev, a tap as evdev delivers
it, the PID file, SIGUSR1 and SIGTERM."""

import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

from touchvane import harness  # the panel simulator

SOURCE_DIR = os.environ['SOURCE_DIR']
sys.path.insert(0, os.path.join(SOURCE_DIR, 'tools', 'terminal', 'vm'))
import vm  # noqa: E402

STATIC = os.path.join(SOURCE_DIR, 'build', 'package', 'out', 'touchvane-static-i386')
EVENT = struct.Struct('<llHHi')  # struct input_event on i386: 16 bytes
EV_SYN, EV_KEY, EV_ABS = 0, 1, 3
BTN_LEFT, ABS_X, ABS_Y = 0x110, 0, 1


def events(data):
    return [EVENT.unpack_from(data, at)[2:] for at in range(0, len(data) - 15, EVENT.size)]


class StaticDaemonOnTheTerminalsKernel(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        problem = vm.qemu_missing('i386')
        if problem:
            raise unittest.SkipTest(problem)
        # Builds only what the sources changed (the first time: the chroot).
        subprocess.run(['bash', os.path.join(SOURCE_DIR, 'scripts', 'package.sh'), 'i386'],
                       check=True, stdout=subprocess.DEVNULL)
        cls.kernel = vm.fetch_kernel('i386', vm.default_cache(SOURCE_DIR))

    def test_runs_and_drives_the_pointer_without_a_c_library(self):
        work = tempfile.mkdtemp(prefix='touchvane-static-vm-')
        image = vm.Initramfs(self.kernel)
        image.add_modules(['uinput', 'evdev'])
        image.add_program(STATIC, '/sbin/touchvane')
        image.add_file('/etc/touchvane.conf', harness.config_text(serial_device='/dev/ttyS1'))
        image.write(os.path.join(work, 'initrd'))
        self.assertEqual([f for f in image.files if '/lib' in f and '.so' in f], [])

        with harness.Sandbox() as box:
            panel = box.panel()
            with vm.Machine(self.kernel, work, serial1=panel.path) as machine:
                machine.boot()
                # Nothing in the guest but busybox, which is static, and the
                # daemon: no libc, no loader.
                found = machine.output('find / -xdev \\( -name "libc*" -o -name "ld-*" \\)')
                self.assertEqual(found.strip(), '')
                self.assertIn('statically linked', subprocess.run(
                    ['file', STATIC], capture_output=True, text=True).stdout)

                machine.output('stty -F /dev/ttyS1 raw -echo')  # the daemon never sets the line
                started = machine.output('/sbin/touchvane > /tmp/daemon.out 2>&1; echo $?')
                self.assertEqual(started.strip(), '0')  # the parent, after the fork
                panel.wait_rx(8, timeout=60)
                pid = harness.wait_until(
                    lambda: machine.run('cat /run/touchvane.pid')[1].strip(), timeout=60,
                    what='the PID file')
                self.assertIn('touchvane', machine.output('cat /proc/%s/cmdline' % pid))
                self.assertEqual(machine.output('cat /tmp/daemon.out'),
                                 'touchvane v0.4 forked into background\n')

                devices = machine.output('cat /proc/bus/input/devices')
                block = [b for b in devices.split('\n\n') if 'Name="touchvane"' in b]
                self.assertEqual(len(block), 1, devices)
                handler = re.search(r'\b(event\d+)\b', block[0]).group(1)

                # A tap, as a reader of the event device sees it.
                machine.output('dd if=/dev/input/%s of=/tmp/tap bs=16 count=6 2>/dev/null &'
                               % handler)
                # evdev hands a reader only what comes after its open.
                harness.wait_until(lambda: machine.run(
                    'ls -l /proc/[0-9]*/fd 2>/dev/null | grep -q /dev/input/%s' % handler)[0] == 0,
                    timeout=60, what='the reader to open the device')
                panel.cmd('tap 500 700')
                harness.wait_until(
                    lambda: machine.run('[ $(wc -c < /tmp/tap) -ge 96 ]')[0] == 0,
                    timeout=60, what='the tap in evdev')
                tap = machine.output('od -An -v -tx1 /tmp/tap').split()
                self.assertEqual(events(bytes(int(b, 16) for b in tap)), [
                    (EV_ABS, ABS_X, 500), (EV_ABS, ABS_Y, 700), (EV_KEY, BTN_LEFT, 1),
                    (EV_SYN, 0, 0), (EV_KEY, BTN_LEFT, 0), (EV_SYN, 0, 0)])

                machine.output('kill -USR1 %s' % pid)  # the service's reload
                panel.wait_rx(16, timeout=60)
                self.assertEqual(machine.run('[ -d /proc/%s ]' % pid)[0], 0)

                machine.output('kill -TERM %s' % pid)
                harness.wait_until(lambda: machine.run('[ -e /run/touchvane.pid ]')[0] != 0,
                                   timeout=60, what='the PID file to go')
                self.assertNotIn('Name="touchvane"', machine.output('cat /proc/bus/input/devices'))


if __name__ == '__main__':
    unittest.main()
