// Calibration data of an SFP transceiver as the HAL daemon keeps it per port
// (embedded in hal_port_calibration). Binary format: 32-bit ARM layout on
// every host, alpha 8-byte aligned, gaps spelled out.
#pragma once

#include <cstddef>
#include <cstdint>

#include <libve/shmem.h>

struct alignas(8) shw_sfp_caldata {
	uint32_t flags;
	char vendor_name[16];
	char part_num[16];
	char vendor_serial[16];
	uint8_t pad_52[4];
	double alpha;  // IEEE 754 binary64
	int32_t delta_tx_ps;
	int32_t delta_rx_ps;
	int32_t tx_wl;
	int32_t rx_wl;
	ves_wptr next;  // next shw_sfp_caldata of a list
	uint8_t pad_84[4];
};
static_assert(offsetof(shw_sfp_caldata, flags) == 0);
static_assert(offsetof(shw_sfp_caldata, vendor_name) == 4);
static_assert(offsetof(shw_sfp_caldata, part_num) == 20);
static_assert(offsetof(shw_sfp_caldata, vendor_serial) == 36);
static_assert(offsetof(shw_sfp_caldata, pad_52) == 52);
static_assert(offsetof(shw_sfp_caldata, alpha) == 56);
static_assert(offsetof(shw_sfp_caldata, delta_tx_ps) == 64);
static_assert(offsetof(shw_sfp_caldata, delta_rx_ps) == 68);
static_assert(offsetof(shw_sfp_caldata, tx_wl) == 72);
static_assert(offsetof(shw_sfp_caldata, rx_wl) == 76);
static_assert(offsetof(shw_sfp_caldata, next) == 80);
static_assert(offsetof(shw_sfp_caldata, pad_84) == 84);
static_assert(sizeof(shw_sfp_caldata) == 88 && alignof(shw_sfp_caldata) == 8);
