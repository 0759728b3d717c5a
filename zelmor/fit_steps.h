// Steps shared by the two test drivers (test_nonparam.cpp, bootstrap.cpp),
// defined in fit_steps.cpp and, for the spline statistic, spline_sums.cpp.
#ifndef ZELMOR_FIT_STEPS_H
#define ZELMOR_FIT_STEPS_H

#include <cstddef>
#include <vector>

#include "engine/engine.h"
#include "engine/parallel.h"
#include "engine/window.h"
#include "toolkit/toolkit.h"

struct DesignSumsStore;

// What the alternative fit reads: the data matrix and the caller's start
// (p*q), the sizes, the spline fit's settings, the bandwidth settings (f
// holds the q bandwidths when selectH is off, the search's factors when on)
// and the level of the start search (0: none).
struct AlternativeSettings {
    const double* data;
    const double* thetaInit;
    int n, p, d, q, m;
    FitSettings fit;
    BandwidthSettings bandwidth;
    bool selectH;
    int startLevel;
    KernelSettings kernel; // of the search and the kernel fit
};

// Where the alternative fit goes, caller-owned: the kernel fit at the
// observations' own index values (gtilde, max(n, kSearchLevelCount) x q
// rows when searched, which the search also uses for its estimates), the
// search's variances and window positions, bandwidths h (q), theta, c, ghat,
// U = Z theta, knot levels tau (K_max) and theta0, the start used (p*q).
struct AlternativeFit {
    double* gtilde;
    double* searchVar;
    int* positions;
    double* h;
    double* theta;
    double* c;
    double* ghat;
    double* U;
    double* tau;
    double* theta0;
};

// Alternative fit on the observed data: the blocks of in.data into `blocks`;
// the spline fit from the start (FitFromStart; with startLevel > 0 the start
// normalised and SearchedSplineFit over it and the built-in start set of that
// level); U; the bandwidths (the self-contained search when selectH, the given
// ones otherwise); the kernel fit at the observations' own index values.
// Returns the knot count. The kernel fits and the knot candidates are spread
// over threads as `par` says; `keep` receives the design sums of the last
// kernel fit for the null fit.
int FitAlternative(const AlternativeFit& out, const ModelBlocks& blocks,
                   const AlternativeSettings& in, const Parallel& par, DesignSumsStore* keep);

// Rows whose alternative local fit is singular: keep[i] = 0 when for some
// link k the kernel estimate at U_ik (bandwidth h_k) rests on a local
// determinant below 1/n, which the smoother reports as an estimate of exactly 0.
// It is found as the estimate of the constant response 1 (W_k .* 1 on W_k),
// which is 1 up to rounding wherever the determinant is large enough. Returns
// the number of rows left out.
int SingularRows(unsigned char* keep, const double* U, const double* W, const double* h, int n,
                 int q, const KernelSettings& kernel, const Parallel& par);

// TestRss over the rows with keep[i] != 0; every row when keep is null.
double TestRssKept(const ModelView& data, const double* c, const double* g,
                   const unsigned char* keep);

// Residual sum of squares sum_i (y_i - fit_i)^2 with
// fit_i = sum_k W_ik * (sum_j X_ij * c[k*d + j] + g_ik), every sum from 0 in
// increasing index order and the squares added in increasing i.
double TestRss(const double* y, const double* X, const double* W, const double* c, const double* g,
               int n, int d, int q);

// Scratch of the spline statistic's two least-squares fits, grown on first use.
struct SplineSumsWork {
    std::vector<double> D, coef, U, knots, basis, fitted;
    LeastSquaresWork leastSquares;
    BsplineWork bspline;
    KnotWork knotWork;
    void Reserve(int n, int p, int d, int q, int K, int m);
};

// Residual sums of the spline statistic and the independent columns of each design.
struct SplineSums {
    double rss0 = 0.0, rss1 = 0.0;
    int rank0 = 0, rank1 = 0;
    bool restricted = false; // a null fit was made (type 0, 1 or 2)
};

