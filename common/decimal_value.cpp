// The leading-integer rule: strtol's reading, held to the range of an int.
#include "decimal_value.h"

#include <climits>
#include <cstdlib>

int decimalValue(const char *text)
{
    long value = strtol(text, nullptr, 10);
    return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
}
