/*
 * Gives each test process one private temporary directory, made on first use, points the
 * shared-memory, RPC and FPGA paths into it and removes it at exit; also returns build-time tool
 * paths, empty when not configured.
 */
#include "ve_test.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#ifndef VE_TEST_SIM
#define VE_TEST_SIM ""
#endif
#ifndef VE_TEST_EMULATOR
#define VE_TEST_EMULATOR ""
#endif

namespace {
std::string g_dir;

void remove_dir()
{
	if (g_dir.empty())
		return;
	std::string cmd = "rm -rf '" + g_dir + "'";
	if (system(cmd.c_str()) != 0) {
		// leftovers in $TMPDIR are harmless
	}
}
}  // namespace

std::string ve_test_private_dir()
{
	// Later calls return the same directory without touching the environment again.
	if (!g_dir.empty())
		return g_dir;
	const char *tmp = getenv("TMPDIR");
	std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/ve-test-XXXXXX";
	char *buf = strdup(tmpl.c_str());
	if (!buf || !mkdtemp(buf))
		abort();
	g_dir = buf;
	free(buf);
	setenv("VES_SHM_DIR", g_dir.c_str(), 1);
	setenv("VORC_DIR", (g_dir + "/vorc").c_str(), 1);
	setenv("VES_FPGA_DEV", (g_dir + "/mem").c_str(), 1);
	atexit(remove_dir);
	return g_dir;
}

const char *ve_test_sim_path()
{
	return VE_TEST_SIM;
}

const char *ve_test_emulator()
{
	return VE_TEST_EMULATOR;
}

std::string ve_test_read_stream(FILE *f)
{
	fflush(f);
	rewind(f);
	std::string s;
	char buf[4096];
	size_t n;
	while ((n = fread(buf, 1, sizeof buf, f)) > 0)
		s.append(buf, n);
	return s;
}
