"""Signals to the running daemon: the six that end it cleanly, SIGUSR1's
handshake (also in the middle of a packet), and a storm of them while
touches stream."""

import os
import random
import re
import signal
import threading
import time
import unittest

from harness import Sandbox, wait_until

HANDSHAKE = bytes([0xF5, 0xF3, 0x0A, 0xF3, 0x64, 0xF3, 0xC8, 0xF4])
PID_PATH = '/var/run/touchvane.pid'
TERMINATION = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGCHLD,
               signal.SIGABRT]


def bytes_read(pid):
    with open('/proc/%d/io' % pid) as f:
        return int(next(line for line in f if line.startswith('rchar:')).split()[1])


def touch_ops(recording):
    """The pointer's calls after creation, by name: events, destroy, close."""
    names = []
    for op in recording.of_device(1):
        if op['op'] == 'ioctl' and op['request'] == 'UI_DEV_DESTROY':
            names.append('destroy')
        elif op['op'] == 'close':
            names.append('close')
    return names


class TerminationTest(unittest.TestCase):

    def test_each_termination_signal_cleans_up_and_exits_1(self):
        for number in TERMINATION:
            with self.subTest(signal.Signals(number).name), Sandbox() as box:
                panel, daemon = box.start_with_panel()
                daemon.signal(number)
                status, _, err = daemon.finish()
                self.assertEqual((status, err), (1, ''))
                self.assertIsNone(box.read_pid_file())
                self.assertEqual(touch_ops(daemon.recording()), ['destroy', 'close'])

    def test_clean_up_when_a_step_finds_trouble(self):
        # (what, preparation, recorder failures, stderr, pid file left, calls)
        cases = [
            ('PID file deleted by hand', lambda box: os.unlink(box.pid_path), None,
             'pid file does not exist: %s\n' % PID_PATH, ['destroy', 'close']),
            ('UI_DEV_DESTROY fails', lambda box: None, {'FAIL': 'destroy'},
             'error: ioctl: Input/output error\n', ['destroy']),
        ]
        for what, prepare, failures, message, calls in cases:
            with self.subTest(what), Sandbox() as box:
                panel, daemon = box.start_with_panel(recorder_env=failures)
                prepare(box)
                daemon.signal(signal.SIGTERM)
                status, _, err = daemon.finish()
                self.assertEqual((status, err), (1, message))
                self.assertIsNone(box.read_pid_file())
                self.assertEqual(touch_ops(daemon.recording()), calls)


class ReinitTest(unittest.TestCase):

    def test_sigusr1_in_the_middle_of_a_packet(self):
        # The loop has read three bytes of a packet when the handshake runs.
        # The first answer cuts that packet short, so it is dropped: its last
        # two bytes, which come after the handshake, can't begin a packet and
        # are reported, and no touch goes out that the panel did not send
        # whole.  The handler stays installed: a second SIGUSR1 runs one more
        # handshake.
        with Sandbox() as box:
            panel, daemon = box.start_with_panel()
            pid_file = box.read_pid_file()
            panel.cmd('touch 500 700')
            panel.cmd('release 500 700')
            touch = daemon.wait_frames(2)
            self.assertEqual(touch[0][:2], ['ABS_X 500', 'ABS_Y 700'])
            packet_hex = next(w[3] for w in panel.log() if w[0] == 'pkt')
            touch_packet = [packet_hex[i:i + 2] for i in range(0, 10, 2)]

            read_so_far = bytes_read(daemon.pid)
            panel.cmd('raw ' + ' '.join(touch_packet[:3]))
            wait_until(lambda: bytes_read(daemon.pid) == read_so_far + 3, what='half a packet read')
            daemon.signal(signal.SIGUSR1)
            panel.wait_rx(16)
            panel.cmd('raw ' + ' '.join(touch_packet[3:]))
            panel.cmd('release 500 700')
            daemon.wait_output('ERROR: click=%s\nERROR: click=%s\n' % tuple(touch_packet[3:]))
            frames = daemon.wait_frames(3)
            self.assertEqual(frames[2][-2:], ['BTN_LEFT 0', 'SYN'])

            daemon.signal(signal.SIGUSR1)
            panel.wait_rx(24)
            panel.cmd('touch 500 700')
            panel.cmd('release 500 700')
            frames = daemon.wait_frames(5)
            self.assert_touch_and_release(frames[3:], touch)
            self.assertNotIn('BTN_LEFT 1', frames[2], 'a press from the cut packet')

            self.assertEqual(panel.received_bytes(), HANDSHAKE * 3)
            self.assertEqual(daemon.errors(), '')
            self.assertEqual(box.read_pid_file(), pid_file)
            self.assertEqual(touch_ops(daemon.recording()), [])
            self.assertTrue(daemon.running())

    def assert_touch_and_release(self, frames, reference):
        # The release carries the position only when it came 200 ms or more
        # after the touch, which depends on the machine's load.
        self.assertEqual(frames[0], reference[0])
        self.assertEqual(frames[1][-2:], ['BTN_LEFT 0', 'SYN'])


