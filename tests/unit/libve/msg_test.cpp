// Message log: threshold from the environment and -q/-v, line layouts,
// destinations, and the SIGUSR1/SIGUSR2 steps. The log's state is
// process-wide, so every case runs in a fresh child.
#include <libve/ves-msg.h>

#include "child.h"
#include "ve_test.h"
#include "pattern.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// ves_msg_init over "prog" followed by args, with VES_MSG_LEVEL set to env
// (unset when null). The argument vector lives as long as the child.
void init_log(const char *env, std::vector<std::string> args)
{
	if (env)
		setenv("VES_MSG_LEVEL", env, 1);
	else
		unsetenv("VES_MSG_LEVEL");
	static std::vector<std::string> store;
	static std::vector<char *> argv;
	store = std::move(args);
	store.insert(store.begin(), "prog");
	argv.clear();
	for (auto &s : store)
		argv.push_back(&s[0]);
	argv.push_back(nullptr);
	ves_msg_init(static_cast<int>(store.size()), argv.data());
}

struct threshold_case {
	const char *env;
	std::vector<std::string> args;
	int level;
};

TEST(MsgLog, ThresholdFromEnvironmentAndArguments)
{
	const threshold_case cases[] = {
		{nullptr, {}, 4},
		{"0", {}, 4},
		{"verbose", {}, 4},
		{"  6", {}, 6},
		{"2", {}, 3},
		{"5", {}, 6},
		{"100", {}, 7},
		{"99999999999999999999", {}, 7},
		{"-3", {}, 1},
		{nullptr, {"-v"}, 6},
		{nullptr, {"-v", "-v"}, 7},
		{nullptr, {"-v", "-v", "-v"}, 7},
		{nullptr, {"-q"}, 3},
		{nullptr, {"-q", "-q"}, 1},
		{nullptr, {"-q", "-q", "-q", "-v"}, 3},
		{nullptr, {"-v", "-q"}, 4},
		// counted wherever they stand, also as another option's value
		{nullptr, {"-cl", "-v", "x", "-v"}, 7},
		// only exact words count
		{nullptr, {"-vv", "-q1", "v"}, 4},
		{"100", {"-q"}, 6},
		{"-3", {"-v"}, 3},
	};
	for (const auto &c : cases) {
		child_result r = run_child([&] {
			init_log(c.env, c.args);
			return ves_msg_level;
		});
		std::string args;
		for (auto &a : c.args)
			args += a + " ";
		EXPECT_EQ(r.status, c.level) << "VES_MSG_LEVEL=" << (c.env ? c.env : "(unset)")
					     << " args: " << args;
	}
}

TEST(MsgLog, ProgramNameIsNeverScanned)
{
	child_result r = run_child([] {
		unsetenv("VES_MSG_LEVEL");
		char name[] = "-v";
		char *argv[] = {name, nullptr};
		ves_msg_init(1, argv);
		return ves_msg_level;
	});
	EXPECT_EQ(r.status, 4);

	// an empty argument vector keeps the "<pid-N>" name
	r = run_child([] {
		char *argv[] = {nullptr};
		ves_msg_init(0, argv);
		__ves_msg(3, "f", 1, "x\n");
		return 0;
	});
	EXPECT_TRUE(pattern_match(r.err, "<pid-#>: Error: x\n")) << r.err;
}

TEST(MsgLog, LineLayoutPerLevel)
{
	const struct {
		int level;
		const char *out;
	} cases[] = {
		{0, "prog: text 42\n"},
		{1, "prog: text 42\n"},
		{2, "prog: text 42\n"},
		{3, "prog: Error: text 42\n"},
		{4, "prog: Warning: text 42\n"},
		{5, "prog: text 42\n"},
		{6, "prog: fn:321: text 42\n"},
		{7, "prog: fn:321: text 42\n"},
	};
	for (const auto &c : cases) {
		child_result r = run_child([&] {
			init_log(nullptr, {"-v", "-v"});
			__ves_msg(c.level, "fn", 321, "text %d\n", 42);
			return 0;
		});
		EXPECT_EQ(r.err, c.out) << "level " << c.level;
	}
}

int shorthand_line;
void log_through_shorthand(void)
{
	shorthand_line = __LINE__ + 1;
	ves_msg_info("%s|%5.1f|%c\n", "s", 2.25, 'c');
}

