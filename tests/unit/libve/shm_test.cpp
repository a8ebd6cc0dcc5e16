// Shared-memory segments: creation, take-over, the reader's wait, pointer
// translation, the sequence counter and block allocation. Writers that must
// stay alive or die run in forked children.
#include <libve/shmem.h>

#include "child.h"
#include "ve_test.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The data area starts right after the header, so the expected addresses and sizes below count
// from here.
constexpr uint32_t DATA_OFF = sizeof(ves_shm_head);

// Fixture giving each test a private directory without segment files and putting back, at
// teardown, every mapping obtained through get.
class Segment : public testing::Test {
protected:
	void SetUp() override
	{
		dir = ve_test_private_dir();
		// Removing the file for each id makes the first ves_shm_get of a test a creation; tests
		// that loop call SetUp again for the same reason.
		for (int id = 0; id < VES_SHM_N_NAMES; id++)
			unlink(path(id).c_str());
	}
	void TearDown() override
	{
		for (ves_shm_head *h : maps)
			ves_shm_put(h);
	}

	std::string path(int id) { return dir + "/ves-shmem-" + std::to_string(id); }

	// ves_shm_get whose mapping is released after the test
	ves_shm_head *get(int id, unsigned long flags, const char *name = "test")
	{
		ves_shm_head *h = ves_shm_get(id, name, flags);
		if (h)
			maps.push_back(h);
		return h;
	}
	// For a mapping the test puts back itself: dropping it from maps keeps TearDown from putting
	// it a second time.
	ves_shm_head *get_and_forget(int id, unsigned long flags)
	{
		ves_shm_head *h = get(id, flags);
		maps.pop_back();
		return h;
	}

	off_t file_size(int id)
	{
		struct stat st;
		return stat(path(id).c_str(), &st) == 0 ? st.st_size : -1;
	}

	std::string dir;
	std::vector<ves_shm_head *> maps;
};

