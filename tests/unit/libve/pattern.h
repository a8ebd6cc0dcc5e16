// Exact-output checks with a few holes: in a pattern, '#' stands for one or
// more decimal digits and '*' for any run of characters other than a
// newline (possibly empty); every other character stands for itself. Used
// where the output holds line numbers or addresses that the test cannot
// know in advance.
#pragma once

#include <string>
#include <vector>

// True when all of text matches pattern; the pieces under '#' and '*' are
// appended to fields (when given) in order.
bool pattern_match(const std::string &text, const char *pattern,
		   std::vector<std::string> *fields = nullptr);
