// Scratch of the spline single-index fit taken once and reused, and the
// knot-count selection spread over threads. Symbols as in engine/engine.h.
#ifndef ENGINE_SPLINE_FIT_H
#define ENGINE_SPLINE_FIT_H

#include <cstddef>
#include <functional>
#include <vector>

#include "engine/engine.h"
#include "engine/parallel.h"
#include "toolkit/toolkit.h"

// Fewest rows of a block of one fit's rows on a thread of its own.
const int kSplineFitBlockRows = 16384;

// Wall seconds of the fit's stages, added up over every fit made on a
// workspace that points to it (benchmarks only; timing changes no value).
struct SplineFitTimes {
    double design = 0, leastSquares = 0, residuals = 0, jacobian = 0, normal = 0, step = 0,
           trialDesign = 0, trialResiduals = 0, finish = 0;
    int fits = 0, iterations = 0, trials = 0;
};

// Every array Est_Newton needs for fits of up to Kmax knots; Reserve takes the
// memory (and may throw), the fit itself then allocates nothing of its own size n.
struct SplineFitWork {
    std::vector<double> F, B, kept, r, curU, knots, trialU, trialKnots, D, v, delta, JtJ, thetaTry,
        Jac;
    // The basis recursion's lower level at the current and the trial index (per
    // link n x (m - 1) values and n first-function indices), for the derivative.
    std::vector<double> curLower, trialLower;
    std::vector<int> curFirst, trialFirst;
    LeastSquaresWork leastSquares;      // the coefficients' least squares
    BsplineWork bspline;                // the basis rows and their derivative
    KnotWork knotWork;                  // the trials' knot quantiles
    std::vector<KnotWork> linkKnotWork; // links 1 .. q-1 when links run on threads of their own
    std::vector<double> solve;          // the Gauss-Newton step's solve
    // Asked before every iteration when set; true ends the fit with Interrupted.
    std::function<bool()> interrupted;
    // Threads inside one fit (set before Reserve): the basis, design, residual
    // and Jacobian rows by blocks of at least kSplineFitBlockRows, the normal
    // equations by columns. Every value keeps the summation order of one
    // thread, so the bits do not depend on it. These threads never call the host.
    int rowThreads = 1;
    int minBlockRows = kSplineFitBlockRows; // fewest rows a block (tests take small ones)
    // Per row block: its basis scratch and a block of basis or derivative rows.
    std::vector<BsplineWork> blockBspline;
    std::vector<std::vector<double>> blockRows;
    SplineFitTimes* times = nullptr; // stage times when set
    void Reserve(int n, int p, int d, int q, int Kmax, int m);
};

// Bytes that SplineFitWork::Reserve takes for one fit of n rows, up to Kmax
// knots, with rowThreads threads inside it (the per-block scratch is the only
// part that grows with them, and it is sized by a block, not by n): what one
// n-sized unit of work costs in a memory budget.
double SplineFitWorkBytes(int n, int p, int d, int q, int Kmax, int m, int rowThreads,
                          int minBlockRows = kSplineFitBlockRows);

// Est_Newton at s.K knots from theta0 with the knot levels tau, its scratch
// from `work` when given (reserved for at least K knots); returns the
// residual sum of squares of the fit reported (as Est_Newton).
double FitSpline(const SplineFit& out, const ModelView& data, const double* theta0,
                 const double* tau, const FitSettings& s, SplineFitWork* work);

// Est_BIC over s.candidates with the candidate fits spread over par's
// workers; returns the chosen position.
int SelectKnots(const SplineFit& out, double* tau, const ModelView& data, const double* theta0,
                const FitSettings& s, const Parallel& par);

#endif
