// Truncation of a double toward zero into a 32-bit int, defined for every input.
#include "toolkit/toolkit.h"

int TruncToInt(double x, int outside)
{
    // The values that truncate into [INT_MIN, INT_MAX] are exactly those in
    // (-2147483649, 2147483648); both bounds are exact doubles. NaN fails both tests.
    if (x > -2147483649.0 && x < 2147483648.0) return static_cast<int>(x);
    return outside;
}
