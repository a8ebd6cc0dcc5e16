"""End-to-end harness: runs the tavro_mon binary against switch_sim stand-ins.

Every test gets a private directory for the segment files, the RPC sockets
and the FPGA device file, so tests run in parallel and beside a demo. The
stand-in roles run as separate processes (each can be stopped on its own)
and are always killed when the test ends. The tool runs either on plain
pipes or with stdin/stdout on a pseudo-terminal (stderr stays a pipe so the
log lines can be checked apart from the screen); its output is kept with a
time stamp per read so the pace of the screens can be looked at.
"""

import ctypes
import fcntl
import os
import resource
import select
import signal
import subprocess
import tempfile
import termios
import time
import unittest

# Filled by run_e2e.py from the command line.
CONFIG = {"tool": None, "sim": None, "emulator": [], "scenarios": None}

RESET = b"\x1b[0m"
CLEAR = b"\x1b[2J\x1b[1;1H"

# Sanitizer runtimes exit with these when they report, so a report can never
# pass for one of the tool's own statuses (0, 1, 255).
SANITIZER_ENV = {
    "ASAN_OPTIONS": "exitcode=99:abort_on_error=0:detect_leaks=1",
    "UBSAN_OPTIONS": "halt_on_error=1:exitcode=98:print_stacktrace=1",
    "TSAN_OPTIONS": "halt_on_error=1:exitcode=97",
}
SANITIZER_MARKS = (b"Sanitizer", b"runtime error:", b"LeakSanitizer")


def color(code):
    """The sequence written before a coloured item: bold or faint, then the colour."""
    return b"\x1b[0%d;3%dm" % (2 if code & 0x80 else 1, code & 0x7F)


def colored(*items):
    """Concatenates (code, text) items as the tool prints them: sequence, text, no reset."""
    out = b""
    for code, text in items:
        out += color(code) + (text.encode() if isinstance(text, str) else text)
    return out


def onlcr(data):
    """What a terminal with output post-processing delivers for these bytes."""
    return data.replace(b"\n", b"\r\n")


def no_core():
    """Signals that dump core (SIGQUIT) must not litter the build tree."""
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    die_with_parent()


def die_with_parent():
    """A runner killed by a test timeout must not leave stand-ins behind."""
    try:
        ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass


def emulated():
    return bool(CONFIG["emulator"])


