"""The stand-ins the daemon's tests trust: the uinput recorder answers as the
kernel's uinput does and leaves other files alone; the panel simulator
answers as told and its X/Y commands invert every direction."""

import json
import os
import select
import subprocess
import sys
import tempfile
import time
import unittest

import harness
from harness import Sandbox

# Runs in a child with the recorder preloaded: each step is [call, args...],
# each result [value, errno name].
DRIVER = r'''
import ctypes, errno, json, os, struct, sys
libc = ctypes.CDLL(None, use_errno=True)
libc.ioctl.argtypes = [ctypes.c_int, ctypes.c_ulong, ctypes.c_ulong]
libc.write.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_size_t]
libc.write.restype = ctypes.c_ssize_t
libc.open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_int]
REQUESTS = {'evbit': 0x40045564, 'keybit': 0x40045565, 'absbit': 0x40045567,
            'create': 0x5501, 'destroy': 0x5502}
EVENT = struct.calcsize('llHHi')

def record(name, absmin=(), absmax=()):
    mins, maxs = [0] * 64, [0] * 64
    for axis, value in absmin: mins[axis] = value
    for axis, value in absmax: maxs[axis] = value
    return struct.pack('80sHHHHI64i64i64i64i', name.encode(), 0x11, 1, 1, 1, 0,
                       *maxs, *mins, *[0] * 64, *[0] * 64)

fd = -1
results = []
for step in json.loads(sys.argv[1]):
    call, args = step[0], step[1:]
    if call == 'open':
        value = libc.open(args[0].encode(), os.O_WRONLY | os.O_NONBLOCK | os.O_CREAT, 0o644)
        if args[0].endswith('uinput'): fd = value
        else: other = value
    elif call == 'write-other':
        value = libc.write(other, b'abc', 3)
    elif call in REQUESTS:
        value = libc.ioctl(fd, REQUESTS[call], args[0] if args else 0)
    elif call == 'record':
        value = libc.write(fd, record(*args) if args else record('touchvane'), 1116)
    elif call == 'bytes':
        value = libc.write(fd, b'\0' * args[0], args[0])
    elif call == 'events':
        value = libc.write(fd, b'\0' * int(EVENT * args[0]), int(EVENT * args[0]))
        value = value / EVENT if value > 0 else value
    results.append([value, errno.errorcode.get(ctypes.get_errno(), '') if value < 0 else ''])
print(json.dumps(results))
'''


@unittest.skipIf(harness.M32, 'the 32-bit recorder does not load into a 64-bit python; '
                 'the 32-bit daemon tests use it')
class RecorderTest(unittest.TestCase):

    def drive(self, steps, fail=None, kernel=None):
        with tempfile.TemporaryDirectory() as tmp:
            env = dict(os.environ, LD_PRELOAD=harness.UINPUT_RECORDER,
                       UINPUT_RECORDER_PATH=os.path.join(tmp, 'uinput'),
                       UINPUT_RECORDER_FILE=os.path.join(tmp, 'rec'))
            if fail:
                env['UINPUT_RECORDER_FAIL'] = fail
            if kernel:
                env['UINPUT_RECORDER_KERNEL'] = kernel
            steps = [[s[0], os.path.join(tmp, s[1])] if s[0] == 'open' else s for s in steps]
            out = subprocess.run([sys.executable, '-c', DRIVER, json.dumps(steps)], env=env,
                                 check=True, stdout=subprocess.PIPE, text=True).stdout
            other = os.path.join(tmp, 'other')
            contents = open(other, 'rb').read() if os.path.exists(other) else None
            rec = harness.decode_recording(os.path.join(tmp, 'rec'))
            return [tuple(r) for r in json.loads(out)], rec, contents

    def test_answers_as_the_kernel_does(self):
        ok = (0, '')
        einval = (-1, 'EINVAL')
        steps = [  # (step, expected result)
            (['open', 'uinput'], None),
            (['create'], einval),                                  # no record yet
            (['evbit', 3], ok), (['absbit', 0], ok), (['evbit', 0x20], einval),
            (['record', 'touchvane', [[0, 10]], [[0, 5]]], einval),  # min > max, declared axis
            (['record', 'touchvane', [[1, 10]], [[1, 5]]], (1116, '')),  # axis 1 not declared
            (['bytes', 1115], einval),
            (['create'], ok), (['create'], einval), (['absbit', 1], einval),
            (['bytes', 3], einval), (['events', 1], (1, '')), (['events', 2.5], (2, '')),
            (['destroy'], ok), (['evbit', 1], ok), (['create'], einval),  # starts afresh
            (['open', 'other'], None), (['write-other'], (3, '')),
        ]
        results, rec, contents = self.drive([s for s, _ in steps])
        for (step, expected), result in zip(steps, results):
            if expected is None:
                self.assertGreaterEqual(result[0], 0, step)
            else:
                self.assertEqual(result, expected, step)
        self.assertEqual(contents, b'abc')
        # The recording holds the device's calls only, results included.
        tracked = [s for s, _ in steps if s[0] not in ('open', 'write-other')]
        self.assertEqual(len(rec.ops), 1 + len(tracked))
        self.assertEqual([op['errno'] for op in rec.ops[1:]],
                         [r[1] for (s, _), r in zip(steps, results) if s in tracked])
        self.assertEqual(rec.names(), ['SYN'] * 3)

    def test_axis_ranges_by_kernel(self):
        # (min, max): accepted now; accepted by the 3.10 series
        cases = [((5, 5), True, False), ((0, 0), True, True), ((6, 5), False, False),
                 ((-5, 5), True, True)]
        for (low, high), now, old in cases:
            for kernel, accepted in ((None, now), ('3.10', old)):
                with self.subTest(range=(low, high), kernel=kernel):
                    steps = [['open', 'uinput'], ['evbit', 3], ['absbit', 0],
                             ['record', 'touchvane', [[0, low]], [[0, high]]]]
                    results, _, _ = self.drive(steps, kernel=kernel)
                    self.assertEqual(results[-1], (1116, '') if accepted else (-1, 'EINVAL'))

    def test_chosen_calls_fail(self):
        steps = [['open', 'uinput'], ['evbit', 1], ['evbit', 3], ['record'], ['open', 'uinput']]
        results, rec, _ = self.drive(steps, fail='ioctl:2=EPERM,setup,open:2=EACCES')
        self.assertEqual(results[1:], [(0, ''), (-1, 'EPERM'), (-1, 'EIO'), (-1, 'EACCES')])
        self.assertEqual([(op['op'], op['errno']) for op in rec.ops],
                         [('open', ''), ('ioctl', ''), ('ioctl', 'EPERM'), ('write', 'EIO'),
                          ('open', 'EACCES')])


