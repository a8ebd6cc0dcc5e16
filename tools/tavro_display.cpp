// The status screen: state of the broadcast link, whether it carries all
// attached slaves, the slaves of each port, and the switch temperatures.
//
// The instance table and the slave arrays are read in place while the PTP
// daemon writes them: each screen is a best-effort picture. A port's record
// is copied once before its slaves are printed, so the count shown and the
// number of lines printed always agree. Temperatures come from the HAL
// snapshot (read_hal).
#include "tavro_mon.h"

#include <csignal>
#include <cstdint>
#include <cstring>
#include <sys/types.h>

#include "term.h"

int DEFAULT_TAVRO_SLAVE_RECEPTION_TIMEOUT_MON;
// Slaves counted as carried by the broadcast link so far: grows by the
// broadcast instance's mode_on per screen and is cut back to the total.
int last;

namespace {
constexpr unsigned UNFINISHED_VELS_MAX = 4;

const char *state_name_or_null(int32_t state)
{
	if (state < 0 || state >= (int32_t)(sizeof tikko_instance_state_to_name /
					    sizeof tikko_instance_state_to_name[0]))
		return nullptr;
	return tikko_instance_state_to_name[state];
}

// Link on: the slave reports its Ve link on, has no unfinished VELS, and its
// countdown was restarted within the last two ticks of the receipt time-out
// T. T-1 and T-2 are taken as 32-bit signed values and sign-extended, so a T
// of 0 or 1 compares against the top of the 64-bit range.
bool slave_link_on(const struct BcSlave *s, int T)
{
	uint64_t t1 = (uint64_t)(int64_t)(int32_t)(T - 1);
	uint64_t t2 = (uint64_t)(int64_t)(int32_t)(T - 2);
	return s->veON_slave != 0 && s->unfinished_vels == 0 &&
	       (s->countdown == t1 || s->countdown == t2);
}
}  // namespace

// Display names by protocol state number; the padding is part of the text.
// States without an entry (0, 5, 7, 10..99) have no name.
#define TAVRO_NO_NAMES_10 \
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr
const char *const tikko_instance_state_to_name[TIKKO_STATE_COUNT] = {
	nullptr,       "Initing   ",  "Faulty    ", "Disabled  ", "Listening ",
	nullptr,       "Master    ",  nullptr,      "Uncalib   ", "Slave     ",
	TAVRO_NO_NAMES_10, TAVRO_NO_NAMES_10, TAVRO_NO_NAMES_10,  // 10..39
	TAVRO_NO_NAMES_10, TAVRO_NO_NAMES_10, TAVRO_NO_NAMES_10,  // 40..69
	TAVRO_NO_NAMES_10, TAVRO_NO_NAMES_10, TAVRO_NO_NAMES_10,  // 70..99
	"VE_PRESENT",  "VE_S_LOCK ",  "VE_M_LOCK ", "VE_LOCKED ", "VE_CALIBRATION",
	"VE_CALIBRATED ", "VE_RSP_CAL", "VE_LINK_ON",                    // 105..107
	"VE_CAL0 ",    "VE_CAL1 ",    "VE_CAL2 ",   "VE_CAL3 ",   "VE_CAL4 ",
	"VE_CAL5 ",    "VE_CAL6 ",    "VE_CAL7 ",   "VE_CAL8 ",
};
#undef TAVRO_NO_NAMES_10

void print_tavro_ports(struct tikko_instance *tikko_instances)
{
	// A pid of 0 means nobody holds the segment; a negative one is no
	// process (kill would probe a process group instead).
	pid_t hal_pid = hal_head ? hal_head->pid : 0;
	bool hal_alive = hal_pid > 0 && kill(hal_pid, 0) == 0;

	flockfile(stdout);
	term_cprintf(4, "\n\nTavro slaves status v2.0  [q = quit]: \n");
	print_BClink_veState(tikko_instances);
	for (int i = 0; i <= TAVRO_LAST_LISTED_PORT; i++) {
		struct tikko_instance inst;
		memcpy(&inst, &tikko_instances[i], sizeof inst);
		term_cprintf(7, "ve%i :\t", inst.port_idx);
		if (inst.num_tavro_slaves <= 0) {
			term_cprintf(1, "No Tavro slaves detected\n");
			continue;
		}
		DEFAULT_TAVRO_SLAVE_RECEPTION_TIMEOUT_MON = inst.tavro_slave_ReceiptTimeout;
		struct BcSlave *slaves = tavro_slave_array(&inst, inst.num_tavro_slaves);
		if (!slaves)
			term_cprintf(1, "Tavro slave table unreadable\n");
		else
			print_tavro_slaves(&inst, slaves);
	}
	if (hal_alive)
		show_temperatures();
	funlockfile(stdout);
}