class Tool:
    """One running tool process; output is collected as it arrives."""

    def __init__(self, proc, master, out_pipe, started):
        self.proc = proc
        self.master = master          # pty master fd, or None
        self.out_pipe = out_pipe      # stdout pipe fd when not on a pty
        self.started = started
        self.chunks = []              # (seconds since start, bytes) per read
        self.err = b""
        self.status = None
        self.elapsed = None

    @property
    def out(self):
        return b"".join(c for _, c in self.chunks)

    def _fds(self):
        fds = []
        if self.master is not None:
            fds.append(self.master)
        if self.out_pipe is not None:
            fds.append(self.out_pipe)
        if self.proc.stderr is not None:
            fds.append(self.proc.stderr.fileno())
        return fds

    def pump(self, timeout):
        """Reads whatever arrives within timeout seconds (at least one select)."""
        fds = self._fds()
        if not fds:
            time.sleep(timeout)
            return
        ready, _, _ = select.select(fds, [], [], max(timeout, 0))
        for fd in ready:
            try:
                data = os.read(fd, 65536)
            except OSError:
                data = b""
            if self.proc.stderr is not None and fd == self.proc.stderr.fileno():
                if data:
                    self.err += data
                else:
                    self.proc.stderr.close()
                    self.proc.stderr = None
            elif data:
                self.chunks.append((time.monotonic() - self.started, data))
            elif fd == self.out_pipe:
                os.close(self.out_pipe)
                self.out_pipe = None
            else:
                # pty master at hang-up: nothing more will come
                os.close(self.master)
                self.master = None

    def wait_for(self, pred, timeout):
        """Pumps until pred(self) holds; returns whether it did within timeout."""
        end = time.monotonic() + timeout
        while not pred(self):
            left = end - time.monotonic()
            if left <= 0:
                return False
            self.pump(min(left, 0.05))
        return True

    def wait_out(self, needle, timeout, count=1):
        return self.wait_for(lambda t: t.out.count(needle) >= count, timeout)

    def send(self, data):
        os.write(self.master, data)

    def signal(self, sig):
        self.proc.send_signal(sig)

    def finish(self, timeout=30):
        """Waits for the end, drains the output; returns (status, out, err)."""
        end = time.monotonic() + timeout
        while self.proc.poll() is None and time.monotonic() < end:
            self.pump(0.02)
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
            raise AssertionError("tool did not end within %s s; output so far: %r"
                                 % (timeout, self.out[-2000:]))
        self.elapsed = time.monotonic() - self.started
        # The child is gone: drain what is left (the pty master stays readable
        # until empty because the test keeps the slave side open).
        quiet_until = time.monotonic() + 0.2
        while time.monotonic() < quiet_until and self._fds():
            before = (len(self.chunks), len(self.err))
            self.pump(0.05)
            if (len(self.chunks), len(self.err)) != before:
                quiet_until = time.monotonic() + 0.2
        self.status = self.proc.returncode
        for mark in SANITIZER_MARKS:
            if mark in self.err:
                raise AssertionError("sanitizer report:\n" + self.err.decode(errors="replace"))
        return self.status, self.out, self.err

    def count_clears(self):
        return self.out.count(CLEAR)


