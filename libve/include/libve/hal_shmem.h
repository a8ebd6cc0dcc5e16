// The HAL daemon's shared-memory segment (id ves_shm_hal): the header record
// at the data offset with the temperatures, and the port-state table its
// `ports` points to (nports records of HAL_PORT_STATE_STRIDE bytes).
//
// Binary format: the 32-bit ARM layout on every host; pointers are 32-bit
// writer-space addresses (ves_wptr, translate with ves_shm_follow); gaps are
// spelled out and every offset and size is checked at compile time.
#pragma once

#include <cstddef>
#include <cstdint>

#include <libve/sfp_lib.h>
#include <libve/shmem.h>

// Layout version of the HAL daemon's segment.
constexpr uint32_t HAL_SHMEM_VERSION = 8;
// Most records the port-state table may hold (valid nports: 0..32).
constexpr int HAL_MAX_PORTS = 32;
constexpr uint32_t HAL_PORT_STATE_STRIDE = 216;

// Temperatures: signed fixed point, 8 fractional bits (degrees C * 256).
struct hal_temp_sensors {
	int32_t fpga;
	int32_t pll;
	int32_t psl;
	int32_t psr;
};
static_assert(offsetof(hal_temp_sensors, fpga) == 0);
static_assert(offsetof(hal_temp_sensors, pll) == 4);
static_assert(offsetof(hal_temp_sensors, psl) == 8);
static_assert(offsetof(hal_temp_sensors, psr) == 12);
static_assert(sizeof(hal_temp_sensors) == 16 && alignof(hal_temp_sensors) == 4);

// The record at the data offset of the HAL segment.
struct hal_shmem_header {
	int32_t nports;
	int32_t hal_mode;
	ves_wptr ports;  // first hal_port_state of the table
	hal_temp_sensors temp;
};
static_assert(offsetof(hal_shmem_header, nports) == 0);
static_assert(offsetof(hal_shmem_header, hal_mode) == 4);
static_assert(offsetof(hal_shmem_header, ports) == 8);
static_assert(offsetof(hal_shmem_header, temp) == 12);
static_assert(sizeof(hal_shmem_header) == 28 && alignof(hal_shmem_header) == 4);

struct alignas(8) hal_port_calibration {
	uint32_t phy_rx_min;
	uint32_t phy_tx_min;
	uint32_t delta_tx_phy;
	uint32_t delta_rx_phy;
	uint32_t delta_tx_board;
	uint32_t delta_rx_board;
	int32_t rx_calibrated;
	int32_t tx_calibrated;
	shw_sfp_caldata sfp;
};
static_assert(offsetof(hal_port_calibration, phy_rx_min) == 0);
static_assert(offsetof(hal_port_calibration, phy_tx_min) == 4);
static_assert(offsetof(hal_port_calibration, delta_tx_phy) == 8);
static_assert(offsetof(hal_port_calibration, delta_rx_phy) == 12);
static_assert(offsetof(hal_port_calibration, delta_tx_board) == 16);
static_assert(offsetof(hal_port_calibration, delta_rx_board) == 20);
static_assert(offsetof(hal_port_calibration, rx_calibrated) == 24);
static_assert(offsetof(hal_port_calibration, tx_calibrated) == 28);
static_assert(offsetof(hal_port_calibration, sfp) == 32);
static_assert(sizeof(hal_port_calibration) == 120 && alignof(hal_port_calibration) == 8);

// One port of the HAL daemon.
struct alignas(8) hal_port_state {
	int32_t in_use;
	char name[16];
	uint8_t hw_addr[6];
	uint8_t pad_26[2];
	int32_t hw_index;
	int32_t fd;
	int32_t hw_addr_auto;
	int32_t mode;
	int32_t state;
	int32_t fiber_index;
	int32_t locked;
	hal_port_calibration calib;
	uint32_t phase_val;
	int32_t phase_val_valid;
	int32_t tx_cal_pending;
	int32_t rx_cal_pending;
	int32_t lock_state;
	uint32_t clock_period;
	uint32_t t2_phase_transition;
	uint32_t t4_phase_transition;
	uint32_t ep_base;
	uint8_t pad_212[4];
};
static_assert(offsetof(hal_port_state, in_use) == 0);
static_assert(offsetof(hal_port_state, name) == 4);
static_assert(offsetof(hal_port_state, hw_addr) == 20);
static_assert(offsetof(hal_port_state, pad_26) == 26);
static_assert(offsetof(hal_port_state, hw_index) == 28);
static_assert(offsetof(hal_port_state, fd) == 32);
static_assert(offsetof(hal_port_state, hw_addr_auto) == 36);
static_assert(offsetof(hal_port_state, mode) == 40);
static_assert(offsetof(hal_port_state, state) == 44);
static_assert(offsetof(hal_port_state, fiber_index) == 48);
static_assert(offsetof(hal_port_state, locked) == 52);
static_assert(offsetof(hal_port_state, calib) == 56);
static_assert(offsetof(hal_port_state, calib.sfp.alpha) == 144);
static_assert(offsetof(hal_port_state, phase_val) == 176);
static_assert(offsetof(hal_port_state, phase_val_valid) == 180);
static_assert(offsetof(hal_port_state, tx_cal_pending) == 184);
static_assert(offsetof(hal_port_state, rx_cal_pending) == 188);
static_assert(offsetof(hal_port_state, lock_state) == 192);
static_assert(offsetof(hal_port_state, clock_period) == 196);
static_assert(offsetof(hal_port_state, t2_phase_transition) == 200);
static_assert(offsetof(hal_port_state, t4_phase_transition) == 204);
static_assert(offsetof(hal_port_state, ep_base) == 208);
static_assert(offsetof(hal_port_state, pad_212) == 212);
static_assert(sizeof(hal_port_state) == HAL_PORT_STATE_STRIDE && alignof(hal_port_state) == 8);
