// MEX entry of the kavrel plug-in. It checks every input before anything is
// allocated, converts the counts (truncation toward zero), copies the candidate
// knot counts into an int list taken with mxMalloc, creates the eight outputs
// and calls the driver plvcsim. Every failure reaches the host as a MATLAB
// error "kavrel:<reason>"; no C++ exception leaves this file.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <vector>

#include "mex.h"

#include "gateway/budget_check.h"
#include "gateway/entry_failure.h"
#include "gateway/entry_readers.h"
#include "gateway/host_interrupt.h"
#include "gateway/identified_data.h"
#include "gateway/mex_args.h"
#include "engine/engine.h"
#include "gateway/options.h"
#include "kavrel/diagnostics_mex.h"
#include "kavrel/kavrel.h"
#include "kavrel/kavrel_budget.h"

static const char* const kPlugin = "kavrel";
static const int kOutputs = 8;
static const int kMaxOutputs = 9; // output 9: the diagnostics struct

static const char* const kInputName[12] = {
    "data matrix [y, X, Z, W]",
    "initial directions theta0",
    "evaluation grid",
    "candidate knot counts",
    "dimension list [p, d, m, K, q]",
    "bandwidth factors f",
    "bandwidth grid R",
    "bandwidth settings [J, J1, J2, T]",
    "tolerance",
    "iteration limit",
    "knot-selection switch",
    "bandwidth-search switch",
};

// Largest element count of any one array of the call. Below it no element
// count or byte count of the arrays the call makes can wrap around in 64 bits.
static const double kMaxElements = 1152921504606846976.0; // 2^60

// Everything the driver receives, read and checked from the inputs.
struct KavrelCall {
    const double* data;
    const double* theta0;
    const double* grid;
    const double* f;
    const double* R;
    const double* cand; // the caller's doubles; converted after all checks
    int n, G, nK;
    int p, d, m, K, q;
    int J, J1, J2, T;
    int Kmax;
    double tol;
    int maxiter;
    double selectK, selectH;
    bool diagnostics; // output 9 asked for
    KavrelExtras extras;
    int B;                     // bootstrap replicates (0: none)
    const double* multipliers; // n x B supplied multipliers, or null
    bool profileScores;        // diagnostics carry the profile scores
    const double* levels;      // quantile levels of the index, or null
    int levelCount;
    const double* newRows; // m x (d + p + q) rows [X Z W] to predict, or null
    int newRowCount;       // m
    bool newRowsGiven;     // option NewRows set (possibly with no rows)
    ThreadChoice threads;  // the worker threads and why, after the memory budget
};

// Fields of the options struct (input 13), in the order of kOption* below.
enum {
    kOptThreads,
    kOptMemoryLimit,
    kOptStarts,
    kOptStartLevel,
    kOptRefine,
    kOptBootstrap,
    kOptBootstrapSeed,
    kOptBootstrapMultipliers,
    kOptProfileScores,
    kOptIndexQuantiles,
    kOptNewRows,
    kOptFallback,
    kOptFitsAtOnce,
    kOptFirstReplicate,
    kOptKernelSums,
    kOptionCountAll
};
static const OptionField kOptions[kOptionCountAll] = {
    {"Threads", kOptionCount, 1.0, 1024.0, 0.0},      // default: every hardware thread
    {"MemoryLimit", kOptionScalar, 1.0, 1.8e19, 0.0}, // bytes; default: the machine's memory
    {"Starts", kOptionArray, 0.0, 0.0, 0.0},          // p x q x S starts in place of input 2
    {"StartLevel", kOptionCount, 0.0, 3.0, 0.0},      // built-in start set (0: none)
    {"Refine", kOptionCount, 1.0, 1000.0, 3.0},       // screened fits refined
    {"Bootstrap", kOptionCount, 0.0, 1e7, 0.0},       // replicates of the bootstrap bands
    {"BootstrapSeed", kOptionCount, 0.0, 2147483647.0, 0.0},
    {"BootstrapMultipliers", kOptionArray, 0.0, 0.0, 0.0}, // n x B
    {"ProfileScores", kOptionCount, 0.0, 1.0, 0.0},
    {"IndexQuantiles", kOptionArray, 0.0, 0.0, 0.0}, // levels in (0, 1)
    {"NewRows", kOptionArray, 0.0, 0.0, 0.0},        // m x (d + p + q) rows [X Z W]
    {"Fallback", kOptionCount, 0.0, 1.0, 0.0},       // 1: singular points at a wider bandwidth
    {"FitsAtOnce", kOptionCount, 1.0, 1024.0, 0.0},  // n-sized fits at once; default: one a thread
    {"FirstReplicate", kOptionCount, 0.0, 1e9, 0.0}, // replicate b of the call is first + b
    {"KernelSums", kOptionCount, 0.0, 1.0, 0.0},     // 0 exact window sums, 1 running sums
};

