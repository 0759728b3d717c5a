// Estimation driver of the kavrel plug-in. Plain functions over raw arrays,
// callable without any host; the MEX entry (kavrel_mex.cpp) is a thin adapter.
#ifndef KAVREL_KAVREL_H
#define KAVREL_KAVREL_H

// Fits the model and fills the estimation outputs; returns the knot count used.
double plvcsim(double* theta, double* c, double* est, double* cp, double* biasOut,
               double* varOut, double* sigma2, const double* data, const double* thetaInit,
               int n, int p, int d, int q, int m, int K, const double* f, const double* grid,
               int G, const double* R, int J, int J1, int J2, int T, const int* cand, int nK,
               double selectK, double selectH, double tol, int maxiter);

// Cross-product matrix of the parametric scores, bias, variance; returns sigma2.
double varianceBias(double* cp, double* biasOut, double* varOut, const double* y,
                    const double* Z, const double* X, const double* W, const double* XW,
                    const double* r, const double* U, const double* c, const double* ghat, int n,
                    int p, int d, int q, int m, const double* grid, int G, const double* R,
                    int S_b, int T, const double* h, const double* tau, int K);

// Empirical bias of the kernel estimates at bandwidths hc from window hwin.
void EstBias(double* biasOut, const double* hwin, int S_b, int T, const double* hc,
             const double* y, const double* Z, const double* X, const double* W, const double* r,
             int n, int p, int d, int q, const double* U, const double* c, const double* ghat,
             int m, const double* grid, int G, const double* tau, int K);

#endif
