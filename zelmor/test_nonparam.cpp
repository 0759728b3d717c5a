// Test statistic: residual sums of squares of the alternative fit (spline
// single-index fit, then local-linear smoothing at the observations' own index
// values) and of the null fit that holds the alternative's beta, directions,
// knots and bandwidths fixed.
#include <cstddef>
#include <limits>
#include <vector>

#include "engine/engine.h"
#include "engine/spline_fit.h"
#include "engine/window.h"
#include "toolkit/toolkit.h"
#include "zelmor/fit_steps.h"
#include "zelmor/zelmor.h"

void TestNonParam(double* res, const double* data, const double* theta0, int n, int p, int d, int q,
                  int m, int K, const double* hin, const double* R, int J, int J1, int J2, int T,
                  const int* cand, int nK, double selectK, double selectH, double nulltype, int q1,
                  double tol, int maxiter)
{
    const ZelmorInputs call{data,
                            theta0,
                            n,
                            p,
                            d,
                            q,
                            m,
                            FitSettings{K, tol, maxiter, cand, nK, selectK != 0.0},
                            BandwidthSettings{hin, R, J, J1, J2, T},
                            selectH != 0.0,
                            nulltype,
                            q1};
    ZelmorResults out;
    out.sums = res;
    TestStatistic(out, call, ZelmorExtras());
}

void TestStatistic(const ZelmorResults& out, const ZelmorInputs& call, const ZelmorExtras& extras)
{
    // Without observations both sums are 0 and no fit has an observable effect;
    // the fits themselves would need a minimum of an empty index column.
    out.sums[0] = 0.0;
    out.sums[1] = 0.0;
    if (out.fTest != nullptr)
        for (int i = 0; i < 4; ++i) out.fTest[i] = std::numeric_limits<double>::quiet_NaN();
    if (call.n <= 0) return;
    ObservedTest test;
    RunObservedTest(&test, call, extras, out, false);
    if (extras.statistic == 1) {
        out.sums[0] = test.spline.rss0;
        out.sums[1] = test.spline.rss1;
        return;
    }
    out.sums[0] = TestRssKept(test.View(call), test.c.data(), test.gtilde.data(), test.keep);
    out.sums[1] = test.rss1;
}
