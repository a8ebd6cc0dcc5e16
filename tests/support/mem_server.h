// A serving process for the RPC memory channel "shm:KEY", run the way a
// daemon serves one: its own server link (and so its own watcher), each
// request read in place from the exchange block, the reply written, and only
// then nreply moved on (release), so the client sees a complete reply.
#pragma once

#include <sys/types.h>

// Forks the server; returns its pid once its link exists, or -1. Each
// request is answered with the int answer(first int argument); the first
// answer comes first_delay_ms late.
pid_t ve_test_mem_server(key_t key, int first_delay_ms, int (*answer)(int first_arg));

// Ends the server (SIGTERM: it closes its link, which reaps its watcher) and
// waits for it.
void ve_test_mem_server_stop(pid_t pid);
