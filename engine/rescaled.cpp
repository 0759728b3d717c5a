// Kernel estimate and variance at a point where the plain sums overflowed:
// x - u0 and h are multiplied by 2^-a (h then in [0.5, 1)), v by 2^-b and the
// response (or residual) by 2^-c, so that |v|, |y| <= 1. Multiplying by a power
// of two is exact, every sum and product changes by a known power of two, and
// the value is scaled back at the end:
//   estimate = estimate' 2^(c - b),  variance = variance' 2^(2c - 2b),
//   local determinant = determinant' 2^(4b) (for the 1/n cut-off).
// Terms of weight exactly 0 are left out (out of the window their scaled
// distance may still overflow when squared). Sums run in increasing j.
#include <cmath>
#include <cstddef>

#include "engine/epanechnikov.h"
#include "engine/window.h"

namespace {

// Exponent e with max |a_j| = m 2^e, m in [0.5, 1); 0 when every a_j is 0.
int ScaleExponent(const double* a, int n)
{
    double most = 0.0;
    for (int j = 0; j < n; ++j) most = std::fmax(most, std::fabs(a[j]));
    int e = 0;
    std::frexp(most, &e);
    return e;
}

} // namespace

double RescaledLocalLinear(const double* x, const double* y, const double* v, int n, double u0,
                           double h)
{
    int ea = 0;
    std::frexp(h, &ea);
    const int eb = ScaleExponent(v, n), ec = ScaleExponent(y, n);
    const double hs = std::ldexp(h, -ea), us = std::ldexp(u0, -ea);
    double S0 = 0.0, S1 = 0.0, S2 = 0.0, T0 = 0.0, T1 = 0.0;
    for (int j = 0; j < n; ++j) {
        const double delta = std::ldexp(x[j], -ea) - us;
        const double kappa = EpanechnikovWeight(delta, hs);
        if (kappa == 0.0) continue;
        const double vj = std::ldexp(v[j], -eb), yj = std::ldexp(y[j], -ec);
        const double vv = vj * vj;
        S0 += kappa * vv;
        S1 += kappa * delta * vv;
        S2 += kappa * (delta * delta) * vv;
        T0 += kappa * yj * vj;
        T1 += kappa * delta * yj * vj;
    }
    const double Delta = S0 * S2 - S1 * S1;
    if (1.0 / n > std::ldexp(std::fabs(Delta), 4 * eb)) return 0.0;
    return std::ldexp((S2 * T0 - S1 * T1) / Delta, ec - eb);
}

double RescaledLocalVariance(const double* x, const double* e, const double* v, int n, double u0,
                             double h)
{
    if (n <= 0) return 0.0;
    int ea = 0;
    std::frexp(h, &ea);
    const int eb = ScaleExponent(v, n), ec = ScaleExponent(e, n);
    const double hs = std::ldexp(h, -ea), us = std::ldexp(u0, -ea);
    const std::size_t N = static_cast<std::size_t>(n);
    double S0 = 0.0, S1 = 0.0, S2 = 0.0;
    for (std::size_t j = 0; j < N; ++j) {
        const double delta = std::ldexp(x[j], -ea) - us;
        const double kappa = EpanechnikovWeight(delta, hs);
        if (kappa == 0.0) continue;
        const double vj = std::ldexp(v[j], -eb);
        const double vv = vj * vj;
        S1 += delta * kappa * vv;
        S2 += (delta * delta) * kappa * vv;
        S0 += kappa * vv;
    }
    // The weights again, as the first pass formed them.
    double V = 0.0;
    for (std::size_t j = 0; j < N; ++j) {
        const double delta = std::ldexp(x[j], -ea) - us;
        const double kappa = EpanechnikovWeight(delta, hs);
        if (kappa == 0.0) continue;
        const double a = (S2 - delta * S1) * std::ldexp(e[j], -ec) * kappa * std::ldexp(v[j], -eb);
        V += a * a;
    }
    const double Delta = S2 * S0 - S1 * S1;
    if (Delta == 0.0) return 0.0;
    return std::ldexp(V / (Delta * Delta), 2 * ec - 2 * eb);
}
