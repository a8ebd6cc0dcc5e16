// PTP daemon role of the switch stand-in: publishes segment ves_shm_ptp
// (layout TIKKO_SHMEM_VERSION) with the globals, the instance table, the
// slave arrays and the servo, option and data-set records, serves the RPC
// endpoint "ptpd", and animates the slaves until told to stop.
#pragma once

#include "sim/scenario.h"
#include "sim/sim.h"

// Runs the role; returns the process exit status (0 after SIGTERM/SIGINT).
int ptp_sim_run(const struct sim_options *opt, const struct scn_scenario *scn);

// The "cmd" removal: drops slave pos of instance inst, moves the later ones
// down one place and decrements num_tavro_slaves. 0, or -1 when inst or pos
// is out of range.
int ptp_sim_remove_slave(int inst, int pos);