// A host dimension that must be a 32-bit count.
static int HostCount(std::size_t value, int position, const char* what)
{
    if (value > static_cast<std::size_t>(INT_MAX))
        ArgError(kPlugin, "outOfMemory",
                 "Input %d (%s) is too large: %s is %.17g, more than the %d this plug-in counts.",
                 position, kInputName[position - 1], what, static_cast<double>(value), INT_MAX);
    return static_cast<int>(value);
}

// A size that the fitting routines hold in an int.
static void IntSize(double value, const char* what)
{
    if (value > static_cast<double>(INT_MAX))
        ArgError(kPlugin, "outOfMemory", "The problem is too large: %s is %.17g, more than %d.",
                 what, value, INT_MAX);
}

// The element count of one array of the call.
static void ArraySize(double elements, const char* what)
{
    if (elements > kMaxElements)
        ArgError(kPlugin, "outOfMemory",
                 "The problem is too large for memory: %s needs %.17g values.", what, elements);
}

// Reads option Starts: a p x q x S array (S >= 1) of finite values.
static void ReadStarts(KavrelCall* call, const mxArray* a)
{
    const mwSize nd = mxGetNumberOfDimensions(a);
    const mwSize* dims = mxGetDimensions(a);
    double slices = 1.0;
    for (mwSize i = 2; i < nd; ++i) slices *= static_cast<double>(dims[i]);
    const double cols = nd > 1 ? static_cast<double>(dims[1]) : 1.0;
    if (call->p < 1 || static_cast<double>(dims[0]) != call->p || cols != call->q || slices < 1.0)
        ArgError(kPlugin, "badStarts",
                 "Input 13 (options), field 'Starts' must be a p x q x S array of starting "
                 "directions with p = %d >= 1, q = %d and S >= 1; got %.17g x %.17g x %.17g.",
                 call->p, call->q, static_cast<double>(dims[0]), cols, slices);
    IntSize(slices, "the number of starts");
    const double* v = mxGetPr(a);
    const std::size_t count = mxGetNumberOfElements(a);
    for (std::size_t i = 0; i < count; ++i)
        if (!std::isfinite(v[i]))
            ArgError(kPlugin, "badStarts",
                     "Input 13 (options), field 'Starts' must be finite; element %.17g is %.17g.",
                     static_cast<double>(i + 1), v[i]);
    CheckStartDirections(kPlugin, v, call->p, call->q, static_cast<std::size_t>(slices),
                         "Input 13 (options), field 'Starts'");
    call->extras.starts = v;
    call->extras.startCount = static_cast<int>(slices);
}

// The bootstrap and score fields of the options struct; n must be known.
static void ReadBootstrapOptions(KavrelCall* call, const OptionValue* opt)
{
    call->B = static_cast<int>(opt[kOptBootstrap].value);
    call->multipliers = nullptr;
    call->profileScores = opt[kOptProfileScores].value != 0.0;
    // A range of the replicates: replicate b of this call is replicate
    // FirstReplicate + b of the whole run (its generator state), so ranges
    // concatenate to the whole run bit for bit.
    call->extras.bands.seed = opt[kOptBootstrapSeed].value + opt[kOptFirstReplicate].value;
    call->levels = nullptr;
    call->levelCount = 0;
    if (opt[kOptIndexQuantiles].given) {
        const mxArray* a = opt[kOptIndexQuantiles].array;
        const std::size_t count = mxGetNumberOfElements(a);
        const double* v = mxGetPr(a);
        if (count > 1000000)
            ArgError(kPlugin, "badOption",
                     "Input 13 (options), field 'IndexQuantiles' holds %.17g levels; at most 1e6.",
                     static_cast<double>(count));
        for (std::size_t e = 0; e < count; ++e)
            if (!(v[e] > 0.0 && v[e] < 1.0))
                ArgError(kPlugin, "badOption",
                         "Input 13 (options), field 'IndexQuantiles' must hold levels strictly "
                         "between 0 and 1; element %.17g is %.17g.",
                         static_cast<double>(e + 1), v[e]);
        call->levels = count > 0 ? v : nullptr;
        call->levelCount = static_cast<int>(count);
    }
    const OptionValue& given = opt[kOptBootstrapMultipliers];
    if (given.given) {
        const mxArray* a = given.array;
        const std::size_t rows = mxGetM(a), cols = mxGetNumberOfElements(a) / (rows ? rows : 1);
        if (mxGetNumberOfDimensions(a) != 2 || rows != static_cast<std::size_t>(call->n) ||
            mxGetNumberOfElements(a) == 0)
            ArgError(kPlugin, "badOption",
                     "Input 13 (options), field 'BootstrapMultipliers' must be an n x B matrix "
                     "with n = %d rows (one per observation) and B >= 1 columns.",
                     call->n);
        if (cols > 10000000)
            ArgError(kPlugin, "badOption",
                     "Input 13 (options), field 'BootstrapMultipliers' has %.17g columns; at most "
                     "1e7 replicates.",
                     static_cast<double>(cols));
        if (opt[kOptBootstrap].given && static_cast<std::size_t>(call->B) != cols)
            ArgError(kPlugin, "badOption",
                     "Input 13 (options): field 'Bootstrap' is %d but 'BootstrapMultipliers' has "
                     "%.17g columns; they must agree.",
                     call->B, static_cast<double>(cols));
        const double* v = mxGetPr(a);
        for (std::size_t e = 0; e < mxGetNumberOfElements(a); ++e)
            if (!std::isfinite(v[e]))
                ArgError(kPlugin, "badOption",
                         "Input 13 (options), field 'BootstrapMultipliers' must be finite; "
                         "element %.17g is %.17g.",
                         static_cast<double>(e + 1), v[e]);
        call->B = static_cast<int>(cols);
        call->multipliers = v;
    }
}

