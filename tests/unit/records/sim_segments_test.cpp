// The peer records read back from segments that the switch stand-in wrote.
//
// The stand-in is always the native build; this test also runs as an ARM
// binary under qemu, so there it checks that a 32-bit reader finds every
// field where a 64-bit writer put it. Each awkward field is read twice: by
// its record member and by its raw byte offset.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <libve/hal_shmem.h>
#include <libve/shmem.h>
#include <tikko/tikko-instance.h>

#include "proto-ext-ve/ve-api.h"
#include "ptpd_exports.h"
#include "sim/hal_role.h"
#include "ve_test.h"
#include "vorc-rpc/vorc.h"

namespace {

const char kScenario[] =
	"hal nports 5\n"
	"temp 26.50 -0.50 0 45.75   # fpga pll psl psr\n"
	"instances 20\n"
	"inst 17 state 102 mode_on 7\n"
	"inst 1 port_idx 41 timeout 9\n"
	"inst 3 port_idx -3 timeout 200\n"
	"slave 1 mac 02:4a:7c:31:eb:40 unfinished -1 countdown 0x100000004\n"
	"slave 1 id 00:11:22:33:44:55:66:77 veon 0 invalid 1 countdown 7\n"
	"slave 3 mac 0a:0b:0c:0d:0e:0f\n";

// A stand-in process for one test; stopped with SIGTERM at the end.
struct sim_proc {
	pid_t pid = -1;
	std::string ready;

	bool start(std::vector<std::string> args)
	{
		// a fresh directory per start: segment files only grow, and a test
		// must not see what an earlier stand-in of this process left
		static int starts;
		std::string dir = ve_test_private_dir() + "/" + std::to_string(++starts);
		mkdir(dir.c_str(), 0755);
		setenv("VES_SHM_DIR", dir.c_str(), 1);
		setenv("VORC_DIR", (dir + "/vorc").c_str(), 1);
		std::string scn = dir + "/test.scn";
		std::ofstream(scn) << kScenario;
		ready = dir + "/ready";
		unlink(ready.c_str());
		args.insert(args.begin(), {ve_test_sim_path(), "--scenario", scn, "--ready", ready});
		pid = fork();
		if (pid == 0) {
			std::vector<char *> argv;
			for (auto &a : args)
				argv.push_back(&a[0]);
			argv.push_back(nullptr);
			execv(argv[0], argv.data());
			_exit(127);
		}
		// generous: the stand-in is up in milliseconds, qemu may be slow
		for (int i = 0; i < 3000; i++) {
			struct stat st;
			if (stat(ready.c_str(), &st) == 0)
				return true;
			if (waitpid(pid, nullptr, WNOHANG) == pid) {
				pid = -1;
				return false;
			}
			usleep(10000);
		}
		return false;
	}

	int stop()
	{
		if (pid < 0)
			return -1;
		kill(pid, SIGTERM);
		int status = 0;
		waitpid(pid, &status, 0);
		pid = -1;
		return status;
	}

	~sim_proc() { stop(); }
};

ves_shm_head *attach(ves_shm_name id)
{
	ves_shm_head *h = nullptr;
	for (int i = 0; i < 500 && ves_shm_get_and_check(id, &h) != 0; i++)
		usleep(10000);
	return h;
}

template <typename T> T at(const void *base, size_t off)
{
	T v;
	memcpy(&v, (const char *)base + off, sizeof v);
	return v;
}

struct segments {
	ves_shm_head *hal, *ptp;
	const hal_shmem_header *hdr;
	const tikko_globals *glb;
	const tikko_instance *inst;  // 18 records, checked to lie inside
};

void open_segments(segments *s)
{
	s->hal = attach(ves_shm_hal);
	s->ptp = attach(ves_shm_ptp);
	ASSERT_NE(s->hal, nullptr);
	ASSERT_NE(s->ptp, nullptr);
	ASSERT_EQ(s->hal->version, HAL_SHMEM_VERSION);
	ASSERT_EQ(s->ptp->version, TIKKO_SHMEM_VERSION);
	s->hdr = (const hal_shmem_header *)ves_shm_data(s->hal, HAL_SHMEM_VERSION);
	s->glb = (const tikko_globals *)ves_shm_data(s->ptp, TIKKO_SHMEM_VERSION);
	ASSERT_NE(s->hdr, nullptr);
	ASSERT_NE(s->glb, nullptr);
	s->inst = (const tikko_instance *)ves_shm_follow_array(s->ptp, s->glb->tikko_instances,
							       TIKKO_INSTANCE_STRIDE, TIKKO_N_INSTANCES_READ);
	ASSERT_NE(s->inst, nullptr);
}

const BcSlave *slaves_of(const segments &s, int i)
{
	const tikko_instance *in = &s.inst[i];
	return (const BcSlave *)ves_shm_follow_array(s.ptp, in->bc_slave, TIKKO_BC_SLAVE_STRIDE,
						     (uint32_t)in->num_tavro_slaves);
}

class SimSegments : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(sim.start({"--static"}));
		open_segments(&seg);
	}
	sim_proc sim;
	segments seg = {};
};

