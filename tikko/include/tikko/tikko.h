// The PTP daemon's operation tables, reached through n_ops and t_ops of each
// tikko_instance. Each slot holds the 32-bit address of a function in the
// daemon's own process: part of the segment's format, never followed or
// called by a reader. Parameters noted per slot are the daemon's.
#pragma once

#include <cstddef>
#include <cstdint>

#include <libve/shmem.h>
#include <tikko/tikko-instance.h>

struct tikko_network_operations {
	ves_wptr init;          // (instance) -> int32
	ves_wptr exit;          // (instance) -> int32
	ves_wptr recv;          // (instance, buffer, int32 len, TimeInternal *) -> int32
	ves_wptr send;          // (instance, buffer, int32 len, TimeInternal *, int32, int32) -> int32
	ves_wptr check_packet;  // (tikko_globals *, int32) -> int32
};
static_assert(offsetof(tikko_network_operations, init) == 0);
static_assert(offsetof(tikko_network_operations, exit) == 4);
static_assert(offsetof(tikko_network_operations, recv) == 8);
static_assert(offsetof(tikko_network_operations, send) == 12);
static_assert(offsetof(tikko_network_operations, check_packet) == 16);
static_assert(sizeof(tikko_network_operations) == 20);

struct tikko_time_operations {
	ves_wptr get;            // (instance, TimeInternal *) -> int32
	ves_wptr set;            // (instance, TimeInternal *) -> int32
	ves_wptr adjust;         // (instance, int32, int32) -> int32
	ves_wptr adjust_offset;  // (instance, int32) -> int32
	ves_wptr adjust_freq;    // (instance, int32) -> int32
	ves_wptr init_servo;     // (instance) -> int32
	ves_wptr calc_timeout;   // (instance, int32) -> uint32
};
static_assert(offsetof(tikko_time_operations, get) == 0);
static_assert(offsetof(tikko_time_operations, set) == 4);
static_assert(offsetof(tikko_time_operations, adjust) == 8);
static_assert(offsetof(tikko_time_operations, adjust_offset) == 12);
static_assert(offsetof(tikko_time_operations, adjust_freq) == 16);
static_assert(offsetof(tikko_time_operations, init_servo) == 20);
static_assert(offsetof(tikko_time_operations, calc_timeout) == 24);
static_assert(sizeof(tikko_time_operations) == 28);
