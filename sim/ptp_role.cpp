// PTP daemon role of the switch stand-in. See ptp_role.h.
//
// Segment contents, in allocation order: tikko_globals (at the data offset),
// tikko_servo, tikko_runtime_opts, the four data sets, ve_servo_state, the
// two operation tables, each instance's slave array with one timeout_tt per
// slave, one DSPort per instance, and last the instance table. The table
// comes last so that a table published shorter than the 18 records readers
// use ends the data area: its missing records lie past the end of the file.
//
// Readers of this segment do not use the sequence protocol, but updates are
// still bracketed by ves_shm_write BEGIN/END as the daemon does (except with
// --ptp-odd, where the sequence must stay odd).
#include "sim/ptp_role.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "proto-ext-ve/ve-api.h"
#include "sim/ptpd_endpoint.h"
#include "vorc-rpc/vorc-int.h"
#include <tikko/tikko-instance.h>
#include <tikko/tikko.h>

namespace {

struct ves_shm_head *ptp_head;
struct tikko_globals *ptp_glb;
struct tikko_instance *ptp_inst;  // writer's own address of the table
struct ve_servo_state *ptp_vss;
int ptp_ninst;
bool ptp_odd;
const struct scn_scenario *ptp_scn;

// The real arrays: what the daemon knows it allocated, whatever count it
// publishes (--slave-overrun publishes more).
BcSlave *ptp_slaves[SCN_MAX_INSTANCES];
int ptp_nslaves[SCN_MAX_INSTANCES];

template <typename T> T *ptp_alloc(size_t count = 1)
{
	return static_cast<T *>(ves_shm_alloc(ptp_head, sizeof(T) * count));
}

ves_wptr ptp_wptr(const void *p)
{
	return p ? ves_shm_wptr(ptp_head, p) : 0;
}

void ptp_begin(void)
{
	if (!ptp_odd)
		ves_shm_write(ptp_head, VES_SHM_WRITE_BEGIN);
}

void ptp_end(void)
{
	if (!ptp_odd)
		ves_shm_write(ptp_head, VES_SHM_WRITE_END);
}

const ClockIdentity ptp_own_clock = {{0x02, 0x4a, 0x7c, 0xff, 0xfe, 0x00, 0x00, 0x01}};

int ptp_build_globals(const struct sim_options *opt)
{
	ptp_glb = ptp_alloc<tikko_globals>();
	auto *servo = ptp_alloc<tikko_servo>();
	auto *rt = ptp_alloc<tikko_runtime_opts>();
	auto *dsd = ptp_alloc<DSDefault>();
	auto *dsc = ptp_alloc<DSCurrent>();
	auto *dsp = ptp_alloc<DSParent>();
	auto *dst = ptp_alloc<DSTimeProperties>();
	ptp_vss = ptp_alloc<ve_servo_state>();
	if (!ptp_glb || !servo || !rt || !dsd || !dsc || !dsp || !dst || !ptp_vss)
		return -1;

	servo->mpd_fltr.s_exp = 4;
	servo->m_to_s_dly.nanoseconds = 1250;
	servo->s_to_m_dly.nanoseconds = 1262;
	rt->clock_quality = {248, 0xfe, 0xffff};
	rt->max_rst = 5;
	rt->max_dly = 1000;
	rt->ttl = 1;
	rt->ap = 10;
	rt->ai = 1000;
	rt->s = 1;
	rt->announce_intvl = 1;
	rt->sync_intvl = 0;
	rt->prio1 = 128;
	rt->prio2 = 128;
	dsd->twoStepFlag = TRUE;
	dsd->clockIdentity = ptp_own_clock;
	dsd->numberPorts = (UInteger16)ptp_ninst;
	dsd->clockQuality = rt->clock_quality;
	dsd->priority1 = 128;
	dsd->priority2 = 128;
	dsd->slaveOnly = FALSE;
	dsc->meanPathDelay.nanoseconds = 1256;
	dsp->parentPortIdentity.clockIdentity = ptp_own_clock;
	dsp->grandmasterIdentity = ptp_own_clock;
	dsp->grandmasterClockQuality = rt->clock_quality;
	dsp->grandmasterPriority1 = 128;
	dsp->grandmasterPriority2 = 128;
	dst->currentUtcOffset = 37;
	dst->currentUtcOffsetValid = TRUE;
	dst->ptpTimescale = TRUE;
	dst->timeSource = 0xa0;  // internal oscillator
	snprintf(ptp_vss->if_name, sizeof ptp_vss->if_name, "wri1");
	ptp_vss->clock_period_ps = 16000;
	ptp_vss->tracking_enabled = 1;
	snprintf(ptp_vss->servo_state_name, sizeof ptp_vss->servo_state_name, "TRACK_PHASE");

	ptp_glb->servo = ptp_wptr(servo);
	ptp_glb->rt_opts = ptp_wptr(rt);
	ptp_glb->defaultDS = ptp_wptr(dsd);
	ptp_glb->currentDS = ptp_wptr(dsc);
	ptp_glb->parentDS = ptp_wptr(dsp);
	ptp_glb->timePropertiesDS = ptp_wptr(dst);
	ptp_glb->ebest_idx = -1;
	ptp_glb->nlinks = ptp_ninst;
	ptp_glb->max_links = ptp_ninst;
	ptp_glb->cfg.cfg_items = 24;
	ptp_glb->cfg.cur_tikkoi_n = ptp_ninst;
	ptp_glb->global_ext_data = opt->bad_servo_ptr ? sim_outside_wptr(ptp_head) : ptp_wptr(ptp_vss);
	return 0;
}

// One instance's slave array, from the scenario's slave lines.
int ptp_build_slaves(const struct sim_options *opt, int i)
{
	int idx[SCN_MAX_SLAVES];
	int n = scn_slaves_of(ptp_scn, i, idx, SCN_MAX_SLAVES);
	// an overrunning count needs an array to start from
	int room = (n == 0 && opt->slave_overrun == i) ? 1 : n;
	if (!room)
		return 0;
	BcSlave *arr = ptp_alloc<BcSlave>((size_t)room);
	timeout_tt *timers = ptp_alloc<timeout_tt>((size_t)room);
	if (!arr || !timers)
		return -1;
	for (int k = 0; k < n; k++) {
		const scn_slave *s = &ptp_scn->slaves[idx[k]];
		BcSlave *b = &arr[k];
		memcpy(b->slave_bc_id.clockIdentity.id, s->id, 8);
		b->slave_bc_id.portNumber = 1;
		b->timer_tavro_slv = ptp_wptr(&timers[k]);
		const uint8_t mac[6] = {s->id[0], s->id[1], s->id[2], s->id[5], s->id[6], s->id[7]};
		memcpy(b->peer_slave, mac, sizeof mac);
		b->veON_slave = s->veon;
		b->unfinished_vels = s->unfinished;
		b->invalid = s->invalid;
		b->countdown = s->countdown;
		timers[k].repeat = 1;
		timers[k].timeout = ptp_scn->inst[i].timeout;
	}
	ptp_slaves[i] = arr;
	ptp_nslaves[i] = n;
	return 0;
}

void ptp_fill_instance(const struct sim_options *opt, int i, const tikko_network_operations *nops,
		       const tikko_time_operations *tops, const DSPort *portds)
{
	const scn_instance *s = &ptp_scn->inst[i];
	tikko_instance *in = &ptp_inst[i];
	in->state = s->state;
	in->next_state = s->state;
	in->glbs = ptp_wptr(ptp_glb);
	in->n_ops = ptp_wptr(nops);
	in->t_ops = ptp_wptr(tops);
	in->ch[0].fd = 30 + 2 * i;
	in->ch[1].fd = 31 + 2 * i;
	const uint8_t peer[6] = {0x01, 0x1b, 0x19, 0x00, 0x00, 0x00};
	memcpy(in->peer, peer, sizeof peer);
	in->portDS = ptp_wptr(portds);
	in->log_min_delay_req_interval = 0;
	snprintf(in->cfg.port_name, sizeof in->cfg.port_name, "wri%d", i);
	snprintf(in->cfg.iface_name, sizeof in->cfg.iface_name, "wri%d", i);
	in->port_name = ptp_wptr(in->cfg.port_name);
	in->iface_name = ptp_wptr(in->cfg.iface_name);
	in->port_idx = s->port_idx;
	in->vlans_array_len = 32;
	in->nvlans = 0;
	in->bc_slave = ptp_wptr(ptp_slaves[i]);
	in->num_tavro_slaves = ptp_nslaves[i];
	if (opt->bad_slave_ptr == i)
		in->bc_slave = sim_outside_wptr(ptp_head);
	if (opt->slave_overrun == i && ptp_slaves[i]) {
		// enough records that the array runs one record past the segment
		uint32_t off = (uint32_t)((char *)ptp_slaves[i] - (char *)ptp_head);
		in->num_tavro_slaves = (int32_t)((VES_SHM_MAP_SIZE - off) / sizeof(BcSlave) + 1);
	}
	in->current_slv_port_index = -1;
	in->current_slv_slave_index = -1;
	in->my_index = (Integer8)i;
	in->mode_on = s->mode_on;
	in->deltaTx_bc.scaledPicoseconds.lsb = 46407u << 16;
	in->deltaRx_bc.scaledPicoseconds.lsb = 167843u << 8;
	in->tavro_slave_ReceiptTimeout = s->timeout;
}

int ptp_build(const struct sim_options *opt, const struct scn_scenario *scn)
{
	ptp_scn = scn;
	ptp_odd = opt->ptp_odd;
	ptp_ninst = opt->instances_set ? opt->instances : scn->ninstances;
	ptp_head = ves_shm_get(ves_shm_ptp, "ptpd", VES_SHM_WRITE | VES_SHM_LOCKED);
	if (!ptp_head) {
		sim_msg("cannot take the PTP segment: %s", strerror(errno));
		return -1;
	}
	if (ptp_build_globals(opt) < 0)
		goto full;
	{
		auto *nops = ptp_alloc<tikko_network_operations>();
		auto *tops = ptp_alloc<tikko_time_operations>();
		if (!nops || !tops)
			goto full;
		// addresses of the daemon's own code; never followed
		*nops = {0x00012340, 0x00012380, 0x000123c0, 0x00012400, 0x00012440};
		*tops = {0x00013340, 0x00013380, 0x000133c0, 0x00013400, 0x00013440, 0x00013480,
			 0x000134c0};
		for (int i = 0; i < ptp_ninst; i++)
			if (ptp_build_slaves(opt, i) < 0)
				goto full;
		DSPort *portds = ptp_alloc<DSPort>((size_t)ptp_ninst);
		ptp_inst = ptp_alloc<tikko_instance>((size_t)ptp_ninst);
		if ((ptp_ninst && !portds) || !ptp_inst)
			goto full;
		for (int i = 0; i < ptp_ninst; i++) {
			portds[i].portIdentity.clockIdentity = ptp_own_clock;
			portds[i].portIdentity.portNumber = (UInteger16)(i + 1);
			portds[i].announceReceiptTimeout = 3;
			portds[i].versionNumber = 2;
			ptp_fill_instance(opt, i, nops, tops, &portds[i]);
		}
	}
	ptp_glb->tikko_instances = opt->bad_instances_ptr ? sim_outside_wptr(ptp_head) : ptp_wptr(ptp_inst);
	ptp_head->version = opt->ptp_version;
	return 0;
full:
	sim_msg("the scenario does not fit the PTP segment");
	return -1;
}

// One animation step: every slave's countdown runs down to 0 and restarts
// at its instance's receipt timeout T, so a slave shows ON for the two steps
// at T-1 and T-2 of every cycle; the broadcast instance's mode_on holds the
// scenario's value for six steps of eight and 0 for the other two.
void ptp_animate(unsigned tick)
{
	ptp_begin();
	for (int i = 0; i < ptp_ninst; i++) {
		uint8_t t = ptp_inst[i].tavro_slave_ReceiptTimeout;
		for (int k = 0; k < ptp_nslaves[i]; k++) {
			uint64_t *c = &ptp_slaves[i][k].countdown;
			*c = *c ? *c - 1 : t;
		}
		ptp_inst[i].ptp_tx_count += 2;
		ptp_inst[i].ptp_rx_count += 1;
	}
	if (ptp_ninst > TIKKO_BC_INSTANCE)
		ptp_inst[TIKKO_BC_INSTANCE].mode_on = tick % 8 < 6 ? ptp_scn->inst[TIKKO_BC_INSTANCE].mode_on : 0;
	ptp_vss->update_count++;
	ptp_vss->t1.seconds = (Integer32)tick;
	ptp_end();
}

}  // namespace