// Reads option NewRows: an m x (d + p + q) matrix [X Z W] of rows at which the
// fit is evaluated; NaN marks a missing value, Inf is refused.
static void ReadNewRows(KavrelCall* call, const OptionValue& given)
{
    call->newRows = nullptr;
    call->newRowCount = 0;
    call->newRowsGiven = given.given;
    if (!given.given) return;
    const mxArray* a = given.array;
    const double width = static_cast<double>(call->d) + call->p + call->q;
    const double rows = static_cast<double>(mxGetM(a));
    if (mxGetNumberOfDimensions(a) != 2 || static_cast<double>(mxGetN(a)) != width)
        ArgError(kPlugin, "badOption",
                 "Input 13 (options), field 'NewRows' must be an m x (d + p + q) matrix [X Z W] "
                 "with d + p + q = %.17g columns; got %.17g dimensions and %.17g columns.",
                 width, static_cast<double>(mxGetNumberOfDimensions(a)),
                 static_cast<double>(mxGetNumberOfElements(a)) / (rows > 0.0 ? rows : 1.0));
    if (rows > static_cast<double>(INT_MAX))
        ArgError(kPlugin, "badOption",
                 "Input 13 (options), field 'NewRows' has %.17g rows; at most %d.", rows, INT_MAX);
    const double* v = mxGetPr(a);
    const std::size_t count = mxGetNumberOfElements(a);
    for (std::size_t e = 0; e < count; ++e)
        if (std::isinf(v[e]))
            ArgError(kPlugin, "badOption",
                     "Input 13 (options), field 'NewRows' may hold NaN (a missing value) but no "
                     "Inf; element %.17g is %.17g.",
                     static_cast<double>(e + 1), v[e]);
    call->newRows = count > 0 ? v : nullptr;
    call->newRowCount = static_cast<int>(rows);
}

// The bias window and, with the search on, the search window; then the
// bandwidth grid R (input 7), every value that will be read finite and positive.
static void ReadWindows(KavrelCall* call, const mxArray* R)
{
    const bool search = call->selectH != 0.0; // NaN counts as on
    const double q = call->q;
    // Windows: the bias step reads 2*J1 + 1 rows of R per link and fits T + 1
    // terms; the search needs a grid longer than its window J1 + J2 + 1 and
    // fits the same T + 1 terms to the window's estimates.
    const double biasRows = 2.0 * call->J1 + 1.0;
    if (biasRows < call->T + 1.0)
        ArgError(kPlugin, "badWindow",
                 "Input 8 (%s): the bias window 2*J1 + 1 = %.17g must be at least T + 1 = %.17g.",
                 kInputName[7], biasRows, call->T + 1.0);
    if (search) CheckSearchWindow(kPlugin, 8, kInputName[7], call->J, call->J1, call->J2, call->T);

    // Bandwidth grid: every value that will be read finite and positive.
    double readR = biasRows * q;
    if (search && static_cast<double>(call->J) * q > readR)
        readR = static_cast<double>(call->J) * q;
    CheckMinElements(kPlugin, R, 7, kInputName[6], readR);
    call->R = mxGetPr(R);
    CheckFinitePositive(kPlugin, call->R, static_cast<std::size_t>(readR), 7, kInputName[6]);
}

