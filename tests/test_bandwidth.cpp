// Tests of bandwidth selection: bias, both forms of MSE and bandwidthselect, fixbandwidth.
#include "engine/engine.h"
#include "tests/test_support.h"
#include "toolkit/toolkit.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

// ---- bias ----

TEST(Bias, NoPolynomialTermsGiveZero)
{
    // The NaN in est would spread into a result fitted from it, so getting exactly 0.0 shows that
    // T = 0 returns without using the estimates.
    const double est[] = {1.0, std::nan(""), 3.0}, hs[] = {0.1, 0.2, 0.3};
    EXPECT_TRUE(SameBits(bias(est, hs, 3, 0.2, 0), 0.0));
}

TEST(Bias, RecoversPolynomialWithoutLinearTerm)
{
    struct Case {
        const char* name;
        std::vector<double> hs;
        std::vector<double> b; // b_0, b_1 (h^2), b_2 (h^3), ...
        double h0;
        bool refusedInverse; // the plain triangular inverse of the design refuses
    };
    const Case cases[] = {
        {"T = 1, three bandwidths", {0.5, 1.0, 1.5}, {2.0, -0.75}, 1.0, false},
        {"T = 2, exactly determined", {0.6, 0.9, 1.3}, {0.5, 1.5, -0.4}, 0.9, false},
        {"T = 2, six bandwidths", {0.4, 0.6, 0.8, 1.0, 1.2, 1.4}, {-1.0, 0.3, 0.8}, 0.8, false},
        {"T = 3, seven bandwidths",
         {0.5, 0.7, 0.9, 1.1, 1.3, 1.5, 1.7},
         {1, 2, -1, 0.25},
         1.1,
         false},
        {"T = 2, tiny bandwidths", {0.01, 0.02, 0.03, 0.04, 0.05}, {1.0, 50.0, -300.0}, 0.03, true},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        // b holds the constant as well as the T bias terms, hence the minus one. A case needs S >=
        // T + 1 bandwidths for the fit to be determined.
        const int S = static_cast<int>(tc.hs.size()), T = static_cast<int>(tc.b.size()) - 1;
        std::vector<double> est(S), design(static_cast<size_t>(S) * (T + 1));
        for (int i = 0; i < S; ++i) {
            // Summed in long double so that the rounding of the test data stays well below the
            // tolerance checked at the end.
            long double value = tc.b[0];
            for (int t = 1; t <= T; ++t) value += tc.b[t] * std::pow((long double)tc.hs[i], t + 1);
            est[i] = static_cast<double>(value);
            design[i] = 1.0;
            // The design is stored by columns: column 0 is all ones and column t holds h^(t+1), so
            // there is no column for h itself.
            for (int t = 1; t <= T; ++t) design[i + t * S] = std::pow(tc.hs[i], t + 1.0);
        }
        // Which branch of the least-squares solve the case exercises.
        std::vector<double> Q(design.size()), R((T + 1) * (T + 1)), Rinv(R.size());
        QRDecompN(Q.data(), R.data(), design.data(), S, T + 1);
        // A return of 1 means the inverse was formed, 0 that it was refused. With bandwidths of
        // 0.01 to 0.05 the h^3 column is at most 1.25e-4 beside a column of ones, which is the
        // case marked as refused.
        EXPECT_EQ(UpTriangularInv(Rinv.data(), T + 1, R.data()), tc.refusedInverse ? 0 : 1);

        // The sum starts at t = 1: the constant b_0 is the estimate's limit at zero bandwidth and
        // is no part of the bias.
        long double expected = 0;
        for (int t = 1; t <= T; ++t) expected += tc.b[t] * std::pow((long double)tc.h0, t + 1);
        const double got = bias(est.data(), tc.hs.data(), S, tc.h0, T);
        // The tolerance is relative for large values and absolute near zero, because of the added
        // 1.
        EXPECT_NEAR(got, static_cast<double>(expected), 1e-9 * (1.0 + std::fabs((double)expected)));
    }
}

// ---- a fitted model to select bandwidths for ----

struct Fit {
    // Matrices are stored by columns with n rows: Z has p columns, X has d, and W, U and ghat have
    // one per link, q in all. Entry (i, k) is therefore at i + k * n.
    int n, d, p, q, m, K;
    std::vector<double> y, Z, X, W, U, c, ghat, r, theta, tau;
};

