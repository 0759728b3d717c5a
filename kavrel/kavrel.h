// Estimation driver of the kavrel plug-in. Plain functions over raw arrays,
// callable without any host; the MEX entry (kavrel_mex.cpp) is a thin adapter.
//
// Symbols as in engine/engine.h: n observations, p index covariates, d linear
// covariates, q links, spline order m, K interior knots, L = K + m, G grid
// points per link, K_max the last entry of the candidate knot-count list.
#ifndef KAVREL_KAVREL_H
#define KAVREL_KAVREL_H

#include <vector>

#include "engine/engine.h"
#include "engine/parallel.h"

// What a multistart search did (see MultistartFit in engine/engine.h), for a
// call that asks for it; S starts, R refined fits, nK knot candidates.
struct KavrelDiagnostics {
    std::vector<double> starts;       // p*q*S: the start set searched
    std::vector<double> startRss;     // S: sums at the screening knot count
    std::vector<int> startIterations; // S
    std::vector<int> startEnding;     // S: NewtonEnding codes
    std::vector<double> screened;     // p*q*S: directions after screening
    std::vector<int> refined;         // R: start index per refined fit, -1 unused
    std::vector<double> bic;          // nK*R: knot criterion of every candidate
    std::vector<double> finalStart;   // p*q: start of the returned fit
    std::vector<int> order;           // p: canonical column order of Z
    std::vector<double> sign;         // p: canonical sign of each column of Z
    int chosen = 0, chosenRefine = -1, screenK = 0;
    int iterations = 0, ending = 0; // of the returned fit
    double rss = 0.0;
};

// Wild bootstrap of the whole estimation (see BootstrapLinks). With
// replicates = 0 nothing is drawn and KavrelBandsResults::links is not written.
struct KavrelBandsSettings {
    int replicates = 0;                  // B
    double seed = 0.0;                   // generator state of replicate 0
    const double* multipliers = nullptr; // n x B supplied multipliers, or null
    bool fallback = false;               // replicates take the singular-design fallback
    KernelSettings kernel;               // how the replicates' kernel tables take their sums
};

// Where the bootstrap writes.
struct KavrelBandsResults {
    double* links = nullptr; // G x q x B replicate kernel estimates
};

// Which quantiles of the index the details report.
struct KavrelDetailsSettings {
    const double* levels = nullptr; // quantile levels, strictly inside (0, 1)
    int levelCount = 0;
};

// Quantities of the fit beside the estimation outputs; null pointers are not
// written. knots has K_max + 2m rows per link: the first K + 2m hold the knot
// vector of the fit, the rest NaN.
struct KavrelDetailsResults {
    double* index = nullptr;          // n x q index values U = Z theta
    double* knots = nullptr;          // (K_max + 2m) x q
    double* fitted = nullptr;         // n fitted values of the spline fit
    double* residuals = nullptr;      // n residuals of the spline fit
    double* splineGrid = nullptr;     // G x q spline links at the grid points
    double* indexQuantiles = nullptr; // levelCount x q quantiles of each U_k
};

// Rows of new data at which the fitted model is evaluated (see PredictRows).
// `rows` is m x (d + p + q), column-major, the blocks X, Z, W side by side; a
// NaN marks a missing value.
struct KavrelNewRowsSettings {
    const double* rows = nullptr; // null: no new rows
    int count = 0;                // m
    bool fallback = false;        // singular points take the fallback (WidenSingular)
    KernelSettings kernel;        // how the rows' kernel estimates take their sums
};

// Where the new rows' results go: m x q (fitted: m), all given when there are
// rows, except bandwidths.
struct KavrelNewRowsResults {
    double* index = nullptr;    // Z theta
    double* linear = nullptr;   // X beta_k
    double* links = nullptr;    // kernel estimates of g_k at the index, NaN unless estimated
    double* variance = nullptr; // their pointwise variances, NaN unless estimated
    double* fitted = nullptr;   // FittedValues of the rows with these links
    double* status = nullptr;   // a NewRowStatus code per row and link
    double* bandwidths =
        nullptr; // the bandwidth of each link value (NaN unless estimated), or null
};

// The observed fit the further results are computed from: the data, the
// directions theta, the link fit and its knots.
struct ObservedFit {
    ModelView data;
    const double* theta;
    LinkFit fit;
    FitKnots knots;
};

// How each link value of a new row came out.
enum NewRowStatus {
    kNewRowEstimated = 0, // the kernel estimate at the row's index
    kNewRowMissing = 1,   // the row holds a NaN
    kNewRowOutside = 2,   // index outside [min, max] of the estimation data's index
    kNewRowSingular = 3,  // local design singular there (the estimate is exactly 0)
    kNewRowWidened = 4,   // singular at h; estimated at the smallest wider bandwidth (fallback)
};

// What the residual form of the kernel fit reads (see Est_Kernel, variance3).
struct KernelFitView {
    const double *y, *Z, *X, *W, *r, *U, *c, *ghat;
    const double* h; // q bandwidths
    int n, p, d, q;
};

