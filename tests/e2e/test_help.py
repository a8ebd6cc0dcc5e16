"""The command line: help screen bytes, dispatch, and the -v information lines."""

import re

from harness import E2ETest, colored, onlcr, RESET


def help_bytes(argv0):
    return colored(
        (1, ""),
        (1, "\nTavro monitoring program. \n \n"),
        (4, "Usage: %s <option> \n\n" % argv0),
        (4, "   -cl     <port>                  : "),
        (7, "Cleans all the tavro slaves from a given port.\n"),
        (4, "   -cl_slv <port> <slave_index>    : "),
        (7, "Cleans just one Tavro slave from a given port.\n"),
        (4, "   -cl_mac <MAC>                   : "),
        (7, "Cleans just the slave which MAC matches with <MAC>.\n"),
        (4, "   -help                           : "),
        (7, "Shows this info.\n"),
        (4, "   -mon                            : "),
        (7, "Tavro monitor (same as empty command).\n"),
        (4, "   -web                            : "),
        (7, "Shows one print of the monitor.\n\n\n"),
        (2, "Samples:  \t tavro_mon -cl ve1  \n"),
        (2, " \t\t tavro_mon -cl_slv ve1 0\n"),
        (2, " \t\t tavro_mon -cl_mac 02:4a:7c:31:eb:40\n\n\n"))


# Argument vectors that end in the help (wrong command, wrong count).
HELP_ARGS = [
    ["-help"],
    ["-help", "extra", "args"],
    ["-mon", "x"],
    ["-cl", "a", "b"],
    ["-cl_slv", "ve1"],
    ["-cl_mac"],
    ["-bogus"],
    ["-mon", "-q"],          # -q counts as an argument too
    ["-v"],                  # so does -v
]


class Help(E2ETest):
    def setUp(self):
        super().setUp()
        self.start_switch("plain.scn")

    def test_help_on_pipes(self):
        want = help_bytes(self.argv0())
        for args in HELP_ARGS:
            with self.subTest(args=args):
                t = self.run_tool(args)
                self.assertEqual(t.status, 1)
                # Not a terminal: colour anyway, no reset at the end.
                self.assertEqual(t.out, want)
                if "-v" not in args:
                    self.assertEqual(t.err, b"")

    def test_help_on_terminal(self):
        # Raw input keeps output post-processing ("\n" arrives as "\r\n");
        # the restore at exit writes the one reset.
        want = onlcr(help_bytes(self.argv0())) + RESET
        for args in (["-help"], ["-cl_slv", "ve1"]):
            with self.subTest(args=args):
                t = self.run_tool(args, pty=True)
                self.assertEqual(t.status, 1)
                self.assertEqual(t.out, want)

    def test_verbose_adds_fpga_information(self):
        t = self.run_tool(["-v"])
        self.assertEqual(t.status, 1)
        self.assertEqual(t.out, help_bytes(self.argv0()))
        prefix = re.escape(self.argv0().encode()) + rb": [A-Za-z_]\w*:\d+: "
        self.assertRegex(t.err, b"\\A" + prefix + rb"Initializing FPGA memory mapping\.\n"
                         + prefix + rb"FPGA virtual base = \S+\n\Z")
        # Information lines are not shown at the default level.
        t = self.run_tool(["-help"])
        self.assertEqual(t.err, b"")
