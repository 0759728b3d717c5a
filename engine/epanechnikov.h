// Internal to the fitting engine (included by its sources only; engine.h is
// the interface): the kernel weight shared by the local-linear estimate and
// its pointwise variance, so that both see the same bits.
#ifndef ENGINE_EPANECHNIKOV_H
#define ENGINE_EPANECHNIKOV_H

#include <cmath>

// Epanechnikov weight 0.75 (1 - (delta/h)^2) / h on the open window |delta| < h,
// exactly 0 on its boundary and outside. Operation order must not change:
// rho = delta*delta/h/h, then kappa = (1 - rho)*0.75*I/h with I = [rho < 1].
inline double EpanechnikovWeight(double delta, double h)
{
    const double rho = delta * delta / h / h;
    const double I = rho < 1.0 ? 1.0 : 0.0;
    // Far outside the window delta*delta/h/h can overflow to +inf, and
    // (1 - inf)*0.75*0 would be NaN instead of 0. A zero bandwidth keeps NaN.
    if (rho == HUGE_VAL && h != 0.0) return 0.0;
    return (1.0 - rho) * 0.75 * I / h;
}

#endif