// Residuals r_i = y_i - sum_k W_ik (X_i' beta_k + ghat_ik), formed in the layout's order.
static Fit MakeFit(int n, int q, std::uint64_t seed)
{
    // All data come from this one stream, so the order of the draws below is part of the fixture:
    // moving or adding a draw changes everything drawn after it, even with the same seed.
    SplitMix64 rng{seed};
    const int d = 2, p = 2;
    Fit f{n, d, p, q, 4, 3, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};
    const size_t N = n;
    f.y.resize(N);
    f.Z.resize(N * p);
    f.X.resize(N * d);
    f.W.resize(N * q);
    f.U.resize(N * q);
    f.ghat.resize(N * q);
    // Each link owns d + m + K consecutive coefficients, here 2 + 4 + 3 = 9, so two links take 18.
    f.c.resize(static_cast<size_t>(q) * (d + f.m + f.K));
    f.theta.assign(static_cast<size_t>(p) * q, 0.5);
    f.tau = {0.25, 0.5, 0.75};
    for (double& z : f.Z) z = rng.Uniform();
    for (double& x : f.X) x = rng.Between(-1, 1);
    for (double& c : f.c) c = rng.Between(-1, 1);
    for (int k = 0; k < q; ++k)
        for (int i = 0; i < n; ++i) {
            // The range widens with the link, from -1 to 1 for link 0 and from -1 to 2 for link 1,
            // so the links get different spreads and a mix-up of their columns changes the
            // numbers.
            const double u = rng.Between(-1.0, 1.0 + k);
            f.U[i + k * N] = u;
            // Link 0 has constant weight 1, like an intercept. The others stay between 0.5 and
            // 1.5, away from zero.
            f.W[i + k * N] = k == 0 ? 1.0 : rng.Between(0.5, 1.5);
            f.ghat[i + k * N] = std::sin(3.0 * u) + 0.5 * u * u;
        }
    // Fills y and r together, with noise between -0.15 and 0.15 from the same stream. The order of
    // summation matters: tests below compare results from r with results from y, X, W, c and ghat
    // bit for bit.
    SimulateResponses(&f.y, &f.r, f.X, f.W, f.c, f.ghat, n, d, q,
                      [&] { return 0.3 * (rng.Uniform() - 0.5); });
    return f;
}

// G evaluation points per link, spread over the middle of each index.
static std::vector<double> MakeGrid(const Fit& f, int G)
{
    std::vector<double> grid(static_cast<size_t>(G) * f.q);
    // The points are midpoints of G equal cells on -0.5 to 0.5 + k. With G = 7, link 0 runs from
    // about -0.429 to 0.429 and link 1 from about -0.357 to 1.357, inside the range of the
    // simulated indices.
    for (int k = 0; k < f.q; ++k)
        for (int i = 0; i < G; ++i) grid[i + k * G] = -0.5 + (1.0 + k) * (i + 0.5) / G;
    return grid;
}

// ---- MSE ----

struct MseOut {
    // crit has one value per link; est and var have G per link, stored link after link.
    std::vector<double> crit, est, var;
};

// Runs one of the two overloads of MSE on the same model. hwin is S by q, stored by columns, and
// hc has one centre bandwidth per link.
static MseOut RunMse(const Fit& f, const std::vector<double>& hwin, int S, int T,
                     const std::vector<double>& hc, const std::vector<double>& grid, int G,
                     bool selfContained)
{
    // The outputs start at 99 so that an entry left unwritten shows up in the comparisons.
    MseOut o{std::vector<double>(f.q, 99.0), std::vector<double>(G * f.q, 99.0),
             std::vector<double>(G * f.q, 99.0)};
    // The self-contained form gets y, X and c and no residuals. The other gets r, with null
    // pointers in place of those three. The argument lists differ in length, and that selects the
    // overload.
    if (selfContained)
        MSE(o.crit.data(), o.est.data(), o.var.data(), hwin.data(), S, T, hc.data(), f.y.data(),
            nullptr, f.X.data(), f.W.data(), f.n, f.p, f.d, f.q, f.U.data(), f.c.data(),
            f.ghat.data(), f.m, grid.data(), G, nullptr, f.K);
    else
        MSE(o.crit.data(), o.est.data(), o.var.data(), hwin.data(), S, T, hc.data(), nullptr,
            nullptr, nullptr, f.W.data(), f.r.data(), f.n, f.p, f.d, f.q, f.U.data(), nullptr,
            f.ghat.data(), f.m, grid.data(), G, nullptr, f.K);
    return o;
}

