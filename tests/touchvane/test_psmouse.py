"""The PS/2 mouse pass-through (psmouse=1) on the simulated line: the mouse
found and set up or given up on, its relative pointer, its packets among
the touch packets, a re-connect, SIGUSR1 while commands wait, and the
clean-up with both pointers."""

import os
import signal
import threading
import time
import unittest

import harness
from harness import Sandbox

HANDSHAKE = bytes([0xF5, 0xF3, 0x0A, 0xF3, 0x64, 0xF3, 0xC8, 0xF4])
GET_ID = bytes([0xF2])
# Identified: set defaults; then sample rate 100, resolution code 3,
# scaling 1:1, stream mode; then enable reporting.
START = bytes([0xF2, 0xF6, 0xF3, 0x64, 0xE8, 0x03, 0xE6, 0xEA, 0xF4])
NAME_LINE = 'psmouse: PS/2 Generic Mouse\n'
TOUCH, MOUSE = 1, 2  # the recording's devices, in the order they were opened
CAPABILITIES = [('UI_SET_EVBIT', 1, 0), ('UI_SET_EVBIT', 2, 0), ('UI_SET_KEYBIT', 0x110, 0),
                ('UI_SET_KEYBIT', 0x112, 0), ('UI_SET_KEYBIT', 0x111, 0),
                ('UI_SET_RELBIT', 0, 0), ('UI_SET_RELBIT', 1, 0)]
O_WRONLY, O_NONBLOCK = 0o1, 0o4000


def mouse_frame(left=0, middle=0, right=0, x=0, y=0):
    return ['BTN_LEFT %d' % left, 'BTN_MIDDLE %d' % middle, 'BTN_RIGHT %d' % right,
            'REL_X %d' % x, 'REL_Y %d' % y, 'SYN']


def requests(recording, device=MOUSE):
    """The device's ioctls; UI_DEV_CREATE's argument register is noise."""
    return [(r, None if r in ('UI_DEV_CREATE', 'UI_DEV_DESTROY') else a, res)
            for r, a, res in recording.ioctls(device)]


def created(recording, device):
    return any(r == 'UI_DEV_CREATE' and res == 0 for r, _, res in recording.ioctls(device))


def teardown_calls(recording, device):
    calls = []
    for op in recording.of_device(device):
        if op['op'] == 'ioctl' and op['request'] == 'UI_DEV_DESTROY':
            calls.append('destroy')
        elif op['op'] == 'close':
            calls.append('close')
    return calls


def answer_promptly(panel):
    """A mouse answers each command within a millisecond or two, and the
    daemon gives it 10 ms; on a loaded test machine the simulator could miss
    that only because it was not scheduled, so it runs ahead of the load."""
    try:
        os.sched_setscheduler(panel.process.pid, os.SCHED_FIFO, os.sched_param(1))
    except PermissionError:
        pass


def start_with_mouse(box, mouse='00', setup=(), ready=True):
    """A panel with a mouse of that ID ('none': no mouse), the panel
    commands of setup played first, then touchvane -f with psmouse=1;
    ready waits for the name line and the mouse's pointer."""
    box.write_config(harness.config_text(psmouse=1))
    panel = box.panel('--mouse', mouse)
    answer_promptly(panel)
    daemon = box.start(['-f', '-s', panel.path])
    for line in setup:
        panel.cmd(line.replace('PID', str(daemon.pid)))
    if ready:
        daemon.wait_output(NAME_LINE)
        daemon.wait_recording(lambda r: created(r, MOUSE), what='the mouse created')
    return panel, daemon


