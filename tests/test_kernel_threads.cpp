// Kernel fits spread over threads give the one-thread bits for any thread
// count (smoothers, variances, bandwidth search, both drivers), and the search
// that computes each candidate row once agrees bit for bit with the search
// composed from the per-window criterion MSE.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "engine/engine.h"
#include "engine/window.h"
#include "kavrel/kavrel.h"
#include "tests/test_kavrel_data.h"
#include "tests/test_support.h"
#include "toolkit/toolkit.h"
#include "zelmor/zelmor.h"

namespace {

// Checks that kernel fits spread over threads reproduce one-thread results bit for bit. The tests
// share a pattern: build seeded data, get a reference from calls without thread settings or from
// plain per-point and per-window loops, then repeat the work with a Parallel at several thread
// counts and compare through SameBits. MakeSmoothing feeds the smoother, search and window-score
// tests, and its damaged variant adds a NaN and a huge index value. SearchByWindows rebuilds the
// bandwidth search from MSE, and the last two tests run both drivers end to end. The largest
// count, 64, exceeds the number of window positions in any search here.
const int kThreadCounts[] = {1, 2, 3, 8, 64};

// Sets the thread count only; other settings of Parallel keep their defaults, so a test that needs
// the interrupted callback assigns it afterwards.
Parallel Threads(int t)
{
    Parallel par;
    par.threads = t;
    return par;
}

// A fitted-looking problem: U from a fixed direction, residuals and link values.
struct Smoothing {
    // n observations, q links and G grid points per link.
    int n, q, G;
    // Matrices are stored by column: link k starts at k * n in W, U and ghat and at k * G in grid.
    // The residuals r are shared by the links, and h holds one bandwidth per link.
    std::vector<double> W, r, U, ghat, grid, h;
};

// The seed depends on n alone and the damage is applied after the draws, so the damaged and
// undamaged problems of one size differ in exactly two entries.
Smoothing MakeSmoothing(int n, int G, bool damage)
{
    const int q = 2;
    Smoothing S{n, q, G, {}, {}, {}, {}, {}, {}};
    SplitMix64 rng{static_cast<std::uint64_t>(n) + 11};
    const std::size_t N = static_cast<std::size_t>(n);
    S.W.resize(N * q);
    S.U.resize(N * q);
    S.ghat.resize(N * q);
    S.r.resize(N);
    for (std::size_t j = 0; j < N; ++j) {
        S.U[j] = rng.Between(-1.5, 1.5);
        // Rounding to sixteenths leaves at most 33 distinct values in [-1, 1], so even n = 40 must
        // contain equal index values. A draw of 0.47 becomes 7.52, then 8, then 0.5.
        S.U[j + N] = std::round(rng.Between(-1.0, 1.0) * 16.0) / 16.0; // ties
        S.W[j] = 1.0;
        S.W[j + N] = rng.Between(0.5, 1.5);
        S.ghat[j] = std::sin(S.U[j]);
        S.ghat[j + N] = S.U[j + N] * S.U[j + N];
        S.r[j] = rng.Between(-0.2, 0.2);
    }
    // This has to follow the loop above: ghat is already computed from the undamaged index, so it
    // stays finite. Squaring 1e200 for link 1 would overflow to infinity and spoil the link value
    // as well.
    if (damage) {
        S.r[N / 3] = kNaN;      // every estimate of a window that holds it
        S.U[N / 2 + N] = 1e200; // link 1 falls back to the sweep
    }
    // Both links get the same G points from -1.2 to 1.2, appended link by link. G must be at least
    // 2, since the step divides by G - 1; G = 150 gives a step of about 0.016.
    for (int k = 0; k < q; ++k)
        for (int i = 0; i < G; ++i) S.grid.push_back(-1.2 + 2.4 * i / (G - 1));
    S.h = {0.3, 0.125};
    return S;
}

// Covers the smoother and the variance in two shapes, all links at once and a single link. With
// 150 points per link, n = 40 has fewer observations than points and n = 1500 has more.
TEST(KernelThreads, SmoothersAndVariancesGiveTheOneThreadBits)
{
    for (bool damage : {false, true})
        for (int n : {40, 1500}) {
            SCOPED_TRACE(::testing::Message() << "n " << n << (damage ? " damaged" : ""));
            const Smoothing S = MakeSmoothing(n, 150, damage);
            const std::size_t GQ = static_cast<std::size_t>(S.G) * S.q;
            std::vector<double> est1(GQ), var1(GQ), in1(S.G), v1(S.G);
            // The reference results come from the entry points that take no Parallel; they are
            // computed once per problem and reused for each thread count.
            Est_Kernel(est1.data(), nullptr, nullptr, nullptr, S.W.data(), S.r.data(), S.U.data(),
                       nullptr, n, 0, 0, S.q, S.h.data(), S.ghat.data(), S.grid.data(), S.G);
            variance3(var1.data(), nullptr, nullptr, nullptr, S.W.data(), S.r.data(), S.U.data(),
                      nullptr, n, 0, 0, S.q, S.h.data(), nullptr, S.grid.data(), S.G);
            // The single-link calls pair the index of link 0 with the weights of link 1 (W + n),
            // because link 0's own weights are all 1 and would not show an error in the weighting.
            // They smooth r itself, with no link values passed.
            EstKernel_inner2(in1.data(), S.U.data(), S.r.data(), S.grid.data(), n, S.G, S.h[0],
                             S.W.data() + n);
            var2(v1.data(), S.U.data(), S.r.data(), S.grid.data(), n, S.G, S.h[0], S.W.data() + n);
            for (int t : kThreadCounts) {
                SCOPED_TRACE(::testing::Message() << t << " threads");
                // The filler 9.0 differs from the zeros the reference vectors start with, so a
                // cell that a threaded run fails to write shows up as a mismatch instead of
                // passing as an untouched zero.
                std::vector<double> est(GQ, 9.0), var(GQ, 9.0), in(S.G, 9.0), v(S.G, 9.0);
                SmoothLinks(
                    est.data(), nullptr,
                    ModelView{nullptr, nullptr, nullptr, S.W.data(), nullptr, n, 0, 0, S.q, 0},
                    LinkFit{S.U.data(), nullptr, S.ghat.data(), S.r.data()},
                    KernelPoints{S.grid.data(), S.G, S.h.data()}, KernelSettings(), Threads(t));
                LinkVariances(
                    var.data(),
                    ModelView{nullptr, nullptr, nullptr, S.W.data(), nullptr, n, 0, 0, S.q, 0},
                    LinkFit{S.U.data(), nullptr, nullptr, S.r.data()},
                    KernelPoints{S.grid.data(), S.G, S.h.data()}, Threads(t));
                SmoothLink(in.data(), LinkData{S.U.data(), S.W.data() + n, n}, S.r.data(),
                           S.grid.data(), S.G, S.h[0], KernelSettings(), Threads(t));
                LinkVariance(v.data(), LinkData{S.U.data(), S.W.data() + n, n}, S.r.data(),
                             S.grid.data(), S.G, S.h[0], Threads(t));
                // Damaged problems can put NaN in the results, and NaN is unequal to itself under
                // ==, so a plain vector comparison would fail even on identical output.
                EXPECT_TRUE(SameBits(est.data(), est1.data(), GQ));
                EXPECT_TRUE(SameBits(var.data(), var1.data(), GQ));
                EXPECT_TRUE(SameBits(in.data(), in1.data(), in1.size()));
                EXPECT_TRUE(SameBits(v.data(), v1.data(), v1.size()));
            }
        }
}

// Tables of estimates and variances at bandwidths that take every path of a
// point (a narrow window listed, a wide one marked, one of nearly every
// observation: the estimate's sweep and the variance's widest window, and a
// bandwidth past the data), on 1, 2, 3 and 8 threads, against the sweeps over
// all n at every point.
TEST(KernelThreads, TablesOfEveryWindowWidthGiveTheSweepsBits)
{
    // rows counts the bandwidths per link, so a table has G * rows * q = 37 * 5 * 2 = 370 cells.
    const int n = 20000, q = 2, G = 37, rows = 5;
    const std::size_t N = n;
    SplitMix64 rng{97};
    std::vector<double> U(N * q), W(N * q), Y(N * q), e(N);
    for (std::size_t j = 0; j < N; ++j) {
        U[j] = rng.Between(-1.0, 1.0);
        U[j + N] = std::round(rng.Between(-1.0, 1.0) * 64.0) / 64.0; // ties
        W[j] = 1.0;
        W[j + N] = rng.Between(0.5, 1.5);
        Y[j] = std::sin(3.0 * U[j]) + rng.Between(-0.1, 0.1);
        Y[j + N] = U[j + N] * U[j + N] + rng.Between(-0.1, 0.1);
        e[j] = rng.Between(-0.3, 0.3);
    }
    std::vector<double> grid;
    // The grid reaches about 0.1 beyond the data's range of [-1, 1]. At its end points the two
    // narrowest widths therefore have no observation within one bandwidth. The 0.003 shift gives
    // link 1 points of its own.
    for (int k = 0; k < q; ++k)
        for (int i = 0; i < G; ++i) grid.push_back(-1.1 + 2.2 * i / (G - 1) + 0.003 * k);
    // Link 0's index has about 10000 observations per unit length, so inside the data the first
    // three widths reach roughly 4, 400 and 8000 observations on both sides together. A width of
    // 10 covers all 20000 from any grid point.
    const double widths[rows] = {2e-4, 0.02, 0.4, 1.9, 10.0};
    std::vector<double> hs;
    // Link 1 uses widths 1.1 times those of link 0, for example 0.44 beside 0.4, so reading the
    // other link's bandwidths would change its results. Bandwidth i of link k is hs[i + rows * k].
    for (int k = 0; k < q; ++k)
        for (double w : widths) hs.push_back(w * (1.0 + 0.1 * k));
    std::vector<LinkAxis> links;
    // The links must be ordered before either table can be computed. This is done once, on one
    // thread, and the same ordering serves both tables at each thread count, so only the table
    // work varies below.
    OrderLinks(&links, U.data(), W.data(), n, q, rows * G, Threads(1));
    const TablePoints at{grid.data(), G, hs.data(), rows, rows};
    const std::size_t cells = static_cast<std::size_t>(G) * rows * q;
    // kappa has one entry per observation and is passed to each variance sweep; the test itself
    // never reads it.
    std::vector<double> sweepE(cells), sweepV(cells), kappa(N);
    for (int k = 0; k < q; ++k)
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < G; ++j) {
                // Grid point runs fastest, then bandwidth, then link: j = 3, i = 2, k = 1 gives 3
                // + 37 * (2 + 5) = 262. This index hides the TablePoints of the same name inside
                // the loop.
                const std::size_t at = j + G * (i + rows * static_cast<std::size_t>(k));
                const double u0 = grid[j + G * k], h = hs[i + rows * k];
                // The estimate smooths the link's own response column, while the variance below
                // uses the one residual vector e for both links. The table calls are given Y and e
                // in the same way.
                sweepE[at] = LocalLinearSweep(U.data() + k * N, Y.data() + k * N, W.data() + k * N,
                                              n, u0, h);
                sweepV[at] = LocalVarianceSweep(U.data() + k * N, e.data(), W.data() + k * N, n, u0,
                                                h, kappa.data());
            }
    for (int t : {1, 2, 3, 8}) {
        SCOPED_TRACE(::testing::Message() << t << " threads");
        Parallel par = Threads(t);
        par.interrupted = [] { return false; }; // workers at every count
        std::vector<double> E(cells, 9.0), V(cells, 9.0);
        KernelTable(E.data(), links, Y.data(), at, KernelSettings(), par);
        VarianceTable(V.data(), links, e.data(), at, par);
        for (std::size_t c = 0; c < cells; ++c) {
            // ASSERT ends the test at the first differing cell instead of reporting up to 370 of
            // them. The printed cell number decodes through the layout above: 262 is link 1,
            // bandwidth 2, point 3.
            ASSERT_TRUE(SameBits(E[c], sweepE[c])) << "estimate " << c;
            ASSERT_TRUE(SameBits(V[c], sweepV[c])) << "variance " << c;
        }
    }
}