// The estimates a fallback mends in place (G x q each; variances and
// bandwidths may be null).
struct KavrelWidening {
    double* estimates = nullptr;
    double* variances = nullptr;
    double* bandwidths = nullptr; // receives the bandwidth each estimate rests on
};

// h * 2^(step/4), exactly (a power of two times one of four constants).
double WidenedBandwidth(double h, int step);

// The singular-design fallback. At every point (G x q `points`, column k for
// link k) within [min, max] of U_k whose estimate is exactly 0 (a singular
// local design: the kernel smoother's rule), the estimate and its variance are taken at the
// smallest bandwidth h_k * 2^(i/4), i = 1, 2, .., whose estimate is not 0,
// trying up to the first one at or beyond twice the range of U_k; a point
// still singular then, or outside the range, keeps 0 and gets bandwidth NaN.
// bandwidths receives h_k at every other finite point.
void WidenSingular(const KavrelWidening& w, const KernelFitView& fit, const double* points, int G,
                   const Parallel& par);

// What the options input of the entry adds to a call, its settings (the
// results it asks for go to KavrelResults). The defaults reproduce the call
// without it.
struct KavrelExtras {
    Parallel par;
    // Start set: `startCount` given starts (p*q each), then the built-in set
    // of `startLevel` (StartSet); neither: the one start theta0.
    const double* starts = nullptr;
    int startCount = 0;
    int startLevel = 0;
    int refine = 3; // distinct screened fits refined
    KavrelBandsSettings bands;
    KavrelDetailsSettings details;
    KavrelNewRowsSettings newRows;
    // Singular-design fallback (WidenSingular) for the grid estimates, their
    // variances, the bootstrap replicates and the new rows; off by default.
    bool fallback = false;
    // How the kernel estimates of the bandwidth search and on the grid take
    // their window sums (exact by default); the bands and the new rows carry
    // their own copy (bands.kernel, newRows.kernel), set with it by the entry.
    // The bias window, the variances and the fallback's wider bandwidths keep
    // the exact sums.
    KernelSettings kernel;
};

// Number of starts the call searches.
int KavrelStartCount(const KavrelExtras& extras, int p, int q);

// Fits the model and fills the estimation outputs; returns the knot count used.
//   theta   p*q                receives the fitted index directions
//   c       q*(d + m + K_max)  receives the coefficient vector (first (d + L)*q carry the fit)
//   est     G x q              receives the kernel estimates on the grid
//   cp      Q x Q, Q = q*(p+d) receives the cross-product matrix of the parametric scores
//   biasOut G x q              receives the bias of each kernel estimate
//   varOut  G x q              receives the pointwise variance of each kernel estimate
//   sigma2  1                  receives the error-variance estimate
// Knot selection by BIC among cand[0..nK-1] when selectK != 0 (NaN included);
// bandwidth search over the grid R (J x q multipliers) when selectH != 0.
double plvcsim(double* theta, double* c, double* est, double* cp, double* biasOut, double* varOut,
               double* sigma2, const double* data, const double* theta0, int n, int p, int d, int q,
               int m, int K, const double* f, const double* grid, int G, const double* R, int J,
               int J1, int J2, int T, const int* cand, int nK, double selectK, double selectH,
               double tol, int maxiter);

// A call's inputs, the fixed parameters of plvcsim: the data matrix and
// start, the sizes, the spline fit's settings, the bandwidth settings, whether
// the bandwidths are searched, and the grid (G x q).
struct KavrelInputs {
    const double* data;
    const double* theta0;
    int n, p, d, q, m;
    FitSettings fit;
    BandwidthSettings bandwidth;
    bool selectH;
    const double* grid;
    int G;
};

// Where an estimation's results go, caller-owned: the outputs of plvcsim
// (shapes as listed there) and the further results of the options input;
// null pointers among the latter are not written.
struct KavrelResults {
    double *theta = nullptr, *c = nullptr, *est = nullptr, *cp = nullptr, *bias = nullptr;
    double *variance = nullptr, *sigma2 = nullptr;
    KavrelDiagnostics* diagnostics = nullptr; // the multistart search's record
    double* profileScores = nullptr;          // n x q*(p + d), see ProfileScores
    double* bandwidths = nullptr;             // q bandwidths of the kernel estimates
    double* gridBandwidths = nullptr;         // G x q bandwidth of each grid estimate (fallback)
    // q: 1-based window position i of each searched bandwidth (centre row
    // J1 + i of R, window rows i .. i + 2 J1 of the bias), NaN without a search
    double* bandwidthPositions = nullptr;
    double* residualDegrees = nullptr; // 1: ResidualDegrees of the fit, sigma2's divisor
    // What the settings of the same names in KavrelExtras ask for.
    KavrelBandsResults bands{};
    KavrelDetailsResults details{};
    KavrelNewRowsResults newRows{};
};

// Residual degrees of freedom of a fit with K knots: n - q*(p + d + K + L),
// L = K + m (the knots count once inside L and once more), in 64 bits so that
// it cannot overflow; plvcsim's sigma2 is RSS divided by it, NaN unless it is
// positive.
long long ResidualDegrees(int n, int p, int d, int q, int K, int m);

