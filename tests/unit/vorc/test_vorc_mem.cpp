// Memory channels: names, mapping and clearing of the exchange block, the
// watcher processes and calls between two processes.
#include "vorc-rpc/vorc-int.h"
#include "vorc_test.h"
#include "mem_server.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

int count_sysv_maps()
{
	FILE *f = fopen("/proc/self/maps", "r");
	if (!f)
		return -1;
	std::string all = ve_test_read_stream(f);
	fclose(f);
	int n = 0;
	for (size_t at = 0; (at = all.find("SYSV", at)) != std::string::npos; at++)
		n++;
	return n;
}

// Bytes that can be read from fd, up to max, each within ms milliseconds.
int drain(int fd, int ms, int max)
{
	int n = 0;
	struct pollfd pfd = {fd, POLLIN, 0};
	while (n < max && poll(&pfd, 1, ms) == 1) {
		char b;
		if (read(fd, &b, 1) != 1)
			break;
		n++;
	}
	return n;
}

// False once pid has ended (gone, or a zombie nobody has reaped).
bool process_runs(pid_t pid)
{
	std::string path = "/proc/" + std::to_string(pid) + "/stat";
	FILE *f = fopen(path.c_str(), "r");
	if (!f)
		return false;
	std::string stat = ve_test_read_stream(f);
	fclose(f);
	size_t at = stat.rfind(')');
	return at != std::string::npos && at + 2 < stat.size() &&
	       stat[at + 2] != 'Z' && stat[at + 2] != 'X';
}

class VorcMem : public ::testing::Test {
protected:
	std::vector<key_t> keys;

	void SetUp() override { ve_test_private_dir(); }
	// Keys of this process only, so parallel test processes do not meet;
	// every segment they name is removed afterwards.
	key_t new_key()
	{
		key_t k = (key_t)(0x7c000000 | ((getpid() & 0xffff) << 8) | (int)keys.size());
		keys.push_back(k);
		return k;
	}
	void TearDown() override
	{
		for (key_t k : keys) {
			int id = shmget(k, 0, 0);
			if (id >= 0)
				shmctl(id, IPC_RMID, nullptr);
		}
	}
};

std::string shm_name(key_t k)
{
	return "shm:" + std::to_string((long)k);
}

int ten_times(int a)
{
	return a * 10;
}

// Answers each request with ten times its first int, the first one late by
// first_delay_ms.
pid_t start_server(key_t key, int first_delay_ms)
{
	return ve_test_mem_server(key, first_delay_ms, ten_times);
}

void stop(pid_t pid)
{
	ve_test_mem_server_stop(pid);
}

}  // namespace

TEST_F(VorcMem, CallBetweenTwoProcesses)
{
	key_t k = new_key();
	pid_t srv = start_server(k, 0);
	ASSERT_GT(srv, 0);
	vorc_ch *c = vorc_client_create(shm_name(k).c_str(), 0);
	ASSERT_NE(c, nullptr) << strerror(errno);
	char b;
	errno = 0;
	EXPECT_EQ(read(c->fd, &b, 1), -1);  // ready byte taken; does not block
	EXPECT_EQ(errno, EAGAIN);

	big_pd p = make_pd(VORC_ARG_INT, {VORC_ARG_INT, VORC_ARG_INT, VORC_ARG_INT}, "cmd");
	for (int i = 1; i <= 3; i++) {
		int ret = 0;
		ASSERT_EQ(vorc_call(c, 10000, p.get(), &ret, i, 0, 0), 0) << strerror(errno);
		EXPECT_EQ(ret, 10 * i);
	}
	vorc_shmem *blk = (vorc_shmem *)vorc_get_link(c)->memaddr;
	EXPECT_EQ(blk->nrequest, 3u);
	EXPECT_STREQ(blk->request.name, "cmd");
	EXPECT_EQ(vorc_close(c), 0);
	stop(srv);
}

TEST_F(VorcMem, LateReplyNotificationIsDiscardedByTheNextCall)
{
	key_t k = new_key();
	pid_t srv = start_server(k, 500);
	ASSERT_GT(srv, 0);
	vorc_ch *c = vorc_client_create(shm_name(k).c_str(), 0);
	ASSERT_NE(c, nullptr);
	big_pd p = make_pd(VORC_ARG_INT, {VORC_ARG_INT});
	int ret = 0;
	errno = 0;
	EXPECT_EQ(vorc_call(c, 50, p.get(), &ret, 1), -1);
	EXPECT_EQ(errno, ETIMEDOUT);
	struct pollfd pfd = {c->fd, POLLIN, 0};
	ASSERT_EQ(poll(&pfd, 1, 10000), 1);  // the late reply's notification
	EXPECT_EQ(vorc_call(c, 10000, p.get(), &ret, 7), 0);
	EXPECT_EQ(ret, 70);
	vorc_close(c);
	stop(srv);
}