// Kernel estimates at the grid from the residual form, with one bandwidth per link in h. The tests
// use it to rebuild what MSE should have computed for a single window row.
static std::vector<double> Smooth(const Fit& f, const std::vector<double>& h,
                                  const std::vector<double>& grid, int G)
{
    std::vector<double> out(static_cast<size_t>(G) * f.q);
    Est_Kernel(out.data(), nullptr, nullptr, nullptr, f.W.data(), f.r.data(), f.U.data(), nullptr,
               f.n, f.p, f.d, f.q, h.data(), f.ghat.data(), grid.data(), G);
    return out;
}

class MseTest : public ::testing::Test {
  protected:
    // Members are initialised in the order declared, so G and f must stay above grid, which is
    // built from them.
    const int S = 4, G = 7;
    Fit f = MakeFit(60, 2, 31);
    std::vector<double> grid = MakeGrid(f, G);
    // window bandwidths, column k for link k, and the centre bandwidths (row 1)
    std::vector<double> hwin = {0.30, 0.36, 0.43, 0.52, 0.45, 0.55, 0.65, 0.8};
    // These repeat hwin[1] and hwin[1 + S]. Change them together with the window if the centre is
    // to stay one of its rows.
    std::vector<double> hc = {0.36, 0.55};

    // Picks one bandwidth per link, for exactly two links: Row(3) is {0.52, 0.8}.
    std::vector<double> Row(int i) const { return {hwin[i], hwin[i + S]}; }
};

// With T = 0 the squared bias drops out. The test also fixes which bandwidths the outputs belong
// to: var is taken at the centre bandwidths hc, est at the last window row.
TEST_F(MseTest, WithoutBiasTermsTheCriterionIsTheSummedVariance)
{
    const MseOut o = RunMse(f, hwin, S, 0, hc, grid, G, false);
    std::vector<double> var(G * f.q);
    variance3(var.data(), nullptr, nullptr, nullptr, f.W.data(), f.r.data(), f.U.data(), nullptr,
              f.n, f.p, f.d, f.q, hc.data(), nullptr, grid.data(), G);
    const std::vector<double> lastRow = Smooth(f, Row(S - 1), grid, G);
    for (int k = 0; k < f.q; ++k) {
        double sum = 0.0;
        // Added in grid order, since a different order could round differently and fail the
        // bitwise comparison below.
        for (int j = 0; j < G; ++j) sum += std::fabs(var[j + k * G]);
        EXPECT_TRUE(SameBits(o.crit[k], sum)) << k;
    }
    for (size_t i = 0; i < var.size(); ++i) {
        EXPECT_TRUE(SameBits(o.var[i], var[i])) << i;
        EXPECT_TRUE(SameBits(o.est[i], lastRow[i])) << i;
    }
}

// Each link must use its own column of the window both for the smoothing and for the regression on
// h^2, as the two columns hold different bandwidths.
TEST_F(MseTest, CriterionIsSquaredBiasPlusVarianceWithEachLinksOwnWindow)
{
    // T = 1: the bias is the slope of the least-squares line of the estimates on h^2,
    // times hc^2; formed here in closed form from the estimates at each window row.
    const MseOut o = RunMse(f, hwin, S, 1, hc, grid, G, false);
    std::vector<std::vector<double>> rows;
    for (int i = 0; i < S; ++i) rows.push_back(Smooth(f, Row(i), grid, G));
    for (int k = 0; k < f.q; ++k) {
        long double crit = 0;
        for (int j = 0; j < G; ++j) {
            long double zbar = 0, ebar = 0;
            for (int i = 0; i < S; ++i) {
                // For link 0 the squares are 0.09, 0.1296, 0.1849 and 0.2704, with mean 0.168725.
                zbar += (long double)hwin[i + k * S] * hwin[i + k * S] / S;
                ebar += (long double)rows[i][j + k * G] / S;
            }
            long double sxy = 0, sxx = 0;
            for (int i = 0; i < S; ++i) {
                const long double z = (long double)hwin[i + k * S] * hwin[i + k * S] - zbar;
                sxy += z * (rows[i][j + k * G] - ebar);
                sxx += z * z;
            }
            // Slope times squared centre bandwidth; for link 0 the factor hc^2 is 0.1296. The
            // intercept of the line is not needed.
            const long double B = sxy / sxx * hc[k] * hc[k];
            // The variance is taken from MSE's own output, so this test checks the bias part and
            // the way the two are combined.
            crit += B * B + std::fabs(o.var[j + k * G]);
        }
        EXPECT_NEAR(o.crit[k], (double)crit, 1e-9 * (double)crit) << k;
    }
}

