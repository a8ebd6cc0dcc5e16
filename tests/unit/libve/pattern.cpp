/*
 * Matches text against a '#'/'*' pattern by recursive backtracking, trying the longest run for
 * each hole first and recording captured pieces, which are rolled back whenever a choice leads to
 * a mismatch later.
 */
#include "pattern.h"

namespace {

bool match_at(const char *t, const char *p, std::vector<std::string> *fields)
{
	if (!*p)
		return !*t;
	if (*p != '#' && *p != '*')
		return *t == *p && match_at(t + 1, p + 1, fields);

	const char *e = t;
	if (*p == '#')
		while (*e >= '0' && *e <= '9')
			e++;
	else
		while (*e && *e != '\n')
			e++;
	// A '#' needs at least one digit, so for "ab" against "#" e equals t, the loop never runs and
	// the match fails.
	const char *shortest = *p == '#' ? t + 1 : t;
	// longest first, then shorter runs until the rest matches
	for (const char *end = e; end >= shortest; end--) {
		size_t mark = fields ? fields->size() : 0;
		if (fields)
			fields->emplace_back(t, end);
		if (match_at(end, p + 1, fields))
			return true;
		if (fields)
			fields->resize(mark);
	}
	return false;
}

}  // namespace

bool pattern_match(const std::string &text, const char *pattern, std::vector<std::string> *fields)
{
	// An embedded NUL would end the C string early and let a longer text pass as a match.
	if (text.find('\0') != std::string::npos)
		return false;
	return match_at(text.c_str(), pattern, fields);
}