// The counts of the call: inputs and outputs asked for, the options struct
// and the two count lists [p, d, m, K, q] and [J, J1, J2, T].
static void ReadCounts(KavrelCall* call, OptionValue* opt, int nlhs, int nrhs,
                       const mxArray* prhs[])
{
    CheckOutputCount(kPlugin, nlhs, kMaxOutputs);
    CheckInputCount(kPlugin, nrhs, 8, 13);
    const int positional = nrhs < 12 ? nrhs : 12;
    for (int i = 0; i < positional; ++i) CheckRealDouble(kPlugin, prhs[i], i + 1, kInputName[i]);
    for (int i = 8; i < positional; ++i)
        CheckMinElements(kPlugin, prhs[i], i + 1, kInputName[i], 1);

    ReadOptions(kPlugin, nrhs > 12 ? prhs[12] : nullptr, 13, kOptions, kOptionCountAll, opt);
    call->extras.par = EntryParallel(opt[kOptThreads]);
    if (opt[kOptFitsAtOnce].given)
        call->extras.par.fitsAtOnce = static_cast<int>(opt[kOptFitsAtOnce].value);
    call->diagnostics = nlhs >= kMaxOutputs;

    CheckMinElements(kPlugin, prhs[4], 5, kInputName[4], 5);
    const double* dims = mxGetPr(prhs[4]);
    const char* dimList = kInputName[4];
    call->p = ListCount(kPlugin, dims, 0, 5, dimList, "p", 0);
    call->d = ListCount(kPlugin, dims, 1, 5, dimList, "d", 0);
    call->m = ListCount(kPlugin, dims, 2, 5, dimList, "m, the spline order", 2);
    call->K = ListCount(kPlugin, dims, 3, 5, dimList, "K", 0);
    call->q = ListCount(kPlugin, dims, 4, 5, dimList, "q", 1);

    CheckMinElements(kPlugin, prhs[7], 8, kInputName[7], 4);
    const double* settings = mxGetPr(prhs[7]);
    const char* setList = kInputName[7];
    call->J = ListCount(kPlugin, settings, 0, 8, setList, "J", INT_MIN);
    call->J1 = ListCount(kPlugin, settings, 1, 8, setList, "J1", 0);
    call->J2 = ListCount(kPlugin, settings, 2, 8, setList, "J2", 0);
    call->T = ListCount(kPlugin, settings, 3, 8, setList, "T", 0);

    // Optional scalars.
    call->tol = nrhs > 8 ? mxGetScalar(prhs[8]) : 1e-6;
    call->maxiter = nrhs > 9 ? CountArg(kPlugin, mxGetScalar(prhs[9]), 10, kInputName[9], 1) : 50;
    call->selectK = nrhs > 10 ? mxGetScalar(prhs[10]) : 0.0;
    call->selectH = nrhs > 11 ? mxGetScalar(prhs[11]) : 0.0;
}

// The arrays of the call (data, starts, grid, knot list, bandwidth factors
// and grid) and the options that need their sizes.
static void ReadArrays(KavrelCall* call, const OptionValue* opt, const mxArray* prhs[])
{
    if (opt[kOptStarts].given) ReadStarts(call, opt[kOptStarts].array);
    call->extras.startLevel = static_cast<int>(opt[kOptStartLevel].value);
    call->extras.refine = static_cast<int>(opt[kOptRefine].value);
    const double p = call->p, d = call->d, q = call->q;

    CheckMinColumns(kPlugin, prhs[0], 1, kInputName[0], 1.0 + d + p + q);
    call->n = HostCount(mxGetM(prhs[0]), 1, "its number of rows");
    call->data = mxGetPr(prhs[0]);
    ReadBootstrapOptions(call, opt);
    ReadNewRows(call, opt[kOptNewRows]);
    call->extras.fallback = opt[kOptFallback].value != 0.0;
    // One kernel-sums mode for every stage that takes it.
    call->extras.kernel.runningSums = opt[kOptKernelSums].value != 0.0;
    call->extras.bands.kernel = call->extras.kernel;
    call->extras.newRows.kernel = call->extras.kernel;
    CheckMinElements(kPlugin, prhs[1], 2, kInputName[1], p * q);
    call->theta0 = mxGetPr(prhs[1]);
    // theta0 is the start only without Starts and the built-in set.
    if (call->extras.startCount == 0 && call->extras.startLevel == 0)
        CheckStartDirections(kPlugin, call->theta0, call->p, call->q, 1,
                             "Input 2 (initial directions theta0)");
    CheckMinColumns(kPlugin, prhs[2], 3, kInputName[2], q);
    call->G = HostCount(mxGetM(prhs[2]), 3, "its number of rows");
    call->grid = mxGetPr(prhs[2]);

    // Candidate knot counts (every one is reported in output 9), not below K
    // when K is given directly.
    const KnotList list = ReadKnotList(kPlugin, prhs[3], 4, kInputName[3], true);
    call->nK = list.count;
    call->cand = list.values;
    call->Kmax = list.largest;
    if (call->selectK == 0.0 && call->K > call->Kmax)
        ArgError(kPlugin, "badKnotList",
                 "Input 5 (%s, element 4 (K)) is %d, but with knot selection off it must not "
                 "exceed the last entry of input 4 (%s), %d.",
                 kInputName[4], call->K, kInputName[3], call->Kmax);

    // Bandwidth factors, one finite positive value per link.
    CheckMinElements(kPlugin, prhs[5], 6, kInputName[5], q);
    call->f = mxGetPr(prhs[5]);
    CheckFinitePositive(kPlugin, call->f, static_cast<std::size_t>(call->q), 6, kInputName[5]);
    ReadWindows(call, prhs[6]);
}