// T = 0 covers the path without a bias fit and T = 2 the path with one, for which the four window
// rows leave one degree of freedom.
TEST_F(MseTest, BothFormsAgreeBitForBit)
{
    for (int T : {0, 2}) {
        const MseOut a = RunMse(f, hwin, S, T, hc, grid, G, false);
        const MseOut b = RunMse(f, hwin, S, T, hc, grid, G, true);
        for (int k = 0; k < f.q; ++k) EXPECT_TRUE(SameBits(a.crit[k], b.crit[k])) << T;
        for (size_t i = 0; i < a.est.size(); ++i) {
            EXPECT_TRUE(SameBits(a.est[i], b.est[i])) << T;
            EXPECT_TRUE(SameBits(a.var[i], b.var[i])) << T;
        }
    }
}

// ---- bandwidthselect ----

struct Search {
    // R is a table of J candidates per link, stored by columns. A window has J1 rows before its
    // centre and J2 after it; T is the number of bias terms and f holds one scale factor per link.
    int J, J1, J2, T;
    std::vector<double> R, f;
};

// h and pos have one entry per link: the chosen bandwidth and the window position it came from.
// est and var have one entry per grid point and link.
struct Choice {
    std::vector<double> h, est, var;
    std::vector<int> pos;
};

// Residual form: the caller supplies r and the grid, so est and var need G entries per link.
static Choice SelectResidual(const Fit& f, const Search& s, const std::vector<double>& grid, int G,
                             const std::vector<double>& r)
{
    Choice c{std::vector<double>(f.q, 99.0), std::vector<double>(G * f.q, 99.0),
             std::vector<double>(G * f.q, 99.0), std::vector<int>(f.q, 99)};
    bandwidthselect(c.h.data(), c.pos.data(), c.est.data(), c.var.data(), s.R.data(), s.J, s.J1,
                    s.J2, s.T, nullptr, nullptr, nullptr, f.W.data(), r.data(), f.n, f.p, f.d, f.q,
                    f.U.data(), nullptr, f.ghat.data(), f.m, grid.data(), G, s.f.data(), nullptr,
                    f.K);
    return c;
}

// Self-contained form: no grid is passed and it scores at 100 points of its own per link. The est
// and var buffers must therefore hold 100 * q values.
static Choice SelectSelf(const Fit& f, const Search& s)
{
    const int G = 100;
    Choice c{std::vector<double>(f.q, 99.0), std::vector<double>(G * f.q, 99.0),
             std::vector<double>(G * f.q, 99.0), std::vector<int>(f.q, 99)};
    bandwidthselect(c.h.data(), c.pos.data(), c.est.data(), c.var.data(), s.R.data(), s.J, s.J1,
                    s.J2, s.T, f.y.data(), nullptr, f.X.data(), f.W.data(), f.n, f.p, f.d, f.q,
                    nullptr, f.c.data(), f.ghat.data(), f.m, f.U.data(), s.f.data(), nullptr, f.K);
    return c;
}

// Rule-of-thumb scale of link k.
static double Scale(const Fit& f, const Search& s, int k)
{
    // The grouping is deliberate for the tests: 1.06 * f is formed first and then multiplied by
    // the deviation, because the products are compared bit for bit.
    return Std(f.U.data() + static_cast<size_t>(k) * f.n, f.n, 1) * (1.06 * s.f[k]);
}

class BandwidthSelectTest : public ::testing::Test {
  protected:
    const int G = 10;
    Fit f = MakeFit(60, 2, 41);
    std::vector<double> grid = MakeGrid(f, G);

    // Builds evenly spaced candidates for exactly two links, with factors 1.0 and 0.8. For J = 12
    // link 0 runs from 0.15 to 1.47 and link 1 from 0.2 to 1.3, before scaling.
    Search Ladder(int J, int J1, int J2, int T) const
    {
        Search s{J, J1, J2, T, std::vector<double>(static_cast<size_t>(J) * 2), {1.0, 0.8}};
        for (int j = 0; j < J; ++j) {
            s.R[j] = 0.15 + 0.12 * j;
            s.R[j + J] = 0.2 + 0.1 * j;
        }
        return s;
    }
};

