"""The panel handshake of the unchanged daemon against the panel simulator:
the eight command bytes, their pauses, wrong and missing answers."""

import signal
import time
import unittest

import harness
from harness import Sandbox

HANDSHAKE = bytes([0xF5, 0xF3, 0x0A, 0xF3, 0x64, 0xF3, 0xC8, 0xF4])
GIVE_UP = 'error: failed to initialize panel\n'


def mismatch(byte):
    return 'panel initialization failed: 0x%02X != 0xFA\n' % byte


def destroyed(recording):
    return [i[0] for i in recording.ioctls()].count('UI_DEV_DESTROY') == 1


class HandshakeTest(unittest.TestCase):

    def test_acknowledged_pass_pauses_before_every_byte(self):
        with Sandbox() as box:
            panel = box.panel()
            daemon = box.start(['-f', '-s', panel.path])
            daemon.wait_output('pannel initialized\n')
            self.assertEqual(panel.received_bytes(), HANDSHAKE)
            self.assertEqual(daemon.errors(), '')
            # The daemon sleeps between reading an answer and writing the next
            # byte, so each byte comes at least 10 ms after the last answer.
            # The simulator stamps an answer before writing it and a byte
            # after reading it, so a busy machine only makes the gap longer.
            log = panel.log()
            sent = [int(w[1]) for w in log if w[0] == 'rx']
            answered = [int(w[1]) for w in log if w[0] == 'ans']
            for before, after in zip(answered, sent[1:]):
                self.assertGreaterEqual(after - before, 10_000_000)
            self.assertGreaterEqual(sent[-1] - sent[0], 70_000_000)

    def test_wrong_answer_costs_one_line_and_the_pass_goes_on(self):
        with Sandbox() as box:
            panel = box.panel()
            panel.cmd('reply-next fa fa 0b fa fa fa fa 81')
            daemon = box.start(['-f', '-s', panel.path])
            daemon.wait_output('pannel initialized\n')
            self.assertEqual(daemon.errors(), mismatch(0x0B) + mismatch(0x81))
            self.assertEqual(panel.received_bytes(), HANDSHAKE * 2)

    def test_ten_failed_passes_end_the_daemon_with_clean_up(self):
        # At start-up, and in a handshake for SIGUSR1 after a good start; a
        # panel that went silent then fails its passes too, each missing
        # answer told as the byte an empty read leaves.
        for when, reply, told in (('start-up', 'fe', 0xFE), ('SIGUSR1', 'fe', 0xFE),
                                  ('SIGUSR1', 'silent', 0x00)):
            with self.subTest(when=when, reply=reply), Sandbox() as box:
                panel = box.panel()
                if when == 'start-up':
                    panel.cmd('reply ' + reply)
                daemon = box.start(['-f', '-s', panel.path])
                if when == 'SIGUSR1':
                    daemon.wait_output('pannel initialized\n')
                    panel.cmd('reply ' + reply)
                    daemon.signal(signal.SIGUSR1)
                status, out, err = daemon.finish(timeout=30)
                self.assertEqual(status, 255)
                self.assertEqual(err, mismatch(told) * 80 + GIVE_UP)
                self.assertEqual(panel.received_bytes(), HANDSHAKE * (10 if when == 'start-up' else 11))
                self.assertEqual('pannel initialized' in out, when == 'SIGUSR1')
                self.assertIsNone(box.read_pid_file())
                self.assertTrue(destroyed(daemon.recording()))

    def test_a_termination_signal_ends_a_wait_for_an_answer(self):
        # Both in the start-up handshake, which tries a silent panel again
        # and again, and in one that SIGUSR1 started; the daemon waits
        # without spinning meanwhile.
        for when in ('start-up', 'SIGUSR1'):
            with self.subTest(when), Sandbox() as box:
                panel = box.panel()
                if when == 'start-up':
                    panel.cmd('reply silent')
                daemon = box.start(['-f', '-s', panel.path])
                if when == 'SIGUSR1':
                    daemon.wait_output('pannel initialized\n')
                    panel.cmd('reply silent')
                    daemon.signal(signal.SIGUSR1)
                waited = 1 if when == 'start-up' else 9  # the first byte of a pass
                panel.wait_rx(waited)
                ticks = harness.cpu_ticks(daemon.pid)
                time.sleep(0.3)
                self.assertLessEqual(harness.cpu_ticks(daemon.pid) - ticks, 2)  # not spinning
                daemon.signal(signal.SIGTERM)
                status, _, err = daemon.finish()
                self.assertEqual(status, 1)
                self.assertNotIn('error', err)
                self.assertIsNone(box.read_pid_file())
                self.assertTrue(destroyed(daemon.recording()))

    def test_port_that_fails_or_ends_during_the_handshake(self):
        # A hung-up pty fails the read, or ends it when the hang-up came
        # before the read began; a plain file has nothing more to read (end
        # of file), which counts as a failure too, rather than a byte.
        failed = 'error reading from serial port: Input/output error\n'
        ended = 'error reading from serial port: end of file\n'
        cases = [('hung-up line', (failed, ended)),
                 ('plain file', (ended,))]
        for what, messages in cases:
            with self.subTest(what), Sandbox() as box:
                if what == 'plain file':
                    port = box.path + '/port'
                    open(port, 'w').close()
                    daemon = box.start(['-f', '-s', port])
                else:
                    panel = box.panel()
                    panel.cmd('reply silent')
                    daemon = box.start(['-f', '-s', panel.path])
                    panel.wait_rx(1)
                    panel.hangup()
                status, _, err = daemon.finish()
                self.assertEqual(status, 1)
                self.assertIn(err, messages)


if __name__ == '__main__':
    unittest.main()
