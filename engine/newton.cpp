// Spline single-index fit: least squares for the coefficients at fixed
// directions, then one damped Gauss-Newton step on all directions at once.
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "engine/engine.h"
#include "toolkit/toolkit.h"

void DampingTable(double* F) {
  // F[f] = sqrt((1/2^f)^2 - a[f]^2) with a[f] = 1/3^f for f < 4, else 0;
  // F[11..15] divided by 10 .. 10^5; F[0] (0 by the rule) set to 1.
  std::vector<double> a(16, 0.0);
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
                  int maxiter) {
  NewtonOutcome unused;
  return Est_Newton(theta, c, ghat, y, Z, X, W, XW, theta0, tau, n, p, d, q, K, m, tol, maxiter,
                    &unused);
}

double Est_Newton(double* theta, double* c, double* ghat, const double* y, const double* Z,
                  const double* /*X*/, const double* W, const double* XW, const double* theta0,
                  const double* tau, int n, int p, int d, int q, int K, int m, double tol,
                  int maxiter, NewtonOutcome* outcome) {
  *outcome = NewtonOutcome();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Shapes that cannot describe a model (the Jacobian needs order >= 2): no output.
  if (n < 0 || p < 0 || d < 0 || q < 0 || K < 0 || m < 2) return nan;

  const size_t N = static_cast<size_t>(n);
  const size_t P = static_cast<size_t>(p);
  const size_t Dq = static_cast<size_t>(d) * static_cast<size_t>(q);
  const size_t Q = static_cast<size_t>(q);
  const size_t L = static_cast<size_t>(K) + static_cast<size_t>(m);
  const size_t NT = static_cast<size_t>(K) + 2 * static_cast<size_t>(m);
  const size_t PQ = P * Q;
  const size_t NC = Dq + L * Q;  // columns of D, entries of c that carry the fit
  const int nt = static_cast<int>(NT);
  const int ncol = static_cast<int>(NC);
  const int pq = static_cast<int>(PQ);

  for (size_t a = 0; a < PQ; ++a) theta[a] = theta0[a];
  if (maxiter < 1) return nan;  // no iteration: c and ghat are never formed

  // Scratch, taken once for the whole call.
  std::vector<double> F(16);
  std::vector<double> B(N * L);
  std::vector<double> kept(N * L * Q);
  std::vector<double> r(N);
  std::vector<double> u(N);
  std::vector<double> curU(N * Q);
  std::vector<double> t(NT);
  std::vector<double> knots(NT * Q);
  std::vector<double> D(N * NC);
  std::vector<double> v(N);
  std::vector<double> delta(PQ);
  std::vector<double> JtJ(PQ * PQ);
  std::vector<double> thetaTry(PQ);
  std::vector<double> Jac(N * PQ);

  DampingTable(F.data());
  for (size_t a = 0; a < N * Dq; ++a) D[a] = XW[a];  // fixed for the whole call

  // Sets the spline block of link k in D to B .* W_k.
  auto setSplineBlock = [&](size_t k, const double* Bk) {
    const double* Wk = W + k * N;
    for (size_t l = 0; l < L; ++l) {
      double* Dcol = D.data() + (Dq + k * L + l) * N;
      const double* Bcol = Bk + l * N;
      for (size_t i = 0; i < N; ++i) Dcol[i] = Bcol[i] * Wk[i];
    }
  };
  // out_i = sum over all columns a of D[i, a] * c_a, a in increasing order.
  auto designTimesC = [&](double* out) {
    for (size_t i = 0; i < N; ++i) out[i] = 0.0;
    for (size_t a = 0; a < NC; ++a) {
      const double ca = c[a];
      const double* Dcol = D.data() + a * N;
      for (size_t i = 0; i < N; ++i) out[i] += Dcol[i] * ca;
    }
  };

  double rssNew = nan;
  int j = 0;
  outcome->ending = kNewtonIterationLimit;
  while (j < maxiter) {
    outcome->iterations = j + 1;
    // 1. Design at the current directions.
    for (size_t k = 0; k < Q; ++k) {
      double* uk = curU.data() + k * N;
      double* tk = knots.data() + k * NT;
      IndexMatrix(uk, Z, theta + k * P, n, p, 1);
      KnotVector(tk, uk, n, tau, K, m);
      BsplineMatrix(m, tk, nt, uk, n, B.data());
      setSplineBlock(k, B.data());
    }
    // 2. Least squares.
    if (ncol > 0) OLS(c, D.data(), y, n, ncol);
    // 3. Residuals.
    designTimesC(r.data());
    for (size_t i = 0; i < N; ++i) r[i] = y[i] - r[i];
    // 4. Jacobian: column k*p + l is Z_l .* v, v = W_k .* g_k'(u).
    for (size_t k = 0; k < Q; ++k) {
      const double* uk = curU.data() + k * N;
      const double* tk = knots.data() + k * NT;
      BsplineDerivative(m, tk, nt, uk, n, B.data(), 1);
      const double* gamma = c + Dq + k * L;
      for (size_t i = 0; i < N; ++i) v[i] = 0.0;
      for (size_t l = 0; l < L; ++l) {
        const double gl = gamma[l];
        const double* Bcol = B.data() + l * N;
        for (size_t i = 0; i < N; ++i) v[i] += Bcol[i] * gl;
      }
      const double* Wk = W + k * N;
      for (size_t i = 0; i < N; ++i) v[i] = Wk[i] * v[i];
      for (size_t l = 0; l < P; ++l) {
        double* Jcol = Jac.data() + (k * P + l) * N;
        const double* Zl = Z + l * N;
        for (size_t i = 0; i < N; ++i) Jcol[i] = Zl[i] * v[i];
      }
    }
    // 5. Normal equations: delta = -Jac' r, JtJ = Jac' Jac (full matrix).
    for (size_t a = 0; a < PQ; ++a) {
      const double* Ja = Jac.data() + a * N;
      double s = 0.0;
      for (size_t i = 0; i < N; ++i) s += Ja[i] * r[i];
      delta[a] = -s;
      for (size_t b = a; b < PQ; ++b) {
        const double* Jb = Jac.data() + b * N;
        double sb = 0.0;
        for (size_t i = 0; i < N; ++i) sb += Ja[i] * Jb[i];
        JtJ[a + b * PQ] = sb;
        JtJ[b + a * PQ] = sb;
      }
    }
    // 6. Gauss-Newton step; on a negligible pivot delta keeps -Jac' r.
    LinearSolveSym(delta.data(), pq, JtJ.data());
    // 7. Residual sum of squares at the current directions.
    double rssOld = 0.0;
    for (size_t i = 0; i < N; ++i) rssOld += r[i] * r[i];
    // 8. Damped step search over the sixteen factors, c held fixed.
    int accepted = -1;
    for (int f = 0; f < 16; ++f) {
      const double Ff = F[f];
      for (size_t a = 0; a < PQ; ++a) thetaTry[a] = theta[a] - Ff * delta[a];
      // Unit length, non-negative first component (nothing to do when p = 0).
      if (P > 0) {
        for (size_t k = 0; k < Q; ++k) {
          double* th = thetaTry.data() + k * P;
          double ss = 0.0;
          for (size_t l = 0; l < P; ++l) ss += th[l] * th[l];
          const double norm = std::sqrt(ss);
          const double div = th[0] > 0 ? norm : -norm;
          for (size_t l = 0; l < P; ++l) th[l] = th[l] / div;
        }
      }
      for (size_t k = 0; k < Q; ++k) {
        double* Bk = kept.data() + k * N * L;
        IndexMatrix(u.data(), Z, thetaTry.data() + k * P, n, p, 1);
        KnotVector(t.data(), u.data(), n, tau, K, m);
        BsplineMatrix(m, t.data(), nt, u.data(), n, Bk);
        setSplineBlock(k, Bk);
      }
      // r is free again (delta and rssOld are formed); it holds D c here.
      designTimesC(r.data());
      rssNew = 0.0;
      for (size_t i = 0; i < N; ++i) {
        const double e = y[i] - r[i];
        rssNew += e * e;
      }
      if (rssOld > rssNew) {  // strict: equal or NaN rejects
        for (size_t a = 0; a < PQ; ++a) theta[a] = thetaTry[a];
        accepted = f;
        break;
      }
    }
    if (accepted < 0) {  // sixteen rejections
      outcome->ending = kNewtonRejected;
      break;
    }
    // 9. Convergence on the damped step before normalisation.
    double maxstep = 0.0;
    for (size_t a = 0; a < PQ; ++a) {
      const double s = std::fabs(F[accepted] * delta[a]);
      if (s > maxstep) maxstep = s;
    }
    if (tol > maxstep) {
      outcome->ending = kNewtonTolerance;
      break;
    }
    ++j;
  }

  // Finish: link values from the bases of the last trial and the last c.
  for (size_t k = 0; k < Q; ++k) {
    double* gk = ghat + k * N;
    const double* Bk = kept.data() + k * N * L;
    const double* gamma = c + Dq + k * L;
    for (size_t i = 0; i < N; ++i) gk[i] = 0.0;
    for (size_t l = 0; l < L; ++l) {
      const double gl = gamma[l];
      const double* Bcol = Bk + l * N;
      for (size_t i = 0; i < N; ++i) gk[i] += Bcol[i] * gl;
    }
  }
  return rssNew;
}
