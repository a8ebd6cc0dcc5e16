// Scenario parser of the switch stand-in. See scenario.h for the format.
#include "sim/scenario.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <tikko/tikko-instance.h>

namespace {

// Lines of 1024 bytes or more are refused, so the longest accepted line is 1023 bytes plus its
// terminator.
constexpr int SCN_LINE_MAX = 1024;
// Files are capped at 1 MiB; scn_load counts reaching the cap as too large, since it never reads
// beyond it.
constexpr size_t SCN_FILE_MAX = 1 << 20;

// Per-parse state passed to the helpers: the name and 1-based current line put in front of each
// message, and the caller's message buffer.
struct scn_ctx {
	const char *origin;
	int line;
	char *err;
	size_t errsize;
};

// Always returns -1 so callers can write return scn_fail(...); with no buffer it only returns, and
// when the "origin:line: " prefix alone fills the buffer the message text is left out.
__attribute__((format(printf, 2, 3))) int scn_fail(scn_ctx *c, const char *fmt, ...)
{
	if (!c->err || !c->errsize)
		return -1;
	int n = snprintf(c->err, c->errsize, "%s:%i: ", c->origin, c->line);
	if (n >= 0 && (size_t)n < c->errsize) {
		va_list ap;
		va_start(ap, fmt);
		vsnprintf(c->err + n, c->errsize - n, fmt, ap);
		va_end(ap);
	}
	return -1;
}

// Decimal or 0x hex digits, nothing else; strtoull alone would accept
// blanks, a sign and octal.
bool scn_u64(const char *s, uint64_t *out)
{
	int base = 10;
	if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
		base = 16;
		s += 2;
	}
	if (!*s)
		return false;
	for (const char *p = s; *p; p++)
		if (base == 16 ? !isxdigit((unsigned char)*p) : !isdigit((unsigned char)*p))
			return false;
	errno = 0;
	char *end;
	unsigned long long v = strtoull(s, &end, base);
	// The digit check above already rules out blanks and a sign; errno catches values above
	// 2^64-1.
	if (errno || *end)
		return false;
	*out = v;
	return true;
}

// A signed value in [lo, hi]: optional '-', then decimal or 0x hex.
bool scn_int(const char *s, long long lo, long long hi, long long *out)
{
	bool neg = *s == '-';
	uint64_t u;
	// Rejecting magnitudes above INT64_MAX keeps the negation defined; for example "-0x10" gives u
	// 16 and v -16, which must then lie in [lo, hi].
	if (!scn_u64(s + neg, &u) || u > (uint64_t)INT64_MAX)
		return false;
	long long v = neg ? -(long long)u : (long long)u;
	if (v < lo || v > hi)
		return false;
	*out = v;
	return true;
}

// n hex bytes separated by ':' (each one or two digits).
bool scn_bytes(const char *s, uint8_t *out, int n)
{
	for (int i = 0; i < n; i++) {
		int digits = 0;
		unsigned v = 0;
		// Each byte takes at most two hex digits, so "0a1" leaves '1' where ':' or the end is
		// required and fails, while "a" alone reads as 0x0a.
		while (isxdigit((unsigned char)*s) && digits < 2) {
			char c = *s++;
			v = v * 16 + (unsigned)(isdigit((unsigned char)c) ? c - '0' : (c | 0x20) - 'a' + 10);
			digits++;
		}
		if (!digits)
			return false;
		out[i] = (uint8_t)v;
		if (i < n - 1 && *s++ != ':')
			return false;
	}
	// Text after the last byte fails, and so does a final ':'.
	return *s == '\0';
}

// Degrees C as stored: x256, rounded, within int32.
bool scn_temp(const char *s, int32_t *out)
{
	errno = 0;
	char *end;
	double v = strtod(s, &end);
	// The 8000000 cap keeps the scaled value inside int32: 8000000 x 256 is 2048000000, below
	// 2147483647. Example: "45.5" is stored as 11648.
	if (errno || end == s || *end || !std::isfinite(v) || std::fabs(v) > 8000000.0)
		return false;
	*out = (int32_t)std::lround(v * 256.0);
	return true;
}

