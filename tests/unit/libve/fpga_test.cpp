// FPGA window over a stand-in device file: a sparse file as long as the
// physical window's end maps like the real device; a missing device or one
// that cannot be mapped fails with one perror line. Each case runs in a
// child, since the window and the log are process-wide.
#include <libve/pio.h>
#include <libve/ves-msg.h>

#include "child.h"
#include "pattern.h"
#include "ve_test.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void init_log(const char *arg)
{
	unsetenv("VES_MSG_LEVEL");
	static char name[] = "prog";
	static char opt[8];
	strncpy(opt, arg ? arg : "", sizeof opt - 1);
	char *argv[] = {name, opt, nullptr};
	ves_msg_init(arg ? 2 : 1, argv);
}

class FpgaWindow : public testing::Test {
protected:
	void SetUp() override
	{
		ve_test_private_dir();
		dev = getenv("VES_FPGA_DEV");
		unlink(dev.c_str());
	}
	void TearDown() override { unlink(dev.c_str()); }

	void make_sparse_device()
	{
		int fd = open(dev.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
		ASSERT_GE(fd, 0);
		ASSERT_EQ(ftruncate(fd, FPGA_BASE_ADDR + FPGA_SIZE), 0);
		close(fd);
	}

	std::string dev;
};

TEST_F(FpgaWindow, DevicePathFromEnvironment)
{
	child_result r = run_child([] {
		unsetenv("VES_FPGA_DEV");
		if (strcmp(shw_fpga_dev(), "/dev/mem") != 0)
			return 1;
		setenv("VES_FPGA_DEV", "/x/y", 1);
		return strcmp(shw_fpga_dev(), "/x/y") != 0 ? 2 : 0;
	});
	EXPECT_EQ(r.status, 0);
}

TEST_F(FpgaWindow, MapsSparseDeviceAndStoresReachIt)
{
	make_sparse_device();
	for (const char *arg : {(const char *)nullptr, "-v"}) {
		child_result r = run_child([&] {
			init_log(arg);
			if (shw_fpga_mmap_init() != 0)
				return 1;
			if (!_fpga_base_virt || _fpga_base_virt == MAP_FAILED)
				return 2;
			_fpga_base_virt[0x1234] = 0xa5;
			_fpga_base_virt[FPGA_SIZE - 1] = 0x5a;
			fprintf(stderr, "base=%p\n", (void *)_fpga_base_virt);
			return 0;
		});
		ASSERT_EQ(r.status, 0) << r.err;

		std::vector<std::string> f;
		if (!arg) {
			// nothing at the default threshold
			EXPECT_TRUE(pattern_match(r.err, "base=*\n")) << r.err;
		} else {
			ASSERT_TRUE(pattern_match(r.err,
						  "prog: shw_fpga_mmap_init:#: Initializing FPGA memory mapping.\n"
						  "prog: shw_fpga_mmap_init:#: FPGA virtual base = *\n"
						  "base=*\n",
						  &f))
				<< r.err;
			EXPECT_LT(std::stoi(f[0]), std::stoi(f[1]));
			EXPECT_EQ(f[2], f[3]) << "the logged base is the window's address";
		}

		// MAP_SHARED at the window's physical offset: the stores are in the file
		int fd = open(dev.c_str(), O_RDONLY);
		ASSERT_GE(fd, 0);
		unsigned char b[2] = {0, 0};
		EXPECT_EQ(pread(fd, &b[0], 1, FPGA_BASE_ADDR + 0x1234), 1);
		EXPECT_EQ(pread(fd, &b[1], 1, FPGA_BASE_ADDR + FPGA_SIZE - 1), 1);
		close(fd);
		EXPECT_EQ(b[0], 0xa5);
		EXPECT_EQ(b[1], 0x5a);
		make_sparse_device();
	}
}

TEST_F(FpgaWindow, FailuresPrintOnePerrorLine)
{
	const struct {
		const char *what;
		bool fifo;  // a FIFO opens read-write but cannot be mapped
		const char *prefix;
		int err;
		bool map_failed;
	} cases[] = {
		{"missing device", false, nullptr, ENOENT, false},
		{"unmappable device", true, "mmap()", ENODEV, true},
	};
	for (const auto &c : cases) {
		if (c.fifo) {
			ASSERT_EQ(mkfifo(dev.c_str(), 0600), 0);
		}
		child_result r = run_child([&] {
			init_log("-v");
			if (shw_fpga_mmap_init() != -1)
				return 1;
			if (c.map_failed ? _fpga_base_virt != MAP_FAILED : _fpga_base_virt != nullptr)
				return 2;
			return 0;
		});
		EXPECT_EQ(r.status, 0) << c.what;
		size_t nl = r.err.find('\n');
		ASSERT_NE(nl, std::string::npos) << c.what;
		EXPECT_TRUE(pattern_match(r.err.substr(0, nl + 1),
					  "prog: shw_fpga_mmap_init:#: Initializing FPGA memory mapping.\n"))
			<< r.err;
		EXPECT_EQ(r.err.substr(nl + 1), std::string(c.prefix ? c.prefix : dev.c_str()) + ": " +
							 strerror(c.err) + "\n")
			<< c.what;
		unlink(dev.c_str());
	}
}

}  // namespace
