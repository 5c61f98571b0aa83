"""The i386 packages installed by dpkg into a 32-bit Debian root (built by
scripts/package.sh root-i386) and used there, on Debian's 32-bit kernel in
the real-kernel bed: the installed daemon with its shipped configuration
file, on the guest's 8250 port wired to the panel simulator, creates its
pointer and turns a tap into events; the installed viewer shows an Xvnc
desktop on an X server in the guest."""

import re
import struct
import unittest

from guest_tap import (TAP_AT_500_700, OnThePackagesRoot, root_machine, tap_as_read,
                       touch_handler)
from testbed import touchvane  # the panel simulator

RED = 0xFF0000


class InstalledPackagesOnTheTerminalsKernel(OnThePackagesRoot):
    def test_daemon_and_viewer_from_the_packages(self):
        with touchvane.Sandbox() as box:
            panel = box.panel()
            # The loopback carries RFB between Xvnc and the viewer.
            with root_machine(self.kernel, panel, ['ip link set lo up']) as machine:
                self.machine = machine
                machine.boot()
                status = self.in_root('dpkg-query -W -f "\\${Package} \\${Architecture} '
                                      '\\${db:Status-Abbrev}\\n" touchvane glassview')
                self.assertEqual(sorted(status.split('\n')[:2]),
                                 ['glassview i386 ii ', 'touchvane i386 ii '])

                # The daemon, as installed, with the shipped file pointed at
                # the panel's line.
                self.in_root('sed -i s,^serial_device=.*,serial_device=/dev/ttyS1, '
                             '/etc/touchvane.conf')
                machine.output('stty -F /dev/ttyS1 raw -echo')
                self.assertEqual(self.in_root('/usr/sbin/touchvane > /tmp/daemon.out 2>&1; echo $?')
                                 .strip(), '0')
                panel.wait_rx(8, timeout=60)
                devices = touchvane.wait_until(
                    lambda: 'Name="touchvane"' in machine.output('cat /proc/bus/input/devices')
                    and machine.output('cat /proc/bus/input/devices'),
                    timeout=60, what='the touch pointer')
                self.assertEqual(tap_as_read(machine, panel, touch_handler(devices)),
                                 TAP_AT_500_700)

                # The viewer, as installed, showing a red Xvnc desktop on an
                # X server of the guest.
                self.in_root('Xvnc :1 -geometry 320x240 -depth 24 -SecurityTypes None '
                             '-localhost -nolisten unix > /tmp/xvnc.log 2>&1 &')
                self.in_root('Xvfb :0 -screen 0 640x480x24 > /tmp/xvfb.log 2>&1 &')
                for display in (':0', ':1'):
                    touchvane.wait_until(lambda: self.run_in_root(
                        'DISPLAY=%s xdpyinfo >/dev/null' % display)[0] == 0,
                        timeout=300, interval=1, what='the X server %s' % display)
                self.in_root('DISPLAY=:1 xsetroot -solid "#ff0000"')
                self.in_root('DISPLAY=:0 glassview 127.0.0.1:1 > /tmp/glassview.log 2>&1 &')

                # The viewer's window bears the desktop's name (Xvnc's
                # user@host); its middle must show the desktop's red. GTK makes
                # and drops short-lived windows while the viewer starts, and
                # xwininfo fails when one goes between its listing and its
                # query: such a failure means "look again".
                def window():
                    status, tree = self.run_in_root('DISPLAY=:0 xwininfo -root -tree')
                    return status == 0 and re.search(
                        r'"root@guest": .*? (\d+)x(\d+)\+(\d+)\+(\d+) ', tree)

                def middle_pixel(x, y):
                    self.in_root('DISPLAY=:0 xwd -root -silent > /tmp/shot.xwd')
                    header = bytes(int(b, 16) for b in machine.output(
                        'od -An -v -tx1 -N 100 /tmp/shot.xwd').split())
                    fields = struct.unpack('>25I', header)
                    at = fields[0] + fields[19] * 12 + y * fields[12] + x * 4
                    pixel = bytes(int(b, 16) for b in machine.output(
                        'od -An -v -tx1 -j %d -N 4 /tmp/shot.xwd' % at).split())
                    return struct.unpack('<I' if fields[7] == 0 else '>I', pixel)[0] & 0xFFFFFF
                try:
                    found = touchvane.wait_until(window, timeout=300, interval=2,
                                               what="the viewer's window")
                    width, height, left, top = (int(v) for v in found.groups())
                    x, y = left + width // 2, top + height // 2
                    touchvane.wait_until(lambda: middle_pixel(x, y) == RED, timeout=300,
                                       interval=2, what='the red desktop in the viewer')
                except AssertionError as failure:
                    raise AssertionError('%s\n%s\n%s' % (
                        failure, machine.run('cat /tmp/glassview.log /tmp/xvnc.log')[1][-3000:],
                        self.run_in_root('DISPLAY=:0 xwininfo -root -tree')[1]))


if __name__ == '__main__':
    unittest.main()