class StartTest(unittest.TestCase):

    def test_a_mouse_is_identified_set_up_and_given_its_pointer(self):
        for mouse_id in ('00', '03', '04'):
            with self.subTest(mouse_id=mouse_id), Sandbox() as box:
                panel, daemon = start_with_mouse(box, mouse_id)
                panel.wait_rx(len(HANDSHAKE + START))
                self.assertEqual(panel.received_bytes(), HANDSHAKE + START)
                out = daemon.output()
                self.assertEqual(out[out.index('pannel initialized\n'):],
                                 'pannel initialized\n' + NAME_LINE)
                self.assertEqual(daemon.errors(), '')

                rec = daemon.recording()
                opened = rec.of_device(MOUSE)[0]
                self.assertEqual((opened['op'], opened['path']), ('open', '/dev/uinput'))
                self.assertEqual(opened['flags'] & (0o3 | O_NONBLOCK), O_WRONLY)
                # The touch pointer exists before the mouse's descriptor opens.
                touch_created = next(op['t'] for op in rec.of_device(TOUCH)
                                     if op['op'] == 'ioctl' and op['request'] == 'UI_DEV_CREATE')
                self.assertLess(touch_created, opened['t'])
                self.assertEqual(requests(rec), CAPABILITIES + [('UI_DEV_CREATE', None, 0)])
                record, = rec.device_records(MOUSE)
                self.assertEqual((record['length'], record['result']), (1116, 1116))
                raw = bytes.fromhex(record['hex'])
                self.assertEqual(raw[:80], b'psmouse'.ljust(80, b'\0'))
                self.assertEqual(raw[80:], bytes(len(raw) - 80))

                # Every mouse byte waited for the answer to the one before.
                log = panel.log()
                rx = [int(w[1]) for w in log if w[0] == 'rx'][len(HANDSHAKE):]
                answers = [int(w[1]) for w in log if w[0] == 'ans'][len(HANDSHAKE):]
                for i in range(1, len(rx)):
                    self.assertGreaterEqual(rx[i], answers[i - 1], 'byte %d' % i)

    def test_no_mouse_or_an_unknown_one_ends_start_up_after_100_tries(self):
        # (mouse, panel commands): nothing answers 0xF2, or a refused ID.
        for mouse, setup in (('none', ()), ('08', ()), ('ff', ())):
            with self.subTest(mouse=mouse), Sandbox() as box:
                panel, daemon = start_with_mouse(box, mouse, setup, ready=False)
                status, out, err = daemon.finish()
                self.assertEqual((status, err), (1, 'cannot connect to device\n'))
                self.assertIn('pannel initialized\n', out)
                self.assertNotIn('psmouse:', out)
                panel.wait_rx(len(HANDSHAKE + GET_ID * 100))
                self.assertEqual(panel.received_bytes(), HANDSHAKE + GET_ID * 100)
                rec = daemon.recording()
                self.assertTrue(created(rec, TOUCH))
                self.assertEqual(requests(rec), CAPABILITIES)
                if mouse == 'none':
                    # Back to back, each try ending with the 10 ms answer wait.
                    times = [t for t, _ in panel.received()][len(HANDSHAKE):]
                    span = (times[-1] - times[0]) / 1e9
                    self.assertGreater(span, 0.95)
                    self.assertLess(span, harness.scaled(3.0))

    def test_retries_and_warnings_leave_the_mouse_working(self):
        with Sandbox() as box:
            panel, daemon = start_with_mouse(box, setup=(
                'mouse-reply f2 - 5', 'mouse-reply f6 fe', 'mouse-reply f4 fe'))
            panel.wait_rx(len(HANDSHAKE + GET_ID * 5 + START))
            self.assertEqual(panel.received_bytes(), HANDSHAKE + GET_ID * 5 + START)
            daemon.wait_errors('Failed to enable mouse\n')
            self.assertEqual(daemon.errors(), 'psmouse: (warning) Failed to reset mouse\n'
                                              'psmouse: (warning) Failed to enable mouse\n')
            panel.cmd('move 2 2')
            self.assertEqual(daemon.wait_frames(1, device=MOUSE), [mouse_frame(x=2, y=-2)])


