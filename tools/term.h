// Console layer of tavro_mon: coloured text on standard output with ECMA-48
// sequences, screen clearing, and the keyboard on standard input as a raw
// byte source that can be polled with a time-out.
//
// term_init(1) is called once at start-up. A colour code's low 7 bits are the
// ECMA-48 foreground digit (1 red, 2 green, 4 blue, 7 white); bit 0x80 picks
// faint instead of bold. Every coloured print writes its sequence before the
// text and no reset after it: later output keeps the colour until the next
// sequence, and "\e[0m" is written only by term_restore.
//
// When standard input and standard output are both terminals, term_init puts
// the keyboard in raw mode (output post-processing stays on) and arranges for
// the saved attributes to come back at exit and on SIGTERM, SIGHUP, SIGQUIT
// and SIGINT. Raw mode turns the interrupt key into the byte 3, which
// term_get answers by ending the process with status 0.
//
// All output goes through the buffered stdout stream; the module never
// flushes it. Only the main thread uses the module.
#pragma once

void term_init(int usecolor);
void term_restore(void);
void term_clear(void);
void term_cprintf(int color, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void term_pcprintf(int row, int col, int color, const char *fmt, ...)
	__attribute__((format(printf, 4, 5)));
// 1 when standard input has something to read (or has ended) within
// msec_timeout milliseconds, else 0.
int term_poll(int msec_timeout);
// The next byte of standard input (0..255), or -1 when none could be read.
int term_get(void);
