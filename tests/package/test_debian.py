"""The amd64 Debian packages, as scripts/package.sh builds them: lintian's
verdict, dependencies from the libraries linked, and a whole life on this
machine: installed, used, removed (the configuration file stays), purged
(nothing stays)."""

import os
import re
import subprocess
import tempfile
import unittest

from testbed import touchvane  # the daemon run isolated

SOURCE_DIR = os.environ['SOURCE_DIR']
OUT = os.path.join(SOURCE_DIR, 'build', 'package', 'out')
APT = ['apt-get', '-o', 'DPkg::Lock::Timeout=900', '-y', '-qq']
PACKAGES = ('touchvane', 'glassview', 'touchcal', 'touchterm-kiosk')
# Where the packages put files, and where dpkg and debhelper keep state.
WATCHED = ('/etc', '/lib/systemd', '/lib/udev', '/usr/bin', '/usr/sbin', '/usr/lib/modules-load.d',
           '/usr/lib/touchterm',
           '/usr/share/man/man1', '/usr/share/man/man8', '/usr/share/doc', '/var/lib/systemd')


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, **kwargs)


def version():
    return run(['dpkg-parsechangelog', '-l', os.path.join(SOURCE_DIR, 'debian/changelog'),
                '-S', 'Version'], check=True).stdout.strip()


def deb(package):
    return os.path.join(OUT, '%s_%s_amd64.deb' % (package, version()))


def installed(package):
    """dpkg's two-letter state ('ii', 'rc'), or '' when nothing of the
    package is on the system (dpkg may still list it as not installed)."""
    status = run(['dpkg-query', '-W', '-f', '${db:Status-Abbrev}', package]).stdout.strip()
    return '' if len(status) < 2 or status[1] == 'n' else status


def tree_snapshot():
    found = set()
    for top in WATCHED:
        for directory, dirs, names in os.walk(top):
            for name in dirs + names:
                found.add(os.path.join(directory, name))
    return found


def package_of(library_path):
    owner = run(['dpkg', '-S', library_path]).stdout or run(
        ['dpkg', '-S', os.path.realpath(library_path)], check=True).stdout
    return owner.split(':')[0]


def needed_packages(program_path):
    """The packages that hold the libraries a program names in NEEDED."""
    dynamic = run(['readelf', '-d', program_path], check=True).stdout
    names = re.findall(r'\(NEEDED\).*\[(.*)\]', dynamic)
    cache = run(['ldconfig', '-p'], check=True).stdout
    packages = set()
    for name in names:
        path = re.search(r'^\s+%s \(libc6,x86-64.*\) => (\S+)$' % re.escape(name), cache, re.M)
        packages.add(package_of(path.group(1)))
    return packages


