// Scratch of the null-model fit (Est_Kernel_H0), kept across calls by a caller
// that fits many responses (one per bootstrap worker): after its first passes
// a fit of the same size allocates nothing of its own.
#ifndef ZELMOR_NULL_FIT_WORK_H
#define ZELMOR_NULL_FIT_WORK_H

#include <vector>

#include "engine/window.h"
#include "toolkit/toolkit.h"

struct NullFitWork {
    std::vector<double> yhatLin, e, e0, ucol, kout, wcol, D0, c0, basis, knots, t;
    LeastSquaresWork leastSquares; // the one regression
    KernelWork kernel;             // the free links' smoothing
    BsplineWork bspline;           // the free links' spline basis
    QuantileWork quantiles;        // the free links' knots
};

#endif
