"""The Debian root with systemd and udev (debian_root.py)."""
