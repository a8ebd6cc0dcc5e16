// The switch stand-in switch_sim: command-line options shared by its roles,
// and the helpers every role uses (signal-aware waiting, readiness, the
// messages on standard error).
//
// Each role is one process: it builds its segment, says it is ready, then
// loops until SIGTERM or SIGINT, which it handles by giving the segment up
// (ves_shm_put) and exiting 0. SIGTERM and SIGINT stay blocked except inside
// sim_wait, so a role notices them only at its waiting points and never in
// the middle of a segment update.
#pragma once

#include <poll.h>

#include <cstdint>

#include <libve/shmem.h>

struct sim_options {
	const char *role;      // "hal", "ptp" or "both"
	const char *scenario;  // scenario file
	bool is_static;        // no animation
	const char *ready;     // readiness file, or null
	bool fpga;             // create the FPGA stand-in file

	uint32_t hal_version;
	bool hal_odd;
	double hal_delay;      // seconds
	bool hal_churn;
	bool nports_set;
	int32_t nports;
	bool bad_ports_ptr;

	uint32_t ptp_version;
	bool ptp_odd;
	double ptp_delay;
	bool bad_servo_ptr;
	bool bad_instances_ptr;
	bool instances_set;
	int instances;
	int bad_slave_ptr;     // instance index, -1 for none
	int slave_overrun;     // instance index, -1 for none

	bool no_rpc;
	bool rpc_no_reply;
	int rpc_delay_ms;      // 0: answer at once
	bool rpc_error_set;
	int rpc_error;
	bool rpc_short;
	bool rpc_wrong_type;
	const char *rpc_log;   // request log file, or null
};

// Set by the SIGTERM/SIGINT handler: the role should give up its segment
// and exit 0.
extern volatile int sim_stop;

// poll (fds may be null with n 0) with SIGTERM/SIGINT unblocked while it
// waits. timeout_ms < 0 waits without limit. -1 with EINTR once sim_stop is
// set.
int sim_wait(struct pollfd *fds, nfds_t n, int timeout_ms);

// Sleep ms milliseconds, or until sim_stop.
void sim_sleep_ms(long ms);

// Milliseconds of the monotonic clock.
int64_t sim_now_ms(void);

// This role has published its segment (and, for ptp, listens): tell the
// parent of --role both, or create the --ready file.
void sim_ready(void);

// A writer-space address that lies outside the writer's window of the
// segment, so ves_shm_follow turns it into null.
ves_wptr sim_outside_wptr(const struct ves_shm_head *head);

// "switch_sim[<role>]: <message>\n" on standard error.
void sim_msg(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
