// Least squares on several threads: OLS and OLSIndependent with threads in
// their scratch give the bits of the plain calls, and the factors they leave in
// the scratch are those of QRDecompN / QRDecompIndependent, for any thread
// count and block size.
#include "tests/test_support.h"
#include "toolkit/toolkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

enum Kind {
    Drawn,           // independent normal columns
    Dependent,       // a copy, a zero column and a combination, at either place of a pair
    Partition,       // spline-like blocks that sum to an earlier column (a partition of unity)
    NearlyDependent, // a copy perturbed at the rounding level: the second pass decides
    HeavyRow,        // spline-like blocks with one row times 1e9: the columns cancel
    Offset           // an intercept and columns offset by 1e7: the columns cancel
};
const char* const kKindNames[] = {"drawn",     "dependent", "partition", "nearly dependent",
                                  "heavy row", "offset"};

struct Design {
    std::vector<double> X, y;
};

Design MakeDesign(Kind kind, int nr, int nc, std::uint64_t seed)
{
    SplitMix64 g{seed};
    Design d;
    d.X.resize(static_cast<std::size_t>(nr) * nc);
    d.y.resize(static_cast<std::size_t>(nr));
    for (double& v : d.X) v = g.Normal();
    for (double& v : d.y) v = g.Normal();
    auto x = [&](int k, int j) -> double& { return d.X[static_cast<std::size_t>(k + j * nr)]; };
    if (kind == Dependent) {
        for (int k = 0; k < nr; ++k) {
            if (nc > 2) x(k, 2) = x(k, 0);
            if (nc > 5) x(k, 5) = 0.0;
            if (nc > 7) x(k, 7) = 2.0 * x(k, 1) - 0.5 * x(k, 3);
            if (nc > 20) x(k, nc - 1) = -3.0 * x(k, 9);
        }
    }
    if (kind == Partition) {
        // Column 0 a weight, then blocks of four columns weight x (a partition of unity).
        for (int k = 0; k < nr; ++k) {
            const double w = 0.5 + g.Uniform();
            x(k, 0) = w;
            for (int j = 1; j + 3 < nc; j += 4) {
                const double a = g.Uniform(), b = g.Uniform() * (1 - a),
                             c = g.Uniform() * (1 - a - b);
                x(k, j) = w * a;
                x(k, j + 1) = w * b;
                x(k, j + 2) = w * c;
                x(k, j + 3) = w * (1 - a - b - c);
            }
        }
    }
    if (kind == HeavyRow) {
        // Overlapping local columns of a weight, the weight of row nr / 3 1e9.
        for (int k = 0; k < nr; ++k) {
            const double t = (k + 0.5) / nr, w = (k == nr / 3 ? 1e9 : 1.0) * (0.5 + g.Uniform());
            for (int j = 0; j < nc; ++j) {
                const double v = 1.0 - std::fabs(t - (j + 0.5) / nc) * nc / 1.5;
                x(k, j) = w * (v > 0 ? v : 0.0);
            }
        }
    }
    if (kind == Offset)
        for (int k = 0; k < nr; ++k) {
            x(k, 0) = 1.0;
            for (int j = 1; j < nc; ++j) x(k, j) = x(k, j) + 1e7;
        }
    if (kind == NearlyDependent && nc > 3)
        for (int k = 0; k < nr; ++k) x(k, 3) = x(k, 1) * (1.0 + 1e-14 * g.Normal());
    return d;
}

std::vector<double> UpperTriangle(const std::vector<double>& R, int nc)
{
    std::vector<double> u;
    for (int j = 0; j < nc; ++j)
        for (int i = 0; i <= j; ++i) u.push_back(R[static_cast<std::size_t>(i + j * nc)]);
    return u;
}

struct Plain {
    std::vector<double> Q, R, beta;
    std::vector<char> flags;
};

Plain PlainCall(const Design& d, int nr, int nc, bool independent)
{
    Plain p;
    p.Q.assign(static_cast<std::size_t>(nr) * nc, 0.0);
    p.R.assign(static_cast<std::size_t>(nc) * nc, 0.0);
    p.beta.assign(static_cast<std::size_t>(nc), -7.0);
    p.flags.assign(static_cast<std::size_t>(nc), 0);
    if (independent) {
        QRDecompIndependent(p.Q.data(), p.R.data(), d.X.data(), nr, nc, p.flags.data());
        OLSIndependent(p.beta.data(), d.X.data(), d.y.data(), nr, nc);
    } else {
        QRDecompN(p.Q.data(), p.R.data(), d.X.data(), nr, nc);
        OLS(p.beta.data(), d.X.data(), d.y.data(), nr, nc);
    }
    p.R = UpperTriangle(p.R, nc);
    return p;
}

// Runs one threaded call and compares it with the plain one.
void ExpectPlainBits(const Plain& plain, const Design& d, int nr, int nc, bool independent,
                     LeastSquaresWork& work, const std::string& what)
{
    std::vector<double> beta(static_cast<std::size_t>(nc), -9.0);
    if (independent)
        OLSIndependent(beta.data(), d.X.data(), d.y.data(), nr, nc, work);
    else
        OLS(beta.data(), d.X.data(), d.y.data(), nr, nc, work);
    EXPECT_TRUE(SameBits(beta, plain.beta)) << what;
    std::vector<double> Q(work.Q.begin(), work.Q.begin() + static_cast<std::ptrdiff_t>(nr) * nc);
    std::vector<double> R(work.R.begin(), work.R.begin() + static_cast<std::ptrdiff_t>(nc) * nc);
    EXPECT_TRUE(SameBits(Q, plain.Q)) << what << " (Q)";
    EXPECT_TRUE(SameBits(UpperTriangle(R, nc), plain.R)) << what << " (R)";
    if (independent) {
        std::vector<char> flags(work.dependent.begin(), work.dependent.begin() + nc);
        EXPECT_EQ(flags, plain.flags) << what << " (flags)";
    }
}

