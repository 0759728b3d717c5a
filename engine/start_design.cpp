// The built-in set of starting directions: the data-driven least-squares
// start and a design of directions closed under permutations and sign changes
// of the index covariates, varied one link at a time and for all links at once.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <vector>

#include "engine/engine.h"
#include "toolkit/toolkit.h"

namespace {

// Sign vertices (1, +-1, .., +-1)/sqrt(p) join the design up to this p at
// level 2 and up to kVertexLimit3 at level 3; pairs e_a +- e_b join at level 3
// (and at level 2 when the vertices are too many).
const int kVertexLimit2 = 6;
const int kVertexLimit3 = 10;

bool UsesVertices(int level, int p)
{
    if (p < 2) return false;
    return level == 2 ? p <= kVertexLimit2 : level >= 3 && p <= kVertexLimit3;
}

bool UsesPairs(int level, int p)
{
    if (p < 3) return false; // for p = 2 the pairs are the vertices
    return level >= 3 || (level == 2 && !UsesVertices(2, p));
}

// v (p entries) by the unit-direction rule; a zero or non-finite v becomes the
// equal-weights direction.
void UnitOrEqualWeights(double* v, int p)
{
    if (UnitDirection(v, p)) return;
    for (std::size_t l = 0; l < static_cast<std::size_t>(p); ++l) v[l] = 1.0;
    UnitDirection(v, p);
}

// Appends the design directions of `level` for dimension p to `out`.
void DesignDirections(std::vector<double>* out, int level, int p)
{
    if (level < 2 || p < 2) return;
    const std::size_t P = static_cast<std::size_t>(p);
    std::vector<double> v(P);
    // Axes and pairs are built in unit form (a pair's entries are 1/sqrt(2), the
    // bits of dividing by its norm), so those with a zero first entry keep their
    // sign; the vertices have first entry 1 and are divided by their norm.
    const double half = 1.0 / std::sqrt(2.0);
    auto push = [&]() {
        if (!InUnitForm(v.data(), p)) UnitDirection(v.data(), p);
        out->insert(out->end(), v.begin(), v.end());
    };
    for (std::size_t a = 0; a < P; ++a) { // coordinate axes
        for (std::size_t l = 0; l < P; ++l) v[l] = l == a ? 1.0 : 0.0;
        push();
    }
    if (UsesPairs(level, p)) {
        for (std::size_t a = 0; a < P; ++a)
            for (std::size_t b = a + 1; b < P; ++b)
                for (int sign = 0; sign < 2; ++sign) {
                    for (std::size_t l = 0; l < P; ++l) v[l] = 0.0;
                    v[a] = half;
                    v[b] = sign == 0 ? half : -half;
                    push();
                }
    }
    if (UsesVertices(level, p)) {
        const std::size_t count = std::size_t(1) << (P - 1);
        for (std::size_t bits = 0; bits < count; ++bits) {
            v[0] = 1.0;
            for (std::size_t l = 1; l < P; ++l) v[l] = (bits >> (l - 1)) & 1 ? -1.0 : 1.0;
            push();
        }
    }
}

double DesignDirectionCount(int level, int p)
{
    if (level < 2 || p < 2) return 0.0;
    const double P = p;
    double count = P;
    if (UsesPairs(level, p)) count += P * (P - 1.0);
    if (UsesVertices(level, p)) count += static_cast<double>(1 << (p - 1));
    return count;
}

// Least-squares coefficients of the Z_l .* W_k columns in the regression of y
// on [X_j .* W_k, W_k, Z_l .* W_k] (without the X block when that fit is not
// finite); `dir` receives p*q values, NaN when neither fit is finite.
void LinearIndexDirections(double* dir, const double* y, const double* Z, const double* W,
                           const double* XW, int n, int p, int d, int q)
{
    const std::size_t N = static_cast<std::size_t>(n), PQ = static_cast<std::size_t>(p) * q;
    const std::size_t DQ = static_cast<std::size_t>(d) * q, Q = static_cast<std::size_t>(q);
    const std::size_t P = static_cast<std::size_t>(p);
    std::vector<double> A(N * (DQ + Q + PQ));
    std::vector<double> b(DQ + Q + PQ);
    for (int withX = 1; withX >= 0; --withX) {
        const std::size_t lead = withX ? DQ : 0;
        const std::size_t cols = lead + Q + PQ;
        double* col = A.data();
        if (withX)
            for (std::size_t a = 0; a < N * DQ; ++a) *col++ = XW[a];
        for (std::size_t a = 0; a < N * Q; ++a) *col++ = W[a];
        for (std::size_t k = 0; k < Q; ++k)
            for (std::size_t l = 0; l < P; ++l)
                for (std::size_t i = 0; i < N; ++i) *col++ = Z[l * N + i] * W[k * N + i];
        OLS(b.data(), A.data(), y, n, static_cast<int>(cols));
        bool finite = true;
        for (std::size_t a = 0; a < PQ; ++a) {
            dir[a] = b[lead + Q + a];
            finite = finite && std::isfinite(dir[a]);
        }
        if (finite) return;
    }
}

} // namespace