int ptp_sim_remove_slave(int inst, int pos)
{
	if (inst < 0 || inst >= ptp_ninst || pos < 0)
		return -1;
	int n = ptp_nslaves[inst];
	if (ptp_inst[inst].num_tavro_slaves < n)
		n = ptp_inst[inst].num_tavro_slaves;
	if (pos >= n)
		return -1;
	ptp_begin();
	BcSlave *arr = ptp_slaves[inst];
	memmove(&arr[pos], &arr[pos + 1], (size_t)(ptp_nslaves[inst] - pos - 1) * sizeof *arr);
	memset(&arr[ptp_nslaves[inst] - 1], 0, sizeof *arr);
	ptp_nslaves[inst]--;
	ptp_inst[inst].num_tavro_slaves--;
	ptp_end();
	return 0;
}

int ptp_sim_run(const struct sim_options *opt, const struct scn_scenario *scn)
{
	if (opt->ptp_delay > 0)
		sim_sleep_ms((long)(opt->ptp_delay * 1000.0));
	if (sim_stop)
		return 0;
	if (ptp_build(opt, scn) < 0) {
		if (ptp_head)
			ves_shm_put(ptp_head);
		return 1;
	}
	if (!opt->ptp_odd)
		ves_shm_write(ptp_head, VES_SHM_WRITE_END);
	if (!opt->no_rpc && ptpd_ep_open(opt) < 0) {
		sim_msg("cannot serve \"ptpd\": %s", strerror(errno));
		ves_shm_put(ptp_head);
		return 1;
	}
	sim_ready();

	bool animate = !opt->is_static && !opt->ptp_odd;
	unsigned tick = 0;
	int64_t next = sim_now_ms() + 1000;
	struct pollfd fds[1 + VORC_MAX_CLIENTS];
	while (!sim_stop) {
		int n = opt->no_rpc ? 0 : ptpd_ep_pollfds(fds, 1 + VORC_MAX_CLIENTS);
		int timeout = -1;
		if (animate) {
			int64_t now = sim_now_ms();
			if (now >= next) {
				next = now + 1000;
				ptp_animate(++tick);
			}
			timeout = (int)(next - now);
		}
		if (sim_wait(n ? fds : nullptr, (nfds_t)n, timeout) > 0)
			ptpd_ep_serve(fds, n);
	}
	if (!opt->no_rpc)
		ptpd_ep_close();
	ves_shm_put(ptp_head);
	return 0;
}
