"""The power cut at the wall, again and again: the terminal's image booted
in qemu as test_image.py boots it, and qemu ended by `quit` over QMP (no
shutdown, the disk's writes cut wherever they were) at a random moment of
one of these phases:

    boot       while the system comes up
    idle       the desktop on the screen, nothing happening
    tap        a finger on the panel
    touchcal   the calibration confirmed: touchcal writing the daemon's
               file and restarting the daemon
    edit       touchterm-set replacing the remote desktop's settings, one
               edit after another

After each cut, from the host: the root partition is byte for byte as
built; the settings area, its journal replayed as the next mount would,
needs no repair (e2fsck -fn); each settings file is whole, either the text
it had or one that was being written.  Then the next boot comes up to the
remote desktop, with the settings the last cut left.

    python3 power_cut.py [--cuts N] [--seed S] [--phases boot,idle,...]

(with the environment CTest gives the image's tests; the target
power-cut-campaign runs 30 cuts).  test_power_cut.py runs a few in the
default test run.
"""

import argparse
import os
import random
import re
import secrets
import shutil
import subprocess
import sys
import tempfile
import time

import test_image as ti
from terminal.vm import disk_machine, kvm, user_net
from testbed import touchvane
from touchcal.harness import panel_reading

PHASES = ['boot', 'idle', 'tap', 'touchcal', 'edit']
SETTINGS_FILES = ('touchvane.conf', 'remote-desktop.conf')
# touchcal's confirmation: the panel mounted another way round, as test_09.
DIRECTION, EDGES = 5, (180, 1890, 260, 1990)
CALIBRATION_KEYS = ('direction', 'xmin', 'xmax', 'ymin', 'ymax')


class Failure(AssertionError):
    pass


def settings_on_disk(disk, work):
    """The settings area after the cut, as the next mount finds it: its
    journal replayed (on a copy), then checked; gives {name: text}."""
    offset, size = ti.image.partitions(disk)[1]
    copy = os.path.join(work, 'settings-after-cut.img')
    with open(disk, 'rb') as f, open(copy, 'wb') as out:
        f.seek(offset)
        out.write(f.read(size))
    replay = subprocess.run(['e2fsck', '-E', 'journal_only', '-y', copy],
                            capture_output=True, text=True)
    if replay.returncode not in (0, 1):
        raise Failure('the journal replay failed (%d): %s' % (replay.returncode, replay.stdout))
    check = subprocess.run(['e2fsck', '-fn', copy], capture_output=True, text=True)
    if check.returncode != 0:
        raise Failure('the settings area needs repair:\n%s%s' % (check.stdout, check.stderr))
    files = {}
    for name in SETTINGS_FILES:
        out = subprocess.run(['debugfs', '-R', 'cat /' + name, copy], capture_output=True)
        files[name] = out.stdout.decode()
    return files


def calibration_of(text):
    return dict(re.findall(r'(?m)^(direction|xmin|xmax|ymin|ymax)=(-?\d+)$', text))


def other_lines(text):
    return [line for line in text.splitlines() if not re.match(r'(%s)=' % '|'.join(
        CALIBRATION_KEYS), line)]


