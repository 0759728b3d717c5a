// Tests of the dense linear algebra, including the OLS fallback for refused inverses.
#include "tests/test_support.h"
#include "toolkit/toolkit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

// Least squares by the normal equations in long double with Gaussian elimination and
// partial pivoting: an independent reference.
static std::vector<double> NormalEquations(const std::vector<double>& X,
                                           const std::vector<double>& y, int nr, int nc)
{
    std::vector<long double> M(static_cast<std::size_t>(nc * (nc + 1)));
    auto m = [&](int i, int j) -> long double& {
        return M[static_cast<std::size_t>(i * (nc + 1) + j)];
    };
    for (int i = 0; i < nc; ++i) {
        for (int j = 0; j < nc; ++j) {
            long double s = 0;
            for (int k = 0; k < nr; ++k)
                s += static_cast<long double>(X[static_cast<std::size_t>(k + i * nr)]) *
                     X[static_cast<std::size_t>(k + j * nr)];
            m(i, j) = s;
        }
        long double s = 0;
        for (int k = 0; k < nr; ++k)
            s += static_cast<long double>(X[static_cast<std::size_t>(k + i * nr)]) *
                 y[static_cast<std::size_t>(k)];
        m(i, nc) = s;
    }
    for (int c = 0; c < nc; ++c) {
        int p = c;
        for (int r = c + 1; r < nc; ++r)
            if (std::fabs(m(r, c)) > std::fabs(m(p, c))) p = r;
        for (int j = 0; j <= nc; ++j) std::swap(m(c, j), m(p, j));
        for (int r = 0; r < nc; ++r) {
            if (r == c) continue;
            const long double f = m(r, c) / m(c, c);
            for (int j = 0; j <= nc; ++j) m(r, j) -= f * m(c, j);
        }
    }
    std::vector<double> b(static_cast<std::size_t>(nc));
    for (int i = 0; i < nc; ++i)
        b[static_cast<std::size_t>(i)] = static_cast<double>(m(i, nc) / m(i, i));
    return b;
}

// ---- QRDecompN ----

TEST(QRDecompN, ReferenceExample)
{
    const double A[] = {3, 4, 0, 1, 2, 2};
    double Q[6];
    double R[4] = {-7, 123.0, -7, -7};
    QRDecompN(Q, R, A, 3, 2);
    EXPECT_EQ(Q[0], 0.6);
    EXPECT_EQ(Q[1], 0.8);
    EXPECT_EQ(Q[2], 0.0);
    EXPECT_EQ(R[0], 5.0);
    EXPECT_EQ(R[2], 2.2);
    EXPECT_EQ(R[1], 123.0); // strictly lower triangle untouched
    // Bits of the Gram-Schmidt operations (computed independently in IEEE double):
    // u_1 = a_1 - 2.2 q_0 is not exactly (-0.32, 0.24, 2), so R(1,1) and q_1 differ
    // from sqrt(4.16) and (-0.32, 0.24, 2)/sqrt(4.16) in the last bits.
    EXPECT_EQ(R[3], 0x1.0511de5a8265ep+1);
    EXPECT_EQ(Q[3], -0x1.415111aa791b0p-3);
    EXPECT_EQ(Q[4], 0x1.e1f99a7fb5a7fp-4);
    EXPECT_EQ(Q[5], 0x1.f60eab9a5d3a2p-1);
    const double r = std::sqrt(4.16);
    EXPECT_NEAR(R[3], r, 1e-15);
    EXPECT_NEAR(Q[3], -0.32 / r, 1e-15);
    EXPECT_NEAR(Q[4], 0.24 / r, 1e-15);
    EXPECT_NEAR(Q[5], 2 / r, 1e-15);
}

TEST(QRDecompN, DependentColumnGivesNaN)
{
    const double A[] = {3, 4, 0, 6, 8, 0};
    double Q[6];
    double R[4] = {-7, 55.0, -7, -7};
    QRDecompN(Q, R, A, 3, 2);
    EXPECT_EQ(R[0], 5.0);
    EXPECT_EQ(R[2], 10.0);
    EXPECT_TRUE(std::isnan(R[3]));
    EXPECT_TRUE(std::isnan(Q[3]) && std::isnan(Q[4]) && std::isnan(Q[5]));
    EXPECT_EQ(R[1], 55.0);
}

TEST(QRDecompN, ReconstructsAndIsOrthonormal)
{
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> u(-1, 1);
    const int nr = 40, nc = 6;
    std::vector<double> A(nr * nc), Q(nr * nc), R(nc * nc, 0.0);
    for (double& a : A) a = u(gen);
    QRDecompN(Q.data(), R.data(), A.data(), nr, nc);
    for (int i = 0; i < nc; ++i)
        for (int j = 0; j < nc; ++j) {
            double s = 0;
            for (int k = 0; k < nr; ++k) s += Q[k + i * nr] * Q[k + j * nr];
            EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-13);
        }
    for (int k = 0; k < nr; ++k)
        for (int j = 0; j < nc; ++j) {
            double s = 0;
            for (int i = 0; i <= j; ++i) s += Q[k + i * nr] * R[i + j * nc];
            EXPECT_NEAR(s, A[k + j * nr], 1e-13);
        }
}

TEST(QRDecompN, NoRowsGivesZeroRAndLeavesQ)
{
    double Q[1] = {42};
    double R[4] = {-1, -1, -1, -1};
    QRDecompN(Q, R, nullptr, 0, 2);
    EXPECT_EQ(R[0], 0.0);
    EXPECT_EQ(R[2], 0.0);
    EXPECT_EQ(R[3], 0.0);
    EXPECT_EQ(R[1], -1.0);
    EXPECT_EQ(Q[0], 42.0);
}

// ---- UpTriangularInv ----

TEST(UpTriangularInv, ReferenceExample)
{
    const double R[] = {2, 99, 1, 4}; // rows (2, 1), (0, 4); 99 in the unread lower entry
    double Rinv[4] = {-1, -5, -1, -1};
    EXPECT_EQ(UpTriangularInv(Rinv, 2, R), 1);
    EXPECT_EQ(Rinv[0], 0.5);
    EXPECT_EQ(Rinv[2], -0.125);
    EXPECT_EQ(Rinv[3], 0.25);
    EXPECT_EQ(Rinv[1], -5.0);
}

