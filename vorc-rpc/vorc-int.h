// Internals of the RPC library: the link record behind every handle, the
// process-wide registry of open links, the packets and the exchange block of
// memory channels. Serving processes use __vorc_link_create with
// VORC_FLAG_SERVER and run their own accept/dispatch loop.
#pragma once

#include <sys/select.h>
#include <sys/un.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "vorc-rpc/vorc.h"

constexpr int VORC_MAGIC = (int)0xc0ffee99;

constexpr int VORC_FLAG_SERVER = 0x10000;
constexpr int VORC_FLAG_CLIENT = 0x20000;
constexpr int VORC_FLAG_SHMEM = 0x40000;   // System V segment at memaddr
constexpr int VORC_FLAG_DEVMEM = 0x80000;  // physical memory mapped at memaddr

constexpr int VORC_MAX_CLIENTS = 64;
constexpr int VORC_NAME_LEN = 20;  // at most 19 characters and the NUL
constexpr int VORC_SLOTS = 256;

struct vorc_flist {
	const struct vorc_pd *pd;
	struct vorc_flist *next;
};

struct vorc_link {
	struct vorc_ch ch;  // first: a handle's address is its link's address
	int magic;
	int pid;            // memory channel's watcher, 0 for sockets
	int flags;
	struct vorc_link *nextl;
	struct vorc_flist *flist;
	void *memaddr;
	int memsize;
	FILE *logf;
	struct sockaddr_un addr;
	int fd[VORC_MAX_CLIENTS];
	fd_set fdset;
	char name[VORC_NAME_LEN];
	// A call ended after its send without taking a whole reply (timeout,
	// poll or receive failure, short reply): whatever still arrives on the
	// socket belongs to that call, and the next call discards it first.
	int stale;
};

// Request: the name and 256 argument slots; a socket carries only the name
// and the slots in use.
struct vorc_req_packet {
	char name[20];
	uint32_t args[VORC_SLOTS];
};
static_assert(offsetof(vorc_req_packet, args) == 20);
static_assert(sizeof(vorc_req_packet) == 1044);

// Reply: the result's argument word, then its bytes (a remote errno for
// VORC_ATYPE_ERROR).
struct vorc_rep_packet {
	uint32_t type;
	uint8_t val[1024];
};
static_assert(offsetof(vorc_rep_packet, val) == 4);
static_assert(sizeof(vorc_rep_packet) == 1028);

// Exchange block of a memory channel. Each counter has one writer, which
// fills its packet completely before adding 1 (release).
struct vorc_shmem {
	uint32_t nrequest;  // client adds 1 after writing request
	uint32_t nreply;    // server adds 1 after writing reply
	struct vorc_req_packet request;
	struct vorc_rep_packet reply;
};
static_assert(offsetof(vorc_shmem, nreply) == 4);
static_assert(offsetof(vorc_shmem, request) == 8);
static_assert(offsetof(vorc_shmem, reply) == 1052);
static_assert(sizeof(vorc_shmem) == 2080);

extern struct vorc_link *__vorc_base;

// New link of either role and either kind; flags is a complete flag word.
struct vorc_ch *__vorc_link_create(const char *name, int flags);

// Memory channel part of link creation (name, magic and flags already set).
struct vorc_link *__vorc_memlink_create(struct vorc_link *link);

// Memory channel part of close: stops the watcher (SIGINT, then reaps it)
// and detaches the segment or unmaps the window. The segment stays.
void __vorc_memlink_release(struct vorc_link *link);

// Interval in microseconds given to watchers started from now on.
int __vorc_poll_interval(void);

// Body of a memory channel's watcher process; never returns.
void __vorc_child(void *addr, int fd, int flags) __attribute__((noreturn));

void vorc_free_flist(struct vorc_link *link, struct vorc_flist *flist);

inline struct vorc_link *vorc_get_link(struct vorc_ch *ch)
{
	return reinterpret_cast<struct vorc_link *>(ch);
}