class Campaign:
    def __init__(self, seed, log=sys.stderr):
        self.random = random.Random(seed)
        self.log = log
        self.work = tempfile.mkdtemp(prefix='touchterm-power-cut-')
        ti.work = self.work
        subprocess.run(['bash', os.path.join(ti.SOURCE_DIR, 'scripts', 'package.sh'), 'i386'],
                       check=True, stdout=subprocess.DEVNULL)
        self.disk = ti.build_image(os.path.join(self.work, 'terminal.img'))
        self.root = ti.image.partitions(self.disk)[0]
        self.root_digest = ti.partition_digest(self.disk, self.root)
        self.box = touchvane.Sandbox()
        self.panel = self.box.panel('--mouse', '00')
        self.server = ti.desktop_server(self.work)
        self.network = user_net.qemu_args('ne2k_pci', {ti.SERVER_ADDRESS:
                                                       ('127.0.0.1', self.server.port)})
        self.accel = 'tcg' if kvm.missing() else 'kvm'
        self.expected = settings_on_disk(self.disk, self.work)
        self.results = []

    def close(self):
        self.server.stop()
        self.box.close()
        shutil.rmtree(self.work, ignore_errors=True)

    def start(self):
        machine = disk_machine.DiskMachine(
            'i386', self.disk, self.work, snapshot=False, serial1=self.panel.path,
            memory_mb=512, accel=self.accel,
            qemu_args=['-device', 'VGA,xres=%d,yres=%d' % ti.SCREEN, *self.network])
        machine.start()
        ti.machine = machine
        return machine

    def up(self, machine):
        """Boots to the desktop; the settings there are the ones expected."""
        machine.boot(timeout=300)
        ti.wait_for_desktop(300, self.server.picture())
        for name, text in self.expected.items():
            found = machine.read_file('/etc/touchterm/' + name).replace('\r', '')
            if found != text:
                raise Failure('%s after the boot is not what the disk held:\n%s\nit held:\n%s\n%s'
                              % (name, found, text, machine.run(
                                  'grep touchterm /proc/mounts; SYSTEMD_COLORS=0 journalctl -b '
                                  '--no-pager | grep -iE "touchterm.mount|fsck|sda2"')[1]))

    def send(self, machine, command):
        """A console command that is not waited for."""
        machine.process.stdin.write(('%s %s\n' % (secrets.token_hex(6), command)).encode())
        machine.process.stdin.flush()

    def cut(self, phase, machine):
        """Runs the phase and cuts the power at a random moment of it; gives
        what each file may hold afterwards, beyond its text before."""
        may = {name: [text] for name, text in self.expected.items()}
        if phase == 'boot':
            time.sleep(self.random.uniform(1, 40))
        elif phase == 'idle':
            time.sleep(self.random.uniform(0, 5))
        elif phase == 'tap':
            a, b = self.random.randint(200, 1800), self.random.randint(300, 1900)
            self.panel.cmd('touch-ab %d %d' % (a, b))
            time.sleep(self.random.uniform(0, 0.6))
        elif phase == 'edit':
            names = ['cut%d-%d' % (len(self.results), i) for i in range(20)]
            self.send(machine, '; '.join('touchterm-set remote-desktop.conf user=%s' % n
                                         for n in names))
            time.sleep(self.random.uniform(0, 2))
            old = self.expected['remote-desktop.conf']
            may['remote-desktop.conf'] += [re.sub(r'(?m)^user=.*$', 'user=' + n, old)
                                           for n in names]
        elif phase == 'touchcal':
            self.confirm_a_calibration(machine)
            time.sleep(self.random.uniform(0, 2))
            may['touchvane.conf'].append('a new calibration')
        machine.qmp('quit')
        machine.process.wait(30)
        machine.close()
        if phase == 'tap':
            self.panel.cmd('release-ab 1000 1000')
        return may

    def confirm_a_calibration(self, machine):
        """touchcal started on the kiosk's display, each target it names
        touched as the panel of DIRECTION and EDGES gives it, up to the
        confirmation's lift."""
        machine.output('(DISPLAY=:0 XAUTHORITY=/run/touchterm/Xauthority touchcal '
                       '> /tmp/touchcal.out 2>&1 &) > /dev/null 2>&1')
        touched = 0
        last_touch = float('inf')
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            out = machine.run('cat /tmp/touchcal.out')[1]
            targets = re.findall(r'touch the target at (\d+),(\d+)', out)
            # A target named anew is touched; one touched 10 s ago without
            # an answer again (a packet the daemon dropped as damaged).
            if len(targets) > touched or time.monotonic() > last_touch + 10:
                touched = len(targets)
                spot = tuple(int(v) for v in targets[-1])
                a, b = panel_reading(spot, DIRECTION, EDGES, ti.SCREEN)
                a += self.random.randint(-2, 2)
                b += self.random.randint(-2, 2)
                time.sleep(0.3)
                self.panel.cmd('touch-ab %d %d' % (a, b))
                self.panel.cmd('release-ab %d %d' % (a, b))
                last_touch = time.monotonic()
            if 'confirmed: waiting for the finger to lift' in out:
                return
            time.sleep(0.2)
        raise Failure('touchcal did not take the calibration:\n%s' % out)

    def judge(self, may):
        if ti.partition_digest(self.disk, self.root) != self.root_digest:
            raise Failure('the root partition changed')
        found = settings_on_disk(self.disk, self.work)
        for name, text in found.items():
            if text in may[name]:
                continue
            old = self.expected[name]
            if ('a new calibration' in may[name] and other_lines(text) == other_lines(old)
                    and calibration_of(text).get('direction') == str(DIRECTION)
                    and len(calibration_of(text)) == len(CALIBRATION_KEYS)):
                continue
            raise Failure('%s after the cut is neither the old nor a new text:\n%s' % (name, text))
        changed = [n for n in found if found[n] != self.expected[n]]
        self.expected = found
        return changed

    def run(self, cuts, phases):
        for n in range(cuts):
            phase = phases[n % len(phases)]
            started = time.monotonic()
            machine = self.start()
            try:
                if phase != 'boot':
                    self.up(machine)
                may = self.cut(phase, machine)
            except BaseException:
                machine.close()
                raise
            changed = self.judge(may)
            self.results.append((phase, changed))
            print('power cut %d of %d (%s): root unchanged, settings area clean%s, %.0f s'
                  % (n + 1, cuts, phase, ', new ' + ', '.join(changed) if changed else '',
                     time.monotonic() - started), file=self.log, flush=True)
        # The last cut too is followed by a boot to the desktop.
        machine = self.start()
        try:
            self.up(machine)
        finally:
            machine.close()
        return self.results


def main(argv):
    parser = argparse.ArgumentParser(description='Power cuts at random moments.')
    parser.add_argument('--cuts', type=int, default=30)
    parser.add_argument('--seed', type=int, default=int(time.time()))
    parser.add_argument('--phases', default=','.join(PHASES))
    args = parser.parse_args(argv[1:])
    phases = args.phases.split(',')
    if any(p not in PHASES for p in phases):
        parser.error('phases are among ' + ', '.join(PHASES))
    print('power-cut campaign: %d cuts, seed %d' % (args.cuts, args.seed), file=sys.stderr)
    campaign = Campaign(args.seed)
    try:
        results = campaign.run(args.cuts, phases)
    finally:
        campaign.close()
    print('power-cut campaign: %d cuts, every one followed by a boot to the desktop with the '
          'settings the disk held, a clean settings area and the root as built'
          % len(results), file=sys.stderr)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