// Sizes held in ints by the fitting routines, and the element counts of the
// largest arrays of the call (outputs, design, Jacobian, stores, starts).
static void CheckSizes(const KavrelCall* call)
{
    const bool search = call->selectH != 0.0;
    const double p = call->p, d = call->d, m = call->m, q = call->q;
    const double biasRows = 2.0 * call->J1 + 1.0;
    const double window = static_cast<double>(call->J1) + call->J2 + 1.0;
    const double n = call->n, G = call->G, nK = call->nK, Kmax = call->Kmax;
    const double Nc = q * (d + m + Kmax);
    const double qL = q * (m + Kmax);
    const double Q = q * (p + d);
    const double S = search && window > biasRows ? window : biasRows;
    IntSize(Kmax + 2.0 * m, "the knot vector length K_max + 2m");
    IntSize(Nc, "the coefficient length q*(d + m + K_max)");
    IntSize(Q, "the score count q*(p + d)");
    IntSize(p * q, "the direction count p*q");
    IntSize(d * q, "the interaction count d*q");
    IntSize(biasRows, "the bias window 2*J1 + 1");
    IntSize(window, "the search window J1 + J2 + 1");
    ArraySize(n * Nc, "the design matrix (n x q*(d + m + K_max))");
    ArraySize(n * p * q, "the Jacobian (n x p*q)");
    ArraySize((p * q) * (p * q), "the normal matrix (p*q x p*q)");
    ArraySize(qL * qL, "the triangular factor (q*(m + K_max) squared)");
    ArraySize(Q * Q, "output 4 (q*(p + d) squared)");
    ArraySize(n * Q, "the score matrix (n x q*(p + d))");
    ArraySize(nK * Nc, "the stored coefficient vectors of the knot selection");
    ArraySize(nK * n * q, "the stored link values of the knot selection");
    ArraySize(G * q * S, "the stored window estimates (G x q x window)");
    if (search)
        ArraySize(2.0 * G * q * call->J,
                  "the estimates and variances of the search (2 x G x q x J)");
    ArraySize(G * q * call->B, "the bootstrap link estimates (G x q x B)");
    if (call->profileScores) ArraySize(n * Q, "the profile scores (n x q*(p + d))");
    ArraySize(static_cast<double>(call->levelCount) * q, "the index quantiles");
    ArraySize(n * q, "the index values (n x q)");
    ArraySize(static_cast<double>(call->newRowCount) * q * 6.0,
              "the results at the new rows (6 x m x q)");

    // The start set and the records of the search.
    const int built = StartSetCount(call->extras.startLevel, call->p, call->q);
    if (built < 0) IntSize(INFINITY, "the built-in start set");
    const double starts = static_cast<double>(call->extras.startCount) + built;
    IntSize(starts, "the number of starts");
    ArraySize(starts * p * q, "the start set (p x q x starts)");
    ArraySize(call->extras.refine * nK * p * q, "the refined directions (p x q x Refine x knots)");
    if (built > 0) ArraySize(n * (d * q + q + p * q), "the design of the data-driven start");
}