void print_BClink_veState(struct tikko_instance *tikko_instances)
{
	const struct tikko_instance *bc = &tikko_instances[TIKKO_BC_INSTANCE];
	int32_t state = bc->state;
	int32_t mode_on = bc->mode_on;

	term_cprintf(7, "The Ve state of the broadcast link FSM is: ");
	// Master without the broadcast mode yet, but with slaves on port 1:
	// the link is locking them.
	if (mode_on == 0 && state == TIKKO_STATE_MASTER && tikko_instances[TIKKO_FIRST_SLAVE_PORT].num_tavro_slaves != 0)
		state = TIKKO_STATE_VE_M_LOCK;
	const char *name = state_name_or_null(state);
	if (name)
		term_cprintf(2, "%s", name);
	else
		term_cprintf(2, "state %i", (int)state);

	term_cprintf(7, "\nVE active : ");
	// The counts come from another process: add them without overflow traps
	// (wrapping as a 32-bit sum would).
	uint32_t sum = 0;
	for (int i = TIKKO_FIRST_SLAVE_PORT; i <= TIKKO_LAST_SLAVE_PORT; i++)
		sum += (uint32_t)tikko_instances[i].num_tavro_slaves;
	int total = (int)sum;
	int64_t grown = (int64_t)last + mode_on;
	int capped = grown < total ? (int)grown : total;
	last = capped;
	if (capped == total && total > 0)
		term_cprintf(2, " ON");
	else
		term_cprintf(1, " OFF ");
	term_cprintf(7, "\nTotal number of Tavro slaves:");
	term_cprintf(total != 0 ? 4 : 0x87, " %i \n\n", total);
}

void print_tavro_slaves(const struct tikko_instance *inst, const struct BcSlave *slaves)
{
	int n = inst->num_tavro_slaves;
	int T = DEFAULT_TAVRO_SLAVE_RECEPTION_TIMEOUT_MON;

	term_cprintf(2, "\t\t%i slaves detected  \n", n);
	for (int i = 0; i < n; i++) {
		const struct BcSlave *s = &slaves[i];
		term_cprintf(4, "  Slave  %i  ", i);
		if (slave_link_on(s, T))
			term_cprintf(2, " (VE ON)  ");
		else
			term_cprintf(1, " (VE OFF) ");
		term_cprintf(7, "-  ");
		// Widened with its sign: -1 prints as 4294967295.
		unsigned unfinished = (unsigned)(int)s->unfinished_vels;
		if (s->invalid) {
			term_cprintf(1, "  INVALID ");
			term_cprintf(7, "(Unfinished VELS = ");
			term_cprintf(1, "%u/%u", unfinished, UNFINISHED_VELS_MAX);
			term_cprintf(7, ")");
		} else {
			term_cprintf(2, "VALID ");
			term_cprintf(7, "(Unfinished VELS = %u/%u)", unfinished, UNFINISHED_VELS_MAX);
		}
		// Bytes 3 and 4 of the clock identity are the filler that maps a
		// 48-bit MAC into it; the other six are the MAC.
		const Octet *id = s->slave_bc_id.clockIdentity.id;
		term_cprintf(7, " -  MAC: %02hhx:%02hhx:%02hhx:%02hhx:%02hhx:%02hhx  -", id[0], id[1],
			     id[2], id[5], id[6], id[7]);
		term_cprintf(7, "  Timeout: %ju\n", (uintmax_t)s->countdown);
	}
}

void show_temperatures(void)
{
	static const double scale = 1.0 / 256;  // 8 fractional bits
	const struct hal_temp_sensors *t = &temp_sensors_local;

	term_cprintf(4, "\nBC Switch temperatures:\n");
	term_cprintf(0x87, "FPGA: ");
	term_cprintf(7, "%2.2f ", (double)t->fpga * scale);
	term_cprintf(0x87, "PLL: ");
	term_cprintf(7, "%2.2f ", (double)t->pll * scale);
	term_cprintf(0x87, "PSL: ");
	term_cprintf(7, "%2.2f ", (double)t->psl * scale);
	term_cprintf(0x87, "PSR: ");
	term_cprintf(7, "%2.2f\n", (double)t->psr * scale);
}
