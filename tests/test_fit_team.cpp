// One team of threads kept for a whole spline fit and lent to its least
// squares: the team itself (members, the members used, an exception in a
// member), the least squares on a lent team against the plain call, and fits
// on 1, 2, 3, 8 and 15 threads inside against the one-thread fit, bit for bit,
// on a table of sizes around the thresholds where the row blocks start,
// dependent columns and fits that stall.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/spline_fit.h"
#include "tests/test_support.h"
#include "toolkit/toolkit.h"

namespace {

bool Same(const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(ThreadTeam, RunsTheMembersAskedForOnEveryPhaseAndRethrowsAFailure)
{
    for (int want : {1, 2, 3, 8}) {
        ThreadTeam team(want);
        ASSERT_GE(team.Size(), 1);
        ASSERT_LE(team.Size(), want < 1 ? 1 : want);
        std::vector<std::atomic<int>> calls(static_cast<std::size_t>(team.Size()));
        for (auto& c : calls) c = 0;
        for (int phase = 0; phase < 200; ++phase) {
            const int used = phase % (team.Size() + 1); // 0: every member
            auto f = [&](int t) { ++calls[static_cast<std::size_t>(t)]; };
            team.Run(f, used);
        }
        // Member t runs in the phases whose used is 0 or above t.
        for (int t = 0; t < team.Size(); ++t) {
            int expected = 0;
            for (int phase = 0; phase < 200; ++phase) {
                const int used = phase % (team.Size() + 1);
                if (used == 0 || t < used) ++expected;
            }
            EXPECT_EQ(calls[static_cast<std::size_t>(t)].load(), expected) << want << " " << t;
        }
        // A failure in any member reaches the caller, and the team works on after it.
        for (int bad = 0; bad < team.Size(); ++bad) {
            auto f = [&](int t) {
                if (t == bad) throw std::runtime_error("member " + std::to_string(t));
            };
            EXPECT_THROW(team.Run(f), std::runtime_error);
        }
        std::atomic<int> after(0);
        auto g = [&](int) { ++after; };
        team.Run(g);
        EXPECT_EQ(after.load(), team.Size());
    }
}

// Designs: uniform columns, spline-like blocks of four that sum to a weight
// column (the dependence check's second pass), and an exactly repeated column.
std::vector<double> Design(int nr, int nc, int kind, std::uint64_t seed)
{
    SplitMix64 g{static_cast<std::uint64_t>(seed)};
    std::vector<double> A(static_cast<std::size_t>(nr) * nc);
    for (double& v : A) v = g.Uniform();
    if (kind == 1) {
        for (int c0 = 0; c0 + 4 <= nc; c0 += 4)
            for (int i = 0; i < nr; ++i) {
                double s = 0.0;
                for (int c = c0; c < c0 + 3; ++c) s += A[i + static_cast<std::size_t>(c) * nr];
                A[i + static_cast<std::size_t>(c0 + 3) * nr] = 1.0 - s;
            }
    } else if (kind == 2 && nc > 3) {
        for (int i = 0; i < nr; ++i)
            A[i + static_cast<std::size_t>(nc - 2) * nr] = A[i + static_cast<std::size_t>(1) * nr];
    }
    return A;
}

TEST(LentTeam, LeastSquaresKeepTheBitsOfThePlainCall)
{
    struct Shape {
        int nr, nc, least;
    };
    const Shape shapes[] = {{40, 9, 20},  {41, 9, 20},  {59, 17, 20}, {60, 17, 20},
                            {200, 26, 7}, {333, 26, 1}, {97, 3, 5},   {500, 40, 16}};
    for (const Shape& s : shapes)
        for (int kind = 0; kind < 3; ++kind) {
            const std::vector<double> A = Design(s.nr, s.nc, kind, 5 + s.nr + kind);
            std::vector<double> y(static_cast<std::size_t>(s.nr));
            SplitMix64 g{static_cast<std::uint64_t>(77 + s.nc)};
            for (double& v : y) v = g.Uniform() - 0.5;
            std::vector<double> plain(static_cast<std::size_t>(s.nc), -1.0);
            std::vector<double> plainOls(static_cast<std::size_t>(s.nc), -1.0);
            OLSIndependent(plain.data(), A.data(), y.data(), s.nr, s.nc);
            OLS(plainOls.data(), A.data(), y.data(), s.nr, s.nc);
            for (int members : {2, 3, 8, 15})
                for (int threads : {2, 3, 15}) {
                    ThreadTeam team(members);
                    LeastSquaresWork work;
                    work.threads = threads;
                    work.minBlockRows = s.least;
                    work.team = &team;
                    std::vector<double> b(static_cast<std::size_t>(s.nc), -2.0);
                    std::vector<double> bo(static_cast<std::size_t>(s.nc), -2.0);
                    for (int again = 0; again < 2; ++again) { // the same work reused
                        OLSIndependent(b.data(), A.data(), y.data(), s.nr, s.nc, work);
                        OLS(bo.data(), A.data(), y.data(), s.nr, s.nc, work);
                        EXPECT_TRUE(Same(b, plain))
                            << s.nr << " x " << s.nc << " kind " << kind << ", team of " << members
                            << ", threads " << threads;
                        EXPECT_TRUE(Same(bo, plainOls))
                            << s.nr << " x " << s.nc << " kind " << kind << ", team of " << members;
                    }
                }
        }
}

// Leading columns kept from the last call (a fit's linear columns across its
// iterations): the later columns change between calls, the leading ones do
// not; every call has the bits of a fresh one, on one thread and on a team,
// with leading columns that are flagged (a zero and a repeated column), and
// a call of another kind or shape in between forms every column again.
TEST(LentTeam, KeptLeadingColumnsGiveTheBitsOfAFreshCall)
{
    const int nr = 300, nc = 21;
    std::vector<double> A = Design(nr, nc, 0, 91);
    for (int i = 0; i < nr; ++i) {
        A[i + 2 * nr] = 0.0;            // a zero leading column
        A[i + 3 * nr] = A[i + 1 * nr];  // a leading column repeated
        A[i + 12 * nr] = A[i + 4 * nr]; // a later column in the span
    }
    std::vector<double> y(nr);
    SplitMix64 g{5};
    for (double& v : y) v = g.Uniform();
    for (int lead : {0, 1, 4, 5, 9, 17, nc})
        for (int members : {1, 3, 8}) {
            ThreadTeam team(members);
            LeastSquaresWork work;
            work.threads = members;
            work.minBlockRows = 40;
            if (members > 1) work.team = &team;
            std::vector<double> B = A;
            for (int call = 0; call < 4; ++call) {
                // The later columns move between calls.
                for (int c = lead; c < nc; ++c)
                    for (int i = 0; i < nr; ++i)
                        B[i + static_cast<std::size_t>(c) * nr] =
                            A[i + static_cast<std::size_t>(c) * nr] * (1.0 + 0.1 * call);
                std::vector<double> fresh(nc), kept(nc), freshOls(nc), keptOls(nc);
                OLSIndependent(fresh.data(), B.data(), y.data(), nr, nc);
                work.sameLeadingColumns = call > 0 ? lead : 0;
                OLSIndependent(kept.data(), B.data(), y.data(), nr, nc, work);
                EXPECT_TRUE(Same(kept, fresh))
                    << lead << " leading, team of " << members << ", call " << call;
                if (call == 2) { // OLS in between: the next OLSIndependent forms all again
                    OLS(freshOls.data(), B.data(), y.data(), nr, nc);
                    OLS(keptOls.data(), B.data(), y.data(), nr, nc, work);
                    EXPECT_TRUE(Same(keptOls, freshOls)) << lead << " leading, OLS";
                }
            }
            // Fewer rows with the same claim: formed again.
            std::vector<double> fresh(nc), kept(nc);
            OLSIndependent(fresh.data(), B.data(), y.data(), nr - 7, nc);
            work.sameLeadingColumns = lead;
            OLSIndependent(kept.data(), B.data(), y.data(), nr - 7, nc, work);
            EXPECT_TRUE(Same(kept, fresh)) << lead << " leading, fewer rows";
        }
}

struct Fit {
    std::vector<double> theta, c, ghat;
    double value;
    NewtonOutcome outcome;
};

Fit FitWith(const IndexProblem& pr, const std::vector<double>& start, int K, int m, int maxiter,
            int rowThreads, int least)
{
    Fit f{std::vector<double>(static_cast<std::size_t>(pr.p * pr.q), -1.5),
          std::vector<double>(static_cast<std::size_t>(pr.q * (pr.d + m + K)), -2.5),
          std::vector<double>(static_cast<std::size_t>(pr.n * pr.q), -3.5), 0.0, NewtonOutcome()};
    std::vector<double> tau(static_cast<std::size_t>(K) + 1);
    KnotLevels(tau.data(), K);
    SplineFitWork work;
    work.rowThreads = rowThreads;
    work.minBlockRows = least;
    f.value = FitSpline(SplineFit{f.theta.data(), f.c.data(), f.ghat.data(), &f.outcome},
                        ModelView{pr.y.data(), pr.Z.data(), pr.X.data(), pr.W.data(), pr.XW.data(),
                                  pr.n, pr.p, pr.d, pr.q, m},
                        start.data(), tau.data(), FitSettings{K, 1e-9, maxiter}, &work);
    return f;
}

// A fit on threads has the one-thread fit's bits, iterations, trials and ending.
void ExpectOneThreadFit(const IndexProblem& pr, const std::vector<double>& start, int K, int m,
                        int maxiter, int least, const std::string& what)
{
    const Fit one = FitWith(pr, start, K, m, maxiter, 1, least);
    for (int threads : {2, 3, 8, 15}) {
        const Fit t = FitWith(pr, start, K, m, maxiter, threads, least);
        const std::string at = what + ", " + std::to_string(threads) + " threads";
        EXPECT_TRUE(Same(t.theta, one.theta)) << at;
        EXPECT_TRUE(Same(t.c, one.c)) << at;
        EXPECT_TRUE(Same(t.ghat, one.ghat)) << at;
        EXPECT_EQ(std::memcmp(&t.value, &one.value, sizeof(double)), 0) << at;
        EXPECT_EQ(t.outcome.iterations, one.outcome.iterations) << at;
        EXPECT_EQ(t.outcome.trials, one.outcome.trials) << at;
        EXPECT_EQ(t.outcome.ending, one.outcome.ending) << at;
    }
}

std::vector<double> UnitStart(std::vector<double> s, int p, int q)
{
    for (int k = 0; k < q; ++k) {
        double ss = 0.0;
        for (int l = 0; l < p; ++l) ss += s[l + k * p] * s[l + k * p];
        for (int l = 0; l < p; ++l) s[l + k * p] /= std::sqrt(ss);
    }
    return s;
}

TEST(FitTeam, SizesAroundTheBlockThresholdsKeepTheOneThreadBits)
{
    const std::vector<double> theta = UnitStart({0.6, 0.64, 0.48, 0.48, -0.6, 0.64}, 3, 2);
    const std::vector<double> start = UnitStart({1.0, 0.2, 0.2, 1.0, -0.2, 0.2}, 3, 2);
    // Blocks of at least 24 rows: one block below 48 rows, then 2, 3, ... up
    // to one per thread, row counts off the eight-wide passes.
    for (int n : {47, 48, 49, 71, 72, 73, 200, 361}) {
        const IndexProblem pr =
            SimulateIndexModel(n, 3, 2, 2, 100 + n, theta, {1.0, 0.5, -0.5, 0.3}, 0.1);
        ExpectOneThreadFit(pr, start, n < 100 ? 2 : 5, 4, 12, 24, "n = " + std::to_string(n));
    }
}

TEST(FitTeam, DependentColumnsAndStallsKeepTheOneThreadBits)
{
    const std::vector<double> theta = {0.8, 0.6, 0.6, -0.8};
    IndexProblem pr = SimulateIndexModel(300, 2, 2, 2, 17, theta, {1.0, -0.5, 0.4, 0.2}, 0.1);
    // The second linear column repeats the first: a column of the design in the
    // span of the earlier ones (flagged, coefficient 0) at every iteration.
    for (int i = 0; i < pr.n; ++i) pr.X[i + pr.n] = pr.X[i];
    for (int k = 0; k < pr.q; ++k)
        for (int j = 0; j < pr.d; ++j)
            for (int i = 0; i < pr.n; ++i)
                pr.XW[i + (k * pr.d + j) * pr.n] = pr.X[i + j * pr.n] * pr.W[i + k * pr.n];
    const std::vector<double> start = UnitStart({0.7, 0.5, 0.5, -0.7}, 2, 2);
    ExpectOneThreadFit(pr, start, 4, 4, 20, 16, "repeated linear column");
    // A constant linear column while W_0 = 1: the spline block of link 0 sums to it.
    IndexProblem ones = pr;
    for (int i = 0; i < pr.n; ++i) ones.X[i] = 1.0;
    for (int k = 0; k < ones.q; ++k)
        for (int j = 0; j < ones.d; ++j)
            for (int i = 0; i < ones.n; ++i)
                ones.XW[i + (k * ones.d + j) * ones.n] =
                    ones.X[i + j * ones.n] * ones.W[i + k * ones.n];
    ExpectOneThreadFit(ones, start, 3, 4, 20, 16, "constant column");
    // Started at the fitted directions with no tolerance: the step search
    // rejects every factor and the held fit is reported.
    const Fit converged = FitWith(pr, start, 4, 4, 50, 1, 16);
    const Fit stalled = FitWith(pr, converged.theta, 4, 4, 1000, 1, 16);
    ExpectOneThreadFit(pr, converged.theta, 4, 4, 1000, 16, "stall");
    EXPECT_EQ(stalled.outcome.ending, kNewtonRejected);
}

} // namespace