// Everything the call will take against the memory limit, then whether a fit
// is possible at all.
static void CheckBudget(KavrelCall* call, const OptionValue* opt)
{
    const double n = call->n, q = call->q, d = call->d, m = call->m, Kmax = call->Kmax;
    const int built = StartSetCount(call->extras.startLevel, call->p, call->q);
    const double starts = static_cast<double>(call->extras.startCount) + built;
    KavrelSizes sizes;
    sizes.n = call->n;
    sizes.p = call->p;
    sizes.d = call->d;
    sizes.q = call->q;
    sizes.m = call->m;
    sizes.K = call->K;
    sizes.Kmax = call->Kmax;
    sizes.G = call->G;
    sizes.nK = call->nK;
    sizes.J = call->J > 0 ? call->J : 0;
    sizes.J1 = call->J1;
    sizes.J2 = call->J2;
    sizes.T = call->T;
    sizes.selectK = call->selectK != 0.0;
    sizes.selectH = call->selectH != 0.0;
    sizes.runningSums = call->extras.kernel.runningSums;
    sizes.searched = call->diagnostics || starts > 0;
    sizes.builtIn = built > 0;
    sizes.starts = starts > 1 ? static_cast<std::uint64_t>(starts) : 1;
    sizes.refine = sizes.selectK ? static_cast<std::uint64_t>(call->extras.refine) : 0;
    sizes.diagnostics = call->diagnostics;
    sizes.profileScores = call->profileScores;
    sizes.newRowsGiven = call->newRowsGiven;
    sizes.B = static_cast<std::uint64_t>(call->B);
    sizes.levels = static_cast<std::uint64_t>(call->levelCount);
    sizes.newRows = static_cast<std::uint64_t>(call->newRowCount);
    sizes.fallback = call->extras.fallback;
    // Fewer fits at once before fewer threads: the threads left over work inside them.
    FitCap fits;
    fits.most = call->extras.par.fitsAtOnce;
    fits.lower = true;
    if (!opt[kOptFitsAtOnce].given) {
        fits.most = DefaultFitsAtOnce(sizes);
        fits.reason = "scratch";
    }
    call->threads = ChooseThreads(kPlugin, opt[kOptThreads], opt[kOptMemoryLimit], 13, fits,
                                  [&sizes](int workers, int fitsAtOnce, MemoryBudget* budget) {
                                      sizes.workers = static_cast<std::uint64_t>(workers);
                                      sizes.fitsAtOnce = static_cast<std::uint64_t>(fitsAtOnce);
                                      AddKavrelBudget(budget, sizes);
                                      return KavrelThreadsAlive(sizes);
                                  });
    call->extras.par.threads = call->threads.threads;
    call->extras.par.fitsAtOnce = call->threads.fitsAtOnce;
    if (sizes.selectK)
        CheckCoefficientCount(kPlugin, n, q, d, m, Kmax, "K_max, the last of input 4");
    else
        CheckCoefficientCount(kPlugin, n, q, d, m, call->K, "K, element 4 of input 5");
    CheckSplineOrder(kPlugin, m, "Input 5 (dimension list [p, d, m, K, q], element 3)");
}

// Data that cannot identify the model: a W column of zeros, too few distinct
// index rows for the spline coefficients of a link.
static void CheckIdentified(const KavrelCall* call)
{
    const bool selectK = call->selectK != 0.0;
    const std::size_t rows = static_cast<std::size_t>(call->n);
    CheckNonZeroW(kPlugin, call->data, rows, 1 + call->d + call->p, call->q, kInputName[0]);
    CheckDistinctIndexRows(kPlugin, call->data, rows, 1 + call->d, call->p,
                           static_cast<double>(selectK ? call->Kmax : call->K) + call->m,
                           selectK ? "K_max + m" : "K + m", kInputName[0]);
}

// Reads and checks every input; raises a "kavrel:<reason>" error at the first
// broken requirement. Allocates nothing.
static void ReadInputs(KavrelCall* call, int nlhs, int nrhs, const mxArray* prhs[])
{
    OptionValue opt[kOptionCountAll];
    ReadCounts(call, opt, nlhs, nrhs, prhs);
    ReadArrays(call, opt, prhs);
    CheckSizes(call);
    CheckBudget(call, opt);
    CheckIdentified(call);
}

// What one call hands over: the eight outputs and, when asked for, output 9.
// Every array is made before the run, and each array of output 9 is attached
// to it as soon as it is made, so a failed allocation at any point leaves
// nothing half-owned; the driver writes into the arrays through extras.
struct KavrelOutputs {
    int* cand = nullptr; // the candidate knot counts as ints (host memory)
    mxArray* out[kOutputs] = {};
    mxArray* diagnostics = nullptr;
    double* pr[kOutputs] = {};
    KavrelResults results; // where the driver writes output 9's further results
    // Destroys every array made so far (a failed call hands over none).
    void Release()
    {
        for (mxArray*& a : out) {
            if (a != nullptr) mxDestroyArray(a);
            a = nullptr;
        }
        if (diagnostics != nullptr) mxDestroyArray(diagnostics);
        diagnostics = nullptr;
        if (cand != nullptr) mxFree(cand);
        cand = nullptr;
    }
};

