// The multistart search: every start's result against a single-start fit
// (bit for bit), thread counts, column orders and signs of Z, unusable starts,
// the built-in start set and how a fit reports its ending.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "engine/engine.h"
#include "engine/spline_fit.h"
#include "tests/test_support.h"

namespace {

// Scales each of the q links, stored as consecutive runs of p entries, to length 1 and keeps its
// sign: {1, 1, 1} becomes three entries of about 0.577. The sum is finished before the first
// division, so the entries share one norm. A link of zeros would become NaN through 0/0, so
// callers pass non-zero links.
std::vector<double> Unit(std::vector<double> v, int p, int q)
{
    for (int k = 0; k < q; ++k) {
        double ss = 0.0;
        for (int l = 0; l < p; ++l) ss += v[l + k * p] * v[l + k * p];
        for (int l = 0; l < p; ++l) v[l + k * p] /= std::sqrt(ss);
    }
    return v;
}

IndexProblem Problem(int n, int p, int d, int q, std::uint64_t seed)
{
    std::vector<double> theta(static_cast<std::size_t>(p) * q),
        beta(static_cast<std::size_t>(d) * q);
    for (int k = 0; k < q; ++k)
        for (int l = 0; l < p; ++l)
            theta[l + k * p] = l == 0 ? 1.0 : (k % 2 ? -0.7 : 0.6) / (l + k);
    for (std::size_t a = 0; a < beta.size(); ++a) beta[a] = 1.0 - 0.25 * a;
    return SimulateIndexModel(n, p, d, q, seed, Unit(theta, p, q), beta, 0.1);
}

ModelView View(const IndexProblem& pr, int m)
{
    return {pr.y.data(), pr.Z.data(), pr.X.data(), pr.W.data(), pr.XW.data(),
            pr.n,        pr.p,        pr.d,        pr.q,        m};
}

// One search with its own records.
struct SearchRun {
    std::vector<double> starts, theta, c, ghat, tau;
    std::vector<double> startRss, screened, bic, finalStart, sign;
    std::vector<int> startIterations, startEnding, refined, order;
    // Its pointers refer to the vectors of this same struct. Moving a SearchRun keeps them valid
    // because the vectors carry their buffers along, but a copy's report would still point into
    // the original.
    StartReport report;
    int K = -1;
};

struct SearchSetup {
    int n, p, d, q, m;
    // Knot counts in ascending order. Array sizes come from cand.back(), so the last one must be
    // the largest; it is also the count used when selectK is false.
    std::vector<int> cand;
    bool selectK;
    int level;
    // How many of the screened starts go on to the knot candidates. It sets the length of refined
    // and the number of rows in bic.
    int refine;
    int maxiter;
};

SearchRun Search(const IndexProblem& pr, const SearchSetup& s, int threads,
                 const std::vector<double>* given = nullptr, int fitsAtOnce = 0)
{
    SearchRun run;
    const std::size_t PQ = static_cast<std::size_t>(s.p) * s.q;
    if (given) {
        run.starts = *given;
    } else {
        run.starts.assign(StartSetCount(s.level, s.p, s.q) * PQ, 0.0);
        StartSet(run.starts.data(), s.level,
                 ModelView{pr.y.data(), pr.Z.data(), nullptr, pr.W.data(), pr.XW.data(), s.n, s.p,
                           s.d, s.q, 0});
    }
    const std::size_t S = run.starts.size() / PQ, NK = s.cand.size();
    const int Kmax = s.cand.back();
    run.theta.assign(PQ, 0.0);
    run.c.assign(static_cast<std::size_t>(s.q) * (s.d + s.m + Kmax), 0.0);
    run.ghat.assign(static_cast<std::size_t>(s.n) * s.q, 0.0);
    run.tau.assign(Kmax, 0.0);
    run.startRss.assign(S, 0.0);
    run.screened.assign(S * PQ, 0.0);
    run.startIterations.assign(S, 0);
    run.startEnding.assign(S, 0);
    run.refined.assign(s.refine, 0);
    run.bic.assign(s.refine * NK, 0.0);
    run.finalStart.assign(PQ, 0.0);
    run.order.assign(s.p, -1);
    run.sign.assign(s.p, 0.0);
    run.report.order = run.order.data();
    run.report.sign = run.sign.data();
    run.report.startRss = run.startRss.data();
    run.report.startIterations = run.startIterations.data();
    run.report.startEnding = run.startEnding.data();
    run.report.screened = run.screened.data();
    run.report.refined = run.refined.data();
    run.report.bic = run.bic.data();
    run.report.finalStart = run.finalStart.data();

    StartSearch search{run.starts.data(),
                       static_cast<int>(S),
                       s.cand.data(),
                       static_cast<int>(NK),
                       s.selectK ? s.cand[(NK - 1) / 2] : s.cand.back(),
                       s.selectK,
                       s.refine,
                       1e-6,
                       s.maxiter};
    Parallel par;
    par.threads = threads;
    par.fitsAtOnce = fitsAtOnce;
    run.K = MultistartFit(run.theta.data(), run.c.data(), run.ghat.data(), run.tau.data(),
                          View(pr, s.m), search, par, &run.report);
    return run;
}

// Goes through SameBits instead of a tolerance, since these tests claim identical results. The int
// records convert to double exactly, so one template serves both kinds of vector.
template <class T>
bool Same(const std::vector<T>& a, const std::vector<T>& b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!SameBits(static_cast<double>(a[i]), static_cast<double>(b[i]))) return false;
    return true;
}