long now_ms(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// Whole seconds of the monotonic clock, the scale ves_shm_age is compared against below.
unsigned int mono_seconds(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return static_cast<unsigned int>(ts.tv_sec);
}

// A writer in a child that publishes version 7 with one 16-byte block and
// then either stays until told (write a byte to *release) or dies at once.
pid_t start_writer(int id, int *release)
{
	// ready tells the parent that version 7 is published; go holds a staying writer until the
	// parent writes a byte or closes its end.
	int ready[2], go[2];
	if (pipe(ready) < 0 || pipe(go) < 0)
		return -1;
	pid_t pid = start_child([&] {
		close(ready[0]);
		close(go[1]);
		ves_shm_head *h = ves_shm_get(id, "child", VES_SHM_WRITE | VES_SHM_LOCKED);
		if (!h || !ves_shm_alloc(h, 16))
			return 1;
		h->version = 7;
		ves_shm_write(h, VES_SHM_WRITE_END);
		char c = 0;
		if (write(ready[1], &c, 1) != 1)
			return 2;
		// read returns either at the parent's byte or at end of file when the parent closes go.
		if (release)
			(void)!read(go[0], &c, 1);
		return 0;  // without ves_shm_put: a dead writer leaves pid behind
	});
	close(ready[1]);
	close(go[0]);
	char c;
	bool ok = read(ready[0], &c, 1) == 1;
	close(ready[0]);
	// The parent keeps go's write end only for a staying writer; for one that dies at once it is
	// closed straight away.
	if (release)
		*release = go[1];
	else
		close(go[1]);
	if (!ok) {
		wait_child(pid);
		return -1;
	}
	// A dying writer is reaped here, so on return its process is gone while its pid is still
	// recorded in the header.
	if (!release && wait_child(pid) != 0)
		return -1;
	return pid;
}

TEST_F(Segment, IdsOutOfRangeCreateNothing)
{
	// Out-of-range ids, negatives and INT_MIN included, fail with EINVAL for a reader, and a
	// writer gets null; the directory scan then proves no file was made.
	for (int id : {4, -1, INT_MIN, 100}) {
		errno = 0;
		EXPECT_EQ(ves_shm_get(id, "x", 0), nullptr) << id;
		EXPECT_EQ(errno, EINVAL) << id;
		EXPECT_EQ(ves_shm_get(id, "x", VES_SHM_WRITE), nullptr) << id;
	}
	DIR *d = opendir(dir.c_str());
	ASSERT_NE(d, nullptr);
	int files = 0;
	while (dirent *e = readdir(d))
		files += strncmp(e->d_name, "ves-shmem-", 10) == 0;
	closedir(d);
	EXPECT_EQ(files, 0);
}

TEST_F(Segment, FirstOpenCreatesPageOfZeros)
{
	// umask 022 around the creating call makes the expected mode 0644 independent of the test
	// process's own umask.
	mode_t old = umask(022);
	ves_shm_head *h = get(ves_shm_rtu, 0);
	umask(old);
	ASSERT_NE(h, nullptr);
	struct stat st;
	ASSERT_EQ(stat(path(ves_shm_rtu).c_str(), &st), 0);
	EXPECT_EQ(st.st_size, 4096);
	EXPECT_EQ(st.st_mode & 07777, 0644u);
	const unsigned char *p = reinterpret_cast<const unsigned char *>(h);
	// The fresh file is one 4096-byte page of zeros, header included.
	for (int i = 0; i < 4096; i++)
		ASSERT_EQ(p[i], 0) << "byte " << i;
	// a longer file is left as it is
	ASSERT_EQ(truncate(path(ves_shm_rtu).c_str(), 10000), 0);
	ASSERT_NE(get(ves_shm_rtu, 0), nullptr);
	EXPECT_EQ(file_size(ves_shm_rtu), 10000);
}

TEST_F(Segment, LockedReaderTimesOutWithoutLiveWriter)
{
	// no writer ever; a writer that gave the segment up; a writer that died
	for (int c = 0; c < 3; c++) {
		if (c == 1) {
			// get_and_forget because this writer is put back by the test itself, just below.
			ves_shm_head *w = get_and_forget(ves_shm_hal, VES_SHM_WRITE);
			ASSERT_NE(w, nullptr);
			ves_shm_alloc(w, 100);
			w->version = 3;
			ASSERT_EQ(ves_shm_put(w), 0);
		} else if (c == 2) {
			ASSERT_GT(start_writer(ves_shm_hal, nullptr), 0);
		}
		// In all three cases a locked reader waits for a live writer and gives up with ETIMEDOUT
		// after at least 40 ms and within a second.
		long t0 = now_ms();
		errno = 0;
		EXPECT_EQ(ves_shm_get(ves_shm_hal, "", VES_SHM_LOCKED), nullptr) << c;
		long elapsed = now_ms() - t0;
		EXPECT_EQ(errno, ETIMEDOUT) << c;
		EXPECT_GE(elapsed, 40) << c;
		EXPECT_LE(elapsed, 1000) << c;
		if (c == 1) {
			// the writer's put left the file and its contents
			ves_shm_head *r = get(ves_shm_hal, 0);
			ASSERT_NE(r, nullptr);
			EXPECT_EQ(r->pid, 0);
			EXPECT_EQ(r->version, 3u);
			// alloc(100) rounds to a multiple of 8, so the put left data_size 104; pid is 0 after
			// the put.
			EXPECT_EQ(r->data_size, 104u);
		}
	}
}

TEST_F(Segment, TakeOverAfterDeadWriter)
{
	for (unsigned long flags : {VES_SHM_WRITE, VES_SHM_WRITE | VES_SHM_LOCKED}) {
		// SetUp again so each flag set starts with no file from the previous round.
		SetUp();
		ASSERT_GT(start_writer(ves_shm_ptp, nullptr), 0);
		ves_shm_head *r = get(ves_shm_ptp, 0);
		ASSERT_NE(r, nullptr);
		ASSERT_NE(r->pid, 0);
		// The dead writer was the first owner, pidsequence 1; the take-over below makes it 2.
		EXPECT_EQ(r->pidsequence, 1u);
		EXPECT_EQ(r->data_size, 16u);

		const char long_name[] = "a name well over twenty-eight characters";
		ves_shm_head *w = get(ves_shm_ptp, flags, long_name);
		ASSERT_NE(w, nullptr) << strerror(errno);
		EXPECT_EQ(w->pid, getpid());
		EXPECT_EQ(w->pidsequence, 2u);
		// Take-over resets the data area (size 0, offset DATA_OFF, stamp 0) but leaves the old
		// version.
		EXPECT_EQ(w->data_size, 0u);
		EXPECT_EQ(w->data_off, DATA_OFF);
		EXPECT_EQ(w->stamp, 0u);
		EXPECT_EQ(w->version, 7u) << "the old version stands until the writer sets its own";
		// With VES_SHM_LOCKED the new writer starts at sequence 1, odd, so readers see a write in
		// progress.
		EXPECT_EQ(w->sequence, (flags & VES_SHM_LOCKED) ? 1u : 0u);
		// Only the first 27 characters of the long name are stored.
		EXPECT_EQ(std::string(w->name), std::string(long_name, 27));
		// readers see the same header
		EXPECT_EQ(memcmp(r, w, sizeof *w), 0);
	}
}

TEST_F(Segment, LiveWriterMakesTakeOverBusy)
{
	int release = -1;
	pid_t child = start_writer(ves_shm_vlan, &release);
	ASSERT_GT(child, 0);
	ves_shm_head *mine = nullptr;
	// a writer in another process, then the calling process itself
	for (int c = 0; c < 2; c++) {
		if (c == 1) {
			char x = 0;
			ASSERT_EQ(write(release, &x, 1), 1);
			ASSERT_EQ(wait_child(child), 0);
			mine = get(ves_shm_vlan, VES_SHM_WRITE);
			ASSERT_NE(mine, nullptr);
		}
		ves_shm_head *r = get(ves_shm_vlan, 0);
		ASSERT_NE(r, nullptr);
		// A copy of the header, compared afterwards to show that the refused get changed nothing.
		ves_shm_head before = *r;
		errno = 0;
		// A second writer gets EBUSY both while another process writes and when this process
		// already holds the writer role.
		EXPECT_EQ(ves_shm_get(ves_shm_vlan, "second", VES_SHM_WRITE), nullptr) << c;
		EXPECT_EQ(errno, EBUSY) << c;
		EXPECT_EQ(memcmp(&before, r, sizeof before), 0) << "header changed, case " << c;
	}
	close(release);
}

TEST_F(Segment, GetAndCheckStates)
{
	ves_shm_head *r = nullptr;
	// With no segment file yet the call returns 1 and leaves r null.
	EXPECT_EQ(ves_shm_get_and_check(ves_shm_hal, &r), 1);
	EXPECT_EQ(r, nullptr);

	ves_shm_head *w = get(ves_shm_hal, VES_SHM_WRITE | VES_SHM_LOCKED);
	ASSERT_NE(w, nullptr);
	uint32_t *block = static_cast<uint32_t *>(ves_shm_alloc(w, 8));
	ASSERT_NE(block, nullptr);
	// locked, then published without a version, then published
	EXPECT_EQ(ves_shm_get_and_check(ves_shm_hal, &r), 2);
	ASSERT_NE(r, nullptr);
	maps.push_back(r);
	ves_shm_head *first = r;
	ves_shm_write(w, VES_SHM_WRITE_END);
	EXPECT_EQ(ves_shm_get_and_check(ves_shm_hal, &r), 2);
	w->version = 8;
	ves_shm_write(w, VES_SHM_WRITE_BEGIN);
	EXPECT_EQ(ves_shm_get_and_check(ves_shm_hal, &r), 2);
	*block = 0xfeedu;
	ves_shm_write(w, VES_SHM_WRITE_END);
	EXPECT_EQ(ves_shm_get_and_check(ves_shm_hal, &r), 0);
	// Once r holds a mapping, later calls reuse it instead of mapping again.
	EXPECT_EQ(r, first) << "mapped again";

	// The data area is refused for any version other than the published 8.
	EXPECT_EQ(ves_shm_data(r, 7), nullptr);
	uint32_t *data = static_cast<uint32_t *>(ves_shm_data(r, 8));
	ASSERT_EQ(data, reinterpret_cast<uint32_t *>(reinterpret_cast<char *>(r) + DATA_OFF));
	EXPECT_EQ(*data, 0xfeedu);
}

TEST_F(Segment, FollowBounds)
{
	ves_shm_head *w = get(ves_shm_ptp, VES_SHM_WRITE);
	ASSERT_NE(w, nullptr);
	ves_wptr base = w->mapbase;
	ASSERT_NE(base, 0u);
	// mapbase plus the window must fit in 32 bits, or the bound cases below would wrap.
	ASSERT_LE(base, UINT32_MAX - VES_SHM_MAP_SIZE) << "mapbase + window must not wrap";
	char *h = reinterpret_cast<char *>(w);
	const struct {
		ves_wptr ptr;
		char *expect;
	} cases[] = {
		{base, h},
		{base + 100, h + 100},
		{base + VES_SHM_MAP_SIZE, h + VES_SHM_MAP_SIZE},
		{base + VES_SHM_MAP_SIZE + 1, nullptr},
		{base - 1, nullptr},
		{0, nullptr},
		{UINT32_MAX, nullptr},
	};
	// The window includes its end address base + VES_SHM_MAP_SIZE; one past it, anything below
	// base, 0 and UINT32_MAX give null.
	for (const auto &c : cases)
		EXPECT_EQ(ves_shm_follow(w, c.ptr), c.expect) << std::hex << c.ptr;
	EXPECT_EQ(ves_shm_wptr(w, h + 200), base + 200);
	// wptr and follow are inverses inside the window: 4000 bytes into the header maps back to the
	// same address.
	EXPECT_EQ(ves_shm_follow(w, ves_shm_wptr(w, h + 4000)), h + 4000);

	// a header nobody filled: mapbase 0, so a null pointer is the header
	ves_shm_head *z = get(ves_shm_rtu, 0);
	ASSERT_NE(z, nullptr);
	ASSERT_EQ(z->mapbase, 0u);
	char *zh = reinterpret_cast<char *>(z);
	EXPECT_EQ(ves_shm_follow(z, 0), zh);
	EXPECT_EQ(ves_shm_follow(z, VES_SHM_MAP_SIZE), zh + VES_SHM_MAP_SIZE);
	EXPECT_EQ(ves_shm_follow(z, VES_SHM_MAP_SIZE + 1), nullptr);
}

TEST_F(Segment, FollowArrayStaysInsideMappingAndFile)
{
	ves_shm_head *w = get(ves_shm_ptp, VES_SHM_WRITE);
	ASSERT_NE(w, nullptr);
	// a reader mapped while the file is still one page
	ves_shm_head *r = get(ves_shm_ptp, 0);
	ASSERT_NE(r, nullptr);
	ASSERT_EQ(file_size(ves_shm_ptp), 4096);
	ves_wptr data = w->mapbase + DATA_OFF;
	char *rd = reinterpret_cast<char *>(r) + DATA_OFF;
	// page_left is the data bytes left in the first page, the limit while the file is still 4096
	// bytes long.
	const uint32_t page_left = 4096 - DATA_OFF;

	const struct {
		const char *what;
		ves_wptr ptr;
		uint32_t size, count;
		bool ok;
	} before_growth[] = {
		{"ends at the file's end", data, 8, page_left / 8, true},
		{"one byte past the file", data, 1, page_left + 1, false},
		{"no records", data + 100, 8, 0, true},
		{"start outside the window", data - DATA_OFF - 1, 1, 1, false},
		{"count times size wraps 32 bits", data, 0x10000, 0x10001, false},
		{"huge count", data, 8, UINT32_MAX, false},
	};
	for (const auto &c : before_growth) {
		// The wrap case: 0x10000 * 0x10001 is 0x100010000, which cut to 32 bits is only 0x10000,
		// yet the call must still refuse it.
		void *p = ves_shm_follow_array(r, c.ptr, c.size, c.count);
		EXPECT_EQ(p != nullptr, c.ok) << c.what;
		if (p) {
			EXPECT_EQ(p, rd + (c.ptr - data)) << c.what;
		}
	}

	// the writer grows the file behind the reader's back
	char *block = static_cast<char *>(ves_shm_alloc(w, 20000));
	ASSERT_NE(block, nullptr);
	ves_wptr bp = ves_shm_wptr(w, block);
	// The reader sees the grown file at once: 20 records of 1000 bytes lie inside it, 21 do not.
	EXPECT_NE(ves_shm_follow_array(r, bp, 1000, 20), nullptr);
	EXPECT_EQ(ves_shm_follow_array(r, bp, 1000, 21), nullptr);

	// a file as long as the window: only the window bounds the array
	ASSERT_EQ(truncate(path(ves_shm_ptp).c_str(), VES_SHM_MAP_SIZE), 0);
	ves_wptr last = w->mapbase + VES_SHM_MAP_SIZE - 8;
	EXPECT_NE(ves_shm_follow_array(r, last, 8, 1), nullptr);
	EXPECT_EQ(ves_shm_follow_array(r, last, 8, 2), nullptr);
	EXPECT_EQ(ves_shm_follow_array(r, last, 9, 1), nullptr);
	// Zero records at the window's end translate, since nothing past it is touched.
	EXPECT_NE(ves_shm_follow_array(r, w->mapbase + VES_SHM_MAP_SIZE, 8, 0), nullptr);
}

TEST_F(Segment, SequenceCounter)
{
	ves_shm_head *w = get(ves_shm_hal, VES_SHM_WRITE | VES_SHM_LOCKED);
	ASSERT_NE(w, nullptr);
	// A locked writer starts at sequence 1, which seqbegin returns as it is; END makes it 2 and
	// sets the stamp.
	EXPECT_EQ(ves_shm_seqbegin(w), 1u);
	ves_shm_write(w, VES_SHM_WRITE_END);
	EXPECT_EQ(w->sequence, 2u);
	EXPECT_NE(w->stamp, 0u);
	EXPECT_LE(ves_shm_age(w), 1);
	ves_shm_write(w, 5);  // any non-zero value begins
	EXPECT_EQ(w->sequence, 3u);

	const struct {
		uint32_t sequence, start;
		int retry;
	} cases[] = {
		{3, 3, 1},  // odd start: a write was in progress, even if nothing moved
		{4, 4, 0},
		{6, 4, 1},
		{5, 4, 1},
		{0, 0, 0},
		{0, UINT32_MAX, 1},
	};
	for (const auto &c : cases) {
		w->sequence = c.sequence;
		EXPECT_EQ(ves_shm_seqretry(w, c.start), c.retry) << c.sequence << " " << c.start;
	}
	// the counter wraps like any 32-bit counter
	w->sequence = UINT32_MAX;
	ves_shm_write(w, VES_SHM_WRITE_END);
	// UINT32_MAX plus one wraps to 0, an even value, so seqbegin returns 0.
	EXPECT_EQ(ves_shm_seqbegin(w), 0u);
}

TEST_F(Segment, AgeCountsFromLastWrite)
{
	ves_shm_head *w = get(ves_shm_hal, VES_SHM_WRITE);
	ASSERT_NE(w, nullptr);
	unsigned int now = mono_seconds();
	int age = ves_shm_age(w);  // stamp 0 after take-over
	// With stamp 0 the age equals the monotonic seconds themselves, so it lies between now and now
	// plus one.
	EXPECT_GE(age, static_cast<int>(now));
	EXPECT_LE(age, static_cast<int>(now) + 1);
	// A stamp 30 seconds back gives 30, or 31 when a second boundary falls between the calls.
	w->stamp = now - 30;
	EXPECT_GE(ves_shm_age(w), 30);
	EXPECT_LE(ves_shm_age(w), 31);
}

TEST_F(Segment, AllocRoundsZeroesAndGrowsFile)
{
	ves_shm_head *w = get(ves_shm_rtu, VES_SHM_WRITE);
	ASSERT_NE(w, nullptr);
	char *h = reinterpret_cast<char *>(w);
	memset(h + DATA_OFF, 0xff, 64);  // a previous writer's bytes

	char *a = static_cast<char *>(ves_shm_alloc(w, 3));
	char *b = static_cast<char *>(ves_shm_alloc(w, 3));
	ASSERT_EQ(a, h + DATA_OFF);
	// Each 3-byte request rounds up to 8, so b sits 8 after a and data_size is 16.
	EXPECT_EQ(b, a + 8);
	EXPECT_EQ(w->data_size, 16u);
	EXPECT_EQ(memcmp(a, "\0\0\0", 3), 0);
	EXPECT_EQ(memcmp(b, "\0\0\0", 3), 0);
	// Only the requested 3 bytes are zeroed; the fourth still holds the earlier 0xff.
	EXPECT_EQ(static_cast<unsigned char>(a[3]), 0xff) << "zeroed more than asked";

	// A zero-byte request returns the current end without moving it.
	EXPECT_EQ(ves_shm_alloc(w, 0), h + DATA_OFF + 16);
	EXPECT_EQ(w->data_size, 16u);

	char *big = static_cast<char *>(ves_shm_alloc(w, 10001));
	ASSERT_NE(big, nullptr);
	// 10001 rounds up to 10008, and the file grows to cover the new end.
	EXPECT_EQ(w->data_size, 16u + 10008u);
	EXPECT_GE(file_size(ves_shm_rtu), static_cast<off_t>(DATA_OFF + 16 + 10008));
	big[10000] = 1;  // backed: no SIGBUS

	// only the writer allocates, not a child sharing its mapping
	child_result r = run_child([&] { return ves_shm_alloc(w, 8) == nullptr ? 0 : 1; });
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(w->data_size, 16u + 10008u);
}

TEST_F(Segment, AllocAtTheEndOfTheWindow)
{
	// near_end leaves exactly 8 bytes: sizes 1 to 8 round to 8 and end right at the window's end,
	// 9 rounds to 16 and does not fit.
	const uint32_t near_end = VES_SHM_MAP_SIZE - DATA_OFF - 8;
	const struct {
		size_t size;
		bool ok;
	} cases[] = {
		{1, true},
		{7, true},
		{8, true},
		{9, false},
		{VES_SHM_MAP_SIZE, false},
		{UINT32_MAX, false},
		{UINT32_MAX - DATA_OFF - near_end + 1, false},  // wraps to a small end in 32 bits
		{SIZE_MAX, false},
		{SIZE_MAX - 7, false},
	};
	for (const auto &c : cases) {
		SetUp();
		ves_shm_head *w = get(ves_shm_vlan, VES_SHM_WRITE);
		ASSERT_NE(w, nullptr);
		w->data_size = near_end;
		char *p = static_cast<char *>(ves_shm_alloc(w, c.size));
		if (c.ok) {
			EXPECT_EQ(p, reinterpret_cast<char *>(w) + VES_SHM_MAP_SIZE - 8) << c.size;
			EXPECT_EQ(w->data_off + w->data_size, VES_SHM_MAP_SIZE) << c.size;
			EXPECT_EQ(file_size(ves_shm_vlan), static_cast<off_t>(VES_SHM_MAP_SIZE));
			if (p)
				p[c.size - 1] = 1;
		} else {
			EXPECT_EQ(p, nullptr) << c.size;
			// A refused request leaves data_size where it was.
			EXPECT_EQ(w->data_size, near_end) << c.size;
		}
		// Each case puts its writer back and clears maps, so the next SetUp and the final TearDown
		// find nothing held.
		ves_shm_put(w);
		maps.clear();
	}
}

TEST_F(Segment, PutReleasesWriterAndKeepsFile)
{
	ves_shm_head *w = get_and_forget(ves_shm_ptp, VES_SHM_WRITE);
	ASSERT_NE(w, nullptr);
	char *block = static_cast<char *>(ves_shm_alloc(w, 6000));
	ASSERT_NE(block, nullptr);
	strcpy(block + 5000, "kept");
	// the writer's own process reading its segment: that read-only mapping
	// neither allocates nor gives the segment up
	ves_shm_head *own = get_and_forget(ves_shm_ptp, 0);
	ASSERT_NE(own, nullptr);
	EXPECT_EQ(ves_shm_alloc(own, 8), nullptr);
	EXPECT_EQ(ves_shm_put(own), 0);
	// The read-only mapping's put left the header's pid as the writer's.
	EXPECT_EQ(w->pid, getpid());
	EXPECT_NE(ves_shm_alloc(w, 8), nullptr) << "writer lost its role";
	ASSERT_EQ(ves_shm_put(w), 0);

	ves_shm_head *r = get(ves_shm_ptp, 0);
	ASSERT_NE(r, nullptr);
	// The writer's put cleared pid but kept the data written before it.
	EXPECT_EQ(r->pid, 0);
	EXPECT_STREQ(reinterpret_cast<char *>(r) + DATA_OFF + 5000, "kept");
	// the next writer takes it without a fuss
	ves_shm_head *w2 = get(ves_shm_ptp, VES_SHM_WRITE);
	ASSERT_NE(w2, nullptr);
	// The second writer of this file gets pidsequence 2.
	EXPECT_EQ(w2->pidsequence, 2u);
}

}  // namespace
