// The bootstrap test with the kernel fits by running sums: the same bits for
// any thread count, and sums close to the exact mode's (the observed sums to
// rounding, the replicates to the refits' tolerance) with the same draws.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/test_support.h"
#include "zelmor/zelmor.h"

namespace {

// RunTest points into these vectors without copying them, so a Problem has to outlive the call.
// MakeProblem fills data, R and draws; the other members keep these defaults, and both tests build
// the same rows because the generator seed is fixed.
struct Problem {
    int n = 0, B = 9;
    std::vector<double> data, theta0 = {0.7, 0.7, 0.5, 0.8}, hin = {0.3, 0.35}, R, draws;
    std::vector<int> cand = {1, 2, 3};
    double select = 0.0;
};

// [y | X | Z | W] with p = 2, d = 1, q = 2, W_0 = 1; Mammen-like supplied multipliers.
Problem MakeProblem(int n, double select)
{
    Problem P;
    P.n = n;
    P.select = select;
    SplitMix64 g{91};
    const std::size_t N = static_cast<std::size_t>(n);
    P.data.resize(N * 6);
    for (std::size_t i = 0; i < N; ++i) {
        const double x = g.Between(-1.0, 1.0), z1 = g.Uniform(), z2 = g.Uniform();
        const double w = g.Between(0.5, 1.5);
        const double u0 = 0.8 * z1 + 0.6 * z2, u1 = 0.6 * z1 + 0.8 * z2;
        // The weights 0.8/0.6 and 0.6/0.8 behind u0 and u1 have unit length and lie near theta0
        // without equalling it. Storage is by column: with n = 600, the w of row 2 is at 2 + 5 *
        // 600 = 3002.
        P.data[i] =
            (0.5 * x + std::sin(3.0 * u0)) + w * (-0.4 * x + 2.0 * u1 * u1) + 0.2 * g.Normal();
        P.data[i + N] = x;
        P.data[i + 2 * N] = z1;
        P.data[i + 3 * N] = z2;
        P.data[i + 4 * N] = 1.0;
        P.data[i + 5 * N] = w;
    }
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 8; ++j) P.R.push_back(0.5 + 0.15 * j);
    P.draws.resize(N * static_cast<std::size_t>(P.B));
    for (double& v : P.draws) v = g.Normal();
    return P;
}

// Only runningSums differs between the two modes compared. res needs room for two doubles, and
// boot is resized here to two values per replicate, 18 for B = 9.
void RunTest(const Problem& P, int threads, bool running, double* res, std::vector<double>* boot)
{
    ZelmorExtras extras;
    extras.par.threads = threads;
    extras.kernel.runningSums = running;
    boot->assign(2 * static_cast<std::size_t>(P.B), -7.0);
    BootstrapTest(ZelmorResults{res, boot->data()},
                  ZelmorInputs{P.data.data(), P.theta0.data(), P.n, 2, 1, 2, 4,
                               FitSettings{2, 1e-6, 30, P.cand.data(), 3, P.select != 0.0},
                               BandwidthSettings{P.hin.data(), P.R.data(), 8, 2, 2, 2},
                               P.select != 0.0, 2.0, 1},
                  ZelmorBootstrap{P.B, true, P.draws.data(), 1.0}, extras);
}

// b is the reference. An exact value of zero gives infinity or NaN, and either fails the EXPECT_LE
// checks.
double Relative(double a, double b) { return std::fabs(a - b) / std::fabs(b); }

TEST(RunningSumsBootstrap, AnyThreadCountGivesTheSameBits)
{
    for (double select : {0.0, 1.0}) {
        const Problem P = MakeProblem(600, select);
        double one[2];
        std::vector<double> oneBoot;
        RunTest(P, 1, true, one, &oneBoot);
        // 16 exceeds the 9 replicates, so the kernel fits inside a replicate are threaded too.
        for (int threads : {2, 3, 16}) {
            double res[2];
            std::vector<double> boot;
            RunTest(P, threads, true, res, &boot);
            EXPECT_TRUE(SameBits(res[0], one[0]) && SameBits(res[1], one[1])) << threads;
            EXPECT_TRUE(SameBits(boot, oneBoot)) << threads << " threads, selection " << select;
        }
    }
}

TEST(RunningSumsBootstrap, SumsCloseToTheExactMode)
{
    for (double select : {0.0, 1.0}) {
        const Problem P = MakeProblem(600, select);
        double exact[2], running[2];
        std::vector<double> exactBoot, runningBoot;
        RunTest(P, 4, false, exact, &exactBoot);
        RunTest(P, 4, true, running, &runningBoot);
        // The observed sums get a far tighter bound than the replicates, whose 1e-6 equals the
        // tolerance passed in FitSettings.
        EXPECT_LE(Relative(running[0], exact[0]), 1e-12) << select;
        EXPECT_LE(Relative(running[1], exact[1]), 1e-12) << select;
        for (std::size_t i = 0; i < exactBoot.size(); ++i)
            EXPECT_LE(Relative(runningBoot[i], exactBoot[i]), 1e-6) << select << " element " << i;
    }
}

} // namespace
