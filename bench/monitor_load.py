#!/usr/bin/python3
"""Load of an idle live monitor: runs tavro_mon under a pseudo-terminal
against the animated stand-in switch for a while and prints

  - write system calls per screen (/proc/<pid>/io syscw over the screens
    counted on the terminal; the floor is 1: one write per screen),
  - CPU used as a percentage of one core (/proc/<pid>/schedstat run time,
    utime+stime from /proc/<pid>/stat as a cross-check; goal < 0.2 %),
  - peak resident memory (VmHWM), beside that of a bare /bin/sleep started
    the same way (the floor of any process on this machine).

    bench/monitor_load.py [--tool BIN] [--sim SWITCH_SIM] [--seconds 10]

Default binaries: build/native, else build/demo, else build/e2e-native.
"""

import argparse
import fcntl
import os
import select
import shutil
import subprocess
import sys
import tempfile
import termios
import time

CLEAR = b"\x1b[2J\x1b[1;1H"
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def default(rel):
    for b in ("native", "demo", "e2e-native"):
        p = os.path.join(ROOT, "build", b, rel)
        if os.access(p, os.X_OK):
            return p
    return None


def proc_io(pid):
    with open("/proc/%d/io" % pid) as f:
        return {k: int(v) for k, v in (l.split(": ") for l in f.read().splitlines())}


def cpu_seconds(pid):
    """(schedstat run time, utime+stime) in seconds."""
    with open("/proc/%d/schedstat" % pid) as f:
        run_ns = int(f.read().split()[0])
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = int(fields[11]) + int(fields[12])
    return run_ns / 1e9, ticks / os.sysconf("SC_CLK_TCK")


def vm_hwm_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return None


class Pty:
    """A process with stdin/stdout on a pseudo-terminal; counts screen clears."""

    def __init__(self, cmd, env):
        self.master, self.slave = os.openpty()
        slave = self.slave

        def ctty():
            os.setsid()
            fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
        self.proc = subprocess.Popen(cmd, env=env, stdin=slave, stdout=slave,
                                     stderr=subprocess.DEVNULL, preexec_fn=ctty)
        self.clears = 0
        self.tail = b""

    def pump(self, seconds):
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return
            r, _, _ = select.select([self.master], [], [], left)
            if r:
                data = self.tail + os.read(self.master, 65536)
                self.clears += data.count(CLEAR)
                # keep a partial sequence that may continue in the next read
                self.tail = data[-(len(CLEAR) - 1):]
                self.clears -= self.tail.count(CLEAR)

    def stop(self):
        try:
            os.write(self.master, b"q")
            self.proc.wait(timeout=5)
        except (OSError, subprocess.TimeoutExpired):
            self.proc.kill()
            self.proc.wait()
        os.close(self.master)
        os.close(self.slave)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--tool", default=default("tools/tavro_mon"))
    ap.add_argument("--sim", default=default("sim/switch_sim"))
    ap.add_argument("--seconds", type=float, default=10.0)
    a = ap.parse_args()
    if not a.tool or not a.sim:
        sys.exit("monitor_load: build tavro_mon and switch_sim first (or give --tool/--sim)")

    d = tempfile.mkdtemp(prefix="ve-load-")
    env = dict(os.environ, VES_SHM_DIR=d, VORC_DIR=d + "/vorc", VES_FPGA_DEV=d + "/mem")
    ready = os.path.join(d, "ready")
    sim = subprocess.Popen([a.sim, "--role", "both", "--fpga", "--ready", ready],
                           env=env, stdin=subprocess.DEVNULL, start_new_session=True)
    try:
        end = time.monotonic() + 20
        while not os.path.exists(ready):
            if sim.poll() is not None or time.monotonic() > end:
                sys.exit("monitor_load: switch_sim did not come up")
            time.sleep(0.01)

        mon = Pty([a.tool], env)
        mon.pump(1.0)                      # start-up and the first screens
        pid = mon.proc.pid
        io0, cpu0, s0, t0 = proc_io(pid), cpu_seconds(pid), mon.clears, time.monotonic()
        mon.pump(a.seconds)
        io1, cpu1, s1, t1 = proc_io(pid), cpu_seconds(pid), mon.clears, time.monotonic()
        hwm = vm_hwm_kb(pid)
        mon.stop()

        floor = Pty(["/bin/sleep", "3"], env)
        floor.pump(0.5)
        floor_hwm = vm_hwm_kb(floor.proc.pid)
        floor.stop()
    finally:
        sim.terminate()
        try:
            sim.wait(timeout=10)
        except subprocess.TimeoutExpired:
            sim.kill()
        shutil.rmtree(d, ignore_errors=True)

    wall = t1 - t0
    screens = s1 - s0
    writes = io1["syscw"] - io0["syscw"]
    run = cpu1[0] - cpu0[0]
    ticks = cpu1[1] - cpu0[1]
    print("tool: %s" % a.tool)
    print("window: %.2f s, %d screens (%.2f per second)" % (wall, screens, screens / wall))
    if screens:
        print("write calls per screen: %.2f (floor 1, ratio %.2fx)"
              % (writes / screens, writes / screens))
    print("CPU: %.3f %% of a core (schedstat), %.3f %% (utime+stime, %d Hz ticks); goal < 0.2 %%"
          % (100 * run / wall, 100 * ticks / wall, os.sysconf("SC_CLK_TCK")))
    print("peak resident memory: %d kB (bare /bin/sleep: %d kB, ratio %.2fx)"
          % (hwm, floor_hwm, hwm / floor_hwm))


if __name__ == "__main__":
    main()