int scn_inst_line(scn_ctx *c, scn_scenario *scn, char **tok, int ntok)
{
	long long i;
	if (ntok < 2 || !scn_int(tok[1], 0, SCN_MAX_INSTANCES - 1, &i))
		return scn_fail(c, "inst needs an instance index 0..%i", SCN_MAX_INSTANCES - 1);
	// "inst N key value" has an even token count, so an odd count means a key without its value.
	if (ntok % 2)
		return scn_fail(c, "inst %lli: keys and values must come in pairs", i);
	scn_instance *in = &scn->inst[i];
	// Keys may repeat and the last one wins. A bad pair returns at once, after the earlier pairs
	// of the line were already stored.
	for (int k = 2; k < ntok; k += 2) {
		const char *key = tok[k], *val = tok[k + 1];
		long long v;
		if (!strcmp(key, "state") && scn_int(val, INT32_MIN, INT32_MAX, &v))
			in->state = (int32_t)v;
		else if (!strcmp(key, "mode_on") && scn_int(val, INT32_MIN, INT32_MAX, &v))
			in->mode_on = (int32_t)v;
		else if (!strcmp(key, "port_idx") && scn_int(val, INT32_MIN, INT32_MAX, &v))
			in->port_idx = (int32_t)v;
		else if (!strcmp(key, "timeout") && scn_int(val, 0, 255, &v))
			in->timeout = (uint8_t)v;
		else
			return scn_fail(c, "inst %lli: bad key or value '%s %s'", i, key, val);
	}
	return 0;
}

int scn_slave_line(scn_ctx *c, scn_scenario *scn, char **tok, int ntok)
{
	long long i;
	if (ntok < 2 || !scn_int(tok[1], 0, SCN_MAX_INSTANCES - 1, &i))
		return scn_fail(c, "slave needs an instance index 0..%i", SCN_MAX_INSTANCES - 1);
	if (ntok % 2)
		return scn_fail(c, "slave %lli: keys and values must come in pairs", i);
	if (scn->nslaves >= SCN_MAX_SLAVES)
		return scn_fail(c, "more than %i slaves", SCN_MAX_SLAVES);
	// The slave is built locally and appended only once every pair is valid, so a failed line adds
	// nothing; veon starts at 1, everything else at 0.
	scn_slave s = {};
	s.inst = (int)i;
	s.veon = 1;
	for (int k = 2; k < ntok; k += 2) {
		const char *key = tok[k], *val = tok[k + 1];
		long long v;
		uint8_t mac[6];
		if (!strcmp(key, "mac") && scn_bytes(val, mac, 6)) {
			// the clock identity of a MAC: m0 m1 m2 ff fe m3 m4 m5
			const uint8_t id[8] = {mac[0], mac[1], mac[2], 0xff, 0xfe, mac[3], mac[4], mac[5]};
			// "mac" and "id" both write s.id, so whichever comes later on the line wins.
			memcpy(s.id, id, sizeof id);
		} else if (!strcmp(key, "id") && scn_bytes(val, s.id, 8)) {
		} else if (!strcmp(key, "veon") && scn_int(val, INT32_MIN, INT32_MAX, &v)) {
			s.veon = (int32_t)v;
		} else if (!strcmp(key, "unfinished") && scn_int(val, INT8_MIN, INT8_MAX, &v)) {
			s.unfinished = (int8_t)v;
		} else if (!strcmp(key, "invalid") && scn_int(val, INT32_MIN, INT32_MAX, &v)) {
			s.invalid = (int32_t)v;
		} else if (!strcmp(key, "countdown") && scn_u64(val, &s.countdown)) {
		} else {
			return scn_fail(c, "slave %lli: bad key or value '%s %s'", i, key, val);
		}
	}
	scn->slaves[scn->nslaves++] = s;
	return 0;
}

int scn_line(scn_ctx *c, scn_scenario *scn, char *line)
{
	// Everything after '#' is dropped, including a '#' inside a token.
	if (char *hash = strchr(line, '#'))
		*hash = '\0';
	char *tok[64];
	int ntok = 0;
	char *save = nullptr;
	for (char *t = strtok_r(line, " \t\r\v\f", &save); t; t = strtok_r(nullptr, " \t\r\v\f", &save)) {
		// At most 64 tokens; the 65th makes the line fail.
		if (ntok == (int)(sizeof tok / sizeof tok[0]))
			return scn_fail(c, "too many tokens");
		tok[ntok++] = t;
	}
	// Blank and comment-only lines change nothing.
	if (!ntok)
		return 0;

	long long v;
	if (!strcmp(tok[0], "hal")) {
		if (ntok != 3 || strcmp(tok[1], "nports") || !scn_int(tok[2], INT32_MIN, INT32_MAX, &v))
			return scn_fail(c, "expected 'hal nports N'");
		scn->nports = (int32_t)v;
	} else if (!strcmp(tok[0], "temp")) {
		if (ntok != 5)
			return scn_fail(c, "expected 'temp FPGA PLL PSL PSR'");
		for (int k = 0; k < 4; k++)
			if (!scn_temp(tok[k + 1], &scn->temp[k]))
				return scn_fail(c, "bad temperature '%s'", tok[k + 1]);
	} else if (!strcmp(tok[0], "instances")) {
		// N may equal SCN_MAX_INSTANCES, one more than the highest index that inst and slave
		// accept.
		if (ntok != 2 || !scn_int(tok[1], 0, SCN_MAX_INSTANCES, &v))
			return scn_fail(c, "expected 'instances N' with N 0..%i", SCN_MAX_INSTANCES);
		scn->ninstances = (int)v;
	} else if (!strcmp(tok[0], "inst")) {
		return scn_inst_line(c, scn, tok, ntok);
	} else if (!strcmp(tok[0], "slave")) {
		return scn_slave_line(c, scn, tok, ntok);
	} else {
		return scn_fail(c, "unknown keyword '%s'", tok[0]);
	}
	return 0;
}

}  // namespace

