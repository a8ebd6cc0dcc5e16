// Leveled message log of the library and its tools.
//
// Levels are syslog's (3 error, 4 warning, 6 information, 7 debug). A message
// is printed when its level is at most ves_msg_level; the threshold comes
// from $VES_MSG_LEVEL and the "-q"/"-v" arguments at ves_msg_init, and moves
// one step at a time on SIGUSR1 (more verbose) and SIGUSR2 (less verbose).
// Messages go to standard error unless ves_msg_file/ves_msg_filename chose
// another destination. Each line starts with the program name and the level's
// header; information and debug lines also name the calling function and
// source line. Callers use the shorthands below, which fill those in.
//
// A message leaves for its stream in one piece, and the signal handler's
// confirmation in one write(2), so neither ever splits the other's line.
// The state is process-wide and unlocked: log from one thread.
#pragma once

#include <cstdio>

extern int ves_msg_level;

// Program name from argv[0], destination standard error, threshold from the
// environment and the arguments, signal handlers installed.
void ves_msg_init(int argc, char *argv[]);

void __ves_msg(int level, const char *func, int line, const char *fmt, ...)
	__attribute__((format(printf, 4, 5)));

// SIGUSR1/SIGUSR2 handler; safe to run on top of an interrupted message.
void ves_msg_sighandler(int sig);

// Messages go to f from now on; the caller keeps it open.
void ves_msg_file(FILE *f);

// Messages are appended to the named file; on failure nothing changes.
void ves_msg_filename(const char *name);

#define ves_msg_alert(...) __ves_msg(1, __func__, __LINE__, __VA_ARGS__)
#define ves_msg_error(...) __ves_msg(3, __func__, __LINE__, __VA_ARGS__)
#define ves_msg_warn(...) __ves_msg(4, __func__, __LINE__, __VA_ARGS__)
#define ves_msg_info(...) __ves_msg(6, __func__, __LINE__, __VA_ARGS__)
#define ves_msg_debug(...) __ves_msg(7, __func__, __LINE__, __VA_ARGS__)
