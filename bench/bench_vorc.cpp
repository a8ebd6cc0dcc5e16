// Call latency of the RPC library. Socket channel: vorc_call of "cmd" with
// three ints against the switch stand-in's "ptpd" endpoint (or, without the
// stand-in, a forked server answering the same way), next to the floor: a
// bare request and reply over a connected Unix socket to the same server.
// Memory channel: the same call over "shm:KEY" against a forked server, at
// the default watcher interval and at 1 ms.
//
// Usage: bench_vorc [socket-calls [memory-calls]]
#include "vorc-rpc/vorc-int.h"

#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "mem_server.h"
#include "ptpd_exports.h"

#ifndef BENCH_SIM
#define BENCH_SIM ""
#endif
#ifndef BENCH_SCENARIO
#define BENCH_SCENARIO ""
#endif

static double now_us()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

static double median(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	return v[v.size() / 2];
}

// Answers "cmd" like the stand-in does for a command other than 1: the int -1.
static void own_socket_server(vorc_ch *s)
{
	for (;;) {
		int fd = accept(s->fd, nullptr, nullptr);
		if (fd < 0)
			continue;
		vorc_req_packet req;
		while (recv(fd, &req, sizeof(req), 0) > 0) {
			uint32_t rep[2] = {VORC_ARG_INT, (uint32_t)-1};
			if (send(fd, rep, sizeof(rep), 0) < 0)
				break;
		}
		close(fd);
	}
}

static pid_t start_socket_server(const char **which)
{
	struct stat st;
	pid_t pid;
	if (*BENCH_SIM && stat(BENCH_SIM, &st) == 0) {
		*which = "switch_sim ptpd";
		pid = fork();
		if (pid == 0) {
			execl(BENCH_SIM, "switch_sim", "--role", "ptp", "--scenario",
			      BENCH_SCENARIO, (char *)nullptr);
			_exit(127);
		}
	} else {
		*which = "forked server";
		pid = fork();
		if (pid == 0) {
			vorc_ch *s = __vorc_link_create(PTPD_RPC_NAME, VORC_FLAG_SERVER);
			if (!s)
				_exit(1);
			own_socket_server(s);
		}
	}
	return pid;
}

static int no_result(int)
{
	return -1;
}

// Median round trip of vorc_call, in microseconds.
static double time_calls(vorc_ch *ch, int n)
{
	std::vector<double> t;
	for (int i = 0; i < n; i++) {
		int ret = 0;
		double t0 = now_us();
		if (vorc_call(ch, 5000, &__tavro_rpcdef_cmd, &ret, 0, 0, 0) < 0 && errno != EREMOTEIO) {
			fprintf(stderr, "call failed: %s\n", strerror(errno));
			exit(1);
		}
		t.push_back(now_us() - t0);
	}
	return median(t);
}

// The floor: the same 32-byte request and one reply, by hand.
static double time_bare(int fd, int n)
{
	struct {
		char name[20];
		int32_t args[3];
	} req = {"cmd", {0, 0, 0}};
	char rep[1028];
	std::vector<double> t;
	for (int i = 0; i < n; i++) {
		double t0 = now_us();
		if (send(fd, &req, sizeof(req), 0) != sizeof(req) || recv(fd, rep, sizeof(rep), 0) < 8) {
			fprintf(stderr, "bare exchange failed\n");
			exit(1);
		}
		t.push_back(now_us() - t0);
	}
	return median(t);
}

int main(int argc, char **argv)
{
	int nsock = argc > 1 ? atoi(argv[1]) : 20000;
	int nmem = argc > 2 ? atoi(argv[2]) : 100;
	char dir[] = "/tmp/bench-vorc-XXXXXX";
	if (!mkdtemp(dir))
		return 1;
	std::string vdir = std::string(dir) + "/vorc";
	setenv("VES_SHM_DIR", dir, 1);
	setenv("VORC_DIR", vdir.c_str(), 1);
	setenv("VES_FPGA_DEV", (std::string(dir) + "/mem").c_str(), 1);

	const char *which;
	pid_t srv = start_socket_server(&which);
	vorc_ch *ch = nullptr;
	for (int i = 0; i < 10000 && !ch; i++)
		if (!(ch = vorc_client_create(PTPD_RPC_NAME, 0)))
			usleep(1000);
	vorc_ch *bare = vorc_client_create(PTPD_RPC_NAME, 0);
	if (!ch || !bare) {
		fprintf(stderr, "no server on %s/%s\n", vdir.c_str(), PTPD_RPC_NAME);
		return 1;
	}
	time_calls(ch, nsock / 10);  // warm up both
	time_bare(bare->fd, nsock / 10);
	// interleaved rounds, so that a busy neighbour hits both alike
	std::vector<double> calls, floors;
	for (int r = 0; r < 5; r++) {
		floors.push_back(time_bare(bare->fd, nsock / 5));
		calls.push_back(time_calls(ch, nsock / 5));
	}
	double tc = median(calls), tf = median(floors);
	printf("socket channel (%s), median of %d round trips:\n", which, nsock);
	printf("  bare send/recv (floor)   %8.1f us\n", tf);
	printf("  vorc_call \"cmd\" 3 ints   %8.1f us   ratio %.2f (goal <= 1.30)\n", tc, tc / tf);
	vorc_close(ch);
	vorc_close(bare);
	kill(srv, SIGTERM);
	waitpid(srv, nullptr, 0);

	// Both ends' watchers run at the interval in force when they start.
	printf("memory channel \"shm:\", median of %d calls:\n", nmem);
	for (int usec : {10000, 1000}) {
		vorc_set_poll(usec);
		key_t key = (key_t)(0x7b000000 | ((getpid() & 0xffff) << 4) | (usec == 1000));
		pid_t msrv = ve_test_mem_server(key, 0, no_result);
		char name[20];
		snprintf(name, sizeof(name), "shm:%ld", (long)key);
		vorc_ch *m = msrv > 0 ? vorc_client_create(name, 0) : nullptr;
		if (!m)
			return 1;
		double t = time_calls(m, nmem);
		printf("  interval %5d us         %8.1f us   bound: two intervals = %d us + the procedure\n",
		       usec, t, 2 * usec);
		vorc_close(m);
		ve_test_mem_server_stop(msrv);
		int id = shmget(key, 0, 0);
		if (id >= 0)
			shmctl(id, IPC_RMID, nullptr);
	}
	std::string rm = std::string("rm -rf ") + dir;
	return system(rm.c_str()) == 0 ? 0 : 1;
}
