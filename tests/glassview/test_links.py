"""The terminal's own links to TigerVNC's Xvnc, through the test's relay:
updates at the server's pace (continuous updates with fences), and a link
that goes silent, also below TCP, where the kernel drops its packets."""

import os
import shutil
import subprocess
import time
import unittest

import harness

SIZE = (400, 300)
# Lossless, so that the pattern is found exactly.
LOSSLESS = ('--', '-encodings', 'copyrect zrle hextile raw')
ENABLE_CONTINUOUS_UPDATES = 150
UPDATE_REQUEST = 3
FENCE = 248


class Links(unittest.TestCase):
    def connect(self):
        bed = harness.Bed(self)
        self.remote = bed.xvnc(*SIZE, args=('-SecurityTypes', 'None', '-desktop', 'gv-link'))
        self.remote.show_pattern(*SIZE)
        self.relay = harness.Relay(bed, self.remote.vnc_address)
        self.local = bed.xvfb(640, 480)
        self.viewer = bed.glassview(self.local, self.relay.address, pre_args=LOSSLESS)
        window = self.local.wait_window('gv-link')
        origin = harness.find_pattern(self.local, window, SIZE)
        self.session = harness.Session(bed, self.local, None, self.viewer, window,
                                       origin + SIZE)
        self.session.wait_pixels((0, 0) + SIZE)

    def sent(self, kind):
        return [m for _, k, m in self.relay.messages() if k == kind]

    def test_continuous_updates_are_on_and_follow_the_desktop(self):
        self.connect()
        enable = lambda w, h: bytes([ENABLE_CONTINUOUS_UPDATES, 1, 0, 0, 0, 0]) + \
            w.to_bytes(2, 'big') + h.to_bytes(2, 'big')
        harness.wait_until(lambda: enable(*SIZE) in self.sent(ENABLE_CONTINUOUS_UPDATES),
                           what='continuous updates enabled for the desktop')
        # Xvnc asked for a fence at once; the viewer answered it.
        self.assertTrue(self.sent(FENCE))
        # Changes reach the window without a request of their own.
        since = len(self.relay.messages())
        for offset in range(1, 4):
            self.remote.show_pattern(*SIZE, offset=(offset, 0))
            self.session.wait_pixels((0, 0) + SIZE,
                                     lambda x, y, o=offset: harness.pattern(x + o, y))
        self.assertEqual([m for _, k, m in self.relay.messages()[since:]
                          if k == UPDATE_REQUEST], [])
        self.remote.run('xrandr', '--fb', '320x240', check=False)
        harness.wait_until(lambda: enable(320, 240) in self.sent(ENABLE_CONTINUOUS_UPDATES),
                           what='continuous updates following the new size')
        # And the whole of the new desktop is asked for.
        whole = bytes([UPDATE_REQUEST, 0, 0, 0, 0, 0, 1, 64, 0, 240])
        harness.wait_until(lambda: whole in self.sent(UPDATE_REQUEST),
                           what='a request for the whole new desktop')
        self.assertTrue(self.viewer.alive())
        self.viewer.assert_clean(self)

    def test_a_silent_link_ends_the_session_within_30_s(self):
        # The relay passes nothing more of the server's and keeps both
        # sockets open, as when a cable is pulled between the two: the
        # server stays quiet, as an idle desktop does, until asked.
        self.connect()
        time.sleep(1)
        self.relay.cut_at(self.relay.received())
        start = time.monotonic()
        self.assertEqual(self.viewer.wait(30 + harness.TIMEOUT), 0)
        self.assertLess(time.monotonic() - start, 30)
        self.assertRegex(self.viewer.stdout(),
                         r'\n\S+ \S+ No answer from the server for \d+ s: '
                         r'the connection is lost\n$')
        self.assertEqual(self.local.find_windows('Error'), [])
        self.viewer.assert_clean(self)



class DeadLink(unittest.TestCase):
    """The viewer and the test server in a network namespace of their own,
    whose loopback then drops every packet of theirs: no relay answers for
    the dead peer, as a user-space one would, so only the kernel's keepalive
    and its limit for unacknowledged data find the link dead."""

    def namespace(self, bed):
        """A network namespace with its loopback up; the command prefix that
        runs a program in it."""
        for tool in ('unshare', 'nsenter', 'nft', 'ip'):
            if not shutil.which(tool):
                self.skipTest('%s is not installed' % tool)
        probe = subprocess.run(['unshare', '--net', 'true'], capture_output=True, text=True)
        if probe.returncode != 0:
            self.skipTest('no network namespace to be had: %s' % probe.stderr.strip())
        holder = bed.spawn(['unshare', '--net', 'sleep', '3600'])
        own = os.readlink('/proc/self/ns/net')
        harness.wait_until(lambda: os.readlink('/proc/%d/ns/net' % holder.pid) != own,
                           what='the network namespace')
        enter = ['nsenter', '--net=/proc/%d/ns/net' % holder.pid, '--']
        subprocess.run(enter + ['ip', 'link', 'set', 'lo', 'up'], check=True)
        # The kernel must filter packets, which a container's may not.
        probe = subprocess.run(enter + ['nft', 'add table inet dead'], capture_output=True,
                               text=True)
        if probe.returncode != 0:
            self.skipTest('this kernel drops no packets for nft: %s' % probe.stderr.strip())
        return enter

    def test_a_link_dead_mid_update_ends_the_session_within_30_s(self):
        # Both at once, each on its own server and display: with nothing
        # sent after the cut (keepalive), and with the pointer moved just
        # after it (the limit for unacknowledged data).
        bed = harness.Bed(self)
        enter = self.namespace(bed)
        cases = []
        for moves in (False, True):
            server = harness.TestServer(bed, enter + [harness.RFB_TEST_SERVER, '--size', '64x48'])
            screen = bed.xvfb(640, 480)
            viewer = bed.glassview(screen, server.address, program=enter[0],
                                   pre_args=enter[1:] + [harness.GLASSVIEW])
            window = screen.wait_window('rfb-test-server')
            origin = harness.find_pattern(screen, window, (64, 48))
            cases.append((moves, server, screen, viewer, origin))
        # Half of a raw update: the viewer waits for the rest in the middle
        # of the message, where the watch between messages does not ask.
        for _, server, _, _, _ in cases:
            server.command('stall-mid-update')
        time.sleep(1)
        subprocess.run(enter + ['nft', 'add chain inet dead input '
                                '{ type filter hook input priority 0; }; '
                                'add rule inet dead input ip saddr 127.0.0.1 drop'], check=True)
        cut = time.monotonic()
        for moves, _, screen, _, (x, y) in cases:
            if moves:
                screen.xdotool('mousemove', x + 20, y + 20)
        for moves, _, _, viewer, _ in cases:
            with self.subTest(pointer_moved=moves):
                self.assertEqual(viewer.wait(30 + harness.TIMEOUT), 0)
                self.assertLess(time.monotonic() - cut, 30)
                self.assertRegex(viewer.stdout(),
                                 r'\n\S+ \S+ No answer from the server for \d+ s: '
                                 r'the connection is lost\n$')
                viewer.assert_clean(self)


if __name__ == '__main__':
    unittest.main()
