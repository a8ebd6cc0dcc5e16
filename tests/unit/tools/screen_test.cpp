// The status screen against a PTP segment fabricated in this process with
// the library's writer operations, output captured from stdout.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "capture.h"
#include "tavro_mon.h"
#include "term.h"
#include "ve_test.h"

namespace {
constexpr int SLAVE_ROOM = 8;  // records allocated behind each instance

const std::string RED = "\e[01;31m", GREEN = "\e[01;32m", BLUE = "\e[01;34m",
		  WHITE = "\e[01;37m", FAINT = "\e[02;37m";

struct SlaveFields {
	uint8_t id[8];
	int32_t veon;
	int8_t unfinished;
	int32_t invalid;
	uint64_t countdown;
};

class ScreenTest : public ::testing::Test {
protected:
	static ves_shm_head *seg;
	static tikko_instance *table;
	static BcSlave *arrays[TIKKO_N_INSTANCES_READ];
	ves_shm_head hal{};  // only its pid is looked at

	static void SetUpTestSuite()
	{
		ve_test_private_dir();
		if (isatty(0) && !freopen("/dev/null", "r", stdin))
			abort();  // keep a developer's terminal out of raw mode
		seg = ves_shm_get(ves_shm_ptp, "screen-test", VES_SHM_WRITE);
		ASSERT_NE(seg, nullptr);
		ves_shm_alloc(seg, sizeof(tikko_globals));
		table = (tikko_instance *)ves_shm_alloc(seg, TIKKO_INSTANCE_STRIDE *
								     TIKKO_N_INSTANCES_READ);
		ASSERT_NE(table, nullptr);
		for (int i = 0; i < TIKKO_N_INSTANCES_READ; i++) {
			arrays[i] = (BcSlave *)ves_shm_alloc(seg, TIKKO_BC_SLAVE_STRIDE * SLAVE_ROOM);
			ASSERT_NE(arrays[i], nullptr);
		}
		seg->version = TIKKO_SHMEM_VERSION;
		ves_shm_write(seg, VES_SHM_WRITE_END);
		tikko_head = seg;
		term_init(1);
	}

	void SetUp() override
	{
		for (int i = 0; i < TIKKO_N_INSTANCES_READ; i++) {
			memset(&table[i], 0, sizeof table[i]);
			table[i].port_idx = i;
			table[i].tavro_slave_ReceiptTimeout = 5;
			table[i].bc_slave = ves_shm_wptr(seg, arrays[i]);
		}
		table[TIKKO_BC_INSTANCE].state = TIKKO_STATE_MASTER;
		table[TIKKO_BC_INSTANCE].mode_on = 1;
		last = 0;
		hal.pid = 0;
		hal_head = &hal;
	}

	static void set_slaves(int inst, std::initializer_list<SlaveFields> slaves)
	{
		int n = 0;
		for (const SlaveFields &s : slaves) {
			BcSlave *b = &arrays[inst][n++];
			memset(b, 0, sizeof *b);
			memcpy(b->slave_bc_id.clockIdentity.id, s.id, 8);
			b->veON_slave = s.veon;
			b->unfinished_vels = s.unfinished;
			b->invalid = s.invalid;
			b->countdown = s.countdown;
		}
		table[inst].num_tavro_slaves = n;
	}

