// Shared-memory segments of the switch's daemons.
//
// A segment is the file <dir>/ves-shmem-<id> (dir is $VES_SHM_DIR, default
// /dev/shm), mapped whole (VES_SHM_MAP_SIZE bytes) by every process that uses
// it. It starts with struct ves_shm_head; the data area follows at data_off
// and is laid out by the segment's single writer, block by block, with
// ves_shm_alloc. Readers map the file read-only and never take a lock: they
// copy what they need between ves_shm_seqbegin and ves_shm_seqretry and take
// the copy again when a write overlapped it.
//
// Writer-space pointers. Every pointer stored in a segment is a 32-bit
// address in the writer's mapping (ves_wptr); the header's mapbase says where
// that mapping started. A reader turns such a value into an address of its
// own with ves_shm_follow. The format is the 32-bit target's on every host: a
// writer on a 64-bit host publishes a 32-bit mapbase of its own choosing and
// stores each pointer as mapbase + the block's offset (ves_shm_wptr does the
// conversion), so 32-bit and 64-bit readers translate the same bytes alike.
// mapbase + VES_SHM_MAP_SIZE never wraps.
//
// Writer: ves_shm_get(id, name, VES_SHM_WRITE | VES_SHM_LOCKED), ves_shm_alloc
// each record, set head->version, ves_shm_write(END); then bracket every
// update with ves_shm_write(BEGIN) / ves_shm_write(END); ves_shm_put at exit.
// Reader: ves_shm_get_and_check until it returns 0, then follow / seqbegin /
// seqretry / data / age.
#pragma once

#include <cstddef>
#include <cstdint>

enum ves_shm_name {
	ves_shm_ptp = 0,  // PTP daemon
	ves_shm_rtu = 1,
	ves_shm_hal = 2,  // HAL daemon
	ves_shm_vlan = 3,
	VES_SHM_N_NAMES = 4,  // number of ids, not an id
};

constexpr uint32_t VES_SHM_MAP_SIZE = 0x80000;  // bytes every process maps
constexpr uint32_t VES_SHM_MIN_FILE = 4096;     // a segment file is never shorter

// open flags of ves_shm_get
constexpr unsigned long VES_SHM_WRITE = 1;   // writer: map read-write, take over
constexpr unsigned long VES_SHM_LOCKED = 2;  // writer: stay odd until the first end;
                                             // reader: wait for a live writer
// phases of ves_shm_write
constexpr int VES_SHM_WRITE_BEGIN = 1;
constexpr int VES_SHM_WRITE_END = 0;

// A pointer as stored in a segment: an address in the writer's mapping.
typedef uint32_t ves_wptr;

// The first 64 bytes of every segment. A binary format shared with daemons
// built for the 32-bit target.
struct ves_shm_head {
	ves_wptr mapbase;      // start of the writer's mapping, in its address space
	char name[28];         // writer's name, NUL-padded, byte 27 always NUL
	uint32_t stamp;        // CLOCK_MONOTONIC seconds of the last completed write
	uint32_t data_off;     // offset of the data area: always 64
	int32_t fd;            // writer's descriptor of the file (meaningful to it only)
	int32_t pid;           // writer's pid, 0 when nobody holds the segment
	uint32_t pidsequence;  // take-overs so far
	uint32_t sequence;     // odd while a write is in progress
	uint32_t version;      // layout version of the data area, 0 = not published
	uint32_t data_size;    // bytes handed out, each block rounded up to 8
};
static_assert(offsetof(ves_shm_head, mapbase) == 0);
static_assert(offsetof(ves_shm_head, name) == 4);
static_assert(offsetof(ves_shm_head, stamp) == 32);
static_assert(offsetof(ves_shm_head, data_off) == 36);
static_assert(offsetof(ves_shm_head, fd) == 40);
static_assert(offsetof(ves_shm_head, pid) == 44);
static_assert(offsetof(ves_shm_head, pidsequence) == 48);
static_assert(offsetof(ves_shm_head, sequence) == 52);
static_assert(offsetof(ves_shm_head, version) == 56);
static_assert(offsetof(ves_shm_head, data_size) == 60);
static_assert(sizeof(ves_shm_head) == 64);

// Directory of the segment files: $VES_SHM_DIR, or "/dev/shm" when unset.
const char *ves_shm_dir(void);

// Map segment name_id (0..3). Returns the header, or null with errno
// (EINVAL bad id, EBUSY live writer, ETIMEDOUT no writer within ~50 ms, or
// the failing system call's).
struct ves_shm_head *ves_shm_get(int name_id, const char *name, unsigned long flags);

// Reader attach step, called until it returns 0. *head keeps the mapping
// between calls. 0 ready, 1 cannot be opened (no live writer), 2 opened but
// a write is in progress or no version is published yet.
int ves_shm_get_and_check(enum ves_shm_name shm_name, struct ves_shm_head **head);

// The reader's address of the byte the writer stored as ptr, or null when
// ptr lies outside [mapbase, mapbase + VES_SHM_MAP_SIZE] (upper end
// inclusive). Checks only the first byte: callers that read an array check
// its end themselves (ves_shm_range).
void *ves_shm_follow(const struct ves_shm_head *headptr, ves_wptr ptr);

// Like ves_shm_follow, for count records of size bytes each: null unless the
// whole array lies inside the mapping and inside what the segment file holds
// (pages past the end of the file are not backed; touching them would kill
// the reader). count 0 gives the translated start, or null.
void *ves_shm_follow_array(const struct ves_shm_head *headptr, ves_wptr ptr,
			   uint32_t size, uint32_t count);

// Writer side: the writer-space address of addr, a byte of the writer's own
// mapping at headptr.
ves_wptr ves_shm_wptr(const struct ves_shm_head *headptr, const void *addr);

// Sequence protocol, reader side: start = seqbegin; copy; seqretry(start)
// is 1 when the copy must be taken again, 0 when it is consistent.
unsigned int ves_shm_seqbegin(const struct ves_shm_head *headptr);
int ves_shm_seqretry(const struct ves_shm_head *headptr, unsigned int start);

// Data area when the header's version equals version, else null.
void *ves_shm_data(struct ves_shm_head *headptr, unsigned int version);

// Seconds since the writer's last completed write.
int ves_shm_age(const struct ves_shm_head *headptr);

// Writer: VES_SHM_WRITE_BEGIN (any non-zero) or VES_SHM_WRITE_END.
void ves_shm_write(struct ves_shm_head *headptr, int flags);

// Writer: a zeroed block of size bytes in the data area, 8-byte aligned, or
// null (caller not the writer, or the block does not fit the window).
void *ves_shm_alloc(struct ves_shm_head *headptr, size_t size);

// Release the mapping; a writer also gives up the segment (pid 0).
int ves_shm_put(struct ves_shm_head *headptr);
