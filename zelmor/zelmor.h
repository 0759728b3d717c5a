// Test drivers of the zelmor plug-in: the residual sums of squares of the model
// fitted under the alternative and under the null that the last q1 links are
// zero (null type 0), constant (1) or linear in their index (2), with an optional
// bootstrap of both sums. Plain functions over raw column-major arrays, callable
// without any host; the MEX entry (zelmor_mex.cpp) is a thin adapter over them.
//
// Counts follow the model layout of engine/engine.h. A double switch is on when
// it is not equal to 0.0 (NaN is on). A null type is truncated toward zero; NaN
// and values outside the int range act like any other type outside 0, 1, 2 (the
// null fit then leaves the alternative's link values, so RSS0 = RSS1).
//
// Caller guarantees (the MEX entry checks them; the drivers trust them): a data
// matrix [y | X | Z | W] with at least 1 + d + p + q columns; p*q initial
// directions; q values in hin (finite, positive); p >= 1, q >= 1, d >= 0;
// 0 <= q1 <= q; m >= 2; maxiter >= 1; nK >= 1 candidates whose last entry is the
// largest and not smaller than K; with knot selection on every candidate >= 0 (K
// is then ignored), with it off K >= 0; with bandwidth selection on,
// J > J1 + J2 + 1 >= T + 1 with J1, J2, T >= 0 and R holding J x q multipliers.
#ifndef ZELMOR_ZELMOR_H
#define ZELMOR_ZELMOR_H

#include <cstddef>

#include "engine/engine.h"
#include "engine/parallel.h"

// What the options input of the entry adds to a call, its settings (the
// results it asks for go to ZelmorResults). The defaults reproduce the call
// without it.
struct ZelmorExtras {
    Parallel par;
    // Every kernel table of the call (observed fits, search, replicates).
    KernelSettings kernel;
    // The bootstrap computes replicates firstReplicate .. firstReplicate + B - 1
    // (seeds index + RSS0), so ranges computed apart concatenate to the full run.
    std::size_t firstReplicate = 0;
    // Trimmed statistic: observations whose alternative local fit at the
    // observed bandwidths is singular (see SingularRows) are left out of RSS0
    // and RSS1, the same rows in the observed sums and in every replicate.
    // The replicates keep the seeds of the untrimmed call (index + the RSS0 of
    // every row), so trimmed and untrimmed tests share their draws.
    bool trim = false;
    // The statistic's sums: 0 the kernel fits' (RSS0, RSS1 as above); 1 the
    // spline fits' own, least squares at the alternative's fitted directions
    // on its spline design and on the same with the tested links restricted
    // (SplineTestSums in zelmor/fit_steps.h; Trim does not apply to them).
    int statistic = 0;
    // Bootstrap responses from the null fit plus the multiplier times (or a
    // resampled entry of) the centred residual of the alternative fit instead
    // of the null fit's; seeds as with the null's (index + observed RSS0). For
    // the kernel statistic, rows whose alternative local fit is singular take
    // their null residual.
    bool alternativeResiduals = false;
    // Bootstrap residuals (null or alternative, before centring) divided by
    // sqrt(1 - lev_i), lev the leverage of the matching spline fit on the
    // observed data (SplineLeverage in zelmor/fit_steps.h: the alternative's
    // design with every link's direction columns, or the null's with the free
    // links'), so that each has about the error's variance; a row whose
    // 1 - lev_i is not above kLeverageRoom keeps its residual. With the kernel
    // statistic's alternative residuals, rows that take their null residual are
    // not rescaled.
    bool leverage = false;
    // 1..3: the alternative's spline fit, on the observed data and in every
    // replicate, is the multistart search over theta0 and the built-in start
    // set of that level formed on its own response (SearchedSplineFit); each
    // replicate searches at the observed K. 0: from theta0 alone.
    int startLevel = 0;
    // Every replicate's alternative fit chooses its own knot count over the
    // call's candidates (call.fit.candidates, every one >= 0) by the knot
    // selection's criterion (SelectKnots from theta0, or the search's choice
    // with startLevel > 0), on its own response; its null fit and the spline
    // statistic's sums then take that count. The observed fit chooses as
    // call.fit.selectK says. Off: every replicate at the observed K.
    bool replicateKnots = false;
};

// Below this 1 - leverage a bootstrap residual is not rescaled (a fit through the point).
const double kLeverageRoom = 1e-8;

// Where a test driver's results go, caller-owned; null pointers are not
// written. sums: [RSS0; RSS1]; boot: B x 2 replicate sums (bootstrap only);
// leftOut: n flags, 1 for a row the trimmed statistic left out; fTest: for
// the spline statistic (NaN otherwise) F, df1, df2 and the F distribution's
// upper tail at F (SplineFTest).
struct ZelmorResults {
    double* sums = nullptr;
    double* boot = nullptr;
    double* leftOut = nullptr;
    double* fTest = nullptr;
};

