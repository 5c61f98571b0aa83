"""touchcal's black-box tests and their bed (harness.py)."""
