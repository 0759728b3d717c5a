// The bootstrap replicates reuse one worker's scratch: the replicate sums of a
// run match each replicate computed alone on fresh scratch, bit for bit.
#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "tests/test_support.h"
#include "zelmor/zelmor.h"

namespace {

// [y | X | Z | W] of the simulated index model with p = 2, d = 1, q = 2.
std::vector<double> MakeData(int n)
{
    const IndexProblem pr =
        SimulateIndexModel(n, 2, 1, 2, 77, {0.8, 0.6, 0.6, 0.8}, {0.5, -0.4}, 0.2);
    std::vector<double> data(pr.y);
    data.insert(data.end(), pr.X.begin(), pr.X.end());
    data.insert(data.end(), pr.Z.begin(), pr.Z.end());
    data.insert(data.end(), pr.W.begin(), pr.W.end());
    return data;
}

struct ScratchCase {
    std::string name;
    double nulltype, scheme;
};

void PrintTo(const ScratchCase& c, std::ostream* os) { *os << c.name; }

struct BootRun {
    std::vector<double> boot;
};

// B replicates from firstReplicate on one thread.
BootRun Bootstrap(const ScratchCase& c, int B, std::size_t firstReplicate)
{
    const int n = 300, p = 2, d = 1, q = 2, m = 4, K = 2, q1 = 1;
    const std::vector<double> data = MakeData(n), theta0 = {0.7, 0.7, 0.5, 0.8}, hin = {0.3, 0.35};
    const std::vector<int> cand = {K};
    std::vector<double> res(2), boot(2 * static_cast<std::size_t>(B));
    ZelmorExtras extras;
    extras.par.threads = 1;
    extras.firstReplicate = firstReplicate;
    BootstrapTest(
        ZelmorResults{res.data(), boot.data()},
        ZelmorInputs{data.data(), theta0.data(), n, p, d, q, m,
                     FitSettings{K, 1e-6, 50, cand.data(), 1, false},
                     BandwidthSettings{hin.data(), nullptr, 0, 0, 0, 0}, false, c.nulltype, q1},
        ZelmorBootstrap{B, false, nullptr, c.scheme}, extras);
    BootRun run;
    run.boot = boot;
    return run;
}

class BootstrapScratch : public ::testing::TestWithParam<ScratchCase> {};

TEST_P(BootstrapScratch, ReusedScratchKeepsTheBits)
{
    // Each replicate alone (fresh scratch) against the run that reuses it.
    const int B = 5;
    const BootRun all = Bootstrap(GetParam(), B, 0);
    for (int b = 0; b < B; ++b) {
        const BootRun one = Bootstrap(GetParam(), 1, static_cast<std::size_t>(b));
        EXPECT_TRUE(SameBits(one.boot[0], all.boot[b])) << "RSS0 of replicate " << b;
        EXPECT_TRUE(SameBits(one.boot[1], all.boot[B + b])) << "RSS1 of replicate " << b;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BootstrapScratch,
                         ::testing::Values(ScratchCase{"ZeroNullMammen", 0.0, 2.0},
                                           ScratchCase{"ConstantNullResampled", 1.0, 0.0},
                                           ScratchCase{"LinearNullNormal", 2.0, 1.0}),
                         [](const ::testing::TestParamInfo<ScratchCase>& info) {
                             return info.param.name;
                         });

} // namespace
