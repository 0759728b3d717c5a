// Model fitting engine shared by both plug-ins: the model's data layout, the
// spline single-index fit, knot selection, local-linear kernel estimation,
// pointwise variance and bandwidth selection.
//
// Symbols: n observations, d linear covariates X, p index covariates Z,
// q varying-coefficient covariates W (one link each), spline order m,
// K interior knots, L = K + m spline coefficients per link, G grid points.
// The coefficient vector c holds beta_0 .. beta_{q-1} (d each), then
// gamma_0 .. gamma_{q-1} (L each).
#ifndef ENGINE_ENGINE_H
#define ENGINE_ENGINE_H

#include <vector>

#include "engine/parallel.h"
#include "toolkit/toolkit.h"

// ---- Model data layout ----

// Copies the data matrix [y | X | Z | W] (n rows) into separate blocks, forms
// XW (column k*d + j is X_j .* W_k) and copies the p*q initial directions.
void SplitBlocks(double* y, double* X, double* Z, double* W, double* XW, double* theta0,
                 const double* data, const double* thetaInit, int n, int d, int p, int q);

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

// out (n x q): out_ik = sum over j of X_ij * beta_kj, beta from the first d*q
// entries of c; the linear part of link k in FittedValues.
void LinearParts(double* out, const double* X, const double* c, int n, int d, int q);

// yhat_i = sum over k of W_ik * (sum over j of X_ij * beta_kj + g_ik), with
// beta from the first d*q entries of c and g the n x q link values.
void FittedValues(double* yhat, const double* X, const double* W, const double* c, const double* g,
                  int n, int d, int q);

// r_i = y_i - yhat_i, with yhat as in FittedValues.
void Residuals(double* r, const double* y, const double* X, const double* W, const double* c,
               const double* g, int n, int d, int q);

// ---- Spline single-index fit and knot selection ----

// The sixteen step factors of the damped Gauss-Newton search, in trial order.
void DampingTable(double* F);

// Fits theta, c and ghat for K knots by least squares and damped Gauss-Newton
// steps from theta0; writes the first (d + K + m)*q entries of c and returns the
// residual sum of squares of the last trial directions evaluated.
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

// Est_Newton that also reports how the iterations went; same bits.
double Est_Newton(double* theta, double* c, double* ghat, const double* y, const double* Z,
                  const double* X, const double* W, const double* XW, const double* theta0,
                  const double* tau, int n, int p, int d, int q, int K, int m, double tol,
                  int maxiter, NewtonOutcome* outcome);

// The knot-selection criterion log(rss/n) + log(n)(m + K)/n.
double KnotCriterion(double rss, int n, int m, int K);

// Fits every candidate knot count from theta0, keeps the fit with the smallest
// log(rss/n) + log(n)(m + K)/n (first one on ties) and returns its position.
int Est_BIC(double* theta, double* c, double* ghat, const double* y, const double* Z,
            const double* X, const double* W, const double* XW, const double* theta0, double* tau,
            int n, int p, int d, int q, int m, const int* candidates, int nK, double tol,
            int maxiter);

// ---- Multistart search of the spline single-index fit ----

// The model's blocks (as SplitBlocks makes them) and sizes; read only.
struct ModelView {
    const double *y, *Z, *X, *W, *XW;
    int n, p, d, q, m;
};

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
void CanonicalOrder(int* order, double* sign, const double* y, const double* Z, const double* W,
                    const double* XW, int n, int p, int d, int q);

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
void StartSet(double* starts, int level, const double* y, const double* Z, const double* W,
              const double* XW, int n, int p, int d, int q);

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

// The three above with the grid points spread over threads as `par` says;
// the same bits for any thread count.
void EstKernel_inner2(double* out, const double* x, const double* y, const double* u, int n, int ne,
                      double h, const double* v, const Parallel& par);
void Est_Kernel(double* out, const double* y, const double* Z, const double* X, const double* W,
                const double* r, const double* U, const double* c, int n, int p, int d, int q,
                const double* h, const double* ghat, const double* grid, int G,
                const Parallel& par);
void Est_Kernel(double* out, const double* y, const double* Z, const double* X, const double* W,
                const double* U, const double* c, int n, int p, int d, int q, const double* h,
                const double* ghat, const double* grid, int G, const Parallel& par);

// Self-contained form that also keeps its design sums in `keep` for a second
// fit on the same index, multipliers, points and bandwidths (engine/window.h).
struct DesignSumsStore;
void Est_Kernel(double* out, const double* y, const double* Z, const double* X, const double* W,
                const double* U, const double* c, int n, int p, int d, int q, const double* h,
                const double* ghat, const double* grid, int G, const Parallel& par,
                DesignSumsStore* keep);

// The residual form and the self-contained form keeping its design sums, with
// their scratch from `work` (engine/window.h), reused across calls.
struct KernelWork;
void Est_Kernel(double* out, const double* y, const double* Z, const double* X, const double* W,
                const double* r, const double* U, const double* c, int n, int p, int d, int q,
                const double* h, const double* ghat, const double* grid, int G, const Parallel& par,
                KernelWork* work);
void Est_Kernel(double* out, const double* y, const double* Z, const double* X, const double* W,
                const double* U, const double* c, int n, int p, int d, int q, const double* h,
                const double* ghat, const double* grid, int G, const Parallel& par,
                DesignSumsStore* keep, KernelWork* work);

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

// The three above with the grid points spread over threads as `par` says.
void var2(double* out, const double* x, const double* e, const double* u, int n, int ne, double h,
          const double* v, const Parallel& par);
void variance3(double* out, const double* y, const double* Z, const double* X, const double* W,
               const double* r, const double* U, const double* c, int n, int p, int d, int q,
               const double* h, const double* ghat, const double* grid, int G, const Parallel& par);
void variance3(double* out, const double* y, const double* Z, const double* X, const double* W,
               const double* U, const double* c, int n, int p, int d, int q, const double* h,
               const double* ghat, const double* grid, int G, const Parallel& par);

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

// As above with the fits spread over threads as `par` says. When estChosen and
// varChosen (G x q each) are given and a complete window exists they receive
// the kernel estimates and variances at the chosen bandwidths (the values
// Est_Kernel and variance3 give there), and the call returns true.
bool bandwidthselect(double* hout, int* iout, double* est, double* var, const double* R, int J,
                     int J1, int J2, int T, const double* y, const double* Z, const double* X,
                     const double* W, const double* r, int n, int p, int d, int q, const double* U,
                     const double* c, const double* ghat, int m, const double* grid, int G,
                     const double* f, const double* tau, int K, const Parallel& par,
                     double* estChosen, double* varChosen);

// Self-contained form: scored at the quantiles of U_k at the 100 levels
// (i + 100)/300; est and var hold 100 x q values. theta is not read.
void bandwidthselect(double* hout, int* iout, double* est, double* var, const double* R, int J,
                     int J1, int J2, int T, const double* y, const double* Z, const double* X,
                     const double* W, int n, int p, int d, int q, const double* theta,
                     const double* c, const double* ghat, int m, const double* U, const double* f,
                     const double* tau, int K);

// As above with the fits spread over threads as `par` says.
void bandwidthselect(double* hout, int* iout, double* est, double* var, const double* R, int J,
                     int J1, int J2, int T, const double* y, const double* Z, const double* X,
                     const double* W, int n, int p, int d, int q, const double* theta,
                     const double* c, const double* ghat, int m, const double* U, const double* f,
                     const double* tau, int K, const Parallel& par);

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