struct Single {
    std::vector<double> theta, c, ghat;
    double rss;
    NewtonOutcome outcome;
};

Single SingleFit(const IndexProblem& pr, const SearchSetup& s, const double* start, int K)
{
    Single f;
    f.theta.assign(static_cast<std::size_t>(s.p) * s.q, 0.0);
    f.c.assign(static_cast<std::size_t>(s.q) * (s.d + s.m + s.cand.back()), 0.0);
    f.ghat.assign(static_cast<std::size_t>(s.n) * s.q, 0.0);
    std::vector<double> tau(s.cand.back() + 1);
    KnotLevels(tau.data(), K);
    f.rss = FitSpline(SplineFit{f.theta.data(), f.c.data(), f.ghat.data(), &f.outcome},
                      ModelView{pr.y.data(), pr.Z.data(), pr.X.data(), pr.W.data(), pr.XW.data(),
                                s.n, s.p, s.d, s.q, s.m},
                      start, tau.data(), FitSettings{K, 1e-6, s.maxiter}, nullptr);
    return f;
}

struct SearchCase {
    const char* name;
    SearchSetup setup;
};

// The rows cover selection and a fixed count, more links than index columns (p = 2, q = 3) with no
// linear part and a candidate without knots, and a limit of 3 iterations that can stop fits early.
const SearchCase kSearchCases[] = {
    {"p3q2_selectK", {300, 3, 2, 2, 4, {1, 2, 3, 4}, true, 2, 3, 50}},
    {"p3q2_fixedK", {300, 3, 2, 2, 4, {3}, false, 2, 3, 50}},
    {"p4q1_level3", {250, 4, 1, 1, 4, {1, 2, 3}, true, 3, 2, 50}},
    {"p2q3_order3", {250, 2, 0, 3, 3, {0, 2}, true, 2, 4, 50}},
    {"p5q1_maxiter3", {200, 5, 1, 1, 4, {2, 3}, true, 2, 3, 3}},
};

class SearchCaseTest : public ::testing::TestWithParam<SearchCase> {};

// Z's columns and the starts in the search's frame: its column order and
// signs, each start link with a non-negative first entry.
IndexProblem InOrder(const IndexProblem& pr, const std::vector<int>& order,
                     const std::vector<double>& sign)
{
    IndexProblem out = pr;
    const std::size_t N = pr.n;
    // Only Z changes; y, X, W and XW do not depend on the order of its columns. The sign is looked
    // up by the old column: with order {2, 0, 1}, new column 0 is old column 2 times sign[2].
    for (int l = 0; l < pr.p; ++l)
        for (std::size_t i = 0; i < N; ++i)
            out.Z[i + l * N] = sign[order[l]] * pr.Z[i + order[l] * N];
    return out;
}

