// Small request/reply RPC between processes of one machine.
//
// A channel joins a server end, which exports procedures, and a client end,
// which calls them. Socket channels are Unix stream sockets named
// <dir>/<name> (dir is $VORC_DIR, default /tmp/.vorc); a client talks only
// to a server run by root or by its own user. Memory channels ("shm:KEY", a
// System V key; "mem:ADDR", a hexadecimal physical address in the device
// $VES_FPGA_DEV, default /dev/mem) carry the packets in a shared exchange
// block and use a watcher process per end.
// A procedure is described on each side by a vorc_pd: its name and argument
// words, each word the type in its upper half and the size in bytes in its
// lower half.
//
// Client: ch = vorc_client_create("name", 0); vorc_call(ch, timeout_ms, &pd,
// &result, args...) as often as needed; vorc_close(ch).
#pragma once

#include <cstdint>
#include <cstdio>

// Channel handle; fd is what a caller waits on.
struct vorc_ch {
	int fd;
};

// Type half of an argument word.
enum vorc_at {
	VORC_ATYPE_NONE = 0,    // ends the argument list
	VORC_ATYPE_INT = 1,     // an int
	VORC_ATYPE_INT64 = 2,   // a 64-bit integer
	VORC_ATYPE_DOUBLE = 3,  // a double
	VORC_ATYPE_STRING = 4,  // pointer to a zero-terminated string
	VORC_ATYPE_STRUCT = 5,  // pointer to a block of the declared size
	VORC_ATYPE_ERROR = 0xffff,  // reply only: the procedure failed remotely
};

// Argument word: type in bits 31..16, size in bytes in bits 15..0.
constexpr uint32_t vorc_arg(uint32_t type, uint32_t size)
{
	return (type << 16) | (size & 0xffff);
}
constexpr uint32_t VORC_ARG_INT = vorc_arg(VORC_ATYPE_INT, 4);  // 0x00010004

struct vorc_pd;
typedef int (*vorc_f)(const struct vorc_pd *pd, uint32_t *args, void *ret);

// Procedure descriptor. args is open-ended and ends with the word 0.
struct vorc_pd {
	vorc_f f;          // server side only; calls never read it
	char name[20];     // sent whole, zero-padded
	uint32_t flags;
	uint32_t retval;   // argument word of the result
	uint32_t args[];   // argument words, then 0
};

// New client link to the server called name. Null with errno on failure.
struct vorc_ch *vorc_client_create(const char *name, int f);

// Call pd on ch, waiting at most millisec_timeout ms (negative: no limit) for
// the reply. 0 with the result in ret, or -1 with errno (EINVAL, EPROTO,
// ETIMEDOUT, EREMOTEIO with the remote errno in ret, or a system call's).
// At most the size in pd->retval is written to ret, whatever the reply
// declares. What is left on a socket of a reply to a call that gave up
// (timeout, short reply) is dropped when the next call on it begins.
int vorc_call(struct vorc_ch *ch, int millisec_timeout, const struct vorc_pd *pd,
	      void *ret, ...);

// Close and free a link; a memory channel's watcher is stopped and reaped.
// -1 with EINVAL (not a link) or ENOENT (not open).
int vorc_close(struct vorc_ch *ch);

// Stream for the library's log lines about this link; null turns them off.
int vorc_set_logfile(struct vorc_ch *ch, FILE *logf);

// Interval of memory-channel watchers started from now on, in microseconds.
// Returns the previous one, or -1 with EINVAL for usec <= 0.
int vorc_set_poll(int usec);

// Directory of the socket channels: $VORC_DIR, or "/tmp/.vorc" when unset.
const char *vorc_dir(void);
