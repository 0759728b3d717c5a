// Benchmark of the estimation driver at p = 3, d = 2, q = 2, m = 4, G = 100,
// J = 20, J1 = J2 = 2, T = 2 (knot candidates 3 5 7, K = 5 when fixed). For
// every n, configuration and row order (as drawn, or sorted by the first
// link's index) one process prints:
//   - the stages as the driver runs them, each on one thread: spline fit
//     (Est_BIC over the candidates, or Est_Newton at K), bandwidths (search
//     or rule of thumb), kernel at the grid, variance and bias;
//   - the floating-point limit of the kernel-type stages: the in-window pairs
//     (|u_j - g| < h) of every kernel fit and variance the bit-identical
//     result needs (one kernel fit per distinct candidate bandwidth, one
//     variance per window position in the search) times the cost of one
//     pair at this core's measured rates;
//   - plvcsim over worker threads: wall time, speed-up, efficiency, whether
//     the bits match the first thread count;
//   - the peak resident memory of the process.
//
//   - with --stages, the stages after the fit (search, kernel at the grid,
//     variance and bias) as the driver calls them, at each of those thread
//     counts, each the best of the repeats, with a bit check against the first.
//
// Usage: bench_kavrel [--n=2000,8000,100000] [--threads=1,2,4,8,15]
//                     [--order=0,1] [--config=3] [--repeat=R] [--stages=1,8,15]
// config: bit 0 knot selection by BIC, bit 1 bandwidth search (3 = both).
// repeat: each stage run R times on the same inputs, its best time shown (default 1).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <vector>

#include "bench/bench_common.h"
#include "engine/engine.h"
#include "engine/spline_fit.h"
#include "kavrel/kavrel.h"
#include "toolkit/toolkit.h"

static const int kP = 3, kD = 2, kQ = 2, kM = 4, kK = 5, kG = 100;
static const int kJ = 20, kJ1 = 2, kJ2 = 2, kT = 2;
static const int kCand[] = {3, 5, 7};
static const int kNCand = 3;

struct Problem {
    int n;
    std::vector<double> data, theta0, grid, f, R;
};

// y = sum_k W_k (X beta_k + g_k(Z theta_k)) + noise, with a fixed seed; sorted
// rows are ordered by the first link's index Z theta_1.
static Problem MakeProblem(int n, bool sorted)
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
    if (sorted) {
        const std::size_t N = static_cast<std::size_t>(n);
        std::vector<double> index(N), copy = P.data;
        for (std::size_t i = 0; i < N; ++i)
            for (int l = 0; l < kP; ++l) index[i] += copy[i + (1 + kD + l) * N] * theta[l];
        std::vector<std::size_t> order(N);
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return index[a] < index[b]; });
        for (int col = 0; col < cols; ++col)
            for (std::size_t i = 0; i < N; ++i) P.data[i + col * N] = copy[order[i] + col * N];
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

