// Benchmark of the estimation driver: one plvcsim call per configuration
// (fixed K or knot selection by BIC; rule-of-thumb bandwidth or the search) at
// n = 500, 2000 and 8000, with p = 3, d = 2, q = 2, m = 4, K = 5, G = 100,
// J = 20, J1 = J2 = 2, T = 2. Prints the time of the whole call, of each stage
// (fit, bandwidths, kernel, variance and bias, run one after the other as the
// driver runs them) and the peak resident memory of the call. Each
// configuration runs in its own process so that its peak is its own.
//
// Usage: bench_kavrel [n ...]   (default 500 2000 8000)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/engine.h"
#include "kavrel/kavrel.h"

static const int kP = 3, kD = 2, kQ = 2, kM = 4, kK = 5, kG = 100;
static const int kJ = 20, kJ1 = 2, kJ2 = 2, kT = 2;
static const int kCand[] = {3, 5, 7};
static const int kNCand = 3;

struct Problem {
    int n;
    std::vector<double> data, theta0, grid, f, R;
};

// y = sum_k W_k (X beta_k + g_k(Z theta_k)) + noise, with a fixed seed.
static Problem MakeProblem(int n)
{
    Problem P;
    P.n = n;
    double s = 20250101.0;
    auto uniform = [&s]() {
        s = std::fmod(s * 16807.0, 2147483647.0);
        return s / 2147483647.0;
    };
    const int cols = 1 + kD + kP + kQ;
    P.data.assign(static_cast<std::size_t>(n) * cols, 0.0);
    const double theta[kP * kQ] = {0.6, 0.64, 0.48, 0.48, -0.6, 0.64};
    for (int i = 0; i < n; ++i) {
        double* row[cols];
        for (int c = 0; c < cols; ++c) row[c] = &P.data[i + static_cast<std::size_t>(c) * n];
        for (int c = 1; c < 1 + kD + kP; ++c) *row[c] = 2.0 * uniform() - 1.0;
        *row[1 + kD + kP] = 1.0;
        *row[2 + kD + kP] = 0.5 + uniform();
        double y = 0.0;
        for (int k = 0; k < kQ; ++k) {
            double u = 0.0;
            for (int l = 0; l < kP; ++l) u += *row[1 + kD + l] * theta[l + k * kP];
            const double g = k == 0 ? std::sin(2.0 * u) : u * u;
            y += *row[1 + kD + kP + k] * (*row[1] * (1.0 - k) + *row[2] * 0.5 + g);
        }
        *row[0] = y + 0.2 * (uniform() - 0.5);
    }
    P.theta0 = {1.0, 0.2, 0.2, 1.0, -0.2, 0.2};
    for (int k = 0; k < kQ; ++k)
        for (int i = 0; i < kG; ++i) P.grid.push_back(-0.9 + 1.8 * i / (kG - 1));
    P.f = {1.0, 1.0};
    // Multipliers 0.2 .. 2.1; the bias step reads rows 0..4 as bandwidths 0.2 .. 0.6.
    for (int k = 0; k < kQ; ++k)
        for (int j = 0; j < kJ; ++j) P.R.push_back(0.2 + 0.1 * j);
    return P;
}

static double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

