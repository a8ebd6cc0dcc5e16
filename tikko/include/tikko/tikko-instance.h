// The PTP daemon's protocol instances, attached broadcast slaves and globals,
// as it publishes them in its shared-memory segment (id ves_shm_ptp).
//
// The globals record tikko_globals sits at the segment's data offset; its
// tikko_instances points at the instance table (TIKKO_INSTANCE_STRIDE bytes a
// record), and each instance's bc_slave at that instance's array of
// num_tavro_slaves BcSlave records. Every pointer is a writer-space address
// (ves_wptr) that a reader translates with ves_shm_follow before use.
//
// Same format rules as ieee1588_types.h: 32-bit ARM layout on every host,
// explicit padding, every offset and size checked at compile time.
#pragma once

#include <cstddef>
#include <cstdint>

#include <libve/shmem.h>
#include <tikko/ieee1588_types.h>

// Layout version of the PTP daemon's segment.
constexpr uint32_t TIKKO_SHMEM_VERSION = 12;

// Strides of the instance table and of a slave array.
constexpr uint32_t TIKKO_INSTANCE_STRIDE = 1192;
// Slave i of an instance starts at bc_slave + 56 * i, so with num_tavro_slaves = 3 the array
// covers bytes 0..167 and slave 2 begins at 112. A static_assert below ties this value to
// sizeof(BcSlave). Because it is a multiple of 8, each slave's 64-bit countdown stays 8-aligned.
constexpr uint32_t TIKKO_BC_SLAVE_STRIDE = 56;

// Readers use instances 0..17; the table must hold at least these.
constexpr int TIKKO_N_INSTANCES_READ = 18;
// Instance carrying the broadcast link; 1..16 are the slave-carrying ports.
constexpr int TIKKO_BC_INSTANCE = 17;
// Both bounds are inclusive, giving 16 - 1 + 1 = 16 ports. All of them lie below TIKKO_BC_INSTANCE
// and inside the TIKKO_N_INSTANCES_READ records that readers use.
constexpr int TIKKO_FIRST_SLAVE_PORT = 1;
constexpr int TIKKO_LAST_SLAVE_PORT = 16;

// Protocol state numbers (`state` of an instance). 1..9 are the IEEE 1588
// port states, 100..116 the broadcast-extension states. Numbers not listed
// (0, 5, 7, 10..99) have no name.
constexpr int TIKKO_STATE_INITING = 1;
constexpr int TIKKO_STATE_FAULTY = 2;
constexpr int TIKKO_STATE_DISABLED = 3;
constexpr int TIKKO_STATE_LISTENING = 4;
constexpr int TIKKO_STATE_MASTER = 6;
constexpr int TIKKO_STATE_UNCALIBRATED = 8;
constexpr int TIKKO_STATE_SLAVE = 9;
constexpr int TIKKO_STATE_VE_PRESENT = 100;
constexpr int TIKKO_STATE_VE_S_LOCK = 101;
constexpr int TIKKO_STATE_VE_M_LOCK = 102;
constexpr int TIKKO_STATE_VE_LOCKED = 103;
constexpr int TIKKO_STATE_VE_CALIBRATION = 104;
constexpr int TIKKO_STATE_VE_CALIBRATED = 105;
constexpr int TIKKO_STATE_VE_RSP_CAL = 106;
constexpr int TIKKO_STATE_VE_LINK_ON = 107;
// Only the two ends of the calibration run are named; step n is TIKKO_STATE_VE_CAL0 + n, so step 5
// is 113.
constexpr int TIKKO_STATE_VE_CAL0 = 108;  // VE_CAL0..VE_CAL8 are 108..116
constexpr int TIKKO_STATE_VE_CAL8 = 116;
// This equals TIKKO_STATE_VE_CAL8 + 1, so every named state, and every unnamed number below it, is
// a valid index. A state read from the segment must still be checked to lie in 0..116 before it is
// used as an index.
constexpr int TIKKO_STATE_COUNT = 117;    // size of a table indexed by state