TEST_F(SimSegments, FieldsSitAtTheirOffsets)
{
	const char *table = (const char *)seg.inst;
	const char *i1 = table + 1 * 1192, *i3 = table + 3 * 1192, *i17 = table + 17 * 1192;
	const BcSlave *s1 = slaves_of(seg, 1);
	ASSERT_NE(s1, nullptr);

	EXPECT_EQ(at<int32_t>(i1, 896), 41);
	EXPECT_EQ(seg.inst[1].port_idx, 41);
	EXPECT_EQ(at<int32_t>(i3, 896), -3);
	EXPECT_EQ(at<int32_t>(i1, 1084), 2);
	EXPECT_EQ(seg.inst[3].num_tavro_slaves, 1);
	EXPECT_EQ(at<int32_t>(i17, 0), 102);
	EXPECT_EQ(at<int32_t>(i17, 1160), 7);
	EXPECT_EQ(seg.inst[17].mode_on, 7);
	EXPECT_EQ(at<uint8_t>(i1, 1180), 9);
	EXPECT_EQ(seg.inst[3].tavro_slave_ReceiptTimeout, 200);  // above 127: unsigned
	EXPECT_EQ(at<int32_t>(table + 5 * 1192, 896), 5);          // default: the index

	// the slaves, in line order: 64-bit countdown, signed unfinished, MAC in the id
	EXPECT_EQ(at<uint64_t>(s1, 48), 0x100000004ull);
	EXPECT_EQ(s1[0].countdown, 0x100000004ull);
	EXPECT_EQ(s1[0].unfinished_vels, -1);
	EXPECT_EQ(at<int8_t>(s1, 40), -1);
	const uint8_t id0[8] = {0x02, 0x4a, 0x7c, 0xff, 0xfe, 0x31, 0xeb, 0x40};
	EXPECT_EQ(memcmp(s1[0].slave_bc_id.clockIdentity.id, id0, 8), 0);
	EXPECT_EQ(s1[0].veON_slave, 1);
	EXPECT_EQ(at<uint64_t>((const char *)s1 + 56, 48), 7u);
	EXPECT_EQ(s1[1].invalid, 1);
	EXPECT_EQ(s1[1].veON_slave, 0);
	EXPECT_EQ(at<uint8_t>((const char *)s1 + 56, 7), 0x77);

	// HAL: temperatures x256, the port table and alpha at byte 144 of each port
	EXPECT_EQ(seg.hdr->nports, 5);
	EXPECT_EQ(seg.hdr->temp.fpga, 26 * 256 + 128);
	EXPECT_EQ(at<int32_t>(seg.hdr, 12 + 4), -128);
	EXPECT_EQ(seg.hdr->temp.psl, 0);
	EXPECT_EQ(seg.hdr->temp.psr, 45 * 256 + 192);
	const char *ports = (const char *)ves_shm_follow_array(seg.hal, seg.hdr->ports,
							       HAL_PORT_STATE_STRIDE, 5);
	ASSERT_NE(ports, nullptr);
	for (int k = 0; k < 5; k++) {
		const char *p = ports + k * 216;
		EXPECT_EQ(at<double>(p, 144), hal_sim_port_alpha(k)) << "port " << k;
		EXPECT_EQ(at<uint32_t>(p, 140), 0u) << "port " << k;
		EXPECT_EQ(at<int32_t>(p, 0), 1) << "port " << k;
	}

	// everything the globals point to lies inside the segment
	EXPECT_NE(ves_shm_follow_array(seg.ptp, seg.glb->global_ext_data, sizeof(ve_servo_state), 1), nullptr);
	EXPECT_NE(ves_shm_follow_array(seg.ptp, seg.glb->servo, 64, 1), nullptr);
	EXPECT_NE(ves_shm_follow_array(seg.ptp, seg.glb->tikko_instances, 1192, 20), nullptr);
	EXPECT_EQ(seg.glb->nlinks, 20);
	EXPECT_EQ(seg.inst[0].num_tavro_slaves, 0);
	EXPECT_NE(seg.hal->pid, 0);
	EXPECT_NE(seg.ptp->pid, 0);
	EXPECT_NE(seg.hal->pid, seg.ptp->pid);  // one process per role
}