static void CanonicalStartSet(double* starts, int level, const double* y, const double* Z,
                              const double* W, const double* XW, int n, int p, int d, int q);

void CanonicalOrder(int* order, double* sign, const ModelView& data)
{
    const double *y = data.y, *Z = data.Z, *W = data.W, *XW = data.XW;
    const int n = data.n, p = data.p, d = data.d, q = data.q;
    const std::size_t P = static_cast<std::size_t>(p), Q = static_cast<std::size_t>(q);
    std::vector<double> dir(P * Q), key(P, 0.0);
    LinearIndexDirections(dir.data(), y, Z, W, XW, n, p, d, q);
    for (std::size_t l = 0; l < P; ++l) sign[l] = Q > 0 && dir[l] < 0 ? -1.0 : 1.0;
    for (std::size_t k = 0; k < Q; ++k) {
        UnitOrEqualWeights(dir.data() + k * P, p);
        for (std::size_t l = 0; l < P; ++l) key[l] += std::fabs(dir[k * P + l]);
    }
    for (std::size_t l = 0; l < P; ++l) order[l] = static_cast<int>(l);
    std::stable_sort(order, order + P, [&](int a, int b) {
        return key[static_cast<std::size_t>(a)] > key[static_cast<std::size_t>(b)];
    });
}

int StartSetCount(int level, int p, int q)
{
    if (level < 1) return 0;
    const double count = 1.0 + DesignDirectionCount(level, p) * (q + (q > 1 ? 1.0 : 0.0));
    return count > static_cast<double>(INT_MAX) ? -1 : static_cast<int>(count);
}

void StartSet(double* starts, int level, const ModelView& data)
{
    const double *y = data.y, *Z = data.Z, *W = data.W, *XW = data.XW;
    const int n = data.n, p = data.p, d = data.d, q = data.q;
    if (level < 1) return;
    const std::size_t P = static_cast<std::size_t>(p), Q = static_cast<std::size_t>(q);
    const std::size_t N = static_cast<std::size_t>(n), PQ = P * Q;
    if (PQ == 0) return;

    // Built on Z in its canonical frame, so that the set (and the rounding of
    // the data-driven start) is the same for every order and sign of the
    // columns, then mapped back to the caller's columns.
    std::vector<int> order(P);
    std::vector<double> sign(P), Zc(N * P);
    CanonicalOrder(order.data(), sign.data(), ModelView{y, Z, nullptr, W, XW, n, p, d, q, 0});
    for (std::size_t l = 0; l < P; ++l) {
        const std::size_t from = static_cast<std::size_t>(order[l]);
        for (std::size_t i = 0; i < N; ++i) Zc[l * N + i] = sign[from] * Z[from * N + i];
    }
    const std::size_t total = static_cast<std::size_t>(StartSetCount(level, p, q));
    std::vector<double> canonical(total * PQ);
    CanonicalStartSet(canonical.data(), level, y, Zc.data(), W, XW, n, p, d, q);
    for (std::size_t s = 0; s < total; ++s)
        for (std::size_t k = 0; k < Q; ++k) {
            double* out = starts + s * PQ + k * P;
            const double* in = canonical.data() + s * PQ + k * P;
            for (std::size_t l = 0; l < P; ++l) {
                const std::size_t to = static_cast<std::size_t>(order[l]);
                out[to] = sign[to] * in[l];
            }
            if (out[0] < 0)
                for (std::size_t l = 0; l < P; ++l) out[l] = -out[l];
        }
}

// The start set on Z as given (the canonical frame's Z for StartSet).
static void CanonicalStartSet(double* starts, int level, const double* y, const double* Z,
                              const double* W, const double* XW, int n, int p, int d, int q)
{
    const std::size_t P = static_cast<std::size_t>(p), Q = static_cast<std::size_t>(q);
    const std::size_t PQ = P * Q;

    // 1. The data-driven start: each link's least-squares direction.
    double* first = starts;
    LinearIndexDirections(first, y, Z, W, XW, n, p, d, q);
    for (std::size_t k = 0; k < Q; ++k) UnitOrEqualWeights(first + k * P, p);

    // 2. Every design direction for all links at once (q > 1), then in place
    //    of the data-driven direction of one link at a time.
    std::vector<double> design;
    DesignDirections(&design, level, p);
    const std::size_t count = design.size() / (P > 0 ? P : 1);
    double* out = starts + PQ;
    for (std::size_t v = 0; v < count; ++v) {
        const double* dv = design.data() + v * P;
        if (Q > 1) {
            for (std::size_t k = 0; k < Q; ++k)
                for (std::size_t l = 0; l < P; ++l) out[k * P + l] = dv[l];
            out += PQ;
        }
        for (std::size_t k = 0; k < Q; ++k) {
            for (std::size_t a = 0; a < PQ; ++a) out[a] = first[a];
            for (std::size_t l = 0; l < P; ++l) out[k * P + l] = dv[l];
            out += PQ;
        }
    }
}
