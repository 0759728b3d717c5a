// Model fitting engine shared by both plug-ins: the model's data layout, the
// spline single-index fit, knot selection, local-linear kernel estimation,
// pointwise variance and bandwidth selection.
//
// Symbols: n observations, d linear covariates X, p index covariates Z,
// q varying-coefficient covariates W (one link each), spline order m,
// K interior knots, L = K + m spline coefficients per link, G grid points.
// The coefficient vector c holds beta_0 .. beta_{q-1} (d each), then
// gamma_0 .. gamma_{q-1} (L each).
//
// The struct core. Each stage is one function over a few structs:
//   what it reads of the model   ModelView (y, Z, X, W, XW; n, p, d, q, m), read only
//   its settings                 FitSettings (K, tol, maxiter; candidates, nK,
//                                selectK), BandwidthSettings (f, R, J, J1, J2, T)
//   what it reads of a fit       LinkFit (U, c, ghat, r), FitKnots (K, tau)
//   where it evaluates           KernelPoints (grid, G, h)
//   where its results go         caller-owned output structs (ModelBlocks,
//                                SplineFit, BandwidthChoice; in the plug-ins
//                                KavrelResults, VarianceBiasOutputs, ZelmorResults)
// with the threads (Parallel) and then a workspace last, always meaning the
// same: the workers the call may use, and scratch reserved before the run and
// reused across calls (null: taken for the call). Settings structs hold only
// inputs and output structs only destinations. The routines with fixed
// signatures (Est_Newton, Est_BIC, Est_Kernel, variance3, MSE,
// bandwidthselect, varianceBias, EstBias, plvcsim, TestNonParam,
// TestNonParamBootstrap, Est_Kernel_H0) keep their lists as adapters of a few
// lines over these cores (FitSpline, SelectKnots, SmoothLinks, LinkVariances, ScoreWindow,
// SearchBandwidths, VarianceBias, EstimateBias, Estimate, TestStatistic,
// BootstrapTest, FitNull); scripts/count_signatures.sh lists every function
// declared in a header with more than 8 parameters.
//
// A new option of a plug-in touches: its row in the entry's option table
// (kOptions in kavrel/kavrel_mex.cpp, zelmor/zelmor_mex.cpp), its reader there
// (the shared ones in gateway/entry_readers.h), its line in the budget file
// (kavrel/kavrel_budget.h, zelmor/zelmor_budget.h), its help text (kavrel.m,
// zelmor.m), and a field of KavrelExtras / ZelmorExtras (a setting) or of
// KavrelResults / ZelmorResults (a result) read by the stage that uses it.
//
// Bit identity. Every output is a function of the call's inputs alone: the
// thread count, a workspace given or taken, the residual or self-contained
// form, a windowed or full sweep, kept design sums and every other fast path
// give the bits of the plain computation, because each value is computed by
// one thread with its sums from 0 in increasing index order, and a fast path
// only leaves out terms that are exact zeros (the comments at each fast path
// say why that holds there). Enforced by tests/test_fit_bits.cpp (recorded
// fit hashes), test_kernel_threads.cpp, test_zelmor_threads.cpp and
// test_parallel.cpp (threads against one thread), test_window.cpp (windowed
// against full sweep, the weights kept or formed again),
// test_kavrel_variance_bias.cpp (the variance step by row blocks against the
// whole sample), test_kernel_scratch.cpp, test_bootstrap_scratch.cpp and
// test_spline_fit_allocations.cpp (kept scratch against fresh),
// test_null_fit_reuse.cpp (kept design sums), test_quantile_brackets.cpp
// (bracketed quantiles), and the Octave oracle comparisons
// tests/octave/test_reference_kavrel.m and test_reference_zelmor.m.
#ifndef ENGINE_ENGINE_H
#define ENGINE_ENGINE_H

#include <cstddef>
#include <cstring>
#include <vector>

#include "engine/parallel.h"
#include "toolkit/toolkit.h"

// ---- Model data layout ----

// The model's blocks (as SplitBlocks makes them) and sizes; read only.
struct ModelView {
    const double *y, *Z, *X, *W, *XW;
    int n, p, d, q, m;
};

// The blocks SplitBlocks writes, caller-owned: y (n), X (n x d), Z (n x p),
// W (n x q), XW (n x d*q).
struct ModelBlocks {
    double *y, *X, *Z, *W, *XW;
};

