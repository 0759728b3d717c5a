// The spline fit and the knot selection keep the bits of the plain
// algorithms (a full sort per quantile, the whole basis table at every point,
// the design recomputed at every iteration, one candidate after the other):
// the recorded values below were produced by that plain build (those of
// TwoIndexSortedColumn and OrderSixManyKnots, fits that end in sixteen
// rejections, with the held fit reported after a stall). Then the
// candidate fits spread over 1, 2, 3 and 8 workers against the one-thread call.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/engine.h"
#include "engine/spline_fit.h"
#include "tests/test_support.h"

namespace {

struct FitCase {
    const char* name;
    int n, p, d, q, m;
    std::vector<int> cand; // one entry: Est_Newton with that K; more: Est_BIC
    int layout;            // 0 as drawn, 1 first index column sorted, 2 index rounded to ties
    double tol;
    int maxiter;
    std::uint64_t bits; // FNV-1a of theta, c, ghat and the value (0: not known yet)
};

std::uint64_t Fnv(std::uint64_t h, const void* data, std::size_t bytes)
{
    const unsigned char* b = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < bytes; ++i) {
        h ^= b[i];
        h *= 1099511628211ull;
    }
    return h;
}

// With rowThreads > 0, a single-K case runs Est_Newton on a workspace with that
// many threads inside the fit and row blocks of at least minBlockRows rows.
std::uint64_t RunFitCase(const FitCase& cs, int rowThreads = 0, int minBlockRows = 0,
                         NewtonOutcome* outcome = nullptr)
{
    std::vector<double> theta, beta;
    for (int k = 0; k < cs.q; ++k) {
        double ss = 0;
        for (int l = 0; l < cs.p; ++l) ss += (1.0 + l + k) * (1.0 + l + k);
        for (int l = 0; l < cs.p; ++l)
            theta.push_back((l % 2 ? -1.0 : 1.0) * (1.0 + l + k) / std::sqrt(ss));
        for (int j = 0; j < cs.d; ++j) beta.push_back(0.5 + j - k);
    }
    IndexProblem pr = SimulateIndexModel(cs.n, cs.p, cs.d, cs.q, 7 + cs.n + cs.p, theta, beta, 0.1);
    if (cs.layout == 1) {
        std::vector<double> z(pr.Z.begin(), pr.Z.begin() + cs.n);
        std::vector<double> o = z;
        for (int i = 1; i < cs.n; ++i) // insertion sort, ascending
            for (int j = i; j > 0 && o[j - 1] > o[j]; --j) std::swap(o[j - 1], o[j]);
        for (int i = 0; i < cs.n; ++i) pr.Z[i] = o[i];
    } else if (cs.layout == 2) {
        for (double& z : pr.Z) z = std::round(z * 5.0) / 5.0;
    }
    std::vector<double> start(theta.size());
    for (std::size_t a = 0; a < theta.size(); ++a) start[a] = theta[a] + (a % 3 == 0 ? 0.15 : -0.1);
    for (int k = 0; k < cs.q; ++k) {
        double ss = 0;
        for (int l = 0; l < cs.p; ++l) ss += start[l + k * cs.p] * start[l + k * cs.p];
        const double nrm = start[k * cs.p] > 0 ? std::sqrt(ss) : -std::sqrt(ss);
        for (int l = 0; l < cs.p; ++l) start[l + k * cs.p] /= nrm;
    }
    const int Kmax = cs.cand.back();
    std::vector<double> th(cs.p * cs.q, -1.5), c(cs.q * (cs.d + cs.m + Kmax), -2.5),
        g(cs.n * cs.q, -3.5), tau(Kmax + 1, -4.5);
    double value;
    if (cs.cand.size() == 1 && rowThreads > 0) {
        KnotLevels(tau.data(), Kmax);
        SplineFitWork work;
        work.rowThreads = rowThreads;
        work.minBlockRows = minBlockRows;
        NewtonOutcome unused;
        value = FitSpline(SplineFit{th.data(), c.data(), g.data(), outcome ? outcome : &unused},
                          ModelView{pr.y.data(), pr.Z.data(), pr.X.data(), pr.W.data(),
                                    pr.XW.data(), cs.n, cs.p, cs.d, cs.q, cs.m},
                          start.data(), tau.data(), FitSettings{Kmax, cs.tol, cs.maxiter}, &work);
    } else if (cs.cand.size() == 1) {
        KnotLevels(tau.data(), Kmax);
        value = Est_Newton(th.data(), c.data(), g.data(), pr.y.data(), pr.Z.data(), pr.X.data(),
                           pr.W.data(), pr.XW.data(), start.data(), tau.data(), cs.n, cs.p, cs.d,
                           cs.q, Kmax, cs.m, cs.tol, cs.maxiter);
    } else {
        value = Est_BIC(th.data(), c.data(), g.data(), pr.y.data(), pr.Z.data(), pr.X.data(),
                        pr.W.data(), pr.XW.data(), start.data(), tau.data(), cs.n, cs.p, cs.d, cs.q,
                        cs.m, cs.cand.data(), static_cast<int>(cs.cand.size()), cs.tol, cs.maxiter);
    }
    std::uint64_t h = 1469598103934665603ull;
    h = Fnv(h, th.data(), th.size() * sizeof(double));
    h = Fnv(h, c.data(), c.size() * sizeof(double));
    h = Fnv(h, g.data(), g.size() * sizeof(double));
    h = Fnv(h, tau.data(), tau.size() * sizeof(double));
    h = Fnv(h, &value, sizeof value);
    return h;
}

