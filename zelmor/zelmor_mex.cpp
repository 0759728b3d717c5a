// MEX entry of the zelmor plug-in:
//   res = zelmor(data, theta0, cand, dims, m, K, h, R, settings)
//   [res, boot] = zelmor(..., selectK, selectH, nulltype, B, tol, maxiter, scheme, draws)
//   [res, boot] = zelmor(..., draws, options)
// options (a struct, every field optional): Threads (worker threads, default
// all), FirstReplicate (0-based index of boot's first row, default 0: the call
// computes replicates FirstReplicate .. FirstReplicate + B - 1, and supplied
// draws hold column j for replicate FirstReplicate + j), MemoryLimit, Trim,
// Statistic, Residuals and StartLevel (see zelmor.m).
// A thin adapter: every caller guarantee of the drivers is checked first (each
// failure raises "zelmor:<reason>" before anything is allocated), then the
// inputs are converted, the outputs created and TestNonParam or
// TestNonParamBootstrap called. No C++ exception leaves this file.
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
};

// Element `index` (0-based) of input `position` as a count of at least `least`.
static int CountElement(const mxArray* a, int position, int index, const char* what, int least)
{
    char name[160];
    std::snprintf(name, sizeof name, "%s, element %d (%s)", kInputName[position - 1], index + 1,
                  what);
    return CountArg(kPlugin, mxGetPr(a)[index], position, name, least);
}

// Element `index` (0-based) of input `position` as any value that truncates to an int.
static int IntElement(const mxArray* a, int position, int index, const char* what)
{
    const double value = mxGetPr(a)[index];
    if (!FitsInt(value))
        ArgError(kPlugin, "badCount",
                 "Input %d (%s, element %d (%s)) must be a finite count in int range; got %.17g.",
                 position, kInputName[position - 1], index + 1, what, value);
    return static_cast<int>(value);
}