// Copies the data matrix [y | X | Z | W] (n rows) into separate blocks, forms
// XW (column k*d + j is X_j .* W_k) and copies the p*q initial directions.
void SplitBlocks(const ModelBlocks& out, double* theta0, const double* data,
                 const double* thetaInit, int n, int d, int p, int q);

// The weighted spline block of one link, n x (nt - order) columns of A
// (leading dimension n): A[i + l*n] = B_l(u_i) * w_i, B the B-spline basis on
// knots.t at the n index values u (with its scratch from `work` when given).
// The design matrix's spline block of link k is this with u = U_k, w = W_k.
void WeightedSplineBlock(double* A, const BsplineKnots& knots, const double* u, const double* w,
                         int n, BsplineWork* work = nullptr);

// tau_i = (i + 1)/(K + 1), i < K.
void KnotLevels(double* tau, int K);

// Knot vector of one link (K + 2m entries) from its n index values u:
// m copies of min(u), the quantiles of u at tau, m copies of max(u) + 0.0001.
void KnotVector(double* t, const double* u, int n, const double* tau, int K, int m);

// Scratch of the knot vectors for up to n index values and K knots.
struct KnotWork {
    QuantileWork quantiles;
    std::vector<double> below, above; // the quantiles' brackets
    void Reserve(int n, int K);
};

// KnotVector on the scratch `work`. With `near`, a knot vector of the same K and
// m formed from index values near u (say a small step of the directions away),
// the quantiles are looked for first within brackets about near's interior
// knots. The bits of KnotVector either way; returns whether brackets were given
// and held.
bool KnotVector(double* t, const double* u, int n, const double* tau, int K, int m,
                const double* near, KnotWork& work);

// The unit-direction rule, written once here for every caller: v (p entries)
// is divided by its Euclidean norm when v[0] > 0 and by minus its norm
// otherwise, so it comes out of unit length with a non-negative first entry. A
// zero (or -0) first entry is not positive: such a direction is negated (its
// first entry stays a zero), as the fitting step treats its trials. When the
// sum of squares would leave the normal range (entries beyond about 1e+-150) v
// is first scaled by the power of two that brings its largest entry into
// [0.5, 1), exactly, so tiny and huge directions normalise like unit-sized
// ones; otherwise the bits are those of the plain division. A zero or
// non-finite v is left as it is and false returned.
bool UnitDirection(double* v, int p);

// Whether v (p entries) is already in the form the rule gives: squared length
// within 16 p eps of 1 and first entry not below 0 (so a unit direction with a
// zero first entry is in form and kept; the rule's negation only touches
// directions it has to divide).
bool InUnitForm(const double* v, int p);

// Brings each of the q start directions (p components) into unit form by
// UnitDirection when it is not so already: first component below 0, or
// (unless negativeOnly) not InUnitForm. A direction that passes, or has no
// finite non-zero length, keeps its bits. Returns whether any direction changed.
bool NormaliseStart(double* theta, int p, int q, bool negativeOnly);

// The index covariates as the spline fit takes them: Zfit = Z with each column
// whose mean lies more than 4 standard deviations from 0 (mean^2 > 16 var,
// both from two sums in index order) less its mean, other columns as given.
// The Gauss-Newton step's normal matrix would otherwise lose the digits of
// the offset; the fit's directions, coefficients and link values do not
// depend on the origin of Z. Returns whether a column moved.
bool CentreFarColumns(double* Zfit, const double* Z, int n, int p);

// U = Z theta (n x q), each entry summed over the p components in order.
void IndexMatrix(double* U, const double* Z, const double* theta, int n, int p, int q);

// Thrown by the drivers when a fitted link's index takes fewer distinct values
// than its spline has coefficients (discrete Z): no least-squares spline is
// determined there. link is 0-based.
struct TooFewIndexValues {
    int link;
    int distinct; // distinct values found (the search stops at `needed`)
    int needed;   // K + m
};

// Raises TooFewIndexValues for the first link k whose index U_k (n x q) holds
// fewer than `needed` distinct values (NaN counts as distinct; a count above
// 512 is checked up to 512). Allocates nothing; at most n * min(needed, 512)
// comparisons per link.
void CheckIndexValues(const double* U, int n, int q, int needed);

// Thrown by the drivers when the spline fit they return has a residual sum of
// squares above sum(y.^2), which the zero coefficients attain, and a link's
// index spans less than the 0.0001 between its largest value and the last
// knots: the spline design is then too ill-conditioned for its least squares.
struct FitAboveZeroFit {
    double rss;
    double yy; // sum of y_i^2
};

