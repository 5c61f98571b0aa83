"""One qemu run of the bed: the command line (Debian's kernel with an
initramfs, the serial lines, QMP), the guest's console and its command
protocol (see vm.py), and qemu's PS/2 mouse through QMP."""

import base64
import os
import secrets
import shutil
import subprocess
import threading
import time

from .bed import BedError, qemu_binary
from .console import Console
from .qmp import Qmp

BASE_CMDLINE = 'console=ttyS0 loglevel=1 panic=-1 i8042.nomux=1'


def qemu_missing(arch):
    """Why qemu cannot run for arch here, or None when it can."""
    binary = shutil.which(qemu_binary(arch))
    if not binary:
        return '%s is not installed' % qemu_binary(arch)
    try:
        subprocess.run([binary, '-accel', 'tcg', '-M', 'none', '-display', 'none',
                        '-nodefaults', '-S', '-qmp', 'stdio'], timeout=60,
                       input='{"execute": "qmp_capabilities"}\n{"execute": "quit"}\n',
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True, text=True)
    except (OSError, subprocess.SubprocessError) as error:
        return '%s does not start: %s' % (binary, error)
    return None


class Machine:
    """One qemu run of the bed (see the module's comment).  work_dir holds
    the initramfs (work_dir/initrd unless initrd is given), QMP's socket
    and qemu's standard error (qemu.log)."""

    def __init__(self, kernel, work_dir, serial1=None, initrd=None, cmdline='',
                 memory_mb=256, qemu_args=(), interactive=False, serial2=None, accel='tcg'):
        self.kernel = kernel
        self.work_dir = work_dir
        self.initrd = initrd or os.path.join(work_dir, 'initrd')
        self.qmp_path = os.path.join(work_dir, 'qmp.sock')
        self.log_path = os.path.join(work_dir, 'qemu.log')
        self.serial1 = serial1
        self.serial2 = serial2
        self.cmdline = ' '.join(filter(None, [BASE_CMDLINE, cmdline,
                                              'tt.shell' if interactive else '']))
        self.memory_mb = memory_mb
        self.accel = accel  # 'kvm' only where kvm.missing() found nothing
        self.qemu_args = list(qemu_args)
        self.interactive = interactive
        self.process = None
        self.console = None
        self.monitor = Qmp(self.qmp_path)
        self.boot_seconds = None
        self.lock = threading.Lock()

    def boot_arguments(self):
        """What qemu boots: the kernel with the initramfs and its command line."""
        return ['-kernel', self.kernel.vmlinuz, '-initrd', self.initrd, '-append', self.cmdline]

    def command_line(self):
        args = [qemu_binary(self.kernel.arch), '-accel', self.accel, '-M', 'pc',
                '-m', str(self.memory_mb), '-nodefaults', '-no-user-config', '-display', 'none',
                '-no-reboot', *self.boot_arguments(),
                '-serial', 'mon:stdio' if self.interactive else 'stdio']
        lines = [self.serial1] if self.serial2 is None else [self.serial1, self.serial2]
        for number, line in enumerate(lines, 1):
            name = 'serial%d' % number
            if line is None:
                args += ['-serial', 'null']
            elif line.startswith('socket:'):
                args += ['-chardev', 'socket,id=%s,path=%s,server=on,wait=off'
                         % (name, line[len('socket:'):]), '-serial', 'chardev:' + name]
            else:
                args += ['-chardev', 'serial,id=%s,path=%s' % (name, line),
                         '-serial', 'chardev:' + name]
        args += ['-qmp', 'unix:%s,server=on,wait=off' % self.qmp_path]
        return args + self.qemu_args

    def start(self):
        if os.path.exists(self.qmp_path):
            os.unlink(self.qmp_path)
        log = open(self.log_path, 'w')
        if self.interactive:
            self.process = subprocess.Popen(self.command_line(), stderr=log)
        else:
            self.process = subprocess.Popen(self.command_line(), stdin=subprocess.PIPE,
                                            stdout=subprocess.PIPE, stderr=log)
            self.console = Console(self.process.stdout)
        log.close()
        self.started = time.monotonic()

    def boot(self, timeout=180):
        """Starts qemu and waits for the guest's shell; gives the seconds it took."""
        if self.process is None:
            self.start()
        if self.console.wait_for('TT-VM-READY\n', 0, timeout) < 0:
            self.close()
            raise BedError('the guest did not come up in %ds; console:\n%s\nqemu:\n%s'
                           % (timeout, self.console.text[-4000:], self.qemu_log()))
        self.boot_seconds = time.monotonic() - self.started
        self.read_from = self.console.text.index('TT-VM-READY\n') + len('TT-VM-READY\n')
        return self.boot_seconds

    def qemu_log(self):
        try:
            with open(self.log_path) as f:
                return f.read()
        except OSError:
            return ''

    def run(self, command, timeout=60, check=False):
        """Runs one shell line in the guest: (status, output)."""
        if '\n' in command:
            raise ValueError('one line at a time')
        with self.lock:
            token = secrets.token_hex(6)
            marker = '@@%s ' % token
            start = len(self.console.text)
            self.process.stdin.write(('%s %s\n' % (token, command)).encode())
            self.process.stdin.flush()
            at = self.console.wait_for(marker, start, timeout)
            if at < 0:
                raise BedError('guest command timed out after %ds: %s\nconsole:\n%s'
                               % (timeout, command, self.console.text[start:][-4000:]))
            end = self.console.wait_for('\n', at, timeout)
            status = int(self.console.text[at + len(marker):end])
            output = self.console.text[start:at]
        if check and status != 0:
            raise BedError('guest command failed (%d): %s\n%s' % (status, command, output))
        return status, output

    def output(self, command, timeout=60):
        """The output of a guest command that must succeed."""
        return self.run(command, timeout, check=True)[1]

    def write_file(self, guest_path, data, mode=0o644):
        if isinstance(data, str):
            data = data.encode()
        encoded = base64.b64encode(data).decode()
        self.output(': > %s' % guest_path)
        for i in range(0, len(encoded), 3000):
            self.output('echo %s | base64 -d >> %s' % (encoded[i:i + 3000], guest_path))
        self.output('chmod %o %s' % (mode, guest_path))

    def read_file(self, guest_path):
        return self.output('cat %s' % guest_path)

    def qmp(self, execute, timeout=30, **arguments):
        """One QMP command; gives its "return" value."""
        return self.monitor.command(execute, timeout, **arguments)

    def mouse(self, dx=0, dy=0, buttons=None):
        """Moves and clicks qemu's PS/2 mouse: buttons maps 'left', 'middle'
        or 'right' to pressed (True) or released (False)."""
        events = []
        for axis, value in (('x', dx), ('y', dy)):
            if value:
                events.append({'type': 'rel', 'data': {'axis': axis, 'value': value}})
        for button, down in (buttons or {}).items():
            events.append({'type': 'btn', 'data': {'button': button, 'down': down}})
        self.qmp('input-send-event', events=events)

    def close(self):
        self.monitor.close()
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
        if self.process is not None:
            self.process.wait()
            for stream in (self.process.stdin, self.process.stdout):
                if stream:
                    stream.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
