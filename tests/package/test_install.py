"""cmake --install: the installed tree, its manual pages and its service
files, with the daemon run from the tree the way the unit runs it."""

import os
import re
import shlex
import signal
import subprocess
import tempfile
import unittest

from testbed import touchvane  # the daemon run isolated, the panel simulator

BUILD_DIR = os.environ['BUILD_DIR']


def install(prefix):
    """Installs the build into a fresh DESTDIR; gives its path."""
    stage = tempfile.mkdtemp(prefix='touchterm-install-')
    subprocess.run(['cmake', '--install', BUILD_DIR, '--prefix', prefix],
                   env=dict(os.environ, DESTDIR=stage), check=True, stdout=subprocess.DEVNULL)
    return stage


def installed_files(stage):
    found = set()
    for directory, _, names in os.walk(stage):
        for name in names:
            found.add(os.path.relpath(os.path.join(directory, name), stage))
    return found


def unit_settings(path):
    """The unit's key=value lines as a dict of lists, per section.key."""
    settings, section = {}, ''
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line.startswith('['):
                section = line.strip('[]')
            elif '=' in line and not line.startswith('#'):
                key, _, value = line.partition('=')
                settings.setdefault(section + '.' + key, []).append(value)
    return settings


class InstallTree(unittest.TestCase):
    def test_programs_pages_and_service_files_and_nothing_else(self):
        for prefix in ('/usr', '/opt/touchterm'):
            with self.subTest(prefix=prefix):
                stage = install(prefix)
                p = prefix.lstrip('/')
                expected = {
                    p + '/sbin/touchvane', p + '/bin/glassview', p + '/sbin/touchcal',
                    p + '/share/man/man8/touchvane.8', p + '/share/man/man1/glassview.1',
                    p + '/share/man/man8/touchcal.8',
                    p + '/lib/systemd/system/touchvane.service',
                    p + '/lib/modules-load.d/touchvane.conf',
                    p + '/lib/udev/rules.d/60-touchvane.rules',
                    p + '/lib/touchterm/status',
                }
                self.assertEqual(installed_files(stage), expected)
                for program in (p + '/sbin/touchvane', p + '/bin/glassview', p + '/sbin/touchcal',
                                p + '/lib/touchterm/status'):
                    self.assertTrue(os.access(os.path.join(stage, program), os.X_OK), program)
                unit = unit_settings(os.path.join(stage, p, 'lib/systemd/system/touchvane.service'))
                self.assertEqual(unit['Service.ExecStart'], [prefix + '/sbin/touchvane'])
                with open(os.path.join(stage, p, 'lib/modules-load.d/touchvane.conf')) as f:
                    modules = [l.strip() for l in f if l.strip() and not l.startswith('#')]
                self.assertEqual(sorted(modules), ['serio_raw', 'uinput'])


class ManualPages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.stage = install('/usr')
        cls.man = os.path.join(cls.stage, 'usr/share/man')

    def render(self, page):
        result = subprocess.run(['man', '--warnings', '-l', '-E', 'UTF-8', page],
                                env=dict(os.environ, MANWIDTH='200', MAN_KEEP_FORMATTING='',
                                         LC_ALL='C.UTF-8'),
                                capture_output=True, text=True, check=True)
        return result.stdout, result.stderr

    def test_pages_render_without_warnings(self):
        for page in ('man8/touchvane.8', 'man1/glassview.1', 'man8/touchcal.8'):
            with self.subTest(page=page):
                path = os.path.join(self.man, page)
                groff = subprocess.run(['groff', '-ww', '-man', '-z', path],
                                       capture_output=True, text=True)
                self.assertEqual((groff.returncode, groff.stderr), (0, ''))
                text, warnings = self.render(path)
                self.assertEqual(warnings, '')
                self.assertIn('EXIT STATUS', text)

    def test_daemon_page_documents_its_options_and_every_key_with_its_default(self):
        page, _ = self.render(os.path.join(self.man, 'man8/touchvane.8'))
        page = re.sub('.\b', '', page)  # overstrikes, should a pager keep them
        program = os.path.join(self.stage, 'usr/sbin/touchvane')
        with touchvane.Sandbox() as box:
            status, usage, _ = box.run(['-h'], program=program)
            written = box.read_config().decode()
        self.assertEqual(status, 1)
        options = re.findall(r'^\t(-\w)', usage, re.M)
        self.assertEqual(options, ['-c', '-f', '-s', '-u'])
        for option in options:
            self.assertRegex(page, r'(?m)^ +%s\b' % option)
        values = dict(re.findall(r'(?m)^(\w+)=(.*)$', written))
        calibration = [values.pop(key) for key in ('xmin', 'xmax', 'ymin', 'ymax')]
        self.assertEqual(len(values), 7, values)
        for key, value in values.items():
            self.assertRegex(page, r'%s=\S* \(default %s\)' % (key, re.escape(value)))
        self.assertIn('xmin=, xmax=, ymin=, ymax= (defaults %s)' % ', '.join(calibration), page)


