"""The whole terminal in one virtual machine (road.py), and boot-terminal."""