// One of an instance's two channels.
struct tikko_channel {
	// fd and custom share offset 0 and one 4-byte word, and nothing in the record says which of
	// the two a given channel holds.
	union {
		int32_t fd;
		ves_wptr custom;  // untyped
	};
	ves_wptr arch_data;
	uint8_t addr[6];
	// Pads addr's six bytes out to 16 so that pkt_present is 4-aligned, as in the 32-bit ARM
	// layout.
	uint8_t pad_14[2];
	int32_t pkt_present;
};
static_assert(offsetof(tikko_channel, fd) == 0);
static_assert(offsetof(tikko_channel, custom) == 0);
static_assert(offsetof(tikko_channel, arch_data) == 4);
static_assert(offsetof(tikko_channel, addr) == 8);
static_assert(offsetof(tikko_channel, pad_14) == 14);
static_assert(offsetof(tikko_channel, pkt_present) == 16);
static_assert(sizeof(tikko_channel) == 20 && alignof(tikko_channel) == 4);

// Five of these fill an instance's frgn_master: 5 * 100 = 500 bytes from offset 272 to 771, which
// is why portDS sits at 772.
struct tikko_frgn_master {
	PortIdentity port_id;
	// PortIdentity ends at 10, but MsgAnnounce needs 4-byte alignment, so two bytes bring ann to
	// 12. Its 40 bytes then put hdr at 52.
	uint8_t pad_10[2];
	MsgAnnounce ann;
	MsgHeader hdr;
};
static_assert(offsetof(tikko_frgn_master, port_id) == 0);
static_assert(offsetof(tikko_frgn_master, pad_10) == 10);
static_assert(offsetof(tikko_frgn_master, ann) == 12);
static_assert(offsetof(tikko_frgn_master, hdr) == 52);
static_assert(sizeof(tikko_frgn_master) == 100 && alignof(tikko_frgn_master) == 4);

// Both names are inline 16-byte character fields, unlike the instance's iface_name and port_name,
// which are segment pointers that must be followed.
struct tikko_instance_cfg {
	char port_name[16];
	char iface_name[16];
	int32_t ext;
};
static_assert(offsetof(tikko_instance_cfg, port_name) == 0);
static_assert(offsetof(tikko_instance_cfg, iface_name) == 16);
static_assert(offsetof(tikko_instance_cfg, ext) == 32);
static_assert(sizeof(tikko_instance_cfg) == 36 && alignof(tikko_instance_cfg) == 4);

// alignas(8) fixes the 8-byte alignment that uint64_t has on 32-bit ARM. On a host where uint64_t
// is only 4-aligned inside a struct, such as 32-bit x86, start_tics would otherwise move to offset
// 4; pad_4 names the gap.
struct alignas(8) timeout_tt {
	int32_t repeat;
	uint8_t pad_4[4];
	uint64_t start_tics;
	uint64_t timeout;
};
static_assert(offsetof(timeout_tt, repeat) == 0);
static_assert(offsetof(timeout_tt, pad_4) == 4);
static_assert(offsetof(timeout_tt, start_tics) == 8);
static_assert(offsetof(timeout_tt, timeout) == 16);
static_assert(sizeof(timeout_tt) == 24 && alignof(timeout_tt) == 8);

