"""The bed's Machine on a Debian root with systemd as PID 1 (a disk made by
tools/terminal/root/debian_root.py), booted the way its boot loader would:
Debian's kernel and initramfs from the disk's /boot, the root found by its
label.  The console protocol is the bed's (vm.Machine.run); the guest's
end of it is the root's tt-console.service on ttyS0.

    from terminal.root import debian_root
    from terminal.vm import systemd_guest
    root = debian_root.build('amd64', out_dir)
    with systemd_guest.SystemdMachine(root, work_dir, serial1=panel.path) as machine:
        machine.boot()
        machine.output('systemctl is-system-running --wait')
        machine.reboot()          # a reboot of the guest, in the same qemu
        machine.journal('-u touchvane')

Reboots stay in one qemu run, so the disk's writes are kept across them
even with snapshot (the default: the disk on the host is left as it was,
what the guest writes lives as long as the qemu run).  With
snapshot=False the guest writes to root.image itself; copy() makes a disk
of one's own first.
"""

import subprocess
import time

from . import vm


def copy(root, path):
    """A sparse copy of root's disk at path, for a machine that keeps its
    writes after qemu ends (snapshot=False, disk=path)."""
    subprocess.run(['cp', '--sparse=always', root.image, path], check=True)
    return path


class SystemdMachine(vm.Machine):
    def __init__(self, root, work_dir, serial1=None, serial2=None, memory_mb=512, cmdline='',
                 qemu_args=(), snapshot=True, disk=None):
        kernel = vm.Kernel(root.arch, root.version, root.kernel_package, root.directory, None)
        drive = 'file=%s,if=virtio,format=raw%s' % (disk or root.image,
                                                    ',snapshot=on' if snapshot else '')
        super().__init__(kernel, work_dir, serial1=serial1, serial2=serial2, initrd=root.initrd,
                         cmdline=' '.join(filter(None, [root.cmdline, cmdline])),
                         memory_mb=memory_mb, qemu_args=['-drive', drive, *qemu_args])
        self.boots = 0

    def command_line(self):
        # A reboot of the guest restarts the same qemu run, with its disk.
        return [a for a in super().command_line() if a != '-no-reboot']

    def boot(self, timeout=300):
        seconds = super().boot(timeout)
        self.boots = 1
        return seconds

    def reboot(self, timeout=300):
        """Reboots the guest through systemd and waits for the console of the
        next boot; gives the seconds from the request to the console."""
        start = len(self.console.text)
        began = time.monotonic()
        self._soon('reboot')
        at = self.console.wait_for('TT-VM-READY\n', start, timeout)
        if at < 0:
            raise vm.BedError('the guest did not come back in %ds; console:\n%s'
                              % (timeout, self.console.text[start:][-4000:]))
        self.read_from = at + len('TT-VM-READY\n')
        self.boots += 1
        return time.monotonic() - began

    def poweroff(self, timeout=300):
        """Shuts the guest down through systemd; waits for qemu to end."""
        self._soon('poweroff')
        self.process.wait(timeout)

    def _soon(self, verb):
        # A moment after the console's answer: the shutdown ends the console.
        self.output('(sleep 1; systemctl %s) >/dev/null 2>&1 &' % verb)

    def journal(self, arguments='', timeout=60):
        """journalctl's lines of this boot (with arguments added)."""
        return self.output('journalctl -b --no-pager -o short-monotonic %s' % arguments, timeout)

    def uptime(self):
        return float(self.output('cat /proc/uptime').split()[0])
