"""apt-get and apt-cache of the host run with a private state directory for
one architecture, so that Debian packages of any architecture can be listed
and downloaded without the host knowing that architecture.  The bed fetches
its kernels through it (debian_kernel.py)."""

import fcntl
import os
import subprocess

from .bed import BedError


class PrivateApt:
    """apt-get and apt-cache with a private state for one architecture."""

    def __init__(self, arch, directory):
        self.arch = arch
        self.directory = directory
        for sub in ('lists/partial', 'archives/partial'):
            os.makedirs(os.path.join(directory, sub), exist_ok=True)
        status = os.path.join(directory, 'status')
        if not os.path.exists(status):
            open(status, 'w').close()
        self.options = []
        for key, value in (('Dir::State::Lists', directory + '/lists'),
                           ('Dir::State::status', status),
                           ('Dir::Cache', directory),
                           ('Dir::Cache::archives', directory + '/archives'),
                           ('Dir::Etc::sourcelist', '/etc/apt/sources.list'),
                           ('Dir::Etc::sourceparts', '/etc/apt/sources.list.d'),
                           ('APT::Architecture', arch), ('APT::Architectures', arch),
                           ('APT::Sandbox::User', 'root'), ('Debug::NoLocking', '1'),
                           ('Acquire::Languages', 'none')):
            self.options += ['-o', '%s=%s' % (key, value)]

    def _run(self, tool, *args, cwd=None):
        result = subprocess.run([tool, *self.options, *args], cwd=cwd, text=True,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if result.returncode != 0:
            raise BedError('%s %s failed:\n%s%s' % (tool, ' '.join(args), result.stdout,
                                                    result.stderr))
        return result.stdout

    def update(self):
        self._run('apt-get', '-qq', 'update')

    def has_lists(self):
        return any(n.endswith('Packages') or n.endswith('Packages.lz4')
                   for n in os.listdir(os.path.join(self.directory, 'lists')))

    def depends(self, package):
        """The packages that package depends on (a meta-package's target)."""
        names = []
        for line in self._run('apt-cache', 'depends', package).splitlines():
            line = line.strip()
            if line.startswith('Depends:'):
                names.append(line.split()[1])
        return names

    def version(self, package):
        out = self._run('apt-cache', 'show', '--no-all-versions', package)
        for line in out.splitlines():
            if line.startswith('Version:'):
                return line.split()[1]
        raise BedError('apt knows no version of %s' % package)

    def download(self, package, directory):
        """Downloads package's .deb into directory (unless there); its path."""
        version = self.version(package)
        prefix = '%s_%s_' % (package, version.replace(':', '%3a'))
        for name in os.listdir(directory):
            if name.startswith(prefix) and name.endswith('.deb'):
                return os.path.join(directory, name)
        self._run('apt-get', '-qq', 'download', package, cwd=directory)
        for name in os.listdir(directory):
            if name.startswith(prefix) and name.endswith('.deb'):
                return os.path.join(directory, name)
        raise BedError('apt-get download %s left no .deb' % package)


def fetch_into_cache(arch, top, fetch):
    """fetch(apt) with the private apt kept in the cache directory top, under
    that directory's lock (tests running side by side share the cache), its
    package lists fetched the first time; fetch runs again after fresh lists
    when the kept ones name what the archive has since dropped (BedError)."""
    os.makedirs(top, exist_ok=True)
    with open(os.path.join(top, '.lock'), 'w') as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        apt = PrivateApt(arch, os.path.join(top, 'apt'))
        if not apt.has_lists():
            apt.update()
        try:
            return fetch(apt)
        except BedError:
            apt.update()
            return fetch(apt)