std::vector<FitCase> FitCases()
{
    return {
        {"ThreeIndexTwoLinks", 300, 3, 2, 2, 4, {5}, 0, 1e-8, 30, 0xb8cc178da932c9ecull},
        {"ThreeIndexTwoLinksBic", 300, 3, 2, 2, 4, {3, 5, 7}, 0, 1e-8, 30, 0x1894123af8928118ull},
        {"OneIndexSortedBic", 400, 1, 1, 1, 4, {2, 4, 6}, 1, 1e-8, 30, 0x4fbc651ee6cd1677ull},
        {"TwoIndexSortedColumn", 400, 2, 1, 2, 3, {6}, 1, 1e-8, 30, 0x1330bba3741e6defull},
        {"TiedIndexValues", 350, 2, 1, 1, 3, {6}, 2, 1e-8, 30, 0xccb5f212fed7e751ull},
        {"TiedIndexBicUnorderedList",
         350,
         3,
         1,
         2,
         4,
         {5, 2, 8},
         2,
         1e-8,
         30,
         0xc98dfdd17b4662eeull},
        {"OrderTwoNoInteriorKnots", 250, 2, 2, 1, 2, {0}, 0, 1e-8, 30, 0xb56304ec2a8dd987ull},
        {"OrderSixManyKnots", 600, 2, 1, 1, 6, {10}, 0, 1e-10, 40, 0xf3b11d9ae69aac6dull},
        {"ThreeLinks", 500, 2, 1, 3, 4, {4}, 0, 1e-8, 30, 0xffd12143979c4efaull},
        {"NoLinearCovariatesBic",
         300,
         4,
         0,
         2,
         4,
         {1, 3, 3, 5},
         0,
         1e-7,
         20,
         0xbd7e0071037defb2ull},
        {"OneIteration", 300, 3, 2, 2, 4, {5}, 0, 1e-8, 1, 0xe3d693d068ef0e04ull},
        {"LargerSample", 3000, 3, 2, 2, 4, {3, 5}, 0, 1e-6, 50, 0xe3a4514f6cc367ceull},
    };
}

class PlainBits : public ::testing::TestWithParam<FitCase> {};