// Repeats the search with one MSE call per window position and picks the minimum by hand, so the
// selection must agree with MSE in criteria, position, bandwidth and leftover outputs.
TEST_F(BandwidthSelectTest, ChoosesFirstStrictMinimumOfTheWindowCriteria)
{
    for (int T : {1, 2}) {
        SCOPED_TRACE(T);
        const Search s = Ladder(12, 2, 2, T);
        // Here S = 5 and nw = 12 - 5 = 7: positions 0 to 6, with centres in rows 2 to 8.
        const int S = s.J1 + s.J2 + 1, nw = s.J - S;
        const Choice got = SelectResidual(f, s, grid, G, f.r);

        // Score every position directly: window rows i .. i+S-1, centre row J1 + i.
        std::vector<double> H(s.R.size());
        // The table is scaled before the windows are cut, so the centre bandwidth has the same
        // bits as its row in the window.
        for (int k = 0; k < f.q; ++k)
            for (int j = 0; j < s.J; ++j) H[j + k * s.J] = s.R[j + k * s.J] * Scale(f, s, k);
        std::vector<double> crit(static_cast<size_t>(nw) * f.q);
        MseOut last;
        for (int i = 0; i < nw; ++i) {
            std::vector<double> hwin(static_cast<size_t>(S) * f.q), hc(f.q);
            for (int k = 0; k < f.q; ++k) {
                for (int j = 0; j < S; ++j) hwin[j + k * S] = H[i + j + k * s.J];
                hc[k] = H[s.J1 + i + k * s.J];
            }
            // last is overwritten at each position and read after the loop, where it holds the run
            // at position nw - 1 and not the run at the winner.
            last = RunMse(f, hwin, S, T, hc, grid, G, false);
            for (int k = 0; k < f.q; ++k) crit[i + k * nw] = last.crit[k];
        }
        for (int k = 0; k < f.q; ++k) {
            int best = 0;
            // The strict comparison keeps the earlier position on a tie, and each link is
            // minimised on its own.
            for (int i = 1; i < nw; ++i)
                if (crit[i + k * nw] < crit[best + k * nw]) best = i;
            EXPECT_EQ(got.pos[k], best) << "link " << k;
            EXPECT_TRUE(SameBits(got.h[k], H[s.J1 + best + k * s.J])) << "link " << k;
        }
        for (size_t i = 0; i < got.var.size(); ++i) {
            EXPECT_TRUE(SameBits(got.var[i], last.var[i])); // variances of the last position
            EXPECT_TRUE(SameBits(got.est[i], last.est[i]));
        }
    }
}

TEST_F(BandwidthSelectTest, TiesGoToTheLowestPosition)
{
    // Zero residuals and no bias terms: every criterion is 0.
    const Search flat = Ladder(9, 1, 2, 0);
    // S = 4 and nw = 5 here, so five positions tie at 0 and the first must win.
    const Choice zero = SelectResidual(f, flat, grid, G, std::vector<double>(f.n, 0.0));
    for (int k = 0; k < f.q; ++k) {
        EXPECT_EQ(zero.pos[k], 0);
        EXPECT_TRUE(SameBits(zero.h[k], flat.R[flat.J1 + k * flat.J] * Scale(f, flat, k)));
    }

    // A grid alternating between two values: positions 0, 2, 4 share one window and
    // positions 1, 3 the other, so the winner is position 0 or 1, never a later copy.
    Search alt = Ladder(9, 1, 2, 1);
    // Each window of four rows holds both values twice, so the two kinds of position differ in row
    // order and centre: link 0 has centre 0.9 at position 0 and 0.5 at position 1.
    for (int j = 0; j < alt.J; ++j) {
        alt.R[j] = j % 2 == 0 ? 0.5 : 0.9;
        alt.R[j + alt.J] = j % 2 == 0 ? 1.1 : 0.6;
    }
    const Choice got = SelectResidual(f, alt, grid, G, f.r);
    const int S = alt.J1 + alt.J2 + 1;
    std::vector<double> c0, c1;
    for (int i = 0; i < 2; ++i) {
        std::vector<double> hwin(static_cast<size_t>(S) * f.q), hc(f.q);
        for (int k = 0; k < f.q; ++k) {
            const double sk = Scale(f, alt, k);
            for (int j = 0; j < S; ++j) hwin[j + k * S] = alt.R[i + j + k * alt.J] * sk;
            hc[k] = alt.R[alt.J1 + i + k * alt.J] * sk;
        }
        (i == 0 ? c0 : c1) = RunMse(f, hwin, S, alt.T, hc, grid, G, false).crit;
    }
    for (int k = 0; k < f.q; ++k) {
        // Were the two criteria equal, position 0 would win whatever the search did with position
        // 1, and the check below would say little.
        ASSERT_NE(c0[k], c1[k]);
        EXPECT_EQ(got.pos[k], c1[k] < c0[k] ? 1 : 0) << "link " << k;
    }
}

