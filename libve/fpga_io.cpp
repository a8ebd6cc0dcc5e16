// The FPGA register window, mapped once through the physical-memory device.
#include <libve/pio.h>

#include <libve/ves-msg.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

volatile uint8_t *_fpga_base_virt;

const char *shw_fpga_dev(void)
{
	const char *dev = getenv("VES_FPGA_DEV");
	return dev && *dev ? dev : "/dev/mem";
}

int shw_fpga_mmap_init(void)
{
	ves_msg_info("Initializing FPGA memory mapping.\n");

	const char *dev = shw_fpga_dev();
	// O_SYNC: with /dev/mem this makes the mapping uncached, as registers need
	int fd = open(dev, O_RDWR | O_SYNC);
	if (fd < 0) {
		perror(dev);
		return -1;
	}

	void *base = mmap(nullptr, FPGA_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
			  static_cast<off_t>(FPGA_BASE_ADDR));
	_fpga_base_virt = static_cast<volatile uint8_t *>(base);
	// the mapping holds its own reference to the device
	int saved_errno = errno;
	close(fd);
	errno = saved_errno;

	if (base == MAP_FAILED) {
		perror("mmap()");
		return -1;
	}
	ves_msg_info("FPGA virtual base = %p\n", base);
	return 0;
}
