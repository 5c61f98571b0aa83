"""touchvane as a user gets it: the package built from this tree installed
with dpkg -i on Debian 12 booted with systemd and udev (Debian's kernel, in
qemu), and then the service through boots, reloads, stops, restarts and
faults.  The architecture comes from TT_VM_ARCH (amd64, or i386 on the 686
kernel).

The default configuration uses the i8042 AUX port, which the package's
udev rule binds to serio_raw (qemu's PS/2 mouse answers the panel's
handshake); the last boots use a panel simulator on the guest's ttyS1,
set in /etc/touchvane.conf as a user would.  A figure line per boot goes
to standard error: seconds from the reboot's request to the console and
to the pointer, and the pointer's creation on the guest's clock."""

import os
import re
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from terminal.root import debian_root
from terminal.vm import systemd_guest, vm
from testbed import touchvane  # the panel simulator

SOURCE_DIR = os.environ['SOURCE_DIR']
ARCH = os.environ.get('TT_VM_ARCH', 'amd64')
OUT = os.path.join(SOURCE_DIR, 'build', 'package', 'out')
PID_FILE = '/run/touchvane.pid'
AUX = '/sys/bus/serio/devices/serio1'
# struct input_event: the time stamp is two longs.
EVENT = struct.Struct('<qqHHi' if ARCH == 'amd64' else '<llHHi')


def tap(x, y):
    """A tap's events as evdev gives them."""
    return [(3, 0, x), (3, 1, y), (1, 0x110, 1), (0, 0, 0), (1, 0x110, 0), (0, 0, 0)]


# What systemd says when it reads the PID file too early or takes a
# stranger for the daemon; what the daemon says when it gave up.
NEVER_IN_JOURNAL = ("Can't open PID file", 'not our child', 'failed to initialize panel')


def figure(text):
    print('system %s: %s' % (ARCH, text), file=sys.stderr, flush=True)