class ReinitWhileTouchedTest(unittest.TestCase):
    """Against a simulator that behaves like the panel itself: it answers every
    byte at the line's pace, behind the packet it is sending, stops reporting
    once it took 0xF5 and reports again after 0xF4, and sends a touched packet
    every 10 ms while the finger rests."""

    X, Y = 500, 700

    def start_touched(self, box):
        panel = box.panel('--real-panel')
        daemon = box.start(['-f', '-s', panel.path])
        daemon.wait_output('pannel initialized\n')
        panel.cmd('finger %d %d' % (self.X, self.Y))
        daemon.wait_frames(3)
        return panel, daemon

    def test_ten_reinits_while_a_finger_rests(self):
        # Half of the signals come at random moments, the other half from the
        # simulator itself, right in the middle of a packet.  Each handshake
        # is let finish before the next signal.
        rng = random.Random()
        with Sandbox() as box:
            panel, daemon = self.start_touched(box)
            for i in range(10):
                time.sleep(rng.uniform(0, 0.03))
                if i % 2:
                    panel.cmd('signal-mid-packet %d' % daemon.pid)
                else:
                    daemon.signal(signal.SIGUSR1)
                answers = 8 * (i + 2)
                wait_until(lambda: sum(w[0] == 'ans' for w in panel.log()) >= answers,
                           what='handshake %d answered' % (i + 1))
            time.sleep(0.05)
            panel.cmd('lift')
            daemon.wait_recording(lambda r: r.frames() and 'BTN_LEFT 0' in r.frames()[-1],
                                  what='the release')
            time.sleep(0.05)
            self.assertTrue(daemon.running(), daemon.errors())
            daemon.signal(signal.SIGTERM)
            status, out, err = daemon.finish()

            self.assertEqual((status, err), (1, ''))
            log = panel.log()
            self.assertEqual(panel.received_bytes(), HANDSHAKE * 11)
            self.assertEqual([w[2] for w in log if w[0] == 'ans'], ['FA'] * 88)
            self.assertNotIn('ERROR', out)
            names = daemon.recording().names()
            for name in names:
                self.assertIn(name, ('ABS_X %d' % self.X, 'ABS_Y %d' % self.Y, 'BTN_LEFT 1',
                                     'BTN_LEFT 0', 'SYN'))
            release = names.index('BTN_LEFT 0')
            self.assertNotIn('BTN_LEFT 1', names[release:], 'a press after the release')

    def test_a_refusing_panel_still_ends_after_ten_passes(self):
        # A panel that refuses the commands goes on reporting: the reports
        # cost no pass, the ten refused passes do.
        with Sandbox() as box:
            panel, daemon = self.start_touched(box)
            panel.cmd('reply fe')
            daemon.signal(signal.SIGUSR1)
            status, _, err = daemon.finish()
            self.assertEqual(status, 255)
            self.assertEqual(err, 'panel initialization failed: 0xFE != 0xFA\n' * 80
                             + 'error: failed to initialize panel\n')
            self.assertEqual(panel.received_bytes(), HANDSHAKE * 11)
            self.assertIsNone(box.read_pid_file())


# Trace lines and packet diagnostics: every line of standard output after the
# handshake must be whole and one of these.
OUTPUT_LINE = re.compile(r'(X: -?\d+ Y: -?\d+ BTN1: (ON |OFF) BTN2: (ON |OFF) FIRST: \S+'
                         r'|ERROR: (xa|xb|ya|yb|click)=[0-9A-F]{2})')
