#include "term.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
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

void term_color(int color)
{
	if (term_usecolor)
		printf("\e[0%d;3%dm", (color & 0x80) ? 2 : 1, color & 0x7f);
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
	term_color(color);
	va_list ap;
	va_start(ap, fmt);
	vprintf(fmt, ap);
	va_end(ap);
}

void term_pcprintf(int row, int col, int color, const char *fmt, ...)
{
	printf("\e[%d;%df", row, col);
	term_color(color);
	va_list ap;
	va_start(ap, fmt);
	vprintf(fmt, ap);
	va_end(ap);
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