	static SlaveFields plain(uint64_t countdown)
	{
		return {{0x02, 0x4a, 0x7c, 0xff, 0xfe, 0x31, 0xeb, 0x40}, 1, 0, 0, countdown};
	}
};
ves_shm_head *ScreenTest::seg;
tikko_instance *ScreenTest::table;
BcSlave *ScreenTest::arrays[TIKKO_N_INSTANCES_READ];

// What the broadcast-link block shows as the state.
TEST_F(ScreenTest, BroadcastStateName)
{
	struct Case {
		int32_t state, mode_on, inst1_slaves;
		const char *shown;
	} cases[] = {
		{6, 0, 1, "VE_M_LOCK "},  // Master, broadcast mode off, slaves on port 1
		{6, 0, 0, "Master    "},
		{6, 1, 1, "Master    "},
		{9, 0, 1, "Slave     "},
		{104, 1, 0, "VE_CALIBRATION"},
		{116, 1, 0, "VE_CAL8 "},
		{0, 1, 0, "state 0"},  // states without a name print their number
		{42, 1, 0, "state 42"},
		{117, 1, 0, "state 117"},
		{-1, 1, 0, "state -1"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.shown);
		table[TIKKO_BC_INSTANCE].state = c.state;
		table[TIKKO_BC_INSTANCE].mode_on = c.mode_on;
		table[1].num_tavro_slaves = c.inst1_slaves;
		table[1].bc_slave = 0;  // never read by this block
		std::string out = capture_stdout([] { print_BClink_veState(table); });
		EXPECT_EQ(out.substr(0, out.find("\nVE active")),
			  WHITE + "The Ve state of the broadcast link FSM is: " + GREEN + c.shown +
				  WHITE);
	}
}

// The link counts as active once the accumulated mode_on reaches the total
// of ports 1..16 (port 0 is not counted); a total of 0 is never active.
TEST_F(ScreenTest, ActiveAccumulatesOverScreens)
{
	const std::string off = RED + " OFF " + WHITE + "\nTotal number of Tavro slaves:" + BLUE +
				" 3 \n\n";
	const std::string on = GREEN + " ON" + WHITE + "\nTotal number of Tavro slaves:" + BLUE +
			       " 3 \n\n";
	set_slaves(0, {plain(0), plain(0)});
	set_slaves(2, {plain(0)});
	set_slaves(16, {plain(0), plain(0)});
	const std::string expected[] = {off, off, on, on};
	for (const std::string &e : expected) {
		std::string out = capture_stdout([] { print_BClink_veState(table); });
		const std::string head = "\nVE active : ";
		EXPECT_EQ(out.substr(out.find(head) + head.size()), e);
	}
	EXPECT_EQ(last, 3);

	// total drops to 0: OFF and a faint zero, whatever last holds
	table[2].num_tavro_slaves = 0;
	table[16].num_tavro_slaves = 0;
	std::string out = capture_stdout([] { print_BClink_veState(table); });
	EXPECT_NE(out.find(RED + " OFF " + WHITE + "\nTotal number of Tavro slaves:" + FAINT +
			   " 0 \n\n"),
		  std::string::npos);
	EXPECT_EQ(last, 0);
}

// One port's slave lines, byte for byte, with T = 5.
TEST_F(ScreenTest, SlaveLines)
{
	const uint8_t mac_id[8] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
	struct Case {
		SlaveFields fields;
		const char *state;  // "ON" or "OFF"
		std::string rest;   // from the validity on
	} cases[] = {
		{plain(4), "ON", GREEN + "VALID " + WHITE + "(Unfinished VELS = 0/4)"},
		{plain(3), "ON", GREEN + "VALID " + WHITE + "(Unfinished VELS = 0/4)"},
		{plain(5), "OFF", GREEN + "VALID " + WHITE + "(Unfinished VELS = 0/4)"},
		{plain(2), "OFF", GREEN + "VALID " + WHITE + "(Unfinished VELS = 0/4)"},
		// 4 in the low word, 1 in the high word is not 4
		{plain(0x100000004ull), "OFF", GREEN + "VALID " + WHITE + "(Unfinished VELS = 0/4)"},
		{{{0}, 0, 0, 0, 4}, "OFF", GREEN + "VALID " + WHITE + "(Unfinished VELS = 0/4)"},
		{{{0}, 1, 1, 0, 4}, "OFF", GREEN + "VALID " + WHITE + "(Unfinished VELS = 1/4)"},
		{{{0}, 1, -1, 1, 4}, "OFF",
		 RED + "  INVALID " + WHITE + "(Unfinished VELS = " + RED + "4294967295/4" + WHITE + ")"},
		{{{0}, 1, 0, 7, 3}, "ON",
		 RED + "  INVALID " + WHITE + "(Unfinished VELS = " + RED + "0/4" + WHITE + ")"},
	};
	memcpy(cases[0].fields.id, mac_id, 8);
	std::string expected = GREEN + "\t\t9 slaves detected  \n";
	const char *macs[] = {"00:11:22:55:66:77", "02:4a:7c:31:eb:40", "02:4a:7c:31:eb:40",
			      "02:4a:7c:31:eb:40", "02:4a:7c:31:eb:40", "00:00:00:00:00:00",
			      "00:00:00:00:00:00", "00:00:00:00:00:00", "00:00:00:00:00:00"};
	const char *countdowns[] = {"4", "3", "5", "2", "4294967300", "4", "4", "4", "3"};
	for (int i = 0; i < 9; i++) {
		const Case &c = cases[i];
		BcSlave *b = &arrays[5][i];
		memset(b, 0, sizeof *b);
		memcpy(b->slave_bc_id.clockIdentity.id, c.fields.id, 8);
		b->veON_slave = c.fields.veon;
		b->unfinished_vels = c.fields.unfinished;
		b->invalid = c.fields.invalid;
		b->countdown = c.fields.countdown;
		expected += BLUE + "  Slave  " + std::to_string(i) + "  " +
			    (std::string(c.state) == "ON" ? GREEN + " (VE ON)  " : RED + " (VE OFF) ") +
			    WHITE + "-  " + c.rest + WHITE + " -  MAC: " + macs[i] + "  -" + WHITE +
			    "  Timeout: " + countdowns[i] + "\n";
	}
	table[5].num_tavro_slaves = 9;
	DEFAULT_TAVRO_SLAVE_RECEPTION_TIMEOUT_MON = 5;
	std::string out = capture_stdout([&] { print_tavro_slaves(&table[5], arrays[5]); });
	EXPECT_EQ(out, expected);
}

// T below 2: T-1 and T-2 are negative and compare sign-extended.
TEST_F(ScreenTest, SlaveOnWithTinyTimeout)
{
	struct Case {
		int T;
		uint64_t countdown;
		bool on;
	} cases[] = {
		{1, 0, true}, {1, ~0ull, true}, {1, 0xffffffffull, false},
		{0, ~0ull, true}, {0, ~0ull - 1, true}, {0, 0, false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << "T=" << c.T << " countdown=" << c.countdown);
		set_slaves(3, {plain(c.countdown)});
		DEFAULT_TAVRO_SLAVE_RECEPTION_TIMEOUT_MON = c.T;
		std::string out = capture_stdout([] { print_tavro_slaves(&table[3], arrays[3]); });
		EXPECT_EQ(out.find("(VE ON)") != std::string::npos, c.on);
	}
}

// The whole screen: port labels from port_idx, T taken from each port, the
// red lines for ports without slaves or with an unreadable table, and the
// temperatures only while the HAL writer is alive.
TEST_F(ScreenTest, PortsAndTemperatures)
{
	table[3].port_idx = 33;
	table[3].tavro_slave_ReceiptTimeout = 10;
	set_slaves(3, {plain(9)});  // ON only with this port's own T
	table[4].num_tavro_slaves = -2;
	set_slaves(6, {plain(4)});
	table[6].bc_slave = 0x10;  // outside the writer's window
	set_slaves(7, {plain(4)});
	table[7].num_tavro_slaves = 100000;  // would run past the segment
	temp_sensors_local = {26 * 256 + 128, -128, 0, 45 * 256 + 64};

	hal.pid = getpid();
	std::string out = capture_stdout([] { print_tavro_ports(table); });
	EXPECT_EQ(out.rfind(BLUE + "\n\nTavro slaves status v2.0  [q = quit]: \n", 0), 0u);
	EXPECT_NE(out.find(WHITE + "ve0 :\t" + RED + "No Tavro slaves detected\n"), std::string::npos);
	EXPECT_NE(out.find(WHITE + "ve33 :\t" + GREEN + "\t\t1 slaves detected  \n" + BLUE +
			   "  Slave  0  " + GREEN + " (VE ON)  "),
		  std::string::npos);
	EXPECT_NE(out.find(WHITE + "ve4 :\t" + RED + "No Tavro slaves detected\n"), std::string::npos);
	EXPECT_NE(out.find(WHITE + "ve6 :\t" + RED + "Tavro slave table unreadable\n" + WHITE + "ve7 :\t" +
			   RED + "Tavro slave table unreadable\n" + WHITE + "ve8 :\t"),
		  std::string::npos);
	EXPECT_NE(out.find(WHITE + "ve16 :\t"), std::string::npos);
	EXPECT_EQ(out.find("ve17 :"), std::string::npos);
	const std::string temps = BLUE + "\nBC Switch temperatures:\n" + FAINT + "FPGA: " + WHITE +
				  "26.50 " + FAINT + "PLL: " + WHITE + "-0.50 " + FAINT + "PSL: " +
				  WHITE + "0.00 " + FAINT + "PSR: " + WHITE + "45.25\n";
	ASSERT_GE(out.size(), temps.size());
	EXPECT_EQ(out.substr(out.size() - temps.size()), temps);

	for (pid_t gone : {0, -1}) {
		hal.pid = gone;
		out = capture_stdout([] { print_tavro_ports(table); });
		EXPECT_EQ(out.find("temperatures"), std::string::npos) << "pid " << gone;
	}
}
}  // namespace