// Raises FitAboveZeroFit when rss > sum of y_i^2 (n values, summed in index
// order) and some link's index U_k (n x q) spans less than the 0.0001 of the
// knot vector's end offset; a NaN sum or span passes.
void CheckFitRss(double rss, const double* y, const double* U, int n, int q);

// out (n x q): out_ik = sum over j of X_ij * beta_kj, beta from the first d*q
// entries of c; the linear part of link k in FittedValues.
void LinearParts(double* out, const double* X, const double* c, int n, int d, int q);

// yhat_i = sum over k of W_ik * (sum over j of X_ij * beta_kj + g_ik), with
// beta from the first d*q entries of c and g the n x q link values.
void FittedValues(double* yhat, const double* X, const double* W, const double* c, const double* g,
                  int n, int d, int q);

// r_i = y_i - yhat_i, with yhat as in FittedValues (reads y, X, W, n, d, q of data).
void Residuals(double* r, const ModelView& data, const double* c, const double* g);

// ---- Spline single-index fit and knot selection ----

// The sixteen step factors of the damped Gauss-Newton search, in trial order.
void DampingTable(double* F);

// Fits theta, c and ghat for K knots by least squares and damped Gauss-Newton
// steps from theta0; writes the first (d + K + m)*q entries of c and returns the
// residual sum of squares of the fit reported: the last accepted trial's, or,
// when all sixteen factors are rejected, the fit held at the kept theta (ghat
// then the basis at theta times gamma).
double Est_Newton(double* theta, double* c, double* ghat, const double* y, const double* Z,
                  const double* X, const double* W, const double* XW, const double* theta0,
                  const double* tau, int n, int p, int d, int q, int K, int m, double tol,
                  int maxiter);

// How a Gauss-Newton fit ended: not run (maxiter < 1 or a shape without a
// model), step below the tolerance, iteration limit reached, or all sixteen
// step factors rejected.
enum NewtonEnding { kNewtonNotRun = 0, kNewtonTolerance, kNewtonIterationLimit, kNewtonRejected };

// Iterations started (each forms the design and a Gauss-Newton step) and the ending.
struct NewtonOutcome {
    int iterations = 0;
    int ending = kNewtonNotRun;
    int trials = 0; // damped steps tried over all iterations (each one basis per link)
};

// The knot-selection criterion log(rss/n) + log(n)(m + K)/n.
double KnotCriterion(double rss, int n, int m, int K);

// Fits every candidate knot count from theta0, keeps the fit with the smallest
// log(rss/n) + log(n)(m + K)/n (first one on ties) and returns its position.
int Est_BIC(double* theta, double* c, double* ghat, const double* y, const double* Z,
            const double* X, const double* W, const double* XW, const double* theta0, double* tau,
            int n, int p, int d, int q, int m, const int* candidates, int nK, double tol,
            int maxiter);

// The settings of a spline fit: the knot count K of a fit without selection;
// the Gauss-Newton tolerance and iteration limit; with selectK, the knot
// counts tried (nK candidates, the last the largest) in place of K.
struct FitSettings {
    int K;
    double tol;
    int maxiter;
    const int* candidates = nullptr;
    int nK = 0;
    bool selectK = false;
};

// The knots of a fit: K interior knots at the levels tau.
struct FitKnots {
    int K;
    const double* tau;
};

// Where a spline fit goes, caller-owned: theta (p*q), c (q*(d + m + K_max)),
// ghat (n x q) and, when given, how the iterations went.
struct SplineFit {
    double* theta;
    double* c;
    double* ghat;
    NewtonOutcome* outcome = nullptr;
};

// The rule for a start off unit length, for every fit made from a caller's
// start (the drivers' and the bootstrap replicates'): fit(start) makes the fit,
// its directions into theta (pq entries); directions returned exactly as
// started were never stepped from, and do not match the links fitted at the
// normalised trials, so with `normalised` (the start brought to unit length,
// null when that leaves it as it is) fit(normalised) makes it again. Returns
// whether it did.
template <class Fit>
bool FitFromStartRule(const double* theta, std::size_t pq, const double* start,
                      const double* normalised, Fit fit)
{
    fit(start);
    if (normalised == nullptr || pq == 0 || std::memcmp(theta, start, pq * sizeof(double)) != 0)
        return false;
    fit(normalised);
    return true;
}