// The search as the criterion defines it: MSE at every window position, then
// the first strict minimum; est and var as the last position leaves them.
struct Search {
    // hout and iout hold one entry per link, est and var hold G values per link.
    std::vector<double> hout, est, var;
    std::vector<int> iout;
};

Search SearchByWindows(const Smoothing& S, const std::vector<double>& R, int J, int J1, int J2,
                       int T)
{
    // Sw is the number of bandwidth rows in a window and nw the number of positions tried. For J =
    // 20 and J1 = J2 = 2 that is Sw = 5 and nw = 15; the last window covers rows 14 to 18, so row
    // 19 enters none.
    const int q = S.q, G = S.G, Sw = J1 + J2 + 1, nw = J - Sw;
    const std::size_t GQ = static_cast<std::size_t>(G) * q;
    Search out{std::vector<double>(q), std::vector<double>(GQ), std::vector<double>(GQ),
               std::vector<int>(q)};
    std::vector<double> H(static_cast<std::size_t>(J) * q), crit(q), best(q, 0.0);
    for (int k = 0; k < q; ++k) {
        // R holds relative bandwidths, turned into absolute ones by 1.06 times the spread of the
        // link's index. The factor 1.0 is the f that the comparing test passes to
        // SearchBandwidths; changing one without the other would break the match.
        const double s =
            IndexSpread(S.U.data() + static_cast<std::size_t>(k) * S.n, S.n) * (1.06 * 1.0);
        for (int j = 0; j < J; ++j) H[j + k * J] = R[j + k * J] * s;
    }
    std::vector<double> critAll(static_cast<std::size_t>(nw) * q);
    for (int i = 0; i < nw; ++i) {
        std::vector<double> hwin(static_cast<std::size_t>(Sw) * q), hc(q);
        for (int k = 0; k < q; ++k) {
            // Window i takes rows i to i + Sw - 1 and is centred on row i + J1. With J1 = J2 = 2
            // and i = 3 it holds rows 3 to 7 and its centre is row 5.
            for (int j = 0; j < Sw; ++j) hwin[j + k * Sw] = H[i + j + k * J];
            hc[k] = H[J1 + i + k * J];
        }
        // est and var are overwritten at each position, which is why they end up holding the last
        // one. crit is overwritten too, so its q values are copied out before the next call.
        MSE(crit.data(), out.est.data(), out.var.data(), hwin.data(), Sw, T, hc.data(), nullptr,
            nullptr, nullptr, S.W.data(), S.r.data(), S.n, 0, 0, q, S.U.data(), nullptr,
            S.ghat.data(), 0, S.grid.data(), G, nullptr, 0);
        for (int k = 0; k < q; ++k) critAll[i + k * nw] = crit[k];
    }
    // Each link chooses its own window. The strict comparison keeps the earliest of equal scores,
    // and a NaN score never replaces the current best. If position 0 scores NaN, nothing compares
    // below it and the choice stays 0.
    for (int k = 0; k < q; ++k) {
        int b = 0;
        for (int i = 1; i < nw; ++i)
            if (critAll[i + k * nw] < critAll[b + k * nw]) b = i;
        out.iout[k] = b;
        out.hout[k] = H[J1 + b + k * J];
    }
    return out;
}

