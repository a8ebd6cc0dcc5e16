// One call on a socket channel is one send, one poll and one receive: this
// executable is linked with send, poll and recv wrapped, and counts those
// made on the client's descriptor.
#include "vorc-rpc/vorc-int.h"
#include "vorc_test.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

extern "C" {
ssize_t __real_send(int fd, const void *buf, size_t len, int flags);
ssize_t __real_recv(int fd, void *buf, size_t len, int flags);
int __real_poll(struct pollfd *fds, nfds_t n, int timeout);

static std::atomic<int> g_fd{-1}, g_send, g_recv, g_poll;

ssize_t __wrap_send(int fd, const void *buf, size_t len, int flags)
{
	if (fd == g_fd)
		g_send++;
	return __real_send(fd, buf, len, flags);
}
ssize_t __wrap_recv(int fd, void *buf, size_t len, int flags)
{
	if (fd == g_fd)
		g_recv++;
	return __real_recv(fd, buf, len, flags);
}
int __wrap_poll(struct pollfd *fds, nfds_t n, int timeout)
{
	if (n == 1 && fds[0].fd == g_fd)
		g_poll++;
	return __real_poll(fds, n, timeout);
}
}

TEST(VorcSyscalls, OneSendOnePollOneReceivePerCall)
{
	vorc_test_dir();
	vorc_ch *s = __vorc_link_create("count", VORC_FLAG_SERVER);
	ASSERT_NE(s, nullptr);
	std::thread srv([s] {
		int fd = accept(s->fd, nullptr, nullptr);
		vorc_req_packet req;
		// answers each request with the sum of its three ints
		while (read(fd, &req, sizeof(req)) == 32) {
			uint32_t rep[2] = {VORC_ARG_INT, req.args[0] + req.args[1] + req.args[2]};
			if (write(fd, rep, sizeof(rep)) != sizeof(rep))
				break;
		}
		close(fd);
	});
	vorc_ch *c = vorc_client_create("count", 0);
	ASSERT_NE(c, nullptr);
	big_pd add = make_pd(VORC_ARG_INT, {VORC_ARG_INT, VORC_ARG_INT, VORC_ARG_INT}, "add");
	g_fd = c->fd;
	for (int i = 0; i < 3; i++) {
		int ret = 0;
		ASSERT_EQ(vorc_call(c, 5000, add.get(), &ret, i, 10, 100), 0) << strerror(errno);
		EXPECT_EQ(ret, i + 110);
	}
	EXPECT_EQ(g_send, 3);
	EXPECT_EQ(g_poll, 3);
	EXPECT_EQ(g_recv, 3);
	g_fd = -1;
	vorc_close(c);
	srv.join();
	vorc_close(s);
}