// Rows from a handful to thousands, columns 1 to 40 around the passes and
// panels of eight and the pairs (up to eight columns, one panel, the call
// stays on one thread), drawn, exactly dependent (a copy, a zero
// column, a combination), spline-like blocks summing to an earlier column and
// a copy perturbed at the rounding level, one row that dominates overlapping
// local columns and columns offset far from the intercept (both taken into the
// second pass); 2, 3 and 8 threads with blocks of one
// row, of rows that are not a multiple of eight and one block a thread, and
// the plain path of one thread on the same scratch.
TEST(LeastSquaresThreads, SameBitsAsThePlainCall)
{
    const int rowCounts[] = {9, 23, 3001};
    const int columnCounts[] = {1, 2, 3, 5, 8, 9, 16, 17, 22, 33, 40};
    const Kind kinds[] = {Drawn, Dependent, Partition, NearlyDependent, HeavyRow, Offset};
    std::uint64_t seed = 1;
    int flaggedSeen = 0;
    for (Kind kind : kinds)
        for (int nr : rowCounts)
            for (int nc : columnCounts) {
                if (nc > nr) continue;
                if ((kind == HeavyRow || kind == Offset) && nr > 1000 && nc > 9) continue;
                const Design d = MakeDesign(kind, nr, nc, seed++);
                const int runs[][2] = {{2, 1}, {3, 7}, {8, 1}, {8, std::max(1, nr / 8)}, {1, 1}};
                for (int independent = 0; independent < 2; ++independent) {
                    const Plain plain = PlainCall(d, nr, nc, independent != 0);
                    for (char f : plain.flags) flaggedSeen += f;
                    LeastSquaresWork work; // reused across the runs
                    for (const auto& run : runs) {
                        work.threads = run[0];
                        work.minBlockRows = run[1];
                        ExpectPlainBits(plain, d, nr, nc, independent != 0, work,
                                        std::string(kKindNames[kind]) + " " + std::to_string(nr) +
                                            "x" + std::to_string(nc) +
                                            (independent ? " independent" : " plain") +
                                            ", threads " + std::to_string(run[0]) + ", blocks of " +
                                            std::to_string(run[1]));
                    }
                }
            }
    EXPECT_GT(flaggedSeen, 0); // the dependent designs reach the second pass and flag
}

// The scaled fallback (a triangular factor the inverse refuses), non-finite
// entries, a zero column first, tiny and signed-zero columns: the same bits on
// threads as the plain call, NaN results included.
TEST(LeastSquaresThreads, FallbackAndNonFiniteKeepThePlainBits)
{
    const int nr = 400;
    struct Case {
        const char* name;
        int nc;
        void (*edit)(std::vector<double>& X, int nr, int nc);
    };
    const Case cases[] = {
        {"fallback: polynomial columns of a small h", 5,
         [](std::vector<double>& X, int nr, int nc) {
             for (int k = 0; k < nr; ++k)
                 for (int j = 0; j < nc; ++j)
                     X[k + j * nr] = std::pow(1e-3 * (-1.0 + 2.0 * k / (nr - 1)), j);
         }},
        {"NaN entry", 12, [](std::vector<double>& X, int nr, int) { X[nr + 3] = kNaN; }},
        {"Inf entry", 12,
         [](std::vector<double>& X, int nr, int nc) {
             X[nr * (nc - 1) + 5] = std::numeric_limits<double>::infinity();
         }},
        {"zero first column", 9,
         [](std::vector<double>& X, int nr, int) { std::fill(X.begin(), X.begin() + nr, 0.0); }},
        {"tiny and signed-zero columns", 10,
         [](std::vector<double>& X, int nr, int) {
             for (int k = 0; k < nr; ++k) {
                 X[k + nr] *= 1e-200;
                 X[k + 2 * nr] = (k % 2) ? -0.0 : 0.0;
             }
         }},
    };
    for (const Case& cs : cases) {
        Design d = MakeDesign(Drawn, nr, cs.nc, 77);
        cs.edit(d.X, nr, cs.nc);
        for (int independent = 0; independent < 2; ++independent) {
            const Plain plain = PlainCall(d, nr, cs.nc, independent != 0);
            for (int threads : {2, 3, 8}) {
                LeastSquaresWork work;
                work.threads = threads;
                work.minBlockRows = 5;
                ExpectPlainBits(plain, d, nr, cs.nc, independent != 0, work,
                                std::string(cs.name) + (independent ? " independent" : " plain") +
                                    ", threads " + std::to_string(threads));
            }
        }
    }
    // Premise of the first case: the plain path takes the fallback.
    Design d = MakeDesign(Drawn, nr, 5, 77);
    cases[0].edit(d.X, nr, 5);
    std::vector<double> Q(nr * 5), R(25), Ri(25);
    QRDecompN(Q.data(), R.data(), d.X.data(), nr, 5);
    EXPECT_EQ(UpTriangularInv(Ri.data(), 5, R.data()), 0);
}

} // namespace
