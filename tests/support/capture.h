// Runs a piece of code with standard output going to a temporary file and
// returns what it wrote.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "ve_test.h"

template <typename F> std::string capture_stdout(F f)
{
	fflush(stdout);
	FILE *tmp = tmpfile();
	int saved = dup(1);
	if (!tmp || saved < 0 || dup2(fileno(tmp), 1) < 0)
		abort();
	f();
	fflush(stdout);
	dup2(saved, 1);
	close(saved);
	std::string out = ve_test_read_stream(tmp);
	fclose(tmp);
	return out;
}
