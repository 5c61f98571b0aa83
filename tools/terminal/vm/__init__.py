"""The virtual-machine bed on Debian's kernel; its interface is vm.py's."""