// Checks two things for each shape and thread count: that the search agrees with the per-window
// reference, and that the fit it returns agrees with a direct fit at the bandwidths it chose.
TEST(BandwidthSearch, EachRowOnceMatchesThePerWindowCriterionForAnyThreadCount)
{
    struct Shape {
        int J, J1, J2, T;
    };
    // The shapes give a symmetric window of 5 rows at 15 positions, a lopsided one of 5 rows (one
    // below the centre, three above) at 4 positions, and a window of a single row at 11 positions.
    for (const Shape& sh : {Shape{20, 2, 2, 2}, Shape{9, 1, 3, 1}, Shape{12, 0, 0, 0}})
        for (bool damage : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "J " << sh.J << " J1 " << sh.J1 << " J2 " << sh.J2
                                              << (damage ? " damaged" : ""));
            const Smoothing S = MakeSmoothing(600, 30, damage);
            std::vector<double> R;
            for (int k = 0; k < S.q; ++k)
                for (int j = 0; j < sh.J; ++j) R.push_back(0.15 + 0.12 * j + 0.01 * k);
            const Search ref = SearchByWindows(S, R, sh.J, sh.J1, sh.J2, sh.T);
            const std::vector<double> f(S.q, 1.0);
            const std::size_t GQ = static_cast<std::size_t>(S.G) * S.q;
            for (int t : kThreadCounts) {
                SCOPED_TRACE(::testing::Message() << t << " threads");
                // est and var receive what the last window position leaves, estAt and varAt the
                // fit at the chosen bandwidths, so the two pairs are compared with different
                // references below.
                std::vector<double> hout(S.q), est(GQ), var(GQ), estAt(GQ), varAt(GQ);
                std::vector<int> iout(S.q);
                const bool chosen = SearchBandwidths(
                    BandwidthChoice{hout.data(), iout.data(), est.data(), var.data(), estAt.data(),
                                    varAt.data()},
                    ModelView{nullptr, nullptr, nullptr, S.W.data(), nullptr, S.n, 0, 0, S.q, 0},
                    LinkFit{S.U.data(), nullptr, S.ghat.data(), S.r.data()}, S.grid.data(), S.G,
                    BandwidthSettings{f.data(), R.data(), sh.J, sh.J1, sh.J2, sh.T},
                    KernelSettings(), Threads(t));
                // Without a choice the outputs below would have no meaning, so the test stops
                // here.
                ASSERT_TRUE(chosen);
                EXPECT_TRUE(SameBits(hout.data(), ref.hout.data(), hout.size()));
                EXPECT_EQ(iout, ref.iout);
                EXPECT_TRUE(SameBits(est.data(), ref.est.data(), GQ));
                EXPECT_TRUE(SameBits(var.data(), ref.var.data(), GQ));
                // What the search hands back is what the smoother gives at its choice.
                std::vector<double> estDirect(GQ), varDirect(GQ);
                Est_Kernel(estDirect.data(), nullptr, nullptr, nullptr, S.W.data(), S.r.data(),
                           S.U.data(), nullptr, S.n, 0, 0, S.q, hout.data(), S.ghat.data(),
                           S.grid.data(), S.G);
                variance3(varDirect.data(), nullptr, nullptr, nullptr, S.W.data(), S.r.data(),
                          S.U.data(), nullptr, S.n, 0, 0, S.q, hout.data(), nullptr, S.grid.data(),
                          S.G);
                EXPECT_TRUE(SameBits(estAt.data(), estDirect.data(), GQ));
                EXPECT_TRUE(SameBits(varAt.data(), varDirect.data(), GQ));
            }
        }
}