TEST(UpTriangularInv, RefusesBelowThresholdAndWritesNothing)
{
    const double R[] = {2, 0, 1, 5e-5};
    double Rinv[4] = {-1, -2, -3, -4};
    EXPECT_EQ(UpTriangularInv(Rinv, 2, R), 0);
    EXPECT_EQ(Rinv[0], -1.0);
    EXPECT_EQ(Rinv[1], -2.0);
    EXPECT_EQ(Rinv[2], -3.0);
    EXPECT_EQ(Rinv[3], -4.0);
    const double Rneg[] = {-9.9e-5, 0, 1, 1};
    EXPECT_EQ(UpTriangularInv(Rinv, 2, Rneg), 0);
    EXPECT_EQ(Rinv[0], -1.0);
}

TEST(UpTriangularInv, ProceedsAtThresholdExactly)
{
    const double R[] = {2, 0, 1, 1.0e-4};
    double Rinv[4] = {-1, 77, -3, -4};
    EXPECT_EQ(UpTriangularInv(Rinv, 2, R), 1);
    EXPECT_EQ(Rinv[0], 0.5);
    EXPECT_EQ(Rinv[3], 1.0 / 1.0e-4);
    EXPECT_EQ(Rinv[2], (0.0 - 1.0 * (1.0 / 1.0e-4)) / 2.0);
    EXPECT_EQ(Rinv[1], 77.0);
    const double Rneg[] = {-1.0e-4, 0, 1, 1};
    EXPECT_EQ(UpTriangularInv(Rinv, 2, Rneg), 1);
}

TEST(UpTriangularInv, NaNDiagonalPassesAndEmptyIsDone)
{
    const double R[] = {kNaN};
    double Rinv[1] = {0};
    EXPECT_EQ(UpTriangularInv(Rinv, 1, R), 1);
    EXPECT_TRUE(std::isnan(Rinv[0]));
    EXPECT_EQ(UpTriangularInv(nullptr, 0, nullptr), 1);
}

TEST(UpTriangularInv, InverseOfRandomTriangle)
{
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> u(-1, 1);
    const int n = 7;
    std::vector<double> R(n * n), Rinv(n * n, -9.0);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) R[i + j * n] = i < j ? u(gen) : i == j ? 1.5 + u(gen) : kNaN;
    ASSERT_EQ(UpTriangularInv(Rinv.data(), n, R.data()), 1);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            if (i > j) {
                EXPECT_EQ(Rinv[i + j * n], -9.0);
                continue;
            }
            double s = 0;
            for (int k = i; k <= j; ++k) s += Rinv[i + k * n] * R[k + j * n];
            EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12);
        }
}

// ---- OLS ----

// beta = R^-1 Q' y from the factors Q, R, as the plain definition writes it;
// false when the triangular inverse refuses.
static bool OLSFromFactors(std::vector<double>* beta, const std::vector<double>& Q,
                           const std::vector<double>& R, const std::vector<double>& y, int nr,
                           int nc)
{
    std::vector<double> Ri(nc * nc), t(nc);
    if (UpTriangularInv(Ri.data(), nc, R.data()) != 1) return false;
    for (int i = 0; i < nc; ++i) {
        double s = 0.0;
        for (int k = 0; k < nr; ++k) s = s + Q[k + i * nr] * y[k];
        t[i] = s;
    }
    beta->assign(nc, 0.0);
    for (int i = 0; i < nc; ++i) {
        double s = 0.0;
        for (int j = i; j < nc; ++j) s = s + Ri[i + j * nc] * t[j];
        (*beta)[i] = s;
    }
    return true;
}

// beta = R^-1 Q' y composed from the two routines.
static std::vector<double> ComposedOLS(const std::vector<double>& X, const std::vector<double>& y,
                                       int nr, int nc)
{
    std::vector<double> Q(nr * nc), R(nc * nc), b(nc);
    QRDecompN(Q.data(), R.data(), X.data(), nr, nc);
    EXPECT_TRUE(OLSFromFactors(&b, Q, R, y, nr, nc));
    return b;
}

TEST(OLS, WellPosedMatchesNormalEquationsAndPlainBits)
{
    std::mt19937 gen(21);
    std::uniform_real_distribution<double> u(-1, 1);
    const int nr = 60, nc = 5;
    std::vector<double> X(nr * nc), y(nr);
    for (double& x : X) x = u(gen);
    for (double& v : y) v = u(gen);
    std::vector<double> beta(nc);
    OLS(beta.data(), X.data(), y.data(), nr, nc);
    const std::vector<double> ref = NormalEquations(X, y, nr, nc);
    const std::vector<double> composed = ComposedOLS(X, y, nr, nc);
    for (int i = 0; i < nc; ++i) {
        EXPECT_NEAR(beta[i], ref[i], 1e-12);
        EXPECT_TRUE(SameBits(beta[i], composed[i])) << i;
    }
}

TEST(OLS, ExactFitOnSmallExample)
{
    // y = 1 + 2 x on x = 0, 1, 2, 3.
    const double X[] = {1, 1, 1, 1, 0, 1, 2, 3};
    const double y[] = {1, 3, 5, 7};
    double beta[2];
    OLS(beta, X, y, 4, 2);
    EXPECT_NEAR(beta[0], 1.0, 1e-14);
    EXPECT_NEAR(beta[1], 2.0, 1e-14);
}

TEST(OLS, ExactlyDependentColumnsGiveNaN)
{
    // Zero residual: NaN in R passes the triangular test and spreads (the plain path).
    const double X[] = {3, 4, 0, 6, 8, 0};
    const double y[] = {1, 2, 3};
    double beta[2] = {0, 0};
    OLS(beta, X, y, 3, 2);
    EXPECT_TRUE(std::isnan(beta[0]));
    EXPECT_TRUE(std::isnan(beta[1]));
}