class PanelSimTest(unittest.TestCase):

    def test_answers_as_told(self):
        with Sandbox() as box:
            panel = box.panel()
            fd = os.open(panel.path, os.O_RDWR | os.O_NOCTTY)
            try:
                def answers(sent, commands=()):
                    for command in commands:
                        panel.cmd(command)
                    before = len(panel.received())
                    os.write(fd, sent)
                    panel.wait_rx(before + len(sent))
                    time.sleep(0.05)  # a missing answer shows only as nothing more
                    got = b''
                    while select.select([fd], [], [], 0)[0]:
                        got += os.read(fd, 100)
                    return got
                self.assertEqual(answers(b'\xf5\xf3'), b'\xfa\xfa')
                self.assertEqual(answers(b'\x01\x02\x03\x04', ['reply-next - fe fa,00']),
                                 b'\xfe\xfa\x00\xfa')
                self.assertEqual(answers(b'\x01\x02', ['reply silent']), b'')
                self.assertEqual(answers(b'\x01', ['reply 12']), b'\x12')
                self.assertEqual(panel.received_bytes(), b'\xf5\xf3\x01\x02\x03\x04\x01\x02\x01')
            finally:
                os.close(fd)

    def test_real_panel_stops_reporting_between_f5_and_f4(self):
        with Sandbox() as box:
            panel = box.panel('--real-panel')
            fd = os.open(panel.path, os.O_RDWR | os.O_NOCTTY)
            try:
                def send(sent, settle=0.1):
                    before = len(panel.received())
                    os.write(fd, sent)
                    panel.wait_rx(before + len(sent))
                    time.sleep(settle)
                    got = b''
                    while select.select([fd], [], [], 0)[0]:
                        got += os.read(fd, 1000)
                    return got
                panel.cmd('finger 500 700')
                touched = bytes.fromhex('81 03 77 0b 4e')  # (500, 700)
                # Reports, the packet in flight finished, then the answer.
                got = send(b'\xf5')
                self.assertTrue(got.endswith(b'\xfa') and len(got) >= 6, got.hex())
                self.assertEqual(got[:-1], touched * (len(got) // 5))
                self.assertEqual(send(b'\xf3\xf4'), b'\xfa\xfa')  # a rate, not a command
                got = send(b'\xf4')
                self.assertEqual(got[:1], b'\xfa')
                self.assertGreaterEqual(len(got[1:]) // 5, 3, got.hex())
                panel.cmd('lift')
                time.sleep(0.05)
                got = b''
                while select.select([fd], [], [], 0)[0]:
                    got += os.read(fd, 1000)
                self.assertTrue(got.endswith(bytes.fromhex('80 03 77 0b 4e')), got.hex())
            finally:
                os.close(fd)

    def test_real_panel_logs_mouse_packets_and_takes_commands_at_the_lines_pace(self):
        with Sandbox() as box:
            panel = box.panel('--real-panel', '--mouse', '00')
            panel.cmd('move -127 5')
            self.assertEqual([w[2:] for w in panel.log() if w[0] == 'mpkt'], [['0', '188105']])
            # A writer that does not wait for the answers: the simulator reads
            # the next command only when the last is done, so the writer is
            # held up (what two seconds of the line and the pipe hold is far
            # below what it would write if nothing held it up).
            fd = panel.process.stdin.fileno()
            os.set_blocking(fd, False)
            accepted, deadline = 0, time.monotonic() + 2
            while time.monotonic() < deadline:
                try:
                    accepted += os.write(fd, b'move 1 1\n' * 100)
                except BlockingIOError:
                    time.sleep(0.01)
            self.assertLess(accepted, 300_000)

    def test_coordinates_reach_the_daemon_for_every_direction(self):
        for direction in range(8):
            with self.subTest(direction=direction), Sandbox() as box:
                box.write_config(harness.config_text(direction=direction))
                panel = box.panel('--direction', str(direction))
                daemon = box.start(['-f', '-s', panel.path])
                daemon.wait_output('pannel initialized\n')
                panel.cmd('touch 300 400')
                self.assertEqual(daemon.wait_frames(1)[0][:2], ['ABS_X 300', 'ABS_Y 400'])


if __name__ == '__main__':
    unittest.main()
