// Benchmark of the least squares of the spline fit on several threads:
// OLSIndependent on an n x nc design (uniform columns, or spline-like blocks
// of four summing to a weight column, whose dependence check runs the second
// pass), on reused scratch with LeastSquaresWork::threads at each count. Prints
// the best of `reps` calls per count, interleaved (1, T2, ..., 1, T2, ...) so
// that a slow minute of a shared machine falls on every count, the load
// average, and whether the coefficients have the bits of one thread.
//
// Usage: bench_least_squares n nc reps threads...   (default 1000000 26 3 1 4 8)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "toolkit/toolkit.h"

using Clock = std::chrono::steady_clock;

static double LoadAverage()
{
    double load = -1.0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = -1.0;
        std::fclose(f);
    }
    return load;
}

int main(int argc, char** argv)
{
    const int n = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int nc = argc > 2 ? std::atoi(argv[2]) : 26;
    const int reps = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    std::vector<int> threads;
    for (int i = 4; i < argc; ++i) threads.push_back(std::max(1, std::atoi(argv[i])));
    if (threads.empty()) threads = {1, 4, 8};
    if (n < 1 || nc < 1 || nc > n) return 1;

    const std::size_t N = static_cast<std::size_t>(n);
    double s = 20250101.0;
    auto uniform = [&s]() {
        s = std::fmod(s * 16807.0, 2147483647.0);
        return s / 2147483647.0;
    };
    for (int layout = 0; layout < 2; ++layout) {
        std::vector<double> X(N * nc), y(N);
        for (double& v : X) v = uniform();
        for (double& v : y) v = uniform();
        if (layout == 1) // column 0 a weight, then blocks of four that sum to it
            for (std::size_t k = 0; k < N; ++k)
                for (int j = 1; j + 3 < nc; j += 4) {
                    const double w = X[k], a = uniform() / 3, b = uniform() / 3, c = uniform() / 3;
                    X[k + j * N] = w * a;
                    X[k + (j + 1) * N] = w * b;
                    X[k + (j + 2) * N] = w * c;
                    X[k + (j + 3) * N] = w * (1 - a - b - c);
                }
        std::printf("OLSIndependent n=%d nc=%d, %s (load average %.1f)\n", n, nc,
                    layout ? "spline-like blocks (dependent columns)" : "uniform columns",
                    LoadAverage());
        std::vector<LeastSquaresWork> work(threads.size());
        std::vector<double> best(threads.size(), 1e300);
        std::vector<std::vector<double>> beta(threads.size(), std::vector<double>(nc));
        for (std::size_t t = 0; t < threads.size(); ++t) {
            work[t].threads = threads[t];
            work[t].Reserve(n, nc);
        }
        for (int r = 0; r < reps; ++r)
            for (std::size_t t = 0; t < threads.size(); ++t) {
                const Clock::time_point t0 = Clock::now();
                OLSIndependent(beta[t].data(), X.data(), y.data(), n, nc, work[t]);
                best[t] =
                    std::min(best[t], std::chrono::duration<double>(Clock::now() - t0).count());
            }
        for (std::size_t t = 0; t < threads.size(); ++t)
            std::printf(
                "  threads %2d  %8.4f s  (%.2fx one thread's)  bits of the first count: %s\n",
                threads[t], best[t], best[0] / best[t],
                std::memcmp(beta[t].data(), beta[0].data(), nc * sizeof(double)) == 0 ? "yes"
                                                                                      : "NO");
    }
    return 0;
}