// One attached broadcast slave. Its MAC address is bytes 0, 1, 2, 5, 6, 7 of
// slave_bc_id.clockIdentity.id.
struct alignas(8) BcSlave {
	PortIdentity slave_bc_id;
	// PortIdentity is 10 bytes with 2-byte alignment, so two bytes bring used_buffer_bc to 12.
	uint8_t pad_10[2];
	int32_t used_buffer_bc;
	ves_wptr msgbuf_bc;        // bytes
	int32_t length_bc;
	ves_wptr timer_tavro_slv;  // timeout_tt
	uint8_t peer_slave[6];
	uint8_t pad_34[2];
	int32_t veON_slave;
	int8_t unfinished_vels;    // signed: 0xff is -1
	uint8_t pad_41[3];
	int32_t invalid;
	// This is the only 8-byte member and it needs an offset that is a multiple of 8. That is why
	// BcSlave is alignas(8), and why it is 56 bytes long rather than 52.
	uint64_t countdown;
};
static_assert(offsetof(BcSlave, slave_bc_id) == 0);
static_assert(offsetof(BcSlave, pad_10) == 10);
static_assert(offsetof(BcSlave, used_buffer_bc) == 12);
static_assert(offsetof(BcSlave, msgbuf_bc) == 16);
static_assert(offsetof(BcSlave, length_bc) == 20);
static_assert(offsetof(BcSlave, timer_tavro_slv) == 24);
static_assert(offsetof(BcSlave, peer_slave) == 28);
static_assert(offsetof(BcSlave, pad_34) == 34);
static_assert(offsetof(BcSlave, veON_slave) == 36);
static_assert(offsetof(BcSlave, unfinished_vels) == 40);
static_assert(offsetof(BcSlave, pad_41) == 41);
static_assert(offsetof(BcSlave, invalid) == 44);
static_assert(offsetof(BcSlave, countdown) == 48);
// Binds the stride constant to the record, so changing a member without updating
// TIKKO_BC_SLAVE_STRIDE stops the build instead of misplacing every slave after the first.
static_assert(sizeof(BcSlave) == TIKKO_BC_SLAVE_STRIDE && alignof(BcSlave) == 8);

