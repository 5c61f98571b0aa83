"""The whole terminal in one virtual machine, for the road of one touch:
panel-sim on the host -> the guest's /dev/ttyS1 -> touchvane -> uinput ->
evdev -> the X server on :0 -> glassview -> RFB on the loopback -> Xvnc :1.

    from terminal.road import road
    with road.Terminal(source_dir, build_dir, work_dir, panel_pty) as terminal:
        terminal.up()           # boot, then terminal-up.sh in the guest
        ...                     # play gestures into panel-sim on panel_pty
        terminal.machine.output('DISPLAY=:0 xdotool type hello')

The guest's root is a Debian system built by make-root.sh (cached in
BUILD_DIR/road), shared over 9p and made the root by the bed's initramfs
(vm.Initramfs.switch_to_share).  The source tree, with the build trees in
it, is shared read-only at its host path, so the guest runs the build
tree's own touchvane and glassview (built against the same Debian release).
WORK_DIR is shared writable at /road: the terminal's logs and the checks'
pictures land there.  The guest has no network device; its loopback
carries RFB.
"""

import os
import subprocess
import time

from ..vm import vm

HERE = os.path.dirname(os.path.abspath(__file__))

# The 9p stack and the overlay for the root; uinput for the daemon's
# pointer, evdev for the X server's view of it.
MODULES = ['virtio_pci', '9pnet_virtio', '9p', 'overlay', 'uinput', 'evdev']
MEMORY_MB = 768
# The X server's screen and the remote desktop, as terminal-up.sh sets them.
SCREEN = (1024, 768)
DESKTOP = (800, 600)


def build_root(build_dir):
    """The guest's root directory, built on first use (about a minute of
    downloads and unpacking) and kept for later runs."""
    out = os.path.join(build_dir, 'road')
    subprocess.run(['bash', os.path.join(HERE, 'make-root.sh'), out], check=True)
    return os.path.join(out, 'root')


def screen_position(panel_x, panel_y, calibration):
    """Where the X server puts the pointer for a panel position: the axis
    range min..max of the device is spread over the screen's pixels, as its
    input core scales absolute axes (max + 1 - min units per screen)."""
    def scale(value, low, high, pixels):
        return int((value - low) * pixels / (high + 1 - low))
    return (scale(panel_x, calibration['xmin'], calibration['xmax'], SCREEN[0]),
            scale(panel_y, calibration['ymin'], calibration['ymax'], SCREEN[1]))


# As terminal-up.sh writes /etc/touchvane.conf.
CALIBRATION = dict(xmin=0, xmax=2047, ymin=143, ymax=2190)


class Terminal:
    """One run of the terminal: the panel simulator, the machine and the
    programs in it."""

    def __init__(self, source_dir, build_dir, work_dir, panel_path, interactive=False):
        self.source_dir = os.path.abspath(source_dir)
        self.build_dir = os.path.abspath(build_dir)
        self.work_dir = os.path.abspath(work_dir)
        self.panel_path = panel_path
        self.interactive = interactive
        self.machine = None
        self.node = None
        self.origin = None

    def new_machine(self):
        os.makedirs(self.work_dir, exist_ok=True)
        root = build_root(self.build_dir)
        kernel = vm.fetch_kernel('amd64', vm.default_cache(self.source_dir))
        image = vm.Initramfs(kernel)
        image.add_modules(MODULES)
        image.switch_to_share('root')
        image.add_init_lines([
            # The console at the UART's top speed: the checks read a good
            # deal through it, and the clock exchange wants short trips.
            'stty -F /dev/ttyS0 115200',
            'mkdir -p %s /road' % self.source_dir,
            'mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144,ro source %s'
            % self.source_dir,
            'mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 work /road',
            'busybox ip link set lo up',
        ])
        image.write(os.path.join(self.work_dir, 'initrd'))
        share = 'local,path=%s,mount_tag=%s,security_model=none%s'
        qemu_args = ['-virtfs', share % (root, 'root', ',readonly=on'),
                     '-virtfs', share % (self.source_dir, 'source', ',readonly=on'),
                     '-virtfs', share % (self.work_dir, 'work', '')]
        return vm.Machine(kernel, self.work_dir, serial1=self.panel_path, memory_mb=MEMORY_MB,
                          qemu_args=qemu_args, interactive=self.interactive)

    def boot(self, timeout=300):
        """Prepares the machine and boots it; gives the seconds each took."""
        started = time.monotonic()
        self.machine = self.new_machine()
        prepared = time.monotonic() - started
        return prepared, self.machine.boot(timeout)

    def up(self, timeout=300):
        """Boots and brings the terminal up; gives the seconds that preparing
        the machine (root, kernel, initramfs), booting and starting the
        terminal took."""
        started = time.monotonic()
        prepared, boot = self.boot(timeout)
        script = os.path.join(HERE, 'terminal-up.sh')
        status, out = self.machine.run('sh %s %s /road/logs' % (script, self.build_dir), timeout)
        line = [w for w in out.splitlines() if w.startswith('terminal-up ')]
        if status != 0 or not line:
            raise vm.BedError('the terminal did not come up:\n%s\n%s' % (out, self.logs()))
        words = line[0].split()
        self.node, self.origin = words[1], (int(words[2]), int(words[3]))
        return prepared, boot, time.monotonic() - started - prepared - boot

    def logs(self):
        """The tails of the terminal's logs, for a failure's message."""
        text = []
        directory = os.path.join(self.work_dir, 'logs')
        for name in sorted(os.listdir(directory)) if os.path.isdir(directory) else []:
            with open(os.path.join(directory, name), errors='replace') as f:
                text.append('--- %s\n%s' % (name, ''.join(f.readlines()[-15:])))
        return '\n'.join(text)

    def close(self):
        if self.machine:
            self.machine.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def clock_offset(machine, probe, rounds=30):
    """The guest's CLOCK_MONOTONIC minus the host's, in nanoseconds, and the
    shortest round trip it was taken from: one byte to the guest over the
    console and one back, the guest's time of arrival set against the
    middle of the trip (so the error is at most half the trip)."""
    with machine.lock:
        token = 'clock%d' % time.monotonic_ns()
        start = len(machine.console.text)
        machine.process.stdin.write(('%s %s clock %d </dev/console\n'
                                     % (token, probe, rounds)).encode())
        machine.process.stdin.flush()
        at = machine.console.wait_for('clock-ready\n', start, 60)
        if at < 0:
            raise vm.BedError('road-probe clock did not start')
        seen = at + len('clock-ready\n')
        trips = []
        for _ in range(rounds):
            sent = time.monotonic_ns()
            machine.process.stdin.write(b'p')
            machine.process.stdin.flush()
            seen = machine.console.wait_for('a', seen, 10)
            if seen < 0:
                raise vm.BedError('road-probe clock stopped answering')
            trips.append((sent, time.monotonic_ns()))
            seen += 1
        end = machine.console.wait_for('@@%s ' % token, seen, 60)
        line = [w for w in machine.console.text[seen:end].splitlines() if w.startswith('clock ')]
    guest = [int(t) for t in line[0].split()[1:]]
    best = min(range(rounds), key=lambda i: trips[i][1] - trips[i][0])
    sent, back = trips[best]
    return guest[best] - (sent + back) // 2, back - sent
