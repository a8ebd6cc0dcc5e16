// Links and their registry: creation of socket links for both roles (memory
// links are handed to vorc-mem), close, the exported-procedure list and the
// two settings. The registry and the interval are process-wide and unlocked:
// creation, close and the settings are made from one thread at a time.
#include "vorc-rpc/vorc-int.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/shm.h>
#include <sys/mman.h>
#include <unistd.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

struct vorc_link *__vorc_base = nullptr;

namespace {
int __vorc_poll_usec = 10000;
}

const char *vorc_dir(void)
{
	const char *dir = getenv("VORC_DIR");
	return (dir && *dir) ? dir : "/tmp/.vorc";
}

int __vorc_poll_interval(void)
{
	return __vorc_poll_usec;
}

int vorc_set_poll(int usec)
{
	if (usec <= 0) {
		errno = EINVAL;
		return -1;
	}
	int old = __vorc_poll_usec;
	__vorc_poll_usec = usec;
	return old;
}

int vorc_set_logfile(struct vorc_ch *ch, FILE *logf)
{
	struct vorc_link *link = vorc_get_link(ch);
	if (!link || link->magic != VORC_MAGIC) {
		errno = EINVAL;
		return -1;
	}
	link->logf = logf;
	return 0;
}

// Socket half of link creation. The path is <dir>/<name>; one that would not
// fit sun_path is refused rather than cut, since a cut path would silently
// meet a different endpoint.
static int __vorc_socket_open(struct vorc_link *link)
{
	struct sockaddr_un addr;
	memset(&addr, 0, sizeof(addr));
	addr.sun_family = AF_UNIX;
	const char *dir = vorc_dir();
	int len = snprintf(addr.sun_path, sizeof(addr.sun_path), "%s/%s", dir,
			   link->name);
	if (len < 0 || (size_t)len >= sizeof(addr.sun_path)) {
		errno = ENAMETOOLONG;
		return -1;
	}

	int fd = socket(AF_UNIX, SOCK_STREAM, 0);
	if (fd < 0)
		return -1;
	mkdir(dir, 0777);  // usually exists already

	if (link->flags & VORC_FLAG_SERVER) {
		unlink(addr.sun_path);  // a stale file from an earlier server
		if (bind(fd, (struct sockaddr *)&addr, sizeof(addr)) < 0 ||
		    listen(fd, 5) < 0)
			goto fail;
	} else {
		if (connect(fd, (struct sockaddr *)&addr, sizeof(addr)) < 0)
			goto fail;
		// Anyone able to create a file in the directory could pose as
		// the server: talk only to root or to our own user.
		struct ucred cred;
		socklen_t clen = sizeof(cred);
		if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &clen) < 0)
			goto fail;
		if (cred.uid != 0 && cred.uid != geteuid()) {
			close(fd);
			errno = EACCES;
			return -1;
		}
	}
	link->ch.fd = fd;
	link->addr = addr;
	return 0;

fail:
	int e = errno;
	close(fd);
	errno = e;
	return -1;
}

struct vorc_ch *__vorc_link_create(const char *name, int flags)
{
	struct vorc_link *link = (struct vorc_link *)calloc(1, sizeof(*link));
	if (!link)
		return nullptr;
	link->magic = VORC_MAGIC;
	link->flags = flags;
	strncpy(link->name, name, VORC_NAME_LEN - 1);

	if (!strncmp(name, "shm:", 4) || !strncmp(name, "mem:", 4)) {
		if (!__vorc_memlink_create(link)) {
			int e = errno;
			free(link);
			errno = e;
			return nullptr;
		}
	} else if (__vorc_socket_open(link) < 0) {
		int e = errno;
		free(link);
		errno = e;
		return nullptr;
	}

	if (flags & VORC_FLAG_SERVER) {
		for (int i = 0; i < VORC_MAX_CLIENTS; i++)
			link->fd[i] = -1;
		FD_ZERO(&link->fdset);
		FD_SET(link->ch.fd, &link->fdset);
	}
	link->nextl = __vorc_base;
	__vorc_base = link;
	return &link->ch;
}

void vorc_free_flist(struct vorc_link *link, struct vorc_flist *flist)
{
	struct vorc_flist **pp = &link->flist;
	while (*pp && *pp != flist)
		pp = &(*pp)->next;
	if (!*pp) {
		if (link->logf && flist)
			fprintf(link->logf, "%s: function not found %p (%s)\n",
				"vorc_free_flist", (void *)flist, flist->pd->name);
		return;
	}
	*pp = flist->next;
	if (link->logf)
		fprintf(link->logf, "%s: unexported function %p (%s)\n",
			"vorc_free_flist", (void *)flist->pd->f, flist->pd->name);
	free(flist);
}

int vorc_close(struct vorc_ch *ch)
{
	struct vorc_link *link = vorc_get_link(ch);
	if (!link || link->magic != VORC_MAGIC) {
		errno = EINVAL;
		return -1;
	}
	struct vorc_link **pp = &__vorc_base;
	while (*pp && *pp != link)
		pp = &(*pp)->nextl;
	if (!*pp) {
		errno = ENOENT;
		return -1;
	}
	if (link->logf)
		fprintf(link->logf, "%s: found link %p (fd %i)\n", "vorc_close",
			(void *)link, link->ch.fd);
	*pp = link->nextl;

	close(link->ch.fd);
	if (link->memaddr)
		__vorc_memlink_release(link);
	while (link->flist)
		vorc_free_flist(link, link->flist);
	link->magic = 0;  // a stale handle must not pass for a link
	free(link);
	return 0;
}
