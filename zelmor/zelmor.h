// Test drivers of the zelmor plug-in. Plain functions over raw arrays,
// callable without any host; the MEX entry (zelmor_mex.cpp) is a thin adapter.
#ifndef ZELMOR_ZELMOR_H
#define ZELMOR_ZELMOR_H

// res[0] = RSS0 (null fit), res[1] = RSS1 (alternative fit).
void TestNonParam(double* res, const double* data, const double* theta0, int n, int p, int d,
                  int q, int m, int K, const double* hin, const double* R, int J, int J1, int J2,
                  int T, const int* cand, int nK, double selectK, double selectH,
                  double nulltype, int q1, double tol, int maxiter);

// As TestNonParam, plus B bootstrap replicates: boot[b] = RSS0, boot[B + b] = RSS1.
void TestNonParamBootstrap(double* res, double* boot, const double* data, const double* theta0,
                           int n, int p, int d, int q, int m, int K, const double* hin,
                           const double* R, int J, int J1, int J2, int T, const int* cand,
                           int nK, double selectK, double selectH, double nulltype, int q1,
                           int B, int drawsOK, const double* draws, double scheme, double tol,
                           int maxiter);

// Null-model fit: overwrites gtilde (G x q, G = n) with the null fit's link values.
void Est_Kernel_H0(double* gtilde, const double* y, const double* Z, const double* X,
                   const double* W, const double* theta, const double* c, int n, int p, int d,
                   int q, const double* h, const double* ghat, const double* U, int G,
                   int nulltype, int q1, int K, int m, const double* tau);

#endif
