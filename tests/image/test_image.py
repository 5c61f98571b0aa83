"""The terminal's disk image (scripts/make-image.sh), booted as a PC boots
a disk: qemu-system-i386 with the image as its IDE disk and no kernel of
its own, its clock years behind (a board whose battery is flat), qemu's
standard VGA, the NE2000 adapter (ne2k_pci) on qemu's user network with a
forward to a TigerVNC Xvnc on the loopback (the remote desktop), and
panel-sim with a PS/2 mouse on the guest's second serial port.  Once the
image is built, the test and all it starts have a network namespace of
their own with nothing but a loopback, where Debian's chronyd is the time
server the guest reaches at 10.0.2.2: the user network lets the guest
reach that loopback (restrict=off, since no forward carries UDP) and,
beyond it, nothing.

Everything is checked from outside the guest, as a user sees it: qemu's
screen (QMP screendump), the remote desktop's own events (road-probe
watch on the host's Xvnc) and qemu's own keyboard and power button, what
answers on the network from the host's side of the user network, and the
settings area of the disk after the power button.  The image's one
difference from a terminal's, besides the settings for qemu, is the test
bed's console on the first serial port, which the checks use only to ask
the daemon for a reload, to start the calibration program, to change a
setting with touchterm-set and to put a CA's certificate on the settings
area, as a technician would at the terminal's shell, and to show the
journal when something fails.  The status screen's words are read off
qemu's screen by OCR (tesseract).

One machine for all the checks, booted once, under KVM where KVM runs
guests natively here (kvm.py), else TCG; they run in the order of their
names.
"""

import ctypes
import hashlib
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import testbed
import time_server
from terminal.image import image
from terminal.vm import disk_machine, kvm, user_net, vm
from testbed import calibration, desktop, touchvane
from testbed.desktop import buttons, differences, parse_ppm, the_cursor_only
from touchcal.harness import panel_reading

SOURCE_DIR = os.environ['SOURCE_DIR']
BUILD_DIR = os.environ['BUILD_DIR']

PROBE = os.path.join(BUILD_DIR, 'tools', 'terminal', 'road', 'road-probe')
SCREEN = (1024, 768)        # the monitor's preferred mode (qemu's VGA, its EDID)
# A desktop four pixels narrower and lower than the screen fills the
# viewer's full-screen window exactly: its frame (GTK's stock theme) takes
# two pixels each side.
DESKTOP = (1020, 764)
SERVER_ADDRESS = ('10.0.2.100', 5901)  # display 1, as the guest sees it
# The panel's calibration (not the default, so the mapping shows it).
CALIBRATION = dict(xmin=0, xmax=2047, ymin=143, ymax=2190)
BUTTON1_STATE = 256
SETTINGS = '/etc/touchterm/remote-desktop.conf'
# The board's clock at power-on: a flat battery's.  systemd moves it on to
# the date its own build bears, which is still long past.
RTC_BASE = '2000-01-01'
TIME_SERVER = '10.0.2.2'    # this test's loopback, as the guest sees it
# Where a neighbour on the network could knock: the host's ports forwarded
# to the guest's (a remote shell, names, X, VNC, web, LLMNR, mDNS).
PROBED_TCP = [22, 23, 53, 80, 443, 5355, 5900, 5901, 6000, 8080]
PROBED_UDP = [53, 5353, 5355]
inbound = []    # (protocol, host port, guest port)
accel = None
root_digest = None

work = None
clock = None
box = None
panel = None
server = None
machine = None
origin = None   # where the remote desktop's picture begins on the screen


def _free_port(protocol):
    kind = socket.SOCK_STREAM if protocol == 'tcp' else socket.SOCK_DGRAM
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def screen():
    """qemu's screen as (width, height, rgb bytes)."""
    path = os.path.join(work, 'screen.ppm')
    machine.qmp('screendump', filename=path)
    with open(path, 'rb') as f:
        return parse_ppm(f.read())


def desktop_server(directory):
    """The remote desktop, on this machine's loopback (testbed.desktop)."""
    return desktop.Server(directory, PROBE, DESKTOP, context=guest_state)


def guest_state():
    """The journal of the kiosk and the daemon, for a failure's message."""
    try:
        return machine.output('SYSTEMD_COLORS=0 journalctl -b --no-pager -n 60 -u touchterm-kiosk -u touchvane '
                              '-u systemd-networkd', timeout=60)
    except Exception as error:  # noqa: BLE001 - a failing guest must not hide the failure
        return 'no journal: %s' % error


