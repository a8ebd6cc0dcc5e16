// Removal of attached slaves: all of a port ("-cl"), one by port and position
// ("-cl_slv"), or every slave with a given MAC ("-cl_mac"). The tool never
// writes the PTP daemon's memory; it asks the daemon, through "cmd" on the
// control channel, to remove each slave, one call at a time.
//
// The daemon closes the gap a removal leaves (later slaves move down one
// place), so "-cl" removes from the highest position down and "-cl_mac"
// reads the count again after each removal.
//
// A port is "ve" followed by the instance number; only instances 0..17 are
// known to exist, and a slave array is read only when all of it lies inside
// the segment. The results are the process's exit status: 0 when something
// was removed as asked, 1 after an operator error or when nothing could be
// done; an RPC failure ends the process with 255.
#include "tavro_mon.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ptpd_exports.h"
#include "term.h"

namespace {
constexpr int CMD_TIMEOUT_MS = 2000;

void usage_port(void)
{
	term_cprintf(1, "Error in tavro_mon usage:\t\tve0-->port-->ve17\n");
}

void usage_no_slaves(const char *port)
{
	term_cprintf(1, "Error in tavro_mon usage:\t\tThere are not Tavro slaves at %s \n", port);
}

void usage_no_such_slave(void)
{
	term_cprintf(1, "Error in tavro_mon usage:\t\tThis slave does not exist \n");
}

void slave_table_unreadable(void)
{
	term_cprintf(1, "Tavro slave table unreadable\n");
}

// Decimal prefix, as atoi reads it (blanks, a sign, digits; none gives 0),
// but saturating instead of overflowing.
long decimal_prefix(const char *text)
{
	errno = 0;
	return strtol(text, nullptr, 10);
}

// The instance number of "ve<N>", or -1 after the usage line when the text
// lacks the prefix or names no instance 0..17.
int port_instance(const char *port)
{
	if (strncmp(port, "ve", 2) != 0) {
		usage_port();
		return -1;
	}
	long n = decimal_prefix(port + 2);
	if (n < 0 || n > TAVRO_LAST_NAMED_PORT) {
		usage_port();
		return -1;
	}
	return (int)n;
}

bool slave_carrying_port(int inst)
{
	return inst >= TIKKO_FIRST_SLAVE_PORT && inst <= TIKKO_LAST_SLAVE_PORT;
}

// Asks the daemon to remove the slave at position p of instance i. An RPC
// failure ends the process with -1 (255); removals done before it stay done.
void remove_one(const struct BcSlave *slave, int p, int i)
{
	const Octet *id = slave->slave_bc_id.clockIdentity.id;
	term_cprintf(7, "Slave with MAC \e[32m%02hhx:%02hhx:%02hhx:%02hhx:%02hhx:%02hhx \e[0m",
		     id[0], id[1], id[2], id[5], id[6], id[7]);
	int result;
	if (vorc_call(ptp_ch, CMD_TIMEOUT_MS, &__tavro_rpcdef_cmd, &result, PTPD_CMD_REMOVE_SLAVE,
		      p, i) < 0) {
		fflush(stdout);  // the MAC line first, on a shared terminal
		fputs("Error in vorc_call \n", stderr);
		exit(-1);
	}
	term_cprintf(7, "has been removed\n\n");
}
}  // namespace

int remove_tavroslaves(struct tikko_instance *tikko_instances, const char *port)
{
	int N = port_instance(port);
	if (N < 0)
		return 1;
	struct tikko_instance *inst = &tikko_instances[N];
	int n = inst->num_tavro_slaves;
	if (n == 0) {
		usage_no_slaves(port);
		return 1;
	}
	// A negative count, or the broadcast instance and port 0, which the
	// daemon does not clean through this command: nothing to do.
	if (n < 0 || !slave_carrying_port(N))
		return 1;
	const struct BcSlave *slaves = tavro_slave_array(inst, n);
	if (!slaves) {
		slave_table_unreadable();
		return 1;
	}
	for (int p = n - 1; p >= 0; p--)
		remove_one(&slaves[p], p, N);
	return 0;
}

int remove_tavroslave(struct tikko_instance *tikko_instances, const char *port,
		      const char *slave_index)
{
	int N = port_instance(port);
	if (N < 0)
		return 1;
	struct tikko_instance *inst = &tikko_instances[N];
	int n = inst->num_tavro_slaves;
	long k = decimal_prefix(slave_index);
	if (n == 0) {
		usage_no_slaves(port);
		return 1;
	}
	if (k < 0 || k >= n) {
		usage_no_such_slave();
		return 1;
	}
	if (!slave_carrying_port(N))
		return 1;
	const struct BcSlave *slaves = tavro_slave_array(inst, n);
	if (!slaves) {
		slave_table_unreadable();
		return 1;
	}
	remove_one(&slaves[k], (int)k, N);
	return 0;
}

int remove_tavroslave_mac(struct tikko_instance *tikko_instances, const char *mac)
{
	unsigned char m[6];
	if (sscanf(mac, "%hhx:%hhx:%hhx:%hhx:%hhx:%hhx", &m[0], &m[1], &m[2], &m[3], &m[4],
		   &m[5]) != 6) {
		term_cprintf(1,
			     "Error in tavro_mon usage:\t\t%s must be six hexadecimal bytes, "
			     "e.g. 02:4a:7c:31:eb:40\n",
			     mac);
		return 1;
	}
	printf("mac %hhx:%hhx:%hhx:%hhx:%hhx:%hhx\n\n", m[0], m[1], m[2], m[3], m[4], m[5]);

	int removed = 0;
	bool unreadable = false;
	for (int i = 0; i <= TAVRO_LAST_LISTED_PORT; i++) {
		struct tikko_instance *inst = &tikko_instances[i];
		int n = inst->num_tavro_slaves;
		const struct BcSlave *slaves = tavro_slave_array(inst, n);
		if (n > 0 && !slaves) {
			slave_table_unreadable();
			unreadable = true;
			continue;
		}
		for (int j = 0; j < n; j++) {
			const Octet *id = slaves[j].slave_bc_id.clockIdentity.id;
			if (id[0] != m[0] || id[1] != m[1] || id[2] != m[2] || id[5] != m[3] ||
			    id[6] != m[4] || id[7] != m[5])
				continue;
			remove_one(&slaves[j], j, i);
			removed++;
			// The count moves with the removal; a count that now runs
			// past the segment stops the search of this port.
			n = inst->num_tavro_slaves;
			slaves = tavro_slave_array(inst, n);
			if (n > 0 && !slaves) {
				slave_table_unreadable();
				unreadable = true;
				break;
			}
		}
	}
	return (removed > 0 && !unreadable) ? 0 : 1;
}
