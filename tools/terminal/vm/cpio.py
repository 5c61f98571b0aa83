"""An uncompressed cpio archive in the "newc" format the kernel unpacks as
its initramfs, written entry by entry in memory (initramfs.py fills it)."""

import stat


class Cpio:
    """An uncompressed newc archive, written entry by entry."""

    def __init__(self):
        self.chunks = []
        self.inode = 1

    def _entry(self, name, mode, data=b'', rdev=(0, 0)):
        name_bytes = name.encode() + b'\0'
        header = '070701' + ''.join('%08X' % v for v in (
            self.inode, mode, 0, 0, 1, 0, len(data), 0, 0, rdev[0], rdev[1],
            len(name_bytes), 0))
        self.inode += 1
        blob = header.encode() + name_bytes
        blob += b'\0' * (-len(blob) % 4)
        blob += data + b'\0' * (-len(data) % 4)
        self.chunks.append(blob)

    def directory(self, name):
        self._entry(name, stat.S_IFDIR | 0o755)

    def file(self, name, data, mode=0o644):
        self._entry(name, stat.S_IFREG | mode, data)

    def symlink(self, name, target):
        self._entry(name, stat.S_IFLNK | 0o777, target.encode())

    def char_device(self, name, major, minor):
        self._entry(name, stat.S_IFCHR | 0o600, rdev=(major, minor))

    def data(self):
        trailer = Cpio()
        trailer._entry('TRAILER!!!', 0)
        return b''.join(self.chunks + trailer.chunks)
