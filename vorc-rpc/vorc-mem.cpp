// Memory channels: the exchange block lies in a System V segment ("shm:KEY")
// or in physical memory ("mem:ADDR"), and a watcher process per end turns the
// steps of the counter it watches into bytes on a pipe, whose read end is the
// channel descriptor. Nothing is locked: each side writes its packet whole
// and only then adds 1 to its counter (release); the other side reads the
// packet only after it has learned of the move.
#include "vorc-rpc/vorc-int.h"

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {
// The process that created the watcher, fixed before the fork so that a
// watcher whose creator is already gone at its first look still notices.
pid_t __vorc_creator;
}

static const char *__vorc_memdev(void)
{
	const char *dev = getenv("VES_FPGA_DEV");
	return (dev && *dev) ? dev : "/dev/mem";
}

static void *__vorc_shm_map(const char *num, int size, struct vorc_link *link)
{
	char *end;
	long key = strtol(num, &end, 0);
	if (end == num) {
		errno = EINVAL;
		return nullptr;
	}
	// 0666 so that a server and a client of different users can meet.
	int id = shmget((key_t)key, size, IPC_CREAT | 0666);
	if (id < 0)
		return nullptr;
	void *addr = shmat(id, nullptr, SHM_RND);
	if (addr == (void *)-1)
		return nullptr;
	link->flags |= VORC_FLAG_SHMEM;
	return addr;
}

static void *__vorc_dev_map(const char *num, int size, struct vorc_link *link)
{
	char *end;
	unsigned long phys = strtoul(num, &end, 16);
	// strtoul takes a sign; a physical address has none.
	if (end == num || *num == '-' || *num == '+') {
		errno = EINVAL;
		return nullptr;
	}
	int fd = open(__vorc_memdev(), O_RDWR | O_SYNC);
	if (fd < 0)
		return nullptr;
	// A plain file standing in for the device must cover the block:
	// touching a mapping beyond its end would kill the process (SIGBUS).
	struct stat st;
	if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
	    (unsigned long long)st.st_size < (unsigned long long)phys + size) {
		close(fd);
		errno = ENXIO;
		return nullptr;
	}
	void *addr = mmap64(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
			    (off64_t)phys);
	int e = errno;
	close(fd);
	errno = e;
	if (addr == MAP_FAILED)
		return nullptr;
	link->flags |= VORC_FLAG_DEVMEM;
	return addr;
}

static void __vorc_unmap(struct vorc_link *link)
{
	if (link->flags & VORC_FLAG_SHMEM)
		shmdt(link->memaddr);
	if (link->flags & VORC_FLAG_DEVMEM)
		munmap(link->memaddr, link->memsize);
}

struct vorc_link *__vorc_memlink_create(struct vorc_link *link)
{
	long page = sysconf(_SC_PAGESIZE);
	int size = (int)((sizeof(struct vorc_shmem) + page - 1) / page * page);
	void *addr;
	if (!strncmp(link->name, "shm:", 4))
		addr = __vorc_shm_map(link->name + 4, size, link);
	else
		addr = __vorc_dev_map(link->name + 4, size, link);
	if (!addr)
		return nullptr;
	link->memaddr = addr;
	link->memsize = size;

	if (link->flags & VORC_FLAG_SERVER)
		memset(addr, 0, sizeof(struct vorc_shmem));

	int p[2];
	if (pipe(p) < 0) {
		int e = errno;
		__vorc_unmap(link);
		errno = e;
		return nullptr;
	}
	__vorc_creator = getpid();
	pid_t pid = fork();
	if (pid < 0) {
		int e = errno;
		close(p[0]);
		close(p[1]);
		__vorc_unmap(link);
		errno = e;
		return nullptr;
	}
	if (pid == 0) {
		close(p[0]);
		__vorc_child(addr, p[1], link->flags);
	}
	close(p[1]);
	link->pid = pid;
	link->ch.fd = p[0];
	// Wait for the ready byte even through signals: the watcher has taken
	// its first count by then, so no reply can slip past it, and the byte
	// cannot later pass for a notification.
	char ready;
	while (read(p[0], &ready, 1) < 0 && errno == EINTR)
		;
	fcntl(p[0], F_SETFL, fcntl(p[0], F_GETFL) | O_NONBLOCK);
	return link;
}

void __vorc_memlink_release(struct vorc_link *link)
{
	if (link->pid) {
		kill(link->pid, SIGINT);
		// The watcher was given the default action for SIGINT before it
		// reported ready, so it ends at once; reap it rather than leave
		// one zombie per closed channel.
		waitpid(link->pid, nullptr, 0);
	}
	__vorc_unmap(link);
}

// The parent-death signal is sent when the creating THREAD ends, which in a
// threaded creator need not mean the process has gone. Only a change of
// parent means that; a SIGTERM from anyone else keeps its usual effect.
static void __vorc_child_term(int, siginfo_t *si, void *)
{
	if (getppid() == __vorc_creator && si->si_pid == __vorc_creator)
		return;
	_exit(0);
}

void __vorc_child(void *addr, int fd, int flags)
{
	for (int i = 0; i < 256; i++)
		if (i != fd)
			close(i);

	// Close relies on SIGINT ending the watcher; the creator may have
	// ignored or blocked it.
	signal(SIGINT, SIG_DFL);
	struct sigaction sa;
	memset(&sa, 0, sizeof(sa));
	sa.sa_sigaction = __vorc_child_term;
	sa.sa_flags = SA_SIGINFO;
	sigaction(SIGTERM, &sa, nullptr);
	sigset_t set;
	sigemptyset(&set);
	sigaddset(&set, SIGINT);
	sigaddset(&set, SIGTERM);
	sigprocmask(SIG_UNBLOCK, &set, nullptr);

	// End with the creator even when it is killed outright; the check
	// after arming closes the window in which it may already have gone.
	prctl(PR_SET_PDEATHSIG, SIGTERM);
	if (getppid() != __vorc_creator)
		_exit(0);

	struct vorc_shmem *blk = (struct vorc_shmem *)addr;
	uint32_t *counter = (flags & VORC_FLAG_SERVER) ? &blk->nrequest : &blk->nreply;
	uint32_t prev = __atomic_load_n(counter, __ATOMIC_ACQUIRE);
	int usec = __vorc_poll_interval();
	const char ready = '-', note = 0;
	if (write(fd, &ready, 1) < 0) {
		// a creator that is gone is noticed below
	}
	for (;;) {
		// Inequality, not order: the counters wrap after 2^32 steps.
		if (__atomic_load_n(counter, __ATOMIC_ACQUIRE) != prev) {
			if (write(fd, &note, 1) < 0) {
				// nobody reads any more; the parent check ends us
			}
			prev++;
		}
		// _exit: the creator's exit handlers are not the watcher's to run.
		if (getppid() != __vorc_creator)
			_exit(0);
		struct timespec ts = {usec / 1000000, (long)(usec % 1000000) * 1000};
		nanosleep(&ts, nullptr);
	}
}
