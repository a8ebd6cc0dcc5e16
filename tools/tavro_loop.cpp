// The live monitor and the one-shot print of the status screen.
//
// The monitor redraws about four times a second: each turn waits up to
// 250 ms for a key (so a key forces a redraw at once), snapshots the HAL data
// and prints a fresh screen. Standard output gets a buffer larger than a
// screen and is flushed once per screen, so each screen reaches the terminal
// in one write and does not flicker line by line.
#include "tavro_mon.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <unistd.h>

#include "term.h"

namespace {
constexpr int KEY_WAIT_MS = 250;
constexpr useconds_t SCREEN_PAUSE_US = 500;
constexpr useconds_t FAREWELL_PAUSE_US = 1000000;
constexpr long WEB_WORKERS = 10;

char screen_buffer[64 * 1024];
}  // namespace

void tavro_mon(struct tikko_instance *tikko_instances)
{
	// Nothing has been written to stdout yet, so its buffer may still be set.
	setvbuf(stdout, screen_buffer, _IOFBF, sizeof screen_buffer);
	bool input_ended = false;
	for (;;) {
		if (input_ended) {
			// Standard input has ended: polling it would return at once
			// forever and spin; keep the normal pace instead.
			usleep(KEY_WAIT_MS * 1000);
		} else if (term_poll(KEY_WAIT_MS)) {
			errno = 0;
			int c = term_get();
			if (c == 'q' || c == 'Q')
				break;
			// Only an interrupted or would-block read may be retried;
			// end of input (errno untouched) or a dead terminal is final.
			if (c < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
				input_ended = true;
		}
		read_hal();
		term_clear();
		print_tavro_ports(tikko_instances);
		fflush(stdout);
		usleep(SCREEN_PAUSE_US);
	}
	term_cprintf(7, "bye...\n\n");
	fflush(stdout);
	usleep(FAREWELL_PAUSE_US);
	term_clear();
	term_restore();
	fflush(stdout);
}

void *Busy_work(void *t)
{
	long tid = (long)t;
	printf("thread %ld starting \n", tid);
	printf("Thread %ld done!. Result : %d\n", tid, 0);
	pthread_exit(t);
}

void tavro_mon_web(struct tikko_instance *tikko_instances)
{
	pthread_t thread[WEB_WORKERS];
	pthread_attr_t attr;
	void *status;

	read_hal();
	print_tavro_ports(tikko_instances);

	pthread_attr_init(&attr);
	pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
	for (long t = 0; t < WEB_WORKERS; t++) {
		printf("Main: creating thread %ld\n", t);
		int rc = pthread_create(&thread[t], &attr, Busy_work, (void *)t);
		if (rc) {
			printf("Error; return code from pthread_create() is %d\n", rc);
			exit(-1);
		}
	}
	pthread_attr_destroy(&attr);
	for (long t = 0; t < WEB_WORKERS; t++) {
		int rc = pthread_join(thread[t], &status);
		if (rc) {
			printf("Error; return code from pthread_join() is %d\n", rc);
			exit(-1);
		}
		printf("Main: completed join with thread %ld having a status of %ld\n", t,
		       (long)status);
	}
	puts("Main: program completed. Exiting.....");
	// Every worker has been joined, so the main thread is the last one: its
	// end is the process's exit(0), with the exit handlers (terminal
	// restore) and the flush of stdout. Exiting directly does the same
	// without waiting for threads the program did not start (a sanitizer
	// runtime's helper thread would keep the process alive).
	exit(0);
}
