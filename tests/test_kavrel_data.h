// Simulated data for the kavrel tests: a known model with a fixed seed.
//   y_i = sum_k W_ik (X_i' beta_k + g_k(Z_i' theta_k)) + e_i,
// W_0 = 1 and W_k = 0.5 + uniform for k > 0, Z and X uniform on (-1, 1),
// g_0(u) = sin(1.5 u), g_1(u) = u^2 - 0.3, g_k(u) = 0.5 u for k > 1, and
// uniform errors with standard deviation sigma.
#ifndef TESTS_TEST_KAVREL_DATA_H
#define TESTS_TEST_KAVREL_DATA_H

#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

// Park-Miller minimal standard generator: uniform on (0, 1).
struct KavrelLcg {
    double state;
    double next()
    {
        state = std::fmod(state * 16807.0, 2147483647.0);
        return state / 2147483647.0;
    }
};

inline double KavrelTrueLink(int k, double u)
{
    if (k == 0) return std::sin(1.5 * u);
    if (k == 1) return u * u - 0.3;
    return 0.5 * u;
}

// True direction of link k: (1, 0.5 (k + 1), -0.3, ...) scaled to unit length.
inline std::vector<double> KavrelTrueTheta(int p, int q)
{
    std::vector<double> theta(static_cast<std::size_t>(p) * q);
    for (int k = 0; k < q; ++k) {
        double norm = 0.0;
        for (int l = 0; l < p; ++l) {
            const double v = l == 0 ? 1.0 : (l == 1 ? 0.5 * (k + 1) : -0.3);
            theta[l + k * p] = v;
            norm += v * v;
        }
        for (int l = 0; l < p; ++l) theta[l + k * p] /= std::sqrt(norm);
    }
    return theta;
}

inline double KavrelTrueBeta(int k, int j) { return 1.0 - 0.5 * k + 0.25 * j; }

// Data matrix [y | X | Z | W | one extra column], n rows.
inline std::vector<double> KavrelData(int n, int p, int d, int q, double sigma, double seed)
{
    KavrelLcg g{seed};
    const std::size_t N = n;
    const int cols = 1 + d + p + q + 1;
    std::vector<double> data(N * cols);
    const std::vector<double> theta = KavrelTrueTheta(p, q);
    auto at = [&](int i, int col) -> double& {
        return data[i + static_cast<std::size_t>(col) * N];
    };
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < d; ++j) at(i, 1 + j) = 2.0 * g.next() - 1.0;
        for (int l = 0; l < p; ++l) at(i, 1 + d + l) = 2.0 * g.next() - 1.0;
        for (int k = 0; k < q; ++k) at(i, 1 + d + p + k) = k == 0 ? 1.0 : 0.5 + g.next();
        at(i, cols - 1) = g.next();
        double y = 0.0;
        for (int k = 0; k < q; ++k) {
            double u = 0.0;
            for (int l = 0; l < p; ++l) u += at(i, 1 + d + l) * theta[l + k * p];
            double lin = 0.0;
            for (int j = 0; j < d; ++j) lin += at(i, 1 + j) * KavrelTrueBeta(k, j);
            y += at(i, 1 + d + p + k) * (lin + KavrelTrueLink(k, u));
        }
        at(i, 0) = y + sigma * std::sqrt(12.0) * (g.next() - 0.5);
    }
    return data;
}

// True that a and b hold the same n doubles bit for bit (NaN included).
inline bool SameBits(const double* a, const double* b, std::size_t n)
{
    return n == 0 || std::memcmp(a, b, n * sizeof(double)) == 0;
}

#endif
