"""touchvane on Debian's own kernel in qemu: the real uinput, evdev, 8250
serial and serio_raw drivers instead of the stand-ins.

One machine per run (TT_VM_ARCH: amd64 or i386), booted once for all the
checks; the daemon under test is the build tree's (x86_64 or 32-bit).  The
guest's /dev/ttyS1 is wired to a panel simulator on the host, and the
guest's boot script sets that line raw before any daemon opens it, as an
integrator's would (the daemon never touches line settings).

Where a check compares with the stand-ins, the same gestures are played on
the host to the same build recorded by the uinput stand-in, and the events
evdev delivers in the guest must be that recording as the kernel's input
core passes it on: a key or axis value equal to the current one is
dropped, and so is a frame left with no event before its SYN_REPORT.
"""

import os
import re
import signal
import subprocess
import sys
import threading
import time
import unittest

import testbed
from terminal.vm import vm
from testbed import touchvane

ARCH = os.environ.get('TT_VM_ARCH', 'amd64')
EVDEV_PROBE = os.environ.get('EVDEV_PROBE', '')
UINPUT_PROBE = os.environ.get('UINPUT_PROBE', '')
CACHE = vm.default_cache(touchvane.SOURCE_DIR)

EV_SYN, EV_KEY, EV_ABS = 0, 1, 3
BTN_LEFT, BTN_RIGHT = 0x110, 0x111

CALIBRATION = dict(xmin=100, xmax=1900, ymin=200, ymax=1800)
TOUCH_CONFIG = touchvane.config_text(rightclick_enable=1, rightclick_duration=320,
                                   serial_device='/dev/ttyS1', **CALIBRATION)
HANDSHAKE = bytes([0xF5, 0xF3, 0x0A, 0xF3, 0x64, 0xF3, 0xC8, 0xF4])
# The mouse's start: identified, set defaults, sample rate 100, resolution
# code 3, scaling 1:1, stream mode, reporting on.
MOUSE_START = bytes([0xF2, 0xF6, 0xF3, 0x64, 0xE8, 0x03, 0xE6, 0xEA, 0xF4])

# A tap, a drag and a long press, each followed by more than the daemon's
# one-second wait without data.  Every packet lies at least 60 ms away from
# the 200 ms position rule and the 320 ms stillness limit, so the two runs
# compared below (host and guest) take the same branches.  The last tap
# comes while the emulated right button is still held.
GESTURES = [
    'interval 130',
    'tap 500 700 100',
    'sleep 1300',
    'drag 300 300 900 900 650',
    'sleep 1300',
    'hold 1000 1000 1040',
    'sleep 1300',
    'tap 800 800 100',
    'sleep 1300',
]

box = None         # host side: the panel simulators, the reference runs
panel = None       # the simulator on the guest's /dev/ttyS1
real_panel = None  # on /dev/ttyS2: one that behaves like the panel, a mouse beside it
machine = None     # the booted guest


def setUpModule():
    global box, panel, real_panel, machine
    problem = vm.qemu_missing(ARCH)
    if problem:
        raise unittest.SkipTest('qemu cannot run here: ' + problem)
    box = touchvane.Sandbox()
    panel = box.panel()
    real_panel = box.panel('--real-panel', '--mouse', '00')
    kernel = vm.fetch_kernel(ARCH, CACHE)
    image = vm.Initramfs(kernel)
    image.add_modules(['uinput', 'evdev', 'serio_raw'])
    image.add_program(touchvane.TOUCHVANE, '/bin/touchvane')
    image.add_program(EVDEV_PROBE, '/bin/evdev-probe')
    image.add_program(UINPUT_PROBE, '/bin/uinput-probe')
    image.add_file('/etc/touchvane.conf', TOUCH_CONFIG)
    image.add_init_lines(['stty -F /dev/ttyS1 raw -echo', 'stty -F /dev/ttyS2 raw -echo',
                          'echo -n serio_raw > /sys/bus/serio/devices/serio1/drvctl'])
    image.write(os.path.join(box.path, 'initrd'))
    machine = vm.Machine(kernel, box.path, serial1=panel.path, serial2=real_panel.path)
    seconds = machine.boot(timeout=testbed.scaled(240))
    print('\n%s booted in %.1f s' % (kernel.package, seconds), file=sys.stderr)