class ServiceOnDebian(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        problem = vm.qemu_missing(ARCH)
        if problem:
            raise unittest.SkipTest('qemu cannot run here: ' + problem)
        subprocess.run(['bash', os.path.join(SOURCE_DIR, 'scripts', 'package.sh'), ARCH],
                       check=True, stdout=subprocess.DEVNULL)
        version = subprocess.run(['dpkg-parsechangelog', '-l',
                                  os.path.join(SOURCE_DIR, 'debian', 'changelog'), '-S',
                                  'Version'], check=True, text=True,
                                 stdout=subprocess.PIPE).stdout.strip()
        cls.deb = os.path.join(OUT, 'touchvane_%s_%s.deb' % (version, ARCH))
        cls.root = debian_root.build(ARCH, debian_root.default_out_dir(SOURCE_DIR))

    # --- looking at the guest ---------------------------------------------------------

    def sh(self, line, timeout=60):
        return self.machine.output(line, timeout).strip()

    def pointers(self):
        devices = self.sh('cat /proc/bus/input/devices')
        return [b for b in devices.split('\n\n') if 'Name="touchvane"' in b]

    def state(self):
        return self.machine.run('systemctl is-active touchvane')[1].strip()

    def main_pid(self):
        return int(self.sh('systemctl show -P MainPID touchvane'))

    def wait(self, predicate, what, timeout=90):
        return touchvane.wait_until(predicate, timeout, what=what, interval=0.5)

    def assert_running_with_pointer(self, what, timeout=90):
        """The unit active, systemd's main PID the daemon's and the PID
        file's, and one touch pointer: gives the main PID."""
        try:
            self.wait(lambda: len(self.pointers()) == 1, 'the pointer (%s)' % what, timeout)
        except AssertionError:
            raise AssertionError('no pointer (%s):\n%s\n%s' % (
                what, self.machine.run('systemctl status --no-pager touchvane')[1],
                self.machine.journal('-u touchvane | tail -30')))
        self.assertEqual(self.state(), 'active', what)
        pid = self.main_pid()
        self.assertEqual(self.sh('cat %s' % PID_FILE), str(pid), what)
        self.assertIn('touchvane', self.sh('tr "\\0" " " < /proc/%d/cmdline' % pid), what)
        return pid

    def assert_waiting(self, what):
        """Active, no pointer, the daemon waiting for its port."""
        self.wait(lambda: self.state() == 'active'
                  and 'Waiting for' in self.machine.journal('_PID=%d' % self.main_pid()),
                  'the daemon waiting (%s)' % what)
        self.assertEqual(self.pointers(), [], what)
        return self.main_pid()

    def assert_clean_journal(self, what):
        journal = self.machine.journal()
        for text in NEVER_IN_JOURNAL:
            self.assertNotIn(text, journal, '%s:\n%s' % (what, journal[-3000:]))

    def tap_as_read(self, timeout=90, check=True):
        """A tap on the panel simulator, as a reader of the pointer's event
        device gets it: checked, or with check False, True when it was the
        tap; None when it has not come within timeout."""
        handler = re.search(r'\b(event\d+)\b', self.pointers()[0]).group(1)
        size = EVENT.size
        self.sh('rm -f /tmp/tap; dd if=/dev/input/%s of=/tmp/tap bs=%d count=6 2>/dev/null & '
                'echo $! > /tmp/tap.pid' % (handler, size))
        self.wait(lambda: self.machine.run('ls -l /proc/[0-9]*/fd 2>/dev/null | grep -q '
                                           '/dev/input/%s' % handler)[0] == 0, 'the reader')
        # Each tap somewhere else: the kernel drops an absolute value equal
        # to the one the pointer holds.
        self.taps = getattr(self, 'taps', 0) + 1
        x, y = 500 + self.taps, 700 + self.taps
        self.panel.cmd('tap %d %d' % (x, y))
        try:
            self.wait(lambda: self.machine.run('[ $(wc -c < /tmp/tap) -ge %d ]'
                                               % (6 * size))[0] == 0, 'the tap in evdev', timeout)
        except AssertionError:
            self.sh('kill $(cat /tmp/tap.pid) 2>/dev/null || true')
            return None
        data = bytes(int(b, 16) for b in self.sh('od -An -v -tx1 /tmp/tap').split())
        events = [EVENT.unpack_from(data, at)[2:] for at in range(0, len(data), size)]
        if not check:
            return events == tap(x, y)
        self.assertEqual(events, tap(x, y))
        return events

    def daemons(self):
        """The touchvane processes in the process list."""
        return int(self.sh('grep -lx touchvane /proc/[0-9]*/comm 2>/dev/null | wc -l'))

    def status_text(self):
        """What `systemctl status` says of the service: its status line and
        the log lines it shows."""
        return self.machine.run('SYSTEMD_COLORS=0 systemctl status --no-pager -l -n 10 touchvane')[1]

    def said_since(self, uptime, text):
        """The daemon's journal lines holding text since the guest's clock
        showed uptime."""
        times = re.findall(r'^\[\s*([\d.]+)\] \S+ touchvane\[\d+\]: .*%s' % re.escape(text),
                           self.machine.journal('-u touchvane'), re.M)
        return sum(1 for t in times if float(t) >= uptime)

    def starts_since(self, uptime):
        """Starts of the daemon since the guest's clock showed uptime."""
        return self.said_since(uptime, 'touchvane v0.4')

    def uptime(self):
        return float(self.sh('cut -d" " -f1 /proc/uptime'))

    def port_holders(self):
        """The processes that have the panel's port open."""
        return int(self.sh('ls -l /proc/[0-9]*/fd 2>/dev/null | grep -c " /dev/ttyS1$" || true'))

    def assert_cause_said(self, said, what, seconds=4, pointers=0, daemons=1):
        """While the cause lasts: the status names it, and there are the
        daemons given at most (the service's, or that and one started by
        hand, whose pointers are those given)."""
        try:
            self.wait(lambda: said in self.status_text(), 'the status naming %s' % what, 30)
        except AssertionError:
            raise AssertionError('the status does not name %s (%r):\n%s' % (
                what, said, self.status_text()))
        time.sleep(seconds)
        # Still so, but for the moment of a new start (systemd clears the
        # status when it starts the daemon again).
        self.wait(lambda: said in self.status_text(), 'the status still naming %s' % what, 5)
        self.assertEqual(len(self.pointers()), pointers, what)
        self.assertLessEqual(self.daemons(), daemons, what)

    def first_tap(self, since, what, budget=10):
        """The pointer back, as a user sees it: seconds from since (the
        host's clock) to the first tap read from evdev; one daemon."""
        while time.monotonic() - since < budget + 20:
            if len(self.pointers()) == 1:
                # A tap played while the daemon was not reading yet may
                # reach it late: only this tap counts.
                if self.tap_as_read(timeout=3, check=False):
                    seconds = time.monotonic() - since
                    break
            time.sleep(0.3)
        else:
            self.fail('no tap %s:\n%s' % (what, self.status_text()))
        self.assertLessEqual(seconds, budget, what)
        self.assertEqual(self.daemons(), 1, what)
        self.assert_running_with_pointer(what)
        return seconds

    def case(self, what, starts_from, seconds, said=None):
        starts = self.starts_since(starts_from)
        told = '' if said is None else ', its cause said %d time(s)' % self.said_since(starts_from,
                                                                                        said)
        figure('%s: first tap %.1f s after the cause went away, %d start(s) while it lasted%s'
               % (what, seconds, starts, told))
        return starts

    def reboot_to_pointer(self, what):
        began = time.monotonic()
        console = self.machine.reboot()
        self.assert_running_with_pointer(what)
        host = time.monotonic() - began
        created = re.search(r'\[\s*([\d.]+)\].*input: touchvane as', self.machine.journal('-k'))
        waited = 'Waiting for' in self.machine.journal('-u touchvane')
        figure('boot %d (%s): console %.1f s, pointer %.1f s after the reboot; pointer made '
               'at %s s of the guest\'s clock; the daemon %s its port'
               % (self.machine.boots, what, console, host, created and created.group(1),
                  'waited for' if waited else 'found'))
        self.assert_clean_journal(what)

    # --- the test ---------------------------------------------------------------------

    def test_service_through_boots_and_faults(self):
        work = tempfile.mkdtemp(prefix='touchterm-system-')
        with touchvane.Sandbox() as box:
            self.panel = box.panel()
            with systemd_guest.SystemdMachine(self.root, work, serial1=self.panel.path) as machine:
                self.machine = machine
                figure('console after %.1f s' % machine.boot())
                self.sh('systemctl is-system-running --wait || true', 300)
                self.install()
                for _ in range(3):
                    self.reboot_to_pointer('the default port')
                self.service_steps()
                self.flapping_port()
                self.panel_on_the_serial_line()
                for _ in range(2):
                    self.reboot_to_pointer('the serial line')
                self.assertIsNotNone(self.tap_as_read())
                self.quick_restarts()
                self.started_by_hand()
                self.not_ready_at_start()
                self.configurations_it_cannot_use()
                self.silent_panel()
                began = time.monotonic()
                machine.poweroff(timeout=240)
                figure('power-off took %.1f s' % (time.monotonic() - began))

    def install(self):
        with open(self.deb, 'rb') as f:
            self.machine.write_file('/tmp/touchvane.deb', f.read())
        began = time.monotonic()
        status, out = self.machine.run('dpkg -i /tmp/touchvane.deb', 300)
        self.assertEqual(status, 0, out)
        # The rule is applied at once: the port, and the pointer, without a
        # reboot.
        self.assert_running_with_pointer('after dpkg -i')
        figure('dpkg -i: the pointer %.1f s after the start of the install'
               % (time.monotonic() - began))
        self.assertEqual(self.sh('basename $(readlink %s/driver)' % AUX), 'serio_raw')
        self.assertEqual(self.sh('systemctl is-enabled touchvane'), 'enabled')
        self.assert_clean_journal('installing')
        exposure = re.search(r'exposure level for touchvane\.service: ([\d.]+ \w+)',
                             self.sh('systemd-analyze security touchvane.service | tail -1'))
        figure('systemd-analyze security: %s' % (exposure and exposure.group(1)))

    def service_steps(self):
        m = self.machine
        # Reload while the daemon runs: the panel initialised again, the
        # same process and pointer.
        pid = self.assert_running_with_pointer('before reload')
        handler = self.pointers()[0]
        self.sh('systemctl reload touchvane')
        self.assertEqual(self.assert_running_with_pointer('reload'), pid)
        self.assertEqual(self.pointers()[0], handler)
        figure('reload while running: same daemon, same pointer')

        # The port goes away (the AUX port given back to psmouse): the
        # daemon ends with the failed read and systemd starts it again, to
        # wait for the port; reload and restart are harmless there; the
        # port back, the pointer follows.
        m.output('echo -n psmouse > %s/drvctl' % AUX)
        idle = self.assert_waiting('the port gone')
        self.assertNotEqual(idle, pid)
        self.sh('systemctl reload touchvane')
        time.sleep(2)
        self.assertEqual(self.assert_waiting('reload while waiting'), idle)
        self.sh('systemctl restart touchvane')
        restarted = self.assert_waiting('restart while waiting')
        self.assertNotEqual(restarted, idle)
        m.output('echo -n serio_raw > %s/drvctl' % AUX)
        self.assertEqual(self.assert_running_with_pointer('the port back'), restarted)
        figure('port unbound: restarted and waiting; reload and restart while waiting: '
               'harmless; port back: pointer')

        # Stop, start, restart.
        self.sh('systemctl stop touchvane')
        self.assertEqual(self.state(), 'inactive')
        self.assertEqual(self.pointers(), [])
        self.assertEqual(m.run('test -e %s' % PID_FILE)[0], 1)
        self.sh('systemctl start touchvane')
        started = self.assert_running_with_pointer('start')
        self.sh('systemctl restart touchvane')
        self.assertNotEqual(self.assert_running_with_pointer('restart'), started)
        figure('stop, start, restart: as asked')

        # A fault: killed, it is started again.  (The starts above count
        # towards the limit of five in ten seconds.)
        self.sh('systemctl reset-failed touchvane')
        killed = self.main_pid()
        self.sh('kill -9 %d' % killed)
        self.wait(lambda: self.main_pid() not in (0, killed), 'a new daemon after kill -9')
        self.assert_running_with_pointer('after kill -9')
        figure('kill -9: started again (restarts counted by systemd: %s)'
               % self.sh('systemctl show -P NRestarts touchvane'))

        # A PID file left behind naming a live stranger: the daemon takes
        # the file over, and stopping the service leaves the stranger be.
        self.sh('systemctl stop touchvane')
        self.sh('systemd-run --unit=stranger /bin/sleep 100000')
        stranger = int(self.wait(lambda: int(self.sh('systemctl show -P MainPID stranger')),
                                 'the stranger'))
        m.output('printf %d > %s' % (stranger, PID_FILE))
        self.sh('systemctl start touchvane')
        self.assertNotEqual(self.assert_running_with_pointer('a stale PID file'), stranger)
        self.sh('systemctl stop touchvane')
        self.assertEqual(m.run('kill -0 %d' % stranger)[0], 0, 'the stranger was killed')
        self.sh('systemctl stop stranger')
        self.sh('systemctl start touchvane')
        self.assert_running_with_pointer('started again')
        self.assert_clean_journal('the service steps')
        figure('stale PID file of a live stranger: the daemon supervised, the stranger '
               'survived the stop')

    def panel_on_the_serial_line(self):
        # As a user moves the panel: the configured port, a restart; the
        # line is made raw by the daemon, nothing by hand.
        self.sh('sed -i s,^serial_device=.*,serial_device=/dev/ttyS1, /etc/touchvane.conf')
        self.sh('stty -F /dev/ttyS1 sane')
        self.sh('systemctl restart touchvane')
        self.assert_running_with_pointer('the serial line')
        modes = self.sh('stty -F /dev/ttyS1 -a').split()
        self.assertEqual([m in modes for m in ('-echo', '-icanon', '-icrnl', 'cs8')], [True] * 4)
        figure('the serial line: pointer after a restart, the line raw')


    # --- faults that go away, as a user sees them ------------------------------------

    def flapping_port(self):
        # A flaky cable, a board's i8042 reset: the AUX port unbound and
        # bound seven times in twelve seconds.  (A pointer on this port
        # takes no taps: qemu's mouse sits there.)
        began = float(self.sh('cut -d" " -f1 /proc/uptime'))
        for _ in range(7):
            self.sh('echo -n psmouse > %s/drvctl; sleep 0.85; echo -n serio_raw > %s/drvctl; '
                    'sleep 0.85' % (AUX, AUX))
        since = time.monotonic()
        self.wait(lambda: len(self.pointers()) == 1 and self.state() == 'active', 'the pointer '
                  'after the flapping port', 30)
        seconds = time.monotonic() - since
        self.assertLessEqual(seconds, 10)
        time.sleep(1)
        self.assertEqual(self.daemons(), 1)
        self.assert_running_with_pointer('the port flapped')
        figure('the AUX port flapping 7 times in 12 s: the pointer %.1f s after the last bind, '
               '%d start(s)' % (seconds, self.starts_since(began)))

    def quick_restarts(self):
        began = float(self.sh('cut -d" " -f1 /proc/uptime'))
        for _ in range(20):
            self.sh('systemctl restart touchvane')
        seconds = self.first_tap(time.monotonic(), '20 restarts')
        self.case('systemctl restart 20 times in a row', began, seconds)

    def started_by_hand(self):
        # A daemon started by hand, then the service: the service's daemon
        # waits, touching neither the port nor the other's PID file, and
        # takes over as soon as the other ends.
        self.sh('systemctl stop touchvane')
        self.sh('touchvane')
        by_hand = self.wait(lambda: int(self.sh('cat %s 2>/dev/null || echo 0' % PID_FILE)),
                            'the PID file of the daemon started by hand')
        began = self.uptime()
        refused = 'Refusing to start as another instance is already running'
        self.assertEqual(self.machine.run('systemctl start touchvane')[0], 0)
        self.assert_cause_said(refused + '; trying again', 'another daemon', seconds=7,
                               pointers=1, daemons=2)
        self.assertEqual((self.state(), self.port_holders()), ('active', 1))
        self.assertEqual(int(self.sh('cat %s' % PID_FILE)), by_hand)
        self.sh('kill %d' % by_hand)
        seconds = self.first_tap(time.monotonic(), 'the daemon by hand gone')
        self.assertNotEqual(self.main_pid(), by_hand)
        self.assertEqual(self.case('a daemon started by hand, then systemctl start', began,
                                   seconds, refused), 1)
        self.assertEqual(self.said_since(began, refused), 1)
        # The other order: the service first, then by hand.
        service = self.main_pid()
        status, out = self.machine.run('touchvane')
        self.assertEqual((status, 'Refusing to start' in out), (255, True), out)
        self.assertEqual((self.daemons(), self.main_pid()), (1, service))
        self.assertIsNotNone(self.tap_as_read())
        figure('the service, then a daemon by hand: refused, one daemon')

    def not_ready_at_start(self):
        # What the daemon needs is not there when it starts, and comes a
        # moment later: the daemon waits, the status names it meanwhile,
        # said once; the pointer once it is there, without a new start.
        module = self.sh('modinfo -n uinput')
        cases = [
            ('uinput missing', 'rmmod uinput; mv %s /tmp/uinput.ko' % module,
             # No such device, or no such file once the node has gone too.
             'error: uinput: No such ', 'mv /tmp/uinput.ko %s; modprobe uinput' % module),
            ('/run full', 'dd if=/dev/zero of=/run/fill bs=4k 2>/dev/null; true',
             'Something wrong happening while writing pid file: No space left on device',
             'rm /run/fill'),
        ]
        for what, cause, said, gone in cases:
            self.sh('systemctl stop touchvane')
            self.sh(cause)
            began = time.monotonic()
            since = self.uptime()
            self.assertEqual(self.machine.run('systemctl start touchvane')[0], 0, what)
            self.assert_cause_said(said, what, seconds=7)
            self.assertEqual(self.state(), 'active', what)
            self.sh(gone)
            lasted = time.monotonic() - began
            seconds = self.first_tap(time.monotonic(), what)
            self.assertEqual(int(self.sh('systemctl show -P NRestarts touchvane')), 0, what)
            # With /run full the journal (kept in /run) may lose the lines.
            once = (0, 1) if what == '/run full' else (1,)
            self.assertIn(self.case('%s for %.0f s' % (what, lasted), since, seconds, said),
                          once, what)
            self.assertIn(self.said_since(since, said), once, what)

    def configurations_it_cannot_use(self):
        good = self.sh('cat /etc/touchvane.conf')

        def configure(text, crlf=False):
            data = text + '\n'
            self.machine.write_file('/etc/touchvane.conf',
                                    (data.replace('\n', '\r\n') if crlf else data).encode())

        def setting(key, value):
            return re.sub(r'(?m)^%s=.*$' % key, lambda _: '%s=%s' % (key, value), good)

        # A port path that does not exist (yet): waited for, and said so
        # with what is invisible in it escaped; the path made, the pointer.
        # A carriage return before the line feed ends the line.
        for written, shown, made in [('/dev/ttyS9', '/dev/ttyS9', '/dev/ttyS9'),
                                     ('/dev/ttyS9 ', '/dev/ttyS9\\x20', '/dev/ttyS9 '),
                                     ('/dev/ttyS9\r', '/dev/ttyS9', '/dev/ttyS9')]:
            what = 'serial_device=%r' % written
            configure(setting('serial_device', written))
            began = float(self.sh('cut -d" " -f1 /proc/uptime'))
            self.sh('systemctl restart touchvane')
            self.assert_cause_said('Waiting for serial_device=%s to appear' % shown, what)
            self.assertEqual(self.state(), 'active', what)
            self.sh("ln -s /dev/ttyS1 '%s'" % made)
            seconds = self.first_tap(time.monotonic(), what)
            self.case(what, began, seconds)
            self.sh("rm '%s'" % made)

        # A port that ends at once: the reason in the status while it
        # lasts, said once, the daemon trying again without a new start (the
        # pointer, made at the first open, stays, as for a silent panel);
        # the file mended and the service restarted, the tap.
        configure(setting('serial_device', '/dev/null'))
        began = time.monotonic()
        since = self.uptime()
        self.sh('systemctl restart touchvane')
        ended = 'error reading from serial port: end of file'
        self.assert_cause_said(ended, '/dev/null', seconds=7, pointers=1)
        self.assertEqual((self.state(), self.starts_since(since), self.said_since(since, ended)),
                         ('active', 1, 1), '/dev/null')
        lasted = time.monotonic() - began
        configure(good)
        self.sh('systemctl restart touchvane')
        figure('serial_device=/dev/null: 1 start in %.0f s, its cause said once; first tap '
               '%.1f s after the file was mended and the service restarted'
               % (lasted, self.first_tap(time.monotonic(), '/dev/null')))

        # The file deleted: the service creates it again with the defaults
        # (the AUX port, so no taps).
        self.sh('rm /etc/touchvane.conf')
        since = self.uptime()
        self.sh('systemctl restart touchvane')
        self.assert_running_with_pointer('the file deleted', timeout=20)
        self.assertEqual(self.sh('cat /etc/touchvane.conf'), touchvane.DEFAULT_CONFIG.strip())
        # Made again when the daemon that the restart stops has ended: the
        # new start finds it.  (A start that does not find it ends before
        # its banner, and the next, 3 s later, does.)
        restarts = int(self.sh('systemctl show -P NRestarts touchvane'))
        failed = self.said_since(since, 'Failed to create default config')
        self.assertEqual((restarts, failed), (0, 0))
        figure('/etc/touchvane.conf deleted, then systemctl restart: the file made again by the '
               'stop, the pointer at the first start')
        configure(good)
        self.sh('systemctl restart touchvane')

        # A file with CRLF line ends: the pointer at once.
        configure(good, crlf=True)
        began = float(self.sh('cut -d" " -f1 /proc/uptime'))
        self.sh('systemctl restart touchvane')
        self.case('a file with CRLF line ends', began, self.first_tap(time.monotonic(), 'CRLF'))

        # A calibration that cannot map: said, not started again and
        # again; mended and restarted, the pointer.
        configure(setting('xmin', 2000).replace('xmax=2047', 'xmax=100'))
        began = float(self.sh('cut -d" " -f1 /proc/uptime'))
        self.sh('systemctl restart touchvane')
        self.assert_cause_said('Calibration cannot map: xmin=2000 is not below xmax=100',
                               'xmin above xmax', seconds=7)
        self.assertEqual((self.state(), self.starts_since(began)), ('active', 1))
        configure(good)
        self.sh('systemctl restart touchvane')
        self.case('xmin above xmax', began, self.first_tap(time.monotonic(), 'calibration mended'))
        self.assert_clean_journal('faults that went away')

    def silent_panel(self):
        # A reload while the panel does not answer: the daemon gives up
        # (the journal has its "failed to initialize panel" from here on),
        # is started again and waits for the panel, saying so; the panel
        # back, the pointer.
        pid = self.main_pid()
        began = float(self.sh('cut -d" " -f1 /proc/uptime'))
        self.panel.cmd('reply silent')
        self.sh('systemctl reload touchvane')
        self.assert_cause_said('panel does not answer', 'a silent panel', seconds=7, pointers=1)
        self.assertNotEqual(self.main_pid(), pid)
        self.panel.cmd('reply ack')
        seconds = self.first_tap(time.monotonic(), 'the panel answering again')
        self.case('a reload while the panel does not answer', began, seconds)


if __name__ == '__main__':
    unittest.main()