MISMATCH = re.compile(r'panel initialization failed: 0x[0-9A-F]{2} != 0xFA')


class StormTest(unittest.TestCase):

    def test_signal_storm_while_touches_stream(self):
        # Rounds of a burst of packets, with SIGUSR1s sent while the daemon
        # takes them in: the termination handler lands anywhere in the loop,
        # in a printf of a trace line, in a write of an event; SIGUSR1 in the
        # loop's waits, before a packet or inside one.  This simulator does
        # not stop reporting for the handshake, and it answers ahead of the
        # packet it is writing, so an answer may cut a packet short: the
        # packet is dropped, its rest reported, and a byte of it that comes
        # where an answer belongs costs the pass.  A burst is small enough
        # (20 bytes) that a pass is clean long before ten.  Between rounds the
        # test waits for the handshakes to finish.
        rounds, signals_per_round = 40, 10
        with Sandbox() as box:
            panel, daemon = box.start_with_panel()
            panel.cmd('interval 0')
            for _ in range(rounds):
                burst = threading.Thread(target=panel.cmd, args=('stream 4',))
                burst.start()
                for _ in range(signals_per_round):
                    daemon.signal(signal.SIGUSR1)
                burst.join()
                self.wait_for_quiet_line(panel)
                self.assertTrue(daemon.running(), daemon.errors())
            # Touches still work: the tap's position arrives, then its release.
            storm_frames = len(daemon.recording().frames())
            panel.cmd('interval 20')
            panel.cmd('tap 1234 1567')

            def tap_arrived(recording):
                tap = recording.frames()[storm_frames:]
                return (any('ABS_X 1234' in f and 'ABS_Y 1567' in f for f in tap)
                        and bool(tap) and 'BTN_LEFT 0' in tap[-1])
            daemon.wait_recording(tap_arrived, what='the tap')

            # The end comes amid SIGUSR1s: the clean-up must run once, with no
            # handshake on top of it.
            ended = threading.Event()

            def keep_signalling():
                while not ended.is_set():
                    daemon.signal(signal.SIGUSR1)
                    time.sleep(0.001)
            flood = threading.Thread(target=keep_signalling, daemon=True)
            flood.start()
            try:
                time.sleep(0.2)
                daemon.signal(signal.SIGTERM)
                # Waits for the end without reaping, so that the PID can't be
                # handed to another process while the flood still aims at it.
                wait_until(lambda: os.waitid(os.P_PID, daemon.pid,
                                             os.WEXITED | os.WNOWAIT | os.WNOHANG),
                           what='the end after SIGTERM')
            finally:
                ended.set()
                flood.join()
            status, out, err = daemon.finish()

            self.assertEqual(status, 1, err)
            self.assertIsNone(box.read_pid_file())
            recording = daemon.recording()
            self.assertEqual(touch_ops(recording), ['destroy', 'close'])
            self.assertTrue(all(op['result'] >= 0 for op in recording.event_writes()))
            lines = out.split('\n')
            after_start = lines[lines.index('pannel initialized') + 1:]
            self.assertEqual(after_start[-1], '')  # nothing left half-printed
            for line in after_start[:-1]:
                self.assertTrue(OUTPUT_LINE.fullmatch(line), line)
            for line in err.splitlines():
                self.assertTrue(MISMATCH.fullmatch(line), line)
            received = panel.received_bytes()
            whole = len(received) // 8
            self.assertEqual(received, HANDSHAKE * whole + HANDSHAKE[:len(received) % 8],
                             'passes in order, the last one perhaps cut short')

    @staticmethod
    def wait_for_quiet_line(panel):
        """Waits until the daemon has written nothing for 150 ms."""
        last = [len(panel.received_bytes()), time.monotonic()]

        def quiet():
            count = len(panel.received_bytes())
            if count != last[0]:
                last[:] = [count, time.monotonic()]
            return time.monotonic() - last[1] > 0.15

        wait_until(quiet, what='the handshakes to end')


if __name__ == '__main__':
    unittest.main()
