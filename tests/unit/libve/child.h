// Runs a piece of a test in a forked child, for module state that is
// process-wide (the message log, the FPGA window) or for a second process
// (a writer that stays alive, a writer that dies).
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>

struct child_result {
	int status;        // exit status, or 128 + signal when killed
	std::string err;   // everything the child wrote to its standard error
};

// fn's return value is the child's exit status; the child leaves with
// _exit so that nothing of the parent's atexit handlers (the private test
// directory's removal) runs in it.
child_result run_child(const std::function<int()> &fn);

// Starts fn in a child and returns at once; the child leaves when fn returns.
pid_t start_child(const std::function<int()> &fn);

// Waits for a child of start_child; exit status or 128 + signal.
int wait_child(pid_t pid);