// The fields of output 9 after the search's, in their order: the arrays the
// driver fills during the run (those of the new rows only with option
// NewRows, the bandwidths of the fallback only with option Fallback).
const int kDetailCount = 20;
static const char* const kDetailNames[kDetailCount] = {
    "Bandwidths",     "Index",          "KnotVectors",        "Fitted",          "Residuals",
    "SplineGrid",     "IndexQuantiles", "BootstrapLinks",     "ProfileScores",   "NewIndex",
    "NewLinear",      "NewLinks",       "NewVariance",        "NewStatus",       "NewFitted",
    "GridBandwidths", "NewBandwidths",  "BandwidthPositions", "ResidualDegrees", "Resources"};

// Whether detail i is a field of output 9 of this call.
static bool DetailPresent(const KavrelCall& a, int i)
{
    if (i >= 9 && i <= 14) return a.newRowsGiven;
    if (i == 15) return a.extras.fallback;
    if (i == 16) return a.newRowsGiven && a.extras.fallback;
    return true;
}

// Makes detail `field` of output 9 with the given size, attaches it and
// returns its values.
static double* AttachDetail(mxArray* s, int field, mwSize rows, mwSize cols)
{
    mxSetField(s, 0, kDetailNames[field], mxCreateDoubleMatrix(rows, cols, mxREAL));
    return mxGetPr(mxGetField(s, 0, kDetailNames[field]));
}

// Output 9 with every field, its detail arrays attached and pointed to by
// o->results (their settings in a->extras); the search fields are set after the run.
static void CreateDiagnostics(KavrelOutputs* o, KavrelCall* a)
{
    const char* names[kSearchFieldCount + kDetailCount];
    int count = 0;
    for (int i = 0; i < kSearchFieldCount; ++i) names[count++] = kSearchFields[i];
    for (int i = 0; i < kDetailCount; ++i)
        if (DetailPresent(*a, i)) names[count++] = kDetailNames[i];
    o->diagnostics = mxCreateStructMatrix(1, 1, count, names);
    mxArray* s = o->diagnostics;

    const mwSize q = static_cast<mwSize>(a->q), n = static_cast<mwSize>(a->n);
    const mwSize G = static_cast<mwSize>(a->G);
    const mwSize knotRows = static_cast<mwSize>(a->Kmax) + 2 * static_cast<mwSize>(a->m);
    const mwSize Q = q * (static_cast<mwSize>(a->p) + static_cast<mwSize>(a->d));
    KavrelExtras& x = a->extras;
    KavrelResults& out = o->results;
    out.bandwidths = AttachDetail(s, 0, 1, q);
    out.bandwidthPositions = AttachDetail(s, 17, 1, q);
    out.residualDegrees = AttachDetail(s, 18, 1, 1);
    out.details.index = AttachDetail(s, 1, n, q);
    out.details.knots = AttachDetail(s, 2, knotRows, q);
    out.details.fitted = AttachDetail(s, 3, n, 1);
    out.details.residuals = AttachDetail(s, 4, n, 1);
    out.details.splineGrid = AttachDetail(s, 5, G, q);
    double* quantiles = AttachDetail(s, 6, static_cast<mwSize>(a->levelCount), q);
    if (a->levelCount > 0) {
        x.details.levels = a->levels;
        x.details.levelCount = a->levelCount;
        out.details.indexQuantiles = quantiles;
    }
    const mwSize links[3] = {G, q, static_cast<mwSize>(a->B)};
    mxSetField(s, 0, kDetailNames[7], mxCreateNumericArray(3, links, mxDOUBLE_CLASS, mxREAL));
    if (a->B > 0) {
        x.bands.replicates = a->B;
        x.bands.multipliers = a->multipliers;
        out.bands.links = mxGetPr(mxGetField(s, 0, kDetailNames[7]));
    }
    AttachThreadChoice(s, kDetailNames[19], a->threads);
    double* scores = a->profileScores ? AttachDetail(s, 8, n, Q) : AttachDetail(s, 8, 0, 0);
    if (a->profileScores) out.profileScores = scores;
    if (x.fallback) {
        out.gridBandwidths = AttachDetail(s, 15, G, q);
        x.bands.fallback = true;
    }
    if (!a->newRowsGiven) return;

    const mwSize rows = static_cast<mwSize>(a->newRowCount);
    x.newRows.rows = a->newRows;
    x.newRows.count = a->newRowCount;
    x.newRows.fallback = x.fallback;
    KavrelNewRowsResults& r = out.newRows;
    r.index = AttachDetail(s, 9, rows, q);
    r.linear = AttachDetail(s, 10, rows, q);
    r.links = AttachDetail(s, 11, rows, q);
    r.variance = AttachDetail(s, 12, rows, q);
    r.status = AttachDetail(s, 13, rows, q);
    r.fitted = AttachDetail(s, 14, rows, 1);
    if (x.fallback) r.bandwidths = AttachDetail(s, 16, rows, q);
}