TEST(MsgLog, ShorthandPassesCallerAndFormats)
{
	child_result r = run_child([] {
		init_log("6", {});
		log_through_shorthand();
		ves_msg_debug("dropped\n");
		fprintf(stderr, "%d", shorthand_line);
		return 0;
	});
	size_t nl = r.err.rfind('\n');
	ASSERT_NE(nl, std::string::npos);
	std::string line = r.err.substr(nl + 1);
	EXPECT_EQ(r.err.substr(0, nl + 1),
		  "prog: log_through_shorthand:" + line + ": s|  2.2|c\n");
}

TEST(MsgLog, ThresholdFiltersInBothDirections)
{
	child_result r = run_child([] {
		init_log(nullptr, {});
		__ves_msg(3, "f", 1, "e\n");
		__ves_msg(4, "f", 1, "w\n");
		__ves_msg(5, "f", 1, "n\n");
		__ves_msg(6, "f", 1, "i\n");
		ves_msg_level = 1;  // set directly: takes effect at once
		__ves_msg(3, "f", 1, "e2\n");
		__ves_msg(1, "f", 1, "a\n");
		return 0;
	});
	EXPECT_EQ(r.err, "prog: Error: e\nprog: Warning: w\nprog: a\n");
}

TEST(MsgLog, BeforeInitGoesToStderrWithPidName)
{
	pid_t child_pid = 0;
	int fds[2];
	ASSERT_EQ(pipe(fds), 0);
	child_result r = run_child([&] {
		close(fds[0]);
		__ves_msg(6, "f", 1, "dropped\n");
		__ves_msg(3, "f", 1, "first %s\n", "one");
		__ves_msg(4, "f", 1, "second\n");
		pid_t me = getpid();
		return write(fds[1], &me, sizeof me) == sizeof me ? 0 : 1;
	});
	close(fds[1]);
	ASSERT_EQ(read(fds[0], &child_pid, sizeof child_pid), (ssize_t)sizeof child_pid);
	close(fds[0]);
	std::string name = "<pid-" + std::to_string(child_pid) + ">";
	EXPECT_EQ(r.err, name + ": Error: first one\n" + name + ": Warning: second\n");
}

TEST(MsgLog, LongMessageComesOutWhole)
{
	std::string text(5000, 'x');
	child_result r = run_child([&] {
		init_log(nullptr, {});
		__ves_msg(3, "f", 1, "%s|%d\n", text.c_str(), 7);
		return 0;
	});
	EXPECT_EQ(r.err, "prog: Error: " + text + "|7\n");
}

TEST(MsgLog, DestinationsFileFilenameAndReset)
{
	std::string dir = testing::TempDir();
	std::string path = dir + "/ves-msg-" + std::to_string(getpid()) + ".log";
	child_result r = run_child([&] {
		init_log(nullptr, {});
		FILE *f = tmpfile();
		ves_msg_file(f);
		__ves_msg(3, "f", 1, "to stream\n");
		// a missing directory: nothing changes, nothing is said
		ves_msg_filename((dir + "/no-such-dir/x.log").c_str());
		__ves_msg(3, "f", 1, "still stream\n");
		if (ve_test_read_stream(f) != "prog: Error: to stream\nprog: Error: still stream\n")
			return 1;
		// appending keeps what the file held
		FILE *pre = fopen(path.c_str(), "w");
		fputs("old\n", pre);
		fclose(pre);
		ves_msg_filename(path.c_str());
		__ves_msg(4, "f", 1, "to file\n");
		// init goes back to stderr whatever was chosen
		init_log(nullptr, {});
		__ves_msg(3, "f", 1, "to stderr\n");
		return 0;
	});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, "prog: Error: to stderr\n");
	FILE *f = fopen(path.c_str(), "r");
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(ve_test_read_stream(f), "old\nprog: Warning: to file\n");
	fclose(f);
	unlink(path.c_str());
}

const char *const CONFIRMATION = "prog: ves_msg_sighandler:#: pos: #, level #";

// "pos/level " of each confirmation line in out; "?" for any other line
std::string confirmations(const std::string &out)
{
	std::string got;
	size_t start = 0;
	for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1) {
		std::vector<std::string> f;
		if (pattern_match(out.substr(start, nl - start), CONFIRMATION, &f))
			got += f[1] + "/" + f[2] + " ";
		else
			got += "? ";
	}
	if (start != out.size())
		got += "(unterminated)";
	return got;
}

