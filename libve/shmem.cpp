// Shared-memory segments: mapping, writer take-over, pointer translation,
// the sequence protocol and block allocation. See libve/shmem.h.
//
// Sequence protocol. One writer, any number of readers, no lock:
//
//   writer                          reader
//   sequence += 1   (odd)           start = sequence          (acquire)
//   release fence                   copy the records
//   ...store the records...         acquire fence
//   sequence += 1   (even, release) retry if start is odd or sequence != start
//
// The fences keep the counter's odd store ahead of the data stores and the
// data stores ahead of the even store; on the reader's side the first read
// of the counter stays ahead of the copy and the copy ahead of the second
// read. A copy that overlapped a write therefore always sees a changed or odd
// counter and is discarded.
#include <libve/shmem.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// ThreadSanitizer does not model stand-alone fences (and GCC refuses them
// under it); a full barrier there keeps the same order.
#if defined(__SANITIZE_THREAD__)
inline void fence_release() { __sync_synchronize(); }
inline void fence_acquire() { __sync_synchronize(); }
#else
inline void fence_release() { __atomic_thread_fence(__ATOMIC_RELEASE); }
inline void fence_acquire() { __atomic_thread_fence(__ATOMIC_ACQUIRE); }
#endif

// The descriptor and known length of each segment file this process mapped.
// The file only grows, so a cached length that covers a range stays true;
// a range past it is checked again against the file itself.
struct shm_map {
	const ves_shm_head *head;
	int fd;
	uint64_t file_size;
	bool writer;  // mapped read-write by the take-over
};
constexpr int SHM_MAX_MAPS = 16;
shm_map shm_maps[SHM_MAX_MAPS];

shm_map *shm_find(const ves_shm_head *head)
{
	for (auto &m : shm_maps)
		if (m.head == head)
			return &m;
	return nullptr;
}

uint64_t shm_file_size(int fd)
{
	struct stat st;
	if (fstat(fd, &st) < 0 || st.st_size < 0)
		return 0;
	return (uint64_t)st.st_size;
}

unsigned int mono_seconds(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (unsigned int)ts.tv_sec;
}

long mono_msec(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

bool writer_alive(const ves_shm_head *head)
{
	pid_t pid = __atomic_load_n(&head->pid, __ATOMIC_ACQUIRE);
	return pid != 0 && kill(pid, 0) == 0;
}

// The 32-bit base a writer publishes for its own mapping. On the 32-bit
// target it is the mapping's address; a wider host keeps the low 32 bits when
// the whole window fits below 4 GiB from there, else a fixed base.
ves_wptr writer_mapbase(const void *map)
{
	uintptr_t a = (uintptr_t)map;
	uint32_t lo = (uint32_t)a;
	if (lo == 0 || lo > UINT32_MAX - VES_SHM_MAP_SIZE)
		lo = 0x40000000u;
	return lo;
}

// The caller's own writer mapping of a segment it holds. A process may map
// its own segment a second time as a reader; that mapping is read-only and
// must neither allocate nor give the segment up.
bool is_writer_mapping(const ves_shm_head *head)
{
	if (head->pid != getpid())
		return false;
	if (const shm_map *m = shm_find(head))
		return m->writer;
	return head->mapbase == writer_mapbase(head);
}

void file_extend(int fd, uint64_t size)
{
	// One zero byte at the last offset makes the file that long; a short or
	// failed write leaves it shorter, which readers detect by its length.
	if (lseek(fd, (off_t)(size - 1), SEEK_SET) >= 0) {
		ssize_t r = write(fd, "", 1);
		(void)r;
	}
}

void take_over(ves_shm_head *h, int fd, const char *name, unsigned long flags)
{
	// Readers must see a write in progress before any other field changes.
	__atomic_store_n(&h->sequence, 1u, __ATOMIC_RELAXED);
	fence_release();
	h->fd = fd;
	h->mapbase = writer_mapbase(h);
	strncpy(h->name, name ? name : "", sizeof h->name);
	h->name[sizeof h->name - 1] = '\0';
	h->stamp = 0;
	h->data_off = sizeof(ves_shm_head);
	h->data_size = 0;
	__atomic_store_n(&h->sequence, (flags & VES_SHM_LOCKED) ? 1u : 0u, __ATOMIC_RELAXED);
	h->pidsequence++;
	// pid last: a reader waiting for a live writer finds the header complete.
	__atomic_store_n(&h->pid, (int32_t)getpid(), __ATOMIC_RELEASE);
}

bool wait_for_writer(const ves_shm_head *h)
{
	long start = mono_msec();
	do {
		if (writer_alive(h))
			return true;
		usleep(10000);
	} while (mono_msec() - start < 50);
	return false;
}

}  // namespace

const char *ves_shm_dir(void)
{
	const char *d = getenv("VES_SHM_DIR");
	return d && *d ? d : "/dev/shm";
}

struct ves_shm_head *ves_shm_get(int name_id, const char *name, unsigned long flags)
{
	if ((unsigned int)name_id >= VES_SHM_N_NAMES) {
		errno = EINVAL;
		return nullptr;
	}
	char path[PATH_MAX];
	int n = snprintf(path, sizeof path, "%s/ves-shmem-%i", ves_shm_dir(), name_id);
	if (n < 0 || (size_t)n >= sizeof path) {
		errno = ENAMETOOLONG;
		return nullptr;
	}

	// Readers open read-write too: creating the file is everybody's job.
	int fd = open(path, O_RDWR | O_CREAT | O_SYNC | O_CLOEXEC, 0644);
	if (fd < 0)
		return nullptr;
	struct stat st;
	if (fstat(fd, &st) < 0) {
		int e = errno;
		close(fd);
		errno = e;
		return nullptr;
	}
	if (st.st_size < (off_t)VES_SHM_MIN_FILE)
		file_extend(fd, VES_SHM_MIN_FILE);