// The fit of a driver from the caller's start (p*q in `start`, rewritten to
// the start used): the start is brought into unit form first (NormaliseStart);
// then Est_BIC over the candidates (tau the levels of the chosen K) or
// Est_Newton at K (tau its levels). (The refit from the normalised start of a
// fit that never stepped, kept for callers of a start off unit form, then has
// nothing to do.) Returns the knot count; tau holds K_max.
int FitFromStart(const SplineFit& out, double* tau, double* start, const ModelView& data,
                 const FitSettings& s, const Parallel& par);

// ---- Multistart search of the spline single-index fit ----

// What to search: `count` starts of p*q directions each, the knot candidates
// (every one in 0..candidates[nK-1]), the screening knot count, whether the
// knot count is chosen (otherwise screenK is the knot count), how many
// distinct screened fits are refined, and the Gauss-Newton settings.
struct StartSearch {
    const double* starts;
    int count;
    const int* candidates;
    int nK;
    int screenK;
    bool selectK;
    int refine;
    double tol;
    int maxiter;
};

// What the search did; the caller sizes every array.
struct StartReport {
    double* startRss;     // count: sum of each start at screenK (NaN for a single start)
    int* startIterations; // count
    int* startEnding;     // count: NewtonEnding of each screening fit
    double* screened;   // p*q*count: directions after screening, caller's order (the start for one)
    int* refined;       // refine: start index of each refined fit in rank order, -1 unused
    double* bic;        // nK*refine: criterion of every candidate per refined fit, NaN unfitted
    double* finalStart; // p*q: the start of the returned fit
    int* order;         // p: the canonical column order of Z (identity for one start)
    double* sign;       // p: canonical sign of each column of Z, by column (+1 for one start)
    int chosen = 0;     // start index of the returned fit
    int chosenRefine = -1; // its column of bic, -1 without knot selection
    int K = 0;
    double rss = 0.0;
    NewtonOutcome outcome; // of the returned fit
};

// Fits every start at screenK (only when count > 1), on Z's columns in the
// canonical order of CanonicalOrder (one start: as given), ranks the sums (NaN
// and +inf last; sums within 1e-10 on the log scale tie and go to the start
// whose sorted absolute direction entries are lexicographically largest),
// refines the best `refine` fits with distinct directions at every candidate
// from their screened directions (one start: from itself), chooses per fit the
// first strict minimum of KnotCriterion and across fits the best by the same
// rule as the sums. The answer is the Est_Newton fit at the chosen K, in the
// caller's column order, from finalStart: the chosen fit's direction mapped
// back (each link's first entry made non-negative), or for one start the start.
// theta, c (q*(d + m + Kmax)), ghat and tau (Kmax) receive it; returns K.
// Units run as `par` says; the outcome does not depend on it.
int MultistartFit(double* theta, double* c, double* ghat, double* tau, const ModelView& data,
                  const StartSearch& search, const Parallel& par, StartReport* report);

// A frame of Z's columns that no reordering or sign change of them alters:
// the order of decreasing sum over the links of |entry l| of the unit
// data-driven directions (see StartSet), ties in column order, and each
// column's sign that makes its data-driven coefficient of link 0
// non-negative. order[i] is the column of Z that comes i-th; sign[l] (+-1)
// multiplies column l.
void CanonicalOrder(int* order, double* sign, const ModelView& data);

// Size of the built-in start set of `level` (0: empty; 1: the data-driven start;
// 2 and 3: with a design closed under permutations and sign changes of Z);
// -1 when it would exceed the int range.
int StartSetCount(int level, int p, int q);

// The built-in start set (StartSetCount(level, p, q) starts of p*q entries),
// every direction of unit length with a non-negative first entry:
// 1. the data-driven start: for link k the coefficients of Z .* W_k in the
//    least-squares fit of y on [X_j .* W_k, W_k, Z_l .* W_k] (without the X
//    block when that fit is not finite; equal weights when neither is);
// 2. for every design direction v (axes e_a; at level 2 the sign vertices
//    (1, +-1, .., +-1) for p <= 6, else the pairs e_a +- e_b; at level 3 axes,
//    pairs and vertices for p <= 10): v for all links (q > 1), then v in place
//    of the data-driven direction of link 0, 1, .., q-1.
void StartSet(double* starts, int level, const ModelView& data);

// ---- Local-linear kernel estimation ----
// Epanechnikov weights on the open window |x_j - u0| < h. Residual form and
// self-contained form give identical values on the same fit.

