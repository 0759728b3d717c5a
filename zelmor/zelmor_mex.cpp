// MEX entry of the zelmor plug-in:
//   res = zelmor(data, theta0, cand, dims, m, K, h, R, settings)
//   [res, boot] = zelmor(..., selectK, selectH, nulltype, B, tol, maxiter, scheme, draws)
//   [res, boot] = zelmor(..., draws, options)
// options (a struct, every field optional): Threads (worker threads, default
// all), FirstReplicate (0-based index of boot's first row, default 0: the call
// computes replicates FirstReplicate .. FirstReplicate + B - 1, and supplied
// draws hold column j for replicate FirstReplicate + j), MemoryLimit, Trim,
// Statistic, Residuals, StartLevel, Leverage, KernelSums and ReplicateKnots (see
// zelmor.m).
// A thin adapter: every caller guarantee of the drivers is checked first (each
// failure raises "zelmor:<reason>" before anything is allocated), then the
// inputs are converted, the outputs created and TestStatistic or
// BootstrapTest (the cores of TestNonParam and TestNonParamBootstrap) called. No C++ exception leaves this file.
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <new>
#include <stdexcept>

#include "mex.h"

#include "gateway/budget_check.h"
#include "gateway/entry_failure.h"
#include "gateway/entry_readers.h"
#include "gateway/host_interrupt.h"
#include "gateway/identified_data.h"
#include "gateway/mex_args.h"
#include "gateway/options.h"
#include "zelmor/zelmor.h"
#include "zelmor/zelmor_budget.h"

static const char* const kPlugin = "zelmor";

// Names of the inputs, by position - 1, as the error messages show them.
static const char* const kInputName[17] = {
    "data matrix [y X Z W]",
    "initial directions theta0",
    "candidate knot counts",
    "dimension vector [p . . d q q1]",
    "spline order m",
    "knot count K",
    "bandwidths h or bandwidth factors f",
    "bandwidth grid R",
    "bandwidth settings [J J1 J2 T]",
    "knot-selection switch",
    "bandwidth-selection switch",
    "null type",
    "bootstrap replicate count B",
    "tolerance",
    "iteration limit",
    "bootstrap scheme",
    "bootstrap draws",
};

// Largest element count any array of the call may have: far beyond any memory,
// and small enough that no size computation in 64 bits can overflow.
static const double kMaxElements = 1125899906842624.0; // 2^50

// Fields of the options struct (input 18), in the order of kOpt* below.
enum {
    kOptThreads,
    kOptFirstReplicate,
    kOptMemoryLimit,
    kOptTrim,
    kOptStatistic,
    kOptResiduals,
    kOptStartLevel,
    kOptLeverage,
    kOptKernelSums,
    kOptReplicateKnots,
    kOptionCountAll
};
static const OptionField kOptions[kOptionCountAll] = {
    {"Threads", kOptionCount, 1.0, 1024.0, 0.0}, // default: every hardware thread
    // 0-based index of the first bootstrap replicate of the call (seed index + RSS0).
    {"FirstReplicate", kOptionCount, 0.0, 2147483647.0, 0.0},
    {"MemoryLimit", kOptionScalar, 1.0, 1.8e19, 0.0}, // bytes; default: the machine's memory
    {"Trim", kOptionCount, 0.0, 1.0, 0.0}, // 1: rows of singular local fits left out of the sums
    {"Statistic", kOptionCount, 0.0, 1.0, 0.0},  // 0 kernel sums, 1 the spline fits' own sums
    {"Residuals", kOptionCount, 0.0, 1.0, 0.0},  // bootstrap residuals: 0 null fit, 1 alternative
    {"StartLevel", kOptionCount, 0.0, 3.0, 0.0}, // start search of every fit (0: theta0 alone)
    {"Leverage", kOptionCount, 0.0, 1.0, 0.0},   // 1: bootstrap residuals / sqrt(1 - leverage)
    {"KernelSums", kOptionCount, 0.0, 1.0, 0.0}, // 0 exact window sums, 1 running sums
    // 1: every replicate chooses its knot count over input 3's candidates.
    {"ReplicateKnots", kOptionCount, 0.0, 1.0, 0.0},
};

