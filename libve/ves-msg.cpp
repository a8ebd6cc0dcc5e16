// Leveled message log: threshold, destination, program-name prefix, and the
// SIGUSR1/SIGUSR2 verbosity steps.
//
// The signal handler may interrupt a message anywhere, including inside
// stdio with its stream lock held. So it touches no stdio at all: it formats
// its one confirmation line into a local buffer and hands it to write(2) in
// one call, on a descriptor taken when the destination was chosen. Ordinary
// messages, for their part, are formatted whole and leave stdio in one
// piece, so a confirmation lands before or after a line, never inside it.
#include <libve/ves-msg.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int ves_msg_level = 4;

namespace {

// Verbosity steps, least verbose first.
const int ves_msg_used_levels[5] = {1, 3, 4, 6, 7};
constexpr int VES_MSG_NPOS = 5;

// Header of each level; null prints nothing, like an empty header.
const char *const header_string[8] = {
	nullptr, "", nullptr, "Error: ", "Warning: ", nullptr, "", "",
};

// Written by the signal handler, read by everyone.
volatile sig_atomic_t ves_msg_pos = 0;

// The destination before anybody chose one; resolved to stderr by the first
// message (or by ves_msg_init).
FILE *const VES_MSG_UNSET = reinterpret_cast<FILE *>(-1);
FILE *ves_msg_f = VES_MSG_UNSET;
// Descriptor of ves_msg_f for the signal handler, which must not call
// fileno() on a stream another context may be using.
volatile sig_atomic_t ves_msg_fd = STDERR_FILENO;

const char *prgname;
char pid_prgname[24];  // "<pid-N>", built once when no name was given

// Appends to a bounded buffer without stdio, for use inside the handler.
struct msg_buf {
	char *p;
	size_t len;
	size_t cap;
};

void buf_str(msg_buf *b, const char *s)
{
	while (*s && b->len < b->cap)
		b->p[b->len++] = *s++;
}

void buf_int(msg_buf *b, long v)
{
	char digits[24];
	int n = 0;
	// negate digit by digit so that LONG_MIN needs no special case
	bool neg = v < 0;
	do {
		int d = static_cast<int>(v % 10);
		digits[n++] = static_cast<char>('0' + (neg ? -d : d));
		v /= 10;
	} while (v != 0);
	if (neg && b->len < b->cap)
		b->p[b->len++] = '-';
	while (n > 0 && b->len < b->cap)
		b->p[b->len++] = digits[--n];
}

// The "<pid-N>" name; async-signal-safe, writes only into out.
void format_pid_name(char *out, size_t size)
{
	msg_buf b = {out, 0, size - 1};
	buf_str(&b, "<pid-");
	buf_int(&b, getpid());
	buf_str(&b, ">");
	out[b.len] = '\0';
}

const char *program_name(void)
{
	if (!prgname) {
		format_pid_name(pid_prgname, sizeof pid_prgname);
		prgname = pid_prgname;
	}
	return prgname;
}

FILE *destination(void)
{
	if (ves_msg_f == VES_MSG_UNSET) {
		ves_msg_f = stderr;
		ves_msg_fd = STDERR_FILENO;
	}
	return ves_msg_f;
}

void set_destination(FILE *f)
{
	ves_msg_f = f;
	ves_msg_fd = f ? fileno(f) : -1;
}

// Threshold from $VES_MSG_LEVEL: a leading decimal integer, 0 when the text
// does not start with one. Values beyond int are clamped (they end at 1 or
// 7 anyway) instead of being wrapped into some arbitrary level.
int env_level(const char *s)
{
	long v = strtol(s, nullptr, 10);
	if (v > INT_MAX)
		return INT_MAX;
	if (v < INT_MIN)
		return INT_MIN;
	return static_cast<int>(v);
}

}  // namespace

