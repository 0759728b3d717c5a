// Steps shared by the two test drivers (test_nonparam.cpp, bootstrap.cpp).
#ifndef ZELMOR_FIT_STEPS_H
#define ZELMOR_FIT_STEPS_H

#include <cstddef>
#include <vector>

#include "engine/engine.h"
#include "engine/parallel.h"
#include "toolkit/toolkit.h"

struct DesignSumsStore;

// Element count of an array of `rows` x `cols` values; a negative factor counts as 0.
std::size_t Extent2(int rows, int cols);

// Alternative fit on the observed data, into arrays the caller allocated: block
// split of data into y, X, Z, W, XW and theta0; the spline fit (Est_BIC over the
// candidates when selectK is on, Est_Newton with K otherwise) into theta, c and
// ghat; U = Z theta; the bandwidths h (self-contained bandwidthselect with
// gtilde and work as its two work arrays when selectH is on, hin copied
// otherwise); the kernel fit at the observations' own index values into gtilde.
// Returns the knot count of the fit; tau holds its levels. The kernel fits and
// the knot candidates are spread over threads as `par` says; `keep` receives the
// design sums of the last kernel fit for the null fit (engine/window.h). A start
// with a negative first component is normalised before use, and a fit that never
// stepped from a start off unit length is made again from the start normalised
// (theta0 holds the start used). With startLevel > 0 the spline fit is
// SearchedSplineFit over theta0 and the built-in start set of that level.
int FitAlternative(double* gtilde, double* work, int* iwork, double* h, double* theta, double* c,
                   double* ghat, double* U, double* tau, double* y, double* X, double* Z, double* W,
                   double* XW, double* theta0, const double* data, const double* thetaInit, int n,
                   int p, int d, int q, int m, int K, const double* hin, const double* R, int J,
                   int J1, int J2, int T, const int* cand, int nK, double selectK, double selectH,
                   double tol, int maxiter, const Parallel& par, DesignSumsStore* keep,
                   int startLevel = 0);

// Rows whose alternative local fit is singular: keep[i] = 0 when for some
// link k the kernel estimate at U_ik (bandwidth h_k) rests on a local
// determinant below 1/n, which the smoother reports as an estimate of exactly 0.
// It is found as the estimate of the constant response 1 (W_k .* 1 on W_k),
// which is 1 up to rounding wherever the determinant is large enough. Returns
// the number of rows left out.
int SingularRows(unsigned char* keep, const double* U, const double* W, const double* h, int n,
                 int q, const Parallel& par);

// With extras.trim on: keep (n) receives SingularRows of U, W, h, and
// extras.leftOut (when given) the flags of the rows left out; returns
// keep->data(). With it off: returns null (every row counts).
struct ZelmorExtras;
const unsigned char* TrimRows(std::vector<unsigned char>* keep, const ZelmorExtras& extras,
                              const double* U, const double* W, const double* h, int n, int q);

// TestRss over the rows with keep[i] != 0; every row when keep is null.
double TestRssKept(const double* y, const double* X, const double* W, const double* c,
                   const double* g, int n, int d, int q, const unsigned char* keep);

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
    void Reserve(int n, int d, int q, int K, int m);
};

// Residual sums of the spline statistic and the independent columns of each design.
struct SplineSums {
    double rss0 = 0.0, rss1 = 0.0;
    int rank0 = 0, rank1 = 0;
};

// The spline statistic at directions theta (K knots at levels tau, order m):
// rss1 from the least-squares fit of y on the spline fit's design [X .* W_k
// blocks | W_k .* B_k(U_k) for every link], rss0 from the same with the last q1
// links' spline blocks replaced by nothing (type 0), W_k (type 1) or W_k and
// W_k .* U_k (type 2); beta is refitted in both. A type outside 0..2 gives
// rss0 = rss1. The fitted values of each fit go to fitted0 and fitted1 when given.
SplineSums SplineTestSums(const double* y, const double* X, const double* Z, const double* W,
                          const double* XW, const double* theta, const double* tau, int n, int p,
                          int d, int q, int K, int m, int type, int q1, double* fitted0,
                          double* fitted1, SplineSumsWork& work);

// The alternative's spline fit by the multistart search (engine/engine.h) over
// theta0 followed by the built-in start set of `level` (1..3) formed on this
// response y: with selectK, screened at the middle candidate, the best three
// refined at every candidate and the knot count chosen; without, screened and
// fitted at the last candidate (the fit's K). theta, c (q*(d + m + Kmax)), ghat
// and tau (Kmax) receive the fit; returns its K. The bits do not depend on par.
int SearchedSplineFit(double* theta, double* c, double* ghat, double* tau, const double* y,
                      const double* Z, const double* X, const double* W, const double* XW,
                      const double* theta0, int n, int p, int d, int q, int m, const int* cand,
                      int nK, bool selectK, int level, double tol, int maxiter,
                      const Parallel& par);

// out[0..3] = F, df1, df2 and P(F_{df1, df2} > F) of the spline statistic:
// df1 = rank1 - rank0, df2 = n - rank1 - q (p - 1) (the directions' free
// entries), F = ((rss0 - rss1) / df1) / (rss1 / df2); F and p NaN when a
// degree of freedom is not positive or rss1 is 0.
void SplineFTest(double* out, const SplineSums& sums, int n, int p, int q);

#endif