// Element `index` (0-based) of input `position` as a count of at least
// `least` (INT_MIN: any value that truncates to an int).
static int CountElement(const mxArray* a, int position, int index, const char* what, int least)
{
    return ListCount(kPlugin, mxGetPr(a), index, position, kInputName[position - 1], what, least);
}

// First element of an optional scalar input, or its default when absent.
static double OptionalScalar(int nrhs, const mxArray* prhs[], int position, double fallback)
{
    return nrhs >= position ? mxGetScalar(prhs[position - 1]) : fallback;
}

// Everything the drivers receive, read and checked from the inputs.
struct ZelmorCall {
    int n = 0, p = 0, d = 0, q = 0, q1 = 0, m = 0, K = 0, maxiter = 50;
    int nK = 0, Kmax = 0, J = 0, J1 = 0, J2 = 0, T = 0, B = 0, drawsOK = 0;
    double selectK = 0.0, selectH = 0.0, nulltype = 0.0, tol = 1e-6, scheme = 0.0, bootValue = 0.0;
    bool searchH = false, bootstrap = false, diagnostics = false;
    bool chooseKnots = false; // a fit of the call (observed or replicate) selects its knot count
    const double *data = nullptr, *theta0 = nullptr, *cand = nullptr;
    const double *hin = nullptr, *R = nullptr, *draws = nullptr;
    ZelmorExtras extras;
    ThreadChoice threads; // the worker threads and why, after the memory budget
};

// Input and output counts, the options struct and the scalar switches.
static void ReadSwitches(ZelmorCall* call, OptionValue* opt, int nlhs, int nrhs,
                         const mxArray* prhs[])
{
    CheckInputCount(kPlugin, nrhs, 9, 18);
    // Output 3 (the diagnostics struct) comes with the options input (input 18).
    const int mostOutputs = nrhs >= 18 ? 3 : 2;
    if (nlhs > mostOutputs)
        ArgError(kPlugin, "outputCount", "zelmor returns at most %d outputs%s; %d were requested.",
                 mostOutputs, mostOutputs == 2 ? " without the options input 18" : "", nlhs);
    for (int i = 0; i < nrhs && i < 17; ++i)
        CheckRealDouble(kPlugin, prhs[i], i + 1, kInputName[i]);
    ReadOptions(kPlugin, nrhs > 17 ? prhs[17] : nullptr, 18, kOptions, kOptionCountAll, opt);
    ZelmorExtras& x = call->extras;
    x.par = EntryParallel(opt[kOptThreads]);
    x.kernel.runningSums = opt[kOptKernelSums].value != 0.0;
    x.firstReplicate = static_cast<std::size_t>(opt[kOptFirstReplicate].value);
    x.trim = opt[kOptTrim].value != 0.0;
    x.statistic = static_cast<int>(opt[kOptStatistic].value);
    x.alternativeResiduals = opt[kOptResiduals].value != 0.0;
    x.startLevel = static_cast<int>(opt[kOptStartLevel].value);
    x.leverage = opt[kOptLeverage].value != 0.0;
    x.replicateKnots = opt[kOptReplicateKnots].value != 0.0;
    call->diagnostics = nlhs >= 3;
    // Scalar inputs are read through their first element.
    for (int position : {5, 6, 10, 11, 12, 13, 14, 15, 16})
        if (position <= nrhs)
            CheckMinElements(kPlugin, prhs[position - 1], position, kInputName[position - 1], 1);

    call->selectK = OptionalScalar(nrhs, prhs, 10, 0.0);
    call->selectH = OptionalScalar(nrhs, prhs, 11, 0.0);
    call->nulltype = OptionalScalar(nrhs, prhs, 12, 0.0);
    const double bootValue = call->bootValue = OptionalScalar(nrhs, prhs, 13, 0.0);
    call->tol = OptionalScalar(nrhs, prhs, 14, 1e-6);
    call->scheme = OptionalScalar(nrhs, prhs, 16, 0.0);
    call->searchH = call->selectH != 0.0;
    call->bootstrap = bootValue != 0.0;
    // Only replicates choose knot counts: without the bootstrap the option changes nothing.
    call->chooseKnots = call->selectK != 0.0 || (x.replicateKnots && call->bootstrap);
    if (nlhs == 2 && !call->bootstrap)
        ArgError(kPlugin, "outputCount",
                 "Output 2 (bootstrap sums) exists only when input 13 (%s) is non-zero; it is 0.",
                 kInputName[12]);
}

