// switch_sim: stands in for the switch's HAL daemon, PTP daemon and FPGA
// device so that the monitor tool can run on a development machine.
//
//   switch_sim [--role hal|ptp|both] [--scenario FILE] [--static]
//              [--ready FILE] [--fpga] [faults...]
//
// Paths come from VES_SHM_DIR, VORC_DIR and VES_FPGA_DEV like everywhere
// else. --role both (the default) runs each role in its own child process,
// so either can be killed alone; the parent forwards SIGTERM/SIGINT to them
// and ends when both have ended. See --help for the fault switches.
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include <libve/hal_shmem.h>
#include <libve/pio.h>
#include <tikko/tikko-instance.h>

#include "sim/hal_role.h"
#include "sim/ptp_role.h"
#include "sim/scenario.h"
#include "sim/sim.h"

#ifndef SIM_DEFAULT_SCENARIO
#define SIM_DEFAULT_SCENARIO "sim/scenarios/default.scn"
#endif

volatile int sim_stop;

namespace {

const char *sim_role_name = "switch_sim";
sigset_t sim_unblocked;       // the mask while waiting: TERM/INT let in
volatile int sim_last_signal;
const char *sim_ready_file;
int sim_ready_pipe = -1;      // child of --role both: tells the parent

void sim_on_signal(int sig)
{
	sim_stop = 1;
	sim_last_signal = sig;
}

const char sim_usage[] =
	"usage: switch_sim [--role hal|ptp|both] [--scenario FILE] [--static] [--ready FILE]\n"
	"                  [--fpga] [faults...]\n"
	"HAL faults: --hal-version N  --hal-odd  --hal-delay SEC  --hal-churn  --nports N\n"
	"            --bad-ports-ptr\n"
	"PTP faults: --ptp-version N  --ptp-odd  --ptp-delay SEC  --bad-servo-ptr\n"
	"            --bad-instances-ptr  --instances N  --bad-slave-ptr INST\n"
	"            --slave-overrun INST\n"
	"RPC faults: --no-rpc  --rpc-no-reply  --rpc-delay MS  --rpc-error ERRNO  --rpc-short\n"
	"            --rpc-wrong-type  --rpc-log FILE\n";

bool sim_long(const char *s, long long lo, long long hi, long long *out)
{
	char *end;
	errno = 0;
	long long v = strtoll(s, &end, 0);
	if (errno || end == s || *end || v < lo || v > hi)
		return false;
	*out = v;
	return true;
}

bool sim_seconds(const char *s, double *out)
{
	char *end;
	errno = 0;
	double v = strtod(s, &end);
	if (errno || end == s || *end || !std::isfinite(v) || v < 0 || v > 86400)
		return false;
	*out = v;
	return true;
}

// Fills *o; false after printing what is wrong.
bool sim_parse_args(int argc, char **argv, sim_options *o)
{
	*o = {};
	o->role = "both";
	o->scenario = SIM_DEFAULT_SCENARIO;
	o->hal_version = HAL_SHMEM_VERSION;
	o->ptp_version = TIKKO_SHMEM_VERSION;
	o->bad_slave_ptr = -1;
	o->slave_overrun = -1;
	for (int i = 1; i < argc; i++) {
		const char *a = argv[i];
		const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
		long long n = 0;
		bool used = false;  // the option took v
		bool ok = true;
		if (!strcmp(a, "--role")) {
			ok = v && (!strcmp(v, "hal") || !strcmp(v, "ptp") || !strcmp(v, "both"));
			o->role = v;
			used = true;
		} else if (!strcmp(a, "--scenario")) {
			ok = v && *v;
			o->scenario = v;
			used = true;
		} else if (!strcmp(a, "--ready")) {
			ok = v && *v;
			o->ready = v;
			used = true;
		} else if (!strcmp(a, "--rpc-log")) {
			ok = v && *v;
			o->rpc_log = v;
			used = true;
		} else if (!strcmp(a, "--static")) {
			o->is_static = true;
		} else if (!strcmp(a, "--fpga")) {
			o->fpga = true;
		} else if (!strcmp(a, "--hal-version")) {
			ok = v && sim_long(v, 0, UINT32_MAX, &n);
			o->hal_version = (uint32_t)n;
			used = true;
		} else if (!strcmp(a, "--ptp-version")) {
			ok = v && sim_long(v, 0, UINT32_MAX, &n);
			o->ptp_version = (uint32_t)n;
			used = true;
		} else if (!strcmp(a, "--hal-odd")) {
			o->hal_odd = true;
		} else if (!strcmp(a, "--ptp-odd")) {
			o->ptp_odd = true;
		} else if (!strcmp(a, "--hal-delay")) {
			ok = v && sim_seconds(v, &o->hal_delay);
			used = true;
		} else if (!strcmp(a, "--ptp-delay")) {
			ok = v && sim_seconds(v, &o->ptp_delay);
			used = true;
		} else if (!strcmp(a, "--hal-churn")) {
			o->hal_churn = true;
		} else if (!strcmp(a, "--nports")) {
			ok = v && sim_long(v, INT32_MIN, INT32_MAX, &n);
			o->nports_set = true;
			o->nports = (int32_t)n;
			used = true;
		} else if (!strcmp(a, "--bad-ports-ptr")) {
			o->bad_ports_ptr = true;
		} else if (!strcmp(a, "--bad-servo-ptr")) {
			o->bad_servo_ptr = true;
		} else if (!strcmp(a, "--bad-instances-ptr")) {
			o->bad_instances_ptr = true;
		} else if (!strcmp(a, "--instances")) {
			ok = v && sim_long(v, 0, SCN_MAX_INSTANCES, &n);
			o->instances_set = true;
			o->instances = (int)n;
			used = true;
		} else if (!strcmp(a, "--bad-slave-ptr")) {
			ok = v && sim_long(v, 0, SCN_MAX_INSTANCES - 1, &n);
			o->bad_slave_ptr = (int)n;
			used = true;
		} else if (!strcmp(a, "--slave-overrun")) {
			ok = v && sim_long(v, 0, SCN_MAX_INSTANCES - 1, &n);
			o->slave_overrun = (int)n;
			used = true;
		} else if (!strcmp(a, "--no-rpc")) {
			o->no_rpc = true;
		} else if (!strcmp(a, "--rpc-no-reply")) {
			o->rpc_no_reply = true;
		} else if (!strcmp(a, "--rpc-delay")) {
			ok = v && sim_long(v, 0, 3600000, &n);
			o->rpc_delay_ms = (int)n;
			used = true;
		} else if (!strcmp(a, "--rpc-error")) {
			ok = v && sim_long(v, INT32_MIN, INT32_MAX, &n);
			o->rpc_error_set = true;
			o->rpc_error = (int)n;
			used = true;
		} else if (!strcmp(a, "--rpc-short")) {
			o->rpc_short = true;
		} else if (!strcmp(a, "--rpc-wrong-type")) {
			o->rpc_wrong_type = true;
		} else if (!strcmp(a, "--help") || !strcmp(a, "-h")) {
			fputs(sim_usage, stdout);
			exit(0);
		} else {
			fprintf(stderr, "switch_sim: unknown option '%s'\n%s", a, sim_usage);
			return false;
		}
		if (!ok) {
			fprintf(stderr, "switch_sim: bad or missing value for %s\n%s", a, sim_usage);
			return false;
		}
		if (used)
			i++;
	}
	return true;
}

void sim_create_file(const char *path)
{
	int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	if (fd < 0)
		sim_msg("cannot create %s: %s", path, strerror(errno));
	else
		close(fd);
}

// The FPGA stand-in: a sparse file long enough to map the window at its
// physical offset. An existing file is left as it is.
int sim_create_fpga(void)
{
	const char *path = shw_fpga_dev();
	int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
	if (fd < 0 && errno == EEXIST)
		return 0;
	if (fd < 0) {
		sim_msg("cannot create %s: %s", path, strerror(errno));
		return -1;
	}
	int rc = ftruncate(fd, (off_t)(FPGA_BASE_ADDR + FPGA_SIZE));
	if (rc < 0)
		sim_msg("cannot size %s: %s", path, strerror(errno));
	close(fd);
	return rc;
}

int sim_run_role(const char *role, const sim_options *o, const scn_scenario *scn)
{
	sim_role_name = role;
	return !strcmp(role, "hal") ? hal_sim_run(o, scn) : ptp_sim_run(o, scn);
}

// --role both: one child per role. A child that ends before it was ready
// (it could not take its segment, say) ends the other one too.
int sim_run_both(const sim_options *o, const scn_scenario *scn)
{
	const char *roles[2] = {"hal", "ptp"};
	pid_t pid[2] = {-1, -1};
	struct pollfd fds[2];
	pid_t parent = getpid();
	for (int r = 0; r < 2; r++) {
		int p[2];
		if (pipe2(p, O_CLOEXEC) < 0 || (pid[r] = fork()) < 0) {
			sim_msg("cannot start the %s role: %s", roles[r], strerror(errno));
			if (r)
				kill(pid[0], SIGTERM);
			return 1;
		}
		if (pid[r] == 0) {
			// no orphaned roles when the parent is killed outright
			prctl(PR_SET_PDEATHSIG, SIGTERM);
			if (getppid() != parent)
				_exit(0);
			if (r)
				close(fds[0].fd);
			close(p[0]);
			sim_ready_pipe = p[1];
			sim_ready_file = nullptr;
			_exit(sim_run_role(roles[r], o, scn));
		}
		close(p[1]);
		fds[r] = {p[0], POLLIN, 0};
	}

	bool ready[2] = {false, false}, ended[2] = {false, false}, failed = false;
	while (!ended[0] || !ended[1]) {
		int rc = ppoll(fds, 2, nullptr, &sim_unblocked);
		if (rc < 0 && errno == EINTR && sim_last_signal) {
			int sig = sim_last_signal;
			sim_last_signal = 0;
			for (int r = 0; r < 2; r++)
				if (!ended[r])
					kill(pid[r], sig);
			continue;
		}
		for (int r = 0; rc > 0 && r < 2; r++) {
			if (ended[r] || !fds[r].revents)
				continue;
			char c;
			if (read(fds[r].fd, &c, 1) == 1) {
				ready[r] = true;
				if (ready[0] && ready[1] && sim_ready_file)
					sim_create_file(sim_ready_file);
				continue;
			}
			ended[r] = true;
			close(fds[r].fd);
			fds[r].fd = -1;
			int status = 0;
			waitpid(pid[r], &status, 0);
			bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
			if (!ready[r] && !clean) {
				failed = true;
				if (!ended[1 - r])
					kill(pid[1 - r], SIGTERM);
			}
		}
	}
	return failed ? 1 : 0;
}

}  // namespace

