// Entry point of tavro_mon: start-up in its fixed order, then exactly one
// command chosen by the argument vector. The help also needs the whole
// start-up to succeed first.
#include "tavro_mon.h"

#include <cstdlib>
#include <cstring>

#include <libve/pio.h>
#include <libve/ves-msg.h>

#include "term.h"

int main(int argc, char *argv[])
{
	// Started with an empty argument vector: behave as "tavro_mon" with no
	// argument rather than read past the vector's end.
	static char default_name[] = "tavro_mon";
	static char *default_argv[] = {default_name, nullptr};
	if (argc < 1 || !argv[0]) {
		argc = 1;
		argv = default_argv;
	}

	ves_msg_init(argc, argv);
	term_init(1);
	init_shm();
	if (shw_fpga_mmap_init() < 0) {
		ves_msg_error("Can't initialize FPGA mmap\n");
		exit(1);
	}
	struct tikko_instance *tikko_instances = tavro_instance_table();

	if (argc == 1 || (argc == 2 && !strcmp(argv[1], "-mon"))) {
		tavro_mon(tikko_instances);
		return 0;
	}
	if (!strcmp(argv[1], "-help"))
		show_help(argv[0]);
	if (!strcmp(argv[1], "-web"))
		tavro_mon_web(tikko_instances);
	if (argc == 3 && !strcmp(argv[1], "-cl"))
		return remove_tavroslaves(tikko_instances, argv[2]);
	if (argc == 3 && !strcmp(argv[1], "-cl_mac"))
		return remove_tavroslave_mac(tikko_instances, argv[2]);
	if (argc == 4 && !strcmp(argv[1], "-cl_slv"))
		return remove_tavroslave(tikko_instances, argv[2], argv[3]);
	show_help(argv[0]);
}