// Input 1's rows, the dimension vector (input 4), theta0, m, K and the
// iteration limit.
static void ReadDimensions(ZelmorCall* call, int nrhs, const mxArray* prhs[])
{
    const mxArray* dataArr = prhs[0];
    if (mxGetM(dataArr) > static_cast<std::size_t>(INT_MAX))
        ArgError(kPlugin, "outOfMemory",
                 "Input 1 (%s) is too large: it has %.17g rows, more than the %d this plug-in "
                 "counts.",
                 kInputName[0], static_cast<double>(mxGetM(dataArr)), INT_MAX);
    call->n = static_cast<int>(mxGetM(dataArr));
    call->data = mxGetPr(dataArr);

    // Input 4: p, d, q, q1 at elements 0, 3, 4, 5 (0-based); elements 1 and 2 are not read.
    CheckMinElements(kPlugin, prhs[3], 4, kInputName[3], 6);
    const int p = call->p = CountElement(prhs[3], 4, 0, "p", 1);
    const int d = call->d = CountElement(prhs[3], 4, 3, "d", 0);
    const int q = call->q = CountElement(prhs[3], 4, 4, "q", 1);
    const int q1 = call->q1 = CountElement(prhs[3], 4, 5, "q1", 0);
    if (q1 > q)
        ArgError(kPlugin, "badCount",
                 "Input 4 (%s, element 6 (q1)) must not exceed element 5 (q = %d); got %d.",
                 kInputName[3], q, q1);

    CheckMinColumns(kPlugin, dataArr, 1, kInputName[0],
                    1.0 + static_cast<double>(d) + static_cast<double>(p) + static_cast<double>(q));
    CheckMinElements(kPlugin, prhs[1], 2, kInputName[1],
                     static_cast<double>(p) * static_cast<double>(q));
    call->theta0 = mxGetPr(prhs[1]);
    CheckStartDirections(kPlugin, call->theta0, static_cast<std::size_t>(p),
                         static_cast<std::size_t>(q), 1, "Input 2 (initial directions theta0)");

    call->m = CountArg(kPlugin, mxGetScalar(prhs[4]), 5, kInputName[4], 2);
    // Input 6 is the knot count of the fit only with knot selection off; with it
    // on the candidates are fitted instead and K is ignored (it only has to stay
    // within the last candidate).
    call->K = call->selectK != 0.0 ? CountElement(prhs[5], 6, 0, "K", INT_MIN)
                                   : CountArg(kPlugin, mxGetScalar(prhs[5]), 6, kInputName[5], 0);
    call->maxiter =
        nrhs >= 15 ? CountArg(kPlugin, mxGetScalar(prhs[14]), 15, kInputName[14], 1) : 50;
}

