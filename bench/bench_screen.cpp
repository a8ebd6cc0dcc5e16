// Cost of one status screen (print_tavro_ports) against a floor: a bare
// formatting loop that printf's the same screen bytes from the same records
// with one call per line. Both write through a fully buffered stdout to
// /dev/null. The segment is fabricated in-process: 17 ports with 4 slaves
// each, mixed link states and validity, temperatures shown.
//
// Prints the CPU time per screen of each (best of several alternating
// rounds) and their ratio. For instruction counts of the same two loops:
//   valgrind --tool=callgrind --callgrind-out-file=cg.out bench_screen 2000
//   callgrind_annotate --inclusive=yes cg.out | grep -E 'run_(screens|floor)'
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

#include "tavro_mon.h"
#include "term.h"
#include "capture.h"
#include "ve_test.h"

namespace {
constexpr int SLAVES_PER_PORT = 4;
constexpr int ROUNDS = 7;

tikko_instance *table;
ves_shm_head hal;  // only its pid is read

void fabricate(void)
{
	ves_shm_head *seg = ves_shm_get(ves_shm_ptp, "bench-screen", VES_SHM_WRITE);
	if (!seg)
		abort();
	ves_shm_alloc(seg, sizeof(tikko_globals));
	table = (tikko_instance *)ves_shm_alloc(seg, TIKKO_INSTANCE_STRIDE * TIKKO_N_INSTANCES_READ);
	if (!table)
		abort();
	for (int i = 0; i < TIKKO_N_INSTANCES_READ; i++) {
		tikko_instance *t = &table[i];
		t->port_idx = i;
		t->tavro_slave_ReceiptTimeout = 5;
		if (i == TIKKO_BC_INSTANCE) {
			t->state = TIKKO_STATE_MASTER;
			t->mode_on = 1;
			continue;
		}
		BcSlave *s = (BcSlave *)ves_shm_alloc(seg, TIKKO_BC_SLAVE_STRIDE * SLAVES_PER_PORT);
		if (!s)
			abort();
		t->bc_slave = ves_shm_wptr(seg, s);
		t->num_tavro_slaves = SLAVES_PER_PORT;
		for (int j = 0; j < SLAVES_PER_PORT; j++) {
			const uint8_t id[8] = {0x02, 0x4a, (uint8_t)i, 0xff, 0xfe, (uint8_t)j, 0xeb, 0x40};
			memcpy(s[j].slave_bc_id.clockIdentity.id, id, 8);
			s[j].veON_slave = j != 1;
			s[j].unfinished_vels = (int8_t)(j == 3 ? -1 : 0);
			s[j].invalid = j == 3;
			s[j].countdown = j == 2 ? 0x100000004ull : (uint64_t)(3 + j);
		}
	}
	seg->version = TIKKO_SHMEM_VERSION;
	ves_shm_write(seg, VES_SHM_WRITE_END);
	tikko_head = seg;
	hal.pid = getpid();
	hal_head = &hal;
	temp_sensors_local = {26 * 256 + 128, -128, 0, 45 * 256 + 64};
}

// The floor: the same bytes, one printf per line, escape sequences written
// into the formats.
const char *const floor_state_name[] = {"Master    ", "VE_M_LOCK "};

void floor_screen(const tikko_instance *t)
{
	const tikko_instance *bc = &t[TIKKO_BC_INSTANCE];
	int total = 0;
	for (int i = 1; i <= 16; i++)
		total += t[i].num_tavro_slaves;
	int capped = last + bc->mode_on < total ? last + bc->mode_on : total;
	last = capped;
	printf("\e[01;34m\n\nTavro slaves status v2.0  [q = quit]: \n"
	       "\e[01;37mThe Ve state of the broadcast link FSM is: \e[01;32m%s"
	       "\e[01;37m\nVE active : %s\e[01;37m\nTotal number of Tavro slaves:\e[01;34m %i \n\n",
	       floor_state_name[bc->mode_on == 0 && t[1].num_tavro_slaves != 0],
	       capped == total && total > 0 ? "\e[01;32m ON" : "\e[01;31m OFF ", total);
	for (int i = 0; i <= 16; i++) {
		const BcSlave *s = (const BcSlave *)ves_shm_follow(tikko_head, t[i].bc_slave);
		int n = t[i].num_tavro_slaves;
		uint64_t T = t[i].tavro_slave_ReceiptTimeout;
		printf("\e[01;37mve%i :\t\e[01;32m\t\t%i slaves detected  \n", t[i].port_idx, n);
		for (int j = 0; j < n; j++) {
			const uint8_t *id = s[j].slave_bc_id.clockIdentity.id;
			bool on = s[j].veON_slave && !s[j].unfinished_vels &&
				  (s[j].countdown == T - 1 || s[j].countdown == T - 2);
			unsigned u = (unsigned)(int)s[j].unfinished_vels;
			printf(s[j].invalid ? "\e[01;34m  Slave  %i  %s\e[01;37m-  \e[01;31m  INVALID "
					      "\e[01;37m(Unfinished VELS = \e[01;31m%u/%u\e[01;37m)"
					    : "\e[01;34m  Slave  %i  %s\e[01;37m-  \e[01;32mVALID "
					      "\e[01;37m(Unfinished VELS = %u/%u)",
			       j, on ? "\e[01;32m (VE ON)  " : "\e[01;31m (VE OFF) ", u, 4u);
			printf("\e[01;37m -  MAC: %02hhx:%02hhx:%02hhx:%02hhx:%02hhx:%02hhx  -"
			       "\e[01;37m  Timeout: %" PRIu64 "\n",
			       id[0], id[1], id[2], id[5], id[6], id[7], s[j].countdown);
		}
	}
	const hal_temp_sensors *p = &temp_sensors_local;
	printf("\e[01;34m\nBC Switch temperatures:\n\e[02;37mFPGA: \e[01;37m%2.2f \e[02;37mPLL: "
	       "\e[01;37m%2.2f \e[02;37mPSL: \e[01;37m%2.2f \e[02;37mPSR: \e[01;37m%2.2f\n",
	       p->fpga / 256.0, p->pll / 256.0, p->psl / 256.0, p->psr / 256.0);
}

__attribute__((noinline)) void run_screens(int n)
{
	for (int i = 0; i < n; i++)
		print_tavro_ports(table);
	fflush(stdout);
}

__attribute__((noinline)) void run_floor(int n)
{
	for (int i = 0; i < n; i++)
		floor_screen(table);
	fflush(stdout);
}

double cpu_seconds(void)
{
	timespec ts;
	clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
	return ts.tv_sec + ts.tv_nsec / 1e9;
}

std::string captured(void (*run)(int))
{
	return capture_stdout([run] {
		last = 0;
		run(1);
	});
}
}  // namespace

