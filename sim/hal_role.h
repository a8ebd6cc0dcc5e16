// HAL daemon role of the switch stand-in: publishes segment ves_shm_hal
// (layout HAL_SHMEM_VERSION) with the header, the temperatures and a
// port-state table, and keeps it current until told to stop.
#pragma once

#include "sim/scenario.h"
#include "sim/sim.h"

// Runs the role; returns the process exit status (0 after SIGTERM/SIGINT).
int hal_sim_run(const struct sim_options *opt, const struct scn_scenario *scn);

// The alpha the stand-in stores in the calibration of port k, so readers
// can check the 8-byte field at its offset.
constexpr double hal_sim_port_alpha(int k)
{
	return 2.6e-4 + k * 1.0e-6;
}
