"""Real networks between the viewer and TigerVNC's Xvnc, through a relay of
the test's own: a slow link, a pause in the middle of an update, a server
that goes away in the middle of one.

Each repaint here is one raw update of the whole desktop, the known
pattern shifted by a pixel, so that the relay can hold it halfway."""

import time
import unittest

import harness

SIZE = (400, 300)
RAW = ('--', '-encodings', 'raw')
# Of the viewer's stall limit, a minute without a byte mid-message.
STALL_LIMIT = 60


def shifted(offset):
    return lambda x, y: harness.pattern(x + offset, y)


class Network(unittest.TestCase):
    def connect(self):
        bed = harness.Bed(self)
        self.remote = bed.xvnc(*SIZE, args=('-SecurityTypes', 'None', '-desktop', 'gv-net'))
        self.remote.show_pattern(*SIZE)
        self.relay = harness.Relay(bed, self.remote.vnc_address)
        self.local = bed.xvfb(640, 480)
        self.viewer = bed.glassview(self.local, self.relay.address, pre_args=RAW)
        window = self.local.wait_window('gv-net')
        origin = harness.find_pattern(self.local, window, SIZE)
        self.session = harness.Session(bed, self.local, None, self.viewer, window,
                                       origin + SIZE)
        self.session.wait_pixels((0, 0) + SIZE)
        self.offset = 0

    def repaint(self):
        """The whole desktop changes: one update of 480 kB."""
        self.offset += 1
        self.remote.show_pattern(*SIZE, offset=(self.offset, 0))

    def wait_repainted(self):
        self.session.wait_pixels((0, 0) + SIZE, shifted(self.offset))

    def pointer_latency(self, x, y):
        """Seconds from moving the local pointer over the desktop until the
        viewer's PointerEvent for it went by."""
        ox, oy = self.session.origin
        start = time.monotonic()
        self.local.xdotool('mousemove', ox + x, oy + y)
        return harness.wait_until(
            lambda: next((t - start for t, _, px, py in self.relay.pointer_events()
                          if t >= start and (px, py) == (x, y)), None),
            what='the pointer event for (%d, %d)' % (x, y))

    def worst_pointer_latency(self, going, interval):
        """The worst pointer latency over moves every interval seconds while
        going() holds."""
        worst = 0
        step = 0
        while going():
            step += 1
            worst = max(worst, self.pointer_latency(10 + step % 50, 20))
            time.sleep(interval)
        return worst

    def test_a_slow_link_is_ridden_out(self):
        # A loaded 1-Mbit/s link: 125 kB/s in 1460-byte segments, an update
        # of about four seconds.
        self.connect()
        self.relay.limit(125000, 1460)
        start = self.relay.received()
        self.repaint()
        # The window is serviced while the update trickles in.
        worst = self.worst_pointer_latency(
            lambda: self.relay.received() - start < 400 * 300 * 3, 0.2)
        print('worst pointer latency on the slow link: %.3f s' % worst)
        self.assertLess(worst, 1.0)
        self.wait_repainted()
        self.assertGreater(self.relay.received() - start, 400 * 300 * 4)
        self.assertTrue(self.viewer.alive())
        self.viewer.assert_clean(self)

    def test_a_pause_of_30_s_mid_update_is_ridden_out_with_the_window_serviced(self):
        self.connect()
        self.relay.pause_at(self.relay.received() + 100000, 30)
        self.repaint()
        harness.wait_until(lambda: self.relay.paused_at, what='the pause')
        # The window is serviced while the library waits for the rest of
        # the update: pointer motion goes out as it happens.
        worst = self.worst_pointer_latency(
            lambda: time.monotonic() - self.relay.paused_at < 28, 0.5)
        print('worst pointer latency during the pause: %.3f s' % worst)
        self.assertLess(worst, 1.0)
        self.wait_repainted()
        self.assertTrue(self.viewer.alive())
        self.assertNotIn('Connection timed out', self.viewer.stdout())
        # And the next update comes as usual.
        self.repaint()
        self.wait_repainted()
        self.viewer.assert_clean(self)

    def test_a_server_gone_mid_update_ends_the_session_after_the_limit(self):
        self.connect()
        self.relay.cut_at(self.relay.received() + 100000)
        self.repaint()
        harness.wait_until(lambda: self.relay.cut_at_time, what='the cut')
        self.assertEqual(self.viewer.wait(STALL_LIMIT + harness.TIMEOUT), 0)
        silent = time.monotonic() - self.relay.cut_at_time
        self.assertGreaterEqual(silent, STALL_LIMIT)
        self.assertLess(silent, STALL_LIMIT + 15)
        self.assertRegex(self.viewer.stdout(), r'\n\S+ \S+ Connection timed out\n$')
        self.viewer.assert_clean(self)


if __name__ == '__main__':
    unittest.main()