// Bias-polynomial-like design: columns 1, h x, (h x)^2, ..., badly scaled at small h.
static void PolyDesign(std::vector<double>& X, std::vector<double>& y, int nr, int nc, double h,
                       const double* coef)
{
    X.assign(static_cast<std::size_t>(nr * nc), 0.0);
    y.assign(static_cast<std::size_t>(nr), 0.0);
    for (int k = 0; k < nr; ++k) {
        const double x = -1.0 + 2.0 * k / (nr - 1);
        double p = 1.0;
        for (int j = 0; j < nc; ++j) {
            X[static_cast<std::size_t>(k + j * nr)] = p;
            p *= h * x;
        }
    }
    for (int k = 0; k < nr; ++k) {
        double s = 0;
        for (int j = 0; j < nc; ++j) s += X[static_cast<std::size_t>(k + j * nr)] * coef[j];
        y[static_cast<std::size_t>(k)] = s;
    }
}

TEST(OLS, BadlyScaledProblemUsesScaledFallback)
{
    const int nr = 50, nc = 4;
    const double h = 1e-3;
    const double coef[] = {0.5, -2.0, 3.0e3, 1.0e5};
    std::vector<double> X, y;
    PolyDesign(X, y, nr, nc, h, coef);
    // Premise: the plain path refuses (a diagonal of R below 1e-4).
    {
        std::vector<double> Q(nr * nc), R(nc * nc), Ri(nc * nc);
        QRDecompN(Q.data(), R.data(), X.data(), nr, nc);
        ASSERT_EQ(UpTriangularInv(Ri.data(), nc, R.data()), 0);
    }
    std::vector<double> beta(nc);
    OLS(beta.data(), X.data(), y.data(), nr, nc);
    for (int j = 0; j < nc; ++j) EXPECT_NEAR(beta[j], coef[j], 1e-7 * std::fabs(coef[j])) << j;
}

TEST(OLS, BadlyScaledNoisyProblemMatchesNormalEquations)
{
    const int nr = 80, nc = 3;
    const double h = 1e-4;
    const double coef[] = {1.0, 1.0, 1.0};
    std::vector<double> X, y;
    PolyDesign(X, y, nr, nc, h, coef);
    std::mt19937 gen(8);
    std::uniform_real_distribution<double> u(-1, 1);
    for (double& v : y) v = u(gen);
    {
        std::vector<double> Q(nr * nc), R(nc * nc), Ri(nc * nc);
        QRDecompN(Q.data(), R.data(), X.data(), nr, nc);
        ASSERT_EQ(UpTriangularInv(Ri.data(), nc, R.data()), 0);
    }
    std::vector<double> beta(nc);
    OLS(beta.data(), X.data(), y.data(), nr, nc);
    // Independent answer from the normal equations of the rescaled columns.
    std::vector<double> Xs = X;
    std::vector<double> scale(nc);
    for (int j = 0; j < nc; ++j) {
        scale[j] = std::pow(h, j);
        for (int k = 0; k < nr; ++k) Xs[k + j * nr] /= scale[j];
    }
    const std::vector<double> ref = NormalEquations(Xs, y, nr, nc);
    for (int j = 0; j < nc; ++j) {
        const double r = ref[j] / scale[j];
        EXPECT_NEAR(beta[j], r, 1e-9 * std::fabs(r) + 1e-12) << j;
    }
}

TEST(OLS, ZeroColumnGivesNaN)
{
    const double X[] = {1, 2, 3, 0, 0, 0};
    const double y[] = {1, 2, 3};
    double beta[2] = {0, 0};
    OLS(beta, X, y, 3, 2);
    EXPECT_TRUE(std::isnan(beta[0]));
    EXPECT_TRUE(std::isnan(beta[1]));
}

TEST(OLS, NearlyDependentColumnsGiveNaN)
{
    // Column 1 = column 0 + 1e-9 in one row: still below 1e-4 after scaling.
    const double X[] = {1, 2, 3, 4, 1, 2, 3, 4 + 1e-9};
    const double y[] = {1, 0, 1, 0};
    double beta[2] = {0, 0};
    OLS(beta, X, y, 4, 2);
    EXPECT_TRUE(std::isnan(beta[0]));
    EXPECT_TRUE(std::isnan(beta[1]));
}

TEST(OLS, RefusedWithMoreColumnsThanRowsGivesNaN)
{
    // R(1,1) = 1e-5 makes the plain path refuse; the scaled 2 x 3 problem has no
    // third pivot.
    const double X[] = {1, 0, 0, 1e-5, 1, 1};
    const double y[] = {1, 1};
    double beta[3] = {0, 0, 0};
    OLS(beta, X, y, 2, 3);
    for (double b : beta) EXPECT_TRUE(std::isnan(b));
}

TEST(OLS, NoRowsGivesNaN)
{
    double beta[2] = {0, 0};
    OLS(beta, nullptr, nullptr, 0, 2);
    EXPECT_TRUE(std::isnan(beta[0]));
    EXPECT_TRUE(std::isnan(beta[1]));
}

TEST(OLS, InputsUntouched)
{
    std::vector<double> X = {1, 1, 1, 1, 0, 1, 2, 3}, y = {1, 2, 2, 4};
    const std::vector<double> X0 = X, y0 = y;
    double beta[2];
    OLS(beta, X.data(), y.data(), 4, 2);
    EXPECT_EQ(X, X0);
    EXPECT_EQ(y, y0);
}

// ---- LinearSolveSym ----

TEST(LinearSolveSym, ReferenceExample)
{
    double A[] = {4, kNaN, 2, 3}; // NaN in the unread strictly lower triangle
    double b[] = {1, 1};
    EXPECT_EQ(LinearSolveSym(b, 2, A), 2);
    EXPECT_EQ(b[0], 0.125);
    EXPECT_EQ(b[1], 0.25);
    EXPECT_EQ(A[0], 0.375);
    EXPECT_EQ(A[2], -0.25);
    EXPECT_EQ(A[3], 0.5);
    EXPECT_TRUE(std::isnan(A[1]));
}

TEST(LinearSolveSym, Indefinite)
{
    double A[] = {1, 0, 2, 1};
    double b[] = {1, 0};
    EXPECT_EQ(LinearSolveSym(b, 2, A), 2);
    EXPECT_NEAR(b[0], -1.0 / 3, 1e-15);
    EXPECT_NEAR(b[1], 2.0 / 3, 1e-15);
}

