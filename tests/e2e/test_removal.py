"""Removal commands against the PTP stand-in's "cmd" endpoint: the calls
on the wire (from the stand-in's request log), the exact output, the exit
statuses, and the cases that must call nothing."""

import os
import signal
import struct
import time

from harness import E2ETest, colored, emulated, port_block, slave_line

USAGE_PORT = "Error in tavro_mon usage:\t\tve0-->port-->ve17\n"
NO_SLAVE = "Error in tavro_mon usage:\t\tThis slave does not exist \n"


def no_slaves(port_text):
    return "Error in tavro_mon usage:\t\tThere are not Tavro slaves at %s \n" % port_text


def bad_mac(text):
    return ("Error in tavro_mon usage:\t\t%s must be six hexadecimal bytes, "
            "e.g. 02:4a:7c:31:eb:40\n" % text)


def request(pos, inst):
    """The wire form of cmd(1, pos, inst): the name in 20 bytes, three ints."""
    return b"cmd".ljust(20, b"\0") + struct.pack("<iii", 1, pos, inst)


def removed(mac):
    return colored((7, "Slave with MAC \x1b[32m%s \x1b[0m" % mac), (7, "has been removed\n\n"))


class Removal(E2ETest):
    def switch(self, ptp_args=()):
        self.log = os.path.join(self.dir, "rpc.log")
        self.start_switch("removal.scn", ptp_args=["--rpc-log", self.log] + list(ptp_args))

    def calls(self):
        """The requests the stand-in received, as bytes."""
        if not os.path.exists(self.log):
            return []
        out = []
        with open(self.log) as f:
            for line in f:
                n, hexed = line.split()
                data = bytes.fromhex(hexed)
                self.assertEqual(int(n), len(data))
                out.append(data)
        return out

    def web_port(self, i):
        """Port i's block in a fresh one-shot print (what the daemon now holds)."""
        out = self.run_tool(["-web"]).out
        start = out.index(colored((7, "ve%i :\t" % i)))
        end = out.index(colored((7, "ve%i :\t" % (i + 1))), start)
        return out[start:end]

    def test_all_slaves_of_a_port(self):
        self.switch()
        t = self.run_tool(["-cl", "ve5"])
        self.assertEqual((t.status, t.err), (0, b""))
        # highest position first, so positions still to go stay valid
        self.assertEqual(t.out, removed("02:00:00:00:05:02") + removed("02:00:00:00:05:01")
                         + removed("02:00:00:00:05:00"))
        self.assertEqual(self.calls(), [request(2, 5), request(1, 5), request(0, 5)])
        self.assertTrue(all(len(c) == 32 for c in self.calls()))
        self.assertEqual(self.web_port(5), port_block(5, []))

    def test_one_slave(self):
        self.switch()
        t = self.run_tool(["-cl_slv", "ve5", "1"])
        self.assertEqual((t.status, t.out, t.err), (0, removed("02:00:00:00:05:01"), b""))
        self.assertEqual(self.calls(), [request(1, 5)])

    def test_by_mac(self):
        # two slaves at positions 0 and 1 of port 3 and one on port 9; the
        # daemon closes the gap, so the second of port 3 is not visited again
        self.switch()
        t = self.run_tool(["-cl_mac", "02:4a:7c:31:eb:40"])
        self.assertEqual((t.status, t.err), (0, b""))
        self.assertEqual(t.out, b"mac 2:4a:7c:31:eb:40\n\n" + removed("02:4a:7c:31:eb:40")
                         + removed("02:4a:7c:31:eb:40"))
        self.assertEqual(self.calls(), [request(0, 3), request(0, 9)])
        self.assertEqual(self.web_port(3), port_block(3, [
            slave_line(0, False, False, 0, "02:4a:7c:31:eb:40", 0)]))
        self.assertEqual(self.web_port(9), port_block(9, []))

    def test_nothing_to_call(self):
        # (arguments, output, status); none of them may reach the daemon
        rows = [
            (["-cl", "eth1"], colored((1, USAGE_PORT)), 1),
            (["-cl", "ve4"], colored((1, no_slaves("ve4"))), 1),
            (["-cl", "ve18"], colored((1, USAGE_PORT)), 1),
            (["-cl", "ve-1"], colored((1, USAGE_PORT)), 1),
            (["-cl", "ve99999999"], colored((1, USAGE_PORT)), 1),
            (["-cl", "ve99999999999999999999"], colored((1, USAGE_PORT)), 1),
            (["-cl_slv", "ve3", "7"], colored((1, NO_SLAVE)), 1),
            (["-cl_slv", "ve3", "2"], colored((1, NO_SLAVE)), 1),
            (["-cl_slv", "ve3", "-1"], colored((1, NO_SLAVE)), 1),
            (["-cl_slv", "ve4", "0"], colored((1, no_slaves("ve4"))), 1),
            (["-cl_slv", "ve18", "0"], colored((1, USAGE_PORT)), 1),
            (["-cl_slv", "ve-1", "0"], colored((1, USAGE_PORT)), 1),
            (["-cl_slv", "eth3", "0"], colored((1, USAGE_PORT)), 1),
            (["-cl_mac", "02:4a:7c"], colored((1, bad_mac("02:4a:7c"))), 1),
            (["-cl_mac", "zz:4a:7c:31:eb:40"], colored((1, bad_mac("zz:4a:7c:31:eb:40"))), 1),
            (["-cl_mac", ""], colored((1, bad_mac(""))), 1),
            (["-cl_mac", "02:00:00:00:00:99"], b"mac 2:0:0:0:0:99\n\n", 1),   # matches nothing
        ]
        self.switch()
        for args, out, status in rows:
            with self.subTest(args=args):
                t = self.run_tool(args)
                self.assertEqual((t.out, t.err), (out, b""))
                self.assertEqual(t.status, status)
                self.assertEqual(self.calls(), [])

    def test_ports_not_cleaned(self):
        # instances 0 and 17 have slaves: nothing is removed, nothing printed,
        # status 1 (the command did not do what was asked); "ve" and "vex"
        # read as port 0
        self.switch()
        for args in (["-cl_slv", "ve17", "0"], ["-cl", "ve17"], ["-cl", "ve0"],
                     ["-cl_slv", "ve0", "0"], ["-cl", "ve"], ["-cl", "vex"]):
            with self.subTest(args=args):
                t = self.run_tool(args)
                self.assertEqual((t.out, t.err), (b"", b""))
                self.assertEqual(t.status, 1)
                self.assertEqual(self.calls(), [])

    def test_daemon_does_not_answer(self):
        self.switch(["--rpc-no-reply"])
        t = self.run_tool(["-cl", "ve5"])
        self.assertEqual(t.status, 255)
        self.assertEqual(t.out, colored((7, "Slave with MAC \x1b[32m02:00:00:00:05:02 \x1b[0m")))
        self.assertEqual(t.err, b"Error in vorc_call \n")
        self.assertEqual(self.calls(), [request(2, 5)])
        # the call waits about 2 s for its reply
        self.assertGreater(t.elapsed, 1.8)
        self.assertLess(t.elapsed, 30 if emulated() else 10)

    def test_error_reply(self):
        self.switch(["--rpc-error", 5])
        t = self.run_tool(["-cl_slv", "ve5", "0"])
        self.assertEqual((t.status, t.err), (255, b"Error in vorc_call \n"))
        self.assertEqual(t.out, colored((7, "Slave with MAC \x1b[32m02:00:00:00:05:00 \x1b[0m")))

    def test_bad_replies(self):
        for switch in ("--rpc-short", "--rpc-wrong-type"):
            with self.subTest(switch):
                self.fresh()
                self.switch([switch])
                t = self.run_tool(["-cl_slv", "ve5", "0"])
                self.assertEqual((t.status, t.err), (255, b"Error in vorc_call \n"))

    def test_failure_keeps_earlier_removals(self):
        # the first call is answered, the daemon dies before answering the second
        self.switch(["--rpc-delay", 1000])
        ptp = self.sims[-1]
        t = self.spawn(["-cl", "ve5"])
        end = time.monotonic() + 30
        while len(self.calls()) < 2 and time.monotonic() < end:
            t.pump(0.01)
        self.assertEqual(self.calls(), [request(2, 5), request(1, 5)])
        self.stop_sim(ptp, signal.SIGKILL)
        t.finish()
        self.assertEqual(t.status, 255)
        self.assertEqual(t.out, removed("02:00:00:00:05:02")
                         + colored((7, "Slave with MAC \x1b[32m02:00:00:00:05:01 \x1b[0m")))
        self.assertEqual(t.err, b"Error in vorc_call \n")

