"""touchcal on Xvfb, reading the unchanged daemon's pointer: touches at the
targets' true panel positions give back the panel's calibration and
direction, which land in /etc/touchvane.conf; misclicks are refused; Escape,
a time-out and repeated misses change nothing."""

import re
import time
import unittest

import harness
from testbed import touchvane

# A panel's true calibration, other than the default, in the coordinates of
# its true direction.
TRUE_EDGES = (180, 1890, 260, 1990)
KEYS = ('xmin', 'xmax', 'ymin', 'ymax')
# Touches within 3 raw units of the true spots put an edge value within 6
# of the truth in all but the most unlucky draws (the far edge, extrapolated
# from two averaged touches, could be 10 off at worst).
TOLERANCE = 6
# The file as a panel set up earlier has it: another direction, another
# calibration, and a comment and a key of the administrator's own.
EARLIER = (harness.config_text(direction=1, xmin=40, xmax=2000, ymin=90, ymax=1900)
           + '# calibrated by hand\nsite=lab 3\n')


def values_in(text):
    return {k: int(v) for k, v in re.findall(r'(?m)^(direction|xmin|xmax|ymin|ymax)=(-?\d+)', text)}


def other_lines(text):
    return [line for line in text.splitlines(True)
            if not re.match(r'(direction|xmin|xmax|ymin|ymax)=', line)]


class Calibrate(unittest.TestCase):

    def calibrate(self, bed, direction, edges=TRUE_EDGES):
        """Touches every target of a run of touchcal as that panel gives them."""
        cal = bed.start_touchcal()
        for _ in range(5):
            bed.touch_at(cal.wait_target(), direction, edges)
        return cal

    def check_written(self, bed, cal, direction, before):
        self.assertEqual(cal.wait_exit(), 0, cal.output() + cal.err.decode())
        after = bed.box.read_config().decode()
        self.assertEqual(other_lines(after), other_lines(before))
        values = values_in(after)
        self.assertEqual(values['direction'], direction)
        for key, true in zip(KEYS, TRUE_EDGES):
            self.assertLessEqual(abs(values[key] - true), TOLERANCE, '%s in\n%s' % (key, after))
        return values

    def test_each_direction_gives_back_the_true_calibration(self):
        bed = harness.Bed(self)
        for direction in range(8):
            with self.subTest(direction=direction):
                # The daemon runs with some other direction: touchcal undoes it.
                bed.box.close()
                bed.box = touchvane.Sandbox()
                running = (direction + 3) % 8
                before = EARLIER.replace('direction=1', 'direction=%d' % running)
                bed.start_daemon(before)
                old_pid = int(bed.box.read_pid_file())
                window_gone = bed.pid_file_when_a_window_goes()
                cal = self.calibrate(bed, direction)
                values = self.check_written(bed, cal, direction, before)
                # The daemon was started again and declares the new ranges.
                self.assertIn('touchvane restarted', cal.output())
                new_pid = int(bed.box.read_pid_file())
                self.assertNotEqual(new_pid, old_pid)
                # The window covered the desktop until then: a touch before
                # would have clicked it through the old calibration.
                self.assertTrue(window_gone.wait(harness.scaled(10)))
                self.assertEqual((window_gone.pid_file or b'').strip(), b'%d' % new_pid)
                ops = bed.daemon.wait_recording(
                    lambda r: any(op['pid'] == new_pid and op.get('request') == 'UI_DEV_CREATE'
                                  and op['result'] == 0 for op in r.ops),
                    what='the new pointer').ops
                device = [op['dev'] for op in ops if op['pid'] == new_pid and 'dev' in op][-1]
                self.assertEqual(device['absmin'][:2], [values['xmin'], values['ymin']])
                self.assertEqual(device['absmax'][:2], [values['xmax'], values['ymax']])
        bed.box.close()

    def test_a_sixteen_bit_screen_of_another_size(self):
        bed = harness.Bed(self, screen=(800, 600), depth=16)
        bed.start_daemon(EARLIER)
        self.check_written(bed, self.calibrate(bed, 6), 6, EARLIER)

    def test_a_misclick_is_refused_and_asked_for_again(self):
        bed = harness.Bed(self)
        bed.start_daemon(EARLIER)
        cal = bed.start_touchcal()
        first = cal.wait_target()
        bed.touch_at(first, 4, TRUE_EDGES)
        second = cal.wait_target()
        bed.touch_at(second, 4, TRUE_EDGES)
        third = cal.wait_target()
        bed.touch_at(first, 4, TRUE_EDGES)  # the first target once more
        self.assertEqual(cal.wait_target(), third)
        cal.wait_line('touch refused')
        bed.touch_at(third, 4, TRUE_EDGES)
        for _ in range(2):
            bed.touch_at(cal.wait_target(), 4, TRUE_EDGES)
        self.check_written(bed, cal, 4, EARLIER)


    def test_a_held_confirmation_counts_once_the_finger_lifts(self):
        # The centre held for 1.5 s, its packets repeated as a panel sends
        # them: nothing is written and the daemon keeps running while the
        # finger rests, also once the daemon has made a right click of it.
        # Its lift confirms.
        for rightclick in (0, 1):
            with self.subTest(rightclick_enable=rightclick):
                bed = harness.Bed(self)
                before = EARLIER.replace('rightclick_enable=0', 'rightclick_enable=%d' % rightclick)
                bed.start_daemon(before)
                pid = bed.box.read_pid_file()
                cal = bed.start_touchcal()
                for _ in range(4):
                    bed.touch_at(cal.wait_target(), 1, TRUE_EDGES)
                a, b = harness.panel_reading(cal.wait_target(), 1, TRUE_EDGES, bed.screen)
                for _ in range(15):
                    bed.panel.cmd('touch-ab %d %d' % (a, b))
                    time.sleep(0.1)
                self.assertIsNone(cal.process.poll(), cal.output())
                self.assertEqual(bed.box.read_config().decode(), before)
                self.assertEqual(bed.box.read_pid_file(), pid)
                bed.panel.cmd('release-ab %d %d' % (a, b))
                if rightclick:
                    cal.wait_line('became a right click: waiting for its lift')
                self.check_written(bed, cal, 1, before)