// The window score on threads (its tables and the points' biases) has the
// bits of MSE, its one-thread form, in both forms and with damaged inputs.
TEST(BandwidthSearch, WindowScoreOnThreadsGivesTheBitsOfMSE)
{
    const int S = 5, T = 2;
    for (bool damage : {false, true})
        for (bool residualForm : {true, false}) {
            SCOPED_TRACE(::testing::Message()
                         << (damage ? "damaged" : "clean")
                         << (residualForm ? ", residual form" : ", own residuals"));
            const Smoothing sm = MakeSmoothing(900, 40, damage);
            const std::size_t GQ = static_cast<std::size_t>(sm.G) * sm.q;
            // The centre bandwidths are set independently of the window rows. Link 0's rows are
            // 0.2, 0.27, 0.34, 0.41 and 0.48, with 0.35 not among them, and link 1's 0.2 lies
            // below its smallest row, 0.21.
            std::vector<double> hwin, hc = {0.35, 0.2};
            for (int k = 0; k < sm.q; ++k)
                for (int i = 0; i < S; ++i) hwin.push_back(0.2 + 0.07 * i + 0.01 * k);
            // The self-contained form forms r = y - yhat from y, X, W, c, ghat: here
            // y = W .* ghat + r with no linear part, so it forms the same r.
            std::vector<double> y(sm.n);
            // Adding and later subtracting W .* ghat can round the last bits of r, so the two
            // forms need not agree with each other exactly. Each is compared only with a reference
            // made in its own form.
            for (int j = 0; j < sm.n; ++j) y[j] = sm.r[j];
            for (int k = 0; k < sm.q; ++k)
                for (int j = 0; j < sm.n; ++j) y[j] += sm.W[j + k * sm.n] * sm.ghat[j + k * sm.n];
            std::vector<double> crit1(sm.q), est1(GQ), var1(GQ);
            const std::vector<double> c(static_cast<std::size_t>(sm.q), 0.0);
            // The two MSE overloads differ in their arguments: the residual form takes r after W
            // and null for y and c, while the other takes y and c and has no r argument.
            if (residualForm)
                MSE(crit1.data(), est1.data(), var1.data(), hwin.data(), S, T, hc.data(), nullptr,
                    nullptr, nullptr, sm.W.data(), sm.r.data(), sm.n, 0, 0, sm.q, sm.U.data(),
                    nullptr, sm.ghat.data(), 0, sm.grid.data(), sm.G, nullptr, 0);
            else
                MSE(crit1.data(), est1.data(), var1.data(), hwin.data(), S, T, hc.data(), y.data(),
                    nullptr, nullptr, sm.W.data(), sm.n, 0, 0, sm.q, sm.U.data(), c.data(),
                    sm.ghat.data(), 0, sm.grid.data(), sm.G, nullptr, 0);
            for (int t : {1, 2, 3, 8}) {
                SCOPED_TRACE(::testing::Message() << t << " threads");
                Parallel par = Threads(t);
                par.interrupted = [] { return false; };
                std::vector<double> crit(sm.q, 9.0), est(GQ, 9.0), var(GQ, 9.0);
                // y and c are passed in both cases; a null r in LinkFit is what asks for the
                // residuals to be formed from them.
                ScoreWindow(crit.data(), est.data(), var.data(),
                            ModelView{y.data(), nullptr, nullptr, sm.W.data(), nullptr, sm.n, 0, 0,
                                      sm.q, 0},
                            LinkFit{sm.U.data(), c.data(), sm.ghat.data(),
                                    residualForm ? sm.r.data() : nullptr},
                            KernelPoints{sm.grid.data(), sm.G, hc.data()},
                            BiasWindow{hwin.data(), S, T}, par);
                EXPECT_TRUE(SameBits(crit.data(), crit1.data(), crit1.size()));
                EXPECT_TRUE(SameBits(est.data(), est1.data(), GQ));
                EXPECT_TRUE(SameBits(var.data(), var1.data(), GQ));
            }
        }
}

