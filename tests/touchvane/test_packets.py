"""Touch packets from the panel simulator through the daemon's reader: the
direction setting end to end, diagnostics, calibration mode and a line that
hangs up (the full direction table is unit-tested beside the reader)."""

import unittest

import harness
from harness import Sandbox


class DirectionTest(unittest.TestCase):

    def test_touch_start_positions(self):
        # A = 127 * xa + xb, B = 127 * ya + yb; here A 127 and B 254.
        packet = 'packet 81 01 00 02 00'
        cases = [(0, 127, 1921), (2, 127, 127), (4, 1921, 127), (7, 254, 2048),
                 (8, 127, 1921), (-1, 127, 1921)]
        for direction, x, y in cases:
            with self.subTest(direction=direction), Sandbox() as box:
                panel, daemon = box.start_with_panel(config=harness.config_text(direction=direction))
                panel.cmd(packet)
                frame = daemon.wait_frames(1)[0]
                self.assertEqual(frame[:2], ['ABS_X %d' % x, 'ABS_Y %d' % y])

    def test_extremes_of_the_readings(self):
        with Sandbox() as box:
            panel, daemon = box.start_with_panel()
            panel.cmd('packet 81 00 00 00 00')
            panel.cmd('packet 80 0F 7F 0F 7F')
            daemon.wait_frames(2)
            out = daemon.wait_output('FIRST: No\n')
            self.assertIn('X: 0 Y: 2175 BTN1: ON  BTN2: OFF FIRST: Yes\n'
                          'X: 2032 Y: 143 BTN1: OFF BTN2: OFF FIRST: No\n', out)


class DiagnosticsTest(unittest.TestCase):

    def test_stray_bytes_and_bad_packet_bytes(self):
        with Sandbox() as box:
            panel, daemon = box.start_with_panel()
            # Stray bytes are reported one by one, the packet after them is
            # decoded.  A bad data byte is reported and its packet dropped:
            # out of range, the packet is read to its end; with bit 7 set,
            # the byte is none of its data and is taken anew, here as a
            # header and then as a stray byte.
            panel.cmd('raw 12 34')
            panel.cmd('packet 81 10 05 00 00')
            panel.cmd('packet 81 00 80 1F FF')
            panel.cmd('packet 81 0F 7F 0F 7F')
            daemon.wait_frames(1)
            out = daemon.wait_output('FIRST: Yes\n')
            after = out.split('pannel initialized\n', 1)[1]
            self.assertEqual(after,
                             'ERROR: click=12\n'
                             'ERROR: click=34\n'
                             'ERROR: xa=10\n'
                             'ERROR: damaged packet dropped (1 so far)\n'
                             'ERROR: xb=80\n'
                             'ERROR: damaged packet dropped (2 so far)\n'
                             'ERROR: xa=1F\n'
                             'ERROR: xb=FF\n'
                             'ERROR: damaged packet dropped (3 so far)\n'
                             'ERROR: click=FF\n'
                             'X: 2032 Y: 143 BTN1: ON  BTN2: OFF FIRST: Yes\n')
            self.assertEqual(len(daemon.recording().frames()), 1)

    def test_calibration_progress_overwrites_itself(self):
        with Sandbox() as box:
            panel, daemon = box.start_with_panel(['-c'])
            daemon.wait_output('save your calibration values\n\n')
            panel.cmd('touch 500 700')
            panel.cmd('release 0 800')  # X 0 never becomes xmin
            first = '     xmin=500  xmax=500  ymin=700  ymax=700          \r'
            second = '     xmin=500  xmax=500  ymin=700  ymax=800          \r'
            out = daemon.wait_output(second)
            self.assertTrue(out.endswith('values\n\n' + first + second), repr(out))
            # Nothing reaches the pointer, which exists all the same.
            rec = daemon.recording()
            self.assertIn(('UI_DEV_CREATE', 0), [(r, res) for r, _, res in rec.ioctls()])
            self.assertEqual(rec.events(), [])


class HangUpTest(unittest.TestCase):

    def test_hang_up_ends_the_run_quietly(self):
        # The kernel's pty fails a read that is under way when the other end
        # closes with EIO, and one that begins after the hang-up with end of
        # file.  Between packets the daemon waits in select, which the close
        # wakes before the hang-up is complete, so there too its read can see
        # either; in the middle of a packet it is mostly EIO.  Either way: one
        # line, status 1.
        ended = 'error reading from serial port: end of file\n'
        failed = 'error reading from serial port: Input/output error\n'
        cases = [([], (ended, failed)),
                 (['raw 81 05'], (failed, ended))]
        for before, messages in cases:
            with self.subTest(before=before), Sandbox() as box:
                panel, daemon = box.start_with_panel()
                for command in before:
                    panel.cmd(command)
                panel.wait_drained()
                panel.hangup()
                status, out, err = daemon.finish(timeout=10)
                self.assertEqual(status, 1)
                self.assertIn(err, messages)
                self.assertTrue(out.endswith('pannel initialized\n'), out[-300:])


if __name__ == '__main__':
    unittest.main()
