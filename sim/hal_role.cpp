// HAL daemon role of the switch stand-in. See hal_role.h.
//
// Segment contents, in allocation order: hal_shmem_header (at the data
// offset), then the port-state table with room for max(nports, 0) records.
// Every change after publication is bracketed by ves_shm_write BEGIN/END, so
// a reader's sequence-checked copy of the header and the table is always one
// update's picture. While churning, every port of one update carries the same
// generation number in phase_val, which makes a torn copy visible.
#include "sim/hal_role.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <libve/hal_shmem.h>

namespace {

struct ves_shm_head *hal_head;
struct hal_shmem_header *hal_hdr;
struct hal_port_state *hal_ports;  // writer's own address of the table
int hal_room;                      // records the table has room for

void hal_fill_port(struct hal_port_state *p, int k)
{
	p->in_use = 1;
	snprintf(p->name, sizeof p->name, "wri%d", k + 1);
	const uint8_t mac[6] = {0x02, 0x4a, 0x7c, 0x00, 0x01, (uint8_t)k};
	memcpy(p->hw_addr, mac, sizeof mac);
	p->hw_index = k;
	p->fd = 20 + k;
	p->mode = 1;
	p->state = k < 8 ? 1 : 0;  // the first eight links are up
	p->fiber_index = 0;
	p->locked = k == 0;
	hal_port_calibration *c = &p->calib;
	c->phy_rx_min = 18;
	c->phy_tx_min = 18;
	c->delta_tx_phy = 1152 + k;
	c->delta_rx_phy = 5728 + k;
	c->delta_tx_board = 0;
	c->delta_rx_board = 0;
	c->rx_calibrated = 1;
	c->tx_calibrated = 1;
	snprintf(c->sfp.vendor_name, sizeof c->sfp.vendor_name, "OEM");
	snprintf(c->sfp.part_num, sizeof c->sfp.part_num, "SFP-1G-BX-%c", k % 2 ? 'U' : 'D');
	snprintf(c->sfp.vendor_serial, sizeof c->sfp.vendor_serial, "SN%06d", 100 + k);
	c->sfp.flags = 1;
	c->sfp.alpha = hal_sim_port_alpha(k);
	c->sfp.delta_tx_ps = 46407;
	c->sfp.delta_rx_ps = 167843;
	c->sfp.tx_wl = k % 2 ? 1310 : 1490;
	c->sfp.rx_wl = k % 2 ? 1490 : 1310;
	c->sfp.next = 0;
	p->phase_val = 0;
	p->phase_val_valid = 1;
	p->tx_cal_pending = 0;
	p->rx_cal_pending = 0;
	p->lock_state = p->locked ? 2 : 0;
	p->clock_period = 16000;
	p->t2_phase_transition = 1400;
	p->t4_phase_transition = 1400;
	p->ep_base = 0x30000u + (uint32_t)k * 0x400u;
}

int hal_build(const struct sim_options *opt, const struct scn_scenario *scn)
{
	hal_head = ves_shm_get(ves_shm_hal, "hal", VES_SHM_WRITE | VES_SHM_LOCKED);
	if (!hal_head) {
		sim_msg("cannot take the HAL segment: %s", strerror(errno));
		return -1;
	}
	int32_t nports = opt->nports_set ? opt->nports : scn->nports;
	hal_room = nports > 0 ? nports : 0;
	if ((uint64_t)hal_room * sizeof(hal_port_state) > VES_SHM_MAP_SIZE) {
		sim_msg("no room for %d ports in the segment", hal_room);
		return -1;
	}
	hal_hdr = (hal_shmem_header *)ves_shm_alloc(hal_head, sizeof *hal_hdr);
	hal_ports = (hal_port_state *)ves_shm_alloc(hal_head, (size_t)hal_room * sizeof(hal_port_state));
	if (!hal_hdr || !hal_ports) {
		sim_msg("no room for %d ports in the segment", hal_room);
		return -1;
	}
	hal_hdr->nports = nports;
	hal_hdr->hal_mode = 1;
	hal_hdr->ports = opt->bad_ports_ptr ? sim_outside_wptr(hal_head) : ves_shm_wptr(hal_head, hal_ports);
	hal_hdr->temp.fpga = scn->temp[0];
	hal_hdr->temp.pll = scn->temp[1];
	hal_hdr->temp.psl = scn->temp[2];
	hal_hdr->temp.psr = scn->temp[3];
	for (int k = 0; k < hal_room; k++)
		hal_fill_port(&hal_ports[k], k);
	hal_head->version = opt->hal_version;
	return 0;
}

// One animation step: temperatures wander within +-0.25 C of the scenario's
// values (a triangle wave, each sensor out of phase), phases move on.
void hal_animate(const struct scn_scenario *scn, unsigned tick)
{
	ves_shm_write(hal_head, VES_SHM_WRITE_BEGIN);
	int32_t *t[4] = {&hal_hdr->temp.fpga, &hal_hdr->temp.pll, &hal_hdr->temp.psl, &hal_hdr->temp.psr};
	for (int k = 0; k < 4; k++) {
		int phase = (int)((tick + 4u * k) % 16u);
		int tri = phase < 8 ? phase : 16 - phase;  // 0..8..0
		*t[k] = scn->temp[k] + (tri - 4) * 16;     // +-64/256 C
	}
	for (int k = 0; k < hal_room; k++)
		hal_ports[k].phase_val = (hal_ports[k].phase_val + 100 + k) % 16000;
	ves_shm_write(hal_head, VES_SHM_WRITE_END);
}

void hal_churn(void)
{
	uint32_t gen = 0;
	while (!sim_stop) {
		ves_shm_write(hal_head, VES_SHM_WRITE_BEGIN);
		gen++;
		for (int k = 0; k < hal_room; k++) {
			hal_ports[k].phase_val = gen;
			hal_ports[k].t2_phase_transition = gen;
			hal_ports[k].t4_phase_transition = gen;
		}
		ves_shm_write(hal_head, VES_SHM_WRITE_END);
		if (gen % 256 == 0)
			sim_wait(nullptr, 0, 0);  // lets a pending SIGTERM in
	}
}

}  // namespace

int hal_sim_run(const struct sim_options *opt, const struct scn_scenario *scn)
{
	if (opt->hal_delay > 0)
		sim_sleep_ms((long)(opt->hal_delay * 1000.0));
	if (sim_stop)
		return 0;
	if (hal_build(opt, scn) < 0) {
		if (hal_head)
			ves_shm_put(hal_head);
		return 1;
	}
	// The take-over left the sequence odd; the first end publishes. With
	// --hal-odd it never comes, and no later write may come either.
	if (!opt->hal_odd)
		ves_shm_write(hal_head, VES_SHM_WRITE_END);
	sim_ready();

	if (opt->hal_odd || (opt->is_static && !opt->hal_churn)) {
		while (!sim_stop)
			sim_wait(nullptr, 0, -1);
	} else if (opt->hal_churn) {
		hal_churn();
	} else {
		unsigned tick = 0;
		int64_t next = sim_now_ms() + 1000;
		while (!sim_stop) {
			int64_t now = sim_now_ms();
			if (now < next) {
				sim_wait(nullptr, 0, (int)(next - now));
				continue;
			}
			next = now + 1000;
			hal_animate(scn, ++tick);
		}
	}
	ves_shm_put(hal_head);
	return 0;
}
