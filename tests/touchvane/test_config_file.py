"""/etc/touchvane.conf as the running daemon creates and reads it (the
reading rules in detail are unit-tested beside the reader)."""

import os
import unittest

import harness
from harness import Sandbox, configuration_dump


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


class DefaultFileTest(unittest.TestCase):

    def test_created_byte_for_byte_with_default_mode(self):
        with Sandbox() as box:
            self.assertIsNone(box.read_config())
            daemon = box.start(['-f', '-s', '/nonexistent/panel'])
            out = daemon.wait_output('start the daemon again\n')
            data = box.read_config()
            self.assertEqual(data, harness.DEFAULT_CONFIG.encode())
            self.assertEqual((len(data), data.count(b'\n')), (622, 26))
            self.assertEqual(os.stat(box.config_path).st_mode & 0o777, 0o666 & ~current_umask())
            self.assertIn(configuration_dump(serial_device='/nonexistent/panel'), out)


class ReadingTest(unittest.TestCase):

    def test_values_as_the_dump_shows_them(self):
        long_piece = 'a' * 1023  # the reader's line buffer: the rest is a line of its own
        cases = [
            ('serial_device=/dev/first\n'
             'serial_device=/nonexistent/panel\r\n'  # the carriage return ends the line too
             'uinput_device=\n'
             'rightclick_enable=12abc\n'
             'rightclick_duration=abc\n'
             'rightclick_range=-7\n'
             'direction=5\n'
             + long_piece + 'direction=3\n'
             ' psmouse=1\n'
             'PSMOUSE=1\n'
             'xmin =100\n'
             'xmin=-20\n'
             'XMAX=5\n'
             'ymin=30x\n'
             'ymax=99999\n'
             'direction_extra=7\n',
             dict(serial_device='/nonexistent/panel', uinput_device='', rightclick_enable=12,
                  rightclick_duration=0, rightclick_range=-7, direction=3, xmin=-20, ymin=30,
                  ymax=99999)),
            # Calibration keys mean nothing to the settings pass and the
            # other way round; a last line without its line feed counts.
            ('xmin=1\ndirection=2\nserial_device=/nonexistent/last',
             dict(serial_device='/nonexistent/last', direction=2, xmin=1)),
        ]
        for content, values in cases:
            with self.subTest(values=values), Sandbox() as box:
                box.write_config(content)
                daemon = box.start(['-f'])
                out = daemon.wait_output('to appear\n')
                self.assertEqual(out, 'touchvane v0.4 \n' + configuration_dump(**values)
                                 + 'Serial device %s does not exist\n' % values['serial_device']
                                 + 'Please configure /etc/touchvane.conf and start the daemon again\n'
                                 + 'Waiting for serial_device=%s to appear\n' % values['serial_device'])
                self.assertEqual(box.read_config(), content.encode())


if __name__ == '__main__':
    unittest.main()
