/*
 * Fork helpers for tests: start_child runs a function in a child that leaves by _exit with its
 * result, wait_child folds a wait status into one number, and run_child combines them while
 * capturing the child's standard error through a pipe.
 */
#include "child.h"

#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

pid_t start_child(const std::function<int()> &fn)
{
	// Flushing before fork keeps stdio output still in the buffers from being written twice, once
	// by each process.
	fflush(nullptr);
	pid_t pid = fork();
	if (pid == 0) {
		int rc = fn();
		fflush(nullptr);
		_exit(rc);
	}
	return pid;
}

int wait_child(pid_t pid)
{
	int st = 0;
	if (waitpid(pid, &st, 0) != pid)
		return -1;
	return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

child_result run_child(const std::function<int()> &fn)
{
	int fds[2];
	if (pipe(fds) < 0)
		abort();
	pid_t pid = start_child([&] {
		close(fds[0]);
		dup2(fds[1], STDERR_FILENO);
		close(fds[1]);
		return fn();
	});
	// The parent must close its write end, or read would never see end of file and the loop below
	// would block after the child exits.
	close(fds[1]);
	child_result r;
	char buf[4096];
	ssize_t n;
	while ((n = read(fds[0], buf, sizeof buf)) > 0)
		r.err.append(buf, n);
	close(fds[0]);
	r.status = wait_child(pid);
	return r;
}