void scn_defaults(struct scn_scenario *scn)
{
	memset(scn, 0, sizeof *scn);
	scn->nports = 18;
	// Given in degrees and stored x256, so 45.50 becomes 11648 and 41.25 becomes 10560.
	const double t[4] = {45.50, 41.25, 38.00, 39.75};
	for (int k = 0; k < 4; k++)
		scn->temp[k] = (int32_t)std::lround(t[k] * 256.0);
	scn->ninstances = TIKKO_N_INSTANCES_READ;
	for (int i = 0; i < SCN_MAX_INSTANCES; i++) {
		scn->inst[i].state = TIKKO_STATE_LISTENING;
		scn->inst[i].port_idx = i;
		scn->inst[i].timeout = 5;
	}
}

int scn_parse(struct scn_scenario *scn, const char *text, const char *origin, char *err,
	      size_t errsize)
{
	// The line counter starts at 0 and is incremented before each line, so the first line is
	// reported as 1.
	scn_ctx c = {origin, 0, err, errsize};
	char line[SCN_LINE_MAX];
	const char *p = text;
	while (*p) {
		c.line++;
		const char *nl = strchr(p, '\n');
		size_t len = nl ? (size_t)(nl - p) : strlen(p);
		// The length excludes the newline; a 1024-byte line fails before anything is copied.
		if (len >= sizeof line)
			return scn_fail(&c, "line longer than %i bytes", SCN_LINE_MAX - 1);
		memcpy(line, p, len);
		line[len] = '\0';
		if (scn_line(&c, scn, line) < 0)
			return -1;
		// Steps over the newline when there is one, since the last line may lack it. Empty text
		// parses as nothing and leaves *scn as it was.
		p += len + (nl ? 1 : 0);
	}
	return 0;
}

int scn_load(struct scn_scenario *scn, const char *path, char *err, size_t errsize)
{
	// Defaults go in first, even when the file cannot be opened, so *scn is in a known state on
	// every return.
	scn_defaults(scn);
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0) {
		snprintf(err, errsize, "%s: %s", path, strerror(errno));
		return -1;
	}
	char *text = (char *)malloc(SCN_FILE_MAX + 1);
	size_t len = 0;
	ssize_t r = 0;
	// Reads until end of file, an error or the cap; r stays 0 when malloc failed, so the error
	// branch below reports ENOMEM.
	while (text && len < SCN_FILE_MAX && (r = read(fd, text + len, SCN_FILE_MAX - len)) > 0)
		len += (size_t)r;
	// errno is saved before close can change it.
	int e = errno;
	close(fd);
	if (!text || r < 0) {
		snprintf(err, errsize, "%s: %s", path, strerror(text ? e : ENOMEM));
		free(text);
		return -1;
	}
	// Reaching exactly the cap counts as too large, since the loop stops without looking for more
	// data.
	if (len == SCN_FILE_MAX) {
		snprintf(err, errsize, "%s: larger than %zu bytes", path, SCN_FILE_MAX);
		free(text);
		return -1;
	}
	text[len] = '\0';
	// A NUL byte would end the parse early at that point, so such a file is refused.
	if (memchr(text, '\0', len)) {
		snprintf(err, errsize, "%s: not a text file", path);
		free(text);
		return -1;
	}
	int rc = scn_parse(scn, text, path, err, errsize);
	free(text);
	return rc;
}

int scn_slaves_of(const struct scn_scenario *scn, int inst, int *idx, int max)
{
	int n = 0;
	// Counts every match even past max, so a caller sees truncation; idx is written only below
	// max, so max 0 may pass a null idx.
	for (int k = 0; k < scn->nslaves; k++) {
		if (scn->slaves[k].inst != inst)
			continue;
		if (n < max)
			idx[n] = k;
		n++;
	}
	return n;
}
