// Socket links: creation in both roles, the registry, close, the settings
// and their log lines.
#include "vorc-rpc/vorc-int.h"
#include "vorc_test.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

bool exists(const std::string &path)
{
	struct stat st;
	// True whenever stat succeeds, whatever kind of file is at the path.
	return stat(path.c_str(), &st) == 0;
}

}  // namespace

TEST(VorcLink, RegistryIsNewestFirstAndCloseUnlinksOnlyItsLink)
{
	vorc_test_dir();
	// The registry must start empty for the head and link checks below to hold.
	ASSERT_EQ(__vorc_base, nullptr);
	vorc_ch *a = __vorc_link_create("reg-a", VORC_FLAG_SERVER);
	vorc_ch *b = __vorc_link_create("reg-b", VORC_FLAG_SERVER);
	ASSERT_TRUE(a && b);
	// New links go in front: b, created last, is the head and points on to a.
	EXPECT_EQ(__vorc_base, vorc_get_link(b));
	EXPECT_EQ(vorc_get_link(b)->nextl, vorc_get_link(a));
	EXPECT_EQ(vorc_get_link(a)->nextl, nullptr);

	// Closing a, the tail, leaves b as the head with nothing after it; closing b then empties the
	// registry.
	EXPECT_EQ(vorc_close(a), 0);
	EXPECT_EQ(__vorc_base, vorc_get_link(b));
	EXPECT_EQ(vorc_get_link(b)->nextl, nullptr);
	EXPECT_EQ(vorc_close(b), 0);
	EXPECT_EQ(__vorc_base, nullptr);
}

TEST(VorcLink, ServerLinkStateAndStaleSocketFile)
{
	std::string dir = vorc_test_dir();
	mkdir(dir.c_str(), 0777);
	std::string path = dir + "/stale";
	// A plain file at the socket path; creating the server must put a socket in its place.
	int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);  // left by a crash
	ASSERT_GE(fd, 0);
	close(fd);

	vorc_ch *s = __vorc_link_create("stale", VORC_FLAG_SERVER);
	ASSERT_NE(s, nullptr) << strerror(errno);
	vorc_link *l = vorc_get_link(s);
	struct stat st;
	ASSERT_EQ(stat(path.c_str(), &st), 0);
	EXPECT_TRUE(S_ISSOCK(st.st_mode));
	EXPECT_EQ(l->magic, VORC_MAGIC);
	EXPECT_EQ(l->flags, VORC_FLAG_SERVER);
	EXPECT_STREQ(l->addr.sun_path, path.c_str());
	// Every slot of a server's client table starts at -1.
	for (int i = 0; i < VORC_MAX_CLIENTS; i++)
		ASSERT_EQ(l->fd[i], -1);
	EXPECT_TRUE(FD_ISSET(s->fd, &l->fdset));
	int listening = 0;
	socklen_t len = sizeof(listening);
	// SO_ACCEPTCONN shows whether listen was called; on failure listening stays 0 and the check
	// fails.
	getsockopt(s->fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len);
	EXPECT_TRUE(listening);

	vorc_ch *c = vorc_client_create("stale", 0);
	ASSERT_NE(c, nullptr) << strerror(errno);
	vorc_link *cl = vorc_get_link(c);
	EXPECT_EQ(cl->fd[0], 0);  // a client leaves the server's table alone
	EXPECT_FALSE(FD_ISSET(c->fd, &cl->fdset));
	EXPECT_EQ(vorc_close(c), 0);
	EXPECT_EQ(vorc_close(s), 0);
	EXPECT_TRUE(exists(path));  // the socket file outlives its server
}

TEST(VorcLink, NameIsCutAt19Characters)
{
	std::string dir = vorc_test_dir();
	const char *name = "abcdefghijklmnopqrstuvwxy";  // 25
	vorc_ch *s = __vorc_link_create(name, VORC_FLAG_SERVER);
	ASSERT_NE(s, nullptr);
	// The stored name keeps the first 19 characters, and the socket file is created under that
	// name.
	EXPECT_STREQ(vorc_get_link(s)->name, "abcdefghijklmnopqrs");
	EXPECT_TRUE(exists(dir + "/abcdefghijklmnopqrs"));
	vorc_ch *c = vorc_client_create(name, 0);  // meets it by the same cut
	ASSERT_NE(c, nullptr);
	vorc_close(c);
	vorc_close(s);
}

