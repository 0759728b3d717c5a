// Heap allocations of the spline fit on reserved scratch, counted by this
// binary's own operator new: the knot quantiles (plain and bracketed) and the
// Gauss-Newton step's solve on kept scratch allocate nothing, and from the
// second call on Est_Newton allocates nothing at all (the damping table, formed
// once a call, is measured on its own too). The fits keep the bits of fresh
// scratch.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/spline_fit.h"
#include "tests/test_support.h"
#include "toolkit/toolkit.h"

#include "tests/allocation_counter.h"

namespace {

template <class F>
std::size_t Allocations(F f)
{
    const std::size_t at = allocations.load();
    f();
    return allocations.load() - at;
}

// Quantiles on reserved scratch: the plain path, brackets that hold and
// brackets that miss, a sample with a NaN (plain sort), a larger sample than
// before would grow it, so the sizes stay within the reservation.
TEST(QuantileScratch, ReservedScratchAllocatesNothing)
{
    SplitMix64 g{3};
    std::vector<double> x(500), levels = {0.2, 0.5, 0.8}, q(3);
    for (double& v : x) v = g.Between(-1.0, 1.0);
    std::vector<double> below = {-0.7, -0.1, 0.5}, above = {-0.5, 0.1, 0.7};
    std::vector<double> farBelow = {-9.0, -8.0, -7.0}, farAbove = {-8.5, -7.5, -6.5};
    QuantileWork work;
    work.Reserve(500, 3);
    EXPECT_EQ(Allocations([&] { SampleQuantile(q.data(), 3, x.data(), 500, levels.data(), work); }),
              0u);
    bool held = false;
    EXPECT_EQ(Allocations([&] {
                  held = SampleQuantileBracketed(q.data(), 3, x.data(), 500, levels.data(),
                                                 below.data(), above.data(), work);
              }),
              0u);
    EXPECT_TRUE(held);
    EXPECT_EQ(Allocations([&] {
                  held = SampleQuantileBracketed(q.data(), 3, x.data(), 500, levels.data(),
                                                 farBelow.data(), farAbove.data(), work);
              }),
              0u);
    EXPECT_FALSE(held);
    x[7] = kNaN;
    EXPECT_EQ(Allocations([&] {
                  SampleQuantileBracketed(q.data(), 3, x.data(), 300, levels.data(), below.data(),
                                          above.data(), work);
              }),
              0u);
    std::vector<double> A = {4.0, 1.0, 1.0, 3.0}, b = {1.0, 2.0}, scratch(2);
    EXPECT_EQ(Allocations([&] { LinearSolveSym(b.data(), 2, A.data(), scratch.data()); }), 0u);
}

struct FitShape {
    std::string name;
    int n, p, d, q, K, m;
};

void PrintTo(const FitShape& s, std::ostream* os) { *os << s.name; }

class SplineFitAllocations : public ::testing::TestWithParam<FitShape> {};

TEST_P(SplineFitAllocations, NothingPerIterationOrTrialAfterTheFirstCall)
{
    const FitShape& s = GetParam();
    std::vector<double> theta, beta;
    for (int k = 0; k < s.q; ++k) {
        double ss = 0.0;
        for (int l = 0; l < s.p; ++l) ss += (1.0 + l + k) * (1.0 + l + k);
        for (int l = 0; l < s.p; ++l) theta.push_back((1.0 + l + k) / std::sqrt(ss));
        for (int j = 0; j < s.d; ++j) beta.push_back(0.5 + j - k);
    }
    const IndexProblem pr = SimulateIndexModel(s.n, s.p, s.d, s.q, 21, theta, beta, 0.1);
    std::vector<double> start(theta.size());
    for (int k = 0; k < s.q; ++k) { // a start off the truth, unit length, first component > 0
        double ss = 0.0;
        for (int l = 0; l < s.p; ++l) {
            start[l + k * s.p] = theta[l + k * s.p] + (l % 2 == 0 ? 0.2 : -0.15);
            ss += start[l + k * s.p] * start[l + k * s.p];
        }
        for (int l = 0; l < s.p; ++l) start[l + k * s.p] /= std::sqrt(ss);
    }
    std::vector<double> tau(s.K), th(theta.size()), c(s.q * (s.d + s.K + s.m)), g(s.n * s.q);
    std::vector<double> thFresh = th, cFresh = c, gFresh = g;
    KnotLevels(tau.data(), s.K);
    const std::size_t N = static_cast<std::size_t>(s.n);
    std::vector<double> F(16);

    SplineFitWork work;
    work.Reserve(s.n, s.p, s.d, s.q, s.K, s.m);
    for (int call = 0; call < 3; ++call) {
        std::vector<double> y = pr.y; // a response per call, as the bootstrap refits
        for (std::size_t i = 0; i < N; ++i) y[i] += 0.05 * call * std::sin(3.0 * i);
        NewtonOutcome outcome;
        const std::size_t count = Allocations([&] {
            FitSpline(SplineFit{th.data(), c.data(), g.data(), &outcome},
                      ModelView{y.data(), pr.Z.data(), pr.X.data(), pr.W.data(), pr.XW.data(), s.n,
                                s.p, s.d, s.q, s.m},
                      start.data(), tau.data(), FitSettings{s.K, 1e-8, 30}, &work);
        });
        const std::size_t damping = Allocations([&] { DampingTable(F.data()); });
        EXPECT_GE(outcome.trials, 2); // the trials take the bracketed quantiles
        EXPECT_EQ(damping, 0u);
        if (call > 0) {
            EXPECT_EQ(count, 0u) << "call " << call << ": " << outcome.iterations << " iterations, "
                                 << outcome.trials << " trials";
        }
        Est_Newton(thFresh.data(), cFresh.data(), gFresh.data(), y.data(), pr.Z.data(), pr.X.data(),
                   pr.W.data(), pr.XW.data(), start.data(), tau.data(), s.n, s.p, s.d, s.q, s.K,
                   s.m, 1e-8, 30);
        for (std::size_t a = 0; a < th.size(); ++a) ASSERT_TRUE(SameBits(th[a], thFresh[a]));
        for (std::size_t a = 0; a < c.size(); ++a) ASSERT_TRUE(SameBits(c[a], cFresh[a]));
        for (std::size_t a = 0; a < g.size(); ++a) ASSERT_TRUE(SameBits(g[a], gFresh[a]));
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, SplineFitAllocations,
                         ::testing::Values(FitShape{"TwoLinksThreeIndex", 300, 3, 2, 2, 5, 4},
                                           FitShape{"OneLinkOneIndex", 250, 1, 1, 1, 3, 4},
                                           FitShape{"TwoLinksOrderThree", 400, 2, 1, 2, 6, 3}),
                         CaseName());

} // namespace
