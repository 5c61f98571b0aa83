"""What a real line does to the daemon: answers that never come, a panel
silent at start, a finger lifted while the panel does not report, bytes
lost on the line, mouse bytes that look like answers, a daemon that is
late.  No hang, no button left down, no input nobody gave."""

import os
import signal
import time
import unittest

import harness
from harness import Sandbox, wait_until

HANDSHAKE = bytes([0xF5, 0xF3, 0x0A, 0xF3, 0x64, 0xF3, 0xC8, 0xF4])
START = bytes([0xF2, 0xF6, 0xF3, 0x64, 0xE8, 0x03, 0xE6, 0xEA, 0xF4])
NAME_LINE = 'psmouse: PS/2 Generic Mouse\n'
SILENT = 'panel does not answer; trying again every second\n'
MOUSE = 2  # the recording's second device
TAP = [['ABS_X 500', 'ABS_Y 700', 'BTN_LEFT 1', 'SYN'], ['BTN_LEFT 0', 'SYN']]


def mismatch(byte):
    return 'panel initialization failed: 0x%02X != 0xFA\n' % byte


def mouse_frame(x=0, y=0):
    return ['BTN_LEFT 0', 'BTN_MIDDLE 0', 'BTN_RIGHT 0', 'REL_X %d' % x, 'REL_Y %d' % y, 'SYN']


def bytes_read(pid):
    with open('/proc/%d/io' % pid) as f:
        return int(next(line for line in f if line.startswith('rchar:')).split()[1])


def start(box, mouse, *panel_args, ready=True):
    """touchvane -f on a simulated panel, with psmouse=1 and a mouse of ID 00
    when mouse; ready waits until it is set up."""
    if mouse:
        box.write_config(harness.config_text(psmouse=1))
        panel = box.panel('--mouse', '00', *panel_args)
    else:
        panel = box.panel(*panel_args)
    daemon = box.start(['-f', '-s', panel.path])
    if ready:
        daemon.wait_output(NAME_LINE if mouse else 'pannel initialized\n')
    if ready and mouse:
        daemon.wait_recording(lambda r: any(req == 'UI_DEV_CREATE' and res == 0
                                            for req, _, res in r.ioctls(MOUSE)),
                              what='the mouse created')
    return panel, daemon


def tap_lands(daemon, before):
    """Waits for a tap at (500, 700) after the first before frames."""
    return daemon.wait_recording(
        lambda r: r.frames()[before:][-1:] == [TAP[1]], what='the tap').frames()[before:]


