// The terminal layer: colour sequences, and the keyboard over a pipe.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>

#include "capture.h"
#include "term.h"

namespace {
// Standard input is never a terminal here, so term_init only sets colour.
void detach_keyboard()
{
	if (isatty(0) && !freopen("/dev/null", "r", stdin))
		abort();
}

TEST(Term, ColourSequences)
{
	detach_keyboard();
	struct Case {
		int usecolor, code;
		const char *text;
		const char *expected;
	} cases[] = {
		{1, 1, "x", "\e[01;31mx"},   {1, 2, "x", "\e[01;32mx"},
		{1, 4, "x", "\e[01;34mx"},   {1, 7, "x", "\e[01;37mx"},
		{1, 0x87, "x", "\e[02;37mx"},
		{1, 0x104, "x", "\e[01;34mx"},  // bits above 0x80 are ignored
		{1, 0x7f, "x", "\e[01;3127mx"}, {1, 0x8c, "x", "\e[02;312mx"},
		{1, 7, "100%%", "\e[01;37m100%"},
		{1, 1, "", "\e[01;31m"},     // an empty format only switches colour
		{1, 1, "a\e[32mb", "\e[01;31ma\e[32mb"},
		{0, 1, "x", "x"},            {0, 0x87, "", ""},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << "usecolor " << c.usecolor << " code " << c.code);
		term_init(c.usecolor);
		EXPECT_EQ(capture_stdout([&] { term_cprintf(c.code, c.text); }), c.expected);
	}
	term_init(1);
	EXPECT_EQ(capture_stdout([] { term_cprintf(4, "%i-%s|%5.2f", -3, "ab", 1.5); }),
		  "\e[01;34m-3-ab| 1.50");
	EXPECT_EQ(capture_stdout([] { term_pcprintf(3, 14, 0x87, "t"); }), "\e[3;14f\e[02;37mt");
	EXPECT_EQ(capture_stdout([] { term_clear(); }), "\e[2J\e[1;1H");
	EXPECT_EQ(capture_stdout([] { term_restore(); term_restore(); }), "\e[0m\e[0m");
	term_init(0);
	EXPECT_EQ(capture_stdout([] { term_pcprintf(1, 2, 1, "t"); }), "\e[1;2ft");
	EXPECT_EQ(capture_stdout([] { term_restore(); }), "");
}

class TermInput : public ::testing::Test {
protected:
	int saved = -1, wr = -1;
	void SetUp() override
	{
		int p[2];
		ASSERT_EQ(pipe(p), 0);
		saved = dup(0);
		dup2(p[0], 0);
		close(p[0]);
		wr = p[1];
	}
	void TearDown() override
	{
		if (wr >= 0)
			close(wr);
		dup2(saved, 0);
		close(saved);
	}
};

TEST_F(TermInput, BytesThenEndOfInput)
{
	EXPECT_EQ(term_poll(20), 0);  // nothing yet: time-out
	ASSERT_EQ(write(wr, "q\xff", 2), 2);
	EXPECT_EQ(term_poll(0), 1);
	EXPECT_EQ(term_get(), 'q');
	EXPECT_EQ(term_get(), 0xff);  // bytes come back as 0..255
	close(wr);
	wr = -1;
	EXPECT_EQ(term_poll(1000), 1);  // end of input wakes the wait at once
	EXPECT_EQ(term_get(), -1);
}

TEST_F(TermInput, ByteThreeEndsTheProcessWithStatusZero)
{
	ASSERT_EQ(write(wr, "\x03", 1), 1);
	EXPECT_EXIT(term_get(), ::testing::ExitedWithCode(0), "");
}
}  // namespace
