"""A few power cuts of the power-cut campaign (power_cut.py; the target
power-cut-campaign runs 30): one while a settings edit replaces its file,
one while the terminal boots.  After each, the root is as built, the
settings area needs no repair and holds a whole file, and the next boot
comes up to the remote desktop with those settings."""

import sys
import time
import unittest

from terminal.vm import vm


class PowerCut(unittest.TestCase):
    def test_cuts_during_an_edit_and_during_the_boot(self):
        problem = vm.qemu_missing('i386')
        if problem:
            self.skipTest('qemu cannot run here: ' + problem)
        import power_cut
        seed = int(time.time())
        print('\npower cut: seed %d' % seed, file=sys.stderr)
        campaign = power_cut.Campaign(seed)
        try:
            results = campaign.run(2, ['edit', 'boot'])
        finally:
            campaign.close()
        self.assertEqual([phase for phase, _ in results], ['edit', 'boot'])


if __name__ == '__main__':
    unittest.main()
