// The null fit that takes the alternative's kernel design sums gives the bits
// of the null fit that forms them itself, for every null type and tested-link
// count; a store taken on other columns, points or bandwidths is not used.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "engine/engine.h"
#include "engine/window.h"
#include "tests/test_kavrel_data.h"
#include "tests/test_support.h"
#include "zelmor/zelmor.h"

namespace {

// Arrays are column-major: link k occupies entries k*n to k*n + n - 1 of W, U and ghat. c holds
// the d*q linear coefficients first, then K + m spline coefficients for each link; h has one
// bandwidth per link and tau has K levels.
struct Problem {
    int n, d = 1, q = 3, m = 4, K = 3;
    std::vector<double> y, X, W, U, c, ghat, h, tau;
};

// overflow: multipliers and response times 2^520, so that the kernel sums overflow.
Problem MakeProblem(int n, bool nanResponse, bool overflow = false)
{
    Problem P;
    P.n = n;
    // The seed depends on n alone, so the plain, NaN and overflow variants of one size start from
    // identical draws and differ only in the changes made after the loop.
    SplitMix64 rng{static_cast<std::uint64_t>(n) * 31 + 5};
    const std::size_t N = static_cast<std::size_t>(n), Q = 3;
    P.X.resize(N);
    P.W.resize(N * Q);
    P.U.resize(N * Q);
    P.ghat.resize(N * Q);
    for (std::size_t i = 0; i < N; ++i) {
        P.X[i] = rng.Between(-1, 1);
        for (std::size_t k = 0; k < Q; ++k) {
            P.W[i + k * N] = k == 0 ? 1.0 : rng.Between(0.5, 1.5);
            // Rounding to multiples of 1/64 leaves at most 91 distinct values (0 to 90
            // sixty-fourths), so 900 rows must repeat some of them.
            P.U[i + k * N] = std::round(rng.Between(0, 1.4) * 64.0) / 64.0; // ties
            P.ghat[i + k * N] = std::sin(2.0 * P.U[i + k * N] + static_cast<double>(k));
        }
        // Link 0 needs no multiplier here because its W column is 1. Link 2 does not enter the
        // response, although its ghat column is filled.
        P.y.push_back(P.X[i] * 0.4 + P.ghat[i] + P.W[i + N] * P.ghat[i + N] +
                      rng.Between(-0.1, 0.1));
    }
    if (nanResponse) P.y[N / 2] = kNaN;
    if (overflow) {
        // Each scaled entry is still finite, but a product of two carries 2^1040, beyond the
        // double range that ends just below 2^1024.
        for (double& w : P.W) w = std::ldexp(w, 520);
        for (double& y : P.y) y = std::ldexp(y, 520);
    }
    P.c = {0.4, -0.2, 0.1};
    // With d = 1, q = 3, K = 3 and m = 4, this appends 3 * 7 = 21 zero spline coefficients to the
    // 3 linear ones.
    P.c.resize(P.c.size() + Q * static_cast<std::size_t>(P.K + P.m), 0.0);
    P.h = {0.2, 0.25, 0.3};
    P.tau = {0.25, 0.5, 0.75};
    return P;
}

// gtilde of the null fit, with or without the alternative's design sums.
std::vector<double> NullFit(const Problem& P, int type, int q1, const DesignSumsStore* reuse)
{
    // Both runs being compared start from the same fill value, so no uninitialised memory can
    // enter the bit comparison.
    std::vector<double> g(static_cast<std::size_t>(P.n) * P.q, 5.0);
    FitNull(g.data(),
            ModelView{P.y.data(), nullptr, P.X.data(), P.W.data(), nullptr, P.n, 0, P.d, P.q, P.m},
            HeldFit{P.U.data(), P.n, P.c.data(), P.h.data(), P.K, P.tau.data()},
            NullHypothesis{type, q1}, KernelSettings(), Parallel(), reuse);
    return g;
}

TEST(NullFitReuse, SameBitsAsTheNullFitOnItsOwnForEveryTypeAndTestedCount)
{
    for (int n : {12, 900})
        for (int variant = 0; variant < 3; ++variant) {
            const bool nanResponse = variant == 1;
            const Problem P = MakeProblem(n, nanResponse, variant == 2);
            std::vector<double> alt(static_cast<std::size_t>(n) * P.q), plain(alt.size());
            DesignSumsStore sums;
            SmoothLinks(
                alt.data(), &sums,
                ModelView{P.y.data(), nullptr, P.X.data(), P.W.data(), nullptr, n, 0, P.d, P.q, 0},
                LinkFit{P.U.data(), P.c.data(), P.ghat.data(), nullptr},
                KernelPoints{P.U.data(), n, P.h.data()}, KernelSettings(), Parallel());
            Est_Kernel(plain.data(), P.y.data(), nullptr, P.X.data(), P.W.data(), P.U.data(),
                       P.c.data(), n, 0, P.d, P.q, P.h.data(), P.ghat.data(), P.U.data(), n);
            ASSERT_TRUE(SameBits(alt.data(), plain.data(), alt.size())) << "keeping the sums";
            // Without this check the comparisons below could pass merely because the store was
            // turned down and both runs formed their own sums.
            for (int k = 0; k < P.q; ++k)
                EXPECT_TRUE(sums.Matches(k, P.U.data() + k * n, P.W.data() + k * n,
                                         P.U.data() + k * n, P.h[k], n, n));
            // One store serves all twelve combinations, with q1 running from no link to all q = 3.
            for (int type : {0, 1, 2})
                for (int q1 : {0, 1, 2, 3}) {
                    SCOPED_TRACE(::testing::Message() << "n " << n << " type " << type << " q1 "
                                                      << q1 << " variant " << variant);
                    const std::vector<double> own = NullFit(P, type, q1, nullptr);
                    const std::vector<double> reused = NullFit(P, type, q1, &sums);
                    EXPECT_TRUE(SameBits(reused.data(), own.data(), own.size()));
                }
        }
}

TEST(NullFitReuse, StoreOfAnotherFitIsNotUsed)
{
    const Problem P = MakeProblem(300, false);
    const int n = P.n;
    const std::vector<double> own = NullFit(P, 1, 1, nullptr);
    struct Change {
        const char* name;
        int link;    // which input of the alternative differs
        // A nonzero step also selects which input changes.
        double step; // added to its bandwidth, or to one index value when 0
    };
    for (const Change& ch : {Change{"other bandwidth", 0, 0.01}, Change{"other index", 1, 0.0}}) {
        SCOPED_TRACE(ch.name);
        // Only the copy is altered, so P still describes the null fit that own was computed from.
        Problem alt = P;
        // Either bandwidth 0 goes from 0.2 to 0.21, or row 7 of link 1 moves by 1e-9, far less
        // than the 1/64 grid spacing but still a different double.
        if (ch.step != 0.0)
            alt.h[ch.link] += ch.step;
        else
            alt.U[static_cast<std::size_t>(ch.link) * n + 7] += 1e-9;
        std::vector<double> g(static_cast<std::size_t>(n) * P.q);
        DesignSumsStore sums;
        SmoothLinks(g.data(), &sums,
                    ModelView{alt.y.data(), nullptr, alt.X.data(), alt.W.data(), nullptr, n, 0,
                              alt.d, alt.q, 0},
                    LinkFit{alt.U.data(), alt.c.data(), alt.ghat.data(), nullptr},
                    KernelPoints{alt.U.data(), n, alt.h.data()}, KernelSettings(), Parallel());
        // The query uses P's inputs against sums taken on alt, and asserts a mismatch just for the
        // link that was changed.
        EXPECT_FALSE(sums.Matches(ch.link, P.U.data() + ch.link * n, P.W.data() + ch.link * n,
                                  P.U.data() + ch.link * n, P.h[ch.link], n, n));
        const std::vector<double> reused = NullFit(P, 1, 1, &sums);
        EXPECT_TRUE(SameBits(reused.data(), own.data(), own.size()));
    }
}

} // namespace