// "cmd" (1, position, instance) removes one slave and closes the gap.
TEST_F(SimSegments, CmdRemovesOneSlave)
{
	vorc_ch *ch = vorc_client_create(PTPD_RPC_NAME, 0);
	ASSERT_NE(ch, nullptr) << strerror(errno);
	struct {
		int cmd, pos, inst, want;
	} calls[] = {
		{1, 2, 1, -1},   // position past the count
		{1, 0, 20, -1},  // no such instance
		{1, -1, 1, -1},
		{2, 0, 1, -1},   // unknown command
		{1, 0, 1, 0},    // the first of two
		{1, 1, 1, -1},   // only one left now
	};
	for (auto &c : calls) {
		int ret = 99;
		ASSERT_EQ(vorc_call(ch, 5000, &__tavro_rpcdef_cmd, &ret, c.cmd, c.pos, c.inst), 0)
			<< strerror(errno);
		EXPECT_EQ(ret, c.want) << c.cmd << " " << c.pos << " " << c.inst;
	}
	ASSERT_EQ(seg.inst[1].num_tavro_slaves, 1);
	const BcSlave *s1 = slaves_of(seg, 1);
	ASSERT_NE(s1, nullptr);
	EXPECT_EQ(s1[0].slave_bc_id.clockIdentity.id[7], 0x77);  // the second moved down
	EXPECT_EQ(s1[0].countdown, 7u);
	EXPECT_EQ(seg.inst[3].num_tavro_slaves, 1);  // others untouched
	vorc_close(ch);
	// SIGTERM: both roles give their segments up and the parent exits 0
	int status = sim.stop();
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
	EXPECT_EQ(seg.hal->pid, 0);
	EXPECT_EQ(seg.ptp->pid, 0);
}

// Segment faults that later tests rely on: each must show in the segment the
// way a reader meets it.
struct fault_case {
	const char *name;
	std::vector<std::string> args;
	bool animate;  // run without --static and let one animation step pass
	void (*check)(ves_shm_head *hal, ves_shm_head *ptp);
};

ves_shm_head *map_any(ves_shm_name id)
{
	return ves_shm_get(id, "", 0);  // a reader that does not wait
}

const tikko_globals *globals(ves_shm_head *ptp)
{
	return (const tikko_globals *)((char *)ptp + ptp->data_off);
}

const tikko_instance *instance(ves_shm_head *ptp, int i)
{
	return (const tikko_instance *)ves_shm_follow_array(ptp, globals(ptp)->tikko_instances, 1192,
							    (uint32_t)i + 1) + i;
}

const hal_shmem_header *hal_header(ves_shm_head *hal)
{
	return (const hal_shmem_header *)((char *)hal + hal->data_off);
}

