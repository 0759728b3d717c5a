// Estimation driver: block split, spline single-index fit (given K or chosen by
// BIC), residuals and index matrix, bandwidths, kernel estimates on the grid,
// then cross-product matrix, bias, variance and sigma2.
#include "kavrel/kavrel.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "engine/engine.h"

static std::size_t Extent(int count) { return count > 0 ? static_cast<std::size_t>(count) : 0; }

double plvcsim(double* theta, double* c, double* est, double* cp, double* biasOut,
               double* varOut, double* sigma2, const double* data, const double* theta0,
               int n, int p, int d, int q, int m, int K, const double* f, const double* grid,
               int G, const double* R, int J, int J1, int J2, int T, const int* cand, int nK,
               double selectK, double selectH, double tol, int maxiter)
{
    return plvcsim(theta, c, est, cp, biasOut, varOut, sigma2, data, theta0, n, p, d, q, m, K, f,
                   grid, G, R, J, J1, J2, T, cand, nK, selectK, selectH, tol, maxiter,
                   KavrelExtras());
}

double plvcsim(double* theta, double* c, double* est, double* cp, double* biasOut,
               double* varOut, double* sigma2, const double* data, const double* theta0,
               int n, int p, int d, int q, int m, int K, const double* f, const double* grid,
               int G, const double* R, int J, int J1, int J2, int T, const int* cand, int nK,
               double selectK, double selectH, double tol, int maxiter,
               const KavrelExtras& extras)
{
    const Parallel& par = extras.par;
    // The last candidate sizes every knot-dependent array.
    const int Kmax = cand[nK - 1];
    const std::size_t N = Extent(n), P = Extent(p), D = Extent(d), Q = Extent(q);

    // Scratch, taken once for the whole call.
    std::vector<double> tau(Extent(Kmax));
    std::vector<double> ghat(N * Q);
    std::vector<double> y(N);
    std::vector<double> W(N * Q);
    std::vector<double> XW(N * D * Q);
    std::vector<double> X(N * D);
    std::vector<double> Z(N * P);
    std::vector<double> th0(P * Q);
    std::vector<double> h(Q);
    std::vector<int> hpos(Q);  // chosen window position per link; not used further
    std::vector<double> r(N);
    std::vector<double> U(N * Q);

    SplitBlocks(y.data(), X.data(), Z.data(), W.data(), XW.data(), th0.data(), data, theta0, n,
                d, p, q);

    // A switch is on unless it equals 0.0 (so -0 is off and NaN is on).
    if (selectK != 0.0) {
        const int best = Est_BIC(theta, c, ghat.data(), y.data(), Z.data(), X.data(), W.data(),
                                 XW.data(), th0.data(), tau.data(), n, p, d, q, m, cand, nK, tol,
                                 maxiter);
        K = cand[best];
        // Est_BIC leaves the levels of the last candidate in tau.
        KnotLevels(tau.data(), K);
    } else {
        KnotLevels(tau.data(), K);
        Est_Newton(theta, c, ghat.data(), y.data(), Z.data(), X.data(), W.data(), XW.data(),
                   th0.data(), tau.data(), n, p, d, q, K, m, tol, maxiter);
    }

    // Ctrl-C is answered between the stages (and inside those that run units).
    StopIfInterrupted(par);
    Residuals(r.data(), y.data(), X.data(), W.data(), c, ghat.data(), n, d, q);
    IndexMatrix(U.data(), Z.data(), theta, n, p, q);

    // The search leaves the estimates and variances at the bandwidths it chose:
    // the same calls on the same data as those below, so they are reused.
    std::vector<double> estChosen, varChosen;
    bool chosen = false;
    if (selectH != 0.0) {
        estChosen.resize(Extent(G) * Q);
        varChosen.resize(Extent(G) * Q);
        chosen = bandwidthselect(h.data(), hpos.data(), est, varOut, R, J, J1, J2, T, y.data(),
                                 Z.data(), X.data(), W.data(), r.data(), n, p, d, q, U.data(), c,
                                 ghat.data(), m, grid, G, f, tau.data(), K, par,
                                 estChosen.data(), varChosen.data());
    } else {
        fixbandwidth(h.data(), Z.data(), U.data(), f, n, q);
    }

    StopIfInterrupted(par);
    if (chosen)
        std::copy(estChosen.begin(), estChosen.end(), est);
    else
        Est_Kernel(est, y.data(), Z.data(), X.data(), W.data(), r.data(), U.data(), c, n, p, d,
                   q, h.data(), ghat.data(), grid, G, par);

    StopIfInterrupted(par);
    // The bias step reads R as absolute window bandwidths, 2*J1 + 1 rows per link.
    *sigma2 = varianceBias(cp, biasOut, varOut, y.data(), Z.data(), X.data(), W.data(), XW.data(),
                           r.data(), U.data(), c, ghat.data(), n, p, d, q, m, grid, G, R,
                           2 * J1 + 1, T, h.data(), tau.data(), K, par,
                           chosen ? varChosen.data() : nullptr);

    return static_cast<double>(K);
}