class E2ETest(unittest.TestCase):
    """Base: a private directory, stand-in roles and the tool under test."""

    maxDiff = None

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="ve-e2e-")
        self.env = dict(os.environ)
        self.env.update(SANITIZER_ENV)
        self.env.update({
            "VES_SHM_DIR": self.dir,
            "VORC_DIR": os.path.join(self.dir, "vorc"),
            "VES_FPGA_DEV": os.path.join(self.dir, "mem"),
        })
        self.env.pop("VES_MSG_LEVEL", None)
        self.sims = []
        self.tools = []
        self.addCleanup(self._cleanup)

    def fresh(self):
        """Ends everything of the previous case and starts a new directory
        (for table-driven tests that need a fresh switch per row)."""
        self.doCleanups()
        self.setUp()

    def _cleanup(self):
        for t in self.tools:
            if t.proc.poll() is None:
                t.proc.kill()
                t.proc.wait()
            for fd in (t.master, t.out_pipe):
                if fd is not None:
                    try:
                        os.close(fd)
                    except OSError:
                        pass
            if t.proc.stderr is not None:
                t.proc.stderr.close()
        for p in self.sims:
            self._stop(p, signal.SIGKILL)
        subprocess.call(["rm", "-rf", self.dir])

    # --- stand-ins ---------------------------------------------------------

    def scenario(self, name_or_text):
        """A scenario file: a name in the scenarios dir, or inline text."""
        if "\n" not in name_or_text and name_or_text.endswith(".scn"):
            return os.path.join(CONFIG["scenarios"], name_or_text)
        fd, path = tempfile.mkstemp(suffix=".scn", dir=self.dir)
        os.write(fd, name_or_text.encode())
        os.close(fd)
        return path

    def start_sim(self, role, scenario=None, args=(), wait=True, fpga=True):
        ready = os.path.join(self.dir, "ready-%s-%d" % (role, len(self.sims)))
        cmd = [CONFIG["sim"], "--role", role, "--static", "--ready", ready]
        if fpga:
            cmd.append("--fpga")
        if scenario:
            cmd += ["--scenario", self.scenario(scenario)]
        cmd += [str(a) for a in args]
        p = subprocess.Popen(cmd, env=self.env, stdin=subprocess.DEVNULL,
                             start_new_session=True, preexec_fn=die_with_parent)
        self.sims.append(p)
        if wait:
            end = time.monotonic() + 20
            while not os.path.exists(ready):
                if p.poll() is not None:
                    self.fail("switch_sim %s ended with %s before it was ready" % (cmd, p.returncode))
                if time.monotonic() > end:
                    self.fail("switch_sim %s not ready within 20 s" % cmd)
                time.sleep(0.01)
        return p

    def start_switch(self, scenario=None, hal_args=(), ptp_args=()):
        hal = self.start_sim("hal", scenario, hal_args)
        ptp = self.start_sim("ptp", scenario, ptp_args)
        return hal, ptp

    def _stop(self, p, sig=signal.SIGTERM):
        if p.poll() is None:
            try:
                p.send_signal(sig)
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()

    def stop_sim(self, p, sig=signal.SIGTERM):
        self._stop(p, sig)

    def shm_header(self, seg_id):
        """(mapbase, pid) from a segment file's header."""
        with open(os.path.join(self.dir, "ves-shmem-%d" % seg_id), "rb") as f:
            head = f.read(64)
        return int.from_bytes(head[0:4], "little"), int.from_bytes(head[44:48], "little", signed=True)

    # --- the tool ----------------------------------------------------------

    def argv0(self):
        return CONFIG["tool"]

    def spawn(self, args, pty=False, stdin=None, stdout=None, env=None):
        """Starts the tool. pty=True: stdin and stdout on a new pseudo-terminal
        (self.slave keeps its slave side for attribute checks). stdin/stdout
        may name a file descriptor or file to use instead."""
        cmd = list(CONFIG["emulator"]) + [CONFIG["tool"]] + list(args)
        master = None
        out_pipe = None
        env = env or self.env
        if pty:
            master, slave = os.openpty()
            self.slave = slave
            # the terminal as the tool will find it, read before it can change it
            self.before = termios.tcgetattr(slave)
            self.addCleanup(os.close, slave)
            in_f = slave if stdin is None else stdin
            out_f = slave if stdout is None else stdout

            def ctty():
                os.setsid()
                fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
                no_core()
            preexec = ctty
        else:
            in_f = subprocess.DEVNULL if stdin is None else stdin
            if stdout is None:
                r, w = os.pipe()
                out_pipe, out_f = r, w
            else:
                out_f = stdout
            def session():
                os.setsid()
                no_core()
            preexec = session
        started = time.monotonic()
        proc = subprocess.Popen(cmd, env=env, stdin=in_f, stdout=out_f,
                                stderr=subprocess.PIPE, preexec_fn=preexec,
                                pass_fds=(slave,) if pty else ())
        if out_pipe is not None:
            os.close(out_f)
        t = Tool(proc, master, out_pipe, started)
        self.tools.append(t)
        return t

    def run_tool(self, args, timeout=60, **kw):
        t = self.spawn(args, **kw)
        t.finish(timeout)
        return t

    def assertLog(self, err, lines):
        """stderr holds exactly these log lines, each "<argv0>: Error: <text>"."""
        want = b"".join(("%s: Error: %s\n" % (self.argv0(), l)).encode() for l in lines)
        self.assertEqual(err, want)


# --- the status screen, formatted from explicit expectations ---------------

STATE_NAMES = {1: "Initing   ", 2: "Faulty    ", 3: "Disabled  ", 4: "Listening ",
               6: "Master    ", 8: "Uncalib   ", 9: "Slave     ", 100: "VE_PRESENT",
               101: "VE_S_LOCK ", 102: "VE_M_LOCK ", 103: "VE_LOCKED ",
               104: "VE_CALIBRATION", 105: "VE_CALIBRATED ", 106: "VE_RSP_CAL",
               107: "VE_LINK_ON"}


