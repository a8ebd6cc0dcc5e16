// The FPGA register window: 2 MiB of physical memory at 0x10000000, mapped
// through the physical-memory device ($VES_FPGA_DEV, default /dev/mem).
// shw_fpga_mmap_init maps it once; _fpga_base_virt is its address afterwards.
#pragma once

#include <cstdint>

constexpr unsigned long FPGA_BASE_ADDR = 0x10000000;
constexpr unsigned long FPGA_SIZE = 0x200000;

extern volatile uint8_t *_fpga_base_virt;

// Device file of the window: $VES_FPGA_DEV, or "/dev/mem" when unset.
const char *shw_fpga_dev(void);

// 0 on success; -1 after printing the system error (perror) on stderr.
int shw_fpga_mmap_init(void);
