// Test support: every test process gets private directories for segment
// files, RPC sockets and the FPGA device, so tests run in parallel with each
// other and beside a running demo.
#pragma once

#include <cstdio>
#include <string>

// Creates a fresh directory under $TMPDIR (or /tmp) and points VES_SHM_DIR,
// VORC_DIR (<dir>/vorc) and VES_FPGA_DEV (<dir>/mem) into it. Removed with
// its contents when the process exits normally. Returns its path.
std::string ve_test_private_dir();

// Path of the native switch stand-in (the host's own binary even in cross
// builds, where tests run under qemu-arm).
const char *ve_test_sim_path();

// Command prefix that runs a binary of this build (empty natively,
// "qemu-arm -L <sysroot>" in cross builds), space-separated.
const char *ve_test_emulator();

// Everything written to f so far (flushed, read from the start).
std::string ve_test_read_stream(FILE *f);