TEST_F(BandwidthSelectTest, SingleWindowPositionReturnsCentreRow)
{
    const Search s = Ladder(5, 1, 2, 2); // S = 4, nw = 1
    // With one position there is nothing to compare, so both forms must return row J1 = 1 scaled,
    // although they score on different grids.
    for (int form = 0; form < 2; ++form) {
        const Choice got = form == 0 ? SelectResidual(f, s, grid, G, f.r) : SelectSelf(f, s);
        for (int k = 0; k < f.q; ++k) {
            EXPECT_EQ(got.pos[k], 0);
            EXPECT_TRUE(SameBits(got.h[k], s.R[s.J1 + k * s.J] * Scale(f, s, k)));
        }
    }
}

TEST_F(BandwidthSelectTest, EachLinkDependsOnlyOnItsOwnColumns)
{
    const Search s = Ladder(10, 2, 1, 1);
    const Choice both = SelectResidual(f, s, grid, G, f.r);

    // Change everything that belongs to link 1: link 0's choice stays, bit for bit.
    Fit g = f;
    Search t = s;
    std::vector<double> grid2 = grid;
    // Entry i of link 1 lies at i + N in U, W and ghat, so the loop below leaves column 0 as it
    // was.
    const size_t N = f.n;
    for (size_t i = 0; i < N; ++i) {
        g.U[i + N] = 0.5 * f.U[i + N] + 0.1;
        // Maps the range 0.5 to 1.5 onto itself, so the weights change but stay away from zero.
        g.W[i + N] = 2.0 - f.W[i + N];
        g.ghat[i + N] = -f.ghat[i + N];
    }
    for (int j = 0; j < t.J; ++j) t.R[j + t.J] = 0.3 + 0.2 * j;
    t.f[1] = 1.7;
    for (int i = 0; i < G; ++i) grid2[i + G] = 0.05 * i;
    // The old residuals are passed on purpose. They depend on both links, and recomputing them
    // from the changed columns would alter link 0's input too.
    const Choice changed = SelectResidual(g, t, grid2, G, f.r);
    EXPECT_EQ(changed.pos[0], both.pos[0]);
    EXPECT_TRUE(SameBits(changed.h[0], both.h[0]));

    // Link 1 alone, with the same residuals, makes the same choice as within the pair.
    Fit solo = f;
    // Only the inputs the residual form reads are cut down to link 1. y, X and c keep their
    // two-link contents, which is harmless because that form is passed null for them.
    solo.q = 1;
    solo.U.assign(f.U.begin() + N, f.U.end());
    solo.W.assign(f.W.begin() + N, f.W.end());
    solo.ghat.assign(f.ghat.begin() + N, f.ghat.end());
    // The second half of R and the second factor become the only column, so what was link 1 is now
    // link 0.
    Search one{s.J, s.J1, s.J2, s.T, std::vector<double>(s.R.begin() + s.J, s.R.end()), {s.f[1]}};
    const std::vector<double> gridOne(grid.begin() + G, grid.end());
    const Choice alone = SelectResidual(solo, one, gridOne, G, f.r);
    EXPECT_EQ(alone.pos[0], both.pos[1]);
    EXPECT_TRUE(SameBits(alone.h[0], both.h[1]));
}