def wait_for_desktop(timeout, server_picture):
    """Waits until the screen shows server_picture; gives its origin."""
    def shown():
        return desktop.showing(screen(), server_picture)
    try:
        return testbed.wait_until(shown, timeout, what='the remote desktop on the screen',
                                  interval=1)
    except AssertionError as error:
        raise AssertionError('%s\n%s' % (error, guest_state()))


def partition_digest(disk, partition):
    offset, size = partition
    digest = hashlib.sha256()
    with open(disk, 'rb') as f:
        f.seek(offset)
        while size > 0:
            block = f.read(min(size, 1 << 22))
            digest.update(block)
            size -= len(block)
    return digest.hexdigest()


def screen_text():
    """The words on qemu's screen, by OCR, in one line."""
    path = os.path.join(work, 'screen.ppm')
    machine.qmp('screendump', filename=path)
    out = subprocess.run(['tesseract', path, '-'], capture_output=True, text=True).stdout
    # Lines wrapped after a slash or a hyphen read as one word again.
    return re.sub(r'([/-]) ', r'\1', ' '.join(out.split()))


def wait_for_words(words, timeout):
    """Waits until the screen reads words (each of them); gives its text."""
    try:
        return testbed.wait_until(lambda: all(w in (text := screen_text()) for w in words)
                                  and text, timeout, what='%s on the screen' % (words,),
                                  interval=1)
    except AssertionError as error:
        raise AssertionError('%s; it read: %r\n%s' % (error, screen_text(), guest_state()))


def build_image(path):
    """The image as these tests boot it (the root shell on ttyS0, the panel
    and a PS/2 mouse on ttyS1)."""
    return image.build(SOURCE_DIR, path,
                       remote=(SERVER_ADDRESS[0], SERVER_ADDRESS[1] - 5900, None),
                       touchvane=dict(serial_device='/dev/ttyS1', psmouse='1',
                                      **{k: str(v) for k, v in CALIBRATION.items()}),
                       console=True)


