// Client side: client links and calls. A call packs the descriptor's name
// and arguments into a request, sends it, waits for the channel with one
// poll, takes one reply and checks it against the descriptor. Socket
// packets are local to the call; memory channels use the exchange block.
#include "vorc-rpc/vorc-int.h"

#include <sys/socket.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

struct vorc_ch *vorc_client_create(const char *name, int f)
{
	return __vorc_link_create(name, (f & 0xffff) | VORC_FLAG_CLIENT);
}

static void __vorc_log(struct vorc_link *link, const char *fmt, ...)
	__attribute__((format(printf, 2, 3)));

static void __vorc_log(struct vorc_link *link, const char *fmt, ...)
{
	if (!link->logf)
		return;
	va_list ap;
	va_start(ap, fmt);
	fprintf(link->logf, "vorc_call: ");
	vfprintf(link->logf, fmt, ap);
	va_end(ap);
}

static int __vorc_slot_limit(struct vorc_link *link, const struct vorc_pd *pd)
{
	__vorc_log(link, "rpc call \"%.20s\" won't fit %i slots\n", pd->name, VORC_SLOTS);
	errno = EPROTO;
	return -1;
}

static int __vorc_short_reply(struct vorc_link *link, int got)
{
	__vorc_log(link, "short reply (%i bytes)\n", got);
	errno = EPROTO;
	return -1;
}

// Fills the request's slots from the arguments; n slots used, or -1.
static int __vorc_pack(struct vorc_link *link, const struct vorc_pd *pd,
		       struct vorc_req_packet *req, va_list ap)
{
	uint8_t *slots = (uint8_t *)req->args;
	int n = 0;
	for (const uint32_t *w = pd->args;; w++) {
		uint32_t size = *w & 0xffff, type = *w >> 16;
		// The declared size is checked before the type is looked at,
		// so no slot is written for a word that could not fit.
		int next = n + (int)((size + 3) / 4);
		if (next > VORC_SLOTS - 1)
			return __vorc_slot_limit(link, pd);
		switch (type) {
		case VORC_ATYPE_NONE:
			return n;
		case VORC_ATYPE_INT: {
			int v = va_arg(ap, int);
			memcpy(slots + 4 * n, &v, 4);
			next = n + 1;
			break;
		}
		case VORC_ATYPE_INT64:
		case VORC_ATYPE_DOUBLE: {
			// Always 8 bytes, whatever size the word declares: they
			// must lie inside the slot area.
			if (n + 2 > VORC_SLOTS)
				return __vorc_slot_limit(link, pd);
			if (type == VORC_ATYPE_INT64) {
				int64_t v = va_arg(ap, int64_t);
				memcpy(slots + 4 * n, &v, 8);
			} else {
				double v = va_arg(ap, double);
				memcpy(slots + 4 * n, &v, 8);
			}
			break;
		}
		case VORC_ATYPE_STRING: {
			const char *s = va_arg(ap, const char *);
			size_t len = strlen(s);
			if (len / 4 + 1 + n > (size_t)(VORC_SLOTS - 1))
				return __vorc_slot_limit(link, pd);
			next = n + (int)(len / 4) + 1;
			memcpy(slots + 4 * n, s, len + 1);
			break;
		}
		case VORC_ATYPE_STRUCT:
			memcpy(slots + 4 * n, va_arg(ap, const void *), size);
			break;
		default:
			__vorc_log(link, "unkown type 0x%x\n", type);
			errno = EPROTO;
			return -1;
		}
		n = next;
	}
}

// Leftovers of a call that gave up on its reply: whatever is queued now
// is not the reply of the call about to be made.
static void __vorc_discard(struct vorc_link *link)
{
	char junk[1028];
	while (recv(link->ch.fd, junk, sizeof(junk), MSG_DONTWAIT) > 0)
		;
	link->stale = 0;
}

int vorc_call(struct vorc_ch *ch, int millisec_timeout, const struct vorc_pd *pd,
	      void *ret, ...)
{
	struct vorc_req_packet lreq;
	memset(&lreq, 0, sizeof(lreq));
	struct vorc_link *link = vorc_get_link(ch);
	if (!link || link->magic != VORC_MAGIC) {
		errno = EINVAL;
		return -1;
	}

	struct vorc_rep_packet lrep;
	struct vorc_req_packet *req = &lreq;
	struct vorc_rep_packet *rep = &lrep;
	struct vorc_shmem *blk = (struct vorc_shmem *)link->memaddr;
	if (blk) {
		req = &blk->request;
		rep = &blk->reply;
	}

	__vorc_log(link, "calling \"%.20s\"\n", pd->name);
	memcpy(req->name, pd->name, sizeof(req->name));
	va_list ap;
	va_start(ap, ret);
	int n = __vorc_pack(link, pd, req, ap);
	va_end(ap);
	if (n < 0)
		return -1;

	if (blk) {
		char junk[10];  // notifications of replies to calls that timed out
		if (read(link->ch.fd, junk, sizeof(junk)) < 0) {
			// usually nothing is waiting
		}
		__atomic_fetch_add(&blk->nrequest, 1, __ATOMIC_RELEASE);
	} else {
		if (link->stale)
			__vorc_discard(link);
		if (send(link->ch.fd, req, 20 + 4 * n, 0) < 0)
			return -1;
	}

	struct pollfd pfd = {link->ch.fd, POLLIN | POLLHUP, 0};
	int pr = poll(&pfd, 1, millisec_timeout);
	if (pr <= 0) {
		link->stale = 1;
		if (pr == 0)
			errno = ETIMEDOUT;
		return -1;
	}

	int got, need;
	if (blk) {
		char note;
		if (read(link->ch.fd, &note, 1) < 0) {
			// a watcher that has gone: the checks see the block as is
		}
		// Pairs with the server's release increment: the reply it
		// announced is complete when read below.
		(void)__atomic_load_n(&blk->nreply, __ATOMIC_ACQUIRE);
		got = need = (int)sizeof(struct vorc_rep_packet);
	} else {
		got = (int)recv(link->ch.fd, rep, sizeof(*rep), 0);
		if (got < 8) {
			link->stale = 1;
			return __vorc_short_reply(link, got);
		}
		need = 4 + (int)(pd->retval & 0xffff);
	}

	uint32_t type = rep->type;
	if ((type >> 16) == VORC_ATYPE_ERROR) {
		int e;
		memcpy(&e, rep->val, sizeof(e));
		// strerror_r: calls on different channels may run in parallel
		char text[128];
		__vorc_log(link, "remote error \"%s\"\n", strerror_r(e, text, sizeof(text)));
		// The caller's buffer is as large as the result it declared: an
		// errno goes only where an int fits.
		if (ret && (pd->retval & 0xffff) >= sizeof(e))
			memcpy(ret, &e, sizeof(e));
		errno = EREMOTEIO;
		return -1;
	}
	if ((type >> 16) != (pd->retval >> 16)) {
		__vorc_log(link, "wrong code %08x (not %08x)\n", type, pd->retval);
		errno = EPROTO;
		return -1;
	}
	if (got < need) {
		link->stale = 1;
		return __vorc_short_reply(link, got);
	}

	// The reply declares its own size; the copy stays inside what was
	// received and inside the result the descriptor promises the caller.
	size_t len = type & 0xffff;
	if (len > (size_t)got - 4)
		len = (size_t)got - 4;
	if (len > sizeof(rep->val))
		len = sizeof(rep->val);
	if (len > (pd->retval & 0xffff))
		len = pd->retval & 0xffff;
	if (len)
		memcpy(ret, rep->val, len);
	return 0;
}
