// Dense linear algebra: QRDecompN, UpTriangularInv, OLS, LinearSolveSym.
// Column-major storage, element (i, j) of an nr-row matrix at i + j*nr (64-bit offsets).
#include "toolkit/toolkit.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

typedef std::ptrdiff_t idx;

static inline idx at(idx i, idx j, idx nr) { return i + j * nr; }

// Thin QR by classical Gram-Schmidt, columns in order, no pivoting. Projections are
// taken against the original column a_i; R(i,i) = q_i . a_i (not the norm itself).
void QRDecompN(double* Q, double* R, const double* A, int nrow, int ncol)
{
    if (ncol <= 0) return;
    const idx nr = nrow > 0 ? nrow : 0;
    const idx nc = ncol;
    std::vector<double> u(static_cast<std::size_t>(nr * nc));
    std::vector<double> norm(static_cast<std::size_t>(nc));

    for (idx i = 0; i < nc; ++i) {
        const double* a = A + at(0, i, nr);
        double* ui = u.data() + at(0, i, nr);
        for (idx j = 0; j < i; ++j) {
            const double* qj = Q + at(0, j, nr);
            double s = 0.0;
            for (idx k = 0; k < nr; ++k) s = s + qj[k] * a[k];
            R[at(j, i, nc)] = s;
        }
        for (idx k = 0; k < nr; ++k) {
            double s = 0.0;
            for (idx j = 0; j < i; ++j) s = s + R[at(j, i, nc)] * Q[at(k, j, nr)];
            ui[k] = (i == 0) ? a[k] : a[k] - s;
        }
        double ss = 0.0;
        for (idx k = 0; k < nr; ++k) ss = ss + ui[k] * ui[k];
        norm[static_cast<std::size_t>(i)] = std::sqrt(ss);
        double* qi = Q + at(0, i, nr);
        for (idx k = 0; k < nr; ++k) qi[k] = ui[k] / norm[static_cast<std::size_t>(i)];
        double d = 0.0;
        for (idx k = 0; k < nr; ++k) d = d + qi[k] * a[k];
        R[at(i, i, nc)] = d;
    }
}

// Backward Gauss-Jordan elimination on [R | I] by rows. Refuses (returns 0, writes
// nothing) when some |R(i,i)| < 1e-4; a NaN diagonal passes.
int UpTriangularInv(double* Rinv, int dim, const double* R)
{
    if (dim <= 0) return 1;
    const idx n = dim;
    for (idx i = 0; i < n; ++i)
        if (std::fabs(R[at(i, i, n)]) < 1.0e-4) return 0;
    for (idx k = 0; k < n; ++k) {
        for (idx i = 0; i < k; ++i) Rinv[at(i, k, n)] = 0.0;
        Rinv[at(k, k, n)] = 1.0;
    }
    for (idx j = n - 1; j >= 0; --j) {
        const double rjj = R[at(j, j, n)];
        for (idx k = j; k < n; ++k) Rinv[at(j, k, n)] = Rinv[at(j, k, n)] / rjj;
        for (idx k = j; k < n; ++k)
            for (idx i = 0; i < j; ++i)
                Rinv[at(i, k, n)] = Rinv[at(i, k, n)] - R[at(i, j, n)] * Rinv[at(j, k, n)];
    }
    return 1;
}

