#include "term.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {
struct termios oldkey;  // standard input's attributes as term_init found them
struct termios newkey;  // the raw-mode attributes applied on top of them
int term_usecolor;

// Signals that would otherwise end the process with the keyboard left raw
// and without echo.
const int term_fatal_signals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGINT};

// Runs on top of whatever the signal interrupted: only async-signal-safe
// calls (write, tcsetattr, signal, raise). The stdout buffer is not touched.
void term_signal_restore(int sig)
{
	static const char reset[] = "\e[0m";
	if (term_usecolor) {
		ssize_t r = write(1, reset, sizeof reset - 1);
		(void)r;
	}
	tcsetattr(0, TCSANOW, &oldkey);
	// End by the same signal so the parent still sees it. The signal is
	// blocked while this handler runs; it arrives, with its default action,
	// as soon as the handler returns.
	signal(sig, SIG_DFL);
	raise(sig);
}

void term_catch_fatal_signals(void)
{
	for (int sig : term_fatal_signals) {
		struct sigaction old;
		if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
			continue;  // e.g. SIGHUP under nohup: it must keep not ending us
		struct sigaction sa = {};
		sa.sa_handler = term_signal_restore;
		sigemptyset(&sa.sa_mask);
		for (int other : term_fatal_signals)
			sigaddset(&sa.sa_mask, other);
		sigaction(sig, &sa, nullptr);
	}
}

// Writes "\e[0%d;3%dm" (attribute 2 faint or 1 bold, then the colour digit)
// without going through printf: the screen switches colour for almost every
// item it prints.
void term_color(int color)
{
	if (!term_usecolor)
		return;
	char seq[16] = {'\e', '[', '0', (color & 0x80) ? '2' : '1', ';', '3'};
	int len = 6;
	unsigned digit = color & 0x7f;
	if (digit >= 100)
		seq[len++] = (char)('0' + digit / 100);
	if (digit >= 10)
		seq[len++] = (char)('0' + digit / 10 % 10);
	seq[len++] = (char)('0' + digit % 10);
	seq[len++] = 'm';
	fwrite_unlocked(seq, 1, len, stdout);  // the caller holds the stream
}

// The colour and the text go out under one hold of the stream's lock (cheap
// when the caller already holds it for a whole screen).
void term_vcprintf(int color, const char *fmt, va_list ap)
{
	flockfile(stdout);
	term_color(color);
	if (!strchr(fmt, '%'))
		fputs_unlocked(fmt, stdout);  // most screen items are plain text
	else
		vprintf(fmt, ap);
	funlockfile(stdout);
}
}  // namespace

void term_init(int usecolor)
{
	term_usecolor = usecolor;
	tcgetattr(0, &oldkey);
	if (!isatty(0) || !isatty(1))
		return;
	newkey = oldkey;
	cfmakeraw(&newkey);
	newkey.c_oflag |= OPOST;  // "\n" keeps starting a new line
	tcflush(0, TCIFLUSH);
	tcsetattr(0, TCSANOW, &newkey);
	atexit(term_restore);
	term_catch_fatal_signals();
}

void term_restore(void)
{
	if (term_usecolor)
		fputs("\e[0m", stdout);
	tcsetattr(0, TCSANOW, &oldkey);
}

void term_clear(void)
{
	fputs("\e[2J\e[1;1H", stdout);
}

void term_cprintf(int color, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	term_vcprintf(color, fmt, ap);
	va_end(ap);
}

void term_pcprintf(int row, int col, int color, const char *fmt, ...)
{
	flockfile(stdout);
	printf("\e[%d;%df", row, col);
	va_list ap;
	va_start(ap, fmt);
	term_vcprintf(color, fmt, ap);
	va_end(ap);
	funlockfile(stdout);
}

int term_poll(int msec_timeout)
{
	struct pollfd p = {0, POLLIN | POLLPRI, 0};
	return poll(&p, 1, msec_timeout) > 0 ? 1 : 0;
}

int term_get(void)
{
	unsigned char c;
	if (read(0, &c, 1) != 1)
		return -1;
	if (c == 3)
		exit(0);  // Ctrl-C on the raw keyboard: the normal exit path restores it
	return c;
}