def tearDownModule():
    if machine:
        machine.close()
    if box:
        box.close()


# --- the guest ------------------------------------------------------------------

class GuestDaemon:
    """touchvane started in the background in the guest; its output, error
    output and exit status go to files under /tmp."""

    runs = 0
    started = []

    def __init__(self, test, args, config):
        GuestDaemon.runs += 1
        GuestDaemon.started.append(self)
        self.name = name = '/tmp/touchvane-%d' % GuestDaemon.runs
        machine.write_file('/etc/touchvane.conf', config)
        # The output files exist before the run starts in the background, so
        # a look at them right after this finds them however late it starts.
        machine.output(': > %s.out; : > %s.err; (touchvane %s > %s.out 2> %s.err & echo $! > %s.pid;'
                       ' wait $!; echo $? > %s.status) &'
                       % (name, name, ' '.join(args), name, name, name, name))
        test.addCleanup(GuestDaemon.end_all)

    @staticmethod
    def end_all():
        """Ends the runs that a failed check left behind, so the next can start."""
        for daemon in GuestDaemon.started:
            if not daemon.ended():
                machine.run('kill -9 $(cat %s.pid); rm -f /var/run/touchvane.pid' % daemon.name)
                testbed.wait_until(daemon.ended, what='the end of a left-over run', interval=0.2)
        GuestDaemon.started = []

    def output(self):
        return machine.read_file(self.name + '.out')

    def errors(self):
        return machine.read_file(self.name + '.err')

    def wait_output(self, text, timeout=None):
        try:
            testbed.wait_until(lambda: text in self.output(), timeout,
                               what='%r from the guest daemon' % text, interval=0.2)
            return self.output()
        except AssertionError as error:
            raise AssertionError('%s; stdout:\n%s\nstderr:\n%s'
                                 % (error, self.output(), self.errors())) from None

    def ended(self):
        return machine.run('test -e %s.status' % self.name)[0] == 0

    def status(self, timeout=None):
        text = testbed.wait_until(
            lambda: machine.run('cat %s.status 2>/dev/null' % self.name)[1].strip(), timeout,
            what='the guest daemon to end', interval=0.2)
        return int(text)

    def pid(self):
        status, text = machine.run('cat /var/run/touchvane.pid')
        if status:
            raise AssertionError('no PID file: the daemon %s; stderr:\n%s'
                                 % ('ended' if self.ended() else 'runs', self.errors()))
        return int(text)

    def signal(self, number):
        machine.output('kill -%d %d' % (number, self.pid()))


class Watcher:
    """evdev-probe watch on a device of the guest, in the background."""

    runs = 0

    def __init__(self, name):
        Watcher.runs += 1
        self.path = '/tmp/events-%d' % Watcher.runs
        machine.output('evdev-probe watch %s 30 > %s 2>&1 &' % (name, self.path))

    def lines(self):
        return machine.read_file(self.path).splitlines()

    def wait_ready(self, timeout=None):
        testbed.wait_until(lambda: self.lines()[:1] and self.lines()[0].startswith('ready'),
                           timeout, what='evdev-probe to open the device', interval=0.2)

    def events(self):
        """Names of the events delivered so far ('ABS_X 500', 'SYN', ...)."""
        names = []
        for line in self.lines()[1:]:
            if line == 'gone':
                break
            names.append(touchvane.event_name(tuple(int(w) for w in line.split())))
        return names

    def gone(self):
        return 'gone' in self.lines()


def describe(name):
    """evdev-probe describe, as {key: rest of the line} (codes and abs keyed
    by their first number)."""
    result = {}
    for line in machine.output('evdev-probe describe %s' % name).splitlines():
        key, _, rest = line.partition(' ')
        if key in ('codes', 'abs'):
            number, _, rest = rest.partition(' ')
            key = '%s %s' % (key, number)
        result[key] = rest
    return result


def input_devices():
    """Names in the guest's /proc/bus/input/devices."""
    return re.findall(r'^N: Name="(.*)"$', machine.read_file('/proc/bus/input/devices'), re.M)


