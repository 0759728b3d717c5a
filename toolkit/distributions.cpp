// Tail probabilities: the regularised incomplete beta function by its continued
// fraction (modified Lentz), and the F distribution's upper tail through it.
#include <cmath>
#include <limits>

#include "toolkit/toolkit.h"

namespace {

// Continued fraction of I_x(a, b) / (x^a (1-x)^b / (a B(a, b))), converging fast
// for x < (a + 1) / (a + b + 2). Terms d_{2j+1} = -(a + j)(a + b + j) x / ((a + 2j)(a + 2j + 1)),
// d_{2j} = j (b - j) x / ((a + 2j - 1)(a + 2j)).
double BetaFraction(double x, double a, double b)
{
    const double tiny = 1e-300, eps = 1e-16;
    const int most = 10000;
    double c = 1.0;
    double d = 1.0 - (a + b) * x / (a + 1.0);
    if (std::fabs(d) < tiny) d = tiny;
    d = 1.0 / d;
    double h = d;
    for (int j = 1; j <= most; ++j) {
        const double jj = static_cast<double>(j);
        const double a2 = a + 2.0 * jj;
        // Even step.
        double term = jj * (b - jj) * x / ((a2 - 1.0) * a2);
        d = 1.0 + term * d;
        if (std::fabs(d) < tiny) d = tiny;
        c = 1.0 + term / c;
        if (std::fabs(c) < tiny) c = tiny;
        d = 1.0 / d;
        h *= d * c;
        // Odd step.
        term = -(a + jj) * (a + b + jj) * x / (a2 * (a2 + 1.0));
        d = 1.0 + term * d;
        if (std::fabs(d) < tiny) d = tiny;
        c = 1.0 + term / c;
        if (std::fabs(c) < tiny) c = tiny;
        d = 1.0 / d;
        const double step = d * c;
        h *= step;
        if (std::fabs(step - 1.0) < eps) break;
    }
    return h;
}

// I_x(a, b) with y = 1 - x given separately, so that a caller who knows y
// exactly (the F tail for small statistics) loses no digits forming it.
double IncompleteBeta(double x, double y, double a, double b)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (std::isnan(x) || !(a > 0.0) || !(b > 0.0) || std::isinf(a) || std::isinf(b)) return nan;
    if (x <= 0.0) return 0.0;
    if (y <= 0.0) return 1.0;
    // log of x^a y^b / B(a, b)
    const double logFront =
        a * std::log(x) + b * std::log(y) + std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b);
    const double front = std::exp(logFront);
    // The fraction converges fast below the mean; above it, I_x(a, b) = 1 - I_y(b, a).
    if (x < (a + 1.0) / (a + b + 2.0)) return front * BetaFraction(x, a, b) / a;
    return 1.0 - front * BetaFraction(y, b, a) / b;
}

} // namespace

double RegularizedIncompleteBeta(double x, double a, double b)
{
    if (x >= 1.0) return IncompleteBeta(1.0, 0.0, a, b);
    return IncompleteBeta(x, 1.0 - x, a, b);
}

double FUpperTail(double f, double df1, double df2)
{
    if (std::isnan(f) || !(df1 > 0.0) || !(df2 > 0.0) || std::isinf(df1) || std::isinf(df2))
        return std::numeric_limits<double>::quiet_NaN();
    if (f <= 0.0) return 1.0;
    if (std::isinf(f)) return 0.0;
    // P(F > f) = I_x(df2 / 2, df1 / 2) with x = df2 / (df2 + df1 f), 1 - x = df1 f / (df2 + df1 f).
    const double t = df1 * f;
    return IncompleteBeta(df2 / (df2 + t), t / (df2 + t), 0.5 * df2, 0.5 * df1);
}
