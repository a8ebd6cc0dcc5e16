"""Start-up: attachment refusals, the attempt loop, the FPGA window, the
control channel; each with its exact log lines and exit status."""

import os
import re
import signal
import time

from harness import CLEAR, E2ETest

OK_SCREEN_MARK = b"Tavro slaves status v2.0"

# (name, hal switches, ptp switches, log lines, status). Every run uses -web,
# which would print a screen and end with 0 if start-up went through.
REFUSALS = [
    ("hal version", ["--hal-version", 7], [],
     ["Unknown HAL's shm version 7 (known is 8)"], 1),
    ("ptp version", [], ["--ptp-version", 11],
     ["Unknown TIKKO's shm version 11 (known is 12)"], 1),
    ("33 ports", ["--nports", 33], [],
     ["Too many ports reported by HAL. 33 vs 32 supported"], 1),
    ("negative ports", ["--nports", -1], [],
     ["Invalid number of ports reported by HAL: -1"], 1),
    ("ports pointer", ["--bad-ports-ptr"], [],
     ["Unable to follow hal_ports pointer in HAL's shmem"], 1),
    ("servo pointer", [], ["--bad-servo-ptr"],
     ["Cannot follow tikko_servo in shmem."], 1),
    ("instances pointer", [], ["--bad-instances-ptr"],
     ["Cannot follow tikko_instances in shmem."], 1),
    # the stand-in lays the instance table out last, so a 17-record table
    # leaves the 18th record the tool reads past the end of the segment
    ("17 instances", [], ["--instances", 17],
     ["Cannot follow tikko_instances in shmem."], 1),
    ("no endpoint", [], ["--no-rpc"],
     ["Can't establish VEIPC connection to the PTP daemon!"], 1),
]


class Refusals(E2ETest):
    def test_refusals(self):
        for name, hal_args, ptp_args, lines, status in REFUSALS:
            with self.subTest(name):
                self.fresh()
                self.start_switch("plain.scn", hal_args, ptp_args)
                t = self.run_tool(["-web"])
                self.assertLog(t.err, lines)
                self.assertEqual(t.status, status)
                self.assertEqual(t.out, b"")

    def test_32_ports_accepted(self):
        self.start_switch("plain.scn", ["--nports", 32])
        t = self.run_tool(["-web"])
        self.assertEqual((t.status, t.err), (0, b""))
        self.assertIn(OK_SCREEN_MARK, t.out)

    def test_fpga_device_missing(self):
        self.start_sim("hal", "plain.scn", fpga=False)
        self.start_sim("ptp", "plain.scn", fpga=False)
        self.assertFalse(os.path.exists(self.env["VES_FPGA_DEV"]))
        t = self.run_tool(["-web"])
        self.assertEqual(t.status, 1)
        self.assertEqual(t.out, b"")
        # perror names the device, then the start-up's own words
        self.assertRegex(t.err, rb"\A[^\n]*: No such file or directory\n"
                         + re.escape(("%s: Error: Can't initialize FPGA mmap\n" % self.argv0()).encode())
                         + rb"\Z")


class Attempts(E2ETest):
    """The 11 attempts one second apart (about 10 s each run)."""

    def test_attempts_run_out(self):
        cases = [
            # name, hal switches (None: no HAL), ptp switches, the line 11 times
            ("no HAL at all", None, [], "Unable to open HAL's shm !"),
            ("HAL keeps its sequence odd", ["--hal-odd"], [], "Unable to read HAL's version!"),
            ("no PTP daemon", [], None, "Unable to open TIKKO's shm !"),
        ]
        for name, hal_args, ptp_args, line in cases:
            with self.subTest(name):
                self.fresh()
                if hal_args is not None:
                    # an odd sequence never counts as published: do not wait
                    self.start_sim("hal", "plain.scn", hal_args, wait=not hal_args)
                if ptp_args is not None:
                    self.start_sim("ptp", "plain.scn", ptp_args)
                t = self.run_tool(["-help"], timeout=120)
                self.assertLog(t.err, [line] * 11)
                self.assertEqual(t.status, 255)
                self.assertEqual(t.out, b"")
                # ten pauses of a second between the attempts
                self.assertGreater(t.elapsed, 9.0)

    def test_hal_starting_late(self):
        self.start_sim("ptp", "plain.scn")
        t = self.spawn(["-web"])
        time.sleep(3)
        self.start_sim("hal", "plain.scn")
        t.finish(timeout=60)
        self.assertEqual(t.status, 0)
        self.assertIn(OK_SCREEN_MARK, t.out)
        lines = t.err.decode().splitlines()
        prefix = "%s: Error: " % self.argv0()
        self.assertTrue(all(l in (prefix + "Unable to open HAL's shm !",
                                  prefix + "Unable to read HAL's version!") for l in lines), lines)
        self.assertTrue(2 <= len(lines) <= 6, lines)


class Snapshot(E2ETest):
    def test_snapshot_under_busy_writers(self):
        """read_hal checks at most 100 copies 1 ms apart, then shows the last.
        The HAL daemon is replaced under a running monitor (start-up itself
        samples the sequence once per attempt, so a busy writer could make it
        give up): first by one that rewrites its table continuously, then by
        one that keeps its sequence odd for good, which disturbs every copy
        however loaded the machine is."""
        hal, _ = self.start_switch("plain.scn")
        t = self.spawn([], pty=True)
        self.assertTrue(t.wait_out(CLEAR, 30, count=2))   # first screen complete
        whole = t.out.split(CLEAR)[1]
        self.assertIn(b"BC Switch temperatures:", whole)

        def twenty_keyed_screens():
            n = t.count_clears()
            t0 = time.monotonic()
            t.send(b"x" * 20)       # one cycle, so one snapshot, per byte
            self.assertTrue(t.wait_out(CLEAR, 120, count=n + 21))
            self.assertEqual(t.out.split(CLEAR)[-2], whole)
            return time.monotonic() - t0
        base = twenty_keyed_screens()
        for switch in ("--hal-churn", "--hal-odd"):
            self.stop_sim(hal, signal.SIGKILL)
            hal = self.start_sim("hal", "plain.scn", [switch])
            spent = twenty_keyed_screens()
        # against the odd sequence each snapshot spends about 100 ms
        self.assertGreater(spent - base, 20 * 0.09)
        t.send(b"q")
        t.finish()
        self.assertEqual(t.status, 0)
