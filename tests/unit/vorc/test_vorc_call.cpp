// Calls over socket channels: the request bytes as a peer of another make
// (socat) receives them, and every check of the reply against a small
// server of our own.
#include "vorc-rpc/vorc-int.h"
#include "vorc_test.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// socat listening on <VORC_DIR>/<name>, writing what it receives to a file.
struct capture {
	pid_t pid = -1;
	std::string file;

	explicit capture(const char *name)
	{
		std::string dir = vorc_test_dir();
		mkdir(dir.c_str(), 0777);
		std::string sock = dir + "/" + name;
		file = dir + "/request.bin";
		std::string a1 = "UNIX-LISTEN:" + sock;
		std::string a2 = "CREATE:" + file;
		pid = fork();
		if (pid == 0) {
			// -u copies only from the socket into the file, so the client never gets a reply and
			// every call that is sent ends by time-out.
			execl("/usr/bin/socat", "socat", "-u", a1.c_str(), a2.c_str(),
			      (char *)nullptr);
			// Reached only when exec fails; _exit skips the exit handlers and static destructors
			// of the forked copy of the test process.
			_exit(127);
		}
		struct stat st;
		// Waits up to 5000 tries of 1 ms for the socket file to appear.
		for (int i = 0; i < 5000 && stat(sock.c_str(), &st) != 0; i++)
			usleep(1000);
	}
	// What arrived, once the client has hung up.
	std::string take()
	{
		int status;
		// Blocks until socat exits, which it does once the client closes its end, so vorc_close
		// must come before take.
		waitpid(pid, &status, 0);
		// Reset so the destructor does not kill an already reaped process.
		pid = -1;
		FILE *f = fopen(file.c_str(), "rb");
		if (!f)
			return "<none>";
		std::string s = ve_test_read_stream(f);
		fclose(f);
		return s;
	}
	~capture()
	{
		// Kills and reaps socat when take was never reached, e.g. after a failed ASSERT in the
		// loop.
		if (pid > 0) {
			kill(pid, SIGKILL);
			waitpid(pid, nullptr, 0);
		}
	}
};

// socat binds before it listens: wait until it accepts.
vorc_ch *connect_retry(const char *name)
{
	vorc_ch *ch = nullptr;
	// Up to 5000 tries at 1 ms; returns null if none succeeds, leaving errno from the last try for
	// the caller's message.
	for (int i = 0; i < 5000 && !ch; i++)
		if (!(ch = vorc_client_create(name, 0)))
			usleep(1000);
	return ch;
}

std::string bytes(const void *p, size_t n)
{
	// Copies exactly n bytes, embedded NULs included.
	return std::string((const char *)p, n);
}

std::string name20(const char *name)
{
	// Zero-filled, so "cmd" comes out as its 3 letters followed by 17 zero bytes.
	char b[20] = {};
	// A name of 20 or more characters keeps its first 20 bytes and gets no terminator.
	memcpy(b, name, std::min(strlen(name), sizeof(b)));
	return bytes(b, 20);
}

std::string ints(std::initializer_list<int> v)
{
	std::string s;
	// Each int becomes its 4 bytes in host order.
	for (int i : v)
		s += bytes(&i, 4);
	return s;
}

}  // namespace

// The ints 0 to 254, as call arguments.
#define INTS_255 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, \
	16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, \
	32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, \
	48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, \
	64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79, \
	80, 81, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 92, 93, 94, 95, \
	96, 97, 98, 99, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, \
	112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127, \
	128, 129, 130, 131, 132, 133, 134, 135, 136, 137, 138, 139, 140, 141, 142, 143, \
	144, 145, 146, 147, 148, 149, 150, 151, 152, 153, 154, 155, 156, 157, 158, 159, \
	160, 161, 162, 163, 164, 165, 166, 167, 168, 169, 170, 171, 172, 173, 174, 175, \
	176, 177, 178, 179, 180, 181, 182, 183, 184, 185, 186, 187, 188, 189, 190, 191, \
	192, 193, 194, 195, 196, 197, 198, 199, 200, 201, 202, 203, 204, 205, 206, 207, \
	208, 209, 210, 211, 212, 213, 214, 215, 216, 217, 218, 219, 220, 221, 222, 223, \
	224, 225, 226, 227, 228, 229, 230, 231, 232, 233, 234, 235, 236, 237, 238, 239, \
	240, 241, 242, 243, 244, 245, 246, 247, 248, 249, 250, 251, 252, 253, 254