	bool writer = flags & VES_SHM_WRITE;
	void *map = mmap(nullptr, VES_SHM_MAP_SIZE, writer ? PROT_READ | PROT_WRITE : PROT_READ,
			 MAP_SHARED, fd, 0);
	if (map == MAP_FAILED) {
		int e = errno;
		close(fd);
		errno = e;
		return nullptr;
	}
	auto *h = static_cast<ves_shm_head *>(map);

	if (writer) {
		if (writer_alive(h)) {
			munmap(map, VES_SHM_MAP_SIZE);
			close(fd);
			errno = EBUSY;
			return nullptr;
		}
		take_over(h, fd, name, flags);
	} else if ((flags & VES_SHM_LOCKED) && !wait_for_writer(h)) {
		munmap(map, VES_SHM_MAP_SIZE);
		close(fd);
		errno = ETIMEDOUT;
		return nullptr;
	}

	shm_map *slot = shm_find(nullptr);
	if (slot) {
		slot->head = h;
		slot->fd = fd;
		slot->file_size = shm_file_size(fd);
		slot->writer = writer;
	} else if (!writer) {
		close(fd);  // no room to track it; arrays are then checked against the mapping only
	}
	return h;
}

int ves_shm_get_and_check(enum ves_shm_name shm_name, struct ves_shm_head **head)
{
	if (!*head) {
		*head = ves_shm_get(shm_name, "", VES_SHM_LOCKED);
		if (!*head)
			return 1;
	}
	if (__atomic_load_n(&(*head)->sequence, __ATOMIC_ACQUIRE) & 1)
		return 2;
	if (__atomic_load_n(&(*head)->version, __ATOMIC_RELAXED) == 0)
		return 2;
	return 0;
}

void *ves_shm_follow(const struct ves_shm_head *headptr, ves_wptr ptr)
{
	ves_wptr base = __atomic_load_n(&headptr->mapbase, __ATOMIC_RELAXED);
	if (ptr < base || ptr - base > VES_SHM_MAP_SIZE)
		return nullptr;
	return (char *)headptr + (ptr - base);
}

void *ves_shm_follow_array(const struct ves_shm_head *headptr, ves_wptr ptr, uint32_t size,
			   uint32_t count)
{
	char *p = static_cast<char *>(ves_shm_follow(headptr, ptr));
	if (!p)
		return nullptr;
	uint64_t end = (uint64_t)(p - (const char *)headptr) + (uint64_t)size * count;
	if (end > VES_SHM_MAP_SIZE)
		return nullptr;
	shm_map *m = shm_find(headptr);
	if (m && end > m->file_size) {
		m->file_size = shm_file_size(m->fd);
		if (end > m->file_size)
			return nullptr;
	}
	return p;
}

ves_wptr ves_shm_wptr(const struct ves_shm_head *headptr, const void *addr)
{
	return headptr->mapbase + (ves_wptr)((const char *)addr - (const char *)headptr);
}

unsigned int ves_shm_seqbegin(const struct ves_shm_head *headptr)
{
	return __atomic_load_n(&headptr->sequence, __ATOMIC_ACQUIRE);
}

int ves_shm_seqretry(const struct ves_shm_head *headptr, unsigned int start)
{
	fence_acquire();
	return (start & 1) || __atomic_load_n(&headptr->sequence, __ATOMIC_RELAXED) != start;
}

void *ves_shm_data(struct ves_shm_head *headptr, unsigned int version)
{
	if (headptr->version != version)
		return nullptr;
	return (char *)headptr + headptr->data_off;
}

int ves_shm_age(const struct ves_shm_head *headptr)
{
	return (int)(mono_seconds() - headptr->stamp);
}

void ves_shm_write(struct ves_shm_head *headptr, int flags)
{
	unsigned int seq = __atomic_load_n(&headptr->sequence, __ATOMIC_RELAXED);
	if (flags) {
		__atomic_store_n(&headptr->sequence, seq + 1, __ATOMIC_RELAXED);
		fence_release();
	} else {
		headptr->stamp = mono_seconds();
		__atomic_store_n(&headptr->sequence, seq + 1, __ATOMIC_RELEASE);
	}
}

void *ves_shm_alloc(struct ves_shm_head *headptr, size_t size)
{
	if (!is_writer_mapping(headptr))
		return nullptr;
	// Computed wide so that a huge size cannot wrap into a small one; sizes
	// past the window are refused first, as a 64-bit size_t could still wrap.
	uint64_t end = (uint64_t)size + headptr->data_off + headptr->data_size;
	if (size > VES_SHM_MAP_SIZE || end > VES_SHM_MAP_SIZE)
		return nullptr;
	char *block = (char *)headptr + headptr->data_off + headptr->data_size;
	headptr->data_size += (uint32_t)((size + 7) & ~(size_t)7);
	if (size) {
		uint64_t file_end = (uint64_t)headptr->data_off + headptr->data_size;
		file_extend(headptr->fd, file_end);
		if (shm_map *m = shm_find(headptr))
			m->file_size = shm_file_size(m->fd);
	}
	memset(block, 0, size);
	return block;
}

int ves_shm_put(struct ves_shm_head *headptr)
{
	shm_map *m = shm_find(headptr);
	int fd = m ? m->fd : -1;
	if (is_writer_mapping(headptr)) {
		__atomic_store_n(&headptr->pid, 0, __ATOMIC_RELEASE);
		fd = headptr->fd;
	}
	if (m)
		*m = shm_map{};
	if (fd >= 0)
		close(fd);
	if (munmap(headptr, VES_SHM_MAP_SIZE) < 0)
		return -1;
	return 0;
}