int main(int argc, char **argv)
{
	int n = argc > 1 ? atoi(argv[1]) : 20000;
	if (n <= 0)
		n = 20000;
	ve_test_private_dir();
	fabricate();
	term_init(1);

	// The floor must print exactly the screen, or the ratio means nothing.
	std::string screen = captured(run_screens), floor = captured(run_floor);
	if (screen != floor) {
		fprintf(stderr, "bench_screen: floor differs from the screen (%zu vs %zu bytes)\n",
			screen.size(), floor.size());
		return 1;
	}

	FILE *out = fdopen(dup(1), "w");
	static char buf[1 << 16];
	if (!freopen("/dev/null", "w", stdout))
		return 1;
	setvbuf(stdout, buf, _IOFBF, sizeof buf);
	double best_screen = 1e9, best_floor = 1e9;
	for (int r = 0; r < ROUNDS; r++) {
		double t0 = cpu_seconds();
		run_screens(n);
		double t1 = cpu_seconds();
		run_floor(n);
		double t2 = cpu_seconds();
		if (t1 - t0 < best_screen)
			best_screen = t1 - t0;
		if (t2 - t1 < best_floor)
			best_floor = t2 - t1;
	}
	fprintf(out, "screen bytes: %zu\n", screen.size());
	fprintf(out, "print_tavro_ports: %.2f us/screen\n", best_screen / n * 1e6);
	fprintf(out, "floor (printf per line): %.2f us/screen\n", best_floor / n * 1e6);
	fprintf(out, "ratio: %.2f (goal <= 1.50)\n", best_screen / best_floor);
	fclose(out);
	return 0;
}
