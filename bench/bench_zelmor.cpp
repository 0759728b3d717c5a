// Timing of the test drivers: one TestNonParam call and a bootstrap of B = 50
// wild (two-point) replicates at n = 500 and n = 2000, with p = 2, d = 1, q = 2,
// cubic splines and 3 knots. Prints the time of the observed test, the time per
// replicate and the peak resident memory of the process so far.
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "toolkit/toolkit.h"
#include "zelmor/zelmor.h"

// [y | X | Z | W] with W = [1, w]: y = (0.5 x + sin 3u0) + w (-0.4 x + 2 u1^2) + noise.
static std::vector<double> MakeData(int n)
{
    const size_t N = n;
    std::vector<double> u(N * 5), data(N * 6);
    double state = 2024.0;
    rand(u.data(), static_cast<int>(u.size()), &state);
    for (size_t i = 0; i < N; ++i) {
        const double x = 2.0 * u[i] - 1.0, z1 = u[i + N], z2 = u[i + 2 * N];
        const double w = 0.5 + u[i + 3 * N];
        const double u0 = 0.8 * z1 + 0.6 * z2, u1 = 0.6 * z1 + 0.8 * z2;
        data[i] = (0.5 * x + std::sin(3.0 * u0)) + w * (-0.4 * x + 2.0 * u1 * u1) +
                  0.2 * (u[i + 4 * N] - 0.5);
        data[i + N] = x;
        data[i + 2 * N] = z1;
        data[i + 3 * N] = z2;
        data[i + 4 * N] = 1.0;
        data[i + 5 * N] = w;
    }
    return data;
}

static double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

static double PeakMegabytes()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

int main()
{
    const int p = 2, d = 1, q = 2, m = 4, K = 3, B = 50;
    const std::vector<double> theta0 = {0.7, 0.7, 0.5, 0.8};
    const std::vector<int> cand = {1, 2, 3, 4};
    const std::vector<double> h = {0.15, 0.15};
    const std::vector<double> R(1, 0.0);  // not read: bandwidth search off
    std::printf("%6s %12s %15s %12s %12s %11s\n", "n", "test (s)", "replicate (s)", "RSS0",
                "RSS1", "peak (MiB)");
    for (int n : {500, 2000}) {
        const std::vector<double> data = MakeData(n);
        double res[2];
        auto start = std::chrono::steady_clock::now();
        TestNonParam(res, data.data(), theta0.data(), n, p, d, q, m, K, h.data(), R.data(), 0, 0,
                     0, 0, cand.data(), static_cast<int>(cand.size()), 0.0, 0.0, 0.0, 1, 1e-6,
                     50);
        const double single = Seconds(start);

        std::vector<double> boot(2 * static_cast<size_t>(B));
        double bres[2];
        start = std::chrono::steady_clock::now();
        TestNonParamBootstrap(bres, boot.data(), data.data(), theta0.data(), n, p, d, q, m, K,
                              h.data(), R.data(), 0, 0, 0, 0, cand.data(),
                              static_cast<int>(cand.size()), 0.0, 0.0, 0.0, 1, B, 0, nullptr,
                              2.0, 1e-6, 50);
        const double total = Seconds(start);
        // The bootstrap call repeats the observed test before its replicates.
        const double perReplicate = (total - single) / B;
        std::printf("%6d %12.4f %15.5f %12.5g %12.5g %11.1f\n", n, single, perReplicate, res[0],
                    res[1], PeakMegabytes());
    }
    return 0;
}
