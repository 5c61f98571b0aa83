"""The terminal's own links to TigerVNC's Xvnc, through the test's relay:
updates at the server's pace (continuous updates with fences), and a link
that goes silent."""

import time
import unittest

import harness

SIZE = (400, 300)
# Lossless, so that the pattern is found exactly.
LOSSLESS = ('--', '-encodings', 'copyrect zrle hextile raw')
ENABLE_CONTINUOUS_UPDATES = 150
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
        for offset in range(1, 4):
            self.remote.show_pattern(*SIZE, offset=(offset, 0))
            self.session.wait_pixels((0, 0) + SIZE,
                                     lambda x, y, o=offset: harness.pattern(x + o, y))
        self.remote.run('xrandr', '--fb', '320x240', check=False)
        harness.wait_until(lambda: enable(320, 240) in self.sent(ENABLE_CONTINUOUS_UPDATES),
                           what='continuous updates following the new size')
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


if __name__ == '__main__':
    unittest.main()
