// Knot-count selection: one spline single-index fit per candidate, all from
// the same starting directions, scored by log(rss/n) + log(n)(m + K)/n.
#include <cmath>
#include <cstddef>
#include <vector>

#include "engine/engine.h"

double KnotCriterion(double rss, int n, int m, int K) {
  const double nd = static_cast<double>(n);
  return std::log(rss / nd) + std::log(nd) * (static_cast<double>(m) + static_cast<double>(K)) / nd;
}

int Est_BIC(double* theta, double* c, double* ghat, const double* y, const double* Z,
            const double* X, const double* W, const double* XW, const double* theta0,
            double* tau, int n, int p, int d, int q, int m, const int* candidates, int nK,
            double tol, int maxiter) {
  if (nK < 1 || n < 0 || p < 0 || d < 0 || q < 0 || m < 0) return -1;
  // Every K-dependent array is sized from the last candidate.
  const int Kmax = candidates[nK - 1];
  if (Kmax < 0) return -1;
  const size_t N = static_cast<size_t>(n);
  const size_t PQ = static_cast<size_t>(p) * static_cast<size_t>(q);
  const size_t NQ = N * static_cast<size_t>(q);
  const size_t Nc = static_cast<size_t>(q) *
                    (static_cast<size_t>(d) + static_cast<size_t>(m) + static_cast<size_t>(Kmax));
  const size_t NK = static_cast<size_t>(nK);

  std::vector<double> thetaStore(NK * PQ);
  std::vector<double> cStore(NK * Nc);
  std::vector<double> ghatStore(NK * NQ);
  std::vector<double> crit(NK);
  // A candidate outside 0..Kmax would overrun tau and c: it is not fitted.
  auto fits = [&](size_t i) { return candidates[i] >= 0 && candidates[i] <= Kmax; };

  for (size_t i = 0; i < NK; ++i) {
    if (!fits(i)) continue;
    const int Ki = candidates[i];
    KnotLevels(tau, Ki);
    const double rss =
        Est_Newton(theta, c, ghat, y, Z, X, W, XW, theta0, tau, n, p, d, q, Ki, m, tol, maxiter);
    for (size_t a = 0; a < PQ; ++a) thetaStore[i * PQ + a] = theta[a];
    for (size_t a = 0; a < Nc; ++a) cStore[i * Nc + a] = c[a];
    for (size_t a = 0; a < NQ; ++a) ghatStore[i * NQ + a] = ghat[a];
    crit[i] = KnotCriterion(rss, n, m, Ki);
  }

  // First strict minimum among the fitted candidates; NaN never replaces the best.
  size_t best = 0;
  while (!fits(best)) ++best;  // the last candidate always fits
  for (size_t i = best + 1; i < NK; ++i)
    if (fits(i) && crit[best] > crit[i]) best = i;

  for (size_t a = 0; a < PQ; ++a) theta[a] = thetaStore[best * PQ + a];
  for (size_t a = 0; a < Nc; ++a) c[a] = cStore[best * Nc + a];
  for (size_t a = 0; a < NQ; ++a) ghat[a] = ghatStore[best * NQ + a];
  return static_cast<int>(best);
}