// One protocol instance (one link).
struct alignas(8) tikko_instance {
	// Holds one of the TIKKO_STATE_* numbers; tables indexed by it have TIKKO_STATE_COUNT entries.
	int32_t state;
	int32_t next_state;
	int32_t next_delay;
	int32_t is_new_state;
	ves_wptr arch_data;
	ves_wptr ext_data;
	uint32_t d_flags;
	uint8_t flags;
	uint8_t role;
	uint8_t proto;
	// flags, role and proto take one byte each, and this byte keeps glbs at 32.
	uint8_t pad_31;
	ves_wptr glbs;   // tikko_globals
	ves_wptr n_ops;  // tikko_network_operations
	ves_wptr t_ops;  // tikko_time_operations
	ves_wptr __tx_buffer;
	ves_wptr __rx_buffer;
	ves_wptr tx_frame;
	ves_wptr rx_frame;
	ves_wptr tx_ptp;
	ves_wptr rx_ptp;
	// Two 20-byte channels occupy offsets 68..107, so mcast_addr follows at 108.
	tikko_channel ch[2];
	Integer32 mcast_addr;
	int32_t tx_offset;
	int32_t rx_offset;
	// The six bytes of peer plus the two-byte peer_vid end at 128 with no padding, so t1 starts on
	// a 4-byte boundary.
	uint8_t peer[6];
	uint16_t peer_vid;
	// t1..t4, cField, last_rcv_time and last_snt_time are seven 20-byte records running from 128
	// up to 268.
	TimeInternal t1;
	TimeInternal t2;
	TimeInternal t3;
	TimeInternal t4;
	TimeInternal cField;
	TimeInternal last_rcv_time;
	TimeInternal last_snt_time;
	UInteger16 frgn_rec_num;
	Integer16 frgn_rec_best;
	tikko_frgn_master frgn_master[5];
	ves_wptr portDS;  // DSPort
	uint32_t timeouts[8];
	UInteger16 recv_sync_sequence_id;
	Integer8 log_min_delay_req_interval;
	// Pads the signed byte at 810 so that sent_seq begins at 812. Its 14 two-byte entries end at
	// 840, where the 4-aligned header starts.
	uint8_t pad_811;
	UInteger16 sent_seq[14];
	MsgHeader received_ptp_header;
	ves_wptr iface_name;  // characters
	ves_wptr port_name;   // characters
	int32_t port_idx;
	int32_t vlans_array_len;
	// Fixed room for 32 entries, 128 bytes from 904 to 1031, whatever vlans_array_len and nvlans
	// hold.
	int32_t vlans[32];
	int32_t nvlans;
	tikko_instance_cfg cfg;
	uint32_t ptp_tx_count;
	uint32_t ptp_rx_count;
	// With num_tavro_slaves = n, slave i (0 <= i < n) is at the followed address +
	// TIKKO_BC_SLAVE_STRIDE * i. When n is zero there is no record to read.
	ves_wptr bc_slave;  // first BcSlave of the slave array
	int32_t num_tavro_slaves;
	// A whole BcSlave held inline, 56 bytes from 1088 to 1143. Its 64-bit countdown at 1136 is why
	// tikko_instance is alignas(8).
	BcSlave current_bc_slave_VELS;
	int8_t current_slv_port_index;
	int8_t current_slv_slave_index;
	// Starts at 1146, after the two signed index bytes; its 10 bytes end at 1156, where my_index
	// sits.
	PortIdentity other_side_link_port;
	Integer8 my_index;
	// Three bytes bring mode_on to 1160.
	uint8_t pad_1157[3];
	int32_t mode_on;
	// These are two split 64-bit values at 1164 and 1172, each equal to msb * 2^32 + lsb of
	// scaledPicoseconds. They are only 4-byte aligned, so the two halves are read separately
	// rather than as one 64-bit load.
	FixedDelta deltaTx_bc;
	FixedDelta deltaRx_bc;
	UInteger8 tavro_slave_ReceiptTimeout;
	uint8_t ve_peer[6];
	// ve_peer ends at 1187, and five bytes round the record up to 1192. That is a multiple of 8,
	// so each instance in the table keeps its 8-byte alignment.
	uint8_t pad_1187[5];
};
static_assert(offsetof(tikko_instance, state) == 0);
static_assert(offsetof(tikko_instance, next_state) == 4);
static_assert(offsetof(tikko_instance, next_delay) == 8);
static_assert(offsetof(tikko_instance, is_new_state) == 12);
static_assert(offsetof(tikko_instance, arch_data) == 16);
static_assert(offsetof(tikko_instance, ext_data) == 20);
static_assert(offsetof(tikko_instance, d_flags) == 24);
static_assert(offsetof(tikko_instance, flags) == 28);
static_assert(offsetof(tikko_instance, role) == 29);
static_assert(offsetof(tikko_instance, proto) == 30);
static_assert(offsetof(tikko_instance, pad_31) == 31);
static_assert(offsetof(tikko_instance, glbs) == 32);
static_assert(offsetof(tikko_instance, n_ops) == 36);
static_assert(offsetof(tikko_instance, t_ops) == 40);
static_assert(offsetof(tikko_instance, __tx_buffer) == 44);
static_assert(offsetof(tikko_instance, __rx_buffer) == 48);
static_assert(offsetof(tikko_instance, tx_frame) == 52);
static_assert(offsetof(tikko_instance, rx_frame) == 56);
static_assert(offsetof(tikko_instance, tx_ptp) == 60);
static_assert(offsetof(tikko_instance, rx_ptp) == 64);
static_assert(offsetof(tikko_instance, ch) == 68);
static_assert(offsetof(tikko_instance, mcast_addr) == 108);
static_assert(offsetof(tikko_instance, tx_offset) == 112);
static_assert(offsetof(tikko_instance, rx_offset) == 116);
static_assert(offsetof(tikko_instance, peer) == 120);
static_assert(offsetof(tikko_instance, peer_vid) == 126);
static_assert(offsetof(tikko_instance, t1) == 128);
static_assert(offsetof(tikko_instance, t2) == 148);
static_assert(offsetof(tikko_instance, t3) == 168);
static_assert(offsetof(tikko_instance, t4) == 188);
static_assert(offsetof(tikko_instance, cField) == 208);
static_assert(offsetof(tikko_instance, last_rcv_time) == 228);
static_assert(offsetof(tikko_instance, last_snt_time) == 248);
static_assert(offsetof(tikko_instance, frgn_rec_num) == 268);
static_assert(offsetof(tikko_instance, frgn_rec_best) == 270);
static_assert(offsetof(tikko_instance, frgn_master) == 272);
static_assert(offsetof(tikko_instance, portDS) == 772);
static_assert(offsetof(tikko_instance, timeouts) == 776);
static_assert(offsetof(tikko_instance, recv_sync_sequence_id) == 808);
static_assert(offsetof(tikko_instance, log_min_delay_req_interval) == 810);
static_assert(offsetof(tikko_instance, pad_811) == 811);
static_assert(offsetof(tikko_instance, sent_seq) == 812);
static_assert(offsetof(tikko_instance, received_ptp_header) == 840);
static_assert(offsetof(tikko_instance, iface_name) == 888);
static_assert(offsetof(tikko_instance, port_name) == 892);
static_assert(offsetof(tikko_instance, port_idx) == 896);
static_assert(offsetof(tikko_instance, vlans_array_len) == 900);
static_assert(offsetof(tikko_instance, vlans) == 904);
static_assert(offsetof(tikko_instance, nvlans) == 1032);
static_assert(offsetof(tikko_instance, cfg) == 1036);
static_assert(offsetof(tikko_instance, ptp_tx_count) == 1072);
static_assert(offsetof(tikko_instance, ptp_rx_count) == 1076);
static_assert(offsetof(tikko_instance, bc_slave) == 1080);
static_assert(offsetof(tikko_instance, num_tavro_slaves) == 1084);
static_assert(offsetof(tikko_instance, current_bc_slave_VELS) == 1088);
static_assert(offsetof(tikko_instance, current_slv_port_index) == 1144);
static_assert(offsetof(tikko_instance, current_slv_slave_index) == 1145);
static_assert(offsetof(tikko_instance, other_side_link_port) == 1146);
static_assert(offsetof(tikko_instance, my_index) == 1156);
static_assert(offsetof(tikko_instance, pad_1157) == 1157);
static_assert(offsetof(tikko_instance, mode_on) == 1160);
static_assert(offsetof(tikko_instance, deltaTx_bc) == 1164);
static_assert(offsetof(tikko_instance, deltaRx_bc) == 1172);
static_assert(offsetof(tikko_instance, tavro_slave_ReceiptTimeout) == 1180);
static_assert(offsetof(tikko_instance, ve_peer) == 1181);
static_assert(offsetof(tikko_instance, pad_1187) == 1187);
// Ties the table stride to the record. Instance k is at tikko_instances + 1192 * k, so
// TIKKO_BC_INSTANCE 17 starts at 20264 and the 18 instances that readers use span 21456 bytes.
static_assert(sizeof(tikko_instance) == TIKKO_INSTANCE_STRIDE && alignof(tikko_instance) == 8);

