// Steps shared by the two test drivers (test_nonparam.cpp, bootstrap.cpp).
#ifndef ZELMOR_FIT_STEPS_H
#define ZELMOR_FIT_STEPS_H

#include <cstddef>
#include <vector>

#include "engine/engine.h"
#include "engine/parallel.h"
#include "engine/window.h"

struct DesignSumsStore;

// Element count of an array of `rows` x `cols` values; a negative factor counts as 0.
std::size_t Extent2(int rows, int cols);

// What the alternative fit reads: the data matrix and the caller's start
// (p*q), the sizes, the spline fit's settings, the bandwidth settings (f
// holds the q bandwidths when selectH is off, the search's factors when on).
struct AlternativeSettings {
    const double* data;
    const double* thetaInit;
    int n, p, d, q, m;
    FitSettings fit;
    BandwidthSettings bandwidth;
    bool selectH;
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
// the spline fit from the start (FitFromStart); U; the bandwidths (the
// self-contained search when selectH, the given ones otherwise); the kernel
// fit at the observations' own index values. Returns the knot count. The
// kernel fits and the knot candidates are spread over threads as `par` says;
// `keep` receives the design sums of the last kernel fit for the null fit.
int FitAlternative(const AlternativeFit& out, const ModelBlocks& blocks,
                   const AlternativeSettings& in, const Parallel& par, DesignSumsStore* keep);

// Rows whose alternative local fit is singular: keep[i] = 0 when for some
// link k the kernel estimate at U_ik (bandwidth h_k) rests on a local
// determinant below 1/n, which the smoother reports as an estimate of exactly 0.
// It is found as the estimate of the constant response 1 (W_k .* 1 on W_k),
// which is 1 up to rounding wherever the determinant is large enough. Returns
// the number of rows left out.
int SingularRows(unsigned char* keep, const double* U, const double* W, const double* h, int n,
                 int q, const Parallel& par);

// The observed part of a test, which both drivers run: the alternative fit
// (FitAlternative), the rows kept (every row unless trimmed, see ZelmorExtras),
// RSS1 over them, then the null fit into gtilde. The arrays are sized and
// owned here; keep is null when every row counts.
struct ZelmorCall;
struct ZelmorExtras;
struct ZelmorResults;
struct ObservedTest {
    std::vector<double> y, X, Z, W, XW, theta0, theta, c, ghat, U, tau, h, gtilde, searchVar;
    std::vector<int> positions;
    std::vector<unsigned char> keepRows;
    const unsigned char* keep = nullptr;
    DesignSumsStore sums; // the alternative's design sums, reused by the null fit
    int K = 0;
    double rss1 = 0.0;
    // The model view of the observed blocks.
    ModelView View(const ZelmorCall& call) const;
};

// Runs the observed test of `call` into `test` (n >= 1); with extras.trim the
// rows left out are flagged in out.leftOut when given.
void RunObservedTest(ObservedTest* test, const ZelmorCall& call, const ZelmorExtras& extras,
                     const ZelmorResults& out);

// TestRss over the rows with keep[i] != 0; every row when keep is null.
double TestRssKept(const ModelView& data, const double* c, const double* g,
                   const unsigned char* keep);

// Residual sum of squares sum_i (y_i - fit_i)^2 with
// fit_i = sum_k W_ik * (sum_j X_ij * c[k*d + j] + g_ik), every sum from 0 in
// increasing index order and the squares added in increasing i.
double TestRss(const double* y, const double* X, const double* W, const double* c, const double* g,
               int n, int d, int q);

#endif