std::vector<double> StartInOrder(const double* start, const std::vector<int>& order,
                                 const std::vector<double>& sign, int p, int q)
{
    std::vector<double> out(static_cast<std::size_t>(p) * q);
    for (int k = 0; k < q; ++k) {
        for (int l = 0; l < p; ++l) out[k * p + l] = sign[order[l]] * start[k * p + order[l]];
        // The whole link is negated, which keeps the line it spans and is exact in floating point.
        // With order {2, 0, 1} and sign {1, 1, -1}, the link (0.6, 0, 0.8) maps to (-0.8, 0.6, 0)
        // and is then flipped to (0.8, -0.6, 0).
        if (out[k * p] < 0)
            for (int l = 0; l < p; ++l) out[k * p + l] = -out[k * p + l];
    }
    return out;
}

// Back to the caller's frame, each link's first entry made non-negative.
std::vector<double> CallerOrder(const std::vector<double>& v, const std::vector<int>& order,
                                const std::vector<double>& sign, int p, int q)
{
    std::vector<double> out(v.size());
    for (int k = 0; k < q; ++k) {
        // Undoes StartInOrder: entry l goes back to column order[l], and multiplying by the same
        // sign again cancels it. The link (0.8, -0.6, 0) from the example there becomes (-0.6, 0,
        // -0.8), and the flip below restores (0.6, 0, 0.8).
        for (int l = 0; l < p; ++l) out[k * p + order[l]] = sign[order[l]] * v[k * p + l];
        if (out[k * p] < 0)
            for (int l = 0; l < p; ++l) out[k * p + l] = -out[k * p + l];
    }
    return out;
}

TEST_P(SearchCaseTest, EveryStartIsASingleStartFit)
{
    const SearchSetup& s = GetParam().setup;
    const IndexProblem pr = Problem(s.n, s.p, s.d, s.q, 17);
    const SearchRun run = Search(pr, s, 1);
    const std::size_t PQ = static_cast<std::size_t>(s.p) * s.q;
    const std::size_t S = run.startRss.size();
    ASSERT_GT(S, 1u);
    // The search's column order is a permutation of Z's columns.
    std::vector<int> sorted = run.order;
    std::sort(sorted.begin(), sorted.end());
    for (int l = 0; l < s.p; ++l) ASSERT_EQ(sorted[l], l);
    for (int l = 0; l < s.p; ++l) ASSERT_EQ(std::fabs(run.sign[l]), 1.0);
    const IndexProblem pc = InOrder(pr, run.order, run.sign);

    // Every start: the single-start fit in the search's column order.
    const int screenK = s.selectK ? s.cand[(s.cand.size() - 1) / 2] : s.cand.back();
    std::vector<Single> screened;
    for (std::size_t i = 0; i < S; ++i) {
        const std::vector<double> start =
            StartInOrder(run.starts.data() + i * PQ, run.order, run.sign, s.p, s.q);
        screened.push_back(SingleFit(pc, s, start.data(), screenK));
        const Single& f = screened.back();
        EXPECT_TRUE(SameBits(f.rss, run.startRss[i])) << "start " << i;
        EXPECT_TRUE(Same(CallerOrder(f.theta, run.order, run.sign, s.p, s.q),
                         std::vector<double>(run.screened.begin() + i * PQ,
                                             run.screened.begin() + (i + 1) * PQ)));
        EXPECT_EQ(f.outcome.iterations, run.startIterations[i]);
        EXPECT_EQ(f.outcome.ending, run.startEnding[i]);
    }
    // The answer is the single-start fit from its start at its knot count,
    // in the caller's order.
    const Single f = SingleFit(pr, s, run.finalStart.data(), run.K);
    EXPECT_TRUE(Same(f.theta, run.theta));
    EXPECT_TRUE(Same(f.c, run.c));
    EXPECT_TRUE(Same(f.ghat, run.ghat));
    EXPECT_TRUE(SameBits(f.rss, run.report.rss));
    EXPECT_EQ(f.outcome.ending, run.report.outcome.ending);
    const Single& best = screened[run.report.chosen];
    if (!s.selectK) {
        EXPECT_TRUE(Same(CallerOrder(best.theta, run.order, run.sign, s.p, s.q), run.finalStart));
        return;
    }
    // With knot selection: the bic column holds the criterion of every
    // candidate fitted from the chosen start's screened direction, and the
    // start of the answer is the direction of the first strict minimum.
    const std::size_t r = run.report.chosenRefine;
    ASSERT_EQ(run.refined[r], run.report.chosen);
    std::size_t first = 0;
    for (std::size_t i = 0; i < s.cand.size(); ++i) {
        const Single g = SingleFit(pc, s, best.theta.data(), s.cand[i]);
        const double crit = KnotCriterion(g.rss, s.n, s.m, s.cand[i]);
        EXPECT_TRUE(SameBits(crit, run.bic[r * s.cand.size() + i]));
        if (run.bic[r * s.cand.size() + first] > crit) first = i;
        if (s.cand[i] == run.K && i == first)
            EXPECT_TRUE(Same(CallerOrder(g.theta, run.order, run.sign, s.p, s.q), run.finalStart));
    }
    EXPECT_EQ(s.cand[first], run.K);
    // Refined fits are distinct and ranked by their screening sums.
    for (int a = 1; a < s.refine && run.refined[a] >= 0; ++a)
        EXPECT_LE(run.startRss[run.refined[a - 1]], run.startRss[run.refined[a]]);
}

