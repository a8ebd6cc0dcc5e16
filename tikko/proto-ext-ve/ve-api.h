// Servo state of the PTP daemon's broadcast extension, reached through
// global_ext_data of tikko_globals. Binary format: 32-bit ARM layout on every
// host, 64-bit members 8-byte aligned, gaps spelled out.
#pragma once

#include <cstddef>
#include <cstdint>

#include <tikko/ieee1588_types.h>

// Read in place from the daemon's segment, so each member offset is pinned by the asserts below;
// changing a member's type or order must keep them true or the build fails.
struct alignas(8) ve_servo_state {
	char if_name[16];
	uint32_t flags;
	int32_t state;
	int32_t delta_tx_m;
	int32_t delta_rx_m;
	int32_t delta_tx_s;
	int32_t delta_rx_s;
	int32_t fiber_fix_alpha;
	int32_t clock_period_ps;
	// Each TimeInternal takes 20 bytes here (t1 at 48, t2 at 68), so t4 ends at 128 and
	// delta_ms_prev starts 8-byte aligned with no gap.
	TimeInternal t1;
	TimeInternal t2;
	TimeInternal t3;
	TimeInternal t4;
	int64_t delta_ms_prev;
	int32_t missed_iters;
	// mu runs from 140 to 160, an 8-byte boundary, so picos_mu needs no padding.
	TimeInternal mu;
	int64_t picos_mu;
	int32_t cur_setpoint;
	uint8_t pad_172[4];  // delta_ms is 8-byte aligned
	int64_t delta_ms;
	uint32_t update_count;
	int32_t tracking_enabled;
	char servo_state_name[32];
	int64_t skew;
	int64_t offset;
	uint32_t n_err_state;
	uint32_t n_err_offset;
	uint32_t n_err_delta_rtt;
	// Takes the size from 252 to 256, the multiple of 8 the alignment requires, so the size does
	// not rest on a host's own tail padding.
	uint8_t pad_252[4];
};
static_assert(offsetof(ve_servo_state, if_name) == 0);
static_assert(offsetof(ve_servo_state, flags) == 16);
static_assert(offsetof(ve_servo_state, state) == 20);
static_assert(offsetof(ve_servo_state, delta_tx_m) == 24);
static_assert(offsetof(ve_servo_state, delta_rx_m) == 28);
static_assert(offsetof(ve_servo_state, delta_tx_s) == 32);
static_assert(offsetof(ve_servo_state, delta_rx_s) == 36);
static_assert(offsetof(ve_servo_state, fiber_fix_alpha) == 40);
static_assert(offsetof(ve_servo_state, clock_period_ps) == 44);
static_assert(offsetof(ve_servo_state, t1) == 48);
static_assert(offsetof(ve_servo_state, t2) == 68);
static_assert(offsetof(ve_servo_state, t3) == 88);
static_assert(offsetof(ve_servo_state, t4) == 108);
static_assert(offsetof(ve_servo_state, delta_ms_prev) == 128);
static_assert(offsetof(ve_servo_state, missed_iters) == 136);
static_assert(offsetof(ve_servo_state, mu) == 140);
static_assert(offsetof(ve_servo_state, picos_mu) == 160);
static_assert(offsetof(ve_servo_state, cur_setpoint) == 168);
// With pad_172 spelled out, delta_ms stays at 176 even on a host that would not pad before it.
static_assert(offsetof(ve_servo_state, pad_172) == 172);
static_assert(offsetof(ve_servo_state, delta_ms) == 176);
static_assert(offsetof(ve_servo_state, update_count) == 184);
static_assert(offsetof(ve_servo_state, tracking_enabled) == 188);
static_assert(offsetof(ve_servo_state, servo_state_name) == 192);
static_assert(offsetof(ve_servo_state, skew) == 224);
static_assert(offsetof(ve_servo_state, offset) == 232);
static_assert(offsetof(ve_servo_state, n_err_state) == 240);
static_assert(offsetof(ve_servo_state, n_err_offset) == 244);
static_assert(offsetof(ve_servo_state, n_err_delta_rtt) == 248);
static_assert(offsetof(ve_servo_state, pad_252) == 252);
// On a host whose int64_t is only 4-byte aligned, dropping alignas(8) would fail this check.
static_assert(sizeof(ve_servo_state) == 256 && alignof(ve_servo_state) == 8);
