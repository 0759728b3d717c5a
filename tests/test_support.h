// Helpers shared by the C++ tests: bit comparison, a deterministic generator,
// the simulated index model of the fitting tests and the fitted values of a layout.
#ifndef TESTS_TEST_SUPPORT_H
#define TESTS_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

// A quiet NaN for inputs and expected values.
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// True that a and b are the same double bit for bit (NaN and signed zeros included).
inline bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
inline bool SameBits(const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// splitmix64: deterministic uniform doubles in [0, 1) (53 bits), normals by Box-Muller.
struct SplitMix64 {
    std::uint64_t s;
    double Uniform()
    {
        std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        return static_cast<double>(z >> 11) * 0x1.0p-53;
    }
    double Between(double a, double b) { return a + (b - a) * Uniform(); }
    double Normal() // two uniforms per draw, u1 first
    {
        const double u1 = 1.0 - Uniform(), u2 = Uniform();
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
    }
};

// Names the instances of a parameterised test after the name field of their case.
struct CaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const
    {
        return info.param.name;
    }
};

// sum_k W_ik (X_i' beta_k + g_ik) of row i, beta_k = c[k d .. k d + d - 1], summed in the
// layout's order; X, W and g are column-major with N rows.
inline double FittedValueAt(const std::vector<double>& X, const std::vector<double>& W,
                            const std::vector<double>& c, const std::vector<double>& g,
                            std::size_t N, int d, int q, int i)
{
    double total = 0.0;
    for (int k = 0; k < q; ++k) {
        double s = 0.0;
        for (int j = 0; j < d; ++j) s += X[i + j * N] * c[k * d + j];
        s = s + g[i + k * N];
        total += s * W[i + k * N];
    }
    return total;
}

// y_i = f_i + noise() and r_i = y_i - f_i with f_i = FittedValueAt(row i): one noise
// draw per row, in row order.
template <class Noise>
inline void SimulateResponses(std::vector<double>* y, std::vector<double>* r,
                              const std::vector<double>& X, const std::vector<double>& W,
                              const std::vector<double>& c, const std::vector<double>& g, int n,
                              int d, int q, Noise noise)
{
    y->resize(n);
    r->resize(n);
    for (int i = 0; i < n; ++i) {
        const double total = FittedValueAt(X, W, c, g, n, d, q, i);
        (*y)[i] = total + noise();
        (*r)[i] = (*y)[i] - total;
    }
}

// Blocks of the simulated index model: y, X (n x d), Z (n x p), W (n x q) and
// XW (n x dq, column k d + j = X_j .* W_k), column-major.
struct IndexProblem {
    int n, p, d, q;
    std::vector<double> y, X, Z, W, XW;
};

// Links of the simulated index model: g_0(u) = sin(2u), g_k(u) = u^2 - 1/2 for k > 0.
inline double IndexModelLink(int k, double u) { return k == 0 ? std::sin(2.0 * u) : u * u - 0.5; }

// y = sum_k W_k (X' beta_k + g_k(Z' theta_k)) + sd * e; W_0 = 1, X and Z uniform on
// (-1, 1), W_k uniform on (0.5, 1.5) for k > 0, e standard normal; drawn row by row.
inline IndexProblem SimulateIndexModel(int n, int p, int d, int q, std::uint64_t seed,
                                       const std::vector<double>& theta,
                                       const std::vector<double>& beta, double sd)
{
    IndexProblem pr{n, p, d, q, {}, {}, {}, {}, {}};
    SplitMix64 g{seed};
    pr.y.assign(n, 0.0);
    pr.X.resize(static_cast<std::size_t>(n) * d);
    pr.Z.resize(static_cast<std::size_t>(n) * p);
    pr.W.resize(static_cast<std::size_t>(n) * q);
    pr.XW.resize(static_cast<std::size_t>(n) * d * q);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < d; ++j) pr.X[i + j * n] = 2.0 * g.Uniform() - 1.0;
        for (int l = 0; l < p; ++l) pr.Z[i + l * n] = 2.0 * g.Uniform() - 1.0;
        for (int k = 0; k < q; ++k) pr.W[i + k * n] = k == 0 ? 1.0 : 0.5 + g.Uniform();
        double yi = 0.0;
        for (int k = 0; k < q; ++k) {
            double u = 0.0, xb = 0.0;
            for (int l = 0; l < p; ++l) u += pr.Z[i + l * n] * theta[l + k * p];
            for (int j = 0; j < d; ++j) xb += pr.X[i + j * n] * beta[k * d + j];
            yi += pr.W[i + k * n] * (xb + IndexModelLink(k, u));
        }
        pr.y[i] = yi + sd * g.Normal();
    }
    for (int k = 0; k < q; ++k)
        for (int j = 0; j < d; ++j)
            for (int i = 0; i < n; ++i)
                pr.XW[i + (k * d + j) * n] = pr.X[i + j * n] * pr.W[i + k * n];
    return pr;
}

#endif
