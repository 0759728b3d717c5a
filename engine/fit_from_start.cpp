// A driver's spline fit from the caller's start, with the rule for a start
// that is off unit length.
#include <cstddef>
#include <algorithm>
#include <vector>

#include "engine/engine.h"
#include "engine/spline_fit.h"

static int FitOnce(const SplineFit& out, double* tau, const double* start, const ModelView& data,
                   const FitSettings& s, const Parallel& par)
{
    if (s.selectK) {
        // Est_BIC leaves the levels of the last candidate in tau.
        const int K = s.candidates[SelectKnots(out, tau, data, start, s, par)];
        KnotLevels(tau, K);
        return K;
    }
    KnotLevels(tau, s.K);
    SplineFitWork work;
    work.interrupted = par.interrupted;
    work.rowThreads = ThreadsInside(par, 1);
    FitSpline(out, data, start, tau, s, &work);
    return s.K;
}

int FitFromStart(const SplineFit& out, double* tau, double* start, const ModelView& data,
                 const FitSettings& s, const Parallel& par)
{
    // Every start is brought into unit form before use (the fit's trials are in
    // it; a start off it would be fitted at a different index scale or sign).
    NormaliseStart(start, data.p, data.q, false);
    const std::size_t PQ = Extent(data.p) * Extent(data.q);
    std::vector<double> normalised(start, start + PQ);
    const bool off = NormaliseStart(normalised.data(), data.p, data.q, false);
    int K = 0;
    const bool again =
        FitFromStartRule(out.theta, PQ, start, off ? normalised.data() : nullptr,
                         [&](const double* from) { K = FitOnce(out, tau, from, data, s, par); });
    // start holds the start used.
    if (again) std::copy(normalised.begin(), normalised.end(), start);
    return K;
}