// Each case: what the request must look like on the wire, or that nothing
// may be sent and the log line that says why.
TEST(VorcCall, RequestBytesAsAPeerReceivesThem)
{
	// A string argument declared with size 4; the rows show that the bytes sent follow the
	// string's real length instead.
	const uint32_t S = vorc_arg(VORC_ATYPE_STRING, 4);
	// 1016 and 1020 characters lie on either side of the limit: 20 name bytes plus 1016 characters
	// padded to 1020 make 1040 bytes and are sent, while 1020 characters padded to 1024 make 1044
	// and are refused.
	std::string s3 = "abc", s4 = "abcd", s1016(1016, 's'), s1020(1020, 's');
	uint32_t blk[3] = {0x11111111, 0x22222222, 0x33333333};
	int64_t i64 = 0x0102030405060708LL;
	double dbl = 1.5;
	// 255 int arguments are accepted and 256 are not (the "256 ints" row).
	std::vector<uint32_t> ints255(255, VORC_ARG_INT), ints256(256, VORC_ARG_INT);
	std::string ones255;
	for (int i = 0; i < 255; i++)
		ones255 += ints({i});

	struct row {
		const char *what;
		big_pd pd;
		// Wraps the variadic vorc_call so that each row passes its own arguments; the reference
		// captures use strings that live until the loop ends.
		std::function<int(vorc_ch *, const vorc_pd *, int *)> call;
		std::string want;  // the whole request; empty: nothing sent
		const char *log;   // the line after "calling"
	};
	std::vector<row> rows = {
		{"three ints", make_pd(VORC_ARG_INT, {VORC_ARG_INT, VORC_ARG_INT, VORC_ARG_INT}, "cmd"),
		 [](vorc_ch *c, const vorc_pd *p, int *r) { return vorc_call(c, 100, p, r, 1, 2, 3); },
		 name20("cmd") + ints({1, 2, 3}), nullptr},
		{"no args", make_pd(VORC_ARG_INT, {}),
		 [](vorc_ch *c, const vorc_pd *p, int *r) { return vorc_call(c, 100, p, r); },
		 name20("proc"), nullptr},
		{"255 ints", make_pd(VORC_ARG_INT, ints255),
		 [](vorc_ch *c, const vorc_pd *p, int *r) {
			 return vorc_call(c, 100, p, r, INTS_255);
		 },
		 name20("proc") + ones255, nullptr},
		{"256 ints", make_pd(VORC_ARG_INT, ints256),
		 [](vorc_ch *c, const vorc_pd *p, int *r) { return vorc_call(c, 100, p, r, INTS_255, 255); },
		 "", "rpc call \"proc\" won't fit 256 slots"},
		{"string of 3", make_pd(VORC_ARG_INT, {S}),
		 [&](vorc_ch *c, const vorc_pd *p, int *r) { return vorc_call(c, 100, p, r, s3.c_str()); },
		 name20("proc") + bytes("abc", 4), nullptr},
		{"string of 4", make_pd(VORC_ARG_INT, {S, VORC_ARG_INT}),
		 [&](vorc_ch *c, const vorc_pd *p, int *r) { return vorc_call(c, 100, p, r, s4.c_str(), 9); },
		 name20("proc") + bytes("abcd\0\0\0\0", 8) + ints({9}), nullptr},
		{"string of 1016", make_pd(VORC_ARG_INT, {S}),
		 [&](vorc_ch *c, const vorc_pd *p, int *r) { return vorc_call(c, 100, p, r, s1016.c_str()); },
		 name20("proc") + s1016 + bytes("\0\0\0", 4), nullptr},
		{"string of 1020", make_pd(VORC_ARG_INT, {S}),
		 [&](vorc_ch *c, const vorc_pd *p, int *r) { return vorc_call(c, 100, p, r, s1020.c_str()); },
		 "", "rpc call \"proc\" won't fit 256 slots"},
		{"int64, double, struct", make_pd(VORC_ARG_INT, {vorc_arg(VORC_ATYPE_INT64, 8), vorc_arg(VORC_ATYPE_DOUBLE, 8), vorc_arg(VORC_ATYPE_STRUCT, 10), VORC_ARG_INT}),
		 [&](vorc_ch *c, const vorc_pd *p, int *r) { return vorc_call(c, 100, p, r, i64, dbl, blk, 7); },
		 name20("proc") + bytes(&i64, 8) + bytes(&dbl, 8) + bytes(blk, 10) + bytes("\0\0", 2) + ints({7}), nullptr},
		{"unknown type", make_pd(VORC_ARG_INT, {VORC_ARG_INT, vorc_arg(7, 4)}),
		 [](vorc_ch *c, const vorc_pd *p, int *r) { return vorc_call(c, 100, p, r, 1, 2); },
		 "", "unkown type 0x7"},
		{"size checked before type", make_pd(VORC_ARG_INT, {vorc_arg(7, 2000)}),
		 [](vorc_ch *c, const vorc_pd *p, int *r) { return vorc_call(c, 100, p, r, 1); },
		 "", "rpc call \"proc\" won't fit 256 slots"},
	};

	// Each row gets a fresh peer and channel, so the bytes of one row never reach another row's
	// file.
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		capture peer("peer");
		vorc_ch *ch = connect_retry("peer");
		ASSERT_NE(ch, nullptr) << strerror(errno);
		FILE *log = tmpfile();
		vorc_set_logfile(ch, log);
		// -77 marks the result as unwritten; no row gets a reply, so it must stay.
		int ret = -77;
		errno = 0;
		EXPECT_EQ(r.call(ch, r.pd.get(), &ret), -1);  // the peer never answers
		// Rows with a log line are refused before anything is sent (EPROTO); the others are sent
		// and give up after 100 ms (ETIMEDOUT).
		EXPECT_EQ(errno, r.log ? EPROTO : ETIMEDOUT);
		EXPECT_EQ(ret, -77);
		// The "calling" line comes first for every row, whether it is refused or not.
		std::string want_log = "vorc_call: calling \"" + std::string(r.pd.get()->name) + "\"\n";
		if (r.log)
			want_log += "vorc_call: " + std::string(r.log) + "\n";
		EXPECT_EQ(ve_test_read_stream(log), want_log);
		// Closing the client lets socat see end of input and exit, which take waits for.
		vorc_close(ch);
		fclose(log);
		std::string got = peer.take();
		// Sizes are compared first so that a mismatch shows lengths; the bytes are then checked
		// with EXPECT_TRUE, so no binary gets printed.
		EXPECT_EQ(got.size(), r.want.size());
		EXPECT_TRUE(got == r.want);
	}
}