def own_network():
    """From here on this process and what it starts are in a network
    namespace of their own, with only a loopback."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(0x40000000) != 0:  # CLONE_NEWNET
        raise OSError(ctypes.get_errno(), 'unshare(CLONE_NEWNET) failed')
    subprocess.run(['ip', 'link', 'set', 'lo', 'up'], check=True)


def server_certificate(directory, address):
    """A CA, and a key and certificate for address signed by it, valid from
    now: (the CA's PEM text, key path, certificate path)."""
    def openssl(*args):
        subprocess.run(['openssl', *args], check=True, capture_output=True, cwd=directory)
    openssl('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'ca.key', '-out',
            'ca.pem', '-days', '2', '-subj', '/CN=touchterm test CA')
    with open(os.path.join(directory, 'server.ext'), 'w') as f:
        f.write('subjectAltName=IP:%s\n' % address)
    openssl('req', '-new', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'server.key', '-out',
            'server.csr', '-subj', '/CN=' + address)
    openssl('x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key',
            '-CAcreateserial', '-days', '2', '-extfile', 'server.ext', '-out', 'server.pem')
    with open(os.path.join(directory, 'ca.pem')) as f:
        return (f.read(), os.path.join(directory, 'server.key'),
                os.path.join(directory, 'server.pem'))


def setUpModule():
    problem = vm.qemu_missing('i386')
    if problem:
        raise unittest.SkipTest('qemu cannot run here: ' + problem)
    try:
        start_the_terminal()
    except BaseException:
        tearDownModule()  # unittest skips it when this fails
        raise


def start_the_terminal():
    global work, clock, box, panel, server, machine, origin, accel, root_digest
    started = time.monotonic()
    subprocess.run(['bash', os.path.join(SOURCE_DIR, 'scripts', 'package.sh'), 'i386'],
                   check=True, stdout=subprocess.DEVNULL)
    work = tempfile.mkdtemp(prefix='touchterm-image-')
    disk = build_image(os.path.join(work, 'terminal.img'))
    chronyd = time_server.chronyd(SOURCE_DIR)
    built = time.monotonic() - started
    own_network()
    clock = time_server.TimeServer(work, chronyd)
    root_digest = partition_digest(disk, image.partitions(disk)[0])
    box = touchvane.Sandbox()
    panel = box.panel('--mouse', '00')
    server = desktop_server(work)
    for protocol, ports in (('tcp', PROBED_TCP), ('udp', PROBED_UDP)):
        for port in ports:
            inbound.append((protocol, _free_port(protocol), port))
    network = user_net.qemu_args('ne2k_pci', {SERVER_ADDRESS: ('127.0.0.1', server.port)},
                                 inbound=inbound, restrict=False)
    no_kvm = kvm.missing()
    accel = 'tcg' if no_kvm else 'kvm'
    if no_kvm:
        print('\nimage: booted under TCG: %s' % no_kvm, file=sys.stderr)
    machine = disk_machine.DiskMachine(
        'i386', disk, work, snapshot=False, serial1=panel.path, memory_mb=512, accel=accel,
        qemu_args=['-device', 'VGA,xres=%d,yres=%d' % SCREEN, '-rtc', 'base=' + RTC_BASE,
                   *network])
    machine.start()
    booted = time.monotonic()
    machine.boot(timeout=300)
    origin = wait_for_desktop(300, server.picture())
    print('\nimage: built in %.1f s (%.0f MB on disk), desktop on the screen %.1f s after '
          'qemu started under %s (console up after %.1f s)'
          % (built, os.stat(disk).st_blocks * 512 / 1e6, time.monotonic() - booted, accel,
             machine.boot_seconds), file=sys.stderr)


def tearDownModule():
    if machine:
        machine.close()
    if server:
        server.stop()
    if clock:
        clock.stop()
    if box:
        box.close()
    if work:
        shutil.rmtree(work, ignore_errors=True)


def remote_position(panel_x, panel_y):
    """Where a touch at this panel position lands on the remote desktop:
    libinput spreads the device's axis range (the calibration) over the
    screen, and the desktop's picture begins at origin."""
    def scale(value, low, high, pixels):
        return (value - low) * pixels / (high + 1 - low)
    return (scale(panel_x, CALIBRATION['xmin'], CALIBRATION['xmax'], SCREEN[0]) - origin[0],
            scale(panel_y, CALIBRATION['ymin'], CALIBRATION['ymax'], SCREEN[1]) - origin[1])


class Terminal(unittest.TestCase):
    def assertNear(self, position, expected, tolerance=2):
        self.assertLessEqual(abs(position[0] - expected[0]), tolerance, (position, expected))
        self.assertLessEqual(abs(position[1] - expected[1]), tolerance, (position, expected))

    def test_01_the_remote_desktop_fills_the_screen(self):
        shot, picture = screen(), server.picture()
        self.assertEqual(shot[:2], SCREEN)
        self.assertEqual(origin, (2, 2))
        self.assertTrue(the_cursor_only(differences(shot, picture, origin)))

    def test_02_a_tap_lands_where_the_finger_touched(self):
        delays = []
        for x, y in [(1024, 1166), (200, 400), (1900, 2000)]:
            mark, packets = server.mark(), len(panel.packet_times())
            panel.cmd('tap %d %d' % (x, y))
            lines = server.wait(mark, lambda s: len(buttons(s)) >= 2, 'the tap at %d %d' % (x, y))
            (press, release) = buttons(lines)[:2]
            self.assertEqual((press[0], press[1], release[0], release[1]),
                             ('press', 1, 'release', 1))
            self.assertNear(press[2:], remote_position(x, y))
            self.assertNear(release[2:], remote_position(x, y))
            press_ns = next(int(w[4]) for w in lines if w[0] == 'press')
            delays.append((press_ns - panel.packet_times()[packets]) / 1e6)
        # Both times are this machine's CLOCK_MONOTONIC: the first packet's
        # last byte written to the line, the press on the remote desktop.
        print('\nimage: a tap\'s press on the remote desktop %.1f ms after its first packet '
              '(median of %d)' % (sorted(delays)[len(delays) // 2], len(delays)), file=sys.stderr)

    def test_03_a_drag_moves_with_button_1_held(self):
        mark = server.mark()
        panel.cmd('drag 400 600 1400 1600')
        lines = server.wait(mark, lambda s: len(buttons(s)) >= 2, 'the drag')
        press, release = buttons(lines)[:2]
        self.assertEqual((press[:2], release[:2]), (('press', 1), ('release', 1)))
        self.assertNear(press[2:], remote_position(400, 600))
        self.assertNear(release[2:], remote_position(1400, 1600))
        held = [(int(w[1]), int(w[2])) for w in lines
                if w[0] == 'motion' and int(w[3]) & BUTTON1_STATE]
        self.assertGreater(len(held), 3, lines)
        self.assertTrue(all(press[2] <= x <= release[2] + 2 for x, _ in held), held)

    def test_04_keys_on_qemus_keyboard_arrive_as_the_same_keysyms(self):
        mark = server.mark()
        for keys in (['a'], ['shift', 'b'], ['1'], ['spc'], ['ret']):
            machine.qmp('send-key', keys=[{'type': 'qcode', 'data': k} for k in keys])
            time.sleep(0.3)
        want = ['a', 'Shift_L', 'B', '1', 'space', 'Return']
        lines = server.wait(mark, lambda s: len([w for w in s if w[0] == 'key-release']) >= 6,
                            'the keys')
        self.assertEqual([w[1] for w in lines if w[0] == 'key-press'], want)

    def test_05_the_mouse_on_the_panels_port_moves_the_remote_pointer(self):
        panel.cmd('tap 1024 1166')  # the pointer to the middle of the screen
        time.sleep(1)
        mark = server.mark()
        for _ in range(5):
            panel.cmd('move 10 -6 -')
            time.sleep(0.1)
        lines = server.wait(mark, lambda s: len([w for w in s if w[0] == 'motion']) >= 2,
                            'the mouse\'s motion')
        start = remote_position(1024, 1166)
        last = [w for w in lines if w[0] == 'motion'][-1]
        # Right and down (PS/2 counts upwards); libinput's acceleration
        # decides by how much.
        self.assertGreater(int(last[1]), start[0] + 10, lines)
        self.assertGreater(int(last[2]), start[1] + 5, lines)

    def test_06_a_long_press_is_button_3(self):
        mark = server.mark()
        panel.cmd('hold 1200 900 1000')
        lines = server.wait(mark, lambda s: ('press', 3) in [b[:2] for b in buttons(s)],
                            'the long press')
        x, y = remote_position(1200, 900)
        self.assertEqual([b[:2] for b in buttons(lines)], [('press', 1), ('release', 1),
                                                           ('press', 3)])
        for button in buttons(lines):
            self.assertNear(button[2:], (x, y))
        # Button 3 goes up with the lift (the daemon's emulation).

    def test_07_a_reload_while_a_finger_rests_changes_nothing_on_the_screen(self):
        panel.cmd('touch 800 900')
        time.sleep(2)  # the right click a resting finger makes is over
        before, mark = screen(), server.mark()
        status, out = machine.run('systemctl reload touchvane')
        if status != 0:
            self.fail(out + machine.run('SYSTEMD_COLORS=0 systemctl status --no-pager -n 20 '
                                        'touchvane')[1])
        time.sleep(3)
        after = screen()
        panel.cmd('release 800 900')
        self.assertEqual(buttons(server.since(mark)), [])
        self.assertTrue(before == after, 'the screen changed')

    def test_08_the_viewer_comes_back_to_a_restarted_server(self):
        server.stop()
        server.start()
        try:
            testbed.wait_until(server.has_viewer, 10, what='the viewer on the new server')
        except AssertionError as error:
            raise AssertionError('%s\n%s\n%s' % (error, guest_state(), machine.run(
                'ls -l /proc/[0-9]*/exe 2>/dev/null | grep glassview; cat /proc/net/tcp')[1]))
        seconds = time.monotonic() - server.started
        wait_for_desktop(30, server.picture())
        print('\nimage: the viewer back on the new server %.1f s after it started, its picture '
              'on the screen after %.1f s' % (seconds, time.monotonic() - server.started),
              file=sys.stderr)

    def test_09_calibrated_on_the_screen_a_tap_lands_on_the_spot(self):
        # touchcal on the kiosk's display, as root; its targets touched as a
        # panel mounted another way round gives them: direction 5 and edges
        # of its own, where the image has direction 0 and CALIBRATION.
        direction, edges = 5, (180, 1890, 260, 1990)
        mark = server.mark()
        calibration.start(machine)
        try:
            centre = calibration.touch_targets(machine, panel, screen, direction, edges, SCREEN)
            # The confirming touch held for 2 s: the daemon makes a right
            # click of it, and touchcal waits for the lift.  Nothing of it
            # reaches the desktop.
            calibration.hold(panel, centre)
            self.assertIn('became a right click', calibration.output(machine))
            self.assertNotIn('written', calibration.output(machine))
            panel.cmd('release-ab %d %d' % centre)
            # Written, the daemon restarted by systemd, the viewer back: the
            # window covered the desktop until the restart was done.
            wait_for_desktop(60, server.picture())
            self.assertIn('systemctl restart touchvane.service: done',
                          calibration.output(machine))
            # The touches on the targets, held by touchcal, pressed nothing
            # on the desktop.
            self.assertEqual([b for b in buttons(server.since(mark)) if b[0] == 'press'], [])
            self.assertEqual([w for w in server.since(mark) if w[0] == 'motion'], [])
            for n, spot in enumerate([(300, 200), (700, 600), (1000, 30)]):
                lines = calibration.tap(panel, server,
                                        panel_reading(spot, direction, edges, SCREEN),
                                        60 if n == 0 else 5)
                press = buttons(lines)[0]
                self.assertEqual(press[:2], ('press', 1))
                self.assertNear(press[2:], (spot[0] - origin[0], spot[1] - origin[1]))
        except AssertionError as failure:
            raise AssertionError('%s\n%s\n%s\n%s' % (
                failure, calibration.output(machine),
                machine.run('grep touchterm /proc/mounts; grep -v "^#" /etc/touchvane.conf')[1],
                guest_state()))

    def test_11_with_no_server_named_the_screen_says_so(self):
        machine.output('touchterm-set remote-desktop.conf host= && '
                       'systemctl restart touchterm-kiosk')
        wait_for_words(['no server named in %s' % SETTINGS, 'Trying again in'], 90)
        machine.output('touchterm-set remote-desktop.conf host=%s' % SERVER_ADDRESS[0])
        wait_for_desktop(60, server.picture())

    def test_12_while_the_server_is_down_the_screen_says_so_and_counts_down(self):
        server.stop()
        try:
            what = 'cannot reach %s:%d' % (SERVER_ADDRESS[0], SERVER_ADDRESS[1] - 5900)
            first = wait_for_words([what, 'Trying again in'], 60)
            time.sleep(2)
            second = wait_for_words([what], 10)
            counts = [int(m) for t in (first, second)
                      for m in re.findall(r'Trying again in (\d+) ?s', t)]
            if len(counts) == 2 and counts[0] > 2:
                self.assertLess(counts[1], counts[0], (first, second))
        finally:
            server.start()
        wait_for_desktop(60, server.picture())
        print('\nimage: the desktop back %.1f s after the server, which was down, started'
              % (time.monotonic() - server.started), file=sys.stderr)

    def test_13_no_port_answers_from_the_network(self):
        answered = []
        for protocol, host_port, port in inbound:
            kind = socket.SOCK_STREAM if protocol == 'tcp' else socket.SOCK_DGRAM
            with socket.socket(socket.AF_INET, kind) as s:
                s.settimeout(3)
                try:
                    s.connect(('127.0.0.1', host_port))
                    if protocol == 'udp':
                        # A name query (DNS, mDNS and LLMNR share the form).
                        s.send(b'\x12\x34\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00'
                               b'\x09touchterm\x00\x00\x01\x00\x01')
                    # qemu takes the connection; it ends at once when the
                    # guest refuses it.
                    data = s.recv(512)
                    if data:
                        answered.append('%s %d: %r' % (protocol, port, data[:40]))
                except socket.timeout:
                    if protocol == 'tcp':
                        answered.append('tcp %d: connected, held open' % port)
                except OSError:
                    pass
        self.assertEqual(answered, [])

    def test_14_the_root_is_read_only_and_the_settings_on_their_area(self):
        mounts = [line.split() for line in machine.output('cat /proc/mounts').splitlines()]
        by_target = {m[1]: m for m in mounts}
        self.assertEqual(by_target['/'][2], 'overlay')
        self.assertIn('ro', by_target['/run/touchterm-root/ro'][3].split(','))
        self.assertEqual(by_target['/etc/touchterm'][:3], ['/dev/sda2', '/etc/touchterm', 'ext4'])
        self.assertEqual(machine.output('readlink -f /etc/touchvane.conf').strip(),
                         '/etc/touchterm/touchvane.conf')
        # No login prompt, no timer that writes the disk or waits for a
        # repository; the clock kept by timesyncd.
        self.assertEqual(machine.run('ls /proc/[0-9]*/exe -l 2>/dev/null | grep -c getty')[1]
                         .strip(), '0')
        timers = machine.output('COLUMNS=300 systemctl list-units --all --type=timer '
                                '--no-legend --plain --no-pager')
        self.assertEqual([line.split()[0] for line in timers.splitlines()
                          if line.strip() and 'masked' not in line.split()[1:3]],
                         ['systemd-tmpfiles-clean.timer'])
        self.assertEqual(machine.run('systemctl is-active systemd-timesyncd')[1].strip(), 'active')

    def test_15_a_server_that_refuses_the_terminal_is_named_with_its_reason(self):
        # A server that asks its user to accept each viewer, with nobody
        # there to answer, refuses at once, in its own words.
        server.stop()
        server.xvnc_args = ['-QueryConnect=1']
        try:
            server.start()
            wait_for_words(['the server refused: Unable to query the local user',
                            'remote desktop %s:%d' % (SERVER_ADDRESS[0], SERVER_ADDRESS[1] - 5900),
                            'Trying again in'], 60)
        finally:
            server.stop()
            server.xvnc_args = []
            server.start()
        wait_for_desktop(60, server.picture())

    def test_16_the_clock_is_set_by_the_time_server_the_settings_name(self):
        # qemu's DHCP names no time server, so the clock stays where the
        # flat battery left it, and a server that proves itself with a
        # certificate made today is not believed; once the settings name a
        # time server, its desktop comes.
        ca, key, cert = server_certificate(work, SERVER_ADDRESS[0])
        made = time.time()
        behind = made - float(machine.output('date +%s'))
        self.assertGreater(behind, 60)
        machine.write_file('/etc/touchterm/server-ca.pem', ca)
        machine.output('touchterm-set remote-desktop.conf ca=/etc/touchterm/server-ca.pem')
        server.stop()
        server.xvnc_args = ['-SecurityTypes', 'X509None', '-X509Cert', cert, '-X509Key', key]
        server.start()
        wait_for_words(['the server refused: The certificate is not yet activated',
                        'Trying again in'], 60)
        machine.output('touchterm-set timesyncd.conf NTP=%s && systemctl restart '
                       'systemd-timesyncd' % TIME_SERVER)
        named = time.monotonic()
        wait_for_desktop(90, server.picture())
        shown = time.monotonic() - named
        self.assertLess(abs(float(machine.output('date +%s.%N')) - time.time()), 5)
        self.assertIn('NTPSynchronized=yes',
                      machine.output('timedatectl show -p NTPSynchronized'))
        print('\nimage: the clock %.0f days behind, then set: the X509 server\'s desktop on the '
              'screen %.1f s after the time server was named' % (behind / 86400, shown),
              file=sys.stderr)

    def test_30_the_power_button_shuts_the_terminal_down_cleanly(self):
        machine.qmp('system_powerdown')
        self.assertEqual(machine.process.wait(120), 0)
        root, settings = image.partitions(machine.disk)
        for name, (offset, size) in (('root', root), ('settings area', settings)):
            with open(machine.disk, 'rb') as f:
                f.seek(offset + 1024)
                superblock = f.read(1024)
            state, = struct.unpack_from('<H', superblock, 0x3A)
            incompat, = struct.unpack_from('<I', superblock, 0x60)
            self.assertEqual(state & 1, 1, 'the %s was not unmounted cleanly' % name)
            self.assertEqual(incompat & 4, 0, 'the %s\'s journal needs recovery' % name)
        # The root was never written; the settings area holds what test_09
        # and test_11 wrote, and a full check finds nothing to mend.
        copy = os.path.join(work, 'settings.img')
        with open(machine.disk, 'rb') as f, open(copy, 'wb') as out:
            f.seek(settings[0])
            out.write(f.read(settings[1]))
        check = subprocess.run(['e2fsck', '-fn', copy], capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        files = {name: subprocess.run(['debugfs', '-R', 'cat /' + name, copy],
                                      capture_output=True, text=True).stdout
                 for name in ('touchvane.conf', 'remote-desktop.conf')}
        self.assertIn('\ndirection=5\n', files['touchvane.conf'])
        self.assertIn('\nhost=%s\n' % SERVER_ADDRESS[0], files['remote-desktop.conf'])
        self.assertEqual(partition_digest(machine.disk, root), root_digest,
                         'the root partition changed')


if __name__ == '__main__':
    unittest.main()
