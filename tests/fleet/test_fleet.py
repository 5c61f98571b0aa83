"""A fleet of terminals booted from one server (scripts/make-netboot.sh,
scripts/boot-server.sh): in a network namespace of its own, a bridge with
the boot server on it (Debian's dnsmasq for DHCP and TFTP, busybox's HTTP
server), four Xvnc desktops each with a picture of its own, and three
terminals in qemu-system-i386 with no disk, each on a tap of the bridge
with its own MAC and adapter (the NE2000, and two other adapters the
system supports), its own panel-sim on its second serial port and its own
section in the server's terminals.conf (two by MAC, one by the host name
DHCP gives it).  Everything is checked from outside the guests: qemu's
screens (their words read by OCR, tesseract), the desktops' own events,
the server's file and its HTTP server's log.  The root the terminals
fetch first is cut short, as one still being copied into place on the
server: each refuses it, says so on its screen and fetches it again.  The
terminals' root keeps the test bed's console on the first serial port,
used to start touchcal from the terminal's shell as a technician does, to
read figures for the report and the journal when something fails.

One fleet for all the checks, booted once; they run in the order of their
names.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import types
import unittest

import testbed
from terminal.netboot import netboot
from terminal.vm import kvm, vm
from terminal.vm.machine import Machine
from testbed import calibration, desktop, touchvane
from testbed.desktop import buttons
from touchcal.harness import panel_reading

SOURCE_DIR = os.environ['SOURCE_DIR']
BUILD_DIR = os.environ['BUILD_DIR']

PROBE = os.path.join(BUILD_DIR, 'tools', 'terminal', 'road', 'road-probe')
SCREEN = (1024, 768)
DESKTOP = (1020, 764)
SUBNET = '10.77.0'
SERVER = SUBNET + '.1'
CALIBRATION = dict(xmin=0, xmax=2047, ymin=143, ymax=2190)
# (MAC, qemu's adapter, the section's name); the third by its DHCP host name.
TERMINALS = [('52:54:00:77:00:01', 'ne2k_pci', None),
             ('52:54:00:77:00:02', 'rtl8139', None),
             ('52:54:00:77:00:03', 'ne2k_pci', 'ward-3')]

work = None
namespace = None
box = None
servers = []        # four desktops; the fourth is the one a changed section names
terminals = []
boot_server = None
settings_path = None
accel = None        # KVM where it runs guests at the processor's own speed, else TCG


def in_namespace(*command):
    return ['ip', 'netns', 'exec', namespace, *command]


class Terminal(Machine):
    """A diskless terminal: qemu's PXE firmware on the adapter, on a tap
    of the namespace's bridge, qemu's standard VGA, the panel on the
    second serial port."""

    def __init__(self, number, mac, nic, panel):
        directory = os.path.join(work, 'terminal-%d' % number)
        os.makedirs(directory)
        self.number = number
        self.mac = mac
        self.tap = 'tap%d' % number
        self.panel = panel
        subprocess.run(in_namespace('ip', 'tuntap', 'add', self.tap, 'mode', 'tap'), check=True)
        subprocess.run(in_namespace('ip', 'link', 'set', self.tap, 'master', 'br0', 'up'),
                       check=True)
        super().__init__(types.SimpleNamespace(arch='i386'), directory, serial1=panel.path,
                         memory_mb=512, accel=accel, qemu_args=[
                             '-device', 'VGA,xres=%d,yres=%d' % SCREEN,
                             '-netdev', 'tap,id=net0,ifname=%s,script=no,downscript=no' % self.tap,
                             '-device', '%s,netdev=net0,mac=%s' % (nic, mac)])

    def boot_arguments(self):
        return ['-boot', 'n']

    def command_line(self):
        return in_namespace(*super().command_line())

    def screen(self):
        path = os.path.join(self.work_dir, 'screen.ppm')
        self.qmp('screendump', filename=path)
        with open(path, 'rb') as f:
            return desktop.parse_ppm(f.read())

    def words(self, modes=(3,)):
        """The words on the screen, by OCR, as (word, left, top, width,
        height) in screen pixels: those tesseract reads in each of its page
        segmentation modes, one after the other (3, its own: blocks of
        text; 11: sparse words, which reads some lines that 3 splits)."""
        path = os.path.join(self.work_dir, 'screen.ppm')
        self.qmp('screendump', filename=path)
        found = []
        for mode in modes:
            out = subprocess.run(['tesseract', path, '-', '--psm', str(mode), 'tsv'],
                                 capture_output=True, text=True).stdout
            rows = [line.split('\t') for line in out.splitlines()[1:]]
            found += [(row[11], *(int(n) for n in row[6:10])) for row in rows
                      if len(row) == 12 and row[11].strip()]
        return found

    def wait_for_words(self, words, timeout, modes=(3,)):
        """Waits until the screen reads words (each of them, within the
        words read or across them); gives all it read."""
        def read():
            seen = self.words(modes)
            text = ' '.join(w[0] for w in seen)
            return all(w in text for w in words) and seen
        try:
            return testbed.wait_until(read, timeout, interval=1, what='%s on terminal %d\'s screen'
                                      % (words, self.number))
        except AssertionError as error:
            raise AssertionError('%s; it read: %r\n%s' % (
                error, ' '.join(w[0] for w in self.words(modes)), self.journal()))

    def bytes_sent_to(self):
        """What the bridge has sent the terminal so far (the tap's TX)."""
        out = subprocess.run(in_namespace('cat', '/sys/class/net/%s/statistics/tx_bytes'
                                          % self.tap), capture_output=True, text=True, check=True)
        return int(out.stdout)

    def journal(self):
        try:
            return self.output('SYSTEMD_COLORS=0 journalctl -b --no-pager -n 80 '
                               '-u touchterm-kiosk -u touchvane -u systemd-networkd', timeout=60)
        except Exception as error:  # noqa: BLE001 - a failing guest must not hide the failure
            return 'no journal: %s' % error

    def showing(self, server):
        """Where the screen shows server's desktop (cursor aside), or None."""
        return desktop.showing(self.screen(), server.picture())

    def wait_for(self, server, timeout):
        try:
            return testbed.wait_until(lambda: self.showing(server), timeout, interval=1,
                                      what='terminal %d showing desktop :%d'
                                      % (self.number, server.display))
        except AssertionError as error:
            raise AssertionError('%s\n%s' % (error, self.journal()))


def write_settings(sections):
    """terminals.conf on the server, replaced in one rename."""
    text = '[defaults]\nserial_device=/dev/ttyS1\n' + ''.join(
        '%s=%s\n' % item for item in sorted(CALIBRATION.items()))
    for name, server in sections:
        text += '\n[%s]\nhost=%s\ndisplay=%d\n' % (name, SERVER, server.display)
    partial = settings_path + '.part'
    with open(partial, 'w') as f:
        f.write(text)
    os.replace(partial, settings_path)


def fetched_the_root(log_path, address):
    """True once the HTTP server's log has a request for the root from
    address (busybox httpd -vv: "ADDRESS:PORT: url:/root.squashfs")."""
    with open(log_path) as log:
        return any(line.startswith(address + ':') and 'url:/root.squashfs' in line
                   for line in log)


def section_name(number):
    mac, _, name = TERMINALS[number]
    return name or mac


def setUpModule():
    problem = vm.qemu_missing('i386')
    if problem:
        raise unittest.SkipTest('qemu cannot run here: ' + problem)
    try:
        start_the_fleet()
    except BaseException:
        tearDownModule()  # unittest skips it when this fails
        raise


def start_the_fleet():
    global work, namespace, box, boot_server, settings_path, accel
    accel = 'tcg' if kvm.missing() else 'kvm'
    started = time.monotonic()
    subprocess.run(['bash', os.path.join(SOURCE_DIR, 'scripts', 'package.sh'), 'i386'],
                   check=True, stdout=subprocess.DEVNULL)
    work = tempfile.mkdtemp(prefix='touchterm-fleet-')
    os.chmod(work, 0o755)  # dnsmasq and httpd serve from it as nobody
    served_dir = os.path.join(work, 'served')
    served = netboot.build(SOURCE_DIR, served_dir, console=True)
    built = time.monotonic() - started
    settings_path = os.path.join(served_dir, 'terminals.conf')
    # The first root the terminals find is its first MiB, as a new build
    # still being copied into place: its checksum is not the one GRUB gives.
    root_path = os.path.join(served_dir, 'root.squashfs')
    whole_root = os.path.join(work, 'root.squashfs')
    os.rename(root_path, whole_root)
    with open(whole_root, 'rb') as whole, open(root_path, 'wb') as cut:
        cut.write(whole.read(1 << 20))

    namespace = 'tt-fleet-%d' % os.getpid()
    subprocess.run(['ip', 'netns', 'add', namespace], check=True)
    for command in (['ip', 'link', 'set', 'lo', 'up'],
                    ['ip', 'link', 'add', 'br0', 'type', 'bridge'],
                    ['ip', 'addr', 'add', SERVER + '/24', 'dev', 'br0'],
                    ['ip', 'link', 'set', 'br0', 'up'],
                    # The NE2000 under emulation drops much of what comes
                    # faster than it empties its 16 KiB ring; BBR, where it
                    # is the host's default, keeps sending through the losses
                    # until the connection stalls in its back-off.
                    ['ip', 'route', 'replace', SUBNET + '.0/24', 'dev', 'br0', 'proto', 'kernel',
                     'scope', 'link', 'src', SERVER, 'congctl', 'cubic']):
        subprocess.run(in_namespace(*command), check=True)

    taken = []
    for variant in (1, 2, 3, 4):
        display = desktop.free_display(taken)
        taken.append(display)
        servers.append(desktop.Server(work, PROBE, DESKTOP, interface=SERVER, variant=variant,
                                      prefix=in_namespace(), display=display))
    write_settings([(section_name(n), servers[n]) for n in range(3)])
    # An address per MAC, as a site gives its terminals: dnsmasq's hash
    # may offer two terminals that ask at once the same free address, and
    # the second one's firmware gives up at the refusal.
    hosts = os.path.join(work, 'hosts')
    with open(hosts, 'w') as f:
        for number, (mac, _, name) in enumerate(TERMINALS):
            f.write('%s,%s,%s.%d\n' % (mac, name or 'terminal-%d' % number, SUBNET, 11 + number))
    global boot_server
    log_path = os.path.join(work, 'boot-server.log')
    log = open(log_path, 'w')
    boot_server = subprocess.Popen(
        in_namespace('bash', os.path.join(SOURCE_DIR, 'scripts', 'boot-server.sh'), served_dir,
                     'br0', '--hosts', hosts),
        stdout=subprocess.DEVNULL, stderr=log, start_new_session=True)
    log.close()

    box = touchvane.Sandbox()
    for number, (mac, nic, _) in enumerate(TERMINALS):
        terminals.append(Terminal(number, mac, nic, box.panel()))
    for terminal in terminals:
        terminal.start()
    # Each has fetched the cut root and says on its screen that it tries
    # again; then the whole one is in place, and each boots.
    for terminal in terminals:
        terminal.address = '%s.%d' % (SUBNET, 11 + terminal.number)
        testbed.wait_until(lambda: fetched_the_root(log_path, terminal.address), 300,
                           interval=1, what='terminal %d fetching the root' % terminal.number)
        terminal.wait_for_words(['cannot fetch the root', 'trying again'], 60)
    os.replace(whole_root, root_path)
    served_whole = time.monotonic()
    for terminal, server in zip(terminals, servers):
        terminal.boot(timeout=600)
        terminal.origin = terminal.wait_for(server, 600)
        terminal.to_desktop = time.monotonic() - terminal.started
        terminal.bytes_to_desktop = terminal.bytes_sent_to()
    print('\nfleet: %s; root.squashfs %d bytes, vmlinuz %d, initrd.img %d, core.0 %d; '
          'built in %.0f s; the whole root served %.1f s after the first power-on'
          % (accel, served['root_bytes'], served['kernel_bytes'], served['initrd_bytes'],
             served['loader_bytes'], built, served_whole - terminals[0].started), file=sys.stderr)
    for terminal in terminals:
        meminfo = dict(line.split(':', 1) for line in
                       terminal.output('cat /proc/meminfo').splitlines() if ':' in line)
        used = int(meminfo['MemTotal'].split()[0]) - int(meminfo['MemAvailable'].split()[0])
        print('fleet: terminal %d (%s): desktop %.1f s after power-on (%.1f s after the whole '
              'root was served), %d bytes sent to it by then, %d MiB of memory in use'
              % (terminal.number, TERMINALS[terminal.number][1], terminal.to_desktop,
                 terminal.to_desktop - (served_whole - terminal.started),
                 terminal.bytes_to_desktop, used // 1024), file=sys.stderr)


def tearDownModule():
    for terminal in terminals:
        terminal.close()
    if boot_server:
        testbed.stop([boot_server])
    for server in servers:
        server.stop()
    if box:
        box.close()
    if namespace:
        subprocess.run(['ip', 'netns', 'del', namespace])
    if work:
        shutil.rmtree(work, ignore_errors=True)


def remote_position(terminal, panel_x, panel_y):
    """Where a touch at this panel position lands on the remote desktop."""
    def scale(value, low, high, pixels):
        return (value - low) * pixels / (high + 1 - low)
    return (scale(panel_x, CALIBRATION['xmin'], CALIBRATION['xmax'], SCREEN[0]) - terminal.origin[0],
            scale(panel_y, CALIBRATION['ymin'], CALIBRATION['ymax'], SCREEN[1]) - terminal.origin[1])


def restart_viewer(server):
    """Ends the viewers on server from outside, as a server's restart does:
    the session starts its viewer again, fetching its settings first."""
    server.stop()
    server.start()


class Fleet(unittest.TestCase):
    def assertNear(self, position, expected, tolerance=2):
        self.assertLessEqual(abs(position[0] - expected[0]), tolerance, (position, expected))
        self.assertLessEqual(abs(position[1] - expected[1]), tolerance, (position, expected))

    def test_01_each_screen_shows_its_own_desktop(self):
        for terminal, own in zip(terminals, servers):
            self.assertEqual(terminal.screen()[:2], SCREEN)
            self.assertEqual(terminal.showing(own), (2, 2))
            for other in servers:
                if other is not own:
                    self.assertIsNone(desktop.origin(terminal.screen(), other.picture()))

    def test_02_a_tap_on_each_lands_on_its_own_desktop(self):
        spots = [(400, 500), (1024, 1166), (1700, 1900)]
        marks = [server.mark() for server in servers]
        for terminal, own, (x, y) in zip(terminals, servers, spots):
            mark = own.mark()
            terminal.panel.cmd('tap %d %d' % (x, y))
            lines = own.wait(mark, lambda s: len(desktop.buttons(s)) >= 2,
                             'the tap on terminal %d' % terminal.number, context=terminal.journal)
            press, release = desktop.buttons(lines)[:2]
            self.assertEqual((press[:2], release[:2]), (('press', 1), ('release', 1)))
            self.assertNear(press[2:], remote_position(terminal, x, y))
            self.assertNear(release[2:], remote_position(terminal, x, y))
        time.sleep(1)
        for server, mark in zip(servers, marks):
            self.assertEqual(len(desktop.buttons(server.since(mark))), 2 if server is not servers[3]
                             else 0, 'a tap reached another desktop')

    def test_03_a_changed_section_reaches_its_terminal_when_its_viewer_starts_again(self):
        # The second terminal's section names the fourth desktop; then every
        # viewer starts again: the second shows the fourth desktop, the
        # others their own.
        write_settings([(section_name(0), servers[0]), (section_name(1), servers[3]),
                        (section_name(2), servers[2])])
        self.assertTrue(terminals[1].showing(servers[1]), 'changed before the viewer restarted')
        for server in servers[:3]:
            restart_viewer(server)
        terminals[1].wait_for(servers[3], 90)
        for terminal, own in ((terminals[0], servers[0]), (terminals[2], servers[2])):
            testbed.wait_until(own.has_viewer, 60, what='terminal %d back' % terminal.number)
            terminal.wait_for(own, 60)

    def test_04_without_the_settings_a_terminal_keeps_its_last_and_says_so(self):
        os.rename(settings_path, settings_path + '.away')
        try:
            terminal, own = terminals[0], servers[0]
            restart_viewer(own)
            testbed.wait_until(own.has_viewer, 60, what='the viewer back on its own desktop')

            def notice_over_the_desktop():
                # The desktop at the top, a strip across the bottom of the
                # screen in the notice's colour, text in it.
                shot, picture = terminal.screen(), own.picture()
                at = desktop.origin(shot, picture)
                if not at or not desktop.the_cursor_only(desktop.differences(shot, picture, at,
                                                                             rows=600)):
                    return False
                width, height, pixels = shot
                strip = pixels[(height - 12) * width * 3:(height - 11) * width * 3]
                colours = [strip[i:i + 3] for i in range(0, len(strip), 3)]
                return colours.count(b'\xff\xd7\x00') > width // 4
            try:
                testbed.wait_until(notice_over_the_desktop, 60, interval=1,
                                   what='the notice over the last desktop')
            except AssertionError as error:
                raise AssertionError('%s\n%s' % (error, terminal.journal()))
        finally:
            os.rename(settings_path + '.away', settings_path)

    def test_05_touchcal_shows_the_section_for_the_server_and_calibrates_this_boot(self):
        # touchcal started from the terminal's shell, as on a disk; its
        # targets touched as a panel mounted another way round gives them,
        # where the server's file says direction 0 and CALIBRATION.
        terminal, own = terminals[2], servers[2]
        mac = TERMINALS[2][0]
        direction, edges = 5, (180, 1890, 260, 1990)
        panel = terminal.panel

        def tap_at(spot, timeout):
            lines = calibration.tap(panel, own, panel_reading(spot, direction, edges, SCREEN),
                                    timeout)
            press, release = buttons(lines)[:2]
            self.assertEqual((press[:2], release[:2]), (('press', 1), ('release', 1)))
            self.assertNear(press[2:], (spot[0] - terminal.origin[0],
                                        spot[1] - terminal.origin[1]))
        calibration.start(terminal)
        try:
            centre = calibration.touch_targets(terminal, panel, terminal.screen, direction, edges,
                                               SCREEN)
            for _ in range(3):  # again if a damaged packet lost it, as with the targets
                panel.cmd('touch-ab %d %d' % centre)
                panel.cmd('release-ab %d %d' % centre)
                try:
                    testbed.wait_until(lambda: 'confirmed' in calibration.output(terminal), 10,
                                       what='touchcal taking the confirmation', interval=0.5)
                    break
                except AssertionError:
                    pass
            # The restarted daemon runs with the calibration written here,
            # not with the server's: a tap beside the section lands on the
            # spot (and takes the pointer off the section's text).
            tap_at((100, 700), 60)
            # On the screen: the section to put into the server's file, with
            # what was written on the terminal for this boot, and its OK.
            written = [line for line in terminal.output('cat /etc/touchvane.conf').splitlines()
                       if re.match(r'(direction|xmin|xmax|ymin|ymax)=', line)]
            self.assertEqual(len(written), 5, written)
            self.assertIn('direction=5', written)
            seen = terminal.wait_for_words(['[%s]' % mac] + written, 60, modes=(3, 11))
            self.assertIn('[%s]' % mac, calibration.output(terminal))
            # OK, a fingertip's size, lies under the text's left end (tesseract
            # reads no word in its rounded frame).
            lines = [w for w in seen if w[0].startswith(('[%s' % mac, 'direction', 'ymax'))]
            left = min(w[1] for w in lines)
            bottom = max(w[2] + w[4] for w in lines)
            button = panel_reading((left + 45, bottom + 45), direction, edges, SCREEN)
            panel.cmd('touch-ab %d %d' % button)
            panel.cmd('release-ab %d %d' % button)
            # OK takes the section away; a tap where it was lands too.
            terminal.wait_for(own, 30)
            tap_at((512, 384), 5)
        except AssertionError as failure:
            raise AssertionError('%s\n%s\n%s\n%s' % (
                failure, calibration.output(terminal),
                terminal.run('grep -v "^#" /etc/touchvane.conf')[1], terminal.journal()))


if __name__ == '__main__':
    unittest.main()