// A peer of another make answering the worked example with fixed bytes.
TEST(VorcCall, RoundTripWithAFixedBytePeer)
{
	std::string dir = vorc_test_dir();
	mkdir(dir.c_str(), 0777);
	// Without -u socat is two-way: each connection runs the script with its input and output tied
	// to the socket.
	std::string sock = "UNIX-LISTEN:" + dir + "/ptpd";
	std::string file = dir + "/req.bin";
	std::string script = dir + "/peer.sh";
	// The script takes exactly 32 bytes, 20 name bytes plus three 4-byte ints, so head returns
	// without waiting for end of input, then writes an 8-byte reply.
	FILE *sf = fopen(script.c_str(), "w");
	ASSERT_NE(sf, nullptr);
	// reads the request, answers the int 42
	fprintf(sf, "head -c 32 >%s\nprintf '\\004\\000\\001\\000\\052\\000\\000\\000'\n",
		file.c_str());
	// Closed before socat starts, so the script is complete when sh reads it.
	fclose(sf);
	std::string reply = "SYSTEM:sh " + script;
	pid_t pid = fork();
	if (pid == 0) {
		execl("/usr/bin/socat", "socat", sock.c_str(), reply.c_str(), (char *)nullptr);
		_exit(127);
	}
	vorc_ch *ch = connect_retry("ptpd");
	ASSERT_NE(ch, nullptr);
	big_pd p = make_pd(VORC_ARG_INT, {VORC_ARG_INT, VORC_ARG_INT, VORC_ARG_INT}, "cmd");
	int ret = 0;
	EXPECT_EQ(vorc_call(ch, 5000, p.get(), &ret, 1, 5, 9), 0) << strerror(errno);
	EXPECT_EQ(ret, 42);
	vorc_close(ch);
	// socat ends once the script has ended and the client has closed, so the request file is
	// complete before it is read.
	waitpid(pid, nullptr, 0);
	FILE *f = fopen(file.c_str(), "rb");
	ASSERT_NE(f, nullptr);
	EXPECT_TRUE(ve_test_read_stream(f) == name20("cmd") + ints({1, 5, 9}));
	fclose(f);
}

namespace {

// Our own server: answers each request on one accepted connection with what
// the test queues, echoing the first argument unless told otherwise.
struct server {
	// Created as the listening side in the constructor; it may be null, which each test checks
	// before start.
	vorc_ch *ch;
	std::thread th;
	// Number of requests answered so far; the server thread increments it while the test thread
	// reads it.
	std::atomic<int> sent{0};
	// One action per expected request, run in order; it must be filled before start, because the
	// thread reads it without locking.
	std::vector<std::function<void(int fd, int arg)>> acts;