// The candidate knot counts (input 3), the bandwidths or factors (input 7),
// the settings [J J1 J2 T] (input 9) and, for the search, the grid (input 8).
static void ReadKnotsAndBandwidths(ZelmorCall* call, const mxArray* prhs[])
{
    // The last candidate sizes every knot-dependent array; with no fit of the
    // call selecting its knot count only it is used, so only it must be a knot count.
    const KnotList list = ReadKnotList(kPlugin, prhs[2], 3, kInputName[2], call->chooseKnots);
    call->nK = list.count;
    call->cand = list.values;
    call->Kmax = list.largest;
    if (call->K > call->Kmax)
        ArgError(kPlugin, "badKnotList",
                 "Input 3 (%s) must end with an entry not smaller than input 6 (%s = %d); the "
                 "last is %d.",
                 kInputName[2], kInputName[5], call->K, call->Kmax);

    // Input 7: q bandwidths (search off) or q factors (search on), finite and positive.
    const char* hinName = call->searchH ? "bandwidth factors f" : "bandwidths h";
    CheckMinElements(kPlugin, prhs[6], 7, hinName, static_cast<double>(call->q));
    call->hin = mxGetPr(prhs[6]);
    CheckFinitePositive(kPlugin, call->hin, static_cast<std::size_t>(call->q), 7, hinName);

    // Input 9: J, J1, J2, T, always truncated; input 8 and the window only matter
    // to the search.
    CheckMinElements(kPlugin, prhs[8], 9, kInputName[8], 4);
    const int least = call->searchH ? 0 : INT_MIN;
    call->J = CountElement(prhs[8], 9, 0, "J", INT_MIN);
    call->J1 = CountElement(prhs[8], 9, 1, "J1", least);
    call->J2 = CountElement(prhs[8], 9, 2, "J2", least);
    call->T = CountElement(prhs[8], 9, 3, "T", least);
    call->R = mxGetPr(prhs[7]);
    if (!call->searchH) return;
    CheckSearchWindow(kPlugin, 9, kInputName[8], call->J, call->J1, call->J2, call->T);
    CheckMinElements(kPlugin, prhs[7], 8, kInputName[7],
                     static_cast<double>(call->J) * static_cast<double>(call->q));
}

// Input 13, B, only when the bootstrap is requested; input 17, used only when
// it holds at least n values, and then n*B are read.
static void ReadDraws(ZelmorCall* call, int nrhs, const mxArray* prhs[])
{
    call->B = call->bootstrap ? CountArg(kPlugin, call->bootValue, 13, kInputName[12], 0) : 0;
    if (!call->bootstrap || nrhs < 17) return;
    const std::uint64_t have = mxGetNumberOfElements(prhs[16]);
    const int n = call->n;
    if (have < static_cast<std::uint64_t>(n)) return;
    call->drawsOK = 1;
    const double* draws = call->draws = mxGetPr(prhs[16]);
    const std::uint64_t need = static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(call->B);
    if (have < need)
        ArgError(kPlugin, "tooFewValues",
                 "Input 17 (%s) must hold n x B = %.17g values (one column per "
                 "replicate; fewer than n = %d values are ignored); got %.17g.",
                 kInputName[16], static_cast<double>(need), n, static_cast<double>(have));
    if (call->scheme != 0.0) return;
    for (std::uint64_t i = 0; i < need; ++i)
        if (!(std::isfinite(draws[i]) && draws[i] >= 0.0 && draws[i] < static_cast<double>(n)))
            ArgError(kPlugin, "badDraws",
                     "Input 17 (%s) must hold row numbers in [0, %d) for scheme 0; "
                     "element %.17g is %.17g.",
                     kInputName[16], n, static_cast<double>(i + 1), draws[i]);
}