TEST_P(SearchCaseTest, ThreadCountChangesNoBit)
{
    const SearchSetup& s = GetParam().setup;
    const IndexProblem pr = Problem(s.n, s.p, s.d, s.q, 23);
    const SearchRun one = Search(pr, s, 1);
    // Plain thread counts, then fewer fits at once than threads (the rest inside them).
    const int runs[][2] = {{2, 0}, {3, 0}, {8, 0}, {8, 1}, {8, 3}, {3, 2}};
    for (const auto& at : runs) {
        const int threads = at[0];
        const SearchRun many = Search(pr, s, threads, nullptr, at[1]);
        EXPECT_TRUE(Same(one.theta, many.theta)) << threads;
        EXPECT_TRUE(Same(one.c, many.c)) << threads;
        EXPECT_TRUE(Same(one.ghat, many.ghat)) << threads;
        EXPECT_TRUE(Same(one.startRss, many.startRss)) << threads;
        EXPECT_TRUE(Same(one.screened, many.screened)) << threads;
        EXPECT_TRUE(Same(one.bic, many.bic)) << threads;
        EXPECT_TRUE(Same(one.refined, many.refined)) << threads;
        EXPECT_TRUE(Same(one.startIterations, many.startIterations)) << threads;
        EXPECT_EQ(one.report.chosen, many.report.chosen) << threads;
        EXPECT_EQ(one.K, many.K) << threads;
    }
}

INSTANTIATE_TEST_SUITE_P(Multistart, SearchCaseTest, ::testing::ValuesIn(kSearchCases), CaseName());

// One start: no screening, and the plain fit or knot selection bit for bit.
TEST(Multistart, OneStartIsThePlainFit)
{
    for (bool selectK : {false, true}) {
        const SearchSetup s{300, 3, 2, 2, 4, {1, 2, 3, 4}, selectK, 1, 3, 50};
        const IndexProblem pr = Problem(s.n, s.p, s.d, s.q, 5);
        const std::vector<double> start = Unit({1, 0.3, -0.2, 1, -0.5, 0.5}, 3, 2);
        const SearchRun run = Search(pr, s, 4, &start);
        // Search fills this record with 0, so the NaN has to come from the search itself, as its
        // mark that no screening took place.
        EXPECT_TRUE(std::isnan(run.startRss[0]));
        EXPECT_TRUE(Same(run.finalStart, start));
        // The sizes follow from p * q = 6 and the largest candidate, 4. c is zero-filled like the
        // one in Search, so its tail matches when selection settles on fewer knots.
        std::vector<double> theta(6), c(run.c.size(), 0.0), ghat(run.ghat.size()), tau(4);
        int K = s.cand.back();
        if (selectK) {
            // Est_BIC returns a position in the candidate list, not a knot count, hence the lookup
            // in cand.
            K = s.cand[Est_BIC(theta.data(), c.data(), ghat.data(), pr.y.data(), pr.Z.data(),
                               pr.X.data(), pr.W.data(), pr.XW.data(), start.data(), tau.data(),
                               s.n, 3, 2, 2, 4, s.cand.data(), 4, 1e-6, 50)];
        } else {
            KnotLevels(tau.data(), K);
            Est_Newton(theta.data(), c.data(), ghat.data(), pr.y.data(), pr.Z.data(), pr.X.data(),
                       pr.W.data(), pr.XW.data(), start.data(), tau.data(), s.n, 3, 2, 2, K, 4,
                       1e-6, 50);
        }
        EXPECT_EQ(K, run.K) << selectK;
        EXPECT_TRUE(Same(theta, run.theta)) << selectK;
        EXPECT_TRUE(Same(c, run.c)) << selectK;
        EXPECT_TRUE(Same(ghat, run.ghat)) << selectK;
    }
}