TEST(VorcLink, ClientKeepsOnlyTheCallersLowFlags)
{
	vorc_test_dir();
	vorc_ch *s = __vorc_link_create("flags", VORC_FLAG_SERVER);
	ASSERT_NE(s, nullptr);
	// Only the caller's low 16 bits are kept, and VORC_FLAG_CLIENT is always added: 0x1abcd
	// becomes 0xabcd plus the client flag, while the memory flags are dropped.
	struct { int f, want; } cases[] = {
		{0, VORC_FLAG_CLIENT},
		{0x1abcd, 0xabcd | VORC_FLAG_CLIENT},
		{VORC_FLAG_SHMEM | VORC_FLAG_DEVMEM | 0xffff, 0xffff | VORC_FLAG_CLIENT},
	};
	for (auto &k : cases) {
		vorc_ch *c = vorc_client_create("flags", k.f);
		ASSERT_NE(c, nullptr) << k.f;
		EXPECT_EQ(vorc_get_link(c)->flags, k.want) << k.f;
		EXPECT_EQ(vorc_get_link(c)->memaddr, nullptr);
		vorc_close(c);
	}
	vorc_close(s);
}

TEST(VorcLink, ClientWithoutServerFailsAndCreatesTheDirectory)
{
	std::string dir = vorc_test_dir();
	// The directory does not exist yet; the failed client creation below still makes it.
	ASSERT_FALSE(exists(dir));
	errno = 0;
	EXPECT_EQ(vorc_client_create("nobody", 0), nullptr);
	// No socket exists at the path, so the connect fails with ENOENT and nothing is registered.
	EXPECT_EQ(errno, ENOENT);
	EXPECT_EQ(__vorc_base, nullptr);
	EXPECT_TRUE(exists(dir));
}

TEST(VorcLink, PathsThatDoNotFitAreRefused)
{
	std::string base = vorc_test_dir();
	mkdir(base.c_str(), 0777);
	struct { std::string dir; const char *name; int err; } cases[] = {
		// 108 bytes of sun_path: 102 + "/" + 4 + NUL fits, one more not
		{base + "/" + std::string(101 - base.size(), 'd'), "abcd", 0},
		{base + "/" + std::string(101 - base.size(), 'd'), "abcde", ENAMETOOLONG},
		{base + "/" + std::string(200, 'd'), "x", ENAMETOOLONG},
	};
	for (auto &k : cases) {
		setenv("VORC_DIR", k.dir.c_str(), 1);
		errno = 0;
		vorc_ch *s = __vorc_link_create(k.name, VORC_FLAG_SERVER);
		if (k.err) {
			EXPECT_EQ(s, nullptr) << k.dir.size();
			EXPECT_EQ(errno, k.err);
			// The client refuses the same path with the same errno.
			EXPECT_EQ(vorc_client_create(k.name, 0), nullptr);
			EXPECT_EQ(errno, k.err);
		} else {
			ASSERT_NE(s, nullptr) << strerror(errno);
			// The stored path fills every byte but the final NUL.
			EXPECT_EQ(strlen(vorc_get_link(s)->addr.sun_path), 107u);
			vorc_close(s);
		}
	}
	EXPECT_EQ(__vorc_base, nullptr);
	// Called again after the loop changed VORC_DIR.
	vorc_test_dir();
}

TEST(VorcLink, DefaultDirectory)
{
	unsetenv("VORC_DIR");
	// The default applies with VORC_DIR unset; each vorc_dir call reads the variable again, so the
	// change below shows at once.
	EXPECT_STREQ(vorc_dir(), "/tmp/.vorc");
	setenv("VORC_DIR", "/x/y", 1);
	EXPECT_STREQ(vorc_dir(), "/x/y");
	vorc_test_dir();
}

// A server of another user must not receive our calls. Needs root to run a
// server under another uid.
TEST(VorcLink, ServerOfAnotherUserIsRefused)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root to start a server as another user";
	std::string dir = vorc_test_dir();
	mkdir(dir.c_str(), 0777);
	// Opened to everyone so that the unprivileged child can create its socket there; the private
	// directory must be searchable as well.
	chmod(dir.c_str(), 0777);
	chmod(ve_test_private_dir().c_str(), 0755);
	int p[2];
	ASSERT_EQ(pipe(p), 0);
	pid_t pid = fork();
	ASSERT_GE(pid, 0);
	if (pid == 0) {
		close(p[0]);
		// Drops to uid and gid 65534; failing to do so exits without writing, which shows up below
		// as no 'y'.
		if (setgid(65534) < 0 || setuid(65534) < 0)
			_exit(2);
		vorc_ch *s = __vorc_link_create("other", VORC_FLAG_SERVER);
		char c = s ? 'y' : 'n';
		if (write(p[1], &c, 1) < 0)
			_exit(3);
		// Keeps the other user's server alive until the parent kills it.
		pause();
		_exit(0);
	}
	close(p[1]);
	char c = 0;
	// If the child ends before writing, read returns 0 and c stays 0.
	ssize_t got = read(p[0], &c, 1);
	close(p[0]);
	if (got == 1 && c == 'y') {
		errno = 0;
		EXPECT_EQ(vorc_client_create("other", 0), nullptr);
		// The client refuses a socket owned by another user and registers nothing.
		EXPECT_EQ(errno, EACCES);
		EXPECT_EQ(__vorc_base, nullptr);
	}
	// Kill and reap before the final ASSERT, so no child is left behind when it fails.
	kill(pid, SIGKILL);
	waitpid(pid, nullptr, 0);
	ASSERT_EQ(c, 'y') << "the other user's server did not start";
}