TEST(MsgLog, SignalsStepVerbosityAndConfirm)
{
	const struct {
		std::vector<std::string> args;
		std::vector<int> sigs;
		int level;
		const char *confirmations;  // "pos/level " for each line printed
	} cases[] = {
		{{}, {SIGUSR1}, 6, "3/6 "},
		{{"-v", "-v"}, {SIGUSR1}, 7, "4/7 "},
		{{}, {SIGUSR2}, 3, ""},
		{{"-q", "-q"}, {SIGUSR2, SIGUSR2}, 1, ""},
		{{}, {SIGUSR1, SIGUSR1, SIGUSR1, SIGUSR2, SIGUSR2, SIGUSR2}, 3, "3/6 4/7 4/7 3/6 "},
		{{"-q", "-q"}, {SIGUSR1, SIGUSR1, SIGUSR1, SIGUSR1}, 7, "3/6 4/7 "},
	};
	for (const auto &c : cases) {
		child_result r = run_child([&] {
			init_log(nullptr, c.args);
			for (int s : c.sigs)
				raise(s);
			return ves_msg_level;
		});
		EXPECT_EQ(r.status, c.level);
		EXPECT_EQ(confirmations(r.err), c.confirmations) << r.err;
	}
}

TEST(MsgLog, ConfirmationFollowsDestinationAndLevelSetDirectly)
{
	child_result r = run_child([] {
		init_log(nullptr, {"-v"});
		FILE *f = tmpfile();
		ves_msg_file(f);
		// the position stays 3: the next step starts there, not at 1
		ves_msg_level = 1;
		raise(SIGUSR1);
		std::string s = ve_test_read_stream(f);
		fputs(s.c_str(), stderr);
		return ves_msg_level;
	});
	EXPECT_EQ(r.status, 7);
	EXPECT_EQ(confirmations(r.err), "4/7 ") << r.err;
}

TEST(MsgLog, HandlerRestartsInterruptedCalls)
{
	int ready[2], data[2];
	ASSERT_EQ(pipe(ready), 0);
	ASSERT_EQ(pipe(data), 0);
	pid_t pid = start_child([&] {
		init_log(nullptr, {"-q"});
		char c = 0;
		if (write(ready[1], &c, 1) != 1)
			return 2;
		// blocked here while the signals arrive; SA_RESTART resumes it
		ssize_t n = read(data[0], &c, 1);
		return n == 1 && c == 'x' ? 0 : 1;
	});
	char c;
	ASSERT_EQ(read(ready[0], &c, 1), 1);
	usleep(100000);
	kill(pid, SIGUSR2);
	kill(pid, SIGUSR1);
	usleep(100000);
	ASSERT_EQ(write(data[1], "x", 1), 1);
	EXPECT_EQ(wait_child(pid), 0);
	for (int fd : {ready[0], ready[1], data[0], data[1]})
		close(fd);
}

// Messages and confirmations arriving at random points must still come out
// as whole lines: the handler never splits an interrupted message.
TEST(MsgLog, ConfirmationsNeverSplitMessages)
{
	FILE *out = tmpfile();
	ASSERT_NE(out, nullptr);
	int ready[2];
	ASSERT_EQ(pipe(ready), 0);
	constexpr int N = 20000;
	pid_t pid = start_child([&] {
		init_log(nullptr, {"-v", "-v"});
		// unbuffered like stderr: each stdio write is a system call
		setvbuf(out, nullptr, _IONBF, 0);
		ves_msg_file(out);
		char c = 0;
		if (write(ready[1], &c, 1) != 1)
			return 2;
		for (int i = 0; i < N; i++)
			__ves_msg(3, "f", 1, "message %d with some text after it to widen the window\n", i);
		return 0;
	});
	char c;
	ASSERT_EQ(read(ready[0], &c, 1), 1);
	int sent = 0, status = -1;
	while (waitpid(pid, &status, WNOHANG) == 0) {
		// the threshold stays at 7 and every step prints its confirmation
		// (steps down could pile up, as pending signals merge, and silence
		// the messages)
		kill(pid, SIGUSR1);
		sent++;
		usleep(200);
	}
	close(ready[0]);
	close(ready[1]);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
	std::string all = ve_test_read_stream(out);
	fclose(out);

	const char *msg_pat = "prog: Error: message # with some text after it to widen the window";
	int messages = 0, confirmed = 0, bad = 0;
	size_t start = 0;
	for (size_t nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1) {
		std::string line = all.substr(start, nl - start);
		std::vector<std::string> f;
		if (pattern_match(line, msg_pat))
			messages++;
		else if (pattern_match(line, CONFIRMATION, &f) &&
			 f[1] == "4" && f[2] == "7")
			confirmed++;
		else if (bad++ < 3)
			ADD_FAILURE() << "garbled line: " << line;
	}
	EXPECT_EQ(start, all.size()) << "output ends inside a line";
	EXPECT_EQ(bad, 0);
	EXPECT_EQ(messages, N);
	RecordProperty("signals", sent);
	RecordProperty("confirmations", confirmed);
}

}  // namespace