// A start whose fit is NaN never ranks above a finite one, wherever it stands.
// A zero start stalls at once and holds the least-squares fit of a constant
// index: finite, so it may be refined after the good one, never chosen.
TEST(Multistart, UnusableStartsNeverWin)
{
    const SearchSetup s{300, 3, 2, 1, 4, {1, 2, 3}, true, 2, 2, 50};
    const IndexProblem pr = Problem(s.n, s.p, s.d, s.q, 9);
    const double nan = kNaN;
    const std::vector<double> bad = {nan, nan, nan}, zero = {0, 0, 0},
                              good = Unit({1, 0.5, 0.2}, 3, 1);
    for (const auto& order : std::vector<std::vector<const std::vector<double>*>>{
             {&bad, &good}, {&good, &bad}, {&zero, &bad, &good}, {&bad, &zero, &good, &bad}}) {
        std::vector<double> starts;
        for (const auto* v : order) starts.insert(starts.end(), v->begin(), v->end());
        const SearchRun run = Search(pr, s, 2, &starts);
        EXPECT_TRUE(std::isfinite(run.report.rss));
        EXPECT_TRUE(std::isfinite(run.startRss[run.report.chosen]));
        EXPECT_EQ(run.refined[0], run.report.chosen);
        int zeroAt = -1;
        for (size_t i = 0; i < order.size(); ++i)
            if (order[i] == &zero) zeroAt = static_cast<int>(i);
        EXPECT_NE(run.report.chosen, zeroAt);
        EXPECT_EQ(run.refined[1], zeroAt); // nothing else usable and distinct
        if (zeroAt >= 0) {
            EXPECT_GT(run.startRss[zeroAt], run.startRss[run.report.chosen]);
        }
    }
}

// A response of zeros fits every direction exactly (every sum 0), so every
// score ties: the answer is the start whose sorted absolute entries are
// lexicographically largest, wherever it stands among the starts, with and
// without knot selection.
TEST(Multistart, TiedScoresGoToTheLargestDirectionKey)
{
    IndexProblem pr = Problem(200, 3, 1, 1, 21);
    std::fill(pr.y.begin(), pr.y.end(), 0.0);
    const std::vector<double> peaked = Unit({1, 0.1, 0.05}, 3, 1),
                              spread = Unit({0.6, 0.8, 0.3}, 3, 1),
                              even = Unit({0.5, -0.6, 0.55}, 3, 1);
    for (bool selectK : {false, true}) {
        const SearchSetup s{200, 3, 1, 1, 4, {1, 2, 3}, selectK, 1, 3, 50};
        for (const auto& order : std::vector<std::vector<const std::vector<double>*>>{
                 {&spread, &peaked, &even}, {&peaked, &even, &spread}, {&even, &spread, &peaked}}) {
            std::vector<double> starts;
            std::size_t at = 0;
            for (std::size_t i = 0; i < order.size(); ++i) {
                starts.insert(starts.end(), order[i]->begin(), order[i]->end());
                if (order[i] == &peaked) at = i;
            }
            const SearchRun run = Search(pr, s, 2, &starts);
            for (std::size_t i = 0; i < order.size(); ++i)
                ASSERT_EQ(run.startRss[i], 0.0) << "start " << i << " selectK " << selectK;
            EXPECT_EQ(run.report.chosen, static_cast<int>(at)) << "selectK " << selectK;
            for (int l = 0; l < 3; ++l)
                EXPECT_NEAR(run.finalStart[l], peaked[l], 1e-12) << "selectK " << selectK;
        }
    }
}

