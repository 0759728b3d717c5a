// Projections off the spline space shared by the score computations: the
// orthonormal basis of the spline columns and covariates with their
// projection on it removed, on one thread or spread over threads with the
// bits of one (every sum by one unit, from 0 in increasing index).
#include "kavrel/projection.h"

#include <cmath>
#include <cstddef>
#include <vector>

#include "toolkit/toolkit.h"

Ranges RowBlocks(std::size_t N, const Parallel& par)
{
    const std::size_t threads = par.threads < 1 ? 1 : static_cast<std::size_t>(par.threads);
    const std::size_t bounded = (N + kRowsPerBlock - 1) / kRowsPerBlock;
    // One thread with N = 40000 asks for 3 blocks, the rounded-up 40000 / 16384; four threads ask
    // for 16. The split changes with the thread count, so a sum over rows must not be cut at block
    // borders if its bits are to stay the same.
    return Ranges(N, std::max(threads == 1 ? 1 : 4 * threads, bounded), kLeastRowsPerBlock);
}

std::size_t LongestBlock(const Ranges& blocks)
{
    return blocks.count == 0 ? 0 : blocks.Start(1) - blocks.Start(0);
}

// All coefficients are taken before a row is written, so P may be x itself. With the single column
// (0.6, 0.8) and x = (1, 2), the coefficient is 2.2 and P is (-0.32, 0.24).
void ProjectOut(double* P, double* a, const double* x, const double* Qa, std::size_t N,
                std::size_t ncol)
{
    for (std::size_t l = 0; l < ncol; ++l) {
        double s = 0.0;
        for (std::size_t i = 0; i < N; ++i) s += Qa[i + l * N] * x[i];
        a[l] = s;
    }
    for (std::size_t i = 0; i < N; ++i) {
        double s = 0.0;
        for (std::size_t l = 0; l < ncol; ++l) s += a[l] * Qa[i + l * N];
        P[i] = x[i] - s;
    }
}

void SplineSpaceBasis(double* Qa, double* Rf, const double* A, std::size_t N, std::size_t ncol,
                      char* dependent, const Parallel& par)
{
    if (ncol == 0) return;
    QRDecompIndependent(Qa, Rf, A, static_cast<int>(N), static_cast<int>(ncol), dependent);
    // Every product of two kept columns by one unit, then the largest defect
    // taken in column order as the plain double loop takes it.
    std::vector<double> product(ncol * ncol, 0.0);
    // Unit u stands for the pair (u / ncol, u % ncol) and writes only its own entry; pairs above
    // the diagonal or with a dependent column stay 0 and are skipped below too.
    RunUnits(ncol * ncol, par, [&](std::size_t u, int) {
        const std::size_t a = u / ncol, b = u % ncol;
        if (b > a || dependent[a] || dependent[b]) return;
        double s = 0.0;
        for (std::size_t i = 0; i < N; ++i) s += Qa[i + a * N] * Qa[i + b * N];
        product[u] = s;
    });
    double defect = 0.0;
    for (std::size_t a = 0; a < ncol; ++a) {
        if (dependent[a]) continue;
        for (std::size_t b = 0; b <= a; ++b) {
            if (dependent[b]) continue;
            const double s = product[a * ncol + b];
            // Orthonormal columns give 1 on the diagonal and 0 elsewhere, so the defect is the
            // distance from that.
            const double e = std::fabs(a == b ? s - 1.0 : s);
            if (!(e <= defect)) defect = e; // NaN included
        }
    }
    if (defect <= 1.0e-8) return;
    // Each column starts again from A and is projected off the columns before it, which are
    // already rebuilt; this is why the loop cannot be reordered or spread over threads.
    for (std::size_t a = 0; a < ncol; ++a) {
        double* v = Qa + a * N;
        const double* x = A + a * N;
        double whole = 0.0;
        for (std::size_t i = 0; i < N; ++i) {
            v[i] = x[i];
            whole += x[i] * x[i];
        }
        // The second pass removes what rounding in the first left along the earlier columns. Each
        // s is taken from v as already reduced by the columns before b.
        for (int pass = 0; pass < 2; ++pass)
            for (std::size_t b = 0; b < a; ++b) {
                if (dependent[b]) continue;
                const double* qb = Qa + b * N;
                double s = 0.0;
                for (std::size_t i = 0; i < N; ++i) s += qb[i] * v[i];
                for (std::size_t i = 0; i < N; ++i) v[i] = v[i] - s * qb[i];
            }
        double left = 0.0;
        for (std::size_t i = 0; i < N; ++i) left += v[i] * v[i];
        const double norm = std::sqrt(left);
        // Flags are only added here, never cleared. The negated test also flags a zero column,
        // where 0 > 0 fails, and a NaN norm.
        dependent[a] = dependent[a] || !(norm > 1.0e-10 * std::sqrt(whole));
        // A flagged column is zeroed, so it adds nothing in the projections, which run over all
        // ncol columns without reading the flags.
        for (std::size_t i = 0; i < N; ++i) v[i] = dependent[a] ? 0.0 : v[i] / norm;
    }
}

bool LeftOnlyRounding(const double* P, const double* x, const double* w, std::size_t N)
{
    double left = 0.0, whole = 0.0;
    for (std::size_t i = 0; i < N; ++i) {
        const double a = w ? P[i] * w[i] : P[i];
        const double b = w ? x[i] * w[i] : x[i];
        left += a * a;
        whole += b * b;
    }
    // The comparison includes equality so that a zero x gives true; a NaN on either side gives
    // false. For |x| = 4 the limit is 4e-10.
    return std::sqrt(left) <= 1.0e-10 * std::sqrt(whole);
}

void ProjectOutColumns(double* P, const double* const* x, std::size_t count, const double* Qa,
                       std::size_t N, std::size_t ncol, const Parallel& par)
{
    // The coefficients a_cl, one sum a unit, then the rows by blocks.
    std::vector<double> a(count * ncol);
    // This pass must end before the next starts: ProfileScores passes columns that are the output
    // columns themselves, and the rows overwrite them.
    RunUnits(count * ncol, par, [&](std::size_t u, int) {
        const double* xc = x[u / ncol];
        const double* ql = Qa + (u % ncol) * N;
        double s = 0.0;
        for (std::size_t i = 0; i < N; ++i) s += ql[i] * xc[i];
        a[u] = s;
    });
    const Ranges blocks = RowBlocks(N, par);
    RunUnits(count * blocks.count, par, [&](std::size_t u, int) {
        // With 4 blocks, unit 6 is block 2 of column 1. Writing in place works only when x[c] is
        // exactly P + c * N, since each row reads its own entry just before replacing it.
        const std::size_t c = u / blocks.count, b = u % blocks.count;
        const double* ac = a.data() + c * ncol;
        const double* xc = x[c];
        double* Pc = P + c * N;
        for (std::size_t i = blocks.Start(b); i < blocks.Start(b + 1); ++i) {
            double s = 0.0;
            for (std::size_t l = 0; l < ncol; ++l) s += ac[l] * Qa[i + l * N];
            Pc[i] = xc[i] - s;
        }
    });
}