// The candidate list as ints, the eight outputs and output 9 when asked for.
static void CreateOutputs(KavrelOutputs* o, KavrelCall* a)
{
    o->cand = static_cast<int*>(mxMalloc(static_cast<std::size_t>(a->nK) * sizeof(int)));
    if (o->cand == nullptr) throw std::bad_alloc();
    for (int e = 0; e < a->nK; ++e) o->cand[e] = static_cast<int>(a->cand[e]);
    const mwSize pq = static_cast<mwSize>(a->p) * static_cast<mwSize>(a->q);
    const mwSize Nc =
        static_cast<mwSize>(a->q) *
        (static_cast<mwSize>(a->d) + static_cast<mwSize>(a->m) + static_cast<mwSize>(a->Kmax));
    const mwSize Q =
        static_cast<mwSize>(a->q) * (static_cast<mwSize>(a->p) + static_cast<mwSize>(a->d));
    const mwSize G = static_cast<mwSize>(a->G), q = static_cast<mwSize>(a->q);
    const mwSize rows[kOutputs] = {pq, Nc, G, Q, G, G, 1, 1};
    const mwSize cols[kOutputs] = {1, 1, q, Q, q, q, 1, 1};
    for (int i = 0; i < kOutputs; ++i) {
        o->out[i] = mxCreateDoubleMatrix(rows[i], cols[i], mxREAL);
        o->pr[i] = mxGetPr(o->out[i]);
    }
    if (a->diagnostics) CreateDiagnostics(o, a);
}

// Runs the estimation (Estimate, the core of plvcsim) on a worker while this thread answers Ctrl-C; fills the
// search's records into `diagnostics` when output 9 is asked for.
static void RunDriver(KavrelOutputs* o, const KavrelCall& a, KavrelDiagnostics* diagnostics)
{
    RunWithHostInterrupt(a.extras.par, [&](const Parallel& par) {
        KavrelExtras extras = a.extras;
        extras.par = par;
        double** pr = o->pr;
        KavrelResults results = o->results;
        results.theta = pr[0];
        results.c = pr[1];
        results.est = pr[2];
        results.cp = pr[3];
        results.bias = pr[4];
        results.variance = pr[5];
        results.sigma2 = pr[7];
        results.diagnostics = a.diagnostics ? diagnostics : nullptr;
        *pr[6] = Estimate(
            results,
            KavrelInputs{a.data, a.theta0, a.n, a.p, a.d, a.q, a.m,
                         FitSettings{a.K, a.tol, a.maxiter, o->cand, a.nK, a.selectK != 0.0},
                         BandwidthSettings{a.f, a.R, a.J, a.J1, a.J2, a.T}, a.selectH != 0.0,
                         a.grid, a.G},
            extras);
    });
}

// Hands over the outputs asked for (at least one) and destroys the others.
static void HandOver(KavrelOutputs* o, int nlhs, mxArray* plhs[])
{
    const int keep = nlhs < 1 ? 1 : nlhs;
    for (int i = 0; i < kOutputs; ++i) {
        if (i < keep)
            plhs[i] = o->out[i];
        else
            mxDestroyArray(o->out[i]);
        o->out[i] = nullptr;
    }
    if (o->diagnostics != nullptr) plhs[kOutputs] = o->diagnostics;
    o->diagnostics = nullptr;
}

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    KavrelCall a;
    if (!ReadInputsMapped(nrhs, prhs, [&] { ReadInputs(&a, nlhs, nrhs, prhs); }))
        ArgError(kPlugin, "outOfMemory", "Not enough memory to read the inputs.");

    // Every check has passed: from here on, allocation only.
    KavrelOutputs o;
    KavrelDiagnostics diagnostics;
    EntryFailure failure = CreateMapped([&] { CreateOutputs(&o, &a); });
    TooFewIndexValues coarse = {0, 0, 0};
    FitAboveZeroFit ill = {0.0, 0.0};
    if (failure == kEntryDone)
        failure = RunMapped([&] { RunDriver(&o, a, &diagnostics); }, &coarse, &ill);
    if (failure == kEntryDone && a.diagnostics)
        failure = CreateMapped(
            [&] { SetSearchFields(o.diagnostics, diagnostics, a.p, a.q, o.cand, a.nK); });
    if (failure != kEntryDone) {
        o.Release();
        char memory[160];
        std::snprintf(memory, sizeof memory,
                      "Not enough memory for this problem (n = %d, q = %d, K_max = %d).", a.n, a.q,
                      a.Kmax);
        RaiseFailure(
            kPlugin, failure,
            {"The estimation was interrupted.", "The estimation failed unexpectedly.", memory},
            coarse, ill);
    }
    mxFree(o.cand);
    o.cand = nullptr;
    HandOver(&o, nlhs, plhs);
}