// A server starts from an empty block; a client joins whatever is there.
// Neither removes the System V segment at close.
TEST_F(VorcMem, ServerClearsTheBlockClientLeavesIt)
{
	std::string dev = ve_test_private_dir() + "/mem";
	int fd = open(dev.c_str(), O_RDWR | O_CREAT, 0600);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(ftruncate(fd, 0x10000), 0);
	key_t k = new_key();
	int id = shmget(k, 4096, IPC_CREAT | 0600);
	ASSERT_GE(id, 0);
	uint8_t *shm = (uint8_t *)shmat(id, nullptr, 0);
	ASSERT_NE(shm, (void *)-1);

	struct {
		std::string name;
		std::function<void(uint8_t)> fill;
		std::function<bool(uint8_t)> all;
	} kinds[] = {
		{shm_name(k), [&](uint8_t v) { memset(shm, v, 4096); },
		 [&](uint8_t v) { return std::count(shm, shm + 2080, v) == 2080; }},
		{"mem:3000", [&](uint8_t v) { std::vector<uint8_t> b(4096, v); (void)!pwrite(fd, b.data(), b.size(), 0x3000); },
		 [&](uint8_t v) {
			 std::vector<uint8_t> b(2080);
			 return pread(fd, b.data(), b.size(), 0x3000) == 2080 &&
				std::count(b.begin(), b.end(), v) == 2080;
		 }},
	};
	for (auto &kd : kinds) {
		SCOPED_TRACE(kd.name);
		kd.fill(0xab);
		vorc_ch *c = vorc_client_create(kd.name.c_str(), 0);
		ASSERT_NE(c, nullptr) << strerror(errno);
		EXPECT_TRUE(kd.all(0xab));
		EXPECT_EQ(vorc_close(c), 0);
		vorc_ch *s = __vorc_link_create(kd.name.c_str(), VORC_FLAG_SERVER);
		ASSERT_NE(s, nullptr) << strerror(errno);
		EXPECT_TRUE(kd.all(0));
		EXPECT_EQ(vorc_get_link(s)->fd[63], -1);
		EXPECT_TRUE(FD_ISSET(s->fd, &vorc_get_link(s)->fdset));
		EXPECT_EQ(vorc_close(s), 0);
	}
	EXPECT_EQ(shmget(k, 0, 0), id);
	shmdt(shm);
	close(fd);
}

TEST_F(VorcMem, Names)
{
	std::string dev = ve_test_private_dir() + "/mem";
	int fd = open(dev.c_str(), O_RDWR | O_CREAT, 0600);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(ftruncate(fd, 0x10000), 0);
	long page = sysconf(_SC_PAGESIZE);
	int size = (int)((2080 + page - 1) / page * page);
	char hex[20], oct[20], trail[20];
	key_t k1 = new_key(), k2 = new_key(), k3 = new_key();
	snprintf(hex, sizeof(hex), "shm:0x%x", (unsigned)k1);
	snprintf(oct, sizeof(oct), "shm:0%o", (unsigned)k2);
	snprintf(trail, sizeof(trail), "shm:%dz9", (int)k3);
	struct {
		const char *name;
		key_t key;    // System V key read, or 0
		long offset;  // physical address read, or -1
		int err;      // refused with
	} cases[] = {
		{hex, k1, -1, 0},
		{oct, k2, -1, 0},
		{trail, k3, -1, 0},
		{"mem:1000", 0, 0x1000, 0},
		{"mem:0x2000", 0, 0x2000, 0},
		{"mem:a000", 0, 0xa000, 0},
		{"shm:", 0, -1, EINVAL},
		{"shm:x", 0, -1, EINVAL},
		{"mem:", 0, -1, EINVAL},
		{"mem:zz", 0, -1, EINVAL},
		{"mem:-1000", 0, -1, EINVAL},
		{"mem:1001", 0, -1, EINVAL},     // not a page boundary
		{"mem:100000", 0, -1, ENXIO},    // beyond the end of the device file
	};
	for (auto &k : cases) {
		SCOPED_TRACE(k.name);
		int maps = count_sysv_maps();
		errno = 0;
		vorc_ch *c = vorc_client_create(k.name, 0);
		if (k.err) {
			EXPECT_EQ(c, nullptr);
			EXPECT_EQ(errno, k.err);
			EXPECT_EQ(__vorc_base, nullptr);
			EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);  // no watcher
			EXPECT_EQ(count_sysv_maps(), maps);
			continue;
		}
		ASSERT_NE(c, nullptr) << strerror(errno);
		vorc_link *l = vorc_get_link(c);
		EXPECT_EQ(l->memsize, size);
		EXPECT_GT(l->pid, 0);
		EXPECT_EQ(l->addr.sun_family, 0);
		if (k.offset < 0) {
			EXPECT_EQ(l->flags, VORC_FLAG_CLIENT | VORC_FLAG_SHMEM);
			struct shmid_ds ds;
			int id = shmget(k.key, 0, 0);
			ASSERT_GE(id, 0);
			ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
			EXPECT_EQ(ds.shm_segsz, (size_t)size);
			EXPECT_EQ(ds.shm_perm.mode & 0777, 0666);
		} else {
			EXPECT_EQ(l->flags, VORC_FLAG_CLIENT | VORC_FLAG_DEVMEM);
			memcpy(l->memaddr, "mark", 4);
			msync(l->memaddr, l->memsize, MS_SYNC);
			char b[4] = {};
			ASSERT_EQ(pread(fd, b, 4, k.offset), 4);
			EXPECT_EQ(memcmp(b, "mark", 4), 0);
		}
		EXPECT_EQ(vorc_close(c), 0);
		EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);  // watcher reaped
	}
	close(fd);
}

