"""The static 32-bit touchvane (musl, from scripts/package.sh i386) on
Debian's 32-bit kernel, in a guest that has no C library at all: the
handshake over the 8250 port, the pointer in evdev, a tap as evdev delivers
it, the PID file, SIGUSR1 and SIGTERM."""

import os
import subprocess
import tempfile
import unittest

from terminal.vm import vm
from guest_tap import SOURCE_DIR, TAP_AT_500_700, i386_kernel, tap_as_read, touch_handler
from testbed import touchvane  # the panel simulator

STATIC = os.path.join(SOURCE_DIR, 'build', 'package', 'out', 'touchvane-static-i386')


class StaticDaemonOnTheTerminalsKernel(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.kernel = i386_kernel('i386')

    def test_runs_and_drives_the_pointer_without_a_c_library(self):
        work = tempfile.mkdtemp(prefix='touchvane-static-vm-')
        image = vm.Initramfs(self.kernel)
        image.add_modules(['uinput', 'evdev'])
        image.add_program(STATIC, '/sbin/touchvane')
        image.add_file('/etc/touchvane.conf', touchvane.config_text(serial_device='/dev/ttyS1'))
        image.write(os.path.join(work, 'initrd'))
        self.assertEqual([f for f in image.files if '/lib' in f and '.so' in f], [])

        with touchvane.Sandbox() as box:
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
                pid = touchvane.wait_until(
                    lambda: machine.run('cat /run/touchvane.pid')[1].strip(), timeout=60,
                    what='the PID file')
                self.assertIn('touchvane', machine.output('cat /proc/%s/cmdline' % pid))
                self.assertEqual(machine.output('cat /tmp/daemon.out'),
                                 'touchvane v0.4 forked into background\n')

                handler = touch_handler(machine.output('cat /proc/bus/input/devices'))
                self.assertEqual(tap_as_read(machine, panel, handler), TAP_AT_500_700)

                machine.output('kill -USR1 %s' % pid)  # the service's reload
                panel.wait_rx(16, timeout=60)
                self.assertEqual(machine.run('[ -d /proc/%s ]' % pid)[0], 0)

                machine.output('kill -TERM %s' % pid)
                touchvane.wait_until(lambda: machine.run('[ -e /run/touchvane.pid ]')[0] != 0,
                                   timeout=60, what='the PID file to go')
                self.assertNotIn('Name="touchvane"', machine.output('cat /proc/bus/input/devices'))


if __name__ == '__main__':
    unittest.main()