static long PeakKiB()
{
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

static void RunConfiguration(int n, bool selectK, bool selectH)
{
    const Problem P = MakeProblem(n);
    const long startKiB = PeakKiB();
    const int Kmax = kCand[kNCand - 1];
    const std::size_t N = n, Nc = static_cast<std::size_t>(kQ) * (kD + kM + Kmax);
    const std::size_t GQ = static_cast<std::size_t>(kG) * kQ, Qs = kQ * (kP + kD);
    std::vector<double> theta(kP * kQ), c(Nc), est(GQ), cp(Qs * Qs), bias(GQ), var(GQ);
    double sigma2 = 0.0;

    using Clock = std::chrono::steady_clock;
    const Clock::time_point t0 = Clock::now();
    const double Kused = plvcsim(theta.data(), c.data(), est.data(), cp.data(), bias.data(),
                                 var.data(), &sigma2, P.data.data(), P.theta0.data(), n, kP, kD,
                                 kQ, kM, kK, P.f.data(), P.grid.data(), kG, P.R.data(), kJ, kJ1,
                                 kJ2, kT, kCand, kNCand, selectK ? 1.0 : 0.0,
                                 selectH ? 1.0 : 0.0, 1e-6, 50);
    const double total = Seconds(t0, Clock::now());
    const long peakKiB = PeakKiB();

    // The same stages one by one.
    std::vector<double> y(N), X(N * kD), Z(N * kP), W(N * kQ), XW(N * kD * kQ), th0(kP * kQ);
    std::vector<double> tau(Kmax), ghat(N * kQ), r(N), U(N * kQ), h(kQ);
    std::vector<int> pos(kQ);
    SplitBlocks(y.data(), X.data(), Z.data(), W.data(), XW.data(), th0.data(), P.data.data(),
                P.theta0.data(), n, kD, kP, kQ);
    const Clock::time_point a = Clock::now();
    int K = kK;
    if (selectK) {
        K = kCand[Est_BIC(theta.data(), c.data(), ghat.data(), y.data(), Z.data(), X.data(),
                          W.data(), XW.data(), th0.data(), tau.data(), n, kP, kD, kQ, kM, kCand,
                          kNCand, 1e-6, 50)];
        KnotLevels(tau.data(), K);
    } else {
        KnotLevels(tau.data(), K);
        Est_Newton(theta.data(), c.data(), ghat.data(), y.data(), Z.data(), X.data(), W.data(),
                   XW.data(), th0.data(), tau.data(), n, kP, kD, kQ, K, kM, 1e-6, 50);
    }
    Residuals(r.data(), y.data(), X.data(), W.data(), c.data(), ghat.data(), n, kD, kQ);
    IndexMatrix(U.data(), Z.data(), theta.data(), n, kP, kQ);
    const Clock::time_point b = Clock::now();
    if (selectH)
        bandwidthselect(h.data(), pos.data(), est.data(), var.data(), P.R.data(), kJ, kJ1, kJ2,
                        kT, y.data(), Z.data(), X.data(), W.data(), r.data(), n, kP, kD, kQ,
                        U.data(), c.data(), ghat.data(), kM, P.grid.data(), kG, P.f.data(),
                        tau.data(), K);
    else
        fixbandwidth(h.data(), Z.data(), U.data(), P.f.data(), n, kQ);
    const Clock::time_point bw = Clock::now();
    Est_Kernel(est.data(), y.data(), Z.data(), X.data(), W.data(), r.data(), U.data(), c.data(),
               n, kP, kD, kQ, h.data(), ghat.data(), P.grid.data(), kG);
    const Clock::time_point ke = Clock::now();
    varianceBias(cp.data(), bias.data(), var.data(), y.data(), Z.data(), X.data(), W.data(),
                 XW.data(), r.data(), U.data(), c.data(), ghat.data(), n, kP, kD, kQ, kM,
                 P.grid.data(), kG, P.R.data(), 2 * kJ1 + 1, kT, h.data(), tau.data(), K);
    const Clock::time_point vb = Clock::now();

    std::printf("%6d  %-5s %-6s  K=%d  total %8.4f s | fit %8.4f  bandwidth %8.4f  kernel %8.4f"
                "  var+bias %8.4f s | peak %7.1f MiB (start %6.1f)\n",
                n, selectK ? "BIC" : "fixK", selectH ? "search" : "rule", static_cast<int>(Kused),
                total, Seconds(a, b), Seconds(b, bw), Seconds(bw, ke), Seconds(ke, vb),
                peakKiB / 1024.0, startKiB / 1024.0);
    std::fflush(stdout);
}

int main(int argc, char** argv)
{
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {500, 2000, 8000};
    std::printf("plvcsim: p=%d d=%d q=%d m=%d K=%d (candidates 3 5 7) G=%d J=%d J1=%d J2=%d T=%d\n",
                kP, kD, kQ, kM, kK, kG, kJ, kJ1, kJ2, kT);
    std::fflush(stdout);  // not inherited by the children
    for (int n : sizes)
        for (int config = 0; config < 4; ++config) {
            const pid_t child = fork();
            if (child == 0) {
                RunConfiguration(n, config & 1, config & 2);
                std::_Exit(0);
            }
            int status = 0;
            if (child < 0 || waitpid(child, &status, 0) < 0 || status != 0) {
                std::fprintf(stderr, "bench_kavrel: configuration failed\n");
                return 1;
            }
        }
    return 0;
}