// A screened fit and the negative of another with a first entry near 0 are
// one index (both keep a non-negative first entry, so they differ there only
// by twice that entry): it is refined once, and the distinct direction next.
TEST(Multistart, SignFlippedCopyIsNotRefinedTwice)
{
    IndexProblem pr = Problem(200, 3, 1, 1, 21);
    std::fill(pr.y.begin(), pr.y.end(), 0.0); // every fit stays at its start
    const SearchSetup s{200, 3, 1, 1, 4, {1, 2, 3}, true, 1, 3, 50};
    // The canonical frame depends on the data only: put the small entry first there.
    const std::vector<double> probe = Unit({1, 0.5, 0.2}, 3, 1), probe2 = Unit({0.3, 1, 0.4}, 3, 1);
    std::vector<double> probes(probe);
    probes.insert(probes.end(), probe2.begin(), probe2.end());
    const SearchRun first = Search(pr, s, 1, &probes);
    std::vector<double> a(3), b(3), other(3);
    const int lead = first.order[0];
    const int rest[2] = {first.order[1], first.order[2]};
    a[lead] = 4e-4 * first.sign[lead];
    a[rest[0]] = 0.8;
    a[rest[1]] = 0.6;
    b[lead] = a[lead];
    b[rest[0]] = -0.8;
    b[rest[1]] = -0.6;
    other[lead] = 0.7 * first.sign[lead];
    other[rest[0]] = 0.1;
    other[rest[1]] = -0.7;
    std::vector<double> starts;
    for (const auto* v : {&a, &b, &other}) {
        const std::vector<double> u = Unit(*v, 3, 1);
        starts.insert(starts.end(), u.begin(), u.end());
    }
    const SearchRun run = Search(pr, s, 2, &starts);
    ASSERT_EQ(run.order, first.order);
    int refined = 0;
    for (int r : run.refined) refined += r >= 0 ? 1 : 0;
    EXPECT_EQ(refined, 2);
    EXPECT_EQ(run.refined, (std::vector<int>{0, 2, -1}));
}

// A Z whose columns are reordered and sign-changed: the same optimum, the
// direction mapped back. The search runs in the same canonical frame, so its
// sums are the same bits and the start set maps onto itself exactly; the
// answer is refitted in the caller's frame, so its sum agrees to 1e-9
// relative and its direction to 1e-6, not bit for bit.
struct Reorder {
    const char* name;
    std::vector<int> perm;    // column l of the new Z is column perm[l] of the old
    std::vector<double> sign; // times sign[l]
};

const Reorder kReorders[] = {
    {"identity_flip1", {0, 1, 2}, {1, -1, 1}},
    {"swap01", {1, 0, 2}, {1, 1, 1}},
    {"cycle", {2, 0, 1}, {1, 1, 1}},
    {"reverse_flip", {2, 1, 0}, {-1, 1, -1}},
    {"cycle_flipall", {1, 2, 0}, {-1, -1, -1}},
};

class ReorderTest : public ::testing::TestWithParam<Reorder> {};

IndexProblem Reordered(const IndexProblem& pr, const Reorder& t)
{
    IndexProblem out = pr;
    const std::size_t N = pr.n;
    for (int l = 0; l < pr.p; ++l)
        for (std::size_t i = 0; i < N; ++i) out.Z[i + l * N] = t.sign[l] * pr.Z[i + t.perm[l] * N];
    return out;
}

// Direction of the original columns from one of the reordered ones, unit, first entry >= 0.
std::vector<double> MapBack(const std::vector<double>& theta, const Reorder& t, int p, int q)
{
    std::vector<double> out(theta.size());
    for (int k = 0; k < q; ++k) {
        // The inverse of Reordered for a direction: for "cycle", with perm {2, 0, 1}, the entries
        // (a, b, c) return as (b, c, a).
        for (int l = 0; l < p; ++l) out[t.perm[l] + k * p] = t.sign[l] * theta[l + k * p];
        if (out[k * p] < 0)
            for (int l = 0; l < p; ++l) out[l + k * p] = -out[l + k * p];
    }
    return out;
}