def received_count():
    return len(panel.received_bytes())


# --- the stand-ins' view ----------------------------------------------------------

def input_core_view(names, supported):
    """The events of a uinput recording as evdev clients get them: events
    of undeclared codes, key and axis values equal to the code's current
    one (0 at the start), zero motion and frames left empty are dropped."""
    current = {}
    delivered, frame = [], []
    for name in names:
        if name == 'SYN':
            if frame:
                delivered += frame + ['SYN']
            frame = []
            continue
        code, value = name.rsplit(' ', 1)
        if code not in supported:
            continue
        if code.startswith('REL_'):  # motion: only none at all is dropped
            if int(value):
                frame.append(name)
            continue
        if current.get(code, 0) == int(value):
            continue
        current[code] = int(value)
        frame.append(name)
    return delivered


def play(target_panel, script):
    for line in script:
        target_panel.cmd(line, timeout=30)


def recorded_on_host(script):
    """The gestures played to the daemon on the host, as the uinput stand-in
    records them."""
    with touchvane.Sandbox() as host:
        host.write_config(TOUCH_CONFIG)
        host_panel = host.panel()
        daemon = host.start(['-f', '-s', host_panel.path])
        daemon.wait_output('pannel initialized\n')
        play(host_panel, script)
        return daemon.recording().names()


class TouchPointerTest(unittest.TestCase):

    def test_device_touches_and_signals(self):
        before = received_count()
        watcher = Watcher('touchvane')
        daemon = GuestDaemon(self, ['-f', '-s', '/dev/ttyS1'], TOUCH_CONFIG)
        daemon.wait_output('pannel initialized\n')
        watcher.wait_ready()

        with self.subTest('the device as evdev reports it'):
            device = describe('touchvane')
            self.assertEqual(device['name'], 'touchvane')
            self.assertEqual(device['id'], 'bus 0x11 vendor 0xeef product 0x1 version 0x1')
            self.assertEqual(device['types'], '%d %d' % (EV_KEY, EV_ABS))
            self.assertEqual(device['codes 1'], '%d %d' % (BTN_LEFT, BTN_RIGHT))
            self.assertEqual(device['codes 3'], '0 1')
            self.assertEqual(device['abs 0'], 'min %(xmin)d max %(xmax)d fuzz 0 flat 0 resolution 0'
                             % CALIBRATION)
            self.assertEqual(device['abs 1'], 'min %(ymin)d max %(ymax)d fuzz 0 flat 0 resolution 0'
                             % CALIBRATION)
            self.assertEqual(device['props'], '')

        with self.subTest('the handshake through the 8250 driver'):
            self.assertEqual(panel.received_bytes()[before:], HANDSHAKE)

        with self.subTest('tap, drag and long press: the stand-in less what the core drops'):
            # The host's run goes alongside the guest's, to save its time.
            reference = []

            def host_run():
                try:
                    reference.append(recorded_on_host(GESTURES))
                except BaseException as error:
                    reference.append(error)
            thread = threading.Thread(target=host_run)
            thread.start()
            play(panel, GESTURES)
            thread.join()
            if isinstance(reference[0], BaseException):
                raise reference[0]
            supported = {'BTN_LEFT', 'BTN_RIGHT', 'ABS_X', 'ABS_Y'}
            expected = input_core_view(reference[0], supported)
            self.assertEqual(watcher.events(), expected,
                             'recorded on the host:\n%s' % ' '.join(reference[0]))
            # What the sequence must show at all: the tap at its landing
            # point, the right click of the long press, the right button
            # released by its lift, before the next touch.
            self.assertEqual(expected[:4], ['ABS_X 500', 'ABS_Y 700', 'BTN_LEFT 1', 'SYN'])
            right_down = expected.index('BTN_RIGHT 1')
            right_up = expected.index('BTN_RIGHT 0', right_down)
            windows = [expected[i:i + 4] for i in range(len(expected))]
            next_touch = windows.index(['ABS_X 800', 'ABS_Y 800', 'BTN_LEFT 1', 'SYN'])
            self.assertLess(right_up, next_touch)

        with self.subTest('SIGUSR1 runs the handshake again and keeps the device'):
            count = received_count()
            pid = daemon.pid()
            daemon.signal(signal.SIGUSR1)
            panel.wait_rx(count + len(HANDSHAKE))
            self.assertEqual(panel.received_bytes()[count:], HANDSHAKE)
            time.sleep(0.3)
            self.assertFalse(watcher.gone())
            self.assertIn('touchvane', input_devices())
            self.assertEqual(daemon.pid(), pid)

        with self.subTest('SIGTERM removes the device and the PID file'):
            daemon.signal(signal.SIGTERM)
            self.assertEqual(daemon.status(), 1)
            testbed.wait_until(watcher.gone, what='the device to go', interval=0.2)
            self.assertNotIn('touchvane', input_devices())
            self.assertEqual(machine.run('test -e /var/run/touchvane.pid')[0], 1)
            self.assertEqual(daemon.errors(), '')


