// Model fitting engine shared by both plug-ins: the model's data layout, the
// spline single-index fit, knot selection, local-linear kernel estimation,
// pointwise variance and bandwidth selection.
//
// Symbols: n observations, d linear covariates X, p index covariates Z,
// q varying-coefficient covariates W (one link each), spline order m,
// K interior knots, L = K + m spline coefficients per link, G grid points.
// The coefficient vector c holds beta_0 .. beta_{q-1} (d each), then
// gamma_0 .. gamma_{q-1} (L each).
#ifndef ENGINE_ENGINE_H
#define ENGINE_ENGINE_H

// ---- Model data layout ----

// Copies the data matrix [y | X | Z | W] (n rows) into separate blocks, forms
// XW (column k*d + j is X_j .* W_k) and copies the p*q initial directions.
void SplitBlocks(double* y, double* X, double* Z, double* W, double* XW, double* theta0,
                 const double* data, const double* thetaInit, int n, int d, int p, int q);

// tau_i = (i + 1)/(K + 1), i < K.
void KnotLevels(double* tau, int K);

// Knot vector of one link (K + 2m entries) from its n index values u:
// m copies of min(u), the quantiles of u at tau, m copies of max(u) + 0.0001.
void KnotVector(double* t, const double* u, int n, const double* tau, int K, int m);

// U = Z theta (n x q), each entry summed over the p components in order.
void IndexMatrix(double* U, const double* Z, const double* theta, int n, int p, int q);

// yhat_i = sum over k of W_ik * (sum over j of X_ij * beta_kj + g_ik), with
// beta from the first d*q entries of c and g the n x q link values.
void FittedValues(double* yhat, const double* X, const double* W, const double* c,
                  const double* g, int n, int d, int q);

// r_i = y_i - yhat_i, with yhat as in FittedValues.
void Residuals(double* r, const double* y, const double* X, const double* W, const double* c,
               const double* g, int n, int d, int q);

// ---- Spline single-index fit and knot selection ----

double Est_Newton(double* theta, double* c, double* ghat, const double* y, const double* Z,
                  const double* X, const double* W, const double* XW, const double* theta0,
                  const double* tau, int n, int p, int d, int q, int K, int m, double tol,
                  int maxiter);

int Est_BIC(double* theta, double* c, double* ghat, const double* y, const double* Z,
            const double* X, const double* W, const double* XW, const double* theta0,
            double* tau, int n, int p, int d, int q, int m, const int* candidates, int nK,
            double tol, int maxiter);

// ---- Local-linear kernel estimation ----

void EstKernel_inner2(double* out, const double* x, const double* y, const double* u, int n,
                      int ne, double h, const double* v);

// Residual form: the caller passes the residual vector r.
void Est_Kernel(double* out, const double* y, const double* Z, const double* X, const double* W,
                const double* r, const double* U, const double* c, int n, int p, int d, int q,
                const double* h, const double* ghat, const double* grid, int G);

// Self-contained form: the residuals are formed from y, X, W, c and ghat.
void Est_Kernel(double* out, const double* y, const double* Z, const double* X, const double* W,
                const double* U, const double* c, int n, int p, int d, int q, const double* h,
                const double* ghat, const double* grid, int G);

// ---- Pointwise variance ----

void var2(double* out, const double* x, const double* e, const double* u, int n, int ne,
          double h, const double* v);

void variance3(double* out, const double* y, const double* Z, const double* X, const double* W,
               const double* r, const double* U, const double* c, int n, int p, int d, int q,
               const double* h, const double* ghat, const double* grid, int G);

void variance3(double* out, const double* y, const double* Z, const double* X, const double* W,
               const double* U, const double* c, int n, int p, int d, int q, const double* h,
               const double* ghat, const double* grid, int G);

// ---- Bandwidth selection ----

double bias(const double* est, const double* hs, int S, double h0, int T);

void MSE(double* crit, double* est, double* var, const double* hwin, int S, int T,
         const double* hc, const double* y, const double* Z, const double* X, const double* W,
         const double* r, int n, int p, int d, int q, const double* U, const double* c,
         const double* ghat, int m, const double* grid, int G, const double* tau, int K);

void MSE(double* crit, double* est, double* var, const double* hwin, int S, int T,
         const double* hc, const double* y, const double* Z, const double* X, const double* W,
         int n, int p, int d, int q, const double* U, const double* c, const double* ghat, int m,
         const double* grid, int G, const double* tau, int K);

void bandwidthselect(double* hout, int* iout, double* est, double* var, const double* R, int J,
                     int J1, int J2, int T, const double* y, const double* Z, const double* X,
                     const double* W, const double* r, int n, int p, int d, int q,
                     const double* U, const double* c, const double* ghat, int m,
                     const double* grid, int G, const double* f, const double* tau, int K);

void bandwidthselect(double* hout, int* iout, double* est, double* var, const double* R, int J,
                     int J1, int J2, int T, const double* y, const double* Z, const double* X,
                     const double* W, int n, int p, int d, int q, const double* theta,
                     const double* c, const double* ghat, int m, const double* U,
                     const double* f, const double* tau, int K);

void fixbandwidth(double* hout, const double* Z, const double* U, const double* f, int n, int q);

#endif
