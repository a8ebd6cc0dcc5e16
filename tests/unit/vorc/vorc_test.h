// Helpers shared by the RPC library's tests.
#pragma once

#include "ve_test.h"

#include "vorc-rpc/vorc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>
#include <cstdlib>
#include <string>

// A socket directory of its own for each test (not created yet), inside the
// process's private directory, so cases of one executable do not meet.
inline std::string vorc_test_dir()
{
	static int seq;
	std::string dir = ve_test_private_dir() + "/vorc" + std::to_string(++seq);
	setenv("VORC_DIR", dir.c_str(), 1);
	return dir;
}

// Descriptors with room for many argument words.
struct big_pd {
	alignas(vorc_pd) unsigned char raw[sizeof(vorc_pd) + 4 * 300];
	vorc_pd *get() { return (vorc_pd *)raw; }
};

inline big_pd make_pd(uint32_t retval, std::vector<uint32_t> args, const char *name = "proc")
{
	big_pd p{};
	memcpy(p.get()->name, name, std::min(strlen(name) + 1, sizeof(p.get()->name)));
	p.get()->retval = retval;
	for (size_t i = 0; i < args.size(); i++)
		p.get()->args[i] = args[i];
	return p;
}