class UinputTest(unittest.TestCase):

    def test_the_recorder_answers_as_the_kernel(self):
        # Axis ranges, the device record, creation, capabilities after it,
        # event writes of odd sizes and destruction (see uinput_probe.cc).
        with touchvane.Sandbox() as host:
            recording = os.path.join(host.path, 'probe.rec')
            stand_in = subprocess.run(
                [UINPUT_PROBE, '/dev/uinput'], check=True, stdout=subprocess.PIPE, text=True,
                env=dict(os.environ, LD_PRELOAD=touchvane.UINPUT_RECORDER,
                         UINPUT_RECORDER_PATH='/dev/uinput',
                         UINPUT_RECORDER_FILE=recording)).stdout
        kernel = machine.output('uinput-probe /dev/uinput')
        self.assertEqual(kernel.splitlines(), stand_in.splitlines())


class AxisRangeTest(unittest.TestCase):

    def test_ranges_refused_where_the_stand_in_refuses_them(self):
        # (xmin, xmax): an inverted range and an empty one.  Only calibration
        # mode hands such ranges to the kernel: otherwise the daemon says
        # they can't map and waits.
        for xmin, xmax in [(500, 499), (500, 500)]:
            config = touchvane.config_text(serial_device='/dev/ttyS1', xmin=xmin, xmax=xmax)
            with self.subTest(xmin=xmin, xmax=xmax):
                with touchvane.Sandbox() as host:
                    host.write_config(config)
                    host_panel = host.panel()
                    reference = host.start(['-c', '-s', host_panel.path])
                    testbed.wait_until(lambda: not reference.running()
                                       or 'pannel initialized\n' in reference.output(),
                                       what='the host daemon to start or fail')
                    stand_in = (reference.running(), reference.errors())
                daemon = GuestDaemon(self, ['-c', '-s', '/dev/ttyS1'], config)
                testbed.wait_until(lambda: daemon.ended()
                                   or 'pannel initialized\n' in daemon.output(),
                                   what='the guest daemon to start or fail', interval=0.2)
                kernel = (not daemon.ended(), daemon.errors())
                if kernel[0]:
                    self.assertEqual(describe('touchvane')['abs 0'],
                                     'min %d max %d fuzz 0 flat 0 resolution 0' % (xmin, xmax))
                    daemon.signal(signal.SIGTERM)
                    daemon.status()
                else:
                    self.assertEqual(daemon.status(), 1)
                    self.assertIn('Calibration cannot map: xmin=%d is not below xmax=%d\n'
                                  % (xmin, xmax), daemon.output())
                self.assertEqual(kernel, stand_in)