TEST(LinearSolveSym, NegligiblePivotRefusedAtOnce)
{
    double A[] = {1e-17, 0, 1, 2};
    double b[] = {3, 4};
    EXPECT_EQ(LinearSolveSym(b, 2, A), -2);
    EXPECT_EQ(A[0], 1e-17);
    EXPECT_EQ(A[1], 0.0);
    EXPECT_EQ(A[2], 1.0);
    EXPECT_EQ(A[3], 2.0);
    EXPECT_EQ(b[0], 3.0);
    EXPECT_EQ(b[1], 4.0);
}

TEST(LinearSolveSym, SmallButNotNegligiblePivotProceeds)
{
    double A[] = {1e-15, 0, 0, 2};
    double b[] = {1e-15, 4};
    EXPECT_EQ(LinearSolveSym(b, 2, A), 2);
    EXPECT_EQ(b[0], 1.0 / 1e-15 * 1e-15);
    EXPECT_EQ(b[1], 2.0);
    EXPECT_EQ(A[0], 1.0 / 1e-15);
}

TEST(LinearSolveSym, PivotThresholdIsTwoToMinus53)
{
    double A[] = {0x1p-53};
    double b[] = {1};
    EXPECT_EQ(LinearSolveSym(b, 1, A), -2);
    double A2[] = {-0x1p-52};
    EXPECT_EQ(LinearSolveSym(b, 1, A2), 2);
    EXPECT_EQ(b[0], -0x1p52);
}

TEST(LinearSolveSym, SingularFailsInSecondPass)
{
    double A[] = {1, 0, 1, 1};
    double b[] = {5, 6};
    EXPECT_EQ(LinearSolveSym(b, 2, A), -2);
    EXPECT_EQ(b[0], 5.0);
    EXPECT_EQ(b[1], 6.0);
    // State after the first pass: A(0,0) = 1*(-1) + 1 = 0, A(0,1) = -1, A(1,1) = 1.
    EXPECT_EQ(A[0], 0.0);
    EXPECT_EQ(A[2], -1.0);
    EXPECT_EQ(A[3], 1.0);
}

TEST(LinearSolveSym, OneByOneAndEmpty)
{
    double A[] = {4};
    double b[] = {3};
    EXPECT_EQ(LinearSolveSym(b, 1, A), 2);
    EXPECT_EQ(A[0], 0.25);
    EXPECT_EQ(b[0], 0.75);
    EXPECT_EQ(LinearSolveSym(nullptr, 0, nullptr), 2);
}

TEST(LinearSolveSym, NaNPivotIsNotRefused)
{
    double A[] = {kNaN};
    double b[] = {1};
    EXPECT_EQ(LinearSolveSym(b, 1, A), 2);
    EXPECT_TRUE(std::isnan(b[0]));
}

TEST(LinearSolveSym, RandomSymmetricMatchesIndependentInverse)
{
    std::mt19937 gen(99);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int n : {2, 3, 5, 8}) {
        std::vector<double> A(n * n), full(n * n), b(n), b0(n);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i <= j; ++i) {
                const double v = u(gen) + (i == j ? 3.0 * (j % 2 ? -1 : 1) : 0.0); // indefinite
                full[i + j * n] = full[j + i * n] = v;
                A[i + j * n] = v;
                if (i != j) A[j + i * n] = kNaN;
            }
        for (double& v : b) v = u(gen);
        b0 = b;
        ASSERT_EQ(LinearSolveSym(b.data(), n, A.data()), 2);
        // Residual of the solution and of the inverse (upper triangle, mirrored).
        for (int i = 0; i < n; ++i) {
            double r = -b0[i];
            for (int j = 0; j < n; ++j) r += full[i + j * n] * b[j];
            EXPECT_NEAR(r, 0.0, 1e-12);
            for (int k = 0; k < n; ++k) {
                double s = 0;
                for (int j = 0; j < n; ++j) {
                    const double inv = j <= k ? A[j + k * n] : A[k + j * n];
                    s += full[i + j * n] * inv;
                }
                EXPECT_NEAR(s, i == k ? 1.0 : 0.0, 1e-12);
            }
            for (int j = 0; j < i; ++j) EXPECT_TRUE(std::isnan(A[i + j * n])); // lower untouched
        }
    }
}

// ---- The restructured factorisation against classical Gram-Schmidt as defined ----

// Column by column: projections on the original column, the sum over j gathered
// first and subtracted once, norm, division, R(i,i) = q_i . a_i.
static void DefinedGramSchmidt(double* Q, double* R, const double* A, int nr, int nc)
{
    std::vector<double> u(static_cast<std::size_t>(nr));
    for (int i = 0; i < nc; ++i) {
        const double* a = A + static_cast<std::size_t>(i) * nr;
        for (int j = 0; j < i; ++j) {
            double s = 0.0;
            for (int k = 0; k < nr; ++k) s = s + Q[k + static_cast<std::size_t>(j) * nr] * a[k];
            R[j + i * nc] = s;
        }
        for (int k = 0; k < nr; ++k) {
            double s = 0.0;
            for (int j = 0; j < i; ++j)
                s = s + R[j + i * nc] * Q[k + static_cast<std::size_t>(j) * nr];
            u[k] = (i == 0) ? a[k] : a[k] - s;
        }
        double ss = 0.0;
        for (int k = 0; k < nr; ++k) ss = ss + u[k] * u[k];
        const double norm = std::sqrt(ss);
        for (int k = 0; k < nr; ++k) Q[k + static_cast<std::size_t>(i) * nr] = u[k] / norm;
        double d = 0.0;
        for (int k = 0; k < nr; ++k) d = d + Q[k + static_cast<std::size_t>(i) * nr] * a[k];
        R[i + i * nc] = d;
    }
}

static bool SameOrBothNaN(const std::vector<double>& a, const std::vector<double>& b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!SameBits(a[i], b[i]) && !(std::isnan(a[i]) && std::isnan(b[i]))) return false;
    return true;
}

