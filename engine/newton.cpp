// The damping table of the spline fit's Gauss-Newton step, and Est_Newton as
// a call of FitSpline (engine/spline_fit.cpp).
#include <cmath>

#include "engine/engine.h"
#include "engine/spline_fit.h"

void DampingTable(double* F)
{
    // F[f] = sqrt((1/2^f)^2 - a[f]^2) with a[f] = 1/3^f for f < 4, else 0;
    // F[11..15] divided by 10 .. 10^5; F[0] (0 by the rule) set to 1.
    double a[16] = {0.0};
    double three = 1.0;
    for (int f = 0; f < 4; ++f) {
        a[f] = 1.0 / three;
        three *= 3.0;
    }
    double two = 1.0;
    for (int f = 0; f < 16; ++f) {
        const double h = 1.0 / two;
        F[f] = std::sqrt(h * h - a[f] * a[f]);
        two *= 2.0;
    }
    double ten = 10.0;
    for (int f = 11; f < 16; ++f) {
        F[f] = F[f] / ten;
        ten *= 10.0;
    }
    F[0] = 1.0;
}

double Est_Newton(double* theta, double* c, double* ghat, const double* y, const double* Z,
                  const double* X, const double* W, const double* XW, const double* theta0,
                  const double* tau, int n, int p, int d, int q, int K, int m, double tol,
                  int maxiter)
{
    return FitSpline(SplineFit{theta, c, ghat}, ModelView{y, Z, X, W, XW, n, p, d, q, m}, theta0,
                     tau, FitSettings{K, tol, maxiter}, nullptr);
}