class PacketsTest(unittest.TestCase):

    def test_mouse_and_touch_packets_share_the_line(self):
        with Sandbox() as box:
            panel, daemon = start_with_mouse(box)
            # -127 and -128 are the bytes 0x81 and 0x80, the touch headers.
            for line in ('move 5 -3 l', 'touch 500 700', 'move -200 100 mr', 'release 500 700',
                         'move -127 -128'):
                panel.cmd(line)
            self.assertEqual(daemon.wait_frames(3, device=MOUSE),
                             [mouse_frame(left=1, x=5, y=3),
                              mouse_frame(middle=1, right=1, x=-200, y=-100),
                              mouse_frame(x=-127, y=128)])
            self.assertEqual(daemon.wait_frames(2),
                             [['ABS_X 500', 'ABS_Y 700', 'BTN_LEFT 1', 'SYN'],
                              ['BTN_LEFT 0', 'SYN']])
            panel.cmd('mixed 50')
            mouse = daemon.wait_frames(53, device=MOUSE)[3:]
            self.assertEqual(mouse, [mouse_frame(x=1, y=-1)] * 50)
            touch = daemon.wait_recording(lambda r: r.frames()[-1] == ['BTN_LEFT 0', 'SYN']
                                          and len(r.frames()) > 2).frames()[2:]
            self.assertEqual(touch[0], ['ABS_X 500', 'ABS_Y 700', 'BTN_LEFT 1', 'SYN'])
            self.assertLessEqual({e for frame in touch for e in frame},
                                 {'ABS_X 500', 'ABS_Y 700', 'BTN_LEFT 1', 'BTN_LEFT 0', 'SYN'})
            self.assertEqual(daemon.errors(), '')

    def test_a_pause_inside_a_packet_throws_its_bytes_away(self):
        with Sandbox() as box:
            panel, daemon = start_with_mouse(box)
            for line in ('raw 08', 'sleep 600', 'raw 09 01 01', 'sleep 700', 'move 1 1'):
                panel.cmd(line)
            frames = daemon.wait_frames(2, device=MOUSE)
            self.assertEqual(frames, [mouse_frame(left=1, x=1, y=-1), mouse_frame(x=1, y=-1)])
            self.assertEqual(daemon.errors(), 'psmouse: (warning) Mouse lost synchronization,'
                                              ' throwing 1 bytes away.\n')

    def test_reconnect(self):
        with Sandbox() as box:
            panel, daemon = start_with_mouse(box)
            # 0xAA 0x00 inside a packet is movement, not a mouse powering up.
            panel.cmd('raw 08 aa 00')
            self.assertEqual(daemon.wait_frames(1, device=MOUSE), [mouse_frame(x=170)])
            panel.cmd('reconnect')
            panel.wait_rx(len(HANDSHAKE + START * 2))
            daemon.wait_output(NAME_LINE * 2)
            panel.cmd('move 1 1')
            self.assertEqual(daemon.wait_frames(2, device=MOUSE),
                             [mouse_frame(x=170), mouse_frame(x=1, y=-1)])
            # The device keeps the capabilities it was created with.
            rec = daemon.recording()
            self.assertEqual(requests(rec), CAPABILITIES + [('UI_DEV_CREATE', None, 0)])

            # A mouse that then no longer answers: the daemon stays, and so
            # does the pointer, decoding what comes.  The first byte to come
            # is taken as the late answer to the last 0xF2.
            panel.cmd('mouse none')
            panel.cmd('reconnect')
            panel.wait_rx(len(HANDSHAKE + START * 2 + GET_ID * 100))
            panel.cmd('raw 08')
            panel.cmd('move 4 4')
            self.assertEqual(daemon.wait_frames(3, device=MOUSE)[2], mouse_frame(x=4, y=-4))
            self.assertTrue(daemon.running())
            self.assertEqual(panel.received_bytes(), HANDSHAKE + START * 2 + GET_ID * 100)
            self.assertEqual(daemon.errors(), '')


