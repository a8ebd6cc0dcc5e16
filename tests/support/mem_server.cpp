/*
 * Forks a child that serves the memory channel named from a key, answering each request with one
 * int from a caller-given function. The parent waits for a one-byte readiness report over a pipe;
 * the child reads one wake-up byte per request and loops until SIGTERM sets g_term.
 */
#include "mem_server.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "vorc-rpc/vorc-int.h"

namespace {
volatile sig_atomic_t g_term;
void on_term(int)
{
	g_term = 1;
}

// Never returns: exits 1 when the link cannot be made, 0 after SIGTERM.
[[noreturn]] void serve(key_t key, int first_delay_ms, int (*answer)(int), int ready_fd)
{
	char name[20];
	snprintf(name, sizeof name, "shm:%ld", (long)key);
	vorc_ch *s = __vorc_link_create(name, VORC_FLAG_SERVER);
	char ok = s ? 'y' : 'n';
	if (write(ready_fd, &ok, 1) != 1 || !s)
		_exit(1);
	vorc_shmem *blk = (vorc_shmem *)vorc_get_link(s)->memaddr;
	struct sigaction sa = {};
	sa.sa_handler = on_term;  // no SA_RESTART: poll returns
	sigaction(SIGTERM, &sa, nullptr);
	for (bool first = true; !g_term;) {
		struct pollfd pfd = {s->fd, POLLIN, 0};
		char b;
		// A failed poll or read, as on SIGTERM, goes back to the loop test so g_term is seen.
		if (poll(&pfd, 1, -1) != 1 || read(s->fd, &b, 1) != 1)
			continue;
		if (first && first_delay_ms)
			usleep(first_delay_ms * 1000);
		first = false;
		int a, r;
		memcpy(&a, blk->request.args, 4);
		r = answer(a);
		blk->reply.type = VORC_ARG_INT;
		memcpy(blk->reply.val, &r, 4);
		__atomic_fetch_add(&blk->nreply, 1, __ATOMIC_RELEASE);
	}
	vorc_close(s);  // also reaps its watcher
	_exit(0);
}
}  // namespace

pid_t ve_test_mem_server(key_t key, int first_delay_ms, int (*answer)(int first_arg))
{
	int p[2];
	if (pipe(p) < 0)
		return -1;
	pid_t pid = fork();
	if (pid == 0) {
		close(p[0]);
		serve(key, first_delay_ms, answer, p[1]);
	}
	close(p[1]);
	char ok = 0;
	// A closed pipe or 'n' means no link; the child is killed and reaped. A failed fork skips this
	// and returns -1.
	if (pid > 0 && (read(p[0], &ok, 1) != 1 || ok != 'y')) {
		kill(pid, SIGKILL);
		waitpid(pid, nullptr, 0);
		pid = -1;
	}
	close(p[0]);
	return pid;
}

void ve_test_mem_server_stop(pid_t pid)
{
	kill(pid, SIGTERM);
	waitpid(pid, nullptr, 0);
}
