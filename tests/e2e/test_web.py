"""The one-shot print ("-web"): the status screen byte for byte, then the
worker threads' lines by their ordering rules."""

import re

from harness import (E2ETest, RESET, bc_block, check_worker_lines, onlcr,
                     port_block, screen, slave_line)

MAX64 = 2**64 - 1


def rich_screen():
    """What rich.scn must look like (each ON/OFF worked out by hand)."""
    return screen("VE_M_LOCK ", False, 9, {
        0: port_block(0, [slave_line(0, True, False, 0, "00:00:00:00:00:01", 4)]),
        1: port_block(1, [slave_line(0, True, False, 0, "02:4a:7c:31:eb:40", 4),
                          slave_line(1, True, False, 0, "02:4a:7c:31:eb:41", 3),
                          slave_line(2, False, False, 0, "02:4a:7c:31:eb:42", 5),
                          slave_line(3, False, False, 0, "02:4a:7c:31:eb:43", 2)]),
        2: port_block(2, [slave_line(0, False, True, 4294967295, "00:11:22:55:66:77",
                                     0x100000004)]),
        4: port_block(4, [slave_line(0, False, False, 0, "0a:0b:0c:0d:0e:0f", 4),
                          slave_line(1, False, False, 2, "10:20:30:40:50:60", 3)]),
        6: port_block(6, [slave_line(0, True, False, 0, "aa:bb:cc:dd:ee:ff", 0),
                          slave_line(1, True, False, 0, "ab:cd:ef:01:23:45", MAX64)]),
        7: port_block(12, []),
    }, temps=(26.50, -0.50, 38.00, 39.75))


class OneShot(E2ETest):
    def check_web(self, t, want_screen, on_pty=False):
        self.assertEqual(t.status, 0, t.err)
        self.assertEqual(t.err, b"")
        out = t.out
        if on_pty:
            want_screen = onlcr(want_screen)
            self.assertTrue(out.endswith(RESET), out[-40:])
            out = out[:-len(RESET)]
        self.assertEqual(out[:len(want_screen)], want_screen)
        rest = out[len(want_screen):]
        if on_pty:
            rest = rest.replace(b"\r\n", b"\n")
        check_worker_lines(self, rest)

    def test_rich_screen(self):
        self.start_switch("rich.scn")
        # "-web" runs whatever follows it
        for args in (["-web"], ["-web", "a", "b"]):
            with self.subTest(args=args):
                self.check_web(self.run_tool(args), rich_screen())

    def test_rich_screen_on_terminal(self):
        self.start_switch("rich.scn")
        t = self.run_tool(["-web"], pty=True)
        self.check_web(t, rich_screen(), on_pty=True)

    def test_quiet_switch(self):
        # no slaves on instance 1 keeps Master; total 0 is faint and OFF
        self.start_switch("empty.scn")
        self.check_web(self.run_tool(["-web"]),
                       screen("Master    ", False, 0, {}, temps=(45.50, 41.25, 38.00, 39.75)))

    def test_state_names(self):
        # (state, mode_on, slave on instance 1) -> (shown name, active, total)
        rows = [
            ((6, 0, True), ("VE_M_LOCK ", False, 1)),
            ((6, 1, True), ("Master    ", True, 1)),   # one screen: 0 + 1 reaches 1
            ((6, 0, False), ("Master    ", False, 0)),
            ((9, 0, True), ("Slave     ", False, 1)),
            ((1, 0, False), ("Initing   ", False, 0)),
            ((102, 0, False), ("VE_M_LOCK ", False, 0)),
            ((104, 0, False), ("VE_CALIBRATION", False, 0)),
            ((105, 0, False), ("VE_CALIBRATED ", False, 0)),
            ((108, 0, False), ("VE_CAL0 ", False, 0)),
            ((116, 0, False), ("VE_CAL8 ", False, 0)),
            ((0, 0, False), ("state 0", False, 0)),
            ((42, 0, False), ("state 42", False, 0)),
            ((117, 0, False), ("state 117", False, 0)),
        ]
        self.start_sim("hal", "empty.scn")
        for (state, mode_on, slave), (name, on, total) in rows:
            with self.subTest(state=state, mode_on=mode_on, slave=slave):
                text = "inst 17 state %d mode_on %d\n" % (state, mode_on)
                if slave:
                    text += "slave 1 mac 02:4a:7c:31:eb:40\n"
                ptp = self.start_sim("ptp", text)
                t = self.run_tool(["-web"])
                self.assertEqual(t.status, 0, t.err)
                self.assertTrue(t.out.startswith(bc_block(name, on, total)), t.out[:300])
                self.stop_sim(ptp)

    def test_unreadable_slave_table(self):
        scn = "inst 17 state 6 mode_on 0\nslave 3 mac 02:00:00:00:03:00\nslave 3 mac 02:00:00:00:03:01\n" \
              "temp 45.50 41.25 38.00 39.75\n"
        for switch in ("--bad-slave-ptr", "--slave-overrun"):
            with self.subTest(switch):
                self.fresh()
                self.start_switch(scn, ptp_args=[switch, 3])
                t = self.run_tool(["-web"])
                # the total is still the daemon's word (an overrun count is large)
                total = int(re.search(rb"Total number of Tavro slaves:\x1b\[01;34m (\d+) ", t.out).group(1))
                self.assertGreaterEqual(total, 2)
                want = screen("Master    ", False, total, {3: port_block(3, "unreadable")},
                              temps=(45.50, 41.25, 38.00, 39.75))
                self.check_web(t, want)