TEST_P(PlainBits, SameAsThePlainBuild)
{
    const FitCase& cs = GetParam();
    EXPECT_EQ(RunFitCase(cs), cs.bits);
}

// Threads inside one fit: the rows in blocks (of a few rows, blocks that are
// not a multiple of the eight-wide passes, one block per thread), the
// normal equations by columns. Every single-K case keeps the plain build's bits
// and its iteration and trial counts for every thread count and block size.
TEST_P(PlainBits, SameWithThreadsInsideTheFit)
{
    const FitCase& cs = GetParam();
    if (cs.cand.size() != 1) return;
    NewtonOutcome one;
    EXPECT_EQ(RunFitCase(cs, 1, 1, &one), cs.bits);
    const int runs[][2] = {{2, 1}, {3, 37}, {8, 7}, {8, cs.n / 8}, {3, cs.n}};
    for (const auto& run : runs) {
        const int threads = run[0], least = run[1];
        NewtonOutcome o;
        EXPECT_EQ(RunFitCase(cs, threads, least, &o), cs.bits)
            << threads << " threads, blocks of at least " << least;
        EXPECT_EQ(o.iterations, one.iterations);
        EXPECT_EQ(o.trials, one.trials);
        EXPECT_EQ(o.ending, one.ending);
    }
}

template <class V>
double HeldBytes(const V& v)
{
    return static_cast<double>(v.capacity() * sizeof(typename V::value_type));
}

// Bytes a fit's workspace holds once a fit has run in it.
double WorkspaceBytes(const SplineFitWork& w)
{
    double b = 0;
    for (const std::vector<double>* v :
         {&w.F, &w.B, &w.kept, &w.r, &w.curU, &w.knots, &w.trialU, &w.trialKnots, &w.D, &w.v,
          &w.delta, &w.JtJ, &w.thetaTry, &w.Jac, &w.curLower, &w.trialLower, &w.solve})
        b += HeldBytes(*v);
    b += HeldBytes(w.curFirst) + HeldBytes(w.trialFirst);
    const LeastSquaresWork& ls = w.leastSquares;
    b += HeldBytes(ls.Q) + HeldBytes(ls.R) + HeldBytes(ls.redo) + HeldBytes(ls.Rk) +
         HeldBytes(ls.Rinv) + HeldBytes(ls.t) + HeldBytes(ls.dependent) + HeldBytes(ls.cols);
    auto bspline = [](const BsplineWork& s) {
        return HeldBytes(s.span) + HeldBytes(s.spanCount) + HeldBytes(s.grouped) +
               HeldBytes(s.rest) + HeldBytes(s.groupedX) + HeldBytes(s.values) + HeldBytes(s.row) +
               HeldBytes(s.restX) + HeldBytes(s.restValues) + HeldBytes(s.coef1) +
               HeldBytes(s.coef2) + HeldBytes(s.lowerRow);
    };
    b += bspline(w.bspline);
    for (const BsplineWork& s : w.blockBspline) b += bspline(s);
    for (const std::vector<double>& r : w.blockRows) b += HeldBytes(r);
    const QuantileWork& qw = w.knotWork.quantiles;
    b += HeldBytes(qw.copy) + HeldBytes(qw.lower) + HeldBytes(qw.whole) + HeldBytes(qw.ranks) +
         HeldBytes(qw.at) + HeldBytes(qw.brackets) + HeldBytes(qw.under) + HeldBytes(qw.upto);
    auto knots = [](const KnotWork& k) {
        const QuantileWork& qw = k.quantiles;
        return HeldBytes(qw.copy) + HeldBytes(qw.lower) + HeldBytes(qw.whole) +
               HeldBytes(qw.ranks) + HeldBytes(qw.at) + HeldBytes(qw.brackets) +
               HeldBytes(qw.under) + HeldBytes(qw.upto) + HeldBytes(k.below) + HeldBytes(k.above);
    };
    b += HeldBytes(w.knotWork.below) + HeldBytes(w.knotWork.above);
    for (const KnotWork& k : w.linkKnotWork) b += knots(k);
    return b;
}

