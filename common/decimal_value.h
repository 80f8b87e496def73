// The leading-integer rule both programs read numbers with: job ids,
// copies, PPD choice names and the PDF's copy-count comment.
#pragma once

// A decimal number as atoi reads it (leading blanks and a sign, up to the
// first other character, 0 without digits: "3mm" gives 3, "Off" 0), held to
// the range of an int instead of overflowing.
int decimalValue(const char *text);