# (qemu's mouse through QMP, the same as panel-sim's mouse plays it (one
# or more moves, split by ";"), the events evdev must deliver).  qemu's y grows downwards, as REL_Y does;
# PS/2's, and panel-sim's, grows upwards.
MOUSE_MOVES = [
    (dict(dx=5, dy=3), 'move 5 -3', ['REL_X 5', 'REL_Y 3', 'SYN']),
    (dict(buttons={'left': True}), 'move 0 0 l', ['BTN_LEFT 1', 'SYN']),
    (dict(buttons={'left': False}), 'move 0 0', ['BTN_LEFT 0', 'SYN']),
    (dict(dx=-7, dy=-2, buttons={'right': True}), 'move -7 2 r',
     ['BTN_RIGHT 1', 'REL_X -7', 'REL_Y -2', 'SYN']),
    (dict(buttons={'right': False, 'middle': True}), 'move 0 0 m',
     ['BTN_MIDDLE 1', 'BTN_RIGHT 0', 'SYN']),
    (dict(buttons={'middle': False}), 'move 0 0', ['BTN_MIDDLE 0', 'SYN']),
    # Fast: qemu sends it as two packets, the first with movements of -127,
    # the byte 0x81, which the touch packet's header must not claim.
    (dict(dx=-200, dy=150), 'move -127 -127;move -73 -23',
     ['REL_X -127', 'REL_Y 127', 'SYN', 'REL_X -73', 'REL_Y 23', 'SYN']),
]
MOUSE_CODES = {'BTN_LEFT', 'BTN_MIDDLE', 'BTN_RIGHT', 'REL_X', 'REL_Y'}


def mouse_recorded_on_host(moves):
    """panel-sim's mouse playing moves to the daemon on the host: the
    relative pointer's events as the uinput stand-in records them."""
    with touchvane.Sandbox() as host:
        host.write_config(touchvane.config_text(psmouse=1))
        host_panel = host.panel('--mouse', '00')
        daemon = host.start(['-f', '-s', host_panel.path])
        # The name line comes before the set-up commands: the pointer's
        # creation tells that the mouse is reporting.
        daemon.wait_recording(lambda r: ('UI_DEV_CREATE', 0) in
                              [(i[0], i[2]) for i in r.ioctls(2)], what='the mouse created')
        for line in moves:
            host_panel.cmd(line)
        return daemon.wait_recording(lambda r: r.names(2).count('SYN') >= len(moves),
                                     what='the mouse events').names(2)


class PassThroughTest(unittest.TestCase):

    def test_qemus_ps2_mouse_on_serio_raw(self):
        mouse = Watcher('psmouse')
        touch = Watcher('touchvane')
        daemon = GuestDaemon(self, ['-f'], touchvane.config_text(psmouse=1))  # on /dev/serio_raw0
        output = daemon.wait_output('psmouse: PS/2 Generic Mouse\n')
        # The mouse acknowledged every byte of the panel's handshake.
        self.assertIn('pannel initialized\npsmouse: PS/2 Generic Mouse\n', output)
        mouse.wait_ready()
        touch.wait_ready()

        with self.subTest('the relative device as evdev reports it'):
            device = describe('psmouse')
            self.assertEqual(device['types'], '1 2')
            self.assertEqual(device['codes 1'], '272 273 274')
            self.assertEqual(device['codes 2'], '0 1')

        with self.subTest('motion and buttons through qemu, as the stand-ins have them'):
            expected = []
            for move, _, events in MOUSE_MOVES:
                machine.mouse(**move)
                expected += events
                testbed.wait_until(lambda: len(mouse.events()) >= len(expected),
                                   what='the events of %s' % move, interval=0.2)
                self.assertEqual(mouse.events(), expected, move)
            self.assertEqual(touch.events(), [], 'touches from mouse bytes')
            recorded = mouse_recorded_on_host(
                [line for _, lines, _ in MOUSE_MOVES for line in lines.split(';')])
            self.assertEqual(input_core_view(recorded, MOUSE_CODES), expected,
                             'recorded on the host:\n%s' % ' '.join(recorded))

        with self.subTest('SIGUSR1 keeps both devices, and the mouse reports'):
            daemon.signal(signal.SIGUSR1)
            time.sleep(1)
            self.assertEqual(sorted(set(input_devices()) & {'touchvane', 'psmouse'}),
                             ['psmouse', 'touchvane'])
            self.assertFalse(mouse.gone() or touch.gone())
            before = len(mouse.events())
            machine.mouse(dx=3)
            testbed.wait_until(lambda: mouse.events()[before:] == ['REL_X 3', 'SYN'],
                               what='motion after the handshake', interval=0.2)

        with self.subTest('SIGUSR1 while the mouse moves'):
            # The mouse's packets come before its answers to the handshake;
            # they must neither fail a pass nor turn into other motion.
            before = len(mouse.events())
            moving = threading.Event()
            moving.set()

            def move():
                while moving.is_set():
                    machine.mouse(dx=2, dy=1)
                    time.sleep(0.01)
            mover = threading.Thread(target=move)
            mover.start()
            try:
                for _ in range(5):
                    machine.output('usleep $((RANDOM %% 50000)); kill -USR1 %d' % daemon.pid())
                    time.sleep(0.3)
            finally:
                moving.clear()
                mover.join()
            time.sleep(0.5)
            events = mouse.events()[before:]
            self.assertIn('REL_X 2', events)
            self.assertEqual(set(events) - {'REL_X 2', 'REL_Y 1', 'SYN'}, set())
            self.assertFalse(daemon.ended(), daemon.errors())

        with self.subTest('SIGTERM removes both devices'):
            daemon.signal(signal.SIGTERM)
            self.assertEqual(daemon.status(), 1)
            testbed.wait_until(lambda: mouse.gone() and touch.gone(),
                               what='both devices to go', interval=0.2)
            self.assertFalse({'touchvane', 'psmouse'} & set(input_devices()))
            self.assertEqual(machine.run('test -e /var/run/touchvane.pid')[0], 1)
            self.assertEqual(daemon.errors(), '')