void __ves_msg(int level, const char *func, int line, const char *fmt, ...)
{
	FILE *f = destination();
	if (level > ves_msg_level || !f)
		return;

	const char *header = level >= 0 && level < 8 ? header_string[level] : nullptr;
	if (!header)
		header = "";

	// Build the whole line first and hand it to stdio in one piece.
	char line_buf[1024];
	int head_len;
	if (level > 5)
		head_len = snprintf(line_buf, sizeof line_buf, "%s: %s%s:%i: ",
				    program_name(), header, func, line);
	else
		head_len = snprintf(line_buf, sizeof line_buf, "%s: %s",
				    program_name(), header);
	if (head_len < 0)
		return;

	va_list ap;
	va_start(ap, fmt);
	if (static_cast<size_t>(head_len) < sizeof line_buf) {
		va_list aq;
		va_copy(aq, ap);
		size_t room = sizeof line_buf - head_len;
		int text_len = vsnprintf(line_buf + head_len, room, fmt, aq);
		va_end(aq);
		if (text_len >= 0 && static_cast<size_t>(text_len) < room) {
			fwrite(line_buf, 1, head_len + text_len, f);
			fflush(f);
			va_end(ap);
			return;
		}
	}
	// Too long for the local buffer: the slower, piecewise way.
	if (level > 5)
		fprintf(f, "%s: %s%s:%i: ", program_name(), header, func, line);
	else
		fprintf(f, "%s: %s", program_name(), header);
	vfprintf(f, fmt, ap);
	va_end(ap);
	fflush(f);
}

void ves_msg_sighandler(int sig)
{
	int saved_errno = errno;
	int pos = ves_msg_pos;
	if (sig == SIGUSR1 && pos < VES_MSG_NPOS - 1)
		pos++;
	else if (sig == SIGUSR2 && pos > 0)
		pos--;
	ves_msg_pos = pos;
	ves_msg_level = ves_msg_used_levels[pos];

	if (6 <= ves_msg_level) {
		char line[512];
		// keep room for the fixed part whatever the length of the name
		msg_buf b = {line, 0, 320};
		char pid_name[24];
		const char *name = prgname;
		if (!name) {
			format_pid_name(pid_name, sizeof pid_name);
			name = pid_name;
		}
		buf_str(&b, name);
		b.cap = sizeof line;
		buf_str(&b, ": ");
		buf_str(&b, __func__);
		buf_str(&b, ":");
		buf_int(&b, __LINE__);
		buf_str(&b, ": pos: ");
		buf_int(&b, pos);
		buf_str(&b, ", level ");
		buf_int(&b, ves_msg_used_levels[pos]);
		buf_str(&b, "\n");
		int fd = ves_msg_f == VES_MSG_UNSET ? STDERR_FILENO : ves_msg_fd;
		if (fd >= 0) {
			ssize_t n = write(fd, line, b.len);
			(void)n;  // a lost confirmation is not worth more than that
		}
	}
	errno = saved_errno;
}

void ves_msg_init(int argc, char *argv[])
{
	if (argc > 0 && argv && argv[0])
		prgname = argv[0];
	set_destination(stderr);

	const char *env = getenv("VES_MSG_LEVEL");
	if (env) {
		int v = env_level(env);
		if (v != 0)
			ves_msg_level = v;
	}

	int pos = 0;
	while (pos < VES_MSG_NPOS - 1 && ves_msg_used_levels[pos] < ves_msg_level)
		pos++;
	for (int i = 1; i < argc && argv; i++) {
		if (!argv[i])
			break;
		if (!strcmp(argv[i], "-q") && pos > 0)
			pos--;
		else if (!strcmp(argv[i], "-v") && pos < VES_MSG_NPOS - 1)
			pos++;
	}
	ves_msg_pos = pos;
	ves_msg_level = ves_msg_used_levels[pos];

	// SA_RESTART: a verbosity step must not make the program's blocking
	// calls fail with EINTR. Each signal blocks both while the handler runs,
	// so two steps never race over the position.
	struct sigaction sa;
	memset(&sa, 0, sizeof sa);
	sa.sa_handler = ves_msg_sighandler;
	sigemptyset(&sa.sa_mask);
	sigaddset(&sa.sa_mask, SIGUSR1);
	sigaddset(&sa.sa_mask, SIGUSR2);
	sa.sa_flags = SA_RESTART;
	sigaction(SIGUSR1, &sa, nullptr);
	sigaction(SIGUSR2, &sa, nullptr);
}

void ves_msg_file(FILE *f)
{
	set_destination(f);
}

void ves_msg_filename(const char *name)
{
	FILE *f = fopen(name, "a");
	if (f)
		set_destination(f);
}
