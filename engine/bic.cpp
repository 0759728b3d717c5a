// The knot-count criterion log(rss/n) + log(n)(m + K)/n, and Est_BIC as a
// call of SelectKnots (engine/spline_fit.cpp).
#include <cmath>

#include "engine/engine.h"
#include "engine/spline_fit.h"

// Scores a knot count, lower being better, and packs a flat argument list into the structs the
// selection core takes.
double KnotCriterion(double rss, int n, int m, int K)
{
    const double nd = static_cast<double>(n);
    // At n = 100 each extra knot adds log(100)/100, about 0.046, so it must cut rss by about 4.5%
    // to pay.
    return std::log(rss / nd) +
           std::log(nd) * (static_cast<double>(m) + static_cast<double>(K)) / nd;
}

int Est_BIC(double* theta, double* c, double* ghat, const double* y, const double* Z,
            const double* X, const double* W, const double* XW, const double* theta0, double* tau,
            int n, int p, int d, int q, int m, const int* candidates, int nK, double tol,
            int maxiter)
{
    // The leading 0 is K, which the candidates replace once selectK is set.
    FitSettings s{0, tol, maxiter};
    s.candidates = candidates;
    s.nK = nK;
    s.selectK = true;
    return SelectKnots(SplineFit{theta, c, ghat}, tau, ModelView{y, Z, X, W, XW, n, p, d, q, m},
                       theta0, s, Parallel());
}
