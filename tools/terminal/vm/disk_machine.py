"""A machine of the bed that boots a whole disk as a PC does: qemu's BIOS
reads the disk's boot loader, which starts the disk's own kernel; qemu is
given no kernel.  The serial lines, QMP and, when the disk's system has
the bed's console on its first serial port, the console protocol are the
bed's Machine's (machine.py).

    from terminal.vm import disk_machine
    with disk_machine.DiskMachine('i386', disk, work_dir, serial1=panel.path,
                                  qemu_args=['-device', 'VGA']) as machine:
        machine.start()                 # or boot(), with the bed's console
        machine.qmp('screendump', filename=path)
"""

import types

from .machine import Machine


class DiskMachine(Machine):
    """One qemu run booting disk (a raw image) on its first IDE channel,
    as `qemu-system-i386 -drive file=DISK` does.  snapshot: the guest's
    writes last as long as the run and never reach the file."""

    def __init__(self, arch, disk, work_dir, snapshot=True, **machine_args):
        drive = 'file=%s,format=raw%s' % (disk, ',snapshot=on' if snapshot else '')
        machine_args['qemu_args'] = ['-drive', drive, *machine_args.get('qemu_args', ())]
        super().__init__(types.SimpleNamespace(arch=arch), work_dir, **machine_args)
        self.disk = disk

    def boot_arguments(self):
        return []
