"""The live monitor under a pseudo-terminal: pace, redraw on keys, the
active-link accumulation, one write per screen, end of input, and peers
that restart or die underneath it."""

import os
import re
import signal
import time

from harness import (CLEAR, E2ETest, bc_block, color, emulated, onlcr,
                     port_block, screen, slave_line)

FIRST_SCREEN = 30  # seconds; generous for qemu and the sanitizers
TEMPS = (45.50, 41.25, 38.00, 39.75)


def plain_screen(on=True):
    return onlcr(screen("Master    ", on, 1, {
        1: port_block(1, [slave_line(0, True, False, 0, "02:4a:7c:31:eb:40", 4)])}, temps=TEMPS))


def active_flag(scr):
    """" ON" or " OFF " as the screen shows it."""
    on, off = color(2) + b" ON", color(1) + b" OFF "
    tail = scr[scr.index(b"VE active : "):]
    if tail[len(b"VE active : "):].startswith(on):
        return " ON"
    if tail[len(b"VE active : "):].startswith(off):
        return " OFF "
    return None


class Monitor(E2ETest):
    def monitor(self, scenario="plain.scn", **kw):
        hal, ptp = self.start_switch(scenario)
        t = self.spawn([], pty=True, **kw)
        self.assertTrue(t.wait_out(CLEAR, FIRST_SCREEN), "no first screen")
        return hal, ptp, t

    def quit(self, t):
        t.send(b"q")
        t.finish()
        self.assertEqual(t.status, 0)

    def test_screens_and_pace(self):
        _, _, t = self.monitor()
        first = t.chunks[0][0]
        if not emulated():
            self.assertLess(first, 3.0)   # one 250 ms wait after start-up
        t.wait_for(lambda t: False, 2.0)
        n = t.count_clears()
        # about four a second over two seconds
        self.assertGreaterEqual(n, 4)
        self.assertLessEqual(n, 14)
        out = t.out
        self.assertTrue(out.startswith(CLEAR), out[:40])
        scrs = out.split(CLEAR)[1:]
        for scr in scrs[:-1]:
            self.assertEqual(scr, plain_screen())
        self.quit(t)

    def test_key_forces_redraw(self):
        _, _, t = self.monitor()
        t.wait_out(CLEAR, FIRST_SCREEN, count=2)
        n = t.count_clears()
        t.send(b"x" * 20)   # one cycle per byte
        # 20 screens at the idle pace would take five seconds
        self.assertTrue(t.wait_out(CLEAR, 4.0, count=n + 20), t.count_clears() - n)
        self.quit(t)

    def test_active_accumulates_over_screens(self):
        # total 3, mode_on 1: OFF, OFF, then ON for good
        _, _, t = self.monitor("accumulate.scn")
        self.assertTrue(t.wait_out(CLEAR, FIRST_SCREEN, count=5))
        scrs = t.out.split(CLEAR)[1:5]
        self.assertEqual([active_flag(s) for s in scrs], [" OFF ", " OFF ", " ON", " ON"])
        self.assertTrue(scrs[0].startswith(onlcr(bc_block("Master    ", False, 3))))
        self.quit(t)

    def test_one_write_per_screen(self):
        if emulated():
            self.skipTest("the emulator's own writes")
        _, _, t = self.monitor()
        t.wait_out(CLEAR, FIRST_SCREEN, count=2)

        def sample():
            with open("/proc/%d/io" % t.proc.pid) as f:
                io = dict(l.split(": ") for l in f.read().splitlines())
            return int(io["syscw"]), t.count_clears()
        w0, s0 = sample()
        t.wait_for(lambda t: False, 2.0)
        w1, s1 = sample()
        self.assertGreater(s1 - s0, 3)
        self.assertLessEqual((w1 - w0) / (s1 - s0), 1.5)
        self.quit(t)

    def test_end_of_input_keeps_the_pace(self):
        # stdin at end of file: every wait returns at once; the screens must
        # still come about four a second, not as fast as they can be drawn
        self.start_switch("plain.scn")
        with open(os.devnull, "rb") as null:
            t = self.spawn([], stdin=null)
            self.assertTrue(t.wait_out(CLEAR, FIRST_SCREEN))
            t0 = time.monotonic()
            n0 = t.count_clears()
            t.wait_for(lambda t: False, 2.0)
            rate = (t.count_clears() - n0) / (time.monotonic() - t0)
            t.signal(signal.SIGTERM)
            t.finish()
        self.assertGreaterEqual(rate, 1.5)
        self.assertLessEqual(rate, 8)

    def test_verbosity_signals(self):
        # each step reports itself once the threshold reaches 6; the monitor
        # goes on drawing whole screens
        _, _, t = self.monitor()
        for sig in (signal.SIGUSR1, signal.SIGUSR1, signal.SIGUSR2, signal.SIGUSR2):
            n = t.count_clears()
            t.signal(sig)
            self.assertTrue(t.wait_out(CLEAR, 30, count=n + 2))
        prefix = re.escape(self.argv0().encode()) + rb": [A-Za-z_]\w*:\d+: "
        self.assertRegex(t.err, b"\\A" + prefix + b"pos: 3, level 6\n" + prefix + b"pos: 4, level 7\n"
                         + prefix + b"pos: 3, level 6\n\\Z")
        self.assertEqual(t.out.split(CLEAR)[-2], plain_screen())
        self.quit(t)

    def test_ptp_daemon_restarts(self):
        hal, ptp, t = self.monitor()
        old = self.shm_header(0)
        self.stop_sim(ptp)
        # same layout, other slave: the instance table stays where start-up
        # found it, the slave array is translated with the new map base
        self.start_sim("ptp", "inst 17 state 9 mode_on 1\n"
                              "slave 1 mac 02:00:00:00:01:99 countdown 3\n")
        new = self.shm_header(0)
        self.assertNotEqual(new[1], old[1], "new writer pid")
        self.assertNotEqual(new[0], old[0], "new map base")
        want = onlcr(screen("Slave     ", True, 1, {
            1: port_block(1, [slave_line(0, True, False, 0, "02:00:00:00:01:99", 3)])}, temps=TEMPS))
        self.assertTrue(t.wait_out(CLEAR + want + CLEAR, 30), t.out[-3000:])
        # a daemon that comes back with another layout: screens go on, no crash
        ptp = self.sims[-1]
        self.stop_sim(ptp, signal.SIGKILL)
        self.start_sim("ptp", "rich.scn")
        n = t.count_clears()
        self.assertTrue(t.wait_out(CLEAR, 30, count=n + 3))
        self.quit(t)

    def test_hal_daemon_dies(self):
        for sig in (signal.SIGTERM, signal.SIGKILL):
            with self.subTest(signal=sig):
                self.fresh()
                hal, ptp, t = self.monitor()
                self.assertTrue(t.wait_out(CLEAR, 30, count=2))   # first screen complete
                self.assertIn(b"BC Switch temperatures", t.out.split(CLEAR)[1])
                self.stop_sim(hal, sig)
                n = t.count_clears()
                self.assertTrue(t.wait_out(CLEAR, 30, count=n + 2))
                # the temperature block is gone, the rest as before
                last = t.out.split(CLEAR)[-2]
                self.assertEqual(last, onlcr(screen("Master    ", True, 1, {
                    1: port_block(1, [slave_line(0, True, False, 0, "02:4a:7c:31:eb:40", 4)])})))
                self.quit(t)