static double Seconds(BenchClock::time_point a, BenchClock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// In-window pairs (|u_j - g_i| < h) of G grid points against n sorted values.
static double GridPairs(const std::vector<double>& sortedU, const double* grid, int G, double h)
{
    double pairs = 0.0;
    for (int i = 0; i < G; ++i) {
        const auto lo = std::upper_bound(sortedU.begin(), sortedU.end(), grid[i] - h);
        const auto hi = std::lower_bound(sortedU.begin(), sortedU.end(), grid[i] + h);
        if (hi > lo) pairs += static_cast<double>(hi - lo);
    }
    return pairs;
}

// The stages after the fit at each thread count of `counts`, on the fit's
// residuals, index and links: the bandwidth search (SearchBandwidths, the
// chosen estimates and variances kept as the driver keeps them), the kernel
// fit at the bandwidths (SmoothLinks) and VarianceBias; each the best of
// `repeat` runs, every output compared bit for bit with the first count.
struct StageInputs {
    ModelView view;
    LinkFit fit;
    FitKnots knots;
    const Problem* P;
    bool selectH;
};

static void StagesByThreads(const StageInputs& in, const std::vector<int>& counts, int repeat)
{
    const std::size_t GQ = static_cast<std::size_t>(kG) * kQ, Qs = kQ * (kP + kD);
    std::vector<double> reference;
    double first[3] = {0.0, 0.0, 0.0};
    std::printf("%8s %10s %8s %10s %8s %10s %8s %6s\n", "threads", "search", "speed-up", "kernel",
                "speed-up", "var+bias", "speed-up", "bits");
    for (std::size_t t = 0; t < counts.size(); ++t) {
        Parallel par;
        par.threads = counts[t];
        std::vector<double> h(kQ), est(GQ), var(GQ), estChosen(GQ), varChosen(GQ), cp(Qs * Qs),
            bias(GQ), varOut(GQ), kernelEst(GQ);
        std::vector<int> pos(kQ);
        bool chosen = false;
        double times[3] = {1e300, 1e300, 1e300};
        for (int r = 0; r < repeat; ++r) {
            BenchClock::time_point t0 = BenchClock::now();
            if (in.selectH)
                chosen = SearchBandwidths(
                    BandwidthChoice{h.data(), pos.data(), est.data(), var.data(), estChosen.data(),
                                    varChosen.data()},
                    in.view, in.fit, in.P->grid.data(), kG,
                    BandwidthSettings{in.P->f.data(), in.P->R.data(), kJ, kJ1, kJ2, kT},
                    KernelSettings(), par);
            else
                fixbandwidth(h.data(), in.view.Z, in.fit.U, in.P->f.data(), in.view.n, kQ);
            BenchClock::time_point t1 = BenchClock::now();
            SmoothLinks(kernelEst.data(), nullptr, in.view, in.fit,
                        KernelPoints{in.P->grid.data(), kG, h.data()}, KernelSettings(), par);
            BenchClock::time_point t2 = BenchClock::now();
            VarianceBias(VarianceBiasOutputs{cp.data(), bias.data(), varOut.data()}, in.view,
                         in.fit, in.knots, KernelPoints{in.P->grid.data(), kG, h.data()},
                         BiasWindow{in.P->R.data(), 2 * kJ1 + 1, kT}, par,
                         chosen ? varChosen.data() : nullptr);
            BenchClock::time_point t3 = BenchClock::now();
            times[0] = std::min(times[0], Seconds(t0, t1));
            times[1] = std::min(times[1], Seconds(t1, t2));
            times[2] = std::min(times[2], Seconds(t2, t3));
        }
        std::vector<double> out(h);
        for (int k : pos) out.push_back(k);
        for (const std::vector<double>* v :
             {&est, &var, &estChosen, &varChosen, &kernelEst, &cp, &bias, &varOut})
            out.insert(out.end(), v->begin(), v->end());
        if (t == 0) {
            reference = out;
            for (int i = 0; i < 3; ++i) first[i] = times[i];
        }
        const bool same =
            std::memcmp(out.data(), reference.data(), out.size() * sizeof(double)) == 0;
        std::printf("%8d %8.4f s %8.2f %8.4f s %8.2f %8.4f s %8.2f %6s\n", counts[t], times[0],
                    first[0] / times[0], times[1], first[1] / times[1], times[2],
                    first[2] / times[2], same ? "same" : "DIFFER");
        std::fflush(stdout);
    }
}

static void RunConfiguration(int n, bool selectK, bool selectH, bool sorted,
                             const std::vector<int>& threads, int repeat, const CoreRates& rates,
                             const std::vector<int>& stageThreads)
{
    const Problem P = MakeProblem(n, sorted);
    const int Kmax = kCand[kNCand - 1];
    const std::size_t N = n, Nc = static_cast<std::size_t>(kQ) * (kD + kM + Kmax);
    const std::size_t GQ = static_cast<std::size_t>(kG) * kQ, Qs = kQ * (kP + kD);
    std::vector<double> theta(kP * kQ), c(Nc), est(GQ), cp(Qs * Qs), bias(GQ), var(GQ);
    std::printf("\nn = %d, %s, %s, rows %s (load average %.1f)\n", n, selectK ? "BIC" : "fixed K",
                selectH ? "bandwidth search" : "rule-of-thumb bandwidth",
                sorted ? "sorted by the first index" : "as drawn", LoadAverage());

    // The stages one by one, on one thread.
    std::vector<double> y(N), X(N * kD), Z(N * kP), W(N * kQ), XW(N * kD * kQ), th0(kP * kQ);
    std::vector<double> tau(Kmax), ghat(N * kQ), r(N), U(N * kQ), h(kQ);
    std::vector<int> pos(kQ);
    SplitBlocks(ModelBlocks{y.data(), X.data(), Z.data(), W.data(), XW.data()}, th0.data(),
                P.data.data(), P.theta0.data(), n, kD, kP, kQ);
    // Each stage `repeat` times on the same inputs (it writes the same outputs
    // each time); the best time is the stage's.
    auto best = [repeat](auto stage) {
        double t = 1e300;
        for (int r = 0; r < repeat; ++r) {
            const BenchClock::time_point t0 = BenchClock::now();
            stage();
            t = std::min(t, Seconds(t0, BenchClock::now()));
        }
        return t;
    };
    int K = kK;
    const double fitTime = best([&] {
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
        Residuals(r.data(),
                  ModelView{y.data(), nullptr, X.data(), W.data(), nullptr, n, 0, kD, kQ, 0},
                  c.data(), ghat.data());
        IndexMatrix(U.data(), Z.data(), theta.data(), n, kP, kQ);
    });
    const double bandwidthTime = best([&] {
        if (selectH)
            bandwidthselect(h.data(), pos.data(), est.data(), var.data(), P.R.data(), kJ, kJ1, kJ2,
                            kT, y.data(), Z.data(), X.data(), W.data(), r.data(), n, kP, kD, kQ,
                            U.data(), c.data(), ghat.data(), kM, P.grid.data(), kG, P.f.data(),
                            tau.data(), K);
        else
            fixbandwidth(h.data(), Z.data(), U.data(), P.f.data(), n, kQ);
    });
    const double kernelTime = best([&] {
        Est_Kernel(est.data(), y.data(), Z.data(), X.data(), W.data(), r.data(), U.data(), c.data(),
                   n, kP, kD, kQ, h.data(), ghat.data(), P.grid.data(), kG);
    });
    const double varBiasTime = best([&] {
        varianceBias(cp.data(), bias.data(), var.data(), y.data(), Z.data(), X.data(), W.data(),
                     XW.data(), r.data(), U.data(), c.data(), ghat.data(), n, kP, kD, kQ, kM,
                     P.grid.data(), kG, P.R.data(), 2 * kJ1 + 1, kT, h.data(), tau.data(), K);
    });
    const double stages = fitTime + bandwidthTime + kernelTime + varBiasTime;
    // The fit stage's limit: the operations of every candidate's fit (the same
    // fits as the stage, run again with their outcome) at the core's rates.
    FitOperations fitOps;
    for (int i = 0; i < (selectK ? kNCand : 1); ++i) {
        const int Ki = selectK ? kCand[i] : kK;
        std::vector<double> levels(static_cast<std::size_t>(Ki)), thetaK(kP * kQ), cK(Nc),
            ghatK(N * kQ);
        KnotLevels(levels.data(), Ki);
        NewtonOutcome outcome;
        FitSpline(SplineFit{thetaK.data(), cK.data(), ghatK.data(), &outcome},
                  ModelView{y.data(), Z.data(), X.data(), W.data(), XW.data(), n, kP, kD, kQ, kM},
                  th0.data(), levels.data(), FitSettings{Ki, 1e-6, 50}, nullptr);
        const FitOperations one =
            SplineFitOperations(n, kP, kD, kQ, Ki, kM, outcome.iterations, outcome.trials);
        fitOps.flops += one.flops;
        fitOps.divisions += one.divisions;
    }
    std::printf(
        "stages (1 thread%s): fit %.4f  bandwidth %.4f  kernel %.4f  var+bias %.4f  = "
        "%.4f s (K = %d)\n",
        repeat > 1 ? ", best of the repeats" : "", fitTime, bandwidthTime, kernelTime, varBiasTime,
        stages, K);

    // Floating-point limits of the kernel-type stages at the fitted index: one
    // pair costs 3 divisions, about 22 multiplies and adds and one step of each
    // of its ordered sums; the slowest of the three is taken.
    const double perPair =
        std::max(3.0 / rates.divisions, std::max(22.0 / rates.flops, 1.0 / rates.chainAdds));
    double searchPairs = 0.0, kernelPairs = 0.0, biasPairs = 0.0;
    const int biasRows = 2 * kJ1 + 1; // the bias fits' bandwidths, as the stage reads them
    for (int k = 0; k < kQ; ++k) {
        std::vector<double> sortedU(U.begin() + k * N, U.begin() + (k + 1) * N);
        std::sort(sortedU.begin(), sortedU.end());
        const double* grid = P.grid.data() + k * kG;
        kernelPairs += GridPairs(sortedU, grid, kG, h[k]);
        for (int i = 0; i < biasRows; ++i)
            biasPairs += GridPairs(sortedU, grid, kG, P.R[i + biasRows * k]);
        if (!selectH) continue;
        const double s = Std(U.data() + k * N, n, 1) * (1.06 * P.f[k]);
        const int S = kJ1 + kJ2 + 1, positions = kJ - S;
        for (int j = 0; j < kJ; ++j)
            searchPairs += GridPairs(sortedU, grid, kG, P.R[j + k * kJ] * s);
        for (int i = 0; i < positions; ++i)
            searchPairs += GridPairs(sortedU, grid, kG, P.R[kJ1 + i + k * kJ] * s);
    }
    // The final kernel fit; variance and bias: one variance at h and 2 J1 + 1 bias fits.
    const double kernelLimit = kernelPairs * perPair;
    std::printf(
        "kernel-type limits: search %.4f s, kernel %.5f s, variance %.5f s (%.4g, %.4g "
        "in-window pairs); kernel stage at %.1fx\n",
        searchPairs * perPair, kernelLimit, kernelLimit, searchPairs, kernelPairs,
        kernelTime / kernelLimit);
    // Variance and bias: the variance at h and the bias fits as kernel-type pairs
    // (the variance's extra sums not counted), plus the cross-product matrix of
    // the scores per observation: the Gram-Schmidt basis of the qL spline
    // columns (2 qL^2 + 5 qL flops, qL divisions), per link the basis and the
    // derivative's lower basis on their non-zero functions (m(m-1) + (m-1)(m-2)
    // terms of 3 flops and a division) and the spline columns (L), the d + p
    // projections (4 qL + 1 each), the score columns (q(d + p)) and every entry
    // of the NS x NS matrix, NS = q(d + p) (2 each).
    const double qL = static_cast<double>(kQ) * (K + kM), NS = static_cast<double>(kQ) * (kD + kP);
    const double basisTerms = static_cast<double>(kM) * (kM - 1) + (kM - 1.0) * (kM - 2);
    const double cpFlops =
        static_cast<double>(n) * (2.0 * qL * qL + 5.0 * qL + kQ * (3.0 * basisTerms + (K + kM)) +
                                  (kD + kP) * (4.0 * qL + 1.0) + NS + 2.0 * NS * NS);
    const double cpDivisions = static_cast<double>(n) * (qL + kQ * basisTerms);
    const double varBiasLimit = (kernelPairs + biasPairs) * perPair +
                                std::max(cpFlops / rates.flops, cpDivisions / rates.divisions);
    std::printf(
        "var+bias limit %.4f s (%.4g variance and %.4g bias in-window pairs, %.3g "
        "multiplies/adds and %.3g divisions in the cross-products; %.1fx)\n",
        varBiasLimit, kernelPairs, biasPairs, cpFlops, cpDivisions, varBiasTime / varBiasLimit);
    std::printf("fit stage limit %.4f s (%.3g multiplies/adds, %.3g divisions; %.1fx)\n",
                fitOps.Limit(rates), fitOps.flops, fitOps.divisions, fitTime / fitOps.Limit(rates));

    if (!stageThreads.empty()) {
        std::printf("stages after the fit by thread count (load average %.1f):\n", LoadAverage());
        StagesByThreads(StageInputs{ModelView{y.data(), Z.data(), X.data(), W.data(), XW.data(), n,
                                              kP, kD, kQ, kM},
                                    LinkFit{U.data(), c.data(), ghat.data(), r.data()},
                                    FitKnots{K, tau.data()}, &P, selectH},
                        stageThreads, repeat);
    }
    if (threads.empty()) return;
    std::printf("%8s %10s %9s %11s %6s %12s\n", "threads", "plvcsim", "speed-up", "efficiency",
                "bits", "peak (MiB)");
    std::vector<double> reference;
    double first = 0.0;
    int firstThreads = 1;
    for (int th : threads) {
        KavrelExtras extras;
        extras.par.threads = th;
        double sigma2 = 0.0;
        const BenchClock::time_point t0 = BenchClock::now();
        Estimate(
            KavrelResults{theta.data(), c.data(), est.data(), cp.data(), bias.data(), var.data(),
                          &sigma2},
            KavrelInputs{P.data.data(), P.theta0.data(), n, kP, kD, kQ, kM,
                         FitSettings{kK, 1e-6, 50, kCand, kNCand, (selectK ? 1.0 : 0.0) != 0.0},
                         BandwidthSettings{P.f.data(), P.R.data(), kJ, kJ1, kJ2, kT},
                         (selectH ? 1.0 : 0.0) != 0.0, P.grid.data(), kG},
            extras);
        const double total = Seconds(t0, BenchClock::now());
        std::vector<double> out(theta);
        out.insert(out.end(), c.begin(), c.end());
        out.insert(out.end(), est.begin(), est.end());
        out.insert(out.end(), bias.begin(), bias.end());
        out.insert(out.end(), var.begin(), var.end());
        out.push_back(sigma2);
        if (reference.empty()) {
            reference = out;
            first = total;
            firstThreads = th;
        }
        const bool same =
            std::memcmp(out.data(), reference.data(), out.size() * sizeof(double)) == 0;
        // Against the first thread count of the list (1 unless told otherwise).
        const double speedup = first / total;
        std::printf("%8d %8.3f s %9.2f %11.2f %6s %12.1f\n", th, total, speedup,
                    speedup * firstThreads / th, same ? "same" : "DIFFER", PeakMiB());
        std::fflush(stdout);
    }
}

int main(int argc, char** argv)
{
    const std::vector<int> sizes = ListArgument(argc, argv, "n", {2000, 8000, 100000});
    const std::vector<int> threads =
        ListArgument(argc, argv, "threads", {1, 2, 4, 8, HardwareThreads()});
    const std::vector<int> orders = ListArgument(argc, argv, "order", {0, 1});
    const std::vector<int> configs = ListArgument(argc, argv, "config", {3});
    const std::vector<int> repeats = ListArgument(argc, argv, "repeat", {1});
    const int repeat = repeats.empty() ? 1 : std::max(1, repeats[0]);
    const std::vector<int> stageThreads = ListArgument(argc, argv, "stages", {});
    const CoreRates rates = MeasureCoreRates();
    std::printf(
        "plvcsim: p=%d d=%d q=%d m=%d K=%d (candidates 3 5 7) G=%d J=%d J1=%d J2=%d T=%d;"
        " %d hardware threads\n",
        kP, kD, kQ, kM, kK, kG, kJ, kJ1, kJ2, kT, HardwareThreads());
    std::printf(
        "core rates (scalar, one core): %.3g multiplies+adds/s, %.3g divisions/s, %.3g "
        "dependent adds/s\n",
        rates.flops, rates.divisions, rates.chainAdds);
    for (int n : sizes)
        for (int config : configs)
            for (int order : orders)
                if (!InChildProcess([&] {
                        RunConfiguration(n, config & 1, config & 2, order != 0, threads, repeat,
                                         rates, stageThreads);
                    })) {
                    std::fprintf(stderr, "bench_kavrel: configuration failed\n");
                    return 1;
                }
    return 0;
}