// First element of an optional scalar input, or its default when absent.
static double OptionalScalar(int nrhs, const mxArray* prhs[], int position, double fallback)
{
    return nrhs >= position ? mxGetScalar(prhs[position - 1]) : fallback;
}

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
{
    // ---- Caller guarantees, checked before anything is allocated ----
    CheckInputCount(kPlugin, nrhs, 9, 18);
    // Output 3 (the diagnostics struct) comes with the options input (input 18).
    const int mostOutputs = nrhs >= 18 ? 3 : 2;
    if (nlhs > mostOutputs)
        ArgError(kPlugin, "outputCount", "zelmor returns at most %d outputs%s; %d were requested.",
                 mostOutputs, mostOutputs == 2 ? " without the options input 18" : "", nlhs);
    for (int i = 0; i < nrhs && i < 17; ++i)
        CheckRealDouble(kPlugin, prhs[i], i + 1, kInputName[i]);
    OptionValue opt[kOptionCountAll];
    ReadOptions(kPlugin, nrhs > 17 ? prhs[17] : nullptr, 18, kOptions, kOptionCountAll, opt);
    ZelmorExtras extras;
    extras.par.interrupted = HostInterruptPending;
    extras.firstReplicate = static_cast<std::size_t>(opt[kOptFirstReplicate].value);
    extras.trim = opt[kOptTrim].value != 0.0;
    extras.statistic = static_cast<int>(opt[kOptStatistic].value);
    extras.alternativeResiduals = opt[kOptResiduals].value != 0.0;
    extras.startLevel = static_cast<int>(opt[kOptStartLevel].value);
    const bool diagnostics = nlhs >= 3;
    // Scalar inputs are read through their first element.
    for (int position : {5, 6, 10, 11, 12, 13, 14, 15, 16})
        if (position <= nrhs)
            CheckMinElements(kPlugin, prhs[position - 1], position, kInputName[position - 1], 1);

    const double selectK = OptionalScalar(nrhs, prhs, 10, 0.0);
    const double selectH = OptionalScalar(nrhs, prhs, 11, 0.0);
    const double nulltype = OptionalScalar(nrhs, prhs, 12, 0.0);
    const double bootValue = OptionalScalar(nrhs, prhs, 13, 0.0);
    const double tol = OptionalScalar(nrhs, prhs, 14, 1e-6);
    const double scheme = OptionalScalar(nrhs, prhs, 16, 0.0);
    const bool searchH = selectH != 0.0;
    const bool bootstrap = bootValue != 0.0;
    if (nlhs == 2 && !bootstrap)
        ArgError(kPlugin, "outputCount",
                 "Output 2 (bootstrap sums) exists only when input 13 (%s) is non-zero; it is 0.",
                 kInputName[12]);

    // Input 1: n rows (an int), at least 1 + d + p + q columns (checked below).
    const mxArray* dataArr = prhs[0];
    if (mxGetM(dataArr) > static_cast<std::size_t>(INT_MAX))
        ArgError(kPlugin, "outOfMemory",
                 "Input 1 (%s) is too large: it has %.17g rows, more than the %d this plug-in "
                 "counts.",
                 kInputName[0], static_cast<double>(mxGetM(dataArr)), INT_MAX);
    const int n = static_cast<int>(mxGetM(dataArr));

    // Input 4: p, d, q, q1 at elements 0, 3, 4, 5 (0-based); elements 1 and 2 are not read.
    CheckMinElements(kPlugin, prhs[3], 4, kInputName[3], 6);
    const int p = CountElement(prhs[3], 4, 0, "p", 1);
    const int d = CountElement(prhs[3], 4, 3, "d", 0);
    const int q = CountElement(prhs[3], 4, 4, "q", 1);
    const int q1 = CountElement(prhs[3], 4, 5, "q1", 0);
    if (q1 > q)
        ArgError(kPlugin, "badCount",
                 "Input 4 (%s, element 6 (q1)) must not exceed element 5 (q = %d); got %d.",
                 kInputName[3], q, q1);

    CheckMinColumns(kPlugin, dataArr, 1, kInputName[0],
                    1.0 + static_cast<double>(d) + static_cast<double>(p) + static_cast<double>(q));
    CheckMinElements(kPlugin, prhs[1], 2, kInputName[1],
                     static_cast<double>(p) * static_cast<double>(q));

    const int m = CountArg(kPlugin, mxGetScalar(prhs[4]), 5, kInputName[4], 2);
    // Input 6 is the knot count of the fit only with knot selection off; with it
    // on the candidates are fitted instead and K is ignored (it only has to stay
    // within the last candidate).
    const bool selectKnots = selectK != 0.0;
    const int K = selectKnots ? IntElement(prhs[5], 6, 0, "K")
                              : CountArg(kPlugin, mxGetScalar(prhs[5]), 6, kInputName[5], 0);
    const int maxiter =
        nrhs >= 15 ? CountArg(kPlugin, mxGetScalar(prhs[14]), 15, kInputName[14], 1) : 50;

    // Input 3: nK counts; the last is the largest and not smaller than K, since it
    // sizes every knot-dependent array. Every candidate that is fitted (all of
    // them with knot selection on) and the last are non-negative; with selection
    // off the others are never used.
    const mxArray* candArr = prhs[2];
    CheckMinElements(kPlugin, candArr, 3, kInputName[2], 1);
    const std::size_t candCount = mxGetNumberOfElements(candArr);
    if (candCount > static_cast<std::size_t>(INT_MAX))
        ArgError(kPlugin, "badKnotList", "Input 3 (%s) may hold at most %d values; got %.17g.",
                 kInputName[2], INT_MAX, static_cast<double>(candCount));
    const int nK = static_cast<int>(candCount);
    const double* candValues = mxGetPr(candArr);
    for (int i = 0; i < nK; ++i)
        if (!FitsInt(candValues[i]) ||
            ((selectKnots || i == nK - 1) && static_cast<int>(candValues[i]) < 0))
            ArgError(kPlugin, "badKnotList",
                     "Input 3 (%s) must hold finite non-negative knot counts; element %d is "
                     "%.17g.",
                     kInputName[2], i + 1, candValues[i]);
    const int Kmax = static_cast<int>(candValues[nK - 1]);
    for (int i = 0; i < nK; ++i)
        if (static_cast<int>(candValues[i]) > Kmax)
            ArgError(kPlugin, "badKnotList",
                     "Input 3 (%s) must end with its largest entry; element %d (%d) exceeds "
                     "the last (%d).",
                     kInputName[2], i + 1, static_cast<int>(candValues[i]), Kmax);
    if (K > Kmax)
        ArgError(kPlugin, "badKnotList",
                 "Input 3 (%s) must end with an entry not smaller than input 6 (%s = %d); the "
                 "last is %d.",
                 kInputName[2], kInputName[5], K, Kmax);

    // Input 7: q bandwidths (search off) or q factors (search on), finite and positive.
    const char* hinName = searchH ? "bandwidth factors f" : "bandwidths h";
    CheckMinElements(kPlugin, prhs[6], 7, hinName, static_cast<double>(q));
    CheckFinitePositive(kPlugin, mxGetPr(prhs[6]), static_cast<std::size_t>(q), 7, hinName);

    // Input 9: J, J1, J2, T, always truncated; input 8 and the window only matter
    // to the search.
    CheckMinElements(kPlugin, prhs[8], 9, kInputName[8], 4);
    const int J = IntElement(prhs[8], 9, 0, "J");
    const int J1 = searchH ? CountElement(prhs[8], 9, 1, "J1", 0) : IntElement(prhs[8], 9, 1, "J1");
    const int J2 = searchH ? CountElement(prhs[8], 9, 2, "J2", 0) : IntElement(prhs[8], 9, 2, "J2");
    const int T = searchH ? CountElement(prhs[8], 9, 3, "T", 0) : IntElement(prhs[8], 9, 3, "T");
    if (searchH) {
        const long long window = static_cast<long long>(J1) + J2 + 1;
        if (static_cast<long long>(J) <= window)
            ArgError(kPlugin, "badWindow",
                     "Input 9 (%s): the bandwidth search needs J > J1 + J2 + 1; got J = %d, "
                     "J1 + J2 + 1 = %lld.",
                     kInputName[8], J, window);
        if (window < static_cast<long long>(T) + 1)
            ArgError(kPlugin, "badWindow",
                     "Input 9 (%s): the bandwidth search fits T + 1 = %lld terms to the "
                     "J1 + J2 + 1 = %lld estimates of its window; it needs at least as many "
                     "estimates as terms.",
                     kInputName[8], static_cast<long long>(T) + 1, window);
        CheckMinElements(kPlugin, prhs[7], 8, kInputName[7],
                         static_cast<double>(J) * static_cast<double>(q));
    }

    // Input 13: B, only when the bootstrap is requested.
    const int B = bootstrap ? CountArg(kPlugin, bootValue, 13, kInputName[12], 0) : 0;

    // Input 17: used only when it holds at least n values; then n*B are read.
    int drawsOK = 0;
    const double* draws = nullptr;
    if (bootstrap && nrhs >= 17) {
        const std::uint64_t have = mxGetNumberOfElements(prhs[16]);
        if (have >= static_cast<std::uint64_t>(n)) {
            drawsOK = 1;
            draws = mxGetPr(prhs[16]);
            const std::uint64_t need =
                static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(B);
            if (have < need)
                ArgError(kPlugin, "tooFewValues",
                         "Input 17 (%s) must hold n x B = %.17g values (one column per "
                         "replicate; fewer than n = %d values are ignored); got %.17g.",
                         kInputName[16], static_cast<double>(need), n, static_cast<double>(have));
            if (scheme == 0.0)
                for (std::uint64_t i = 0; i < need; ++i)
                    if (!(std::isfinite(draws[i]) && draws[i] >= 0.0 &&
                          draws[i] < static_cast<double>(n)))
                        ArgError(kPlugin, "badDraws",
                                 "Input 17 (%s) must hold row numbers in [0, %d) for scheme 0; "
                                 "element %.17g is %.17g.",
                                 kInputName[16], n, static_cast<double>(i + 1), draws[i]);
        }
    }

    // Sizes of the largest arrays of the call, in double: the int counts the
    // fitting routines take (knot vector, coefficient count, null design width
    // 2*q1 + L*q0 <= (L + 2)*q, p*q, d*q, T + 1) must fit an int, and no element
    // count may come near the 64-bit limits.
    {
        const double dn = n, dp = p, dd = d, dq = q, dL = static_cast<double>(Kmax) + m;
        const double pq = dp * dq;
        const double widest = (dd + dL) * dq;
        const bool intsFit = static_cast<double>(Kmax) + 2.0 * m <= INT_MAX && widest <= INT_MAX &&
                             (dL + 2.0) * dq <= INT_MAX && pq <= INT_MAX && dd * dq <= INT_MAX &&
                             (!searchH || static_cast<double>(T) + 1.0 <= INT_MAX);
        // The search's window S = J1 + J2 + 1: estimate store 100 x S x q, the
        // candidate table J x q, the bias design S x (T + 1).
        const double S = searchH ? static_cast<double>(J1) + J2 + 1.0 : 0.0;
        const double biggest[] = {dn * widest,
                                  dn * pq,
                                  pq * pq,
                                  dn * dd * dq,
                                  static_cast<double>(nK) * (pq + widest + dn * dq),
                                  2.0 * static_cast<double>(B),
                                  100.0 * S * dq,
                                  searchH ? static_cast<double>(J) * dq : 0.0,
                                  S * (static_cast<double>(T) + 1.0)};
        bool fits = intsFit;
        for (double count : biggest) fits = fits && count <= kMaxElements;
        if (!fits)
            ArgError(kPlugin, "outOfMemory",
                     "The dimensions (n = %d, p = %d, d = %d, q = %d, m = %d, largest knot "
                     "count %d) need arrays larger than this process can address.",
                     n, p, d, q, m, Kmax);
    }

    // Everything the call will take, then whether a fit is possible at all.
    ThreadChoice threads;
    {
        ZelmorSizes sizes;
        sizes.n = static_cast<std::uint64_t>(n);
        sizes.p = p;
        sizes.d = d;
        sizes.q = q;
        sizes.q1 = q1;
        sizes.m = m;
        sizes.K = K > 0 ? K : 0;
        sizes.Kmax = Kmax;
        sizes.nK = nK;
        sizes.J = J > 0 ? J : 0;
        sizes.J1 = J1 > 0 ? J1 : 0;
        sizes.J2 = J2 > 0 ? J2 : 0;
        sizes.B = B;
        sizes.selectK = selectKnots;
        sizes.selectH = searchH;
        sizes.bootstrap = bootstrap;
        sizes.spline = extras.statistic == 1;
        sizes.search = extras.startLevel > 0;
        sizes.alternativeResiduals = extras.alternativeResiduals && bootstrap;
        sizes.rowFlags = extras.trim || diagnostics;
        threads = ChooseThreads(kPlugin, opt[kOptThreads], opt[kOptMemoryLimit], 18, FitCap(),
                                [&sizes](int workers, int, MemoryBudget* budget) {
                                    sizes.workers = static_cast<std::uint64_t>(workers);
                                    AddZelmorBudget(budget, sizes);
                                    return ZelmorThreadsAlive(sizes);
                                });
        extras.par.threads = threads.threads;
        if (selectKnots)
            CheckCoefficientCount(kPlugin, n, q, m, Kmax, "K_max, the last of input 3");
        else
            CheckCoefficientCount(kPlugin, n, q, m, K, "K, input 6");
    }

    // Data that cannot identify the model: a W column of zeros, too few
    // distinct index rows for the spline coefficients of a link.
    {
        const double* values = mxGetPr(dataArr);
        const std::size_t rows = static_cast<std::size_t>(n);
        CheckNonZeroW(kPlugin, values, rows, 1 + static_cast<std::size_t>(d) + p, q, kInputName[0]);
        CheckDistinctIndexRows(kPlugin, values, rows, 1 + static_cast<std::size_t>(d), p,
                               static_cast<double>(selectKnots ? Kmax : K) + m,
                               selectKnots ? "K_max + m" : "K + m", kInputName[0]);
    }

    // ---- Conversion, outputs, driver ----
    int* cand = static_cast<int*>(mxMalloc(static_cast<std::size_t>(nK) * sizeof(int)));
    if (cand == nullptr)
        ArgError(kPlugin, "outOfMemory", "Not enough memory for the %d candidate knot counts.", nK);
    for (int i = 0; i < nK; ++i) cand[i] = static_cast<int>(candValues[i]);

    // 0 = done, 1 = out of memory, 2 = any other failure of the fit, 3 = Ctrl-C.
    int failure = 0;
    mxArray* resArr = nullptr;
    mxArray* bootArr = nullptr;
    mxArray* leftArr = nullptr;
    double fTest[4] = {0.0, 0.0, 0.0, 0.0};
    try {
        resArr = mxCreateDoubleMatrix(2, 1, mxREAL);
        if (resArr != nullptr && bootstrap) bootArr = mxCreateDoubleMatrix(B, 2, mxREAL);
        if (resArr != nullptr && diagnostics)
            leftArr = mxCreateDoubleMatrix(static_cast<mwSize>(n), 1, mxREAL);
        if (resArr == nullptr || (bootstrap && bootArr == nullptr) ||
            (diagnostics && leftArr == nullptr))
            failure = 1;
    } catch (const std::bad_alloc&) {
        failure = 1;
    }
    if (failure == 0) {
        const double* data = mxGetPr(dataArr);
        const double* theta0 = mxGetPr(prhs[1]);
        const double* hin = mxGetPr(prhs[6]);
        const double* R = mxGetPr(prhs[7]);
        try {
            double* res = mxGetPr(resArr);
            double* boot = bootstrap ? mxGetPr(bootArr) : nullptr;
            // The drivers run on a worker; this thread answers Ctrl-C meanwhile.
            RunWithHostInterrupt(extras.par, [&](const Parallel& par) {
                ZelmorExtras inner = extras;
                inner.par = par;
                inner.leftOut = leftArr != nullptr ? mxGetPr(leftArr) : nullptr;
                inner.fTest = fTest;
                if (bootstrap)
                    TestNonParamBootstrap(res, boot, data, theta0, n, p, d, q, m, K, hin, R, J, J1,
                                          J2, T, cand, nK, selectK, selectH, nulltype, q1, B,
                                          drawsOK, draws, scheme, tol, maxiter, inner);
                else
                    TestNonParam(res, data, theta0, n, p, d, q, m, K, hin, R, J, J1, J2, T, cand,
                                 nK, selectK, selectH, nulltype, q1, tol, maxiter, inner);
            });
        } catch (const Interrupted&) {
            failure = 3;
        } catch (const std::bad_alloc&) {
            failure = 1;
        } catch (const std::length_error&) {
            failure = 1;
        } catch (...) {
            failure = 2;
        }
    }
    mxFree(cand);

    if (failure != 0) {
        if (resArr != nullptr) mxDestroyArray(resArr);
        if (bootArr != nullptr) mxDestroyArray(bootArr);
        if (leftArr != nullptr) mxDestroyArray(leftArr);
        if (failure == 3) {
            ClearHostInterrupt();
            ArgError(kPlugin, "interrupted", "The test was interrupted.");
        }
        if (failure == 1)
            ArgError(kPlugin, "outOfMemory",
                     "Not enough memory for the fit (n = %d, p = %d, d = %d, q = %d, largest "
                     "knot count %d%s).",
                     n, p, d, q, Kmax, bootstrap ? ", with the bootstrap" : "");
        ArgError(kPlugin, "internalError", "The test failed unexpectedly.");
    }

    // Only the slots the caller asked for (slot 0 always).
    plhs[0] = resArr;
    if (bootArr != nullptr) {
        if (nlhs >= 2)
            plhs[1] = bootArr;
        else
            mxDestroyArray(bootArr);
    } else if (nlhs >= 2) {
        plhs[1] = mxCreateDoubleMatrix(0, 2, mxREAL); // no bootstrap: no replicate sums
    }
    if (diagnostics) {
        // Output 3: the rows left out by the trimmed statistic (none when it is off).
        const char* names[] = {"Trimmed", "LeftOut", "LeftOutCount", "FTest", "Resources"};
        mxArray* s = mxCreateStructMatrix(1, 1, 5, names);
        double count = 0.0;
        const double* flags = mxGetPr(leftArr);
        for (int i = 0; i < n; ++i) count += flags[i];
        mxSetField(s, 0, "Trimmed",
                   mxCreateDoubleScalar(extras.trim && extras.statistic == 0 ? 1.0 : 0.0));
        mxSetField(s, 0, "LeftOut", leftArr);
        mxSetField(s, 0, "LeftOutCount", mxCreateDoubleScalar(count));
        // The spline statistic's F approximation: [F df1 df2 p] (NaN for the kernel statistic).
        mxArray* f = mxCreateDoubleMatrix(1, 4, mxREAL);
        for (int i = 0; i < 4; ++i) mxGetPr(f)[i] = fTest[i];
        mxSetField(s, 0, "FTest", f);
        AttachThreadChoice(s, "Resources", threads);
        plhs[2] = s;
    }
}