// Column counts around the four-column blocks, square, tall, badly scaled,
// a dependent column (NaN) and an empty one.
TEST(QRDecompN, SameBitsAsTheDefinedGramSchmidt)
{
    struct Shape {
        int nr, nc;
        double scale; // column j multiplied by scale^j
        int copyFrom; // >= 0: the last column is this column times 3
    };
    const Shape shapes[] = {{5, 1, 1, -1},    {9, 3, 1, -1},     {9, 4, 1, -1},   {9, 5, 1, -1},
                            {40, 8, 1, -1},   {40, 9, 1e-3, -1}, {12, 12, 1, -1}, {300, 22, 1, -1},
                            {64, 13, 10, -1}, {30, 6, 1, 2},     {30, 7, 1, 0},   {7, 2, 0, -1}};
    std::mt19937 gen(33);
    std::uniform_real_distribution<double> u(-1, 1);
    for (const Shape& s : shapes) {
        std::vector<double> A(static_cast<std::size_t>(s.nr * s.nc));
        for (int j = 0; j < s.nc; ++j)
            for (int k = 0; k < s.nr; ++k) A[k + j * s.nr] = u(gen) * std::pow(s.scale, j);
        if (s.copyFrom >= 0)
            for (int k = 0; k < s.nr; ++k)
                A[k + (s.nc - 1) * s.nr] = 3.0 * A[k + s.copyFrom * s.nr];
        std::vector<double> Q(A.size(), -5.0), R(static_cast<std::size_t>(s.nc * s.nc), -6.0);
        std::vector<double> Qd = Q, Rd = R;
        QRDecompN(Q.data(), R.data(), A.data(), s.nr, s.nc);
        DefinedGramSchmidt(Qd.data(), Rd.data(), A.data(), s.nr, s.nc);
        EXPECT_TRUE(SameOrBothNaN(Q, Qd)) << s.nr << "x" << s.nc;
        EXPECT_TRUE(SameOrBothNaN(R, Rd)) << s.nr << "x" << s.nc; // lower triangle untouched too
    }
}

// ---- Least squares without the columns that depend on earlier ones ----

static double Rss(const std::vector<double>& X, const std::vector<double>& y,
                  const std::vector<double>& beta, int nr, int nc)
{
    double s = 0.0;
    for (int k = 0; k < nr; ++k) {
        double f = 0.0;
        for (int j = 0; j < nc; ++j) f += X[k + j * nr] * beta[j];
        s += (y[k] - f) * (y[k] - f);
    }
    return s;
}

struct DependentCase {
    const char* name;
    int nc;
    // Column c is, when dep[c] >= 0 ... a combination of earlier columns:
    // coefficient a on column dep[c] plus b on column dep2[c] (or 0).
    std::vector<int> dep, dep2;
    std::vector<double> a, b;
    bool plainFails; // plain OLS is not the least-squares fit (NaN or a larger RSS)
};

// Exactly and to-rounding dependent columns: a zero column, a multiple, a sum of two,
// a constant equal to the sum of columns (a partition of unity, as a spline block with
// an intercept), at the front, in the middle and last. Each gets 0 and the others
// have the bits of OLS on the design without the dependent columns; plain OLS is
// not the least-squares fit there.
TEST(OLSIndependent, DependentColumnsGetZeroAndTheRestIsTheReducedFit)
{
    const int nr = 60;
    const DependentCase cases[] = {
        {"ZeroColumn", 3, {-1, -2, -1}, {-1, -1, -1}, {0, 0, 0}, {0, 0, 0}, true},
        {"MultipleOfTheFirst", 3, {-1, 0, -1}, {-1, -1, -1}, {0, 2.5, 0}, {0, 0, 0}, true},
        {"SumOfTwo", 4, {-1, -1, -1, 0}, {-1, -1, -1, 2}, {0, 0, 0, 0.3}, {0, 0, 0, -1.7}, false},
        {"DependentInTheMiddle",
         5,
         {-1, -1, 0, -1, -1},
         {-1, -1, 1, -1, -1},
         {0, 0, 1, 0, 0},
         {0, 0, 1, 0, 0},
         true},
        {"TwoDependent",
         5,
         {-1, -1, 1, -1, 2},
         {-1, -1, -1, -1, 3},
         {0, 0, 1e3, 0, 1},
         {0, 0, 0, 0, 1},
         false},
    };
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> u(-1, 1);
    for (const DependentCase& c : cases) {
        std::vector<double> X(static_cast<std::size_t>(nr * c.nc)), y(nr);
        for (int j = 0; j < c.nc; ++j)
            for (int k = 0; k < nr; ++k) {
                double v = u(gen);
                if (c.dep[j] == -2) v = 0.0;
                if (c.dep[j] >= 0) {
                    v = c.a[j] * X[k + c.dep[j] * nr];
                    if (c.dep2[j] >= 0) v += c.b[j] * X[k + c.dep2[j] * nr];
                }
                X[k + j * nr] = v;
            }
        for (int k = 0; k < nr; ++k) y[k] = u(gen);
        std::vector<double> Xr;
        std::vector<int> kept;
        for (int j = 0; j < c.nc; ++j)
            if (c.dep[j] == -1) {
                kept.push_back(j);
                Xr.insert(Xr.end(), X.begin() + j * nr, X.begin() + (j + 1) * nr);
            }
        const int nk = static_cast<int>(kept.size());
        std::vector<double> br(nk), beta(c.nc, -1.0), plain(c.nc);
        OLS(br.data(), Xr.data(), y.data(), nr, nk);
        OLSIndependent(beta.data(), X.data(), y.data(), nr, c.nc);
        for (int j = 0, r = 0; j < c.nc; ++j) {
            if (c.dep[j] == -1)
                EXPECT_TRUE(SameBits(beta[j], br[r++])) << c.name << " column " << j;
            else
                EXPECT_EQ(beta[j], 0.0) << c.name << " column " << j;
        }
        // The fault mended: where marked, plain OLS is not the least-squares fit.
        OLS(plain.data(), X.data(), y.data(), nr, c.nc);
        const double rssReduced = Rss(Xr, y, br, nr, nk);
        const double rssPlain = Rss(X, y, plain, nr, c.nc);
        if (c.plainFails)
            EXPECT_FALSE(rssPlain <= rssReduced * (1 + 1e-9)) << c.name << ": " << rssPlain;
    }
}