// A test call's inputs, the fixed parameters of TestNonParam: the data matrix
// and start, the sizes, the spline fit's settings, the bandwidth settings
// (f: the q bandwidths when selectH is off, the search's factors when on),
// the null type (as given, a double) and the number q1 of tested links.
struct ZelmorInputs {
    const double* data;
    const double* theta0;
    int n, p, d, q, m;
    FitSettings fit;
    BandwidthSettings bandwidth;
    bool selectH;
    double nulltype;
    int q1;
};

// The bootstrap's inputs: B replicates, the scheme, and whether draws (n x B)
// are supplied (TestNonParamBootstrap's drawsOK = 1).
struct ZelmorBootstrap {
    int B;
    bool supplied;
    const double* draws;
    double scheme;
};

// Observed test: res[0] = RSS0 (null fit), res[1] = RSS1 (alternative fit).
// hin holds the q bandwidths when selectH is 0, the q bandwidth factors of the
// search otherwise. With n <= 0 both sums are 0.
void TestNonParam(double* res, const double* data, const double* theta0, int n, int p, int d, int q,
                  int m, int K, const double* hin, const double* R, int J, int J1, int J2, int T,
                  const int* cand, int nK, double selectK, double selectH, double nulltype, int q1,
                  double tol, int maxiter);

// TestNonParam, spreading the work as `extras` says.
void TestStatistic(const ZelmorResults& out, const ZelmorInputs& call, const ZelmorExtras& extras);

// As TestNonParam, plus B >= 0 bootstrap replicates drawn from the null fit:
// boot[b] = RSS0 and boot[B + b] = RSS1 of replicate b (boot is B x 2).
// Scheme 0 resamples the centred null residuals, scheme 2 multiplies them by
// two-point (Mammen) draws, any other scheme (NaN included) by normal draws.
// With drawsOK = 1 replicate b reads column b of the n x B matrix draws (row
// numbers in [0, n) for scheme 0, multipliers otherwise) instead of the
// generator, which is otherwise seeded with b + RSS0 for replicate b.
// A replicate that cannot be formed (non-finite observed RSS0 with the
// generator, or a supplied row number outside [0, n)) gets NaN in both columns.
void TestNonParamBootstrap(double* res, double* boot, const double* data, const double* theta0,
                           int n, int p, int d, int q, int m, int K, const double* hin,
                           const double* R, int J, int J1, int J2, int T, const int* cand, int nK,
                           double selectK, double selectH, double nulltype, int q1, int B,
                           int drawsOK, const double* draws, double scheme, double tol,
                           int maxiter);

// TestNonParamBootstrap, spreading the replicates over extras.par's workers
// and computing the range that starts at
// extras.firstReplicate: boot row b is replicate firstReplicate + b, seeded
// with firstReplicate + b + RSS0; supplied draws hold one column per computed
// replicate (column b for replicate firstReplicate + b).
void BootstrapTest(const ZelmorResults& out, const ZelmorInputs& call, const ZelmorBootstrap& boot,
                   const ZelmorExtras& extras);

// Null-model fit with the alternative's beta (first d*q entries of c), index
// matrix U (G x q, G = n), knot count K, knot levels tau and bandwidths h held
// fixed. One least-squares regression of the partial residual y - sum_k W_k X'beta_k
// on the tested-link columns and the free links' spline blocks; each free link
// k < q - q1 is then smoothed from the shared regression residual; tested links
// k >= q - q1 become 0, a constant or a line in U. For null types 0, 1 and 2
// every column of gtilde (G x q) is overwritten; any other type leaves it as is.
// Z, theta, p and ghat are not read.
void Est_Kernel_H0(double* gtilde, const double* y, const double* Z, const double* X,
                   const double* W, const double* theta, const double* c, int n, int p, int d,
                   int q, const double* h, const double* ghat, const double* U, int G, int nulltype,
                   int q1, int K, int m, const double* tau);

// The null hypothesis: the last q1 links are zero (type 0), constant (1) or
// linear in their index (2); any other type leaves the links as they are.
struct NullHypothesis {
    int type;
    int q1;
};

// What the null fit holds fixed from the alternative: the index matrix U
// (G x q, G = n), coefficients c (beta from the first d*q entries), the q
// bandwidths h, the knot count K and its levels tau.
struct HeldFit {
    const double* U;
    int G;
    const double* c;
    const double* h;
    int K;
    const double* tau;
};

// Est_Kernel_H0 with the free links' smoothing spread over threads as `par`
// says. When `reuse` holds the design sums of a kernel fit on a free link's
// own index column, multipliers, points and bandwidth, the smoothing of that
// link adds only its response sums; `work` (zelmor/null_fit_work.h) is
// scratch reused across calls.
struct DesignSumsStore;
struct NullFitWork;
void FitNull(double* gtilde, const ModelView& data, const HeldFit& held, const NullHypothesis& null,
             const KernelSettings& kernel, const Parallel& par,
             const DesignSumsStore* reuse = nullptr, NullFitWork* work = nullptr);

#endif