// Sizes of the largest arrays of the call, in double: the int counts the
// fitting routines take (knot vector, coefficient count, null design width
// 2*q1 + L*q0 <= (L + 2)*q, p*q, d*q, T + 1) must fit an int, and no element
// count may come near the 64-bit limits.
static void CheckSizes(const ZelmorCall& c)
{
    const double dn = c.n, dp = c.p, dd = c.d, dq = c.q, dL = static_cast<double>(c.Kmax) + c.m;
    const double pq = dp * dq;
    const double widest = (dd + dL) * dq;
    const bool intsFit = static_cast<double>(c.Kmax) + 2.0 * c.m <= INT_MAX && widest <= INT_MAX &&
                         (dL + 2.0) * dq <= INT_MAX && pq <= INT_MAX && dd * dq <= INT_MAX &&
                         (!c.searchH || static_cast<double>(c.T) + 1.0 <= INT_MAX);
    // The search's window S = J1 + J2 + 1: estimate store 100 x S x q, the
    // candidate table J x q, the bias design S x (T + 1).
    const double S = c.searchH ? static_cast<double>(c.J1) + c.J2 + 1.0 : 0.0;
    const double biggest[] = {dn * widest,
                              dn * pq,
                              pq * pq,
                              dn * dd * dq,
                              static_cast<double>(c.nK) * (pq + widest + dn * dq),
                              2.0 * static_cast<double>(c.B),
                              static_cast<double>(kSearchLevelCount) * S * dq,
                              c.searchH ? static_cast<double>(c.J) * dq : 0.0,
                              S * (static_cast<double>(c.T) + 1.0)};
    bool fits = intsFit;
    for (double count : biggest) fits = fits && count <= kMaxElements;
    if (!fits)
        ArgError(kPlugin, "outOfMemory",
                 "The dimensions (n = %d, p = %d, d = %d, q = %d, m = %d, largest knot "
                 "count %d) need arrays larger than this process can address.",
                 c.n, c.p, c.d, c.q, c.m, c.Kmax);
}

// Everything the call will take against the memory limit, then whether a fit
// is possible at all.
static void CheckBudget(ZelmorCall& c, const OptionValue* opt)
{
    const bool selectKnots = c.selectK != 0.0;
    ZelmorSizes sizes;
    sizes.n = static_cast<std::uint64_t>(c.n);
    sizes.p = c.p;
    sizes.d = c.d;
    sizes.q = c.q;
    sizes.q1 = c.q1;
    sizes.m = c.m;
    sizes.K = c.K > 0 ? c.K : 0;
    sizes.Kmax = c.Kmax;
    sizes.nK = c.nK;
    sizes.J = c.J > 0 ? c.J : 0;
    sizes.J1 = c.J1 > 0 ? c.J1 : 0;
    sizes.J2 = c.J2 > 0 ? c.J2 : 0;
    sizes.B = c.B;
    sizes.selectK = selectKnots;
    sizes.selectH = c.searchH;
    sizes.bootstrap = c.bootstrap;
    sizes.spline = c.extras.statistic == 1;
    sizes.search = c.extras.startLevel > 0;
    sizes.runningSums = c.extras.kernel.runningSums;
    sizes.alternativeResiduals = c.extras.alternativeResiduals && c.bootstrap;
    sizes.rowFlags = c.extras.trim || c.diagnostics;
    sizes.leverage = c.extras.leverage && c.bootstrap;
    sizes.replicateKnots = c.extras.replicateKnots && c.bootstrap;
    c.threads = ChooseThreads(kPlugin, opt[kOptThreads], opt[kOptMemoryLimit], 18, FitCap(),
                              [&sizes](int workers, int, MemoryBudget* budget) {
                                  sizes.workers = static_cast<std::uint64_t>(workers);
                                  AddZelmorBudget(budget, sizes);
                                  return ZelmorThreadsAlive(sizes);
                              });
    c.extras.par.threads = c.threads.threads;
    if (c.chooseKnots)
        CheckCoefficientCount(kPlugin, c.n, c.q, c.d, c.m, c.Kmax, "K_max, the last of input 3");
    else
        CheckCoefficientCount(kPlugin, c.n, c.q, c.d, c.m, c.K, "K, input 6");
    CheckSplineOrder(kPlugin, c.m, "Input 5 (spline order m)");
}