class SignalsTest(unittest.TestCase):

    def test_termination_destroys_both_pointers(self):
        with Sandbox() as box:
            panel, daemon = start_with_mouse(box)
            daemon.signal(signal.SIGTERM)
            status, _, err = daemon.finish()
            self.assertEqual((status, err), (1, ''))
            self.assertIsNone(box.read_pid_file())
            rec = daemon.recording()
            self.assertEqual(teardown_calls(rec, TOUCH), ['destroy', 'close'])
            self.assertEqual(teardown_calls(rec, MOUSE), ['destroy', 'close'])

    def test_termination_while_the_mouse_is_being_set_up(self):
        # The mouse acknowledges 0xF2 but keeps its ID: half a second's wait.
        with Sandbox() as box:
            panel, daemon = start_with_mouse(box, setup=('mouse-reply f2 fa',), ready=False)
            panel.wait_rx(len(HANDSHAKE + GET_ID))
            daemon.signal(signal.SIGTERM)
            status, _, err = daemon.finish()
            self.assertEqual((status, err), (1, ''))
            rec = daemon.recording()
            self.assertEqual(requests(rec), CAPABILITIES + [('UI_DEV_DESTROY', None, 0)])
            self.assertEqual(teardown_calls(rec, MOUSE), ['destroy', 'close'])
            self.assertEqual(teardown_calls(rec, TOUCH), ['destroy', 'close'])

    def test_sigusr1_while_a_command_waits_for_its_answer(self):
        # The simulator signals the moment the mouse receives the command, so
        # the handshake runs while the daemon waits: for the ID (which this
        # once never comes), or for the answer to set resolution (none, once).
        cases = [
            ('identification', ('mouse-reply f2 fa 1', 'signal-on f2 PID'),
             HANDSHAKE + GET_ID + HANDSHAKE + START),
            ('set-up', ('mouse-reply e8 - 1', 'signal-on e8 PID'),
             HANDSHAKE + START[:5] + HANDSHAKE + START[6:]),
        ]
        for what, setup, sent in cases:
            with self.subTest(what), Sandbox() as box:
                panel, daemon = start_with_mouse(box, setup=setup)
                panel.wait_rx(len(sent))
                self.assertEqual(panel.received_bytes(), sent)
                panel.cmd('move 1 1')
                self.assertEqual(daemon.wait_frames(1, device=MOUSE), [mouse_frame(x=1, y=-1)])
                self.assertTrue(daemon.running())
                self.assertEqual(daemon.errors(), '')

    def test_sigusr1_in_a_stream_of_touch_and_mouse_packets(self):
        # Every packet of the stream is the same touch or the same movement:
        # whatever a handshake in the middle does, nothing else may appear.
        with Sandbox() as box:
            panel, daemon = start_with_mouse(box)
            sent = len(HANDSHAKE + START)
            player = threading.Thread(target=panel.cmd, args=('mixed 400 1000',),
                                      kwargs={'timeout': 60})
            player.start()
            for _ in range(3):
                time.sleep(0.15)
                daemon.signal(signal.SIGUSR1)
                sent += len(HANDSHAKE)
                panel.wait_rx(sent)
            player.join()
            panel.wait_drained()
            panel.cmd('move 3 3')
            mouse = daemon.wait_recording(
                lambda r: r.frames(MOUSE)[-1:] == [mouse_frame(x=3, y=-3)]).frames(MOUSE)
            self.assertLessEqual(len(mouse), 401)
            self.assertEqual(set(map(tuple, mouse[:-1])), {tuple(mouse_frame(x=1, y=-1))})
            touch = daemon.wait_recording(
                lambda r: any('BTN_LEFT 0' in frame for frame in r.frames())).frames()
            self.assertLessEqual({e for frame in touch for e in frame},
                                 {'ABS_X 500', 'ABS_Y 700', 'BTN_LEFT 1', 'BTN_LEFT 0', 'SYN'})
            self.assertTrue(daemon.running())
            self.assertEqual(panel.received_bytes(), HANDSHAKE + START + HANDSHAKE * 3)


def lost_sync(count):
    return 'psmouse: (warning) Mouse lost synchronization, throwing %d bytes away.\n' % count


def mismatch(byte):
    return 'panel initialization failed: 0x%02X != 0xFA\n' % byte


TAP = [['ABS_X 500', 'ABS_Y 700', 'BTN_LEFT 1', 'SYN'], ['BTN_LEFT 0', 'SYN']]