// Full-rank designs, well or badly conditioned, refused by the triangular test or
// not: OLSIndependent has the bits of OLS.
TEST(OLSIndependent, FullRankDesignsKeepTheBitsOfOLS)
{
    struct Shape {
        int nr, nc;
        double h; // polynomial columns (h x)^j when > 0, random otherwise
    };
    const Shape shapes[] = {{50, 1, 0},    {50, 6, 0},   {200, 22, 0}, {50, 4, 1e-3},
                            {80, 3, 1e-4}, {30, 5, 0.5}, {9, 9, 0}};
    std::mt19937 gen(6);
    std::uniform_real_distribution<double> u(-1, 1);
    for (const Shape& s : shapes) {
        std::vector<double> X(static_cast<std::size_t>(s.nr * s.nc)), y(s.nr);
        for (int k = 0; k < s.nr; ++k) {
            const double x = -1.0 + 2.0 * k / (s.nr - 1);
            for (int j = 0; j < s.nc; ++j)
                X[k + j * s.nr] = s.h > 0 ? std::pow(s.h * x, j) : u(gen);
            y[k] = u(gen);
        }
        std::vector<double> a(s.nc), b(s.nc);
        OLS(a.data(), X.data(), y.data(), s.nr, s.nc);
        OLSIndependent(b.data(), X.data(), y.data(), s.nr, s.nc);
        EXPECT_TRUE(SameOrBothNaN(a, b)) << s.nr << "x" << s.nc << " h=" << s.h;
    }
}

// A column that is an earlier one plus a perturbation of relative size e: at
// 1e-13 it is dependent to rounding (coefficient 0, the others as without it);
// at 1e-8 and above it is kept, with the bits of OLS.
TEST(OLSIndependent, PerturbedCopyDroppedOnlyAtRoundingLevel)
{
    const int nr = 80, nc = 4;
    std::mt19937 gen(9);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<double> base(static_cast<std::size_t>(nr * (nc - 1))), y(nr), noise(nr);
    for (double& v : base) v = u(gen);
    for (double& v : y) v = u(gen);
    for (double& v : noise) v = u(gen);
    struct Row {
        double e;
        bool dropped;
    };
    for (const Row& r : {Row{1e-13, true}, Row{1e-8, false}, Row{1e-5, false}, Row{1e-2, false}}) {
        std::vector<double> X = base;
        for (int k = 0; k < nr; ++k) X.push_back(2.0 * base[k + nr] + r.e * noise[k]);
        std::vector<double> beta(nc), plain(nc), reduced(nc - 1);
        OLSIndependent(beta.data(), X.data(), y.data(), nr, nc);
        if (r.dropped) {
            OLS(reduced.data(), base.data(), y.data(), nr, nc - 1);
            for (int j = 0; j < nc - 1; ++j) EXPECT_TRUE(SameBits(beta[j], reduced[j])) << r.e;
            EXPECT_EQ(beta[nc - 1], 0.0) << r.e;
        } else {
            OLS(plain.data(), X.data(), y.data(), nr, nc);
            EXPECT_TRUE(SameOrBothNaN(beta, plain)) << r.e;
        }
    }
}

// ---- QR without the columns that depend on earlier ones ----

// Largest |q_i . q_j - delta_ij| over the columns not flagged (NaN if any is NaN).
static double OrthonormalityError(const std::vector<double>& Q, const std::vector<char>& skip,
                                  int nr, int nc)
{
    double worst = 0.0;
    for (int i = 0; i < nc; ++i)
        for (int j = 0; j <= i; ++j) {
            if (skip[i] || skip[j]) continue;
            double s = 0.0;
            for (int k = 0; k < nr; ++k) s += Q[k + i * nr] * Q[k + j * nr];
            const double e = std::fabs(s - (i == j ? 1.0 : 0.0));
            if (std::isnan(e)) return e;
            worst = std::fmax(worst, e);
        }
    return worst;
}

// Full-rank designs (random, badly scaled, square, polynomial) keep every value
// of QRDecompN, nothing flagged; designs with exactly dependent columns (a
// zero column, a multiple, a sum, a partition of unity against a constant)
// have just those flagged, with zero Q columns and R(i,i), the other Q columns
// orthonormal and spanning the flagged ones. Plain QRDecompN gives NaN or a
// Q that is not orthonormal there.
TEST(QRDecompIndependent, FlagsExactlyTheDependentColumnsAndKeepsFullRankBits)
{
    struct Case {
        const char* name;
        int nr, nc;
        double scale;          // column j multiplied by scale^j
        int kind;              // 0 random, 1 polynomial (x/2)^j, 2 last = sum of a partition
        std::vector<int> zero; // columns set to 0
        std::vector<int> copy; // pairs {to, from}: column to = 3 * column from + column 0
        std::vector<int> flagged;
    };
    const Case cases[] = {
        {"random 9x4", 9, 4, 1, 0, {}, {}, {}},
        {"random 40x9 scaled", 40, 9, 1e-3, 0, {}, {}, {}},
        {"square 12x12", 12, 12, 1, 0, {}, {}, {}},
        {"random 300x22", 300, 22, 1, 0, {}, {}, {}},
        {"polynomial 50x6", 50, 6, 1, 1, {}, {}, {}},
        {"zero column", 30, 5, 1, 0, {2}, {}, {2}},
        {"combination last", 30, 6, 1, 0, {}, {5, 3}, {5}},
        {"two combinations", 30, 7, 1, 0, {}, {2, 1, 6, 4}, {2, 6}},
        {"constant after a partition of unity", 40, 5, 1, 2, {}, {}, {4}},
    };
    std::mt19937 gen(71);
    std::uniform_real_distribution<double> u(-1, 1);
    for (const Case& c : cases) {
        std::vector<double> A(static_cast<std::size_t>(c.nr * c.nc));
        for (int k = 0; k < c.nr; ++k) {
            double rest = 1.0;
            for (int j = 0; j < c.nc; ++j) {
                double v = u(gen) * std::pow(c.scale, j);
                if (c.kind == 1) v = std::pow(0.5 * (-1.0 + 2.0 * k / (c.nr - 1)), j);
                if (c.kind == 2) { // columns 0..nc-2 positive, summing to 1; then 1
                    v = j < c.nc - 2 ? rest * (0.5 + 0.4 * u(gen)) : (j == c.nc - 2 ? rest : 1.0);
                    rest = rest - v;
                }
                A[k + j * c.nr] = v;
            }
        }
        for (int j : c.zero)
            for (int k = 0; k < c.nr; ++k) A[k + j * c.nr] = 0.0;
        for (std::size_t t = 0; t + 1 < c.copy.size(); t += 2)
            for (int k = 0; k < c.nr; ++k)
                A[k + c.copy[t] * c.nr] = 3.0 * A[k + c.copy[t + 1] * c.nr] + A[k];
        std::vector<double> Q(A.size(), -5.0), R(static_cast<std::size_t>(c.nc * c.nc), -6.0);
        std::vector<double> Qp = Q, Rp = R;
        std::vector<char> dep(c.nc, 7);
        const int count = QRDecompIndependent(Q.data(), R.data(), A.data(), c.nr, c.nc, dep.data());
        QRDecompN(Qp.data(), Rp.data(), A.data(), c.nr, c.nc);
        EXPECT_EQ(count, static_cast<int>(c.flagged.size())) << c.name;
        std::vector<char> expected(c.nc, 0);
        for (int j : c.flagged) expected[j] = 1;
        for (int j = 0; j < c.nc; ++j) EXPECT_EQ(dep[j], expected[j]) << c.name << " column " << j;
        if (c.flagged.empty()) {
            EXPECT_TRUE(SameOrBothNaN(Q, Qp)) << c.name;
            EXPECT_TRUE(SameOrBothNaN(R, Rp)) << c.name;
            continue;
        }
        EXPECT_LE(OrthonormalityError(Q, expected, c.nr, c.nc), 1e-12) << c.name;
        EXPECT_FALSE(OrthonormalityError(Qp, std::vector<char>(c.nc, 0), c.nr, c.nc) <= 1e-6)
            << c.name << ": plain QR orthonormal";
        for (int j : c.flagged) {
            EXPECT_EQ(R[j + j * c.nc], 0.0) << c.name;
            double left = 0.0, whole = 0.0;
            for (int k = 0; k < c.nr; ++k) {
                EXPECT_EQ(Q[k + j * c.nr], 0.0) << c.name;
                double fit = 0.0;
                for (int i = 0; i < c.nc; ++i) {
                    if (expected[i]) continue;
                    double s = 0.0;
                    for (int r = 0; r < c.nr; ++r) s += Q[r + i * c.nr] * A[r + j * c.nr];
                    fit += s * Q[k + i * c.nr];
                }
                left += (A[k + j * c.nr] - fit) * (A[k + j * c.nr] - fit);
                whole += A[k + j * c.nr] * A[k + j * c.nr];
            }
            EXPECT_LE(std::sqrt(left), 1e-12 * std::sqrt(whole) + 1e-300) << c.name;
        }
    }
}