// Data that cannot identify the model: a W column of zeros, too few distinct
// index rows for the spline coefficients of a link.
static void CheckIdentified(const ZelmorCall& c)
{
    const bool selectKnots = c.chooseKnots;
    const std::size_t rows = static_cast<std::size_t>(c.n);
    CheckNonZeroW(kPlugin, c.data, rows, 1 + static_cast<std::size_t>(c.d) + c.p, c.q,
                  kInputName[0]);
    CheckDistinctIndexRows(kPlugin, c.data, rows, 1 + static_cast<std::size_t>(c.d), c.p,
                           static_cast<double>(selectKnots ? c.Kmax : c.K) + c.m,
                           selectKnots ? "K_max + m" : "K + m", kInputName[0]);
}

// Reads and checks every caller guarantee of the drivers; raises a
// "zelmor:<reason>" error at the first broken one. Allocates nothing.
static void ReadInputs(ZelmorCall* call, int nlhs, int nrhs, const mxArray* prhs[])
{
    OptionValue opt[kOptionCountAll];
    ReadSwitches(call, opt, nlhs, nrhs, prhs);
    ReadDimensions(call, nrhs, prhs);
    ReadKnotsAndBandwidths(call, prhs);
    ReadDraws(call, nrhs, prhs);
    CheckSizes(*call);
    CheckBudget(*call, opt);
    CheckIdentified(*call);
}

// What one call hands over: the sums, the replicate sums and output 3. Every
// array is made before the run; output 3 is made with all its fields and
// each of its arrays attached as it is made, so a failed allocation at any
// point leaves nothing half-owned.
struct ZelmorOutputs {
    int* cand = nullptr; // the candidate knot counts as ints (host memory)
    mxArray* res = nullptr;
    mxArray* boot = nullptr;
    mxArray* diagnostics = nullptr;
    double* leftOut = nullptr;
    double fTest[4] = {0.0, 0.0, 0.0, 0.0};
    // Destroys every array made so far (a failed call hands over none).
    void Release()
    {
        for (mxArray** a : {&res, &boot, &diagnostics}) {
            if (*a != nullptr) mxDestroyArray(*a);
            *a = nullptr;
        }
        if (cand != nullptr) mxFree(cand);
        cand = nullptr;
    }
};

static void CreateOutputs(ZelmorOutputs* o, const ZelmorCall& c, int nlhs)
{
    o->cand = static_cast<int*>(mxMalloc(static_cast<std::size_t>(c.nK) * sizeof(int)));
    if (o->cand == nullptr) throw std::bad_alloc();
    for (int i = 0; i < c.nK; ++i) o->cand[i] = static_cast<int>(c.cand[i]);
    o->res = mxCreateDoubleMatrix(2, 1, mxREAL);
    // Without the bootstrap output 2 holds no replicate sums.
    if (c.bootstrap || nlhs >= 2)
        o->boot = mxCreateDoubleMatrix(c.bootstrap ? static_cast<mwSize>(c.B) : 0, 2, mxREAL);
    if (!c.diagnostics) return;
    const char* names[] = {"Trimmed", "LeftOut", "LeftOutCount", "FTest", "Resources"};
    o->diagnostics = mxCreateStructMatrix(1, 1, 5, names);
    AttachThreadChoice(o->diagnostics, "Resources", c.threads);
    mxSetField(o->diagnostics, 0, "LeftOut",
               mxCreateDoubleMatrix(static_cast<mwSize>(c.n), 1, mxREAL));
    o->leftOut = mxGetPr(mxGetField(o->diagnostics, 0, "LeftOut"));
}

