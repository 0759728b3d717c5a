// Tests of the test options beside the kernel statistic: the spline statistic
// (and its F approximation), bootstrap residuals from the alternative fit and
// the start search and the knot-count choice repeated in every replicate. Each
// replicate equals the plain observed test of its own hand-built response (the
// observed bandwidths fixed; the observed knot count, or the knot selection
// over the candidates when the replicates choose theirs) bit for bit, and
// every thread count gives the bits of one thread.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "tests/test_support.h"
#include "toolkit/toolkit.h"
#include "zelmor/fit_steps.h"
#include "zelmor/zelmor.h"

namespace {

// [y | X | Z | W], p = 2, d = 1, q = 2, W_0 = 1, W_1 in [0.5, 1.5]; link 0
// sin-shaped, link 1 = slope * u + curve * u^2.
std::vector<double> MakeData(int n, double curve, std::uint64_t seed)
{
    SplitMix64 g{seed};
    const std::size_t N = static_cast<std::size_t>(n);
    std::vector<double> data(N * 6);
    for (std::size_t i = 0; i < N; ++i) {
        const double x = g.Between(-1.0, 1.0), z1 = g.Uniform(), z2 = g.Uniform();
        const double w = g.Between(0.5, 1.5);
        const double u0 = 0.8 * z1 + 0.6 * z2, u1 = 0.6 * z1 + 0.8 * z2;
        data[i] = (0.5 * x + std::sin(3.0 * u0)) + w * (-0.4 * x + 1.5 * u1 + curve * u1 * u1) +
                  0.2 * g.Normal();
        data[i + N] = x;
        data[i + 2 * N] = z1;
        data[i + 3 * N] = z2;
        data[i + 4 * N] = 1.0;
        data[i + 5 * N] = w;
    }
    return data;
}

struct Call {
    std::vector<double> data, theta0 = {0.7, 0.7, 0.5, 0.8}, hin = {0.3, 0.35}, R = {1.0, 1.0};
    std::vector<int> cand = {1, 2, 3};
    int n = 0, p = 2, d = 1, q = 2, m = 4, K = 2, q1 = 1;
    double nulltype = 2.0, scheme = 2.0;
    bool selectK = false; // the observed fit selects its knot count over cand
};

ZelmorExtras Options(int statistic, bool alternative, int startLevel, int threads,
                     bool leverage = false, bool knots = false)
{
    ZelmorExtras e;
    e.replicateKnots = knots;
    e.leverage = leverage;
    e.statistic = statistic;
    e.alternativeResiduals = alternative;
    e.startLevel = startLevel;
    e.par.threads = threads;
    return e;
}

// The call's inputs: h given, K given unless c.selectK, a one-row search window.
ZelmorInputs Inputs(const Call& c)
{
    return ZelmorInputs{
        c.data.data(),
        c.theta0.data(),
        c.n,
        c.p,
        c.d,
        c.q,
        c.m,
        FitSettings{c.K, 1e-6, 30, c.cand.data(), static_cast<int>(c.cand.size()), c.selectK},
        BandwidthSettings{c.hin.data(), c.R.data(), 1, 0, 0, 0},
        false,
        c.nulltype,
        c.q1};
}

void Observed(const Call& c, const ZelmorExtras& e, double* res, double* fTest = nullptr)
{
    ZelmorResults out;
    out.sums = res;
    out.fTest = fTest;
    TestStatistic(out, Inputs(c), e);
}

void Bootstrap(const Call& c, const ZelmorExtras& e, int B, const double* draws, double* res,
               std::vector<double>* boot, double* fTest = nullptr)
{
    boot->assign(2 * static_cast<std::size_t>(B), -7.0);
    const ZelmorResults out{res, boot->data(), nullptr, fTest};
    BootstrapTest(out, Inputs(c), ZelmorBootstrap{B, draws != nullptr, draws, c.scheme}, e);
}

// The observed fits composed from the engine routines: the bootstrap's centre
// yhat0 and its centred residuals r.
struct Centre {
    std::vector<double> yhat0, r;
    double rss0 = 0.0; // the seed's sum (every row)
};

// The residuals r divided by sqrt(1 - lev_i), lev the leverage of the spline fit
// whose residuals they are (the alternative's or the null's), except at rows
// flagged in `skip`.
void RescaleByHand(std::vector<double>* r, const Call& c, const std::vector<double>& y,
                   const std::vector<double>& Z, const std::vector<double>& W,
                   const std::vector<double>& XW, const std::vector<double>& theta,
                   const std::vector<double>& cf, const std::vector<double>& tau,
                   const ZelmorExtras& e, const std::vector<bool>& skip)
{
    const std::size_t N = static_cast<std::size_t>(c.n);
    std::vector<double> lev(N);
    SplineSumsWork work;
    const int type = e.alternativeResiduals ? -1 : static_cast<int>(c.nulltype);
    SplineLeverage(
        lev.data(),
        ModelView{y.data(), Z.data(), nullptr, W.data(), XW.data(), c.n, c.p, c.d, c.q, c.m},
        theta.data(), cf.data() + c.d * c.q, FitKnots{c.K, tau.data()}, NullHypothesis{type, c.q1},
        work);
    for (std::size_t i = 0; i < N; ++i)
        if ((skip.empty() || !skip[i]) && 1.0 - lev[i] > kLeverageRoom)
            (*r)[i] = (*r)[i] / std::sqrt(1.0 - lev[i]);
}

Centre ComposeCentre(const Call& c, const ZelmorExtras& e)
{
    const int n = c.n, p = c.p, d = c.d, q = c.q;
    const std::size_t N = static_cast<std::size_t>(n);
    const int Kmax = c.cand.back();
    std::vector<double> y(N), X(N * d), Z(N * p), W(N * q), XW(N * d * q), th0(p * q), theta(p * q),
        cf(q * (d + c.m + Kmax)), ghat(N * q), U(N * q), tau(Kmax);
    SplitBlocks(ModelBlocks{y.data(), X.data(), Z.data(), W.data(), XW.data()}, th0.data(),
                c.data.data(), c.theta0.data(), n, d, p, q);
    NormaliseStart(th0.data(), p, q, false); // as the drivers do before the fit
    KnotLevels(tau.data(), c.K);
    if (e.startLevel > 0) {
        int K = c.K;
        SearchedSplineFit(
            SplineFit{theta.data(), cf.data(), ghat.data()}, tau.data(),
            ModelView{y.data(), Z.data(), X.data(), W.data(), XW.data(), n, p, d, q, c.m},
            th0.data(), FitSettings{0, 1e-6, 30, &K, 1, false}, e.startLevel, Parallel());
    } else {
        Est_Newton(theta.data(), cf.data(), ghat.data(), y.data(), Z.data(), X.data(), W.data(),
                   XW.data(), th0.data(), tau.data(), n, p, d, q, c.K, c.m, 1e-6, 30);
    }
    Centre out;
    out.yhat0.resize(N);
    out.r.resize(N);
    std::vector<double> yhat1(N);
    const int type = static_cast<int>(c.nulltype);
    if (e.statistic == 1) {
        SplineSumsWork work;
        const SplineSums s = SplineTestSums(
            ModelView{y.data(), Z.data(), X.data(), W.data(), XW.data(), n, p, d, q, c.m},
            theta.data(), FitKnots{c.K, tau.data()}, NullHypothesis{type, c.q1}, out.yhat0.data(),
            yhat1.data(), work);
        out.rss0 = s.rss0;
        for (std::size_t i = 0; i < N; ++i)
            out.r[i] = y[i] - (e.alternativeResiduals ? yhat1[i] : out.yhat0[i]);
        if (e.leverage) RescaleByHand(&out.r, c, y, Z, W, XW, theta, cf, tau, e, {});
    } else {
        IndexMatrix(U.data(), Z.data(), theta.data(), n, p, q);
        std::vector<double> g(N * q);
        Est_Kernel(g.data(), y.data(), Z.data(), X.data(), W.data(), U.data(), cf.data(), n, p, d,
                   q, c.hin.data(), ghat.data(), U.data(), n);
        FittedValues(yhat1.data(), X.data(), W.data(), cf.data(), g.data(), n, d, q);
        Est_Kernel_H0(g.data(), y.data(), Z.data(), X.data(), W.data(), theta.data(), cf.data(), n,
                      p, d, q, c.hin.data(), ghat.data(), U.data(), n, type, c.q1, c.K, c.m,
                      tau.data());
        FittedValues(out.yhat0.data(), X.data(), W.data(), cf.data(), g.data(), n, d, q);
        // Rows whose alternative local fit is singular keep the null residual.
        std::vector<double> one(N);
        std::vector<bool> singular(N, false);
        for (int k = 0; k < q; ++k) {
            const double* Uk = U.data() + k * N;
            const double* Wk = W.data() + k * N;
            EstKernel_inner2(one.data(), Uk, Wk, Uk, n, n, c.hin[k], Wk);
            for (std::size_t i = 0; i < N; ++i)
                if (one[i] == 0.0) singular[i] = true;
        }
        for (std::size_t i = 0; i < N; ++i) {
            const double r0 = y[i] - out.yhat0[i];
            out.rss0 += r0 * r0;
            out.r[i] = e.alternativeResiduals && !singular[i] ? y[i] - yhat1[i] : r0;
        }
        if (e.leverage)
            RescaleByHand(&out.r, c, y, Z, W, XW, theta, cf, tau, e,
                          e.alternativeResiduals ? singular : std::vector<bool>());
    }
    double sum = 0.0;
    for (std::size_t i = 0; i < N; ++i) sum += out.r[i];
    for (std::size_t i = 0; i < N; ++i) out.r[i] -= sum / n;
    return out;
}

// Replicate b's response built by hand (generator seeded with b + RSS0, or column b of draws).
std::vector<double> HandResponse(const Centre& ce, int n, int b, double scheme, const double* draws)
{
    std::vector<double> xi(n), ystar(n);
    if (draws != nullptr) {
        for (int i = 0; i < n; ++i) xi[i] = draws[i + static_cast<std::size_t>(b) * n];
    } else {
        double state = b + ce.rss0;
        if (scheme == 0.0 || scheme == 2.0)
            rand(xi.data(), n, &state);
        else
            randn(xi.data(), n, 0.0, 1.0, &state);
    }
    for (int i = 0; i < n; ++i) {
        if (scheme == 0.0) {
            const int row = draws != nullptr ? static_cast<int>(xi[i])
                                             : static_cast<int>(static_cast<double>(n) * xi[i]);
            ystar[i] = ce.yhat0[i] + ce.r[row];
        } else {
            double mult = xi[i];
            if (scheme == 2.0 && draws == nullptr)
                mult = xi[i] < 0.7236067977499789 ? -0.6180339887498949 : 1.618033988749895;
            ystar[i] = mult * ce.r[i] + ce.yhat0[i];
        }
    }
    return ystar;
}

struct OptionCase {
    std::string name;
    int statistic;
    bool alternative;
    int startLevel;
    double scheme, nulltype;
    bool supplied;
    bool leverage = false;
    bool knots = false; // every replicate chooses its knot count over {1, 2, 3}
};

void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class PowerOptions : public ::testing::TestWithParam<OptionCase> {};

Call MakeCall(const OptionCase& oc, int n)
{
    Call c;
    c.n = n;
    c.data = MakeData(n, 0.8, 11);
    c.scheme = oc.scheme;
    c.nulltype = oc.nulltype;
    return c;
}

const int kB = 4;

// n x kB supplied draws of the case (row numbers for scheme 0, multipliers otherwise), or none.
std::vector<double> SuppliedDraws(const OptionCase& oc, int n)
{
    std::vector<double> draws;
    if (!oc.supplied) return draws;
    SplitMix64 g{3};
    draws.resize(static_cast<std::size_t>(n) * kB);
    for (double& v : draws) v = oc.scheme == 0.0 ? std::floor(g.Uniform() * n) : g.Normal();
    return draws;
}

TEST_P(PowerOptions, ReplicatesAreThePlainTestOfTheirOwnResponses)
{
    const OptionCase oc = GetParam();
    const Call c = MakeCall(oc, 40);
    const ZelmorExtras e =
        Options(oc.statistic, oc.alternative, oc.startLevel, 1, oc.leverage, oc.knots);
    const std::vector<double> draws = SuppliedDraws(oc, c.n);
    const double* given = oc.supplied ? draws.data() : nullptr;
    double res[2], plain[2];
    std::vector<double> boot;
    Bootstrap(c, e, kB, given, res, &boot);
    Observed(c, e, plain);
    EXPECT_TRUE(SameBits(res[0], plain[0]) && SameBits(res[1], plain[1]));
    const Centre ce = ComposeCentre(c, e);
    for (int b = 0; b < kB; ++b) {
        Call star = c;
        // A replicate that chooses its knot count is the knot selection's test.
        star.selectK = oc.knots;
        const std::vector<double> ystar = HandResponse(ce, c.n, b, c.scheme, given);
        for (int i = 0; i < c.n; ++i) star.data[i] = ystar[i];
        double want[2];
        Observed(star, e, want);
        EXPECT_TRUE(SameBits(boot[b], want[0]))
            << "replicate " << b << " RSS0 " << boot[b] << " vs " << want[0];
        EXPECT_TRUE(SameBits(boot[kB + b], want[1]))
            << "replicate " << b << " RSS1 " << boot[kB + b] << " vs " << want[1];
        EXPECT_TRUE(std::isfinite(boot[b]) && std::isfinite(boot[kB + b]));
        // Nested fits: the restricted sum is never below the alternative's (spline least squares).
        if (oc.statistic == 1) EXPECT_GE(boot[b], boot[kB + b] * (1.0 - 1e-12));
    }
}

TEST_P(PowerOptions, AnyThreadCountAndRangeGiveTheBitsOfOneThread)
{
    const OptionCase oc = GetParam();
    const Call c = MakeCall(oc, 40);
    const std::vector<double> draws = SuppliedDraws(oc, c.n);
    const double* given = oc.supplied ? draws.data() : nullptr;
    double one[2], f1[4];
    std::vector<double> bootOne;
    Bootstrap(c, Options(oc.statistic, oc.alternative, oc.startLevel, 1, oc.leverage, oc.knots), kB,
              given, one, &bootOne, f1);
    for (int threads : {2, 3, 8}) {
        double res[2], f[4];
        std::vector<double> boot;
        Bootstrap(
            c, Options(oc.statistic, oc.alternative, oc.startLevel, threads, oc.leverage, oc.knots),
            kB, given, res, &boot, f);
        EXPECT_TRUE(SameBits(res[0], one[0]) && SameBits(res[1], one[1])) << threads;
        EXPECT_TRUE(SameBits(boot, bootOne)) << threads << " threads";
        for (int i = 0; i < 4; ++i) EXPECT_TRUE(SameBits(f[i], f1[i])) << threads;
    }
    // Replicates [1, 4) alone, on three threads, are rows 1..3 of the full run.
    ZelmorExtras part =
        Options(oc.statistic, oc.alternative, oc.startLevel, 3, oc.leverage, oc.knots);
    part.firstReplicate = 1;
    double res[2];
    std::vector<double> boot;
    Bootstrap(c, part, kB - 1, oc.supplied ? given + c.n : nullptr, res, &boot);
    for (int b = 0; b < kB - 1; ++b) {
        EXPECT_TRUE(SameBits(boot[b], bootOne[1 + b])) << b;
        EXPECT_TRUE(SameBits(boot[kB - 1 + b], bootOne[kB + 1 + b])) << b;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PowerOptions,
    ::testing::Values(
        OptionCase{"spline_null_residuals_mammen", 1, false, 0, 2.0, 2.0, false},
        OptionCase{"spline_alternative_residuals_mammen", 1, true, 0, 2.0, 2.0, false},
        OptionCase{"spline_alternative_resampling_zero", 1, true, 0, 0.0, 0.0, false},
        OptionCase{"spline_alternative_normal_constant", 1, true, 0, 1.0, 1.0, false},
        OptionCase{"spline_alternative_supplied_multipliers", 1, true, 0, 1.0, 2.0, true},
        OptionCase{"kernel_alternative_residuals_mammen", 0, true, 0, 2.0, 2.0, false},
        OptionCase{"kernel_alternative_resampling_zero", 0, true, 0, 0.0, 0.0, false},
        OptionCase{"kernel_alternative_supplied_rows", 0, true, 0, 0.0, 2.0, true},
        OptionCase{"kernel_search_zero", 0, false, 2, 2.0, 0.0, false},
        OptionCase{"spline_search_alternative_zero", 1, true, 1, 2.0, 0.0, false},
        OptionCase{"spline_alternative_leverage_mammen", 1, true, 0, 2.0, 2.0, false, true},
        OptionCase{"spline_null_leverage_normal_constant", 1, false, 0, 1.0, 1.0, false, true},
        OptionCase{"spline_alternative_leverage_supplied_rows", 1, true, 0, 0.0, 2.0, true, true},
        OptionCase{"kernel_alternative_leverage_mammen", 0, true, 0, 2.0, 2.0, false, true},
        OptionCase{"kernel_null_leverage_resampling_zero", 0, false, 0, 0.0, 0.0, false, true},
        OptionCase{"kernel_search_alternative_leverage_zero", 0, true, 2, 2.0, 0.0, false, true},
        OptionCase{"spline_search_null_leverage_constant", 1, false, 1, 2.0, 1.0, false, true},
        OptionCase{"kernel_knots_null_mammen", 0, false, 0, 2.0, 2.0, false, false, true},
        OptionCase{"kernel_knots_alternative_leverage_supplied_rows", 0, true, 0, 0.0, 2.0, true,
                   true, true},
        OptionCase{"spline_knots_alternative_leverage_mammen", 1, true, 0, 2.0, 2.0, false, true,
                   true},
        OptionCase{"spline_knots_null_normal_constant", 1, false, 0, 1.0, 1.0, false, false, true},
        OptionCase{"kernel_knots_search_zero", 0, false, 2, 2.0, 0.0, false, false, true},
        OptionCase{"spline_knots_search_alternative_leverage_constant", 1, true, 1, 2.0, 1.0, false,
                   true, true}),
    CaseName());

// The spline statistic's replicates with the knot choice, composed from the
// engine's own knot selection (Est_BIC, as the fits of kavrel make it) and the
// statistic's sums at the chosen count; the fixture's replicates choose more
// than one count, so the choice is exercised, and the observed sums are those
// of the call without it.
TEST(ReplicateKnots, SplineReplicatesAreTheKnotSelectionsFitOfTheirResponses)
{
    Call c;
    c.n = 60;
    c.data = MakeData(c.n, 0.8, 17);
    c.nulltype = 2.0;
    const int B = 8, n = c.n, p = c.p, d = c.d, q = c.q, m = c.m;
    const std::size_t N = static_cast<std::size_t>(n);
    const ZelmorExtras e = Options(1, false, 0, 2, false, true);
    double res[2], fixedRes[2];
    std::vector<double> boot, fixedBoot;
    Bootstrap(c, e, B, nullptr, res, &boot);
    Bootstrap(c, Options(1, false, 0, 2), B, nullptr, fixedRes, &fixedBoot);
    EXPECT_TRUE(SameBits(res[0], fixedRes[0]) && SameBits(res[1], fixedRes[1]));
    const Centre ce = ComposeCentre(c, e);
    const int Kmax = c.cand.back();
    std::vector<int> chosen;
    for (int b = 0; b < B; ++b) {
        Call star = c;
        const std::vector<double> ystar = HandResponse(ce, n, b, c.scheme, nullptr);
        for (int i = 0; i < n; ++i) star.data[i] = ystar[i];
        std::vector<double> y(N), X(N * d), Z(N * p), W(N * q), XW(N * d * q), th0(p * q),
            theta(p * q), cf(q * (d + m + Kmax)), ghat(N * q), tau(Kmax);
        SplitBlocks(ModelBlocks{y.data(), X.data(), Z.data(), W.data(), XW.data()}, th0.data(),
                    star.data.data(), c.theta0.data(), n, d, p, q);
        NormaliseStart(th0.data(), p, q, false);
        const int K = c.cand[Est_BIC(theta.data(), cf.data(), ghat.data(), y.data(), Z.data(),
                                     X.data(), W.data(), XW.data(), th0.data(), tau.data(), n, p, d,
                                     q, m, c.cand.data(), 3, 1e-6, 30)];
        KnotLevels(tau.data(), K);
        SplineSumsWork work;
        const SplineSums sums = SplineTestSums(
            ModelView{y.data(), Z.data(), X.data(), W.data(), XW.data(), n, p, d, q, m},
            theta.data(), FitKnots{K, tau.data()}, NullHypothesis{2, c.q1}, nullptr, nullptr, work);
        EXPECT_TRUE(SameBits(boot[b], sums.rss0)) << "replicate " << b << " K " << K;
        EXPECT_TRUE(SameBits(boot[B + b], sums.rss1)) << "replicate " << b << " K " << K;
        chosen.push_back(K);
    }
    bool otherK = false;
    for (int K : chosen) otherK = otherK || K != c.K;
    EXPECT_TRUE(otherK) << "every replicate chose the observed K; the fixture tests nothing";
    // Where a replicate chose the observed K its sums are those of the fixed-K replicate.
    for (int b = 0; b < B; ++b)
        if (chosen[static_cast<std::size_t>(b)] == c.K) {
            EXPECT_TRUE(SameBits(boot[b], fixedBoot[b])) << b;
        }
}

// ---- The spline statistic's sums and its F approximation ----

TEST(SplineStatistic, NestedNullsOrderTheSumsAndCountTheirColumns)
{
    Call c;
    c.n = 120;
    c.data = MakeData(c.n, 0.8, 5);
    const ZelmorExtras e = Options(1, false, 0, 2);
    double rss[3][2], f[3][4];
    for (int type = 0; type < 3; ++type) {
        c.nulltype = type;
        Observed(c, e, rss[type], f[type]);
        // Null and alternative fitted at the same directions: the restricted sum is larger.
        EXPECT_GT(rss[type][0], rss[type][1]);
        // One tested link: its K + m = 6 spline columns and p - 1 = 1 free direction
        // entry against nothing, W_1 or the p + 1 = 3 columns W_1, W_1 .* Z of a line in
        // the index with its direction free; the residual degrees of freedom
        // n - (d q + (K + m) q) - q (p - 1).
        const double df1[] = {7.0, 6.0, 4.0};
        EXPECT_EQ(f[type][1], df1[type]);
        EXPECT_EQ(f[type][2], 120.0 - (2.0 + 12.0) - 2.0);
        const double F = ((rss[type][0] - rss[type][1]) / f[type][1]) / (rss[type][1] / f[type][2]);
        EXPECT_TRUE(SameBits(f[type][0], F));
        EXPECT_TRUE(SameBits(f[type][3], FUpperTail(F, f[type][1], f[type][2])));
    }
    // The alternative is the same in all three; zero within constant within linear.
    EXPECT_TRUE(SameBits(rss[0][1], rss[2][1]) && SameBits(rss[1][1], rss[2][1]));
    EXPECT_GE(rss[0][0], rss[1][0]);
    EXPECT_GE(rss[1][0], rss[2][0]);
    // A null type outside 0..2: no null fit, RSS0 = RSS1 and no F.
    c.nulltype = 3.0;
    double same[2], fNone[4];
    Observed(c, e, same, fNone);
    EXPECT_TRUE(SameBits(same[0], same[1]));
    EXPECT_TRUE(std::isnan(fNone[0]) && std::isnan(fNone[3]));
}

TEST(SplineStatistic, FApproximationHoldsItsLevelAndFindsACurve)
{
    // A linear second link: p-values spread over (0, 1); a strongly curved one: rejected.
    Call c;
    c.n = 200;
    const ZelmorExtras e = Options(1, false, 0, 4);
    int small = 0;
    const int runs = 20;
    for (int s = 0; s < runs; ++s) {
        c.data = MakeData(c.n, 0.0, 100 + s);
        double rss[2], f[4];
        Observed(c, e, rss, f);
        ASSERT_TRUE(f[3] >= 0.0 && f[3] <= 1.0);
        small += f[3] < 0.05 ? 1 : 0;
    }
    EXPECT_LE(small, 4); // 20 tests at the 5% level
    c.data = MakeData(c.n, 3.0, 7);
    double rss[2], f[4];
    Observed(c, e, rss, f);
    EXPECT_LT(f[3], 1e-6);
}

TEST(SplineStatistic, WithoutReplicatesTheBootstrapPathGivesTheObservedTest)
{
    Call c;
    c.n = 60;
    c.data = MakeData(c.n, 0.8, 9);
    for (bool alternative : {false, true}) {
        const ZelmorExtras e = Options(1, alternative, 0, 3);
        double res[2], plain[2], f[4], fPlain[4];
        std::vector<double> boot;
        Bootstrap(c, e, 0, nullptr, res, &boot, f);
        Observed(c, e, plain, fPlain);
        EXPECT_TRUE(SameBits(res[0], plain[0]) && SameBits(res[1], plain[1]));
        for (int i = 0; i < 4; ++i) EXPECT_TRUE(SameBits(f[i], fPlain[i]));
    }
    // The kernel statistic reports no F.
    double res[2], f[4] = {1, 1, 1, 1};
    Observed(c, Options(0, false, 0, 1), res, f);
    for (double v : f) EXPECT_TRUE(std::isnan(v));
}

TEST(SplineStatistic, DefaultOptionsKeepTheSpecifiedBits)
{
    // Statistic 0, null residuals, no search: the bits of the call without options.
    Call c;
    c.n = 40;
    c.data = MakeData(c.n, 0.8, 13);
    double res[2], plain[2];
    std::vector<double> boot, bootPlain(2 * kB);
    Bootstrap(c, Options(0, false, 0, 2), kB, nullptr, res, &boot);
    TestNonParamBootstrap(plain, bootPlain.data(), c.data.data(), c.theta0.data(), c.n, c.p, c.d,
                          c.q, c.m, c.K, c.hin.data(), c.R.data(), 1, 0, 0, 0, c.cand.data(), 3,
                          0.0, 0.0, c.nulltype, c.q1, kB, 0, nullptr, c.scheme, 1e-6, 30);
    EXPECT_TRUE(SameBits(res[0], plain[0]) && SameBits(res[1], plain[1]));
    EXPECT_TRUE(SameBits(boot, bootPlain));
}

// ---- The leverage of the bootstrap residuals ----

// h_ii = a_i' (A'A)^{-1} a_i of an n x cols design by the normal equations
// (Gauss-Jordan on A'A), an oracle independent of the plug-in's QR.
std::vector<double> NormalEquationsLeverage(const std::vector<double>& A, int n, int cols)
{
    const std::size_t N = static_cast<std::size_t>(n), C = static_cast<std::size_t>(cols);
    std::vector<double> G(C * C), inv(C * C, 0.0);
    for (std::size_t a = 0; a < C; ++a)
        for (std::size_t b = 0; b < C; ++b) {
            double s = 0.0;
            for (std::size_t i = 0; i < N; ++i) s += A[i + a * N] * A[i + b * N];
            G[a + b * C] = s;
        }
    for (std::size_t a = 0; a < C; ++a) inv[a + a * C] = 1.0;
    for (std::size_t piv = 0; piv < C; ++piv) {
        const double g = G[piv + piv * C];
        for (std::size_t b = 0; b < C; ++b) {
            G[piv + b * C] /= g;
            inv[piv + b * C] /= g;
        }
        for (std::size_t r = 0; r < C; ++r) {
            if (r == piv) continue;
            const double f = G[r + piv * C];
            for (std::size_t b = 0; b < C; ++b) {
                G[r + b * C] -= f * G[piv + b * C];
                inv[r + b * C] -= f * inv[piv + b * C];
            }
        }
    }
    std::vector<double> h(N, 0.0);
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t a = 0; a < C; ++a)
            for (std::size_t b = 0; b < C; ++b)
                h[i] += A[i + a * N] * inv[a + b * C] * A[i + b * N];
    return h;
}

TEST(Leverage, IsTheHatDiagonalOfTheSplineDesignWithItsDirectionColumns)
{
    // p = 2: each estimated direction adds one column, W_k g_k'(U_k) times the
    // index along the unit direction orthogonal to theta_k.
    Call c;
    c.n = 80;
    c.data = MakeData(c.n, 0.8, 21);
    const int n = c.n, p = c.p, d = c.d, q = c.q, m = c.m, K = c.K;
    const std::size_t N = static_cast<std::size_t>(n);
    const int L = K + m, NT = K + 2 * m;
    std::vector<double> y(N), X(N * d), Z(N * p), W(N * q), XW(N * d * q), th0(p * q), theta(p * q),
        cf(q * (d + m + K)), ghat(N * q), U(N * q), tau(K);
    SplitBlocks(ModelBlocks{y.data(), X.data(), Z.data(), W.data(), XW.data()}, th0.data(),
                c.data.data(), c.theta0.data(), n, d, p, q);
    NormaliseStart(th0.data(), p, q, false);
    KnotLevels(tau.data(), K);
    Est_Newton(theta.data(), cf.data(), ghat.data(), y.data(), Z.data(), X.data(), W.data(),
               XW.data(), th0.data(), tau.data(), n, p, d, q, K, m, 1e-6, 30);
    IndexMatrix(U.data(), Z.data(), theta.data(), n, p, q);
    const ModelView view{y.data(), Z.data(), X.data(), W.data(), XW.data(), n, p, d, q, m};
    // Link k's spline columns (times W_k) and its direction column, by hand.
    auto linkColumns = [&](int k, std::vector<double>* A, bool direction) {
        std::vector<double> t(NT), B(N * L), D(N * L);
        const double* uk = U.data() + k * N;
        const double* Wk = W.data() + k * N;
        KnotVector(t.data(), uk, n, tau.data(), K, m);
        BsplineMatrix(m, t.data(), NT, uk, n, B.data());
        for (std::size_t a = 0; a < N * L; ++a) A->push_back(B[a] * Wk[a % N]);
        if (!direction) return;
        BsplineDerivative(m, t.data(), NT, uk, n, D.data(), 1);
        const double* gamma = cf.data() + d * q + k * L;
        const double perp0 = -theta[k * p + 1], perp1 = theta[k * p];
        for (std::size_t i = 0; i < N; ++i) {
            double slope = 0.0;
            for (int a = 0; a < L; ++a) slope += D[i + a * N] * gamma[a];
            A->push_back(Wk[i] * slope * (Z[i] * perp0 + Z[i + N] * perp1));
        }
    };
    std::vector<double> alt(XW), lin(XW);
    for (int k = 0; k < q; ++k) linkColumns(k, &alt, true);
    // The linear null of link 1: W_1, W_1 .* Z_l, and link 0 with its direction.
    for (int l = -1; l < p; ++l)
        for (std::size_t i = 0; i < N; ++i) lin.push_back(W[i + N] * (l < 0 ? 1.0 : Z[i + l * N]));
    linkColumns(0, &lin, true);
    const struct {
        int type;
        const std::vector<double>* design;
    } cases[] = {{-1, &alt}, {2, &lin}};
    for (const auto& cs : cases) {
        const int cols = static_cast<int>(cs.design->size() / N);
        const std::vector<double> want = NormalEquationsLeverage(*cs.design, n, cols);
        std::vector<double> lev(N);
        SplineSumsWork work;
        SplineLeverage(lev.data(), view, theta.data(), cf.data() + d * q, FitKnots{K, tau.data()},
                       NullHypothesis{cs.type, c.q1}, work);
        double trace = 0.0;
        for (std::size_t i = 0; i < N; ++i) {
            EXPECT_NEAR(lev[i], want[i], 1e-9) << "type " << cs.type << " row " << i;
            EXPECT_TRUE(lev[i] >= 0.0 && lev[i] <= 1.0 + 1e-12);
            trace += lev[i];
        }
        // A projection's trace is its rank: every column independent here.
        EXPECT_NEAR(trace, cols, 1e-9) << cs.type;
    }
}

} // namespace