// The observed part of a test, which both drivers run: the alternative fit
// (FitAlternative), then for the spline statistic its sums (SplineTestSums,
// with the fitted values when `fitted`; out.fTest and out.leftOut written);
// for the kernel statistic the rows kept (every row unless trimmed; out.leftOut
// written), RSS1 over them, with `fitted` and alternativeResiduals the
// alternative's fitted values yhat1, then the null fit into gtilde. The arrays
// are sized and owned here; keep is null when every row counts.
struct ZelmorInputs;
struct ZelmorExtras;
struct ZelmorResults;
struct ObservedTest {
    std::vector<double> y, X, Z, W, XW, theta0, theta, c, ghat, U, tau, h, gtilde, searchVar;
    std::vector<double> yhat0, yhat1;
    std::vector<int> positions;
    std::vector<unsigned char> keepRows;
    const unsigned char* keep = nullptr;
    DesignSumsStore sums; // the alternative's design sums, reused by the null fit
    int K = 0;
    int type = -1; // the null type as an int (-1: none of 0, 1, 2)
    double rss1 = 0.0;
    SplineSums spline; // the spline statistic's sums
    ModelView View(const ZelmorInputs& call) const;
};
void RunObservedTest(ObservedTest* test, const ZelmorInputs& call, const ZelmorExtras& extras,
                     const ZelmorResults& out, bool fitted);

// The spline statistic at directions theta (K knots at levels tau, order m):
// rss1 from the least-squares fit of y on the spline fit's design [X .* W_k
// blocks | W_k .* B_k(U_k) for every link], rss0 from the same with the last q1
// links' spline blocks replaced by nothing (type 0), W_k (type 1) or W_k and
// W_k .* Z_l for every column l of Z (type 2: a line in the index with its
// direction free); beta is refitted in both. A type outside 0..2 gives
// rss0 = rss1. The fitted values of each fit go to fitted0 and fitted1 when given.
struct NullHypothesis;
SplineSums SplineTestSums(const ModelView& data, const double* theta, const FitKnots& knots,
                          const NullHypothesis& null, double* fitted0, double* fitted1,
                          SplineSumsWork& work);

// Leverage lev (n) of the spline fit at directions theta with link coefficients
// gamma (q blocks of K + m): the diagonal of the hat matrix of its least-squares
// design (SplineTestSums' alternative design for a type outside 0..2, its null
// design otherwise) with the fit's direction columns added, W_k .* g_k'(U_k) .*
// (Z_l - U_k theta_kl) for l < p and every link whose direction is estimated
// (every link, or the free ones under a null): the tangent space of the
// nonlinear fit. lev_i = sum_j Q_ij^2 over the orthonormal columns of the
// design's independent columns, in increasing j.
void SplineLeverage(double* lev, const ModelView& data, const double* theta, const double* gamma,
                    const FitKnots& knots, const NullHypothesis& null, SplineSumsWork& work);

// The alternative's spline fit by the multistart search (engine/engine.h) over
// theta0 followed by the built-in start set of `level` (1..3) formed on this
// response y: with selectK, screened at the middle candidate, the best three
// refined at every candidate and the knot count chosen; without, screened and
// fitted at the last candidate (the fit's K). theta, c (q*(d + m + Kmax)), ghat
// and tau (Kmax) receive the fit; returns its K. The bits do not depend on par.
int SearchedSplineFit(const SplineFit& out, double* tau, const ModelView& data,
                      const double* theta0, const FitSettings& s, int level, const Parallel& par);

// out[0..3] = F, df1, df2 and P(F_{df1, df2} > F) of the spline statistic,
// the directions' free entries (p - 1 per link) counted with the
// alternative's parameters: df1 = rank1 - rank0 + q1 (p - 1), df2 = n - rank1
// - q (p - 1), F = ((rss0 - rss1) / df1) / (rss1 / df2); F and p NaN when a
// degree of freedom is not positive, rss1 is 0 or no null fit was made.
void SplineFTest(double* out, const SplineSums& sums, int n, int p, int q, int q1);

#endif
