// The PTP daemon stand-in's RPC endpoint "ptpd": a listening Unix socket made
// by the RPC library (server link), and this module's accept and dispatch.
//
// A request arrives in one receive: the 20-byte procedure name, then one
// 32-bit slot per int argument. The only procedure is "cmd" (command,
// position, instance); command 1 removes a slave and the reply is one int
// (type word VORC_ARG_INT, 8 bytes in all). The fault options of
// sim_options change what is answered.
#pragma once

#include <poll.h>

#include "sim/sim.h"

// Listen on "ptpd". 0, or -1 with errno.
int ptpd_ep_open(const struct sim_options *opt);

// Poll entries for the listening socket and every connected client; returns
// how many were filled (at most max).
int ptpd_ep_pollfds(struct pollfd *fds, int max);

// Accept, read and answer what the entries filled by ptpd_ep_pollfds report.
void ptpd_ep_serve(const struct pollfd *fds, int n);

// Close the clients and the listening link.
void ptpd_ep_close(void);