class LeavesTheFile(unittest.TestCase):
    """Every way of ending without a confirmed calibration keeps the file
    byte for byte and the daemon running as it was."""

    def setUp(self):
        self.bed = harness.Bed(self)
        self.bed.start_daemon(EARLIER)
        self.before = self.bed.box.read_config()
        self.pid = self.bed.box.read_pid_file()

    def assert_unchanged(self, cal, message):
        self.assertEqual(cal.wait_exit(), 2, cal.output())
        cal.wait_line(message + '; /etc/touchvane.conf was left as it was')
        self.assertEqual(self.bed.box.read_config(), self.before)
        self.assertEqual(self.bed.box.read_pid_file(), self.pid)
        self.assertTrue(self.bed.daemon.running())

    def test_escape(self):
        cal = self.bed.start_touchcal()
        for _ in range(4):  # up to the confirmation, which Escape refuses
            self.bed.touch_at(cal.wait_target(), 2, TRUE_EDGES)
        cal.wait_line('to confirm')
        self.bed.xdotool('key', 'Escape')
        self.assert_unchanged(cal, 'cancelled')

    def test_three_misses_in_a_row(self):
        cal = self.bed.start_touchcal()
        first = cal.wait_target()
        self.bed.touch_at(first, 2, TRUE_EDGES)
        # The second target touched where the first is: asked for again, then
        # from the first corner (whose touch no refusal counts nor clears).
        for target in ('second', 'second', 'first', 'second'):
            spot = cal.wait_target()
            self.assertEqual(spot == first, target == 'first')
            self.bed.touch_at(first, 2, TRUE_EDGES)
        self.assert_unchanged(cal, 'three touches in a row were off their targets')

    def test_the_window_closed(self):
        cal = self.bed.start_touchcal()
        self.bed.touch_at(cal.wait_target(), 2, TRUE_EDGES)
        cal.wait_target()
        self.bed.close_window()
        self.assert_unchanged(cal, 'the window was closed')
        self.assertNotIn(b'CRITICAL', cal.err)

    def test_time_out(self):
        cal = self.bed.start_touchcal('-t', '1')
        self.bed.touch_at(cal.wait_target(), 2, TRUE_EDGES)
        cal.wait_target()
        self.assert_unchanged(cal, 'no touch in 1 s')


class RefusesToStart(unittest.TestCase):
    """Before anything is shown: a file it would not parse, a read-only one,
    or one changed since the daemon read it."""

    def test_files_it_will_not_change(self):
        bed = harness.Bed(self)
        bed.start_daemon(EARLIER)
        cases = [
            ('a line longer than the daemon reads', EARLIER + '#' * 1100 + '\n', 0o644,
             'line 29 is longer than the 1022 characters touchvane reads as one line'),
            ('read-only', EARLIER, 0o444, 'is read-only (mode 0444); it was left as it is'),
            ('changed after the daemon started', EARLIER.replace('xmin=40', 'xmin=41'), 0o644,
             'the file changed after touchvane started; restart touchvane, then calibrate'),
            # The pointer's ranges cannot tell this one: the touches would be
            # undone by a direction the daemon does not run with.
            ('its direction alone changed', EARLIER.replace('direction=1', 'direction=6'), 0o644,
             'was modified after touchvane started, so the direction it runs with may not be '
             "the file's: restart touchvane, then calibrate"),
        ]
        for what, text, mode, message in cases:
            with self.subTest(what):
                bed.box.write_config(text, mode)
                cal = bed.start_touchcal()
                self.assertEqual(cal.wait_exit(), 1)
                self.assertIn(message, cal.err.decode())
                self.assertEqual(bed.box.read_config(), text.encode())
                self.assertEqual(cal.output(), '')


if __name__ == '__main__':
    unittest.main()
