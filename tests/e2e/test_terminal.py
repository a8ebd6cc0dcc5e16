"""The terminal: raw while the monitor runs, restored on every way out
(q, the byte 3, a termination signal), untouched when it is not both input
and output; colour sequences whatever the output is."""

import os
import signal
import termios

from harness import (CLEAR, E2ETest, RESET, color, colored, port_block, screen,
                     slave_line)

PLAIN_SCREEN = screen("Master    ", True, 1, {
    1: port_block(1, [slave_line(0, True, False, 0, "02:4a:7c:31:eb:40", 4)])},
    temps=(45.50, 41.25, 38.00, 39.75))

FIRST_SCREEN = 30  # seconds; generous for qemu and the sanitizers


class Terminal(E2ETest):
    def setUp(self):
        super().setUp()
        self.start_switch("plain.scn")

    def start_monitor(self, **kw):
        t = self.spawn([], pty=True, **kw)
        self.assertTrue(t.wait_out(CLEAR, FIRST_SCREEN), "no first screen")
        return t

    def assertRaw(self):
        attrs = termios.tcgetattr(self.slave)
        self.assertEqual(attrs[3] & (termios.ICANON | termios.ECHO | termios.ISIG), 0)
        self.assertTrue(attrs[1] & termios.OPOST, "output post-processing must stay on")

    def test_ways_out_restore_the_terminal(self):
        cases = [
            # name, what ends it, status, expected tail of the output
            ("q", lambda t: t.send(b"q"), 0,
             color(7) + b"bye...\r\n\r\n" + CLEAR + RESET + RESET),
            ("byte 3", lambda t: t.send(b"\x03"), 0, RESET),
            ("SIGTERM", lambda t: t.signal(signal.SIGTERM), -signal.SIGTERM, RESET),
            ("SIGHUP", lambda t: t.signal(signal.SIGHUP), -signal.SIGHUP, RESET),
            ("SIGINT", lambda t: t.signal(signal.SIGINT), -signal.SIGINT, RESET),
            ("SIGQUIT", lambda t: t.signal(signal.SIGQUIT), -signal.SIGQUIT, RESET),
        ]
        for name, end, status, tail in cases:
            with self.subTest(name):
                t = self.start_monitor()
                self.assertRaw()
                end(t)
                t.finish()
                self.assertEqual(t.status, status)
                self.assertTrue(t.out.endswith(tail), t.out[-60:])
                self.assertEqual(termios.tcgetattr(self.slave), self.before)

    def test_farewell_pause(self):
        t = self.start_monitor()
        t.send(b"Q")
        self.assertTrue(t.wait_out(b"bye...", 30))
        bye_at = t.chunks[-1][0]
        t.finish()
        self.assertEqual(t.status, 0)
        clear_at = [at for at, c in t.chunks if CLEAR in c][-1]
        # about one second between the farewell and the final clear
        self.assertGreater(clear_at - bye_at, 0.8)
        self.assertLess(clear_at - bye_at, 10)
        # nothing was drawn after the farewell
        self.assertNotIn(b"Tavro slaves status", t.out[t.out.rindex(b"bye..."):])

    def test_input_not_a_terminal(self):
        # stdout on the terminal, stdin at end of file: attributes untouched,
        # no reset written at the end; a termination signal just ends it
        with open(os.devnull, "rb") as null:
            t = self.spawn([], pty=True, stdin=null)
            before = self.before
            self.assertTrue(t.wait_out(CLEAR, FIRST_SCREEN, count=2))
            self.assertEqual(termios.tcgetattr(self.slave), before)
            t.signal(signal.SIGTERM)
            t.finish()
        self.assertEqual(t.status, -signal.SIGTERM)
        self.assertEqual(termios.tcgetattr(self.slave), before)
        self.assertFalse(t.out.endswith(RESET))
        # colour sequences are written all the same
        self.assertIn(color(4) + b"\r\n\r\nTavro slaves status", t.out)

    def test_piped_keys(self):
        # keys from a file: nothing to flush, no raw mode, no exit handler;
        # the farewell's own restore still writes its one reset
        rows = [
            (b"q", colored((7, "bye...\n\n")) + CLEAR + RESET),
            (b"Q", colored((7, "bye...\n\n")) + CLEAR + RESET),
            (b"x\x03", CLEAR + PLAIN_SCREEN),      # byte 3 ends it at once, status 0
        ]
        for keys, want in rows:
            with self.subTest(keys=keys):
                path = os.path.join(self.dir, "keys")
                with open(path, "wb") as f:
                    f.write(keys)
                with open(path, "rb") as f:
                    t = self.run_tool([], stdin=f)
                self.assertEqual((t.status, t.err), (0, b""))
                self.assertEqual(t.out, want)

    def test_interrupt_key_in_line_mode(self):
        # stdout not a terminal: the keyboard keeps its signal characters, so
        # Ctrl-C interrupts the monitor as usual (no handler, no reset)
        path = os.path.join(self.dir, "out")
        with open(path, "wb") as f:
            t = self.spawn([], pty=True, stdout=f)
            t.wait_for(lambda t: os.path.getsize(path) > 0, 30)
            self.assertEqual(termios.tcgetattr(self.slave), self.before)
            t.send(b"\x03")
            t.finish()
        self.assertEqual(t.status, -signal.SIGINT)
        with open(path, "rb") as f:
            self.assertFalse(f.read().endswith(RESET))

    def test_output_to_file(self):
        # stdin the terminal, stdout a file: line mode stays, colours go to the file
        path = os.path.join(self.dir, "out")
        with open(path, "wb") as f:
            t = self.spawn(["-web"], pty=True, stdout=f)
            before = self.before
            t.finish()
        self.assertEqual(t.status, 0)
        self.assertEqual(termios.tcgetattr(self.slave), before)
        with open(path, "rb") as f:
            data = f.read()
        self.assertTrue(data.startswith(color(4) + b"\n\nTavro slaves status"), data[:80])
        self.assertFalse(data.endswith(RESET))
        self.assertEqual(t.out, b"")