TEST_F(BandwidthSelectTest, SelfContainedFormScoresAtHundredQuantilesWhateverN)
{
    // With n = 60, a grid size taken from or capped by n would differ from 100 and fail the
    // comparison.
    ASSERT_LT(f.n, 100);
    std::vector<double> levels(100), qgrid(100 * f.q);
    // The levels run from 100/300, one third, to 199/300, about 0.663, in steps of 1/300: the
    // middle third of each link's index.
    for (int i = 0; i < 100; ++i) levels[i] = (i + 100.0) / 300.0;
    for (int k = 0; k < f.q; ++k)
        SampleQuantile(qgrid.data() + 100 * k, 100, f.U.data() + static_cast<size_t>(k) * f.n, f.n,
                       levels.data());
    for (int T : {0, 2}) {
        const Search s = Ladder(9, 2, 1, T);
        // Given these quantiles as its grid, the residual form must reproduce the self-contained
        // one in every output, which pins both the number of points and their levels.
        const Choice a = SelectResidual(f, s, qgrid, 100, f.r);
        const Choice b = SelectSelf(f, s);
        for (int k = 0; k < f.q; ++k) {
            EXPECT_EQ(a.pos[k], b.pos[k]);
            EXPECT_TRUE(SameBits(a.h[k], b.h[k]));
        }
        for (size_t i = 0; i < a.est.size(); ++i) {
            EXPECT_TRUE(SameBits(a.est[i], b.est[i]));
            EXPECT_TRUE(SameBits(a.var[i], b.var[i]));
        }
    }
}

TEST_F(BandwidthSelectTest, NoLinksOrNoCompleteWindow)
{
    const Search s = Ladder(6, 2, 2, 1);
    // q = 0 writes nothing, in either form.
    double h = 99.0, est = 99.0, var = 99.0;
    // One element per output is enough because q = 0 must not write at all; the 99s are checked
    // after both forms have run.
    int pos = 99;
    bandwidthselect(&h, &pos, &est, &var, s.R.data(), s.J, s.J1, s.J2, s.T, nullptr, nullptr,
                    nullptr, f.W.data(), f.r.data(), f.n, f.p, f.d, 0, f.U.data(), nullptr,
                    f.ghat.data(), f.m, grid.data(), G, s.f.data(), nullptr, f.K);
    bandwidthselect(&h, &pos, &est, &var, s.R.data(), s.J, s.J1, s.J2, s.T, f.y.data(), nullptr,
                    f.X.data(), f.W.data(), f.n, f.p, f.d, 0, nullptr, f.c.data(), f.ghat.data(),
                    f.m, f.U.data(), s.f.data(), nullptr, f.K);
    EXPECT_EQ(h, 99.0);
    EXPECT_EQ(pos, 99);
    EXPECT_EQ(est, 99.0);
    EXPECT_EQ(var, 99.0);

    // J <= J1 + J2 + 1 (here J = 5 = S, and negative extents): no bandwidth is chosen.
    for (const Search& bad : {Ladder(5, 2, 2, 1), Ladder(6, -1, 2, 1), Ladder(6, 2, -1, 1)}) {
        // The negative extents leave S = 2 or S = 4, below J = 6, so they are refused for their
        // sign and not for lack of rows.
        for (int form = 0; form < 2; ++form) {
            const Choice c = form == 0 ? SelectResidual(f, bad, grid, G, f.r) : SelectSelf(f, bad);
            for (int k = 0; k < f.q; ++k) {
                // Failure is reported in the outputs: h becomes NaN and pos becomes -1 for each
                // link, while est and var are left untouched.
                EXPECT_TRUE(std::isnan(c.h[k]));
                EXPECT_EQ(c.pos[k], -1);
            }
            for (double e : c.est) EXPECT_EQ(e, 99.0);
            for (double v : c.var) EXPECT_EQ(v, 99.0);
        }
    }
}

// ---- fixbandwidth ----

TEST(FixBandwidth, RuleOfThumbFromPopulationStandardDeviation)
{
    const Fit f = MakeFit(50, 3, 51);
    const std::vector<double> ones = {1.0, 1.0, 1.0}, factors = {0.5, 2.5, 1.0};
    std::vector<double> h1(3), h2(3);
    fixbandwidth(h1.data(), nullptr, f.U.data(), ones.data(), f.n, f.q);
    fixbandwidth(h2.data(), nullptr, f.U.data(), factors.data(), f.n, f.q);
    for (int k = 0; k < f.q; ++k) {
        const double* u = f.U.data() + static_cast<size_t>(k) * f.n;
        // Two passes in long double, mean first and then squared deviations, give a reference that
        // does not rely on Std.
        long double mean = 0, ss = 0;
        for (int i = 0; i < f.n; ++i) mean += u[i];
        mean /= f.n;
        for (int i = 0; i < f.n; ++i) ss += (u[i] - mean) * (u[i] - mean);
        const double sd = static_cast<double>(std::sqrt(ss / f.n)); // divisor n
        EXPECT_NEAR(h1[k], 1.06 * sd, 1e-13) << k;
        // The factor multiplies the constant before the deviation does: for link 1 this is 1.06 *
        // 2.5 = 2.65 times the deviation.
        EXPECT_TRUE(SameBits(h2[k], Std(u, f.n, 1) * (1.06 * factors[k]))) << k;
    }
    double untouched = 99.0;
    fixbandwidth(&untouched, nullptr, f.U.data(), ones.data(), f.n, 0);
    EXPECT_EQ(untouched, 99.0);
}