	explicit server(const char *name)
	{
		ch = __vorc_link_create(name, VORC_FLAG_SERVER);
	}
	void start()
	{
		th = std::thread([this] {
			// Blocks until a client connects; only this one connection is ever served.
			int fd = accept(ch->fd, nullptr, nullptr);
			for (auto &act : acts) {
				vorc_req_packet req{};
				// One request packet per action; the loop stops early when the client hangs up or
				// recv fails.
				if (recv(fd, &req, sizeof(req), 0) <= 0)
					break;
				// Only the first argument slot is handed on, as an int.
				act(fd, (int)req.args[0]);
				sent++;
			}
			// wait for the client to hang up before closing
			char b[64];
			// Drains until the client hangs up, so the connection is never closed under a client
			// that is still using it.
			while (recv(fd, b, sizeof(b), 0) > 0)
				;
			close(fd);
		});
	}
	~server()
	{
		// The join waits for that hang-up, so the client channel must be closed before the server
		// goes out of scope.
		if (th.joinable())
			th.join();
		vorc_close(ch);
	}
};

void send_bytes(int fd, const std::string &b)
{
	// On failure the ASSERT returns only from this helper, not from the test.
	ASSERT_EQ(send(fd, b.data(), b.size(), 0), (ssize_t)b.size());
}

std::string word(uint32_t w)
{
	return bytes(&w, 4);
}

}  // namespace

TEST(VorcCall, ReplyChecks)
{
	struct row {
		const char *what;
		// Result type given in the descriptor; it bounds how many bytes vorc_call may write into
		// the buffer.
		uint32_t retval;
		std::function<void(int, int)> act;
		int rc, err;
		std::vector<uint8_t> want;  // the caller's buffer afterwards
		std::string log;
	};
	// Six guard bytes around a result of at most 4 bytes show both what is written and that
	// nothing is written beyond it.
	const uint8_t G = 0xee;  // guard
	// With argument 3 the good reply carries 6. A first word that differs from the result type
	// only in its low half is accepted and fewer bytes win: 0x00010002 copies 2, 0x00010010 copies
	// 4. A reply must hold 4 bytes plus the whole result, so 1028 bytes fall short for 2000 and 8
	// bytes fall short for an 8-byte int64. A remote error's int is stored only when the result
	// has room for an int.
	std::vector<row> rows = {
		{"good", VORC_ARG_INT, [](int fd, int a) { send_bytes(fd, word(VORC_ARG_INT) + ints({a * 2})); },
		 0, 0, {6, 0, 0, 0, G, G}, ""},
		{"four bytes", VORC_ARG_INT, [](int fd, int) { send_bytes(fd, word(VORC_ARG_INT)); },
		 -1, EPROTO, {G, G, G, G, G, G}, "short reply (4 bytes)"},
		{"hang-up", VORC_ARG_INT, [](int fd, int) { shutdown(fd, SHUT_WR); },
		 -1, EPROTO, {G, G, G, G, G, G}, "short reply (0 bytes)"},
		{"remote error", VORC_ARG_INT, [](int fd, int) { send_bytes(fd, word(0xffff0004) + ints({2})); },
		 -1, EREMOTEIO, {2, 0, 0, 0, G, G}, std::string("remote error \"") + strerror(2) + "\""},
		{"remote error, result smaller than an int", vorc_arg(VORC_ATYPE_INT, 2),
		 [](int fd, int) { send_bytes(fd, word(0xffff0004) + ints({2})); },
		 -1, EREMOTEIO, {G, G, G, G, G, G}, std::string("remote error \"") + strerror(2) + "\""},
		{"wrong code", VORC_ARG_INT, [](int fd, int) { send_bytes(fd, word(0x00020008) + ints({1, 2})); },
		 -1, EPROTO, {G, G, G, G, G, G}, "wrong code 00020008 (not 00010004)"},
		{"smaller declared size", VORC_ARG_INT, [](int fd, int) { send_bytes(fd, word(0x00010002) + ints({0x0a0b0c0d})); },
		 0, 0, {0x0d, 0x0c, G, G, G, G}, ""},
		{"declared size beyond the result", VORC_ARG_INT,
		 [](int fd, int) { send_bytes(fd, word(0x00010010) + ints({5, 6, 7, 8})); },
		 0, 0, {5, 0, 0, 0, G, G}, ""},
		{"declared size beyond the packet", vorc_arg(VORC_ATYPE_STRUCT, 4),
		 [](int fd, int) { send_bytes(fd, word(0x0005ffff) + std::string(1024, 'z')); },
		 0, 0, {'z', 'z', 'z', 'z', G, G}, ""},
		{"result larger than a reply", vorc_arg(VORC_ATYPE_STRUCT, 2000),
		 [](int fd, int) { send_bytes(fd, word(0x000507d0) + std::string(1024, 'z')); },
		 -1, EPROTO, {G, G, G, G, G, G}, "short reply (1028 bytes)"},
		{"shorter than the result", vorc_arg(VORC_ATYPE_INT64, 8),
		 [](int fd, int) { send_bytes(fd, word(0x00020008) + ints({1})); },
		 -1, EPROTO, {G, G, G, G, G, G}, "short reply (8 bytes)"},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		vorc_test_dir();
		server srv("chk");
		ASSERT_NE(srv.ch, nullptr);
		srv.acts = {r.act};
		srv.start();
		vorc_ch *ch = vorc_client_create("chk", 0);
		ASSERT_NE(ch, nullptr);
		FILE *log = tmpfile();
		vorc_set_logfile(ch, log);
		// One int argument; the call below passes 3, which the row's action receives as its second
		// argument.
		big_pd p = make_pd(r.retval, {VORC_ARG_INT}, "chk");
		std::vector<uint8_t> buf(6, G);
		errno = 0;
		EXPECT_EQ(vorc_call(ch, 5000, p.get(), buf.data(), 3), r.rc);
		// errno is checked only on failure; the success rows make no claim about it.
		if (r.rc) {
			EXPECT_EQ(errno, r.err);
		}
		EXPECT_EQ(buf, r.want);
		std::string want_log = "vorc_call: calling \"chk\"\n";
		if (!r.log.empty())
			want_log += "vorc_call: " + r.log + "\n";
		EXPECT_EQ(ve_test_read_stream(log), want_log);
		// Closing here lets the server thread end, so srv's destructor can join it at the end of
		// the iteration.
		vorc_close(ch);
		fclose(log);
	}
}