// One scratch reused over a run of designs, larger and smaller than the one
// before, full rank or with dependent columns, refused by the triangular test or
// holding a NaN: every call has the bits of the call that takes its own.
TEST(LeastSquaresWork, ReusedScratchKeepsTheBitsOfEveryCall)
{
    struct Design {
        int nr, nc;
        double h;     // polynomial columns (h x)^j when > 0, random otherwise
        int copyOf;   // last column a multiple of this one when >= 0
        bool withNaN; // one NaN entry in the first column
    };
    const Design designs[] = {{200, 22, 0, -1, false},  {50, 4, 1e-3, -1, false},
                              {60, 5, 0, 1, false},     {9, 9, 0, -1, false},
                              {300, 16, 0, 3, false},   {30, 3, 0, -1, true},
                              {80, 3, 1e-4, -1, false}, {200, 22, 0, 0, false},
                              {5, 8, 0, -1, false},     {50, 1, 0, -1, false}};
    std::mt19937 gen(12);
    std::uniform_real_distribution<double> u(-1, 1);
    LeastSquaresWork work;
    for (int pass = 0; pass < 2; ++pass)
        for (const Design& s : designs) {
            std::vector<double> X(static_cast<std::size_t>(s.nr * s.nc)), y(s.nr);
            for (int k = 0; k < s.nr; ++k) {
                const double x = -1.0 + 2.0 * k / (s.nr - 1);
                for (int j = 0; j < s.nc; ++j)
                    X[k + j * s.nr] = s.h > 0 ? std::pow(s.h * x, j) : u(gen);
                if (s.copyOf >= 0) X[k + (s.nc - 1) * s.nr] = -1.5 * X[k + s.copyOf * s.nr];
                y[k] = u(gen);
            }
            if (s.withNaN) X[2] = kNaN;
            std::vector<double> a(s.nc), b(s.nc, -3.0), c(s.nc), d(s.nc, -3.0);
            OLS(a.data(), X.data(), y.data(), s.nr, s.nc);
            OLS(b.data(), X.data(), y.data(), s.nr, s.nc, work);
            OLSIndependent(c.data(), X.data(), y.data(), s.nr, s.nc);
            OLSIndependent(d.data(), X.data(), y.data(), s.nr, s.nc, work);
            EXPECT_TRUE(SameOrBothNaN(a, b)) << "OLS " << s.nr << "x" << s.nc << " pass " << pass;
            EXPECT_TRUE(SameOrBothNaN(c, d))
                << "OLSIndependent " << s.nr << "x" << s.nc << " pass " << pass;
        }
}

// ---- The factorisation's bits against a column-at-a-time transcription ----

