"""The touch pointer as the uinput stand-in records it: the device, its
failures, and gestures played by the panel simulator (the exact timing
rules are unit-tested with controlled time; here the frames arrive end to
end, with timing generous enough for a loaded machine)."""

import signal
import unittest

import harness
from harness import Sandbox

CAPABILITIES = [('UI_SET_EVBIT', 1, 0), ('UI_SET_KEYBIT', 0x110, 0), ('UI_SET_KEYBIT', 0x111, 0),
                ('UI_SET_EVBIT', 3, 0), ('UI_SET_ABSBIT', 0, 0), ('UI_SET_ABSBIT', 1, 0),
                ('UI_DEV_CREATE', None, 0)]

O_WRONLY, O_NONBLOCK = 0o1, 0o4000


def ioctls_without_create_argument(recording):
    # UI_DEV_CREATE takes no argument; whatever the register held is noise.
    return [(r, None if r == 'UI_DEV_CREATE' else a, res) for r, a, res in recording.ioctls()]


class DeviceTest(unittest.TestCase):

    def test_record_and_capabilities(self):
        calibrated = dict(xmin=100, xmax=1900, ymin=200, ymax=1800)
        # (settings, options, expected ranges): the axes always take the
        # file's calibration, never swapped, also in calibration mode.
        cases = [
            ({}, ['-f'], (0, 2047, 0, 2047)),
            (dict(calibrated, direction=4), ['-f'], (100, 1900, 200, 1800)),
            (calibrated, ['-c'], (100, 1900, 200, 1800)),
        ]
        for settings, args, (xmin, xmax, ymin, ymax) in cases:
            with self.subTest(settings=settings, args=args), Sandbox() as box:
                _, daemon = box.start_with_panel(args, harness.config_text(**settings))
                rec = daemon.recording()
                opened = rec.ops[0]
                self.assertEqual((opened['op'], opened['path'], opened['result'] >= 0),
                                 ('open', '/dev/uinput', True))
                self.assertEqual(opened['flags'] & 0o3 | opened['flags'] & O_NONBLOCK,
                                 O_WRONLY | O_NONBLOCK)
                self.assertEqual(opened['event_size'], 16 if harness.M32 else 24)
                self.assertEqual(ioctls_without_create_argument(rec), CAPABILITIES)
                # The record comes after the capabilities, before creation.
                kinds = [op['op'] for op in rec.ops]
                self.assertEqual(kinds, ['open'] + ['ioctl'] * 6 + ['write', 'ioctl'])
                record = rec.ops[7]
                self.assertEqual((record['kind'], record['length'], record['result']),
                                 ('device', 1116, 1116))
                name_field = bytes.fromhex(record['hex'])[:80]
                self.assertEqual(name_field, b'touchvane'.ljust(80, b'\0'))
                dev = record['dev']
                self.assertEqual((dev['bustype'], dev['vendor'], dev['product'], dev['version'],
                                  dev['ff_effects_max']), (0x11, 0x0EEF, 1, 1, 0))
                self.assertEqual(dev['absmin'], [xmin, ymin] + [0] * 62)
                self.assertEqual(dev['absmax'], [xmax, ymax] + [0] * 62)
                self.assertEqual(dev['absfuzz'] + dev['absflat'], [0] * 128)

    def test_failures_end_the_run(self):
        # (calibration, recorder, recorder faults, message, ioctls issued)
        cases = [
            ({}, False, {}, 'error: uinput: No such file or directory\n', 0),
            ({}, True, {'FAIL': 'ioctl:1=EPERM'}, 'error: ioctl: Operation not permitted\n', 1),
            ({}, True, {'FAIL': 'ioctl:4'}, 'error: ioctl: Input/output error\n', 4),
            ({}, True, {'FAIL': 'setup=ENOSPC'}, 'error: write: No space left on device\n', 6),
            ({}, True, {'FAIL': 'create=ENODEV'}, 'error: ioctl: No such device\n', 7),
        ]
        for settings, recorder, faults, message, ioctls in cases:
            with self.subTest(settings=settings, faults=faults), Sandbox() as box:
                args = ('-f', '-u', '/nonexistent/uinput') if not recorder else ('-f',)
                panel, daemon = box.start_with_panel(args, harness.config_text(**settings),
                                                     ready=False, recorder=recorder,
                                                     recorder_env=faults)
                status, out, err = daemon.finish()
                self.assertEqual((status, err), (1, message))
                self.assertNotIn('pannel initialized', out)
                self.assertEqual(len(daemon.recording().ioctls()), ioctls)
                self.assertEqual(panel.received(), [])  # no handshake began

    def test_calibration_that_cannot_map_is_said_and_waited_out(self):
        # Reversed edges the kernel would refuse, equal ones no X server can
        # scale: said once, and nothing opened until a signal ends the wait.
        cases = [
            (dict(xmin=500, xmax=499), 'Calibration cannot map: xmin=500 is not below xmax=499\n'),
            (dict(ymin=700, ymax=700), 'Calibration cannot map: ymin=700 is not below ymax=700\n'),
        ]
        for settings, said in cases:
            with self.subTest(settings=settings), Sandbox() as box:
                panel, daemon = box.start_with_panel(['-f'], harness.config_text(**settings),
                                                     ready=False, recorder=True)
                out = daemon.wait_output('start the daemon again\n')
                self.assertTrue(out.endswith(said + 'Please configure /etc/touchvane.conf and '
                                             'start the daemon again\n'), out)
                self.assertTrue(daemon.running())
                daemon.signal(signal.SIGTERM)
                status, out, err = daemon.finish()
                self.assertEqual((status, err), (1, ''))
                self.assertEqual(out.count('Calibration cannot map'), 1)
                self.assertEqual(daemon.recording().ops, [])
                self.assertEqual(panel.received(), [])
        # Calibration mode hands the file's edges to the kernel as they are;
        # when it refuses them, the edges are named before its word.
        with Sandbox() as box:
            panel, daemon = box.start_with_panel(['-c'], harness.config_text(xmin=500, xmax=499),
                                                 ready=False)
            status, out, err = daemon.finish()
            self.assertEqual((status, err), (1, 'error: write: Invalid argument\n'))
            self.assertIn('Calibration cannot map: xmin=500 is not below xmax=499\n', out)
            self.assertNotIn('pannel initialized', out)

    def test_failed_event_write_ends_the_run(self):
        with Sandbox() as box:
            panel, daemon = box.start_with_panel(recorder_env={'FAIL': 'event:2'})
            panel.cmd('touch 500 700')
            status, _, err = daemon.finish()
            self.assertEqual((status, err), (1, 'error: write: Input/output error\n'))
            self.assertEqual(daemon.recording().names(), ['ABS_X 500'])


