// The memory budget of both entries against what the drivers really allocate:
// representative calls (plain, bandwidth and knot search, multistart,
// bootstrap, bands, new rows, trimmed sums) on 1, 2 and 8 threads, each under
// the counting allocator, with the outputs taken as the entry takes them. The
// peak of the bytes alive during the call must never exceed the budget of its
// arrays (MemoryBudget::Total, built as the entries build it) and must reach
// at least half of it, so that the budget neither undercounts nor refuses
// calls that would fit. The thread allowance (stacks, arenas) is not heap of
// ours and is checked apart: it grows with the threads alive.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "engine/engine.h"
#include "gateway/memory_budget.h"
#include "gateway/process_limits.h"
#include "kavrel/kavrel.h"
#include "kavrel/kavrel_budget.h"
#include "tests/allocation_counter.h"
#include "tests/test_kavrel_data.h"
#include "zelmor/zelmor.h"
#include "zelmor/zelmor_budget.h"

namespace {

// Shared by the cases of both plugins. R is filled with kJ = 8 values per link, and the variance
// stage passes 2 * kJ1 + 1 = 5 as the length of its bias window. A change here moves the budgets
// and the arrays together, since both are sized from these constants.
const int kJ = 8, kJ1 = 2, kJ2 = 2, kT = 2, kM = 4;
const int kThreadCounts[] = {1, 2, 8};

// One kavrel call as the entry sees it.
struct KavrelCase {
    // The cases are aggregates filled by position, so a field added or moved here has to be
    // followed in the rows of KavrelCases.
    const char* name;
    int n, p, d, q, K;
    // Must not be empty and must end with its largest count: the last entry becomes Kmax, which
    // sizes the coefficient and knot arrays even when selectK is false and the fit uses K.
    std::vector<int> cand;
    // At least 2, because the grid spacing divides by G - 1.
    int G;
    bool selectK, selectH, diagnostics;
    // B, like profileScores, levels and newRows below, reaches the call only when diagnostics is
    // true, while SizesOf passes it to the budget regardless. A case that sets one of them without
    // diagnostics would be budgeted for work that is not requested.
    int startLevel, B;
    bool profileScores;
    int levels, newRows;
};

// Clamps negatives to 0, since a plain cast of -1 would wrap to 2^64 - 1 and turn into an enormous
// size.
std::uint64_t Count(int v) { return static_cast<std::uint64_t>(v < 0 ? 0 : v); }

// The sizes the entry hands to AddKavrelBudget for this call.
KavrelSizes SizesOf(const KavrelCase& c, int threads, int fitsAtOnce, bool running)
{
    KavrelSizes s;
    s.n = Count(c.n);
    s.p = Count(c.p);
    s.d = Count(c.d);
    s.q = Count(c.q);
    s.m = kM;
    s.K = Count(c.K);
    // The largest candidate, not the K in use: with K = 3 and candidates {3, 400} the coefficients
    // still need d + 4 + 400 places per link.
    s.Kmax = Count(c.cand.back());
    s.G = Count(c.G);
    s.nK = c.cand.size();
    s.J = kJ;
    s.J1 = kJ1;
    s.J2 = kJ2;
    s.T = kT;
    s.selectK = c.selectK;
    s.selectH = c.selectH;
    s.workers = Count(threads);
    s.fitsAtOnce = Count(fitsAtOnce);
    const int built = StartSetCount(c.startLevel, c.p, c.q);
    const int starts = built; // no Starts option in these cases
    // Diagnostics alone set this flag, even at start level 0.
    s.searched = c.diagnostics || starts > 0;
    s.builtIn = built > 0;
    // Never below 1, so a count of 0 and a count of 1 both give one start.
    s.starts = starts > 1 ? Count(starts) : 1;
    s.refine = c.selectK ? 3 : 0;
    s.diagnostics = c.diagnostics;
    s.B = Count(c.B);
    s.profileScores = c.profileScores;
    s.levels = Count(c.levels);
    s.newRowsGiven = c.newRows > 0;
    s.newRows = Count(c.newRows);
    s.runningSums = running;
    return s;
}

// The outcome of one measured run: peak is in bytes above the level at the reset, budget is in
// bytes, and alive is a number of threads that takes no part in the byte comparison.
struct Peak {
    std::uint64_t peak = 0, budget = 0, alive = 0;
};

// Runs the call under the counter: the outputs (and output 9's arrays) are
// allocated after the peak is reset, as the entry allocates them after its
// check; the inputs are the host's and not counted.
Peak RunKavrel(const KavrelCase& c, int threads, int fitsAtOnce = 0, bool running = false)
{
    const std::size_t N = Count(c.n), Q = Count(c.q), G = Count(c.G);
    const std::size_t Kmax = Count(c.cand.back());
    // The last argument depends on n alone, so runs of one case on different thread counts are
    // built from the same arguments and their peaks can be compared.
    const std::vector<double> data = KavrelData(c.n, c.p, c.d, c.q, 0.1, 4242.0 + c.n);
    std::vector<double> theta0 = KavrelTrueTheta(c.p, c.q);
    // Moves the start off the true values, for example 0.8 to 0.77, so that the fit does not begin
    // at its answer.
    for (double& v : theta0) v = v * 0.9 + 0.05;
    std::vector<double> grid, f(Q, 1.0), R, levels, rows;
    // One block of G points per link, evenly spaced from -0.7 to 0.7. With G = 50 the step is 1.4
    // / 49.
    for (std::size_t k = 0; k < Q; ++k)
        for (std::size_t i = 0; i < G; ++i) grid.push_back(-0.7 + 1.4 * i / (G - 1));
    // Eight values per link, 0.5 to 1.2 in steps of 0.1, stored link after link.
    for (std::size_t k = 0; k < Q; ++k)
        for (int j = 0; j < kJ; ++j) R.push_back(0.5 + 0.1 * j);
    // Evenly spaced levels strictly between 0 and 1: two levels give 1/3 and 2/3.
    for (int l = 0; l < c.levels; ++l) levels.push_back((l + 1.0) / (c.levels + 1.0));
    const std::size_t width = Count(c.d + c.p + c.q);
    // Repeatable filler without a random generator: the remainder lies in 0 to 100, so the values
    // stay in [0, 0.3). Entry 1 gives 7919 % 101 = 41, hence about 0.122.
    for (std::size_t i = 0; i < Count(c.newRows) * width; ++i)
        rows.push_back(0.3 * ((i * 7919) % 101) / 101.0);

    Peak result;
    const KavrelSizes sizes = SizesOf(c, threads, fitsAtOnce, running);
    MemoryBudget budget;
    // The budget is worked out before the counter is reset, so that nothing allocated for the
    // bookkeeping can enter the measured peak.
    AddKavrelBudget(&budget, sizes);
    result.budget = budget.Total();
    result.alive = KavrelThreadsAlive(sizes);

    // What is alive now, the inputs included, becomes the base that is subtracted at the end. The
    // inputs must therefore stay allocated until the call returns; freeing one earlier would hide
    // the same number of bytes of the call's own use.
    const std::size_t base = ResetPeakBytes();
    {
        // Nc is the coefficient count: per link d linear terms and m + Kmax spline terms. The
        // plain case has 2 * (2 + 4 + 3) = 18.
        const std::size_t pq = Count(c.p) * Q, Nc = Q * (Count(c.d) + kM + Kmax);
        // Qs is the side of the square matrix cp: q = 2, p = 3 and d = 2 give 10, so cp holds 100
        // doubles.
        const std::size_t Qs = Q * Count(c.p + c.d), M = Count(c.newRows);
        std::vector<double> theta(pq), coef(Nc), est(G * Q), cp(Qs * Qs), bias(G * Q), var(G * Q),
            sigma2(1);
        KavrelExtras extras;
        extras.par.threads = threads;
        extras.par.fitsAtOnce = fitsAtOnce;
        extras.par.interrupted = [] { return false; }; // as the entry: workers at every count
        extras.startLevel = c.startLevel;
        // Option KernelSums as the entry sets it: one mode for every stage.
        extras.kernel.runningSums = running;
        // These assignments copy the settings, so they have to come after runningSums is set; a
        // later change to extras.kernel would not reach the bands or the new rows.
        extras.bands.kernel = extras.kernel;
        extras.newRows.kernel = extras.kernel;
        KavrelResults out;
        out.theta = theta.data();
        out.c = coef.data();
        out.est = est.data();
        out.cp = cp.data();
        out.bias = bias.data();
        out.variance = var.data();
        out.sigma2 = sigma2.data();
        KavrelDiagnostics diagnostics;
        // Declared empty and sized only inside the diagnostics branch, so a case without output 9
        // does not count their storage. They are declared out here because the call writes through
        // their pointers after that branch has closed.
        std::vector<double> bandwidths, index, knots, fitted, residuals, splineGrid, quantiles,
            links, scores, newIndex, newLinear, newLinks, newVar, newStatus, newFitted, positions,
            degrees;
        if (c.diagnostics) {
            out.diagnostics = &diagnostics;
            bandwidths.resize(Q);
            positions.resize(Q);
            degrees.resize(1);
            index.resize(N * Q);
            // A full B-spline knot vector per link: the interior knots and m more at either end,
            // so 3 + 2 * 4 = 11 for Kmax = 3.
            knots.resize((Kmax + 2 * kM) * Q);
            fitted.resize(N);
            residuals.resize(N);
            splineGrid.resize(G * Q);
            quantiles.resize(levels.size() * Q);
            // One grid curve per link and replicate: 50 * 2 * 6 = 600 doubles in the bootstrap
            // case.
            links.resize(G * Q * Count(c.B));
            // One row of Qs scores per observation, 2000 * 10 = 20000 doubles or 160 kB in the
            // case that asks for them.
            scores.resize(c.profileScores ? N * Qs : 0);
            out.bandwidths = bandwidths.data();
            out.bandwidthPositions = positions.data();
            out.residualDegrees = degrees.data();
            out.details.index = index.data();
            out.details.knots = knots.data();
            out.details.fitted = fitted.data();
            out.details.residuals = residuals.data();
            out.details.splineGrid = splineGrid.data();
            // The levels, their count and the output for the quantiles are set together; without
            // levels the three keep their defaults.
            if (!levels.empty()) {
                extras.details.levels = levels.data();
                extras.details.levelCount = c.levels;
                out.details.indexQuantiles = quantiles.data();
            }
            if (c.B > 0) {
                extras.bands.replicates = c.B;
                out.bands.links = links.data();
            }
            if (c.profileScores) out.profileScores = scores.data();
            // With 20000 rows and two links, the five per-link arrays and the fitted values come
            // to 220000 doubles, 1.76 MB. The rows themselves were built before the reset and are
            // not counted.
            if (M > 0) {
                newIndex.resize(M * Q);
                newLinear.resize(M * Q);
                newLinks.resize(M * Q);
                newVar.resize(M * Q);
                newStatus.resize(M * Q);
                newFitted.resize(M);
                extras.newRows.rows = rows.data();
                extras.newRows.count = c.newRows;
                KavrelNewRowsResults& r = out.newRows;
                r.index = newIndex.data();
                r.linear = newLinear.data();
                r.links = newLinks.data();
                r.variance = newVar.data();
                r.status = newStatus.data();
                r.fitted = newFitted.data();
            }
        }
        // Holds pointers into the vectors above, which must outlive the call. FitSettings takes K,
        // the tolerance, the iteration limit, the candidates with their number, and whether to
        // choose among them.
        const KavrelInputs in{
            data.data(),
            theta0.data(),
            c.n,
            c.p,
            c.d,
            c.q,
            kM,
            FitSettings{c.K, 1e-6, 30, c.cand.data(), static_cast<int>(c.cand.size()), c.selectK},
            BandwidthSettings{f.data(), R.data(), kJ, kJ1, kJ2, kT},
            c.selectH,
            grid.data(),
            c.G};
        Estimate(out, in, extras);
    }
    // The outputs are already freed here, but the peak is a maximum and does not fall with them.
    result.peak = peakBytes.load() - base;
    return result;
}

// The list is a function-local static, built on the first call. The tests take it before their
// first run, so its own allocations fall before the counter is reset.
const std::vector<KavrelCase>& KavrelCases()
{
    // name, n, p, d, q, K, cand, G, selectK, selectH, diagnostics, startLevel, B,
    // profileScores, levels, newRows
    static const std::vector<KavrelCase> cases = {
        {"plain", 2000, 3, 2, 2, 3, {3}, 50, false, false, false, 0, 0, false, 0, 0},
        {"plain with output 9", 2000, 3, 2, 2, 3, {3}, 50, false, false, true, 0, 0, true, 2, 0},
        {"bandwidth search", 2000, 3, 2, 2, 3, {3}, 50, false, true, false, 0, 0, false, 0, 0},
        {"knot selection",
         2000,
         3,
         2,
         2,
         3,
         {1, 2, 3, 4, 5, 6},
         50,
         true,
         false,
         false,
         0,
         0,
         false,
         0,
         0},
        {"multistart", 2000, 3, 2, 2, 3, {1, 2, 3, 4}, 50, true, false, true, 2, 0, false, 2, 0},
        {"bootstrap bands", 2000, 3, 2, 2, 3, {3}, 50, false, false, true, 0, 6, false, 0, 0},
        {"new rows", 2000, 3, 2, 2, 3, {3}, 50, false, false, true, 0, 0, false, 0, 20000},
        {"unused largest candidate",
         2000,
         2,
         1,
         1,
         3,
         {3, 400},
         20,
         false,
         false,
         true,
         0,
         0,
         false,
         0,
         0},
    };
    return cases;
}

// One zelmor call as the entry sees it.
struct ZelmorCase {
    const char* name;
    int n, p, d, q, q1, K;
    // Not empty and largest last, as for kavrel: the last entry is taken as Kmax.
    std::vector<int> cand;
    bool selectK, selectH;
    // 0 runs the plain statistic; a positive count runs the bootstrap with that many replicates.
    int B;
    bool trim;
    // This field and the ones below have defaults, so that a row of ZelmorCases may stop after
    // trim.
    int statistic = 0;        // 1: the spline statistic
    bool alternative = false; // bootstrap residuals of the alternative
    bool leverage = false;    // rescaled by their leverage
    bool knots = false;       // every replicate chooses its knot count over cand
};

ZelmorSizes SizesOf(const ZelmorCase& c, int threads)
{
    ZelmorSizes s;
    s.n = Count(c.n);
    s.p = Count(c.p);
    s.d = Count(c.d);
    s.q = Count(c.q);
    s.q1 = Count(c.q1);
    s.m = kM;
    s.K = Count(c.K);
    s.Kmax = Count(c.cand.back());
    s.nK = c.cand.size();
    s.J = kJ;
    s.J1 = kJ1;
    s.J2 = kJ2;
    s.B = Count(c.B);
    s.selectK = c.selectK;
    s.selectH = c.selectH;
    s.bootstrap = c.B > 0;
    s.workers = Count(threads);
    s.rowFlags = c.trim;
    s.spline = c.statistic == 1;
    // The three residual and knot options concern bootstrap replicates, so without replicates they
    // must not raise the budget, even if a case sets them.
    s.alternativeResiduals = c.alternative && c.B > 0;
    s.leverage = c.leverage && c.B > 0;
    s.replicateKnots = c.knots && c.B > 0;
    return s;
}

Peak RunZelmor(const ZelmorCase& c, int threads)
{
    const std::size_t N = Count(c.n);
    const std::vector<double> data = KavrelData(c.n, c.p, c.d, c.q, 0.1, 777.0 + c.n);
    std::vector<double> theta0 = KavrelTrueTheta(c.p, c.q);
    // The first slot of BandwidthSettings, one value per link: 1.0 when the bandwidth is searched,
    // 0.3 when it is fixed.
    std::vector<double> hin(Count(c.q), c.selectH ? 1.0 : 0.3), R;
    for (int k = 0; k < c.q; ++k)
        for (int j = 0; j < kJ; ++j) R.push_back(0.5 + 0.1 * j);

    Peak result;
    const ZelmorSizes sizes = SizesOf(c, threads);
    MemoryBudget budget;
    AddZelmorBudget(&budget, sizes);
    result.budget = budget.Total();
    result.alive = ZelmorThreadsAlive(sizes);

    const std::size_t base = ResetPeakBytes();
    {
        // The entry's outputs, counted like those of kavrel: two sums, two values per replicate
        // (48 doubles for 24 replicates), a row array only when trimming, and four values for
        // fTest.
        std::vector<double> res(2), boot(2 * Count(c.B)), left(c.trim ? N : 0), fTest(4);
        ZelmorExtras extras;
        extras.par.threads = threads;
        extras.par.interrupted = [] { return false; };
        extras.trim = c.trim;
        extras.statistic = c.statistic;
        extras.alternativeResiduals = c.alternative;
        extras.leverage = c.leverage;
        extras.replicateKnots = c.knots;
        ZelmorResults out;
        out.sums = res.data();
        // An explicit null, because data() of an empty vector need not be null and the pointer
        // could then look like a requested output.
        out.boot = c.B > 0 ? boot.data() : nullptr;
        out.leftOut = c.trim ? left.data() : nullptr;
        out.fTest = fTest.data();
        const ZelmorInputs in{
            data.data(),
            theta0.data(),
            c.n,
            c.p,
            c.d,
            c.q,
            kM,
            FitSettings{c.K, 1e-6, 30, c.cand.data(), static_cast<int>(c.cand.size()), c.selectK},
            BandwidthSettings{hin.data(), R.data(), kJ, kJ1, kJ2, kT},
            c.selectH,
            0.0,
            c.q1};
        // B selects the entry point, by the same condition that sets the bootstrap flag in
        // SizesOf; the two must agree, or the budget would describe a different call.
        if (c.B > 0)
            BootstrapTest(out, in, ZelmorBootstrap{c.B, false, nullptr, 2.0}, extras);
        else
            TestStatistic(out, in, extras);
    }
    result.peak = peakBytes.load() - base;
    return result;
}

const std::vector<ZelmorCase>& ZelmorCases()
{
    // name, n, p, d, q, q1, K, cand, selectK, selectH, B, trim
    static const std::vector<ZelmorCase> cases = {
        {"plain", 2000, 2, 1, 2, 1, 3, {3}, false, false, 0, false},
        {"knot and bandwidth search", 2000, 2, 1, 2, 1, 3, {1, 2, 3, 4}, true, true, 0, false},
        {"bootstrap", 2000, 2, 1, 2, 1, 3, {3}, false, false, 16, false},
        {"bootstrap, fewer replicates than threads",
         2000,
         2,
         1,
         2,
         1,
         3,
         {3},
         false,
         false,
         3,
         true},
        {"bootstrap, alternative residuals by leverage",
         2000,
         2,
         1,
         2,
         1,
         3,
         {3},
         false,
         false,
         8,
         false,
         0,
         true,
         true},
        {"bootstrap, spline statistic, null residuals by leverage",
         2000,
         3,
         1,
         2,
         1,
         3,
         {3},
         false,
         false,
         8,
         false,
         1,
         false,
         true},
        {"bootstrap, replicates choose their knot count",
         2000,
         2,
         1,
         2,
         1,
         3,
         {1, 2, 3, 4, 5, 6},
         false,
         false,
         8,
         false,
         0,
         false,
         false,
         true},
        // More replicates than threads: a worker's spline sums outlive its first
        // replicate while the next one selects its knot count.
        {"bootstrap, spline statistic, replicates choose their knot count",
         2000,
         3,
         1,
         2,
         1,
         3,
         {1, 2, 3, 4},
         false,
         false,
         24,
         false,
         1,
         false,
         true,
         true},
    };
    return cases;
}

// Uses EXPECT rather than ASSERT checks, so one case outside its bounds does not keep the
// remaining cases from running and printing their figures.
void ExpectWithinBudget(const char* plugin, const char* name, int threads, const Peak& r)
{
    std::printf("%s %-42s %d threads: peak %10.3f MB, budget %10.3f MB (%.2f), %d threads alive\n",
                plugin, name, threads, r.peak / 1e6, r.budget / 1e6,
                static_cast<double>(r.peak) / static_cast<double>(r.budget),
                static_cast<int>(r.alive));
    EXPECT_LE(r.peak, r.budget) << plugin << " " << name << " on " << threads << " threads";
    // Doubling the peak keeps the test in integers. A budget of 10 MB accepts peaks from 5 MB to
    // 10 MB.
    EXPECT_GE(2 * r.peak, r.budget) << plugin << " " << name << " on " << threads << " threads";
    // The count must include at least one thread besides the workers, so even a one-thread call
    // has to report 2 and an eight-thread call 9.
    EXPECT_GE(r.alive, static_cast<std::uint64_t>(threads) + 1);
}

TEST(BudgetPeak, KavrelCallsStayWithinTheirBudget)
{
    // Eight cases on three thread counts, 24 measured runs one after the other; the byte counter
    // is shared, so two runs must not overlap.
    for (const KavrelCase& c : KavrelCases())
        for (int threads : kThreadCounts)
            ExpectWithinBudget("kavrel", c.name, threads, RunKavrel(c, threads));
}

TEST(BudgetPeak, KavrelCallsWithFewerFitsAtOnceStayWithinTheirBudget)
{
    // Option FitsAtOnce: at most that many n-sized fits, the other threads
    // working inside them (with per-block scratch of their own).
    for (const KavrelCase& c : KavrelCases())
        for (int fits : {1, 3}) {
            // snprintf cuts a longer name to fit. The buffer is used up within the same pass of
            // the loop, so no pointer to it is kept.
            char name[96];
            std::snprintf(name, sizeof name, "%s, %d fits at once", c.name, fits);
            ExpectWithinBudget("kavrel", name, 8, RunKavrel(c, 8, fits));
        }
}

TEST(BudgetPeak, KavrelCallsWithRunningSumsStayWithinTheirBudget)
{
    // Option KernelSums 1: the running sums' point orders and runs besides.
    for (const KavrelCase& c : KavrelCases())
        for (int threads : kThreadCounts) {
            char name[96];
            std::snprintf(name, sizeof name, "%s, running sums", c.name);
            // The 0 keeps the fits-at-once setting of the plain runs, so the kernel mode is the
            // one thing that differs from them.
            ExpectWithinBudget("kavrel", name, threads, RunKavrel(c, threads, 0, true));
        }
}

TEST(BudgetPeak, ZelmorCallsStayWithinTheirBudget)
{
    for (const ZelmorCase& c : ZelmorCases())
        for (int threads : kThreadCounts)
            ExpectWithinBudget("zelmor", c.name, threads, RunZelmor(c, threads));
}

// The stages after the fit alone, at sizes where the per-thread scratch
// shows: the bandwidth search and the variance step (with the bias fits and
// the variance at the grid) against their own items (AddKavrelSearchBudget,
// AddKavrelVarianceBudget), the fit's arrays and the outputs the caller's.
enum KavrelStage { kSearch, kVarianceStep };

// Prepares by hand what the fit would have left (index values, link values, coefficients,
// residuals), then measures one stage alone. Unlike RunKavrel, it allocates the outputs before the
// reset, because the budget items compared here cover the stage's own memory and not the caller's
// arrays.
Peak RunKavrelStage(KavrelStage stage, int n, int threads)
{
    const int p = 3, d = 2, q = 2, K = 3, G = 60;
    const std::size_t N = Count(n), Q = q, L = K + kM;
    const std::vector<double> data = KavrelData(n, p, d, q, 0.1, 99.0 + n);
    std::vector<double> y(N), X(N * d), Z(N * p), W(N * Q), XW(N * d * Q), th0(p * Q);
    // Has to run first: it fills the model blocks and th0, from which the index matrix and then
    // the residuals are computed.
    SplitBlocks(ModelBlocks{y.data(), X.data(), Z.data(), W.data(), XW.data()}, th0.data(),
                data.data(), KavrelTrueTheta(p, q).data(), n, d, p, q);
    std::vector<double> U(N * Q), ghat(N * Q), r(N), c(Q * (d + L)), tau(K);
    IndexMatrix(U.data(), Z.data(), th0.data(), n, p, q);
    KnotLevels(tau.data(), K);
    // A smooth curve in place of fitted link values; no fit is run here.
    for (std::size_t i = 0; i < N * Q; ++i) ghat[i] = std::sin(U[i]);
    // Arbitrary but repeatable coefficients, cycling from -0.2 to 0.4 over seven steps.
    for (std::size_t l = 0; l < c.size(); ++l) c[l] = 0.1 * static_cast<double>(l % 7) - 0.2;
    const ModelView view{y.data(), Z.data(), X.data(), W.data(), XW.data(), n, p, d, q, kM};
    // Reads the coefficients and link values, so both must be filled before this call.
    Residuals(r.data(), view, c.data(), ghat.data());
    std::vector<double> grid, f(Q, 1.0), R;
    for (std::size_t k = 0; k < Q; ++k)
        for (int i = 0; i < G; ++i) grid.push_back(-0.8 + 1.6 * i / (G - 1));
    for (std::size_t k = 0; k < Q; ++k)
        for (int j = 0; j < kJ; ++j) R.push_back(0.3 + 0.25 * j); // up to 2.05 x the spread
    // h lists one bandwidth per link, written out for q = 2; another q needs a list of matching
    // length.
    std::vector<double> h = {0.3, 0.4}, est(G * Q), var(G * Q), estAt(G * Q), varAt(G * Q);
    std::vector<double> cp(Q * (p + d) * Q * (p + d)), bias(G * Q);
    std::vector<int> position(Q);

    KavrelSizes sizes;
    sizes.n = N;
    sizes.p = p;
    sizes.d = d;
    sizes.q = Q;
    sizes.m = kM;
    // Kmax equals K and there is a single candidate, so no knot selection enters the budget.
    sizes.K = sizes.Kmax = K;
    sizes.G = G;
    sizes.nK = 1;
    sizes.J = kJ;
    sizes.J1 = kJ1;
    sizes.J2 = kJ2;
    sizes.T = kT;
    sizes.selectH = stage == kSearch;
    sizes.workers = Count(threads);
    MemoryBudget budget;
    // Adds the items of the chosen stage alone. With the full budget of a call, the check for at
    // least half of it would no longer say anything about this stage.
    if (stage == kSearch)
        AddKavrelSearchBudget(&budget, sizes);
    else
        AddKavrelVarianceBudget(&budget, sizes);
    Peak result;
    result.budget = budget.Total();
    result.alive = KavrelThreadsAlive(sizes);

    Parallel par;
    par.threads = threads;
    par.interrupted = [] { return false; };
    // Only pointers are stored here, so the vectors must stay unchanged in size until the stage
    // has returned.
    const LinkFit fit{U.data(), c.data(), ghat.data(), r.data()};
    const std::size_t base = ResetPeakBytes();
    if (stage == kSearch)
        SearchBandwidths(BandwidthChoice{h.data(), position.data(), est.data(), var.data(),
                                         estAt.data(), varAt.data()},
                         view, fit, grid.data(), G,
                         BandwidthSettings{f.data(), R.data(), kJ, kJ1, kJ2, kT}, KernelSettings(),
                         par);
    else
        VarianceBias(VarianceBiasOutputs{cp.data(), bias.data(), var.data()}, view, fit,
                     FitKnots{K, tau.data()}, KernelPoints{grid.data(), G, h.data()},
                     BiasWindow{R.data(), 2 * kJ1 + 1, kT}, par, nullptr);
    result.peak = peakBytes.load() - base;
    return result;
}

TEST(BudgetPeak, KavrelSearchAndVarianceStagesStayWithinTheirItems)
{
    for (KavrelStage stage : {kSearch, kVarianceStep})
        for (int n : {3000, 40000}) {
            char name[96];
            std::snprintf(name, sizeof name, "%s alone, n = %d",
                          stage == kSearch ? "bandwidth search" : "variance step", n);
            // The one-thread peak, the reference for the figures printed below. It is set in time
            // because kThreadCounts begins with 1; in another order the difference would be taken
            // from 0.
            std::uint64_t one = 0;
            for (int threads : kThreadCounts) {
                const Peak r = RunKavrelStage(stage, n, threads);
                ExpectWithinBudget("kavrel", name, threads, r);
                if (threads == 1) one = r.peak;
                // Printed for the reader and not checked. Peaks of 4 MB on one thread and 11 MB on
                // eight would give 1 MB for each added thread. The conversion to double comes
                // before the subtraction, so a smaller peak shows as a negative number instead of
                // wrapping.
                if (threads > 1)
                    std::printf(
                        "  %.0f bytes a thread more than one thread (%.2f n)\n",
                        (static_cast<double>(r.peak) - static_cast<double>(one)) / (threads - 1),
                        (static_cast<double>(r.peak) - static_cast<double>(one)) / (threads - 1) /
                            n);
            }
        }
}

TEST(BudgetPeak, ThreadAllowanceCoversStackAndArena)
{
    // Every live thread maps its stack; those beyond the arenas it can take
    // over reserve a 64 MB arena more.
    ThreadMemory t = ReadThreadMemory();
    EXPECT_GE(t.stack, ThreadStackBytes());
    // Fixed by hand so that the sums below do not depend on the state of the process running the
    // test.
    t.reusableArenas = 3;
    // Two threads fit into the three reusable arenas, so only their stacks count.
    EXPECT_EQ(t.Bytes(2), 2 * t.stack);
    // Five threads exceed the three reusable arenas by two, which adds two arenas to the five
    // stacks.
    EXPECT_EQ(t.Bytes(5), 5 * t.stack + 2 * t.arena);
    EXPECT_EQ(t.arena, 64u << 20);
    EXPECT_GE(AllowedCpus(), 1);
    EXPECT_LE(AllowedCpus(), kMaxThreads);
}

} // namespace