// Intercept of the kernel-weighted least-squares line of y on v and v*(x - u0) at
// each of the ne points u; 0 where the local determinant is below 1/n in magnitude.
void EstKernel_inner2(double* out, const double* x, const double* y, const double* u, int n, int ne,
                      double h, const double* v);

// Residual form: out (G x q) column k smooths W_k .* ghat_k + r on U_k at grid
// column k with bandwidth h[k]. Reads W, r, U, n, q, h, ghat, grid, G.
void Est_Kernel(double* out, const double* y, const double* Z, const double* X, const double* W,
                const double* r, const double* U, const double* c, int n, int p, int d, int q,
                const double* h, const double* ghat, const double* grid, int G);

// Self-contained form: r = y - yhat is formed from y, X, W, c and ghat.
void Est_Kernel(double* out, const double* y, const double* Z, const double* X, const double* W,
                const double* U, const double* c, int n, int p, int d, int q, const double* h,
                const double* ghat, const double* grid, int G);

// One link of a smoothing: n index values x, their multipliers v.
struct LinkData {
    const double* x;
    const double* v;
    int n;
};

// Where the links are evaluated: link k at grid[j + G*k], j < G, with bandwidth h[k].
struct KernelPoints {
    const double* grid;
    int G;
    const double* h;
};

// What a kernel stage reads of a spline fit: index values U and link values
// ghat (n x q each), coefficients c, and the residuals r (n) of the fit; null
// r: they are formed from y, X, W, c and ghat (the self-contained form).
struct LinkFit {
    const double* U;
    const double* c;
    const double* ghat;
    const double* r;
};

// How the kernel tables of a stage take their window sums: exactly, term by
// term in observation order (the default), or by running sums over the ordered
// index values (approximate, opt-in: engine/window.h, RunningKernelTable). A
// numerical setting of the call, passed to every kernel stage beside its threads.
struct KernelSettings {
    bool runningSums = false;
};

struct DesignSumsStore;
struct KernelWork;

// EstKernel_inner2 for one link at `ne` points u with bandwidth h.
void SmoothLink(double* out, const LinkData& link, const double* y, const double* u, int ne,
                double h, const KernelSettings& kernel, const Parallel& par);

// Est_Kernel of either form (as fit.r says). With `keep` the design sums are
// kept for a second fit on the same index, multipliers, points and
// bandwidths (engine/window.h); with `work` the scratch is reused across calls.
void SmoothLinks(double* out, DesignSumsStore* keep, const ModelView& data, const LinkFit& fit,
                 const KernelPoints& at, const KernelSettings& kernel, const Parallel& par,
                 KernelWork* work = nullptr);

// ---- Pointwise variance ----

// Sum over j of l_j^2 e_j^2, l_j the weight of observation j in the estimate at
// u[i]; 0 only where the local determinant is exactly 0.
void var2(double* out, const double* x, const double* e, const double* u, int n, int ne, double h,
          const double* v);

// Residual form (G x q); reads W, r, U, n, q, h, grid, G.
void variance3(double* out, const double* y, const double* Z, const double* X, const double* W,
               const double* r, const double* U, const double* c, int n, int p, int d, int q,
               const double* h, const double* ghat, const double* grid, int G);

// Self-contained form: the residuals are formed from y, X, W, c and ghat.
void variance3(double* out, const double* y, const double* Z, const double* X, const double* W,
               const double* U, const double* c, int n, int p, int d, int q, const double* h,
               const double* ghat, const double* grid, int G);

// var2 for one link at `ne` points u with bandwidth h.
void LinkVariance(double* out, const LinkData& link, const double* e, const double* u, int ne,
                  double h, const Parallel& par);

// variance3 of either form (as fit.r says).
void LinkVariances(double* out, const ModelView& data, const LinkFit& fit, const KernelPoints& at,
                   const Parallel& par);

// ---- Bandwidth selection ----

// Non-constant part at h0 of the least-squares polynomial b_0 + b_1 h^2 + ..
// + b_T h^(T+1) through the S pairs (hs, est); 0 for T = 0.
double bias(const double* est, const double* hs, int S, double h0, int T);

// Residual form: crit[k] = sum over the G points of (bias^2 + |var|) for the
// centre bandwidths hc, the bias fitted over the S window bandwidths hwin
// (S x q). est ends with the estimates of the last window row, var with the
// variances at hc. m, tau and K are not read.
void MSE(double* crit, double* est, double* var, const double* hwin, int S, int T, const double* hc,
         const double* y, const double* Z, const double* X, const double* W, const double* r, int n,
         int p, int d, int q, const double* U, const double* c, const double* ghat, int m,
         const double* grid, int G, const double* tau, int K);