const fault_case kFaults[] = {
	{"hal_version", {"--hal-version", "9"}, false,
	 [](ves_shm_head *hal, ves_shm_head *) { EXPECT_EQ(hal->version, 9u); }},
	{"ptp_version", {"--ptp-version", "8"}, false,
	 [](ves_shm_head *, ves_shm_head *ptp) { EXPECT_EQ(ptp->version, 8u); }},
	{"hal_odd", {"--hal-odd"}, true,
	 [](ves_shm_head *hal, ves_shm_head *) {
		 EXPECT_EQ(hal->version, 8u);
		 EXPECT_EQ(hal->sequence & 1, 1u);
	 }},
	{"ptp_odd", {"--ptp-odd"}, true,
	 [](ves_shm_head *, ves_shm_head *ptp) { EXPECT_EQ(ptp->sequence & 1, 1u); }},
	{"nports_33", {"--nports", "33"}, false,
	 [](ves_shm_head *hal, ves_shm_head *) {
		 EXPECT_EQ(hal_header(hal)->nports, 33);
		 EXPECT_NE(ves_shm_follow_array(hal, hal_header(hal)->ports, 216, 33), nullptr);
	 }},
	{"nports_negative", {"--nports", "-1"}, false,
	 [](ves_shm_head *hal, ves_shm_head *) { EXPECT_EQ(hal_header(hal)->nports, -1); }},
	{"bad_ports_ptr", {"--bad-ports-ptr"}, false,
	 [](ves_shm_head *hal, ves_shm_head *) {
		 EXPECT_EQ(ves_shm_follow(hal, hal_header(hal)->ports), nullptr);
	 }},
	{"bad_servo_ptr", {"--bad-servo-ptr"}, false,
	 [](ves_shm_head *, ves_shm_head *ptp) {
		 EXPECT_EQ(ves_shm_follow(ptp, globals(ptp)->global_ext_data), nullptr);
		 EXPECT_NE(ves_shm_follow(ptp, globals(ptp)->tikko_instances), nullptr);
	 }},
	{"bad_instances_ptr", {"--bad-instances-ptr"}, false,
	 [](ves_shm_head *, ves_shm_head *ptp) {
		 EXPECT_EQ(ves_shm_follow(ptp, globals(ptp)->tikko_instances), nullptr);
	 }},
	{"few_instances", {"--instances", "5"}, false,
	 [](ves_shm_head *, ves_shm_head *ptp) {
		 EXPECT_NE(ves_shm_follow_array(ptp, globals(ptp)->tikko_instances, 1192, 5), nullptr);
		 EXPECT_EQ(ves_shm_follow_array(ptp, globals(ptp)->tikko_instances, 1192, 18), nullptr);
	 }},
	{"bad_slave_ptr", {"--bad-slave-ptr", "1"}, false,
	 [](ves_shm_head *, ves_shm_head *ptp) {
		 EXPECT_EQ(ves_shm_follow(ptp, instance(ptp, 1)->bc_slave), nullptr);
		 EXPECT_EQ(instance(ptp, 1)->num_tavro_slaves, 2);
		 EXPECT_NE(ves_shm_follow(ptp, instance(ptp, 3)->bc_slave), nullptr);
	 }},
	{"slave_overrun", {"--slave-overrun", "3"}, false,
	 [](ves_shm_head *, ves_shm_head *ptp) {
		 const tikko_instance *in = instance(ptp, 3);
		 char *first = (char *)ves_shm_follow(ptp, in->bc_slave);
		 ASSERT_NE(first, nullptr);
		 EXPECT_GT(first - (char *)ptp + (long)in->num_tavro_slaves * 56, (long)VES_SHM_MAP_SIZE);
		 EXPECT_EQ(ves_shm_follow_array(ptp, in->bc_slave, 56, (uint32_t)in->num_tavro_slaves), nullptr);
	 }},
};

// names the case in test listings instead of its bytes
void PrintTo(const fault_case &c, std::ostream *os)
{
	*os << c.name;
}

class SimFaults : public ::testing::TestWithParam<fault_case> {};

TEST_P(SimFaults, ShowInTheSegment)
{
	sim_proc sim;
	std::vector<std::string> args = GetParam().args;
	if (!GetParam().animate)
		args.push_back("--static");
	ASSERT_TRUE(sim.start(args));
	if (GetParam().animate)
		usleep(1500000);  // past the first animation step
	ves_shm_head *hal = map_any(ves_shm_hal), *ptp = map_any(ves_shm_ptp);
	ASSERT_NE(hal, nullptr);
	ASSERT_NE(ptp, nullptr);
	EXPECT_NE(hal->pid, 0);
	EXPECT_NE(ptp->pid, 0);
	GetParam().check(hal, ptp);
	ves_shm_put(hal);
	ves_shm_put(ptp);
}

INSTANTIATE_TEST_SUITE_P(Switches, SimFaults, ::testing::ValuesIn(kFaults),
			 [](const ::testing::TestParamInfo<fault_case> &i) { return std::string(i.param.name); });

}  // namespace