def positioned(frame):
    return frame[0].startswith('ABS_X')


def position_of(frame):
    return (int(frame[0].split()[1]), int(frame[1].split()[1]))


def emission_frame(frame):
    # Only the right-click emission names BTN_LEFT before BTN_RIGHT.
    names = [n.split()[0] for n in frame]
    return 'BTN_RIGHT' in names and names.index('BTN_LEFT') < names.index('BTN_RIGHT')


class GestureTest(unittest.TestCase):

    def play(self, panel, daemon, command):
        """Frames that one panel command produced: one per packet played,
        plus the emission's, once the daemon has handled the last packet."""
        frames_before = len(daemon.recording().frames())
        packets_before = len(panel.packet_times())
        panel.cmd(command)
        packets = len(panel.packet_times()) - packets_before

        def handled(rec):
            frames = rec.frames()[frames_before:]
            return len([f for f in frames if not emission_frame(f)]) >= packets
        frames = daemon.wait_recording(handled, what=command).frames()
        return frames[frames_before:]

    def assert_gesture(self, frames, start, end, press, release):
        """First frame presses at start, last releases at end; between them
        the frames withheld for the first 200 ms, then positioned ones."""
        self.assertEqual(frames[0], ['ABS_X %d' % start[0], 'ABS_Y %d' % start[1]] + press + ['SYN'])
        self.assertEqual(frames[-1], ['ABS_X %d' % end[0], 'ABS_Y %d' % end[1]] + release + ['SYN'])
        middle = frames[1:-1]
        withheld = [f for f in middle if not positioned(f)]
        moving = middle[len(withheld):]
        self.assertEqual(withheld, [press + ['SYN']] * len(withheld))
        self.assertTrue(withheld and moving, frames)
        for frame in moving:
            self.assertEqual(frame[2:], press + ['SYN'])
        return [position_of(f) for f in moving]

    def test_tap_drag_and_long_press_with_right_click(self):
        with Sandbox() as box:
            panel, daemon = box.start_with_panel(config=harness.config_text(rightclick_enable=1))

            # A tap well inside 200 ms clicks where it landed.
            frames = self.play(panel, daemon, 'tap 500 700 60')
            self.assertEqual(frames, [['ABS_X 500', 'ABS_Y 700', 'BTN_RIGHT 0', 'BTN_LEFT 1', 'SYN']]
                             + [['BTN_RIGHT 0', 'BTN_LEFT 1', 'SYN']] * 2
                             + [['BTN_RIGHT 0', 'BTN_LEFT 0', 'SYN']])

            right_off = ['BTN_RIGHT 0', 'BTN_LEFT 1']
            moves = self.assert_gesture(self.play(panel, daemon, 'drag 300 300 900 900 600'),
                                        (300, 300), (900, 900), right_off,
                                        ['BTN_RIGHT 0', 'BTN_LEFT 0'])
            xs = [x for x, _ in moves]
            self.assertEqual(xs, sorted(set(xs)))
            self.assertTrue(all(300 < x < 900 for x in xs), xs)

            # Held still past 350 ms: the emission's three frames, once; the
            # right button stays held until the lift, which releases it.
            frames = self.play(panel, daemon, 'hold 600 600 1200')
            emission = [['ABS_X 600', 'ABS_Y 600', 'BTN_LEFT 0', 'BTN_RIGHT 0', 'SYN'],
                        ['BTN_LEFT 0', 'BTN_RIGHT 1', 'SYN'],
                        ['BTN_RIGHT 1', 'BTN_LEFT 0', 'SYN']]
            starts = [i for i in range(len(frames)) if frames[i:i + 3] == emission]
            self.assertEqual(len(starts), 1, frames)
            before, after = frames[:starts[0]], frames[starts[0] + 3:]
            self.assertEqual(before[0], ['ABS_X 600', 'ABS_Y 600', 'BTN_RIGHT 0', 'BTN_LEFT 1', 'SYN'])
            self.assertTrue(all(f[-3:] == ['BTN_RIGHT 0', 'BTN_LEFT 1', 'SYN'] for f in before))
            self.assertTrue(after[:-1])
            self.assertEqual(set(map(tuple, after[:-1])),
                             {('ABS_X 600', 'ABS_Y 600', 'BTN_RIGHT 1', 'BTN_LEFT 0', 'SYN')})
            self.assertEqual(after[-1], ['ABS_X 600', 'ABS_Y 600', 'BTN_RIGHT 0', 'BTN_LEFT 0', 'SYN'])

            out = daemon.output()
            self.assertIn('X: 500 Y: 700 BTN1: ON  BTN2: OFF FIRST: Yes\n'
                          'X: 500 Y: 700 BTN1: ON  BTN2: OFF FIRST: No\n', out)
            self.assertIn('X: 600 Y: 600 BTN1: OFF BTN2: OFF FIRST: No\n'
                          'X: 600 Y: 600 BTN1: OFF BTN2: ON  FIRST: No\n'
                          'X: 600 Y: 600 BTN1: OFF BTN2: ON  FIRST: No\n', out)

            # After a second without bytes the next touch starts afresh and
            # lets go of the right button in the frame that presses the left.
            panel.cmd('sleep 1500')
            frames = self.play(panel, daemon, 'tap 800 800 60')
            self.assertEqual(frames[0], ['ABS_X 800', 'ABS_Y 800', 'BTN_RIGHT 0', 'BTN_LEFT 1', 'SYN'])

            # Every record: one write of one input_event, time fields zero.
            size = 16 if harness.M32 else 24
            for op in daemon.recording().event_writes():
                self.assertEqual((op['length'], op['result'], len(op['events'])), (size, size, 1))
                self.assertEqual(op['events'][0][:2], [0, 0])
            daemon.signal(signal.SIGTERM)

    def test_without_right_click(self):
        with Sandbox() as box:
            panel, daemon = box.start_with_panel()
            frames = self.play(panel, daemon, 'hold 600 600 1000')
            moves = self.assert_gesture(frames, (600, 600), (600, 600), ['BTN_LEFT 1'], ['BTN_LEFT 0'])
            self.assertEqual(set(moves), {(600, 600)})
            self.assertEqual(daemon.output().count('FIRST: Yes'), 1)


if __name__ == '__main__':
    unittest.main()
