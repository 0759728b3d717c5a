// Kernel fit and null fit on scratch kept across calls, as a bootstrap worker
// runs them (and the kernel fit's residual form, as a bands worker does): after the first two calls (the kernel fit and the null fit hand
// one set of ordered links back and forth) the kernel fit allocates nothing,
// and neither does the null fit. Allocations are counted by this
// binary's own operator new. The kept scratch gives the bits of fresh scratch.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/window.h"
#include "tests/test_support.h"
#include "toolkit/toolkit.h"
#include "zelmor/null_fit_work.h"
#include "zelmor/zelmor.h"

#include "tests/allocation_counter.h"

namespace {

const int kN = 300, kD = 1, kQ = 2, kM = 4, kK = 2;

// Index values, multipliers (W_0 = 1), covariate, coefficients, link values and
// bandwidths of a two-link fit; responses drawn per call.
struct Fixture {
    std::vector<double> U, W, X, c, ghat, h = {0.3, 0.35}, tau = {1.0 / 3.0, 2.0 / 3.0};
    Fixture() : U(kN * kQ), W(kN * kQ), X(kN * kD), c(kQ * (kD + kM + kK)), ghat(kN * kQ)
    {
        SplitMix64 g{11};
        for (int i = 0; i < kN * kQ; ++i) {
            U[i] = g.Between(-1.0, 1.0);
            W[i] = i < kN ? 1.0 : g.Between(0.5, 1.5);
            ghat[i] = g.Normal();
        }
        for (double& x : X) x = g.Between(-1.0, 1.0);
        for (double& v : c) v = g.Between(-1.0, 1.0);
    }
    std::vector<double> Response(std::uint64_t seed) const
    {
        SplitMix64 g{seed};
        std::vector<double> y(kN);
        for (double& v : y) v = g.Normal();
        return y;
    }
};

struct NullCase {
    std::string name;
    int nulltype, q1;
};

void PrintTo(const NullCase& c, std::ostream* os) { *os << c.name; }

class KernelScratch : public ::testing::TestWithParam<NullCase> {};

// One replicate's kernel fit then null fit into gtilde (kernel fit, null fit),
// on `kernel` and `null`; the allocations of each stage.
struct StageCounts {
    std::size_t kernel = 0, null = 0;
};

StageCounts FitStages(const Fixture& f, const NullCase& nc, const std::vector<double>& y,
                      DesignSumsStore* sums, KernelWork* kernel, NullFitWork* null,
                      std::vector<double>* fits)
{
    const Parallel one;
    fits->assign(2 * kN * kQ, 0.0);
    StageCounts counts;
    std::size_t at = allocations.load();
    SmoothLinks(fits->data(), sums,
                ModelView{y.data(), nullptr, f.X.data(), f.W.data(), nullptr, kN, 2, kD, kQ, 0},
                LinkFit{f.U.data(), f.c.data(), f.ghat.data(), nullptr},
                KernelPoints{f.U.data(), kN, f.h.data()}, KernelSettings(), one, kernel);
    counts.kernel = allocations.load() - at;
    at = allocations.load();
    FitNull(fits->data() + kN * kQ,
            ModelView{y.data(), nullptr, f.X.data(), f.W.data(), nullptr, kN, 2, kD, kQ, kM},
            HeldFit{f.U.data(), kN, f.c.data(), f.h.data(), kK, f.tau.data()},
            NullHypothesis{nc.nulltype, nc.q1}, KernelSettings(), one, sums, null);
    counts.null = allocations.load() - at;
    return counts;
}

// Allocations of the toolkit helpers the null fit calls per free link, on
// scratch kept from an earlier call as the null fit keeps it: none.
std::size_t HelperAllocations(const Fixture& f, const NullCase& nc)
{
    std::vector<double> knots(kK), t(kK + 2 * kM), basis(kN * (kK + kM));
    BsplineWork bspline;
    bspline.Reserve(kM, kK + 2 * kM, kN);
    QuantileWork quantiles;
    quantiles.Reserve(kN, kK);
    const std::size_t at = allocations.load();
    for (int k = 0; k < kQ - nc.q1; ++k) {
        SampleQuantile(knots.data(), kK, f.U.data() + k * kN, kN, f.tau.data(), quantiles);
        for (int a = 0; a < kM; ++a) t[a] = minx(f.U.data() + k * kN, kN);
        for (int a = 0; a < kK; ++a) t[kM + a] = knots[a];
        for (int a = 0; a < kM; ++a) t[kM + kK + a] = maxx(f.U.data() + k * kN, kN) + 0.0001;
        BsplineMatrix(kM, t.data(), kK + 2 * kM, f.U.data() + k * kN, kN, basis.data(), bspline);
    }
    return allocations.load() - at;
}

TEST_P(KernelScratch, KeptScratchAllocatesNothingOfItsOwnAndKeepsTheBits)
{
    const Fixture f;
    DesignSumsStore sums;
    KernelWork kernel;
    NullFitWork null;
    std::vector<double> kept;
    const std::size_t helpers = HelperAllocations(f, GetParam());
    EXPECT_EQ(helpers, 0u); // the toolkit helpers themselves, on kept scratch
    for (int call = 0; call < 5; ++call) {
        const std::vector<double> y = f.Response(100 + call);
        const StageCounts counts = FitStages(f, GetParam(), y, &sums, &kernel, &null, &kept);
        if (call >= 2) {
            EXPECT_EQ(counts.kernel, 0u) << "call " << call;
            EXPECT_EQ(counts.null, 0u) << "call " << call;
        }
        // Fresh scratch, through the calls without a work argument.
        std::vector<double> fresh(2 * kN * kQ, 0.0);
        DesignSumsStore freshSums;
        SmoothLinks(fresh.data(), &freshSums,
                    ModelView{y.data(), nullptr, f.X.data(), f.W.data(), nullptr, kN, 2, kD, kQ, 0},
                    LinkFit{f.U.data(), f.c.data(), f.ghat.data(), nullptr},
                    KernelPoints{f.U.data(), kN, f.h.data()}, KernelSettings(), Parallel());
        Est_Kernel_H0(fresh.data() + kN * kQ, y.data(), nullptr, f.X.data(), f.W.data(), nullptr,
                      f.c.data(), kN, 2, kD, kQ, f.h.data(), nullptr, f.U.data(), kN,
                      GetParam().nulltype, GetParam().q1, kK, kM, f.tau.data());
        for (std::size_t i = 0; i < fresh.size(); ++i)
            ASSERT_TRUE(SameBits(kept[i], fresh[i])) << "call " << call << ", value " << i;
    }
}

// The residual form, as a bands worker runs it: nothing allocated after the
// first call, and the bits of fresh scratch.
TEST(KernelScratchResidualForm, KeptScratchAllocatesNothingAndKeepsTheBits)
{
    const Fixture f;
    KernelWork work;
    std::vector<double> kept(kN * kQ), fresh(kN * kQ);
    for (int call = 0; call < 4; ++call) {
        const std::vector<double> r = f.Response(300 + call);
        const std::size_t at = allocations.load();
        SmoothLinks(kept.data(), nullptr,
                    ModelView{nullptr, nullptr, nullptr, f.W.data(), nullptr, kN, 2, kD, kQ, 0},
                    LinkFit{f.U.data(), nullptr, f.ghat.data(), r.data()},
                    KernelPoints{f.U.data(), kN, f.h.data()}, KernelSettings(), Parallel(), &work);
        if (call > 0) {
            EXPECT_EQ(allocations.load() - at, 0u) << "call " << call;
        }
        Est_Kernel(fresh.data(), nullptr, nullptr, nullptr, f.W.data(), r.data(), f.U.data(),
                   nullptr, kN, 2, kD, kQ, f.h.data(), f.ghat.data(), f.U.data(), kN);
        for (std::size_t i = 0; i < fresh.size(); ++i)
            ASSERT_TRUE(SameBits(kept[i], fresh[i])) << "call " << call << ", value " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KernelScratch,
    ::testing::Values(NullCase{"ZeroLastLink", 0, 1}, NullCase{"ConstantLastLink", 1, 1},
                      NullCase{"LinearLastLink", 2, 1}, NullCase{"BothLinksLinear", 2, 2}),
    [](const ::testing::TestParamInfo<NullCase>& info) { return info.param.name; });

} // namespace