class ServiceUnit(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.stage = install('/usr')
        cls.unit_path = os.path.join(cls.stage, 'usr/lib/systemd/system/touchvane.service')
        cls.unit = unit_settings(cls.unit_path)
        cls.program = os.path.join(cls.stage, 'usr/sbin/touchvane')

    def test_systemd_analyze_verify_passes(self):
        # verify wants the commands and the manual page to exist: point them
        # at the installed tree.
        directory = tempfile.mkdtemp(prefix='touchvane-unit-')
        copy = os.path.join(directory, 'touchvane.service')
        with open(self.unit_path) as f:
            text = f.read()
        with open(copy, 'w') as f:
            f.write(text.replace('ExecStart=/usr/sbin/', 'ExecStart=%s/usr/sbin/' % self.stage))
        result = subprocess.run(['systemd-analyze', 'verify', copy], capture_output=True, text=True,
                                env=dict(os.environ, MANPATH=os.path.join(self.stage, 'usr/share/man')))
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ''))
        self.assertEqual(self.unit['Service.Type'], ['forking'])

    def test_main_process_is_the_pid_files_and_reload_reinitialises_the_panel(self):
        # The daemon writes /var/run/touchvane.pid; on Debian /var/run is a
        # link to /run, which the sandbox replaces.  The unit names no
        # PIDFile=, which systemd would remove after a start refused by a
        # daemon started by hand: the forked child, alone in the unit, is
        # the main process.
        self.assertEqual(os.path.realpath('/var/run'), '/run')
        self.assertNotIn('Service.PIDFile', self.unit)
        pid_file = '/run/touchvane.pid'
        command = shlex.split(self.unit['Service.ExecStart'][0])
        self.assertEqual(command[0], '/usr/sbin/touchvane')
        with touchvane.Sandbox() as box:
            panel = box.panel()
            box.write_config(touchvane.config_text(serial_device=panel.path))
            starter = box.start(command[1:], program=self.program)
            self.assertEqual(starter.wait_exit(), 0)  # Type=forking: the parent returns
            path = os.path.join(box.run_dir, os.path.basename(pid_file))
            touchvane.wait_until(lambda: os.path.exists(path), what='the PID file')
            panel.wait_rx(8)  # the handshake at start
            with open(path) as f:
                main_pid = int(f.read())
            self.assertIn(main_pid, box.processes())

            (reload,) = self.unit['Service.ExecReload']
            reload = shlex.split(reload.replace('$MAINPID', str(main_pid)))
            subprocess.run(reload, check=True)
            panel.wait_rx(16)  # the handshake again
            self.assertEqual(panel.received_bytes()[8:16], panel.received_bytes()[:8])
            self.assertIn(main_pid, box.processes())

            os.kill(main_pid, signal.SIGTERM)  # systemd's KillSignal
            touchvane.wait_until(lambda: main_pid not in box.processes(), what='the end')
            self.assertFalse(os.path.exists(path))


if __name__ == '__main__':
    unittest.main()