class BrokenMousePacketTest(unittest.TestCase):
    """A mouse packet that will not complete, beside the panel's packets."""

    def test_a_touch_after_a_mouse_packet_that_will_not_complete(self):
        # The mouse leaves 0xF4 unanswered, so the first byte of the next
        # movement is taken as that late answer and its other two bytes,
        # without the bit a packet's first byte has, start nothing; or one
        # packet loses its last byte on the line and is given up.  The
        # touch that follows is the panel's, and then the mouse is in step
        # again: nothing decoded from either's bytes as the other's.
        cases = [('late answer', ('mouse-reply f4 - 1',), ['move 1 1'],
                  'psmouse: (warning) Failed to enable mouse\n'),
                 ('lost byte', (), ['raw 08 01'], lost_sync(2))]
        for what, setup, before, warnings in cases:
            with self.subTest(what), Sandbox() as box:
                panel, daemon = start_with_mouse(box, setup=setup)
                for line in before + ['touch 500 700', 'release 500 700', 'move 2 2']:
                    panel.cmd(line)
                self.assertEqual(daemon.wait_frames(2), TAP)
                self.assertEqual(daemon.wait_frames(1, device=MOUSE), [mouse_frame(x=2, y=-2)])
                panel.wait_drained()
                self.assertEqual(daemon.recording().frames(), TAP)
                self.assertEqual(daemon.errors(), warnings)

    def test_a_stream_after_a_late_answer(self):
        with Sandbox() as box:
            panel, daemon = start_with_mouse(box, setup=('mouse-reply f4 - 1',))
            panel.cmd('mixed 20')
            panel.cmd('move 3 3')
            # The first movement gave its first byte to the late answer, and
            # its rest starts no packet; the other 19 arrive whole.
            mouse = daemon.wait_frames(20, device=MOUSE)
            self.assertEqual(mouse, [mouse_frame(x=1, y=-1)] * 19 + [mouse_frame(x=3, y=-3)])
            touch = daemon.wait_recording(lambda r: r.frames()[-1:] == [TAP[1]]).frames()
            self.assertEqual(touch[0], TAP[0])
            self.assertLessEqual({e for frame in touch for e in frame}, set(TAP[0] + TAP[1]))
            self.assertEqual(daemon.errors(), 'psmouse: (warning) Failed to enable mouse\n')

    def test_a_fast_move_around_a_handshake_keeps_the_mouse_in_step(self):
        # -127 to the left is the byte 0x81; the packet lands in the pause
        # before the handshake's first command.
        with Sandbox() as box:
            panel, daemon = start_with_mouse(box)
            daemon.signal(signal.SIGUSR1)
            panel.cmd('raw 18 81 05')
            panel.wait_rx(len(HANDSHAKE * 2 + START))
            panel.cmd('move 1 1')
            panel.cmd('move 1 1')
            self.assertEqual(daemon.wait_frames(3, device=MOUSE),
                             [mouse_frame(x=-127, y=-5)] + [mouse_frame(x=1, y=-1)] * 2)
            self.assertEqual(daemon.errors(), '')


class WrongAnswerWithTheMouseTest(unittest.TestCase):
    """A panel answering a byte that could be the mouse's: the mismatch, not
    a wait for more."""

    def test_at_start_up_ten_passes_and_255(self):
        with Sandbox() as box:
            box.write_config(harness.config_text(psmouse=1))
            panel = box.panel('--mouse', '00')
            panel.cmd('reply 00')
            daemon = box.start(['-f', '-s', panel.path])
            status, _, err = daemon.finish(timeout=20)
            self.assertEqual(status, 255)
            self.assertEqual(err, mismatch(0x00) * 80 + 'error: failed to initialize panel\n')
            self.assertEqual(panel.received_bytes(), HANDSHAKE * 10)

    def test_at_run_time_the_mismatch_and_a_retry(self):
        with Sandbox() as box:
            panel, daemon = start_with_mouse(box)
            panel.cmd('reply-next 00')
            daemon.signal(signal.SIGUSR1)
            panel.wait_rx(len(HANDSHAKE * 3 + START))
            self.assertEqual(panel.received_bytes(), HANDSHAKE + START + HANDSHAKE * 2)
            for line in ('move 1 1', 'touch 500 700', 'release 500 700'):
                panel.cmd(line)
            self.assertEqual(daemon.wait_frames(1, device=MOUSE), [mouse_frame(x=1, y=-1)])
            self.assertEqual(daemon.wait_frames(2), TAP)
            daemon.wait_errors(mismatch(0x00))
            self.assertEqual(daemon.errors(), mismatch(0x00))


if __name__ == '__main__':
    unittest.main()