int sim_wait(struct pollfd *fds, nfds_t n, int timeout_ms)
{
	if (sim_stop) {
		errno = EINTR;
		return -1;
	}
	struct timespec ts, *tp = nullptr;
	if (timeout_ms >= 0) {
		ts.tv_sec = timeout_ms / 1000;
		ts.tv_nsec = (long)(timeout_ms % 1000) * 1000000L;
		tp = &ts;
	}
	return ppoll(fds, n, tp, &sim_unblocked);
}

int64_t sim_now_ms(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void sim_sleep_ms(long ms)
{
	int64_t end = sim_now_ms() + ms;
	for (int64_t now = sim_now_ms(); !sim_stop && now < end; now = sim_now_ms())
		sim_wait(nullptr, 0, (int)(end - now));
}

void sim_ready(void)
{
	if (sim_ready_pipe >= 0) {
		if (write(sim_ready_pipe, "r", 1) < 0)
			sim_msg("cannot tell the parent: %s", strerror(errno));
	} else if (sim_ready_file) {
		sim_create_file(sim_ready_file);
	}
}

ves_wptr sim_outside_wptr(const struct ves_shm_head *head)
{
	// Below the window when there is room below it, else above it.
	return head->mapbase >= 0x1000 ? head->mapbase - 0x1000 : head->mapbase + VES_SHM_MAP_SIZE + 0x1000;
}

void sim_msg(const char *fmt, ...)
{
	char buf[512];
	int n = snprintf(buf, sizeof buf, "switch_sim[%s]: ", sim_role_name);
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(buf + n, sizeof buf - n - 1, fmt, ap);
	va_end(ap);
	size_t len = strlen(buf);
	buf[len++] = '\n';
	if (write(STDERR_FILENO, buf, len) < 0) {
		// nowhere left to report it
	}
}

int main(int argc, char **argv)
{
	sim_options opt;
	if (!sim_parse_args(argc, argv, &opt))
		return 2;
	static scn_scenario scn;
	char err[512];
	if (scn_load(&scn, opt.scenario, err, sizeof err) < 0) {
		fprintf(stderr, "switch_sim: %s\n", err);
		return 2;
	}
	if (opt.fpga && sim_create_fpga() < 0)
		return 1;

	// TERM and INT are only let in while waiting (sim_wait), never in the
	// middle of an update of a segment.
	sigset_t block;
	sigemptyset(&block);
	sigaddset(&block, SIGTERM);
	sigaddset(&block, SIGINT);
	sigprocmask(SIG_BLOCK, &block, &sim_unblocked);
	sigdelset(&sim_unblocked, SIGTERM);
	sigdelset(&sim_unblocked, SIGINT);
	struct sigaction sa = {};
	sa.sa_handler = sim_on_signal;
	sigemptyset(&sa.sa_mask);
	sigaction(SIGTERM, &sa, nullptr);
	sigaction(SIGINT, &sa, nullptr);
	signal(SIGPIPE, SIG_IGN);

	sim_ready_file = opt.ready;
	if (!strcmp(opt.role, "both"))
		return sim_run_both(&opt, &scn);
	return sim_run_role(opt.role, &opt, &scn);
}
