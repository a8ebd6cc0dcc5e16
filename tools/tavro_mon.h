// tavro_mon: monitor of the broadcast timing link and of the Tavro slaves
// attached to the switch's ports, and removal of those slaves through the
// PTP daemon.
//
// Start-up (main) attaches read-only to the HAL daemon's and the PTP daemon's
// segments and opens the control channel to the PTP daemon (init_shm), maps
// the FPGA window and resolves the PTP daemon's instance table; then exactly
// one command runs with that table:
//   tavro_mon / tavro_mon_web   live monitor / one-shot print of the screen
//   remove_tavroslave*          removal of slaves by port, position or MAC
// Attachment state is process-wide and lives until the process ends.
//
// The PTP daemon's records are read in place, without lock or sequence
// check; each slave array is translated anew, with its whole length checked
// against the segment, every time it is used.
#pragma once

#include <cstdint>

#include <libve/hal_shmem.h>
#include <libve/shmem.h>
#include <tikko/tikko-instance.h>
#include "proto-ext-ve/ve-api.h"
#include "vorc-rpc/vorc.h"

// Ports of the screen (0..16) and of the removal commands' "ve" numbers
// (0..17); the limits and versions come with the record headers.
constexpr int TAVRO_LAST_LISTED_PORT = TIKKO_LAST_SLAVE_PORT;
constexpr int TAVRO_LAST_NAMED_PORT = TIKKO_N_INSTANCES_READ - 1;

// --- attachment (tavro_attach.cpp) ---
extern struct ves_shm_head *hal_head;
extern struct hal_port_state *hal_ports;
extern int hal_nports_local;
extern struct hal_temp_sensors *temp_sensors;
extern struct hal_port_state hal_ports_local_copy[HAL_MAX_PORTS];
extern struct hal_temp_sensors temp_sensors_local;
extern struct ves_shm_head *tikko_head;
extern struct tikko_globals *tikko_glbs;
extern struct ve_servo_state *tikko_servo;
extern struct vorc_ch *ptp_ch;

// Attaches both segments and opens the control channel; every failure ends
// the process (status 1, or 255 when the attempts run out).
void init_shm(void);
// The PTP daemon's instance table (18 records, checked to lie inside the
// segment); every failure ends the process with status 1.
struct tikko_instance *tavro_instance_table(void);
// One consistent copy of the HAL port table and temperatures: 0, or -1 when
// every attempt overlapped a write (the last copy stays).
int read_hal(void);
void tikko_connect_vorc(void);
// Slave array of inst (a copy of the instance record) for n records, or null
// when it does not lie wholly inside the PTP segment.
struct BcSlave *tavro_slave_array(const struct tikko_instance *inst, int n);

// --- status screen (tavro_display.cpp) ---
extern int DEFAULT_TAVRO_SLAVE_RECEPTION_TIMEOUT_MON;
extern int last;
extern const char *const tikko_instance_state_to_name[TIKKO_STATE_COUNT];
void print_tavro_ports(struct tikko_instance *tikko_instances);
void print_BClink_veState(struct tikko_instance *tikko_instances);
// inst is the port's record as copied once for this screen.
void print_tavro_slaves(const struct tikko_instance *inst, const struct BcSlave *slaves);
void show_temperatures(void);

// --- monitor loop and one-shot print (tavro_loop.cpp) ---
void tavro_mon(struct tikko_instance *tikko_instances);
[[noreturn]] void tavro_mon_web(struct tikko_instance *tikko_instances);
void *Busy_work(void *t);

// --- removals (tavro_remove.cpp); results are the process exit status ---
int remove_tavroslaves(struct tikko_instance *tikko_instances, const char *port);
int remove_tavroslave(struct tikko_instance *tikko_instances, const char *port,
		      const char *slave_index);
int remove_tavroslave_mac(struct tikko_instance *tikko_instances, const char *mac);

// --- command line (tavro_mon.cpp) ---
[[noreturn]] void show_help(const char *prgname);
