// The stand-in's scenario parser: the cases where a naive reading of a line
// would publish a wrong value, and the lines it must refuse with their line
// number.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sim/scenario.h"

namespace {

// One accepted input: name labels the test, and check runs only after scn_parse returned 0 on
// text.
struct parsed_case {
	const char *name;
	const char *text;
	void (*check)(const scn_scenario &s);
};

const parsed_case kParsed[] = {
	// comments anywhere, blank lines, tabs; later lines override
	{"comments_override", "# a switch\n\n hal nports 4 # four\n\thal\tnports 0x20\n",
	 [](const scn_scenario &s) { EXPECT_EQ(s.nports, 32); }},
	{"negative_nports", "hal nports -1\n", [](const scn_scenario &s) { EXPECT_EQ(s.nports, -1); }},
	// x256 rounded, negative readings too
	{"temperatures", "temp 26.50 -0.50 0 39.999\n",
	 [](const scn_scenario &s) {
		 // 26.50 x 256 = 6784 exactly.
		 EXPECT_EQ(s.temp[0], 6784);
		 // -0.50 x 256 = -128: negative readings keep their sign.
		 EXPECT_EQ(s.temp[1], -128);
		 EXPECT_EQ(s.temp[2], 0);
		 // 39.999 x 256 = 10239.744, which rounds to 10240; truncating would give 10239.
		 EXPECT_EQ(s.temp[3], 10240);
	 }},
	// a MAC becomes the clock identity m0 m1 m2 ff fe m3 m4 m5
	{"mac_to_id", "slave 2 mac 02:4A:7c:31:eb:40\n",
	 [](const scn_scenario &s) {
		 ASSERT_EQ(s.nslaves, 1);
		 // Upper-case hex digits are accepted; ff fe sits between the third and fourth MAC bytes.
		 const uint8_t id[8] = {0x02, 0x4a, 0x7c, 0xff, 0xfe, 0x31, 0xeb, 0x40};
		 EXPECT_EQ(memcmp(s.slaves[0].id, id, 8), 0);
		 EXPECT_EQ(s.slaves[0].inst, 2);
		 EXPECT_EQ(s.slaves[0].veon, 1);  // defaults 1, 0, 0, 0
		 EXPECT_EQ(s.slaves[0].unfinished, 0);
		 EXPECT_EQ(s.slaves[0].invalid, 0);
		 EXPECT_EQ(s.slaves[0].countdown, 0u);
	 }},
	// full 64-bit countdown, signed byte, 08 is decimal not octal
	{"id_and_wide_values", "slave 1 id 00:11:22:33:44:55:66:77 unfinished -1 countdown 0x100000004 invalid 08\n",
	 [](const scn_scenario &s) {
		 // Needs more than 32 bits; a 32-bit read would keep only the 4.
		 EXPECT_EQ(s.slaves[0].countdown, 0x100000004ull);
		 EXPECT_EQ(s.slaves[0].unfinished, -1);
		 // Read as decimal 8, not rejected as a bad octal number.
		 EXPECT_EQ(s.slaves[0].invalid, 8);
		 EXPECT_EQ(s.slaves[0].id[3], 0x33);
	 }},
	{"countdown_max", "slave 1 countdown 18446744073709551615\n",
	 [](const scn_scenario &s) { EXPECT_EQ(s.slaves[0].countdown, UINT64_MAX); }},
	// instance keys; slave arrays keep line order across instances
	{"instance_keys_and_order", "inst 3 timeout 255 port_idx -7 state 116 mode_on 1\n"
	 "slave 3 mac 00:00:00:00:00:01\nslave 4 mac 00:00:00:00:00:02\nslave 3 mac 00:00:00:00:00:03\n",
	 [](const scn_scenario &s) {
		 EXPECT_EQ(s.inst[3].timeout, 255);
		 EXPECT_EQ(s.inst[3].port_idx, -7);
		 EXPECT_EQ(s.inst[3].state, 116);
		 // No line names instance 4's keys, yet its port_idx is 4 from scn_defaults.
		 EXPECT_EQ(s.inst[4].port_idx, 4);  // default: the index
		 int idx[4];
		 // Returns how many slaves belong to instance 3 and fills idx with their positions in
		 // s.slaves, in line order, skipping the instance 4 line between them.
		 ASSERT_EQ(scn_slaves_of(&s, 3, idx, 4), 2);
		 EXPECT_EQ(s.slaves[idx[0]].id[7], 1);
		 EXPECT_EQ(s.slaves[idx[1]].id[7], 3);
	 }},
};

// gtest picks up this overload, so a failing case prints its name rather than the struct's raw
// bytes.
void PrintTo(const parsed_case &c, std::ostream *os)
{
	*os << c.name;
}

class ScenarioParsed : public ::testing::TestWithParam<parsed_case> {};

TEST_P(ScenarioParsed, Values)
{
	// Static storage with scn_defaults run first, so each case parses into a fresh default
	// scenario and no value from an earlier case carries over.
	static scn_scenario s;
	scn_defaults(&s);
	char err[256] = "";
	// The origin "t" is what prefixes error messages, so a refusal reads "t:N: ..."; on failure
	// err is streamed so the message shows the parser's own text.
	ASSERT_EQ(scn_parse(&s, GetParam().text, "t", err, sizeof err), 0) << err;
	GetParam().check(s);
}

INSTANTIATE_TEST_SUITE_P(Lines, ScenarioParsed, ::testing::ValuesIn(kParsed),
			 [](const ::testing::TestParamInfo<parsed_case> &i) { return std::string(i.param.name); });

struct refused_case {
	const char *name;
	const char *text;
	const char *where;  // start of the message: origin and line
};

const refused_case kRefused[] = {
	{"unknown_keyword", "hal nports 18\nports 3\n", "t:2: "},
	{"unfinished_128", "slave 1 unfinished 128\n", "t:1: "},
	{"unfinished_minus_129", "slave 1 unfinished -129\n", "t:1: "},
	{"timeout_256", "inst 1 timeout 256\n", "t:1: "},
	{"key_without_value", "\n\ninst 1 timeout\n", "t:3: "},
	{"instance_128", "inst 128 state 6\n", "t:1: "},
	{"mac_five_bytes", "slave 1 mac 02:4a:7c:31:eb\n", "t:1: "},
	{"mac_seven_bytes", "slave 1 mac 02:4a:7c:31:eb:40:01\n", "t:1: "},
	{"id_seven_bytes", "slave 1 id 00:11:22:33:44:55:66\n", "t:1: "},
	{"countdown_negative", "slave 1 countdown -1\n", "t:1: "},
	{"countdown_65_bits", "slave 1 countdown 0x1ffffffffffffffff\n", "t:1: "},
	{"temp_three", "temp 40 41 42\n", "t:1: "},
	{"temp_garbage", "temp 40 41 42 4x\n", "t:1: "},
	{"instances_129", "instances 129\n", "t:1: "},
	{"nports_too_big", "hal nports 2147483648\n", "t:1: "},
};

void PrintTo(const refused_case &c, std::ostream *os)
{
	*os << c.name;
}

class ScenarioRefused : public ::testing::TestWithParam<refused_case> {};

TEST_P(ScenarioRefused, NamesTheLine)
{
	static scn_scenario s;
	scn_defaults(&s);
	char err[256] = "";
	EXPECT_EQ(scn_parse(&s, GetParam().text, "t", err, sizeof err), -1);
	// rfind with position 0 only matches at the start, so this checks that err begins with where.
	EXPECT_EQ(std::string(err).rfind(GetParam().where, 0), 0u) << err;
}

INSTANTIATE_TEST_SUITE_P(Lines, ScenarioRefused, ::testing::ValuesIn(kRefused),
			 [](const ::testing::TestParamInfo<refused_case> &i) { return std::string(i.param.name); });

// The shipped default scenario is a switch in service.
TEST(ScenarioDefault, LooksLikeASwitch)
{
	static scn_scenario s;
	char err[256] = "";
	ASSERT_EQ(scn_load(&s, VE_DEFAULT_SCENARIO, err, sizeof err), 0) << err;
	EXPECT_EQ(s.inst[17].state, 6);
	EXPECT_EQ(s.inst[17].mode_on, 1);
	int idx[SCN_MAX_SLAVES], ports = 0, invalid = 0;
	// Instances 1 to 16: each holds at most 3 slaves, at least 3 hold any, and exactly one slave
	// in all of them is marked invalid.
	for (int i = 1; i <= 16; i++) {
		int n = scn_slaves_of(&s, i, idx, SCN_MAX_SLAVES);
		EXPECT_LE(n, 3);
		ports += n > 0;
		for (int k = 0; k < n && k < SCN_MAX_SLAVES; k++)
			invalid += s.slaves[idx[k]].invalid != 0;
	}
	EXPECT_GE(ports, 3);
	EXPECT_EQ(invalid, 1);
	for (int t : s.temp) {
		// The x256 encoding puts 40..50 degrees at 10240..12800.
		EXPECT_GE(t, 40 * 256);
		EXPECT_LE(t, 50 * 256);
	}
}

}  // namespace