class LostAnswerTest(unittest.TestCase):

    def test_a_panel_silent_at_start_up_is_said_and_tried_until_it_answers(self):
        for mouse in (False, True):
            with self.subTest(mouse=mouse), Sandbox() as box:
                if mouse:
                    box.write_config(harness.config_text(psmouse=1))
                panel = box.panel('--mouse', '00') if mouse else box.panel()
                panel.cmd('reply silent')
                daemon = box.start(['-f', '-s', panel.path])
                daemon.wait_errors(SILENT)
                panel.wait_rx(len(HANDSHAKE) + 1)  # tried again
                ticks = harness.cpu_ticks(daemon.pid)
                time.sleep(0.5)
                self.assertLessEqual(harness.cpu_ticks(daemon.pid) - ticks, 3)
                self.assertIsNotNone(box.read_pid_file())
                panel.cmd('reply ack')
                daemon.wait_output(NAME_LINE if mouse else 'pannel initialized\n', timeout=10)
                # The answers that the pass in which the panel came back
                # missed are told; the silent passes before it were not.
                errors = daemon.errors()
                self.assertTrue(errors.startswith(SILENT), errors)
                told = errors[len(SILENT):]
                self.assertEqual(told, mismatch(0x00) * (len(told) // len(mismatch(0x00))))
                self.assertLess(len(told), 8 * len(mismatch(0x00)))
                panel.cmd('tap 500 700 60')
                self.assertEqual(tap_lands(daemon, 0)[0], TAP[0])

    def test_a_lost_answer_at_run_time_costs_one_pass(self):
        # The third answer of a re-init never comes.
        for mouse in (False, True):
            with self.subTest(mouse=mouse), Sandbox() as box:
                panel, daemon = start(box, mouse, '--real-panel')
                sent = len(HANDSHAKE + (START if mouse else b''))
                panel.cmd('reply-next fa fa -')
                daemon.signal(signal.SIGUSR1)
                panel.wait_rx(sent + 2 * len(HANDSHAKE))
                daemon.wait_errors(mismatch(0x00))
                panel.cmd('finger 500 700')
                daemon.wait_frames(1)
                panel.cmd('lift')
                frames = daemon.wait_recording(
                    lambda r: r.frames()[-1:] and 'BTN_LEFT 0' in r.frames()[-1],
                    what='the release').frames()
                self.assertEqual(frames[0], TAP[0])
                if mouse:
                    panel.cmd('move 1 1')
                    self.assertEqual(daemon.wait_frames(1, device=MOUSE), [mouse_frame(1, -1)])
                self.assertEqual(daemon.errors(), mismatch(0x00))
                self.assertEqual(len(panel.received_bytes()), sent + 2 * len(HANDSHAKE))


class ButtonTest(unittest.TestCase):

    def test_a_finger_lifted_during_a_reinit_is_released(self):
        # The panel does not report between its answer to 0xF5 and 0xF4, so
        # the lift's own packet never comes; the next touch is a touch of
        # its own, not a drag from the last one.
        with Sandbox() as box:
            panel, daemon = start(box, False, '--real-panel')
            panel.cmd('finger 500 700')
            daemon.wait_frames(2)
            daemon.signal(signal.SIGUSR1)
            panel.wait_rx(2 * len(HANDSHAKE) - 7)  # 0xF5 taken
            panel.cmd('lift')
            panel.wait_rx(2 * len(HANDSHAKE))
            daemon.wait_recording(lambda r: 'BTN_LEFT 0' in r.frames()[-1], timeout=3,
                                  what='the release')
            before = len(daemon.recording().frames())
            panel.cmd('finger 800 900')
            daemon.wait_frames(before + 1)
            panel.cmd('lift')
            frames = daemon.wait_recording(
                lambda r: 'BTN_LEFT 0' in r.frames()[-1] and len(r.frames()) > before + 1,
                what='the second release').frames()
            self.assertEqual(frames[before], ['ABS_X 800', 'ABS_Y 900', 'BTN_LEFT 1', 'SYN'])
            names = daemon.recording().names()
            presses = [i for i, n in enumerate(names) if n == 'BTN_LEFT 1']
            releases = [i for i, n in enumerate(names) if n == 'BTN_LEFT 0']
            self.assertTrue(any(presses[0] < r < presses[-1] for r in releases), names)


class DamagedPacketTest(unittest.TestCase):

    def test_one_lost_byte_before_a_tap(self):
        # A packet that lost its last byte, then a tap: the tap lands where
        # it was made, and the broken packet is dropped, never mapped.
        for mouse in (False, True):
            with self.subTest(mouse=mouse), Sandbox() as box:
                panel, daemon = start(box, mouse)
                panel.cmd('raw 81 03 09 05')
                panel.cmd('tap 385 1530 60')
                frames = daemon.wait_recording(
                    lambda r: r.frames()[-1:] and 'BTN_LEFT 0' in r.frames()[-1],
                    what='the tap').frames()
                self.assertEqual(frames[0], ['ABS_X 385', 'ABS_Y 1530', 'BTN_LEFT 1', 'SYN'])
                positions = [n for n in daemon.recording().names() if n.startswith('ABS_')]
                self.assertEqual(set(positions), {'ABS_X 385', 'ABS_Y 1530'})
                self.assertIn('ERROR: damaged packet dropped (1 so far)\n', daemon.output())

    def test_mouse_bytes_that_look_like_answers_around_a_reinit(self):
        # Moves of -2, -4 and -6 to the left are the bytes 0xFE, 0xFC and
        # 0xFA, the PS/2 answers.  The mouse moves while the handshake waits
        # for three answers: inside the mouse's packet they are the mouse's.
        for dx, byte in ((-2, 'fe'), (-4, 'fc'), (-6, 'fa')):
            with self.subTest(dx=dx), Sandbox() as box:
                panel, daemon = start(box, True)
                move = '18,%s,0c,fa' % byte  # then the answer
                panel.cmd('reply-next %s %s %s' % (move, move, move))
                daemon.signal(signal.SIGUSR1)
                panel.wait_rx(len(HANDSHAKE * 2 + START))
                frames = daemon.wait_frames(3, device=MOUSE)
                panel.cmd('move 1 1')
                frames = daemon.wait_frames(4, device=MOUSE)
                self.assertEqual(frames, [mouse_frame(dx, -12)] * 3 + [mouse_frame(1, -1)])
                self.assertEqual(daemon.errors(), '')
                self.assertEqual(panel.received_bytes(), HANDSHAKE + START + HANDSHAKE)

    def test_a_daemon_stopped_for_300_ms_inside_a_mouse_packet(self):
        # A move of -127 to the left is the byte 0x81.  The daemon has read
        # the packet's first byte when it stops; the rest waits 300 ms, then
        # a tap.  The move may be lost, the tap must not be, and nothing
        # else may be pressed.
        with Sandbox() as box:
            panel, daemon = start(box, True)
            read = bytes_read(daemon.pid)
            panel.cmd('raw 18')
            wait_until(lambda: bytes_read(daemon.pid) > read, what='the first byte read')
            os.kill(daemon.pid, signal.SIGSTOP)
            try:
                panel.cmd('raw 81 05')
                panel.cmd('touch 500 700')
                time.sleep(0.3)
            finally:
                os.kill(daemon.pid, signal.SIGCONT)
            panel.cmd('release 500 700')
            frames = tap_lands(daemon, 0)
            self.assertEqual(frames, TAP)
            panel.cmd('move 1 1')
            mouse = daemon.wait_recording(
                lambda r: r.frames(MOUSE)[-1:] == [mouse_frame(1, -1)]).frames(MOUSE)
            self.assertLessEqual(len(mouse), 2)
            self.assertIn(mouse[0], (mouse_frame(-127, -5), mouse_frame(1, -1)))


if __name__ == '__main__':
    unittest.main()
