"""touchcal from its i386 package, in the 32-bit Debian root that
scripts/package.sh root-i386 builds, on Debian's 32-bit kernel: the
installed daemon on the guest's 8250 port wired to the panel simulator, its
pointer through the kernel's uinput and evdev, touchcal on an X server of
the guest.  Touches at the targets' true panel positions give back the
panel's calibration and direction, written into the file; the daemon is
restarted by its PID file (no systemd in this root), and a second
calibration, read through the restarted daemon's new direction and axis
ranges, gives the same values again."""

import random
import re
import unittest

from guest_tap import OnThePackagesRoot, root_machine
from touchcal.harness import panel_reading
from testbed import touchvane

SCREEN = (1024, 768)
# The panel's true calibration and direction, other than the file's.
TRUE_DIRECTION = 5
TRUE_EDGES = (180, 1890, 260, 1990)
KEYS = ('xmin', 'xmax', 'ymin', 'ymax')
# Touches within 3 raw units of the true spots put an edge value within 6
# of the truth in all but the most unlucky draws (the far edge, extrapolated
# from two averaged touches, could be 10 off at worst).
TOLERANCE = 6


class CalibrateOnTheTerminalsKernel(OnThePackagesRoot):
    def values(self):
        text = self.in_root('cat /etc/touchvane.conf')
        return {k: int(v) for k, v in
                re.findall(r'(?m)^(direction|xmin|xmax|ymin|ymax)=(-?\d+)', text)}

    def calibrate(self, run):
        """One run of the installed touchcal, every target touched as the
        true panel gives it; its exit status and output."""
        out = '/tmp/touchcal%d.out' % run
        self.in_root('(DISPLAY=:0 /usr/sbin/touchcal > %s 2>&1; echo $? > %s.status) '
                     '> /dev/null 2>&1 &' % (out, out))
        for n in range(1, 6):
            def nth_target():
                found = re.findall(r'touch the target at (\d+),(\d+)', self.in_root('cat %s' % out))
                return len(found) >= n and found[n - 1]
            spot = touchvane.wait_until(nth_target, timeout=300, interval=0.5,
                                      what='target %d of run %d' % (n, run))
            a, b = panel_reading((int(spot[0]), int(spot[1])), TRUE_DIRECTION, TRUE_EDGES, SCREEN)
            a += self.random.randint(-3, 3)
            b += self.random.randint(-3, 3)
            self.panel.cmd('touch-ab %d %d' % (a, b))
            self.panel.cmd('release-ab %d %d' % (a, b))
        touchvane.wait_until(lambda: self.machine.run('test -s /mnt%s.status' % out)[0] == 0,
                           timeout=120, interval=0.5, what='the end of run %d' % run)
        return int(self.in_root('cat %s.status' % out)), self.in_root('cat %s' % out)

    def check_values(self, output):
        values = self.values()
        self.assertEqual(values['direction'], TRUE_DIRECTION, output)
        for key, true in zip(KEYS, TRUE_EDGES):
            self.assertLessEqual(abs(values[key] - true), TOLERANCE, '%s: %s' % (key, output))
        return values

    def test_calibrate_with_the_installed_programs(self):
        self.random = random.Random(20)
        with touchvane.Sandbox() as box:
            self.panel = box.panel()
            with root_machine(self.kernel, self.panel) as machine:
                self.machine = machine
                machine.boot()
                # The shipped file on the panel's line, with an earlier,
                # wrong calibration and direction.
                self.in_root('sed -i -e s,^serial_device=.*,serial_device=/dev/ttyS1, '
                             '-e s/^direction=.*/direction=2/ -e s/^xmin=.*/xmin=60/ '
                             '/etc/touchvane.conf && echo "# site 3" >> /etc/touchvane.conf')
                before = self.in_root('cat /etc/touchvane.conf')
                machine.output('stty -F /dev/ttyS1 raw -echo')
                self.assertEqual(self.in_root('/usr/sbin/touchvane > /tmp/daemon.out 2>&1; echo $?')
                                 .strip(), '0')
                self.panel.wait_rx(8, timeout=60)
                first_pid = self.in_root('cat /var/run/touchvane.pid').strip()
                self.in_root('Xvfb :0 -screen 0 %dx%dx24 > /tmp/xvfb.log 2>&1 &' % SCREEN)
                touchvane.wait_until(
                    lambda: self.run_in_root('DISPLAY=:0 xdpyinfo >/dev/null')[0] == 0,
                    timeout=300, interval=1, what='the X server')

                status, output = self.calibrate(1)
                self.assertEqual(status, 0, output)
                self.check_values(output)
                after = self.in_root('cat /etc/touchvane.conf')
                kept = re.compile(r'(?m)^(?!(?:direction|xmin|xmax|ymin|ymax)=).*$')
                self.assertEqual(kept.findall(before), kept.findall(after))
                restarted = re.search(r'touchvane restarted \(PID (\d+) ended, PID (\d+) started\)',
                                      output)
                self.assertIsNotNone(restarted, output)
                self.assertEqual(restarted.group(1), first_pid)
                self.assertEqual(self.in_root('cat /var/run/touchvane.pid').strip(),
                                 restarted.group(2))

                # The restarted daemon reports under the new direction and
                # declares the new ranges (else touchcal would refuse to
                # start): calibrating again finds the same panel.
                self.panel.wait_rx(16, timeout=60)
                status, output = self.calibrate(2)
                self.assertEqual(status, 0, output)
                self.check_values(output)


if __name__ == '__main__':
    unittest.main()