// The per-fit size that a memory budget takes for one fit is at least what the
// workspace holds after fits in it, and not far above, for shapes of every
// case and threads inside the fit.
TEST_P(PlainBits, WorkspaceSizeCoversWhatAFitHolds)
{
    const FitCase& cs = GetParam();
    if (cs.cand.size() != 1) return;
    for (int threads : {1, 3}) {
        for (int least : {7, cs.n / 2}) {
            std::vector<double> theta(cs.p * cs.q, 0.0);
            for (int k = 0; k < cs.q; ++k) theta[k * cs.p] = 1.0;
            const IndexProblem pr = SimulateIndexModel(cs.n, cs.p, cs.d, cs.q, 3, theta,
                                                       std::vector<double>(cs.d * cs.q, 0.5), 0.1);
            const int K = cs.cand[0];
            std::vector<double> th(cs.p * cs.q), c(cs.q * (cs.d + cs.m + K)), g(cs.n * cs.q),
                tau(K + 1);
            KnotLevels(tau.data(), K);
            SplineFitWork work;
            work.rowThreads = threads;
            work.minBlockRows = least;
            work.Reserve(cs.n, cs.p, cs.d, cs.q, K, cs.m);
            FitSpline(SplineFit{th.data(), c.data(), g.data()},
                      ModelView{pr.y.data(), pr.Z.data(), pr.X.data(), pr.W.data(), pr.XW.data(),
                                cs.n, cs.p, cs.d, cs.q, cs.m},
                      theta.data(), tau.data(), FitSettings{K, cs.tol, cs.maxiter}, &work);
            const double held = WorkspaceBytes(work);
            const double said = SplineFitWorkBytes(cs.n, cs.p, cs.d, cs.q, K, cs.m, threads, least);
            EXPECT_GE(said, held) << threads << " threads, blocks of " << least;
            EXPECT_LE(said, 1.15 * held + 4096.0) << threads << " threads, blocks of " << least;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fits, PlainBits, ::testing::ValuesIn(FitCases()),
                         [](const ::testing::TestParamInfo<FitCase>& info) {
                             return std::string(info.param.name);
                         });

struct Selected {
    std::vector<double> theta, c, ghat, tau;
    int position;
};

Selected SelectWith(const IndexProblem& pr, const std::vector<int>& cand, int m,
                    const Parallel* par)
{
    const int Kmax = cand.back();
    Selected s{std::vector<double>(pr.p * pr.q, -1.5),
               std::vector<double>(pr.q * (pr.d + m + Kmax), -2.5),
               std::vector<double>(pr.n * pr.q, -3.5), std::vector<double>(Kmax, -4.5), -9};
    std::vector<double> start(pr.p * pr.q);
    for (int k = 0; k < pr.q; ++k)
        for (int l = 0; l < pr.p; ++l)
            start[l + k * pr.p] = (l == 0 ? 0.9 : 0.3) / std::sqrt(0.81 + 0.09 * (pr.p - 1));
    const int nK = static_cast<int>(cand.size());
    if (par)
        s.position =
            SelectKnots(SplineFit{s.theta.data(), s.c.data(), s.ghat.data()}, s.tau.data(),
                        ModelView{pr.y.data(), pr.Z.data(), pr.X.data(), pr.W.data(), pr.XW.data(),
                                  pr.n, pr.p, pr.d, pr.q, m},
                        start.data(), FitSettings{0, 1e-8, 30, cand.data(), nK, true}, *par);
    else
        s.position = Est_BIC(s.theta.data(), s.c.data(), s.ghat.data(), pr.y.data(), pr.Z.data(),
                             pr.X.data(), pr.W.data(), pr.XW.data(), start.data(), s.tau.data(),
                             pr.n, pr.p, pr.d, pr.q, m, cand.data(), nK, 1e-8, 30);
    return s;
}

bool Same(const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Lists with repeats, a knot count beyond the storage (skipped), an unordered
// list whose chosen fit keeps the tail of c that earlier candidates left, and
// orders below 2 (no fit at all): every thread count gives the one-thread bits.
TEST(EstBicThreads, AnyThreadCountGivesTheOneThreadBits)
{
    const std::vector<double> theta = {0.8, 0.6, 0.6, -0.8};
    const std::vector<double> beta = {1.0, 0.5};
    const IndexProblem pr = SimulateIndexModel(250, 2, 1, 2, 11, theta, beta, 0.1);
    struct List {
        std::vector<int> cand;
        int m;
    };
    const List lists[] = {{{3, 5, 7}, 4},
                          {{7, 2, 5, 9}, 3},
                          {{4, 4, 1, 4}, 4},
                          {{2, 12, -1, 6}, 4},
                          {{0, 1, 2, 3, 4, 5, 6, 7, 8}, 2},
                          {{2, 3}, 1}};
    for (const List& l : lists) {
        const Selected one = SelectWith(pr, l.cand, l.m, nullptr);
        // Thread counts, then fewer candidate fits at once than threads (the
        // rest inside the fits).
        const int runs[][2] = {{1, 0}, {2, 0}, {3, 0}, {8, 0}, {8, 1}, {8, 3}};
        for (const auto& at : runs) {
            const int threads = at[0];
            Parallel par;
            par.threads = threads;
            par.fitsAtOnce = at[1];
            const Selected s = SelectWith(pr, l.cand, l.m, &par);
            EXPECT_EQ(s.position, one.position) << threads;
            EXPECT_TRUE(Same(s.theta, one.theta)) << threads;
            EXPECT_TRUE(Same(s.c, one.c)) << threads;
            EXPECT_TRUE(Same(s.ghat, one.ghat)) << threads;
            EXPECT_TRUE(Same(s.tau, one.tau)) << threads;
        }
    }
}

// The one-thread call against the candidates fitted one after the other in the
// same output arrays, as the selection is defined.
TEST(EstBicThreads, OneThreadIsTheInPlaceSequence)
{
    const std::vector<double> theta = {0.8, 0.6, 0.6, -0.8};
    const std::vector<double> beta = {1.0, 0.5};
    const IndexProblem pr = SimulateIndexModel(220, 2, 1, 2, 12, theta, beta, 0.1);
    const std::vector<int> cand = {6, 2, 4, 8};
    const int m = 4, Kmax = 8;
    const Selected s = SelectWith(pr, cand, m, nullptr);
    std::vector<double> th(pr.p * pr.q, -1.5), c(pr.q * (pr.d + m + Kmax), -2.5),
        g(pr.n * pr.q, -3.5), tau(Kmax, -4.5);
    std::vector<double> start(pr.p * pr.q);
    for (int k = 0; k < pr.q; ++k)
        for (int l = 0; l < pr.p; ++l)
            start[l + k * pr.p] = (l == 0 ? 0.9 : 0.3) / std::sqrt(0.81 + 0.09 * (pr.p - 1));
    std::vector<std::vector<double>> ths, cs, gs;
    std::vector<double> crit;
    for (int K : cand) {
        KnotLevels(tau.data(), K);
        const double rss = Est_Newton(th.data(), c.data(), g.data(), pr.y.data(), pr.Z.data(),
                                      pr.X.data(), pr.W.data(), pr.XW.data(), start.data(),
                                      tau.data(), pr.n, pr.p, pr.d, pr.q, K, m, 1e-8, 30);
        ths.push_back(th);
        cs.push_back(c);
        gs.push_back(g);
        crit.push_back(std::log(rss / pr.n) + std::log(static_cast<double>(pr.n)) * (m + K) / pr.n);
    }
    int best = 0;
    for (int i = 1; i < 4; ++i)
        if (crit[best] > crit[i]) best = i;
    EXPECT_EQ(s.position, best);
    EXPECT_TRUE(Same(s.theta, ths[best]));
    EXPECT_TRUE(Same(s.c, cs[best]));
    EXPECT_TRUE(Same(s.ghat, gs[best]));
    EXPECT_TRUE(Same(s.tau, tau));
}

// A workspace reused across fits of different sizes changes no bit.
TEST(EstNewtonWorkspace, ReusedAcrossSizesGivesTheFreshBits)
{
    const std::vector<double> theta = {0.8, 0.6};
    const std::vector<double> beta = {1.0};
    const IndexProblem pr = SimulateIndexModel(200, 2, 1, 1, 13, theta, beta, 0.1);
    const std::vector<double> start = {0.6, 0.8};
    SplineFitWork work;
    for (int K : {6, 2, 9, 0, 6}) {
        std::vector<double> tau(K + 1);
        KnotLevels(tau.data(), K);
        std::vector<double> t1(2), c1(1 + 4 + K), g1(200), t2(2), c2(1 + 4 + K), g2(200);
        const double v1 = Est_Newton(t1.data(), c1.data(), g1.data(), pr.y.data(), pr.Z.data(),
                                     pr.X.data(), pr.W.data(), pr.XW.data(), start.data(),
                                     tau.data(), pr.n, pr.p, pr.d, pr.q, K, 4, 1e-9, 25);
        const double v2 = FitSpline(SplineFit{t2.data(), c2.data(), g2.data()},
                                    ModelView{pr.y.data(), pr.Z.data(), pr.X.data(), pr.W.data(),
                                              pr.XW.data(), pr.n, pr.p, pr.d, pr.q, 4},
                                    start.data(), tau.data(), FitSettings{K, 1e-9, 25}, &work);
        EXPECT_TRUE(SameBits(v1, v2)) << K;
        EXPECT_TRUE(Same(t1, t2) && Same(c1, c2) && Same(g1, g2)) << K;
    }
}

// The interrupt query is asked before every iteration: answering false changes
// no bit, answering true ends the fit at once with Interrupted.
TEST(EstNewtonWorkspace, InterruptQueryStopsBetweenIterations)
{
    const std::vector<double> theta = {0.8, 0.6};
    const std::vector<double> beta = {1.0};
    const IndexProblem pr = SimulateIndexModel(200, 2, 1, 1, 13, theta, beta, 0.1);
    const std::vector<double> start = {0.6, 0.8};
    const int K = 4;
    std::vector<double> tau(K);
    KnotLevels(tau.data(), K);
    auto fit = [&](SplineFitWork& work, std::vector<double>* out) {
        std::vector<double> t(2), c(1 + 4 + K), g(200);
        const double v = FitSpline(SplineFit{t.data(), c.data(), g.data()},
                                   ModelView{pr.y.data(), pr.Z.data(), pr.X.data(), pr.W.data(),
                                             pr.XW.data(), pr.n, pr.p, pr.d, pr.q, 4},
                                   start.data(), tau.data(), FitSettings{K, 0.0, 40}, &work);
        *out = t;
        out->insert(out->end(), c.begin(), c.end());
        out->insert(out->end(), g.begin(), g.end());
        out->push_back(v);
    };
    SplineFitWork plain, asked;
    int questions = 0;
    asked.interrupted = [&questions] {
        ++questions;
        return false;
    };
    std::vector<double> a, b;
    fit(plain, &a);
    fit(asked, &b);
    EXPECT_TRUE(Same(a, b));
    EXPECT_GE(questions, 2);

    for (int stopAt : {1, 3}) {
        SplineFitWork stopping;
        int asks = 0;
        stopping.interrupted = [&asks, stopAt] { return ++asks >= stopAt; };
        std::vector<double> out;
        EXPECT_THROW(fit(stopping, &out), Interrupted) << stopAt;
        EXPECT_EQ(asks, stopAt);
    }
}

} // namespace