class ReinitWhileTouchedTest(unittest.TestCase):
    """The daemon on /dev/ttyS2, where panel-sim behaves like the panel
    itself: one byte at a time at the line's pace, answers behind the packet
    in flight, no reports between 0xF5 and 0xF4, a touched packet every 10 ms
    while the finger rests; a mouse answers beside it."""

    X, Y = 500, 700

    def test_ten_reinits_while_a_finger_rests(self):
        for psmouse in (0, 1):
            with self.subTest(psmouse=psmouse):
                try:
                    self.reinit_while_touched(psmouse)
                finally:
                    GuestDaemon.end_all()

    def reinit_while_touched(self, psmouse):
        def answers():
            return sum(w[0] == 'ans' for w in real_panel.log())
        written = len(real_panel.received_bytes())
        touch = Watcher('touchvane')
        mouse = Watcher('psmouse') if psmouse else None
        daemon = GuestDaemon(self, ['-f', '-s', '/dev/ttyS2'],
                             touchvane.config_text(psmouse=psmouse))
        daemon.wait_output('psmouse: PS/2 Generic Mouse\n' if psmouse else
                           'pannel initialized\n')
        touch.wait_ready()
        if mouse:
            mouse.wait_ready()
        real_panel.cmd('finger %d %d' % (self.X, self.Y))
        testbed.wait_until(lambda: 'BTN_LEFT 1' in touch.events(), what='the finger',
                           interval=0.2)

        # Signals at random moments of the stream of packets, each handshake
        # let finish before the next.
        base = answers()
        for i in range(10):
            machine.output('usleep $((RANDOM %% 20000)); kill -USR1 %d' % daemon.pid())
            testbed.wait_until(lambda: answers() >= base + 8 * (i + 1),
                               what='handshake %d answered' % (i + 1), interval=0.1)
        self.assertFalse(daemon.ended(), daemon.errors())
        real_panel.cmd('lift')
        testbed.wait_until(lambda: 'BTN_LEFT 0' in touch.events(), what='the release',
                           interval=0.2)
        time.sleep(0.2)
        self.assertFalse(daemon.ended(), daemon.errors())
        daemon.signal(signal.SIGTERM)
        self.assertEqual((daemon.status(), daemon.errors()), (1, ''))

        start = HANDSHAKE + (MOUSE_START if psmouse else b'')
        self.assertEqual(real_panel.received_bytes()[written:], start + HANDSHAKE * 10)
        self.assertNotIn('ERROR', daemon.output())
        events = touch.events()
        for name in events:
            self.assertIn(name, ('ABS_X %d' % self.X, 'ABS_Y %d' % self.Y, 'BTN_LEFT 1',
                                 'BTN_LEFT 0', 'SYN'))
        self.assertNotIn('BTN_LEFT 1', events[events.index('BTN_LEFT 0'):],
                         'a press after the release')
        if mouse:
            self.assertEqual(mouse.events(), [], 'motion from no mouse')


if __name__ == '__main__':
    unittest.main()