// The reply to a call that timed out must not pass for the next one's.
TEST(VorcCall, TimeoutAndLateReplyDiscarded)
{
	vorc_test_dir();
	server srv("late");
	ASSERT_NE(srv.ch, nullptr);
	auto echo = [](int fd, int a) { send_bytes(fd, word(VORC_ARG_INT) + ints({a})); };
	// The first answer comes 2600 ms after its request, after the 2000 ms call below has given up;
	// the next two answer at once.
	srv.acts = {[&](int fd, int a) {
			    std::this_thread::sleep_for(std::chrono::milliseconds(2600));
			    echo(fd, a);
		    },
		    echo, echo};
	srv.start();
	vorc_ch *ch = vorc_client_create("late", 0);
	ASSERT_NE(ch, nullptr);
	big_pd p = make_pd(VORC_ARG_INT, {VORC_ARG_INT}, "late");
	int ret = 0;
	auto t0 = std::chrono::steady_clock::now();
	errno = 0;
	EXPECT_EQ(vorc_call(ch, 2000, p.get(), &ret, 1), -1);
	EXPECT_EQ(errno, ETIMEDOUT);
	auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
			  std::chrono::steady_clock::now() - t0).count();
	// Loose bounds: at least 1500 ms shows that the call really waited, and up to 20000 allows for
	// slow machines.
	EXPECT_GE(ms, 1500);
	EXPECT_LE(ms, 20000);

	// Waits up to about 20 s for the late reply to be sent, so it is already in the socket when
	// the next call starts.
	for (int i = 0; i < 20000 && srv.sent < 1; i++)
		usleep(1000);
	struct pollfd pfd = {ch->fd, POLLIN, 0};
	ASSERT_EQ(poll(&pfd, 1, 5000), 1);  // the late reply is waiting
	// The waiting stale reply carries 1; the call must skip it and return its own 2.
	EXPECT_EQ(vorc_call(ch, 5000, p.get(), &ret, 2), 0);
	EXPECT_EQ(ret, 2);
	// A third call shows the replies stay in step after the stale one was skipped.
	EXPECT_EQ(vorc_call(ch, 5000, p.get(), &ret, 3), 0);
	EXPECT_EQ(ret, 3);
	vorc_close(ch);
}

TEST(VorcCall, RefusesAForeignHandle)
{
	// Zero-filled, so it lacks the magic value: the call fails with EINVAL before any I/O and
	// leaves the result untouched.
	vorc_link foreign{};
	big_pd p = make_pd(VORC_ARG_INT, {});
	int ret = 5;
	errno = 0;
	EXPECT_EQ(vorc_call(&foreign.ch, 10, p.get(), &ret), -1);
	EXPECT_EQ(errno, EINVAL);
	EXPECT_EQ(ret, 5);
}