// Classical Gram-Schmidt in plain loops, one column at a time: every sum from 0
// in increasing index order, the projections added in column order, and with
// `dependent` the same second pass and flags.
static void ColumnwiseGramSchmidt(std::vector<double>& Q, std::vector<double>& R,
                                  const std::vector<double>& A, int nr, int nc,
                                  std::vector<char>* dependent)
{
    auto q = [&](int k, int j) -> double& { return Q[static_cast<std::size_t>(k + j * nr)]; };
    auto r = [&](int i, int j) -> double& { return R[static_cast<std::size_t>(i + j * nc)]; };
    auto a = [&](int k, int j) { return A[static_cast<std::size_t>(k + j * nr)]; };
    auto flagged = [&](int j) { return dependent != nullptr && (*dependent)[j] != 0; };
    for (int i = 0; i < nc; ++i) {
        double whole = 0.0;
        for (int k = 0; k < nr; ++k) whole = whole + a(k, i) * a(k, i);
        int kept = 0;
        for (int j = 0; j < i; ++j) {
            if (flagged(j)) {
                r(j, i) = 0.0;
                continue;
            }
            double s = 0.0;
            for (int k = 0; k < nr; ++k) s = s + q(k, j) * a(k, i);
            r(j, i) = s;
            ++kept;
        }
        double ss = 0.0;
        for (int k = 0; k < nr; ++k) {
            double u;
            if (kept == 0) {
                u = (i == 0) ? a(k, i) : a(k, i) - 0.0;
            } else {
                double v = 0.0;
                for (int j = 0; j < i; ++j)
                    if (!flagged(j)) v = v + r(j, i) * q(k, j);
                u = a(k, i) - v;
            }
            q(k, i) = u;
            ss = ss + u * u;
        }
        if (dependent) {
            (*dependent)[i] = 0;
            if (std::sqrt(ss) <= 1.0e-3 * std::sqrt(whole)) {
                std::vector<double> redo(static_cast<std::size_t>(nr));
                for (int k = 0; k < nr; ++k) redo[k] = q(k, i);
                for (int j = 0; j < i; ++j) {
                    if (flagged(j)) continue;
                    double s = 0.0;
                    for (int k = 0; k < nr; ++k) s = s + q(k, j) * q(k, i);
                    for (int k = 0; k < nr; ++k) redo[k] = redo[k] - s * q(k, j);
                }
                double left = 0.0;
                for (int k = 0; k < nr; ++k) left = left + redo[k] * redo[k];
                if (std::sqrt(left) <= 1.0e-10 * std::sqrt(whole)) {
                    (*dependent)[i] = 1;
                    for (int k = 0; k < nr; ++k) q(k, i) = 0.0;
                    r(i, i) = 0.0;
                    continue;
                }
            }
        }
        const double norm = std::sqrt(ss);
        double d = 0.0;
        for (int k = 0; k < nr; ++k) {
            q(k, i) = q(k, i) / norm;
            d = d + q(k, i) * a(k, i);
        }
        r(i, i) = d;
    }
}

// Column pairs, blocks of eight projections and grouped divisions give the
// bits of the transcription: odd and even column counts, block edges (8, 9,
// 16, 17), row counts off the groups of eight, dependent columns at either
// place of a pair, NaN, Inf, signed zeros and tiny columns; Q, all of R (the
// part below the diagonal left as it was), the flags and the OLS fits.
TEST(QRDecompN, BitsOfTheColumnwiseTranscription)
{
    enum Kind { Drawn, DuplicatePairs, ZeroAndCombination, NonFinite, SignedZeros, Tiny };
    const int rowCounts[] = {0, 1, 2, 7, 8, 9, 23, 200};
    const int columnCounts[] = {1, 2, 3, 5, 8, 9, 10, 16, 17, 22, 26};
    const Kind kinds[] = {Drawn, DuplicatePairs, ZeroAndCombination, NonFinite, SignedZeros, Tiny};
    std::mt19937 gen(11);
    std::normal_distribution<double> z(0.0, 1.0);
    const double sentinel = -12345.678;
    int compared = 0;
    for (Kind kind : kinds)
        for (int nr : rowCounts)
            for (int nc : columnCounts) {
                std::vector<double> A(static_cast<std::size_t>(nr * nc)), y(nr);
                for (double& v : A) v = z(gen);
                for (double& v : y) v = z(gen);
                auto col = [&](int j) { return A.begin() + static_cast<std::ptrdiff_t>(j) * nr; };
                if (kind == DuplicatePairs && nc >= 3) {
                    std::copy(col(0), col(1), col(2)); // first place of the pair (2, 3)
                    if (nc >= 6) std::copy(col(1), col(2), col(5)); // second place of (4, 5)
                }
                if (kind == ZeroAndCombination && nc >= 4) {
                    std::fill(col(1), col(2), 0.0);
                    for (int k = 0; k < nr; ++k) A[k + 3 * nr] = 2.0 * A[k] - 0.5 * A[k + 2 * nr];
                }
                if (kind == NonFinite && nr >= 2 && nc >= 2) {
                    A[1] = std::numeric_limits<double>::quiet_NaN();
                    A[nr * (nc - 1)] = std::numeric_limits<double>::infinity();
                }
                if (kind == SignedZeros)
                    for (std::size_t e = 0; e < A.size(); e += 3) A[e] = (e % 2) ? -0.0 : 0.0;
                if (kind == Tiny && nc >= 2)
                    for (int k = 0; k < nr; ++k) A[k + nr] *= 1e-200;
                for (int withFlags = 0; withFlags < 2; ++withFlags) {
                    std::vector<double> Q(A.size(), sentinel),
                        R(static_cast<std::size_t>(nc * nc), sentinel);
                    std::vector<double> Qr(Q), Rr(R);
                    std::vector<char> flags(nc, 7), flagsRef(nc, 7);
                    if (withFlags) {
                        QRDecompIndependent(Q.data(), R.data(), A.data(), nr, nc, flags.data());
                        ColumnwiseGramSchmidt(Qr, Rr, A, nr, nc, &flagsRef);
                        EXPECT_EQ(flags, flagsRef) << kind << " " << nr << "x" << nc;
                    } else {
                        QRDecompN(Q.data(), R.data(), A.data(), nr, nc);
                        ColumnwiseGramSchmidt(Qr, Rr, A, nr, nc, nullptr);
                    }
                    EXPECT_TRUE(SameBits(Q, Qr))
                        << kind << " " << nr << "x" << nc << " flags " << withFlags;
                    EXPECT_TRUE(SameBits(R, Rr))
                        << kind << " " << nr << "x" << nc << " flags " << withFlags;
                    ++compared;
                }
                // OLS from the factors: R^-1 Q'y with the sums of Q'y one column at a time.
                if (nr >= nc && kind != NonFinite) {
                    std::vector<double> Q(A.size()), R(static_cast<std::size_t>(nc * nc), 0.0);
                    ColumnwiseGramSchmidt(Q, R, A, nr, nc, nullptr);
                    std::vector<double> beta(nc), ref;
                    OLS(beta.data(), A.data(), y.data(), nr, nc);
                    if (OLSFromFactors(&ref, Q, R, y, nr, nc)) {
                        EXPECT_TRUE(SameBits(beta, ref))
                            << "OLS " << kind << " " << nr << "x" << nc;
                    }
                }
            }
    EXPECT_EQ(compared, 6 * 8 * 11 * 2);
}