// ---- Drivers ----

struct KavrelRun {
    std::vector<double> theta, c, est, cp, bias, var;
    double sigma2 = 0.0, K = 0.0;
    // The lengths come from the left operand, so both runs must have the same sizes. The run
    // lambda below guarantees this by sizing each vector from the same constants.
    bool operator==(const KavrelRun& o) const
    {
        return SameBits(theta.data(), o.theta.data(), theta.size()) &&
               SameBits(c.data(), o.c.data(), c.size()) &&
               SameBits(est.data(), o.est.data(), est.size()) &&
               SameBits(cp.data(), o.cp.data(), cp.size()) &&
               SameBits(bias.data(), o.bias.data(), bias.size()) &&
               SameBits(var.data(), o.var.data(), var.size()) && SameBits(sigma2, o.sigma2) &&
               SameBits(K, o.K);
    }
};

TEST(KernelThreads, KavrelGivesTheOneThreadBits)
{
    const int n = 700, p = 2, d = 1, q = 2, m = 4, K = 3, G = 25, J = 12, J1 = 2, J2 = 2, T = 2;
    const std::vector<int> cand = {2, 3};
    const std::vector<double> data = KavrelData(n, p, d, q, 0.1, 4242.0);
    const std::vector<double> theta0 = {1.0, 0.4, 1.0, 0.9}, f = {1.0, 1.2};
    std::vector<double> grid, R;
    for (int k = 0; k < q; ++k)
        for (int i = 0; i < G; ++i) grid.push_back(-0.9 + 1.8 * i / (G - 1));
    for (int k = 0; k < q; ++k)
        for (int j = 0; j < J; ++j) R.push_back(0.2 + 0.1 * j);
    // With a null par this calls plvcsim, which takes no thread settings; otherwise it passes the
    // same inputs to Estimate together with par. The two argument lists must be changed together,
    // or the comparison would be between different problems.
    auto run = [&](double selectH, const Parallel* par) {
        KavrelRun o;
        o.theta.resize(p * q);
        // Each link needs room for d linear coefficients and m spline coefficients plus one per
        // interior knot. The 3 is both K and the largest candidate in cand, giving 2 * (1 + 4 + 3)
        // = 16 entries.
        o.c.resize(q * (d + m + 3));
        o.est.resize(G * q);
        o.cp.resize(36);
        o.bias.resize(G * q);
        o.var.resize(G * q);
        if (par == nullptr)
            o.K = plvcsim(o.theta.data(), o.c.data(), o.est.data(), o.cp.data(), o.bias.data(),
                          o.var.data(), &o.sigma2, data.data(), theta0.data(), n, p, d, q, m, K,
                          f.data(), grid.data(), G, R.data(), J, J1, J2, T, cand.data(), 2, 1.0,
                          selectH, 1e-6, 30);
        else {
            KavrelExtras extras;
            extras.par = *par;
            o.K = Estimate(KavrelResults{o.theta.data(), o.c.data(), o.est.data(), o.cp.data(),
                                         o.bias.data(), o.var.data(), &o.sigma2},
                           KavrelInputs{data.data(), theta0.data(), n, p, d, q, m,
                                        FitSettings{K, 1e-6, 30, cand.data(), 2, true},
                                        BandwidthSettings{f.data(), R.data(), J, J1, J2, T},
                                        selectH != 0.0, grid.data(), G},
                           extras);
        }
        return o;
    };
    // Runs once without and once with the bandwidth search. A count of 1 also goes through
    // Estimate, so that case compares the two entry points with threading out of the picture.
    for (double selectH : {0.0, 1.0}) {
        const KavrelRun ref = run(selectH, nullptr);
        for (int t : kThreadCounts) {
            const Parallel par = Threads(t);
            EXPECT_TRUE(run(selectH, &par) == ref) << t << " threads, search " << selectH;
        }
    }
}