def bc_block(name, on, total):
    """The broadcast-link block: header line, state name, active flag, total."""
    return colored(
        (4, "\n\nTavro slaves status v2.0  [q = quit]: \n"),
        (7, "The Ve state of the broadcast link FSM is: "),
        (2, name),
        (7, "\nVE active : "),
        (2, " ON") if on else (1, " OFF "),
        (7, "\nTotal number of Tavro slaves:"),
        (4 if total else 0x87, " %i \n\n" % total))


def slave_line(i, on, invalid, unfinished, mac, countdown):
    """unfinished is the value as the tool prints it (already widened)."""
    items = [(4, "  Slave  %i  " % i),
             (2, " (VE ON)  ") if on else (1, " (VE OFF) "),
             (7, "-  ")]
    if invalid:
        items += [(1, "  INVALID "), (7, "(Unfinished VELS = "),
                  (1, "%u/%u" % (unfinished, 4)), (7, ")")]
    else:
        items += [(2, "VALID "), (7, "(Unfinished VELS = %u/%u)" % (unfinished, 4))]
    items += [(7, " -  MAC: %s  -" % mac), (7, "  Timeout: %u\n" % countdown)]
    return colored(*items)


def port_block(port_idx, slaves):
    """slaves: list of slave_line() bytes, [] for none, or "unreadable"."""
    out = colored((7, "ve%i :\t" % port_idx))
    if slaves == "unreadable":
        return out + colored((1, "Tavro slave table unreadable\n"))
    if not slaves:
        return out + colored((1, "No Tavro slaves detected\n"))
    return out + colored((2, "\t\t%i slaves detected  \n" % len(slaves))) + b"".join(slaves)


def temperatures(fpga, pll, psl, psr):
    return colored((4, "\nBC Switch temperatures:\n"),
                   (0x87, "FPGA: "), (7, "%2.2f " % fpga),
                   (0x87, "PLL: "), (7, "%2.2f " % pll),
                   (0x87, "PSL: "), (7, "%2.2f " % psl),
                   (0x87, "PSR: "), (7, "%2.2f\n" % psr))


def screen(name, on, total, ports, temps=None):
    """ports: {index: port_block bytes}; missing indices 0..16 have no slaves."""
    out = bc_block(name, on, total)
    for i in range(17):
        out += ports.get(i, port_block(i, []))
    if temps is not None:
        out += temperatures(*temps)
    return out


def check_worker_lines(test, text):
    """The lines after the screen of the one-shot print, checked by the
    ordering rules of its threads rather than by one interleaving."""
    lines = text.split(b"\n")
    test.assertEqual(lines[-1], b"", "output must end with a newline")
    lines = lines[:-1]
    pos = {}
    expected = []
    for t in range(10):
        for key, line in (("create", "Main: creating thread %d" % t),
                          ("start", "thread %d starting " % t),
                          ("done", "Thread %d done!. Result : 0" % t),
                          ("join", "Main: completed join with thread %d having a status of %d" % (t, t))):
            expected.append(line.encode())
            pos[(key, t)] = line.encode()
    closing = b"Main: program completed. Exiting....."
    expected.append(closing)
    test.assertEqual(sorted(lines), sorted(expected), "worker lines differ")
    at = {line: i for i, line in enumerate(lines)}
    idx = {k: at[v] for k, v in pos.items()}
    creates = [idx[("create", t)] for t in range(10)]
    joins = [idx[("join", t)] for t in range(10)]
    test.assertEqual(creates, sorted(creates), "creation lines out of order")
    test.assertEqual(joins, sorted(joins), "join lines out of order")
    test.assertLess(max(creates), min(joins), "a join before the last creation")
    for t in range(10):
        test.assertLess(idx[("create", t)], idx[("start", t)])
        test.assertLess(idx[("start", t)], idx[("done", t)])
        test.assertLess(idx[("done", t)], idx[("join", t)])
    test.assertEqual(lines[-1], closing)
