/*
 * Prints the usage screen, each option in one colour and its description in another, then sample
 * commands, and ends the process; main reaches it for -help and for any argument vector it does
 * not match.
 */
#include "tavro_mon.h"

#include <cstdlib>

#include "term.h"

void show_help(const char *prgname)
{
	term_cprintf(1, "%s", "");  // only switches the colour
	term_cprintf(1, "\nTavro monitoring program. \n \n");
	term_cprintf(4, "Usage: %s <option> \n\n", prgname);
	term_cprintf(4, "   -cl     <port>                  : ");
	term_cprintf(7, "Cleans all the tavro slaves from a given port.\n");
	term_cprintf(4, "   -cl_slv <port> <slave_index>    : ");
	term_cprintf(7, "Cleans just one Tavro slave from a given port.\n");
	term_cprintf(4, "   -cl_mac <MAC>                   : ");
	term_cprintf(7, "Cleans just the slave which MAC matches with <MAC>.\n");
	term_cprintf(4, "   -help                           : ");
	term_cprintf(7, "Shows this info.\n");
	term_cprintf(4, "   -mon                            : ");
	term_cprintf(7, "Tavro monitor (same as empty command).\n");
	term_cprintf(4, "   -web                            : ");
	term_cprintf(7, "Shows one print of the monitor.\n\n\n");
	term_cprintf(2, "Samples:  \t tavro_mon -cl ve1  \n");
	term_cprintf(2, " \t\t tavro_mon -cl_slv ve1 0\n");
	term_cprintf(2, " \t\t tavro_mon -cl_mac 02:4a:7c:31:eb:40\n\n\n");
	// Status 1 even for -help, so a caller cannot tell a help request from a bad command line by
	// the exit status.
	exit(1);
}
