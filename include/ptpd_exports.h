// RPC descriptors of the PTP daemon's procedures, as callers use them on the
// "ptpd" endpoint.
//
// "cmd" takes three ints (command, position, instance) and returns an int.
// Command 1 removes the slave at that position of that instance's slave
// array. Callers pass the descriptor to vorc_call; it has no local function.
#pragma once

#include "vorc-rpc/vorc.h"

// Name of the PTP daemon's RPC endpoint.
#define PTPD_RPC_NAME "ptpd"
// "cmd" command code: remove one attached slave.
constexpr int PTPD_CMD_REMOVE_SLAVE = 1;

// Internal linkage: every file that includes this header gets its own
// constant copy, so nothing has to be defined elsewhere.
static const struct vorc_pd __tavro_rpcdef_cmd = {
	nullptr, "cmd", 0, VORC_ARG_INT,
	{VORC_ARG_INT, VORC_ARG_INT, VORC_ARG_INT, 0},
};