struct tikko_globals_cfg {
	int32_t cfg_items;
	int32_t cur_tikkoi_n;
};
static_assert(offsetof(tikko_globals_cfg, cfg_items) == 0);
static_assert(offsetof(tikko_globals_cfg, cur_tikkoi_n) == 4);
static_assert(sizeof(tikko_globals_cfg) == 8 && alignof(tikko_globals_cfg) == 4);

// The record at the data offset of the PTP daemon's segment.
struct tikko_globals {
	ves_wptr tikko_instances;   // tikko_instance table
	ves_wptr servo;             // tikko_servo
	ves_wptr rt_opts;           // tikko_runtime_opts
	ves_wptr defaultDS;         // DSDefault
	ves_wptr currentDS;         // DSCurrent
	ves_wptr parentDS;          // DSParent
	ves_wptr timePropertiesDS;  // DSTimeProperties
	int32_t ebest_idx;
	int32_t ebest_updated;
	int32_t nlinks;
	int32_t max_links;
	tikko_globals_cfg cfg;
	int32_t rxdrop;
	int32_t txdrop;
	ves_wptr arch_data;         // untyped
	ves_wptr global_ext_data;   // ve_servo_state
};
static_assert(offsetof(tikko_globals, tikko_instances) == 0);
static_assert(offsetof(tikko_globals, servo) == 4);
static_assert(offsetof(tikko_globals, rt_opts) == 8);
static_assert(offsetof(tikko_globals, defaultDS) == 12);
static_assert(offsetof(tikko_globals, currentDS) == 16);
static_assert(offsetof(tikko_globals, parentDS) == 20);
static_assert(offsetof(tikko_globals, timePropertiesDS) == 24);
static_assert(offsetof(tikko_globals, ebest_idx) == 28);
static_assert(offsetof(tikko_globals, ebest_updated) == 32);
static_assert(offsetof(tikko_globals, nlinks) == 36);
static_assert(offsetof(tikko_globals, max_links) == 40);
static_assert(offsetof(tikko_globals, cfg) == 44);
static_assert(offsetof(tikko_globals, rxdrop) == 52);
static_assert(offsetof(tikko_globals, txdrop) == 56);
static_assert(offsetof(tikko_globals, arch_data) == 60);
static_assert(offsetof(tikko_globals, global_ext_data) == 64);
static_assert(sizeof(tikko_globals) == 68 && alignof(tikko_globals) == 4);

