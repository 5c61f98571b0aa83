"""The root read-only, what changes at run time in memory: the piece of the
root recipe that a terminal's system, booted from its own disk or from the
network, is built with.

    from terminal.root import debian_root, read_only
    files = read_only.files()                 # beside the root's other files
    files['/etc/fstab'] += read_only.settings_fstab_line()   # a disk's settings area only
    debian_root.build(..., files=files)       # the initramfs made after the files are in

- The initramfs mounts the root read-only wherever it comes from (a disk
  partition, NBD, NFS: any of initramfs-tools' boot methods), then, in its
  last step before systemd starts (init-bottom), lays a tmpfs over it with
  overlayfs and makes that the root.  The read-only root stays visible at
  /run/touchterm-root/ro, the run's changes at /run/touchterm-root/rw.  So
  whatever runs on the terminal writes where it always did, and nothing of
  it reaches the root's file system: a power cut at any moment leaves it
  as it was built, and no check at boot has anything to find.
  `touchterm.overlay=off` on the kernel's command line leaves the root as
  it is mounted (for a technician who changes the root itself).
- The few settings that persist live in /etc/touchterm, where a disk's
  small settings area (an ext4 partition labelled SETTINGS_LABEL) is
  mounted; /etc/touchvane.conf is a link to /etc/touchterm/touchvane.conf.
  They are replaced, never written in place: a new file beside the old one,
  synced, renamed over it and the directory synced (touchcal does this,
  and so does touchterm-set for a technician), so a cut leaves either the
  old or the new file, and ext4's journal keeps the file system whole.
  Without the area (a network boot, or a damaged one, which the mount
  gives up on) the copies in the root's /etc/touchterm are used, and
  changes last until the next boot.
"""

import os

HERE = os.path.dirname(os.path.abspath(__file__))
BASE = '/run/touchterm-root'
SETTINGS_DIR = '/etc/touchterm'
SETTINGS_LABEL = 'touchterm-data'

OVERLAY_SCRIPT = r'''#!/bin/sh
# The root read-only under a file system in memory (tools/terminal/root/read_only.py):
# the root initramfs-tools mounted at $rootmnt moves to BASE/ro, a tmpfs
# at BASE/rw takes the run's changes, and overlayfs of the two becomes the
# root.  /run, with both below it, moves into the new root after this step.
case $1 in prereqs) exit 0 ;; esac
. /scripts/functions
for arg in $(cat /proc/cmdline); do
  [ "$arg" = touchterm.overlay=off ] && exit 0
done
# A root that its boot method already laid under a tmpfs stays as it is.
while read -r _ target type _; do
  [ "$target" = "$rootmnt" ] && [ "$type" = overlay ] && exit 0
done </proc/mounts
base=BASE
mkdir -p $base/ro $base/rw
# (klibc's mount: a device and a directory always, the first ignored here)
mount -n -o remount,ro "$rootmnt" "$rootmnt" &&
  mount -n -o move "$rootmnt" $base/ro ||
  panic "touchterm-overlay: cannot move the read-only root to $base/ro"
if ! { mount -n -t tmpfs -o mode=0755,nosuid,nodev tmpfs $base/rw &&
       mkdir -p $base/rw/upper $base/rw/work &&
       mount -n -t overlay -o lowerdir=$base/ro,upperdir=$base/rw/upper,workdir=$base/rw/work \
         overlay "$rootmnt"; }; then
  log_failure_msg "touchterm-overlay: no overlay; the root stays read-only"
  mount -n -o move $base/ro "$rootmnt"
fi
exit 0
'''.replace('BASE', BASE)

OVERLAY_HOOK = r'''#!/bin/sh
# overlayfs in the initramfs, for scripts/init-bottom/touchterm-overlay.
case $1 in prereqs) exit 0 ;; esac
. /usr/share/initramfs-tools/hook-functions
manual_add_modules overlay
'''

FSTAB = '''# The root is read-only under a tmpfs (initramfs: touchterm-overlay), so it
# has no line here.
'''


def settings_fstab_line():
    """The settings area's line in /etc/fstab: checked at boot (its journal
    replayed), mounted on /etc/touchterm; a damaged area does not stop the
    boot.  The area is on the root's own disk, so its device is waited
    for as long as systemd waits for any (90 s): a boot that gave up on it
    early, on a busy board, would run on the root's copies and lose every
    change made before a later start mounted it over them."""
    return ('LABEL=%s %s ext4 nofail,nodev,nosuid,noexec,noatime,errors=remount-ro 0 2\n'
            % (SETTINGS_LABEL, SETTINGS_DIR))


def files():
    """The files that make a root read-only under a tmpfs: guest path ->
    text or (text, mode).  The initramfs must be made after they are in."""
    with open(os.path.join(HERE, 'touchterm-set')) as f:
        setter = f.read()
    return {
        '/etc/initramfs-tools/scripts/init-bottom/touchterm-overlay': (OVERLAY_SCRIPT, 0o755),
        '/etc/initramfs-tools/hooks/touchterm-overlay': (OVERLAY_HOOK, 0o755),
        '/etc/fstab': FSTAB,
        '/usr/sbin/touchterm-set': (setter, 0o755),
    }