// Runs the test statistic and its bootstrap with given bandwidths and with searched ones. Matching
// boot arrays show that a replicate's values do not depend on how the work was divided among
// threads.
TEST(KernelThreads, ZelmorGivesTheOneThreadBits)
{
    const int n = 500, p = 2, d = 1, q = 2, m = 4, K = 3, J = 10, J1 = 1, J2 = 1, T = 1, B = 3;
    const std::vector<int> cand = {2, 3};
    const std::vector<double> data = KavrelData(n, p, d, q, 0.1, 777.0);
    const std::vector<double> theta0 = {1.0, 0.4, 1.0, 0.9};
    std::vector<double> R;
    for (int k = 0; k < q; ++k)
        for (int j = 0; j < J; ++j) R.push_back(0.2 + 0.1 * j);
    for (double selectH : {0.0, 1.0}) {
        // This argument fills the slot that carries the factors f in the search test, so the
        // search gets neutral factors of 1.0, while the run without a search gets 0.3 and 0.35.
        const std::vector<double> hin =
            selectH != 0.0 ? std::vector<double>{1.0, 1.0} : std::vector<double>{0.3, 0.35};
        double res1[2], bres1[2];
        // Two values per bootstrap replicate, 6 for B = 3.
        std::vector<double> boot1(2 * B);
        TestNonParam(res1, data.data(), theta0.data(), n, p, d, q, m, K, hin.data(), R.data(), J,
                     J1, J2, T, cand.data(), 2, 0.0, selectH, 1.0, 1, 1e-6, 30);
        TestNonParamBootstrap(bres1, boot1.data(), data.data(), theta0.data(), n, p, d, q, m, K,
                              hin.data(), R.data(), J, J1, J2, T, cand.data(), 2, 0.0, selectH, 2.0,
                              1, B, 0, nullptr, 1.0, 1e-6, 30);
        for (int t : kThreadCounts) {
            SCOPED_TRACE(::testing::Message() << t << " threads, search " << selectH);
            ZelmorExtras extras;
            extras.par = Threads(t);
            double res[2], bres[2];
            std::vector<double> boot(2 * B);
            TestStatistic(ZelmorResults{res},
                          ZelmorInputs{data.data(), theta0.data(), n, p, d, q, m,
                                       FitSettings{K, 1e-6, 30, cand.data(), 2, false},
                                       BandwidthSettings{hin.data(), R.data(), J, J1, J2, T},
                                       selectH != 0.0, 1.0, 1},
                          extras);
            BootstrapTest(ZelmorResults{bres, boot.data()},
                          ZelmorInputs{data.data(), theta0.data(), n, p, d, q, m,
                                       FitSettings{K, 1e-6, 30, cand.data(), 2, false},
                                       BandwidthSettings{hin.data(), R.data(), J, J1, J2, T},
                                       selectH != 0.0, 2.0, 1},
                          ZelmorBootstrap{B, false, nullptr, 1.0}, extras);
            EXPECT_TRUE(SameBits(res, res1, 2));
            EXPECT_TRUE(SameBits(bres, bres1, 2));
            EXPECT_TRUE(SameBits(boot.data(), boot1.data(), boot1.size()));
        }
    }
}

} // namespace