TEST_P(ReorderTest, SameOptimumForEveryColumnOrder)
{
    const Reorder& t = GetParam();
    const SearchSetup s{400, 3, 1, 2, 4, {1, 2, 3, 4, 5}, true, 2, 3, 50};
    const IndexProblem pr = Problem(s.n, s.p, s.d, s.q, 31);
    const IndexProblem pz = Reordered(pr, t);
    const SearchRun a = Search(pr, s, 3), b = Search(pz, s, 3);
    EXPECT_EQ(a.K, b.K);
    // The search runs in the same canonical frame: its sums are the same bits.
    EXPECT_TRUE(Same(a.startRss, b.startRss));
    EXPECT_TRUE(Same(a.bic, b.bic));
    EXPECT_EQ(a.report.chosen, b.report.chosen);
    EXPECT_NEAR(a.report.rss, b.report.rss, 1e-9 * a.report.rss);
    const std::vector<double> back = MapBack(b.theta, t, s.p, s.q);
    // Entry by entry works only because MapBack fixes the sign of each link; the same line
    // pointing the other way would miss by twice each entry.
    for (std::size_t i = 0; i < back.size(); ++i) EXPECT_NEAR(a.theta[i], back[i], 1e-6) << i;

    // Design starts (all but the first) map onto the original set exactly.
    const std::size_t PQ = 6, S = a.startRss.size();
    ASSERT_EQ(S, b.startRss.size());
    for (std::size_t j = 1; j < S; ++j) {
        std::vector<double> sb(b.starts.begin() + j * PQ, b.starts.begin() + (j + 1) * PQ);
        // Links that kept the data-driven start compare with the original's.
        bool found = false;
        // Reordering the columns also changes the order in which the set lists its starts, so
        // start j is looked for among all design starts of a. One start i has to match in every
        // link at once.
        for (std::size_t i = 1; i < S && !found; ++i) {
            bool same = true;
            for (int k = 0; k < s.q && same; ++k) {
                const double* x = a.starts.data() + i * PQ + k * 3;
                const double* y0 = b.starts.data() + k * 3;
                // Start 0 of the set holds the data-driven directions. A link equal to its
                // counterpart there was left at that value, not set by the design.
                const bool dataDriven = std::equal(sb.begin() + k * 3, sb.begin() + k * 3 + 3, y0);
                std::vector<double> v(3);
                for (int l = 0; l < 3; ++l) v[t.perm[l]] = t.sign[l] * sb[k * 3 + l];
                if (dataDriven) {
                    const double* x0 = a.starts.data() + k * 3;
                    // Asks only that the original's link was left at its own data-driven value
                    // too; the two values are not compared across the frames.
                    same = std::equal(x, x + 3, x0);
                } else {
                    // A link is stored with a non-negative first entry, and reordering can make
                    // another entry the first. Under "reverse_flip" (0.6, 0, 0.8) maps to (-0.8,
                    // 0, -0.6), which the original set holds as (0.8, 0, 0.6). Each sign must fit
                    // all three entries, so the two are tracked separately.
                    bool plus = true, minus = true;
                    for (int l = 0; l < 3; ++l) {
                        plus = plus && x[l] == v[l];
                        minus = minus && x[l] == -v[l];
                    }
                    same = plus || minus;
                }
            }
            found = same;
        }
        EXPECT_TRUE(found) << "start " << j;
    }
}

INSTANTIATE_TEST_SUITE_P(Multistart, ReorderTest, ::testing::ValuesIn(kReorders), CaseName());

