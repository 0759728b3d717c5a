// Steps shared by the two test drivers (test_nonparam.cpp, bootstrap.cpp).
#ifndef ZELMOR_FIT_STEPS_H
#define ZELMOR_FIT_STEPS_H

#include <cstddef>
#include <vector>

#include "engine/parallel.h"

struct DesignSumsStore;

// Element count of an array of `rows` x `cols` values; a negative factor counts as 0.
std::size_t Extent2(int rows, int cols);

// Alternative fit on the observed data, into arrays the caller allocated: block
// split of data into y, X, Z, W, XW and theta0; the spline fit (Est_BIC over the
// candidates when selectK is on, Est_Newton with K otherwise) into theta, c and
// ghat; U = Z theta; the bandwidths h (self-contained bandwidthselect with
// gtilde and work as its two work arrays when selectH is on, hin copied
// otherwise); the kernel fit at the observations' own index values into gtilde.
// Returns the knot count of the fit; tau holds its levels. The kernel fits and
// the knot candidates are spread over threads as `par` says; `keep` receives the
// design sums of the last kernel fit for the null fit (engine/window.h). A start
// with a negative first component is normalised before use, and a fit that never
// stepped from a start off unit length is made again from the start normalised
// (theta0 holds the start used).
int FitAlternative(double* gtilde, double* work, int* iwork, double* h, double* theta, double* c,
                   double* ghat, double* U, double* tau, double* y, double* X, double* Z, double* W,
                   double* XW, double* theta0, const double* data, const double* thetaInit, int n,
                   int p, int d, int q, int m, int K, const double* hin, const double* R, int J,
                   int J1, int J2, int T, const int* cand, int nK, double selectK, double selectH,
                   double tol, int maxiter, const Parallel& par, DesignSumsStore* keep);

// Rows whose alternative local fit is singular: keep[i] = 0 when for some
// link k the kernel estimate at U_ik (bandwidth h_k) rests on a local
// determinant below 1/n, which the smoother reports as an estimate of exactly 0.
// It is found as the estimate of the constant response 1 (W_k .* 1 on W_k),
// which is 1 up to rounding wherever the determinant is large enough. Returns
// the number of rows left out.
int SingularRows(unsigned char* keep, const double* U, const double* W, const double* h, int n,
                 int q, const Parallel& par);

// With extras.trim on: keep (n) receives SingularRows of U, W, h, and
// extras.leftOut (when given) the flags of the rows left out; returns
// keep->data(). With it off: returns null (every row counts).
struct ZelmorExtras;
const unsigned char* TrimRows(std::vector<unsigned char>* keep, const ZelmorExtras& extras,
                              const double* U, const double* W, const double* h, int n, int q);

// TestRss over the rows with keep[i] != 0; every row when keep is null.
double TestRssKept(const double* y, const double* X, const double* W, const double* c,
                   const double* g, int n, int d, int q, const unsigned char* keep);

// Residual sum of squares sum_i (y_i - fit_i)^2 with
// fit_i = sum_k W_ik * (sum_j X_ij * c[k*d + j] + g_ik), every sum from 0 in
// increasing index order and the squares added in increasing i.
double TestRss(const double* y, const double* X, const double* W, const double* c, const double* g,
               int n, int d, int q);

#endif