// Runs the test driver on a worker while this thread answers Ctrl-C.
static void RunDriver(ZelmorOutputs* o, const ZelmorCall& c)
{
    RunWithHostInterrupt(c.extras.par, [&](const Parallel& par) {
        ZelmorExtras inner = c.extras;
        inner.par = par;
        ZelmorResults out;
        out.sums = mxGetPr(o->res);
        out.boot = c.bootstrap ? mxGetPr(o->boot) : nullptr;
        out.leftOut = o->leftOut;
        out.fTest = o->fTest;
        const ZelmorInputs in{c.data,
                              c.theta0,
                              c.n,
                              c.p,
                              c.d,
                              c.q,
                              c.m,
                              FitSettings{c.K, c.tol, c.maxiter, o->cand, c.nK, c.selectK != 0.0},
                              BandwidthSettings{c.hin, c.R, c.J, c.J1, c.J2, c.T},
                              c.selectH != 0.0,
                              c.nulltype,
                              c.q1};
        if (c.bootstrap)
            BootstrapTest(out, in, ZelmorBootstrap{c.B, c.drawsOK == 1, c.draws, c.scheme}, inner);
        else
            TestStatistic(out, in, inner);
    });
}

// Output 3 after the run: whether rows were trimmed, how many, and the
// spline statistic's F approximation [F df1 df2 p] (NaN for the kernel
// statistic); each value attached as it is made.
static void FinishDiagnostics(ZelmorOutputs* o, const ZelmorCall& c)
{
    mxArray* s = o->diagnostics;
    double count = 0.0;
    for (int i = 0; i < c.n; ++i) count += o->leftOut[i];
    mxSetField(s, 0, "Trimmed",
               mxCreateDoubleScalar(c.extras.trim && c.extras.statistic == 0 ? 1.0 : 0.0));
    mxSetField(s, 0, "LeftOutCount", mxCreateDoubleScalar(count));
    mxSetField(s, 0, "FTest", mxCreateDoubleMatrix(1, 4, mxREAL));
    double* f = mxGetPr(mxGetField(s, 0, "FTest"));
    for (int i = 0; i < 4; ++i) f[i] = o->fTest[i];
}

// Hands over the outputs asked for (output 1 always) and destroys the others.
static void HandOver(ZelmorOutputs* o, int nlhs, mxArray* plhs[])
{
    plhs[0] = o->res;
    if (o->boot != nullptr) {
        if (nlhs >= 2)
            plhs[1] = o->boot;
        else
            mxDestroyArray(o->boot);
    }
    if (o->diagnostics != nullptr) plhs[2] = o->diagnostics;
    o->res = o->boot = o->diagnostics = nullptr;
}

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    ZelmorCall c;
    if (!ReadInputsMapped(nrhs, prhs, [&] { ReadInputs(&c, nlhs, nrhs, prhs); }))
        ArgError(kPlugin, "outOfMemory", "Not enough memory to read the inputs.");

    // Every check has passed: from here on, allocation only.
    ZelmorOutputs o;
    EntryFailure failure = CreateMapped([&] { CreateOutputs(&o, c, nlhs); });
    TooFewIndexValues coarse = {0, 0, 0};
    FitAboveZeroFit ill = {0.0, 0.0};
    if (failure == kEntryDone) failure = RunMapped([&] { RunDriver(&o, c); }, &coarse, &ill);
    if (failure == kEntryDone && c.diagnostics)
        failure = CreateMapped([&] { FinishDiagnostics(&o, c); });
    if (failure != kEntryDone) {
        o.Release();
        char memory[200];
        std::snprintf(memory, sizeof memory,
                      "Not enough memory for the fit (n = %d, p = %d, d = %d, q = %d, largest "
                      "knot count %d%s).",
                      c.n, c.p, c.d, c.q, c.Kmax, c.bootstrap ? ", with the bootstrap" : "");
        RaiseFailure(kPlugin, failure,
                     {"The test was interrupted.", "The test failed unexpectedly.", memory}, coarse,
                     ill);
    }
    mxFree(o.cand);
    o.cand = nullptr;
    HandOver(&o, nlhs, plhs);
}