// The size of the built-in set for a table of shapes, unit directions throughout.
TEST(StartSet, SizesAndUnitDirections)
{
    struct Shape {
        int level, p, q, count;
    };
    const Shape shapes[] = {
        {0, 3, 2, 0},
        {1, 3, 2, 1},
        {2, 1, 1, 1},
        {2, 2, 1, 5},
        {2, 3, 2, 22},
        {3, 3, 2, 40},
        {2, 5, 3, 85},
        {2, 7, 1, 50},
        {3, 7, 1, 1 + 7 + 42 + 64},
        {3, 11, 1, 1 + 11 + 110},
    };
    for (const Shape& sh : shapes) {
        EXPECT_EQ(StartSetCount(sh.level, sh.p, sh.q), sh.count) << sh.level << " " << sh.p;
        if (sh.count == 0) continue;
        const IndexProblem pr = Problem(60, sh.p, 1, sh.q, 3);
        std::vector<double> starts(static_cast<std::size_t>(sh.count) * sh.p * sh.q);
        StartSet(starts.data(), sh.level,
                 ModelView{pr.y.data(), pr.Z.data(), nullptr, pr.W.data(), pr.XW.data(), 60, sh.p,
                           1, sh.q, 0});
        for (std::size_t k = 0; k < starts.size() / sh.p; ++k) {
            double ss = 0.0;
            for (int l = 0; l < sh.p; ++l) ss += starts[k * sh.p + l] * starts[k * sh.p + l];
            EXPECT_NEAR(ss, 1.0, 1e-14);
            EXPECT_GE(starts[k * sh.p], 0.0);
        }
    }
    EXPECT_EQ(StartSetCount(3, 40000, 2), -1); // beyond int: refused, not wrapped
}

// A linear model: the data-driven start is the true direction up to noise.
TEST(StartSet, DataDrivenStartFindsALinearIndex)
{
    const int n = 400, p = 3, d = 1, q = 1;
    IndexProblem pr = Problem(n, p, d, q, 41);
    const std::vector<double> theta = Unit({0.8, -0.4, 0.2}, 3, 1);
    for (int i = 0; i < n; ++i) {
        double u = 0.0;
        for (int l = 0; l < p; ++l) u += pr.Z[i + l * n] * theta[l];
        pr.y[i] = 2.0 * pr.X[i] + 3.0 * u + 1.0;
    }
    std::vector<double> starts(p);
    StartSet(
        starts.data(), 1,
        ModelView{pr.y.data(), pr.Z.data(), nullptr, pr.W.data(), pr.XW.data(), n, p, d, q, 0});
    for (int l = 0; l < p; ++l) EXPECT_NEAR(starts[l], theta[l], 1e-10);
}

// How a fit ends, for a table of settings; the report changes no bit.
TEST(NewtonOutcome, ReportsIterationsAndEnding)
{
    struct Ending {
        double tol;
        int maxiter, ending, iterations; // iterations < 0: any positive count
    };
    const Ending table[] = {
        {1e-6, 50, kNewtonTolerance, -1},    {1e-6, 1, kNewtonIterationLimit, 1},
        {1e-6, 2, kNewtonIterationLimit, 2}, {0.0, 1000, kNewtonRejected, -1},
        {1e-6, 0, kNewtonNotRun, 0},
    };
    const IndexProblem pr = Problem(200, 3, 1, 1, 13);
    const std::vector<double> start = Unit({1, 1, 1}, 3, 1);
    std::vector<double> tau(3);
    KnotLevels(tau.data(), 3);
    for (const Ending& e : table) {
        std::vector<double> t1(3), c1(8, 0.0), g1(200), t2(3), c2(8, 0.0), g2(200);
        NewtonOutcome out;
        const double r1 =
            FitSpline(SplineFit{t1.data(), c1.data(), g1.data(), &out},
                      ModelView{pr.y.data(), pr.Z.data(), pr.X.data(), pr.W.data(), pr.XW.data(),
                                200, 3, 1, 1, 4},
                      start.data(), tau.data(), FitSettings{3, e.tol, e.maxiter}, nullptr);
        const double r2 = Est_Newton(t2.data(), c2.data(), g2.data(), pr.y.data(), pr.Z.data(),
                                     pr.X.data(), pr.W.data(), pr.XW.data(), start.data(),
                                     tau.data(), 200, 3, 1, 1, 3, 4, e.tol, e.maxiter);
        EXPECT_EQ(out.ending, e.ending) << e.maxiter << " " << e.tol;
        if (e.iterations >= 0)
            EXPECT_EQ(out.iterations, e.iterations);
        else
            EXPECT_GT(out.iterations, 0);
        EXPECT_TRUE(SameBits(r1, r2));
        EXPECT_TRUE(Same(t1, t2));
        EXPECT_TRUE(Same(c1, c2));
        EXPECT_TRUE(Same(g1, g2));
    }
}

} // namespace