// Three 32-bit words with no padding; one is embedded in tikko_servo at offset 48.
struct tikko_avg_fltr {
	Integer32 m;
	Integer32 y;
	Integer32 s_exp;
};
static_assert(offsetof(tikko_avg_fltr, m) == 0);
static_assert(offsetof(tikko_avg_fltr, y) == 4);
static_assert(offsetof(tikko_avg_fltr, s_exp) == 8);
static_assert(sizeof(tikko_avg_fltr) == 12 && alignof(tikko_avg_fltr) == 4);

// alignas(8) and pad_60 give 64 bytes, with obs_drift at 40 as on 32-bit ARM. Unlike the split
// Integer64, obs_drift is a native int64_t and is stored in one piece.
struct alignas(8) tikko_servo {
	TimeInternal m_to_s_dly;
	TimeInternal s_to_m_dly;
	int64_t obs_drift;
	tikko_avg_fltr mpd_fltr;
	uint8_t pad_60[4];
};
static_assert(offsetof(tikko_servo, m_to_s_dly) == 0);
static_assert(offsetof(tikko_servo, s_to_m_dly) == 20);
static_assert(offsetof(tikko_servo, obs_drift) == 40);
static_assert(offsetof(tikko_servo, mpd_fltr) == 48);
static_assert(offsetof(tikko_servo, pad_60) == 60);
static_assert(sizeof(tikko_servo) == 64 && alignof(tikko_servo) == 8);

// Starts with the 4-byte ClockQuality, so the 4-aligned TimeInternal members follow at 4 and 24
// with no padding.
struct tikko_runtime_opts {
	ClockQuality clock_quality;
	TimeInternal inbound_latency;
	TimeInternal outbound_latency;
	Integer32 max_rst;
	Integer32 max_dly;
	Integer32 ttl;
	int32_t flags;
	// Three 16-bit fields fill 60..65 and five single bytes fill 66..70; pad_71 makes arch_opts
	// land on 72.
	Integer16 ap;
	Integer16 ai;
	Integer16 s;
	Integer8 announce_intvl;
	Integer8 sync_intvl;
	UInteger8 prio1;
	UInteger8 prio2;
	UInteger8 domain_number;
	uint8_t pad_71;
	ves_wptr arch_opts;
};
static_assert(offsetof(tikko_runtime_opts, clock_quality) == 0);
static_assert(offsetof(tikko_runtime_opts, inbound_latency) == 4);
static_assert(offsetof(tikko_runtime_opts, outbound_latency) == 24);
static_assert(offsetof(tikko_runtime_opts, max_rst) == 44);
static_assert(offsetof(tikko_runtime_opts, max_dly) == 48);
static_assert(offsetof(tikko_runtime_opts, ttl) == 52);
static_assert(offsetof(tikko_runtime_opts, flags) == 56);
static_assert(offsetof(tikko_runtime_opts, ap) == 60);
static_assert(offsetof(tikko_runtime_opts, ai) == 62);
static_assert(offsetof(tikko_runtime_opts, s) == 64);
static_assert(offsetof(tikko_runtime_opts, announce_intvl) == 66);
static_assert(offsetof(tikko_runtime_opts, sync_intvl) == 67);
static_assert(offsetof(tikko_runtime_opts, prio1) == 68);
static_assert(offsetof(tikko_runtime_opts, prio2) == 69);
static_assert(offsetof(tikko_runtime_opts, domain_number) == 70);
static_assert(offsetof(tikko_runtime_opts, pad_71) == 71);
static_assert(offsetof(tikko_runtime_opts, arch_opts) == 72);
static_assert(sizeof(tikko_runtime_opts) == 76 && alignof(tikko_runtime_opts) == 4);