// A watcher keeps the interval its creator had when it started: a watcher
// started at a very long interval notices at most one step (its first look),
// one started after the change notices both.
TEST_F(VorcMem, PollIntervalReachesOnlyLaterChannels)
{
	key_t ka = new_key(), kb = new_key();
	ASSERT_EQ(vorc_set_poll(600 * 1000 * 1000), 10000);
	vorc_ch *a = vorc_client_create(shm_name(ka).c_str(), 0);
	ASSERT_EQ(vorc_set_poll(10000), 600 * 1000 * 1000);
	vorc_ch *b = vorc_client_create(shm_name(kb).c_str(), 0);
	ASSERT_TRUE(a && b);
	for (vorc_ch *c : {a, b}) {
		vorc_shmem *blk = (vorc_shmem *)vorc_get_link(c)->memaddr;
		__atomic_fetch_add(&blk->nreply, 2, __ATOMIC_RELEASE);
	}
	EXPECT_EQ(drain(b->fd, 5000, 2), 2);
	EXPECT_LE(drain(a->fd, 300, 2), 1);
	vorc_close(a);
	vorc_close(b);
}

// The watcher of a process that ends without closing ends too (status 0),
// whether its creator exits or is killed. A helper process adopts the
// orphaned watcher so that its status can be read.
TEST_F(VorcMem, WatcherEndsWithItsCreator)
{
	for (bool killed : {false, true}) {
		SCOPED_TRACE(killed ? "killed" : "exited");
		key_t k = new_key();
		pid_t helper = fork();
		ASSERT_GE(helper, 0);
		if (helper == 0) {
			// qemu-user has no subreapers: there the watcher's end is
			// seen in /proc only, without its status.
			bool adopt = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
			int p[2];
			if (pipe(p) < 0)
				_exit(11);
			pid_t creator = fork();
			if (creator == 0) {
				vorc_set_poll(20000);
				vorc_ch *c = vorc_client_create(shm_name(k).c_str(), 0);
				if (!c)
					_exit(1);
				pid_t w = vorc_get_link(c)->pid;
				if (write(p[1], &w, sizeof(w)) != sizeof(w))
					_exit(2);
				if (killed)
					pause();
				_exit(0);  // without closing
			}
			pid_t w = 0;
			if (read(p[0], &w, sizeof(w)) != sizeof(w))
				_exit(12);
			if (killed)
				kill(creator, SIGKILL);
			waitpid(creator, nullptr, 0);
			for (int i = 0; i < 10000; i++) {
				int st;
				if (adopt && waitpid(w, &st, WNOHANG) == w)
					_exit(WIFEXITED(st) && WEXITSTATUS(st) == 0 ? 0 : 13);
				if (!adopt && !process_runs(w))
					_exit(0);
				usleep(1000);
			}
			kill(w, SIGKILL);
			_exit(14);
		}
		int st = -1;
		waitpid(helper, &st, 0);
		EXPECT_TRUE(WIFEXITED(st));
		EXPECT_EQ(WEXITSTATUS(st), 0);
	}
}

// The creating thread ending is not the creating process ending: the
// watcher of a channel made by a short-lived thread keeps serving.
TEST_F(VorcMem, WatcherOutlivesTheThreadThatCreatedIt)
{
	key_t k = new_key();
	pid_t srv = start_server(k, 0);
	ASSERT_GT(srv, 0);
	vorc_ch *c = nullptr;
	std::thread([&] { c = vorc_client_create(shm_name(k).c_str(), 0); }).join();
	ASSERT_NE(c, nullptr);
	usleep(100 * 1000);
	big_pd p = make_pd(VORC_ARG_INT, {VORC_ARG_INT});
	int ret = 0;
	EXPECT_EQ(vorc_call(c, 10000, p.get(), &ret, 4), 0) << strerror(errno);
	EXPECT_EQ(ret, 40);
	vorc_close(c);
	stop(srv);
}