// Self-contained form: the residuals are formed from y, X, W, c and ghat.
void MSE(double* crit, double* est, double* var, const double* hwin, int S, int T, const double* hc,
         const double* y, const double* Z, const double* X, const double* W, int n, int p, int d,
         int q, const double* U, const double* c, const double* ghat, int m, const double* grid,
         int G, const double* tau, int K);

// The bias's window: S bandwidths per link in R (S x q), polynomial degree T.
struct BiasWindow {
    const double* R;
    int S;
    int T;
};

// MSE of either form (as fit.r says) at the centre bandwidths at.h, its kernel
// tables and biases spread over threads as `par` says (the same bits).
void ScoreWindow(double* crit, double* est, double* var, const ModelView& data, const LinkFit& fit,
                 const KernelPoints& at, const BiasWindow& window, const Parallel& par);

// Residual form: candidates H = R .* s_k (s_k = IndexSpread(U_k, n) * (1.06 * f_k)),
// windows of S = J1 + J2 + 1 rows at the J - S positions, centre row J1 + i;
// hout[k] and iout[k] are the centre bandwidth and position of the first
// strict minimum of MSE. Without a complete window (J <= J1 + J2 + 1, or a
// negative extent) hout is NaN and iout -1.
void bandwidthselect(double* hout, int* iout, double* est, double* var, const double* R, int J,
                     int J1, int J2, int T, const double* y, const double* Z, const double* X,
                     const double* W, const double* r, int n, int p, int d, int q, const double* U,
                     const double* c, const double* ghat, int m, const double* grid, int G,
                     const double* f, const double* tau, int K);

// Self-contained form: scored at the quantiles of U_k at the levels
// SearchLevel(i), i < kSearchLevelCount (below); est and var hold
// kSearchLevelCount x q values. theta is not read.
void bandwidthselect(double* hout, int* iout, double* est, double* var, const double* R, int J,
                     int J1, int J2, int T, const double* y, const double* Z, const double* X,
                     const double* W, int n, int p, int d, int q, const double* theta,
                     const double* c, const double* ghat, int m, const double* U, const double* f,
                     const double* tau, int K);

// The bandwidth search's settings: factors f (q), multipliers R (J x q), a
// window of J1 rows below and J2 above its centre row, bias polynomial degree T.
struct BandwidthSettings {
    const double* f;
    const double* R;
    int J, J1, J2, T;
};

// The self-contained search scores each link at the quantiles of its index at
// the levels SearchLevel(i), i < kSearchLevelCount.
const int kSearchLevelCount = 100;
inline double SearchLevel(int i) { return (static_cast<double>(i) + 100.0) / 300.0; }

// What the search gives, caller-owned: the chosen bandwidth and its window
// position per link (q each), the estimates and variances the last position
// leaves (G x q each), and when both are given the estimates and variances at
// the chosen bandwidths (G x q each; the values Est_Kernel and variance3 give
// there).
struct BandwidthChoice {
    double* h;
    int* position;
    double* est;
    double* var;
    double* estChosen = nullptr;
    double* varChosen = nullptr;
};

// bandwidthselect of either form: residuals as fit.r says (null: formed from
// the fit), scored at grid (G x q) or, with a null grid, at the search
// quantiles (G = kSearchLevelCount). Returns whether estChosen and varChosen
// were written (both given and a complete window exists).
bool SearchBandwidths(const BandwidthChoice& out, const ModelView& data, const LinkFit& fit,
                      const double* grid, int G, const BandwidthSettings& bw,
                      const KernelSettings& kernel, const Parallel& par);

// Population standard deviation of u (n values) behind the rule of thumb:
// Std(u, n, 1), the one-pass moment formula, where it cancels at most
// kSpreadCancellation (the mean square over the variance, 2^4: at most 4 bits
// lost); else, where an offset of the values would cost more digits, the
// two-pass form sqrt(sum over i of (u_i - mean)^2 / n), sums in index order.
const double kSpreadCancellation = 16.0;
double IndexSpread(const double* u, int n);

// Rule of thumb: hout[k] = IndexSpread(U_k, n) * (1.06 * f_k). Z is not read.
void fixbandwidth(double* hout, const double* Z, const double* U, const double* f, int n, int q);

#endif
