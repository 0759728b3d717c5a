// A driver's spline fit from the caller's start, with the rule for a start
// that is off unit length.
#include <cstddef>
#include <cstring>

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
    // The trials of the fit have a non-negative first component: a start with a
    // negative one is mirrored at the first step, so it is normalised before use.
    NormaliseStart(start, data.p, data.q, true);
    int K = FitOnce(out, tau, start, data, s, par);
    // Directions returned exactly as started were never stepped from: a start off
    // unit length then does not match the links fitted at its normalised trials,
    // so the fit is made again from the start normalised.
    const std::size_t PQ = Extent(data.p) * Extent(data.q);
    if (PQ > 0 && std::memcmp(out.theta, start, PQ * sizeof(double)) == 0 &&
        NormaliseStart(start, data.p, data.q, false))
        K = FitOnce(out, tau, start, data, s, par);
    return K;
}