// Bandwidths whose powers overflow (data in units of 1e150) give the bias of
// the same problem in ordinary units; bandwidths too far apart for one scale
// keep NaN rather than a value from underflowed powers.
TEST(Bias, OverflowingPowersAreScaledAway)
{
    const std::vector<double> est = {0.31, 0.29, 0.26, 0.22, 0.17};
    const std::vector<double> hs = {0.2, 0.3, 0.4, 0.5, 0.6};
    for (int T : {1, 2, 3}) {
        // Two units are needed: at 1e150 the squares, up to 3.6e299, still fit and only h^3
        // overflows, so T = 1 meets overflow only at 2^700.
        for (double unit : {1e150, 0x1p700}) {
            SCOPED_TRACE(::testing::Message() << "T " << T << " unit " << unit);
            std::vector<double> big(hs);
            for (double& h : big) h *= unit;
            // The bias does not depend on the unit of the bandwidths, since the coefficient of
            // h^(t+1) changes by the inverse power, so plain is the reference for the scaled
            // problem.
            const double plain = bias(est.data(), hs.data(), 5, 0.35, T);
            const double scaled = bias(est.data(), big.data(), 5, 0.35 * unit, T);
            ASSERT_TRUE(std::isfinite(plain));
            EXPECT_NEAR(scaled, plain, 1e-9 * std::fabs(plain));
        }
        // h0^3 overflows for T >= 2, and scaled to below 1 the h^2 underflow.
        const double apart = bias(est.data(), hs.data(), 5, 2.4e149, T);
        // At T = 1 only h0^2, about 5.76e298, is needed and it still fits a double, so nothing is
        // asserted for that case.
        if (T >= 2) {
            EXPECT_FALSE(std::isfinite(apart)) << apart;
        }
    }
}

// The spread behind the rule of thumb does not move with the origin of the
// index beyond the rounding of the shifted values themselves, where the
// one-pass moment formula goes wrong (and NaN at large offsets); with little
// cancellation it keeps the one-pass bits.
TEST(IndexSpread, OriginOfTheIndexTableOfOffsets)
{
    const int n = 500;
    std::vector<double> u(n);
    // Fractional parts of multiples of an irrational number spread the values evenly between -0.1
    // and 0.7 without a random generator.
    for (int i = 0; i < n; ++i) u[i] = std::fmod(0.6180339887498949 * (i + 1), 1.0) * 0.8 - 0.1;
    const double base = IndexSpread(u.data(), n);
    EXPECT_EQ(base, Std(u.data(), n, 1)); // little cancellation: the one-pass bits
    bool oneFormulaFails = false;
    for (double offset : {3.0, 1e3, 1e6, 1e8, 1e10, -1e12}) {
        std::vector<double> v(u);
        for (double& x : v) x += offset;
        // The shifted values carry an absolute rounding of about eps * |offset|.
        const double rounding = 4.0 * DBL_EPSILON * std::fabs(offset) / base;
        // The allowance grows with the offset: at 1e10 the absolute rounding is about 8.9e-6,
        // while the small constant covers offsets such as 3.
        EXPECT_NEAR(IndexSpread(v.data(), n), base, base * (rounding + 1e-13)) << offset;
        const double one = Std(v.data(), n, 1);
        // Written as a negated less-than so that a NaN from the one-pass formula also counts as a
        // failure.
        oneFormulaFails = oneFormulaFails || !(std::fabs(one - base) < 1e-3 * base);
    }
    EXPECT_TRUE(oneFormulaFails); // the premise: the one-pass formula loses the digits
    // Values all equal: 0 (not NaN) whatever their size.
    std::vector<double> same(n, 1e9 + 0.5);
    EXPECT_EQ(IndexSpread(same.data(), n), 0.0);
}
