// Pseudo-random numbers: linear congruential generator with modulus 65536,
//   x = 2053 s + 13849,  s = x - trunc(x / 65536) * 65536,  u = s / 65536,
// and the Irwin-Hall normal: the sum of twelve consecutive uniforms, minus 6.
#include "toolkit/toolkit.h"

#include <cmath>
#include <limits>

// One generator step: advances *s and returns the uniform number.
static double Step(double* s)
{
    double x = 2053.0 * *s;
    x = x + 13849.0;
    const double q = x * 1.52587890625e-05; // x * (1/65536), exact
    if (q > -2147483649.0 && q < 2147483648.0) {
        // Quotient fits a 32-bit int: the plain remainder formula, exact.
        const int k = static_cast<int>(q);
        x = x - static_cast<double>(k) * 65536.0;
    } else if (std::isfinite(x)) {
        // Beyond the 32-bit quotient range: the same exact remainder (sign of x);
        // a zero remainder is +0.0 as from the subtraction above.
        x = std::fmod(x, 65536.0) + 0.0;
    } else {
        // Non-finite state: NaN numbers (and NaN state) from here on.
        x = std::numeric_limits<double>::quiet_NaN();
    }
    *s = x;
    return x * 1.52587890625e-05;
}

void rand(double* out, int n, double* s)
{
    for (int i = 0; i < n; ++i) out[i] = Step(s);
}

void randn(double* out, int n, double mean, double sd, double* s)
{
    for (int i = 0; i < n; ++i) {
        double z = 0.0;
        for (int r = 0; r < 12; ++r) z = z + Step(s);
        out[i] = (z - 6.0) * sd + mean;
    }
}

void MammenMultipliers(double* out, int n, double seed)
{
    static const double kLow = -0.6180339887498949;
    static const double kHigh = 1.618033988749895;
    static const double kThreshold = 0.7236067977499789;
    double state = seed;
    rand(out, n, &state);
    for (int i = 0; i < n; ++i) out[i] = out[i] < kThreshold ? kLow : kHigh;
}