TEST(VorcLink, CloseRefusesForeignAndUnregisteredRecords)
{
	vorc_test_dir();
	vorc_link foreign{};
	errno = 0;
	EXPECT_EQ(vorc_close(&foreign.ch), -1);
	EXPECT_EQ(errno, EINVAL);
	EXPECT_EQ(vorc_set_logfile(&foreign.ch, stderr), -1);
	EXPECT_EQ(errno, EINVAL);

	vorc_link unknown{};
	// The magic is right, but the record was never registered: close finds it nowhere in the
	// registry and fails with ENOENT.
	unknown.magic = VORC_MAGIC;
	unknown.ch.fd = -1;
	errno = 0;
	EXPECT_EQ(vorc_close(&unknown.ch), -1);
	EXPECT_EQ(errno, ENOENT);
	EXPECT_EQ(vorc_set_logfile(&unknown.ch, nullptr), 0);  // no registry look-up
}

TEST(VorcLink, CloseLogsTheLinkThenEachUnexportedFunction)
{
	vorc_test_dir();
	vorc_ch *s = __vorc_link_create("log", VORC_FLAG_SERVER);
	ASSERT_NE(s, nullptr);
	vorc_link *l = vorc_get_link(s);
	static const vorc_pd p1 = {nullptr, "first", 0, VORC_ARG_INT, {}};
	static const vorc_pd p2 = {nullptr, "second", 0, VORC_ARG_INT, {}};
	vorc_flist *n2 = (vorc_flist *)calloc(1, sizeof(vorc_flist));
	vorc_flist *n1 = (vorc_flist *)calloc(1, sizeof(vorc_flist));
	n2->pd = &p2;
	n1->pd = &p1;
	n1->next = n2;
	// The list runs first, then second, and close logs the functions in that order.
	l->flist = n1;

	FILE *f = tmpfile();
	ASSERT_EQ(vorc_set_logfile(s, f), 0);
	vorc_flist stray = {&p2, nullptr};  // not in the list: nothing freed
	vorc_free_flist(l, &stray);
	char want[256];
	snprintf(want, sizeof(want), "vorc_free_flist: function not found %p (second)\n",
		 (void *)&stray);
	EXPECT_EQ(ve_test_read_stream(f), want);
	// Emptied so the next read shows only what close writes.
	rewind(f);
	ASSERT_EQ(ftruncate(fileno(f), 0), 0);

	int fd = s->fd;
	std::string expect;
	snprintf(want, sizeof(want), "vorc_close: found link %p (fd %i)\n", (void *)l, fd);
	expect += want;
	// A null pointer printed with %p reads "(nil)" under glibc.
	expect += "vorc_free_flist: unexported function (nil) (first)\n";
	expect += "vorc_free_flist: unexported function (nil) (second)\n";
	EXPECT_EQ(vorc_close(s), 0);
	EXPECT_EQ(ve_test_read_stream(f), expect);
	EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // the channel descriptor is closed
	fclose(f);
}

TEST(VorcLink, PollIntervalSetting)
{
	errno = 0;
	// Zero and negative intervals are refused with EINVAL.
	for (int bad : {0, -5}) {
		EXPECT_EQ(vorc_set_poll(bad), -1);
		EXPECT_EQ(errno, EINVAL);
	}
	// Each call returns the previous interval: 10000 is the default, then 20000, then 7, and the
	// last call puts the default back for later tests.
	EXPECT_EQ(vorc_set_poll(20000), 10000);
	EXPECT_EQ(vorc_set_poll(7), 20000);
	EXPECT_EQ(vorc_set_poll(10000), 7);  // others start from the default
}
