#!/usr/bin/python3
"""Runs end-to-end test modules, classes or cases against a built tool.

    run_e2e.py --tool BIN --sim SWITCH_SIM [--emulator "qemu-arm -L DIR"]
               --scenarios DIR NAME...

NAME is a unittest name relative to this directory: test_web,
test_web.OneShot, test_web.OneShot.test_rich_screen ...
"""

import argparse
import os
import sys
import unittest

sys.dont_write_bytecode = True  # keep the source tree clean

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)

import harness  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--sim", required=True)
    ap.add_argument("--emulator", default="")
    ap.add_argument("--scenarios", default=os.path.join(here, "scenarios"))
    ap.add_argument("names", nargs="+")
    a = ap.parse_args()
    harness.CONFIG.update(tool=os.path.abspath(a.tool), sim=os.path.abspath(a.sim),
                          emulator=a.emulator.split(), scenarios=a.scenarios)
    for path in (harness.CONFIG["tool"], harness.CONFIG["sim"]):
        if not os.access(path, os.X_OK):
            sys.exit("run_e2e: %s is not an executable" % path)
    suite = unittest.defaultTestLoader.loadTestsFromNames(a.names)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