// plvcsim, spreading the work and adding what `extras` asks for; a search of
// starts runs when extras gives starts or out.diagnostics is given. Returns K.
int Estimate(const KavrelResults& out, const KavrelInputs& in, const KavrelExtras& extras);

// Cross-product matrix D_s'D_s of the parametric scores (cp, Q x Q; the row and
// column of a linear score that lies in the spline space to rounding, so that its
// coefficient is not identified, are NaN; spline columns in the span of earlier
// ones are left out of that space), the bias of
// the kernel estimates from the window bandwidths R (S_b rows per link), their
// pointwise variance at the bandwidths h; returns sigma2 = RSS / (n - q*(K + p + d + L)).
// XW is not read.
double varianceBias(double* cp, double* biasOut, double* varOut, const double* y, const double* Z,
                    const double* X, const double* W, const double* XW, const double* r,
                    const double* U, const double* c, const double* ghat, int n, int p, int d,
                    int q, int m, const double* grid, int G, const double* R, int S_b, int T,
                    const double* h, const double* tau, int K);

// Where varianceBias writes, caller-owned: cp (Q x Q), bias and variance (G x q).
struct VarianceBiasOutputs {
    double* cp;
    double* bias;
    double* variance;
};

// varianceBias with the kernel fits spread over threads as `par` says, the
// final bandwidths at.h; when varKnown is not null it holds the variances at
// at.h (G x q), which are copied instead of being computed again.
double VarianceBias(const VarianceBiasOutputs& out, const ModelView& data, const LinkFit& fit,
                    const FitKnots& knots, const KernelPoints& at, const BiasWindow& window,
                    const Parallel& par, const double* varKnown);

// Empirical bias (G x q) of the kernel estimates at bandwidths hc, from the
// estimates at the S_b window bandwidths hwin (S_b x q). m, tau and K are not read.
void EstBias(double* biasOut, const double* hwin, int S_b, int T, const double* hc, const double* y,
             const double* Z, const double* X, const double* W, const double* r, int n, int p,
             int d, int q, const double* U, const double* c, const double* ghat, int m,
             const double* grid, int G, const double* tau, int K);

// EstBias at the centre bandwidths at.h from the window bandwidths, with the
// kernel fits spread over threads as `par` says.
void EstimateBias(double* biasOut, const ModelView& data, const LinkFit& fit,
                  const KernelPoints& at, const BiasWindow& window, const Parallel& par);

// Replicate b (0-based) of the wild bootstrap of the whole estimation:
//   ystar_i = yhat_i + v_bi * r_i,
// yhat and r the fitted values and residuals of the observed spline fit, v_b
// column b of bands.multipliers or MammenMultipliers(seed + b). Each response
// is refitted by Est_Newton from the observed directions theta with the
// observed knot count K and levels tau, then smoothed (residual form of
// Est_Kernel) at the observed bandwidths h on the grid into
// out.links[G*q*b ..]. Replicates run as units of RunUnits on par's
// workers, each writing only its own slice.
void BootstrapLinks(const KavrelBandsResults& out, const KavrelBandsSettings& bands,
                    const ObservedFit& observed, const KernelPoints& at,
                    const FitSettings& settings, const Parallel& par);

// Fills the fields of `out` that are not null from the observed fit:
// directions theta, coefficients c, link values ghat at the observations,
// knot levels tau; the index quantiles at details' levels.
void FitDetails(const KavrelDetailsResults& out, const KavrelDetailsSettings& details,
                const ObservedFit& observed, int Kmax, const double* grid, int G);

// Evaluates the fit at the new rows of `rows`: index values IndexMatrix,
// linear parts LinearParts, link values and variances by the residual forms
// of Est_Kernel and variance3 at the fit's bandwidths h with the rows' index
// values as the grid (so each is the final call's estimate with those values
// as its grid), fitted values FittedValues. A link value
// is estimated only at a complete row whose index lies within the range of
// the estimation data's index U_k; the others, and those whose estimate is
// exactly 0 (singular local design), are NaN with their NewRowStatus. The
// kernel fits run as `par` says; the results go to `out`.
void PredictRows(const KavrelNewRowsResults& out, const KavrelNewRowsSettings& rows,
                 const ObservedFit& observed, const double* h, const Parallel& par);

// Profile scores S (n x Q, Q = q*(p + d), columns beta_1..beta_q, then
// theta_1..theta_q): X_j .* W_k and Z_l .* (W_k .* g_k'(U_k)), each projected
// off the span of every link's weighted spline columns B(U_k) .* W_k (Gram-
// Schmidt basis of QRDecompIndependent), with the knots of the fit (levels
// tau). A linear column that lies in that span to rounding is NaN: its
// coefficient is not identified. Rows by blocks and sums one a unit on the
// threads of `par`, with the bits of one thread.
void ProfileScores(double* S, const ModelView& data, const LinkFit& fit, const FitKnots& knots,
                   const Parallel& par = Parallel());

#endif
