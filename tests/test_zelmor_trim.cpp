// The trimmed statistic of the zelmor drivers: rows whose alternative local fit
// is singular are left out of RSS0 and RSS1, the same rows in the observed sums
// and in every replicate; off, and on with no singular row, it changes no bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "engine/engine.h"
#include "tests/test_support.h"
#include "toolkit/toolkit.h"
#include "zelmor/fit_steps.h"
#include "zelmor/zelmor.h"

namespace {

// [y | X | Z | W], p = 2, d = 1, q = 2, W = [1, w]; the last `isolated` rows
// have index covariates far outside the others' range (so no other row lies
// within a bandwidth of their index) and responses `outlier`.
struct Fixture {
    int n = 0, p = 2, d = 1, q = 2;
    std::vector<double> data, theta0{0.8, 0.6, 0.6, 0.8};
};

Fixture MakeFixture(int n, int isolated, double outlier)
{
    Fixture f;
    f.n = n;
    const std::size_t N = n;
    SplitMix64 g{77};
    f.data.assign(N * 6, 0.0);
    for (std::size_t i = 0; i < N; ++i) {
        const bool far = i + static_cast<std::size_t>(isolated) >= N;
        const double spot = 3.0 + 1.5 * static_cast<double>(N - i); // 3 apart
        const double z1 = far ? spot : g.Between(-1, 1), z2 = far ? spot : g.Between(-1, 1);
        const double x = g.Between(-1, 1), w = g.Between(0.5, 1.5);
        const double u0 = 0.8 * z1 + 0.6 * z2, u1 = 0.6 * z1 + 0.8 * z2;
        const double y = 0.5 * x + std::sin(2.0 * u0) + w * (0.3 * x + 0.5 * u1) + 0.1 * g.Normal();
        f.data[i] = far ? outlier : y;
        f.data[i + N] = x;
        f.data[i + 2 * N] = z1;
        f.data[i + 3 * N] = z2;
        f.data[i + 4 * N] = 1.0;
        f.data[i + 5 * N] = w;
    }
    return f;
}

struct Sums {
    double res[2] = {0.0, 0.0};
    std::vector<double> boot, leftOut;
};

// Knots and bandwidths given (no selection); linear null for the second link.
Sums RunDriver(const Fixture& f, bool trim, int B, double h = 0.3)
{
    const std::vector<int> cand{2};
    const std::vector<double> hin{h, h}, R(16, 1.0);
    ZelmorExtras x;
    x.par.threads = 3;
    x.trim = trim;
    Sums r;
    r.leftOut.assign(static_cast<std::size_t>(f.n), -1.0);
    r.boot.assign(2 * static_cast<std::size_t>(B), 0.0);
    const ZelmorResults out{r.res, r.boot.data(), r.leftOut.data()};
    if (B == 0)
        TestStatistic(
            out,
            ZelmorInputs{f.data.data(), f.theta0.data(), f.n, f.p, f.d, f.q, 4,
                         FitSettings{2, 1e-6, 30, cand.data(), 1, false},
                         BandwidthSettings{hin.data(), R.data(), 8, 2, 2, 2}, false, 2.0, 1},
            x);
    else
        BootstrapTest(
            out,
            ZelmorInputs{f.data.data(), f.theta0.data(), f.n, f.p, f.d, f.q, 4,
                         FitSettings{2, 1e-6, 30, cand.data(), 1, false},
                         BandwidthSettings{hin.data(), R.data(), 8, 2, 2, 2}, false, 2.0, 1},
            ZelmorBootstrap{B, false, nullptr, 2.0}, x);
    return r;
}

// Isolated rows are left out of the observed sums (their responses, 30 against
// responses of order 1, never reach them) and of every replicate's: with the
// same draws, each trimmed replicate sum is below the untrimmed one by at least
// the isolated rows' share.
TEST(TrimmedStatistic, LeavesOutTheIsolatedRowsEverywhere)
{
    const struct {
        int n, isolated, B;
    } table[] = {{150, 3, 0}, {150, 3, 6}, {200, 1, 5}};
    for (const auto& t : table) {
        const Fixture f = MakeFixture(t.n, t.isolated, 30.0);
        const Sums plain = RunDriver(f, false, t.B), trimmed = RunDriver(f, true, t.B);
        double count = 0.0;
        for (int i = 0; i < t.n; ++i) {
            const bool isolated = i >= t.n - t.isolated;
            EXPECT_EQ(trimmed.leftOut[i], isolated ? 1.0 : 0.0) << "row " << i;
            count += trimmed.leftOut[i];
        }
        EXPECT_EQ(count, t.isolated);
        // Untrimmed, each isolated row adds about 900 to RSS1 (its estimate is 0).
        EXPECT_GT(plain.res[1], 450.0 * t.isolated);
        EXPECT_LT(trimmed.res[0], 20.0);
        EXPECT_LT(trimmed.res[1], 20.0);
        for (int b = 0; b < 2 * t.B; ++b) {
            EXPECT_TRUE(std::isfinite(trimmed.boot[b])) << b;
            EXPECT_LT(trimmed.boot[b], plain.boot[b] - 1.0) << b;
        }
    }
}

// Off, the sums are the plain call's bits; on with no singular row (wide
// bandwidths, no isolated rows) as well, and nothing is left out.
TEST(TrimmedStatistic, ChangesNoBitWithoutSingularRows)
{
    const Fixture f = MakeFixture(160, 0, 0.0);
    for (int B : {0, 4}) {
        Sums base;
        base.boot.assign(2 * static_cast<std::size_t>(B), 0.0);
        const std::vector<int> cand{2};
        const std::vector<double> hin{0.3, 0.3}, R(16, 1.0);
        if (B == 0)
            TestNonParam(base.res, f.data.data(), f.theta0.data(), f.n, f.p, f.d, f.q, 4, 2,
                         hin.data(), R.data(), 8, 2, 2, 2, cand.data(), 1, 0.0, 0.0, 2.0, 1, 1e-6,
                         30);
        else
            TestNonParamBootstrap(base.res, base.boot.data(), f.data.data(), f.theta0.data(), f.n,
                                  f.p, f.d, f.q, 4, 2, hin.data(), R.data(), 8, 2, 2, 2,
                                  cand.data(), 1, 0.0, 0.0, 2.0, 1, B, 0, nullptr, 2.0, 1e-6, 30);
        for (bool trim : {false, true}) {
            const Sums r = RunDriver(f, trim, B);
            EXPECT_TRUE(SameBits(r.res[0], base.res[0]) && SameBits(r.res[1], base.res[1]))
                << "trim " << trim << " B " << B;
            for (std::size_t b = 0; b < base.boot.size(); ++b)
                EXPECT_TRUE(SameBits(r.boot[b], base.boot[b])) << b;
            for (double v : r.leftOut) EXPECT_EQ(v, trim ? 0.0 : -1.0);
        }
    }
}

// The fixture's index values U = Z theta0, multipliers W and responses y.
void Links(const Fixture& f, std::vector<double>* U, std::vector<double>* W, std::vector<double>* y)
{
    const std::size_t N = f.n;
    std::vector<double> Z(N * 2);
    U->assign(N * 2, 0.0);
    W->assign(N * 2, 0.0);
    y->assign(N, 0.0);
    for (std::size_t i = 0; i < N; ++i) {
        Z[i] = f.data[i + 2 * N];
        Z[i + N] = f.data[i + 3 * N];
        (*W)[i] = 1.0;
        (*W)[i + N] = f.data[i + 5 * N];
        (*y)[i] = f.data[i];
    }
    IndexMatrix(U->data(), Z.data(), f.theta0.data(), f.n, 2, 2);
}

// SingularRows marks exactly the rows where the alternative's kernel estimate
// of the observed partial response is 0 (the smoother's singular value).
TEST(TrimmedStatistic, SingularRowsAreTheZeroEstimates)
{
    const Fixture f = MakeFixture(120, 2, 5.0);
    const std::size_t N = f.n;
    std::vector<double> U, W, y, est(N);
    Links(f, &U, &W, &y);
    const double h[2] = {0.25, 0.4};
    std::vector<unsigned char> keep(N);
    const int left =
        SingularRows(keep.data(), U.data(), W.data(), h, f.n, 2, KernelSettings(), Parallel());
    EXPECT_EQ(left, 2);
    for (int k = 0; k < 2; ++k) {
        EstKernel_inner2(est.data(), U.data() + k * N, y.data(), U.data() + k * N, f.n, f.n, h[k],
                         W.data() + k * N);
        for (std::size_t i = 0; i < N; ++i)
            if (keep[i] == 0) EXPECT_EQ(est[i], 0.0) << "link " << k << " row " << i;
    }
    int zero = 0;
    for (std::size_t i = 0; i < N; ++i) zero += keep[i] == 0 ? 1 : 0;
    EXPECT_EQ(zero, left);
}

// A row whose local fit is singular in one link only is left out, whichever
// link it is (the tested link is usually the last); a row is kept exactly
// when every link's estimate there is non-zero.
TEST(TrimmedStatistic, SingularRowsOfEveryLink)
{
    const Fixture f = MakeFixture(120, 0, 0.0);
    const std::size_t N = f.n;
    std::vector<double> U, W, y, est(N);
    Links(f, &U, &W, &y);
    const double h[2] = {0.3, 0.3};
    for (int link : {0, 1}) {
        std::vector<double> Ui(U);
        Ui[7 + link * N] = 40.0; // row 7 alone, in this link only
        Ui[50 + link * N] = -40.0;
        std::vector<unsigned char> keep(N);
        const int left =
            SingularRows(keep.data(), Ui.data(), W.data(), h, f.n, 2, KernelSettings(), Parallel());
        EXPECT_EQ(left, 2) << "link " << link;
        std::vector<unsigned char> zero(N, 0);
        for (int k = 0; k < 2; ++k) {
            EstKernel_inner2(est.data(), Ui.data() + k * N, W.data() + k * N, Ui.data() + k * N,
                             f.n, f.n, h[k], W.data() + k * N);
            for (std::size_t i = 0; i < N; ++i)
                if (est[i] == 0.0) zero[i] = 1;
        }
        for (std::size_t i = 0; i < N; ++i)
            EXPECT_EQ(keep[i] == 0, zero[i] == 1) << "link " << link << " row " << i;
        EXPECT_EQ(keep[7], 0) << "link " << link;
        EXPECT_EQ(keep[50], 0) << "link " << link;
    }
}

// The trimmed replicates keep the untrimmed call's seeds (index + the RSS0 of
// every row): the generator's replicates are those from the draws seeded that
// way, supplied as a draws matrix, bit for bit.
TEST(TrimmedStatistic, ReplicatesSeededFromTheUntrimmedRss0)
{
    const Fixture f = MakeFixture(150, 3, 30.0);
    const int B = 4;
    const std::vector<int> cand{2};
    const std::vector<double> hin{0.3, 0.3}, R(16, 1.0);
    double untrimmed[2];
    TestNonParam(untrimmed, f.data.data(), f.theta0.data(), f.n, f.p, f.d, f.q, 4, 2, hin.data(),
                 R.data(), 8, 2, 2, 2, cand.data(), 1, 0.0, 0.0, 2.0, 1, 1e-6, 30);
    for (double scheme : {1.0, 2.0}) {
        std::vector<double> draws(static_cast<std::size_t>(f.n) * B);
        for (int b = 0; b < B; ++b) {
            double state = static_cast<double>(b) + untrimmed[0];
            if (scheme == 2.0)
                MammenMultipliers(draws.data() + static_cast<std::size_t>(b) * f.n, f.n, state);
            else
                randn(draws.data() + static_cast<std::size_t>(b) * f.n, f.n, 0.0, 1.0, &state);
        }
        ZelmorExtras x;
        x.trim = true;
        Sums drawn, given;
        drawn.boot.assign(2 * B, 0.0);
        given.boot.assign(2 * B, 0.0);
        BootstrapTest(
            ZelmorResults{drawn.res, drawn.boot.data()},
            ZelmorInputs{f.data.data(), f.theta0.data(), f.n, f.p, f.d, f.q, 4,
                         FitSettings{2, 1e-6, 30, cand.data(), 1, false},
                         BandwidthSettings{hin.data(), R.data(), 8, 2, 2, 2}, false, 2.0, 1},
            ZelmorBootstrap{B, false, nullptr, scheme}, x);
        BootstrapTest(
            ZelmorResults{given.res, given.boot.data()},
            ZelmorInputs{f.data.data(), f.theta0.data(), f.n, f.p, f.d, f.q, 4,
                         FitSettings{2, 1e-6, 30, cand.data(), 1, false},
                         BandwidthSettings{hin.data(), R.data(), 8, 2, 2, 2}, false, 2.0, 1},
            ZelmorBootstrap{B, true, draws.data(), scheme}, x);
        ASSERT_LT(drawn.res[0], untrimmed[0]) << "the fixture must trim rows";
        EXPECT_TRUE(SameBits(drawn.boot, given.boot)) << "scheme " << scheme;
    }
}

} // namespace