class DebianPackages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        build = run(['bash', os.path.join(SOURCE_DIR, 'scripts/package.sh'), 'amd64'])
        if build.returncode != 0:
            raise AssertionError('package.sh amd64 failed:\n' + build.stdout + build.stderr)
        for package in PACKAGES:  # left over from an interrupted run
            if installed(package):
                run(APT + ['purge', package], check=True)

    def test_lintian_has_nothing_to_say(self):
        for package in PACKAGES:
            with self.subTest(package=package):
                result = run(['lintian', deb(package)])
                tags = [l for l in result.stdout.splitlines() + result.stderr.splitlines()
                        if 'running with root privileges' not in l]
                self.assertEqual(tags, [])

    def test_each_depends_on_exactly_the_libraries_it_links(self):
        # touchcal also needs the daemon whose file it writes, of its own version.
        for package, program, beyond in (('touchvane', 'usr/sbin/touchvane', set()),
                                         ('glassview', 'usr/bin/glassview', set()),
                                         ('touchcal', 'usr/sbin/touchcal', {'touchvane'}),
                                         ('touchterm-kiosk', 'usr/lib/touchterm/status', set())):
            with self.subTest(package=package):
                fields = run(['dpkg-deb', '-f', deb(package), 'Depends'], check=True).stdout
                depends = {d.split()[0] for d in fields.strip().split(', ')}
                with tempfile.TemporaryDirectory(prefix='touchterm-deb-') as unpacked:
                    run(['dpkg-deb', '-x', deb(package), unpacked], check=True)
                    needed = needed_packages(os.path.join(unpacked, program))
                self.assertEqual(depends, needed | beyond)
                if package == 'glassview':
                    self.assertEqual(depends >= {'libgtk2.0-0', 'libvncclient1'}, True)
        self.assertIn('touchvane (= %s)' % version(),
                      run(['dpkg-deb', '-f', deb('touchcal'), 'Depends'], check=True).stdout)

    def test_install_use_remove_and_purge(self):
        before = tree_snapshot()
        run(APT + ['install', '--no-install-recommends'] + [deb(p) for p in PACKAGES],
            check=True, env=dict(os.environ, DEBIAN_FRONTEND='noninteractive'))
        try:
            self.assertEqual(installed('touchvane'), 'ii')
            self.assertEqual(installed('glassview'), 'ii')
            self.assertEqual(installed('touchcal'), 'ii')
            files = set(run(['dpkg', '-L', *PACKAGES], check=True).stdout.split())

            # The shipped configuration file is a conffile and holds what
            # the daemon writes when it finds none.
            conffiles = run(['dpkg-query', '-W', '-f', '${Conffiles}', 'touchvane']).stdout
            self.assertEqual(conffiles.split()[0], '/etc/touchvane.conf')
            with open('/etc/touchvane.conf', 'rb') as f:
                shipped = f.read()
            with touchvane.Sandbox() as box:
                status, usage, _ = box.run(['-h'], program='/usr/sbin/touchvane')
                self.assertEqual(status, 1)
                self.assertEqual(usage.splitlines()[1], 'Usage: touchvane [options]')
                self.assertEqual(box.read_config(), shipped)

            viewer = run(['xvfb-run', '-a', 'glassview', '--help'])
            self.assertEqual((viewer.returncode, viewer.stdout),
                             (1, 'Parse failed Unknown option --help\n'))
            self.assertEqual(run(['man', '-w', 'touchvane']).stdout.strip(),
                             '/usr/share/man/man8/touchvane.8.gz')
            self.assertEqual(run(['man', '-w', 'glassview']).stdout.strip(),
                             '/usr/share/man/man1/glassview.1.gz')
            calibration = run(['xvfb-run', '-a', 'touchcal', '--bogus'])
            self.assertEqual((calibration.returncode, calibration.stderr),
                             (1, 'touchcal: Unknown option --bogus\n'))
            self.assertEqual(run(['man', '-w', 'touchcal']).stdout.strip(),
                             '/usr/share/man/man8/touchcal.8.gz')
            verify = run(['systemd-analyze', 'verify', '/lib/systemd/system/touchvane.service'])
            self.assertEqual((verify.returncode, verify.stdout + verify.stderr), (0, ''))

            # An administrator's calibration survives removal.
            with open('/etc/touchvane.conf', 'ab') as f:
                f.write(b'xmin=64\n')
            run(APT + ['remove', *PACKAGES], check=True)
            self.assertEqual(installed('touchvane'), 'rc')
            self.assertEqual(installed('glassview'), '')
            self.assertEqual(installed('touchcal'), '')
            with open('/etc/touchvane.conf', 'rb') as f:
                self.assertEqual(f.read(), shipped + b'xmin=64\n')
            left = {f for f in files if os.path.lexists(f) and not os.path.isdir(f)}
            self.assertEqual(left, {'/etc/touchvane.conf'})
        finally:
            for package in PACKAGES:  # one at a time: apt refuses names it has never heard of
                run(APT + ['purge', package])
        self.assertEqual(installed('touchvane'), '')
        self.assertEqual(tree_snapshot() ^ before, set())


if __name__ == '__main__':
    unittest.main()