// Fallback of OLS when the triangular inverse refuses: the same least-squares
// problem with every column scaled to unit Euclidean norm, solved by Householder QR
// and back substitution, the coefficients unscaled. NaN coefficients when a column
// is entirely zero or the scaled triangular factor has |R(i,i)| < 1e-4.
static void ScaledLeastSquares(double* beta, const double* X, const double* y, idx nr, idx nc)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> a(static_cast<std::size_t>(nr * nc));
    std::vector<double> amax(static_cast<std::size_t>(nc)), cnorm(static_cast<std::size_t>(nc));
    for (idx j = 0; j < nc; ++j) {
        const double* x = X + at(0, j, nr);
        double* aj = a.data() + at(0, j, nr);
        // Norm computed after division by the largest magnitude, so that tiny
        // columns do not underflow and large ones do not overflow.
        double m = 0.0;
        for (idx k = 0; k < nr; ++k) {
            const double v = std::fabs(x[k]);
            if (v > m || std::isnan(v)) m = v;
        }
        if (m == 0.0) {
            for (idx i = 0; i < nc; ++i) beta[i] = nan;
            return;
        }
        double ss = 0.0;
        for (idx k = 0; k < nr; ++k) {
            aj[k] = x[k] / m;
            ss = ss + aj[k] * aj[k];
        }
        const double s = std::sqrt(ss);
        for (idx k = 0; k < nr; ++k) aj[k] = aj[k] / s;
        amax[static_cast<std::size_t>(j)] = m;
        cnorm[static_cast<std::size_t>(j)] = s;
    }
    std::vector<double> b(y, y + nr);
    std::vector<double> diag(static_cast<std::size_t>(nc));

    // Householder QR of the scaled matrix, applied to b at the same time.
    for (idx j = 0; j < nc; ++j) {
        if (j >= nr) {  // fewer rows than columns: no pivot left
            for (idx i = 0; i < nc; ++i) beta[i] = nan;
            return;
        }
        double* aj = a.data() + at(0, j, nr);
        double m = 0.0;
        for (idx k = j; k < nr; ++k) {
            const double v = std::fabs(aj[k]);
            if (v > m || std::isnan(v)) m = v;
        }
        double ss = 0.0;
        if (m > 0.0)
            for (idx k = j; k < nr; ++k) ss = ss + (aj[k] / m) * (aj[k] / m);
        const double alpha = m * std::sqrt(ss);  // norm of aj[j..]
        if (!(alpha >= 1.0e-4)) {  // |R(j,j)| < 1e-4 (or not a number)
            for (idx i = 0; i < nc; ++i) beta[i] = nan;
            return;
        }
        // v = aj[j..] - rjj e_1 with rjj = -sign(aj[j]) alpha (no cancellation).
        const double rjj = aj[j] >= 0.0 ? -alpha : alpha;
        aj[j] = aj[j] - rjj;
        const double vtv = -2.0 * rjj * aj[j];  // |v|^2 = 2 alpha (alpha + |a_jj|)
        for (idx c = j + 1; c < nc; ++c) {
            double* ac = a.data() + at(0, c, nr);
            double s = 0.0;
            for (idx k = j; k < nr; ++k) s = s + aj[k] * ac[k];
            const double f = 2.0 * s / vtv;
            for (idx k = j; k < nr; ++k) ac[k] = ac[k] - f * aj[k];
        }
        {
            double s = 0.0;
            for (idx k = j; k < nr; ++k) s = s + aj[k] * b[static_cast<std::size_t>(k)];
            const double f = 2.0 * s / vtv;
            for (idx k = j; k < nr; ++k) b[static_cast<std::size_t>(k)] -= f * aj[k];
        }
        diag[static_cast<std::size_t>(j)] = rjj;
    }
    // Back substitution R z = Q'b; the strict upper part of R sits in a above the diagonal.
    std::vector<double> z(static_cast<std::size_t>(nc));
    for (idx i = nc - 1; i >= 0; --i) {
        double s = b[static_cast<std::size_t>(i)];
        for (idx j = i + 1; j < nc; ++j) s = s - a[static_cast<std::size_t>(at(i, j, nr))] * z[static_cast<std::size_t>(j)];
        z[static_cast<std::size_t>(i)] = s / diag[static_cast<std::size_t>(i)];
    }
    for (idx i = 0; i < nc; ++i)
        beta[i] = z[static_cast<std::size_t>(i)] / cnorm[static_cast<std::size_t>(i)] / amax[static_cast<std::size_t>(i)];
}

// Least squares as R^-1 Q' y from the Gram-Schmidt factors.
void OLS(double* beta, const double* X, const double* y, int nrow, int ncol)
{
    if (ncol <= 0) return;
    const idx nr = nrow > 0 ? nrow : 0;
    const idx nc = ncol;
    std::vector<double> Q(static_cast<std::size_t>(nr * nc));
    std::vector<double> R(static_cast<std::size_t>(nc * nc));
    std::vector<double> Rinv(static_cast<std::size_t>(nc * nc));
    std::vector<double> t(static_cast<std::size_t>(nc));
    QRDecompN(Q.data(), R.data(), X, nrow, ncol);
    if (UpTriangularInv(Rinv.data(), ncol, R.data()) == 0) {
        ScaledLeastSquares(beta, X, y, nr, nc);
        return;
    }
    for (idx i = 0; i < nc; ++i) {
        double s = 0.0;
        for (idx k = 0; k < nr; ++k) s = s + Q[static_cast<std::size_t>(at(k, i, nr))] * y[k];
        t[static_cast<std::size_t>(i)] = s;
    }
    for (idx i = 0; i < nc; ++i) {
        double s = 0.0;
        for (idx j = i; j < nc; ++j)
            s = s + Rinv[static_cast<std::size_t>(at(i, j, nc))] * t[static_cast<std::size_t>(j)];
        beta[i] = s;
    }
}

// Gauss-Jordan inversion of a symmetric matrix in place, cyclic form of Bauer and
// Reinsch, on the upper triangle only; then x = A^-1 b. Returns -2 (b unchanged) when
// a pivot p has |p| + 1 == 1.
int LinearSolveSym(double* b, int dim, double* A)
{
    if (dim <= 0) return 2;
    const idx n = dim;
    std::vector<double> h(static_cast<std::size_t>(n));
    for (idx s = 1; s <= n; ++s) {
        const double p = A[0];
        if (std::fabs(p) + 1.0 == 1.0) return -2;
        for (idx j = 1; j < n; ++j) {
            const double a = A[at(0, j, n)];
            double hj = a / p;
            if (j <= n - s) hj = -(a / p);
            h[static_cast<std::size_t>(j)] = hj;
            for (idx i = 1; i <= j; ++i)
                A[at(i - 1, j - 1, n)] = a * h[static_cast<std::size_t>(i)] + A[at(i, j, n)];
        }
        A[at(n - 1, n - 1, n)] = 1.0 / p;
        for (idx i = 1; i < n; ++i) A[at(i - 1, n - 1, n)] = h[static_cast<std::size_t>(i)];
    }
    for (idx i = 0; i < n; ++i) {
        double x = 0.0;
        for (idx j = i; j < n; ++j) x = x + A[at(i, j, n)] * b[j];
        for (idx j = 0; j < i; ++j) x = x + A[at(j, i, n)] * b[j];
        h[static_cast<std::size_t>(i)] = x;
    }
    for (idx i = 0; i < n; ++i) b[i] = h[static_cast<std::size_t>(i)];
    return 2;
}
