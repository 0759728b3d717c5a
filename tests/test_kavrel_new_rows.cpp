// The fit evaluated at new rows (settings KavrelExtras::newRows, results
// KavrelResults::newRows): link values and variances equal the driver's own
// estimates with the rows' index values as
// its grid, bit for bit; index values, linear parts and fitted values equal
// plain loops; rows with a NaN, outside the data's index range or at a
// singular local design are NaN with their status; the same bits on any
// number of threads; the other outputs are those of the call without rows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "kavrel/kavrel.h"
#include "tests/test_kavrel_data.h"
#include "tests/test_support.h"

namespace {

struct Case {
    const char* name;
    int n, p, d, q;
    double factor;  // bandwidth factor of every link
    double selectH; // bandwidth search
    bool singular;  // some new rows must meet a singular local design
};

const Case kCases[] = {
    {"OneLink", 200, 2, 1, 1, 1.0, 0.0, false},
    {"TwoLinks", 250, 3, 2, 2, 1.0, 0.0, false},
    {"NoLinearPart", 200, 2, 0, 1, 1.0, 0.0, false},
    {"BandwidthSearch", 300, 2, 1, 2, 1.0, 1.0, false},
    {"NarrowBandwidth", 200, 2, 1, 1, 0.02, 0.0, true},
};

const int kJ = 8, kJ1 = 2, kJ2 = 2, kT = 2, kK = 3, kM = 4;

struct Problem {
    std::vector<double> data, theta0, grid, f, R;
    int G = 0;
};

Problem MakeProblem(const Case& t)
{
    Problem s;
    s.data = KavrelData(t.n, t.p, t.d, t.q, 0.1, 20251223.0 + t.n);
    s.theta0 = KavrelTrueTheta(t.p, t.q);
    s.G = 9;
    for (int k = 0; k < t.q; ++k)
        for (int i = 0; i < s.G; ++i) s.grid.push_back(-0.8 + 1.6 * i / (s.G - 1));
    s.f.assign(t.q, t.factor);
    for (int k = 0; k < t.q; ++k)
        for (int j = 0; j < kJ; ++j) s.R.push_back(0.5 + 0.1 * j);
    return s;
}

// Every output of one driver call; with `rows` (m x (d + p + q)) the new-row results too.
struct Outputs {
    std::vector<double> theta, c, est, cp, bias, var, sigma2;
    std::vector<double> index, linear, links, variance, fitted, status;
};

Outputs Drive(const Case& t, const Problem& s, const double* grid, int G, const double* rows, int m,
              int threads)
{
    const std::size_t Q = t.q, PD = t.p + t.d;
    Outputs o;
    o.theta.assign(t.p * Q, 0.0);
    o.c.assign(Q * (t.d + kM + kK), 0.0);
    o.est.assign(G * Q, 0.0);
    o.cp.assign(Q * PD * Q * PD, 0.0);
    o.bias.assign(G * Q, 0.0);
    o.var.assign(G * Q, 0.0);
    o.sigma2.assign(1, 0.0);
    KavrelExtras extras;
    extras.par.threads = threads;
    KavrelResults results{o.theta.data(), o.c.data(),   o.est.data(),   o.cp.data(),
                          o.bias.data(),  o.var.data(), o.sigma2.data()};
    if (rows != nullptr) {
        for (std::vector<double>* v : {&o.index, &o.linear, &o.links, &o.variance, &o.status})
            v->assign(m * Q, 7.25);
        o.fitted.assign(m, 7.25);
        extras.newRows.rows = rows;
        extras.newRows.count = m;
        KavrelNewRowsResults& r = results.newRows;
        r.index = o.index.data();
        r.linear = o.linear.data();
        r.links = o.links.data();
        r.variance = o.variance.data();
        r.fitted = o.fitted.data();
        r.status = o.status.data();
    }
    const int cand[1] = {kK};
    Estimate(results,
             KavrelInputs{s.data.data(), s.theta0.data(), t.n, t.p, t.d, t.q, kM,
                          FitSettings{kK, 1e-6, 50, cand, 1, false},
                          BandwidthSettings{s.f.data(), s.R.data(), kJ, kJ1, kJ2, kT},
                          t.selectH != 0.0, grid, G},
             extras);
    return o;
}

// New rows [X Z W]: every estimation row, then rows with a NaN in X, in Z and
// in W, one far outside the index range and one between the data's points.
std::vector<double> NewRows(const Case& t, const Problem& s, int* m)
{
    const int extra = 5, M = t.n + extra, width = t.d + t.p + t.q;
    const std::size_t N = t.n;
    std::vector<double> rows(static_cast<std::size_t>(M) * width);
    for (int col = 0; col < width; ++col) {
        for (int i = 0; i < t.n; ++i) rows[i + col * M] = s.data[i + (1 + col) * N];
        for (int e = 0; e < extra; ++e) rows[t.n + e + col * M] = s.data[e + (1 + col) * N];
    }
    const int zCol = t.d, wCol = t.d + t.p;
    if (t.d > 0) rows[t.n + 0 * M] = kNaN;
    rows[t.n + 1 + zCol * M] = kNaN;
    rows[t.n + 2 + wCol * M] = kNaN;
    for (int l = 0; l < t.p; ++l) rows[t.n + 3 + (zCol + l) * M] = 40.0;
    for (int l = 0; l < t.p; ++l) rows[t.n + 4 + (zCol + l) * M] = 0.01 * (l + 1);
    *m = M;
    return rows;
}

class NewRowsCase : public ::testing::TestWithParam<Case> {};

TEST_P(NewRowsCase, EqualTheGridEstimatesAndPlainSums)
{
    const Case& t = GetParam();
    const Problem s = MakeProblem(t);
    int m = 0;
    const std::vector<double> rows = NewRows(t, s, &m);
    const Outputs plain = Drive(t, s, s.grid.data(), s.G, nullptr, 0, 1);
    const Outputs got = Drive(t, s, s.grid.data(), s.G, rows.data(), m, 1);

    // The outputs of the call are those of the call without new rows.
    for (auto member : {&Outputs::theta, &Outputs::c, &Outputs::est, &Outputs::cp, &Outputs::bias,
                        &Outputs::var, &Outputs::sigma2})
        EXPECT_TRUE(SameBits((got.*member).data(), (plain.*member).data(), (plain.*member).size()));

    // Index, range and linear parts by plain loops.
    const std::size_t N = t.n, M = m;
    const int zCol = t.d, wCol = t.d + t.p;
    std::vector<double> lo(t.q), hi(t.q);
    for (int k = 0; k < t.q; ++k) {
        for (int i = 0; i < t.n; ++i) {
            double u = 0.0;
            for (int l = 0; l < t.p; ++l)
                u += s.data[i + (1 + t.d + l) * N] * got.theta[l + k * t.p];
            if (i == 0 || u < lo[k]) lo[k] = u;
            if (i == 0 || u > hi[k]) hi[k] = u;
        }
    }
    std::vector<double> grid(M * t.q, 0.0);
    for (std::size_t i = 0; i < M; ++i) {
        bool complete = true;
        for (int col = 0; col < t.d + t.p + t.q; ++col)
            complete = complete && !std::isnan(rows[i + col * M]);
        for (int k = 0; k < t.q; ++k) {
            const std::size_t a = i + k * M;
            double u = 0.0, lin = 0.0;
            for (int l = 0; l < t.p; ++l) u += rows[i + (zCol + l) * M] * got.theta[l + k * t.p];
            for (int j = 0; j < t.d; ++j) lin += rows[i + j * M] * got.c[k * t.d + j];
            EXPECT_TRUE(SameBits(got.index[a], u)) << "index, row " << i;
            EXPECT_TRUE(SameBits(got.linear[a], lin)) << "linear part, row " << i;
            const bool inside = u >= lo[k] && u <= hi[k];
            if (!complete)
                EXPECT_EQ(got.status[a], kNewRowMissing) << "row " << i;
            else if (!inside)
                EXPECT_EQ(got.status[a], kNewRowOutside) << "row " << i;
            else
                EXPECT_TRUE(got.status[a] == kNewRowEstimated || got.status[a] == kNewRowSingular);
            if (complete && inside) grid[a] = u;
        }
    }
    for (std::size_t i = 0; i < N; ++i)
        for (int k = 0; k < t.q; ++k) EXPECT_NE(got.status[i + k * M], kNewRowOutside);
    EXPECT_EQ(got.status[M - 2], kNewRowOutside);

    // Links and variances: the driver's estimates with these index values as grid.
    const Outputs byGrid = Drive(t, s, grid.data(), m, nullptr, 0, 1);
    int singular = 0;
    for (std::size_t a = 0; a < M * t.q; ++a) {
        if (got.status[a] == kNewRowEstimated) {
            EXPECT_TRUE(SameBits(got.links[a], byGrid.est[a])) << "link " << a;
            EXPECT_TRUE(SameBits(got.variance[a], byGrid.var[a])) << "variance " << a;
            EXPECT_NE(byGrid.est[a], 0.0);
        } else {
            EXPECT_TRUE(std::isnan(got.links[a]) && std::isnan(got.variance[a])) << a;
        }
        if (got.status[a] == kNewRowSingular) {
            ++singular;
            EXPECT_EQ(byGrid.est[a], 0.0) << "singular point " << a;
        }
    }
    EXPECT_EQ(singular > 0, t.singular);

    // Fitted values: sum over the links of W_k (X beta_k + g_k), NaN with any NaN.
    for (std::size_t i = 0; i < M; ++i) {
        double total = 0.0;
        for (int k = 0; k < t.q; ++k) {
            double part = got.linear[i + k * M];
            part = part + got.links[i + k * M];
            total += part * rows[i + (wCol + k) * M];
        }
        EXPECT_TRUE(SameBits(got.fitted[i], total)) << "fitted, row " << i;
    }
}

// The new-row results on 1, 2 and 7 threads have the one-thread bits.
TEST_P(NewRowsCase, ThreadsGiveTheOneThreadBits)
{
    const Case& t = GetParam();
    const Problem s = MakeProblem(t);
    int m = 0;
    const std::vector<double> rows = NewRows(t, s, &m);
    const Outputs one = Drive(t, s, s.grid.data(), s.G, rows.data(), m, 1);
    for (int threads : {2, 7}) {
        const Outputs many = Drive(t, s, s.grid.data(), s.G, rows.data(), m, threads);
        for (auto member : {&Outputs::index, &Outputs::linear, &Outputs::links, &Outputs::variance,
                            &Outputs::fitted, &Outputs::status, &Outputs::est, &Outputs::var})
            EXPECT_TRUE(SameBits((many.*member).data(), (one.*member).data(), (one.*member).size()))
                << threads << " threads";
    }
}

INSTANTIATE_TEST_SUITE_P(Kavrel, NewRowsCase, ::testing::ValuesIn(kCases), CaseName());

} // namespace
