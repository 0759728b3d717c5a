// Windowed local sums of the kernel smoother and its variance. The weight of
// an observation is exactly 0 outside the open window |x_j - u0| < h, so a
// point's sums need only the observations near u0: they are found through a
// copy of the index values in increasing order, and their terms are then added
// in increasing observation order, exactly as the sweep over all n adds them.
//
// Why the bits cannot change: an out-of-window term is a product of an exact
// zero weight with finite factors, so it is +0 or -0; every sum starts at +0
// and a sum that starts at +0 is never -0 (x + y is -0 only when both are -0),
// so adding +0 or -0 leaves every sum, Inf and NaN included, as it was. Where
// an out-of-window factor could be infinite or NaN (a non-finite input, a
// square that overflows, a non-finite point, a bandwidth that is 0, negative,
// non-finite or so small that its square is subnormal) the point takes the
// sweep over all n, which is kept as the reference path.
#ifndef ENGINE_WINDOW_H
#define ENGINE_WINDOW_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/engine.h"
#include "engine/parallel.h"

// Position of the lowest set bit of a non-zero word.
inline std::size_t LowestBit(std::uint64_t bits)
{
#if defined(__GNUC__) || defined(__clang__)
    return static_cast<std::size_t>(__builtin_ctzll(bits));
#else
    std::size_t at = 0;
    while ((bits & 1u) == 0) {
        bits >>= 1;
        ++at;
    }
    return at;
#endif
}

// One link of a smoothing problem: n index values x and multipliers v, with
// the observations ordered by x when every x and every v*v is finite.
struct LinkAxis {
    const double* x = nullptr;
    const double* v = nullptr;
    int n = 0;
    bool finite = false;    // every x and v finite
    bool ordered = false;   // xs and order are filled and every x, v*v finite
    std::vector<double> xs; // x in increasing order, ties by observation
    std::vector<int> order; // order[r]: observation of rank r
    // Sorting scratch: ordered keys of x and the pass's second buffers.
    std::vector<std::uint64_t> keys, keysOut;
    std::vector<int> orderOut;
    std::vector<std::uint32_t> counts;
};

// Scratch of one worker, sized by what one point needs: a bit per observation
// (n bits) for the wide windows, the list of a narrow window's observations
// (fewer than n/1024 + 1) and, for the variance, the weights of its widest
// window. The n-sized arrays (index values, order, responses) are the links',
// shared read-only by every worker.
struct WindowScratch {
    std::vector<std::uint64_t> marks;
    std::vector<int> rows;
    std::vector<double> kappa;
    WindowScratch() = default;
    explicit WindowScratch(int n);
    // Sizes marks and rows for n observations; allocates nothing when they
    // already hold n. kappa is left as it is.
    void Fit(int n);
    // At least w weights in kappa (a variance window of w observations; a
    // window wider than kappa recomputes its weights in the second pass).
    void FitWeights(std::size_t w);
};

// Observations a narrow window may list (it is listed while its count times
// 16 is below the words of the marks): rows' size for n observations.
std::size_t NarrowRows(int n);

// The ranks [lo, hi) of the ordered copy whose observations can have a
// non-zero weight at a point (a superset of the open window, see WindowRows);
// a narrow one is listed in the scratch's rows in increasing observation
// order, a wide one marked in its marks.
struct WindowSpan {
    std::size_t lo = 0, hi = 0;
    bool listed = false;
    std::size_t Count() const { return hi > lo ? hi - lo : 0; }
};

// Scratch of the kernel stages kept by a caller across calls (one per worker
// of a bootstrap), so that a loop of fits allocates only on its first passes:
// residuals, partial responses, the ordered links, the finite flags of the
// responses and one window scratch per worker of the table.
struct KernelWork {
    std::vector<double> e, Y;
    std::vector<LinkAxis> links;
    std::vector<char> finite;
    std::vector<WindowScratch> windows;
};

// Sets up link.x, v, n and, when `sort` is true and every term is finite,
// the increasing order. Allocates nothing when link.xs/order already hold n.
void OrderLink(LinkAxis* link, const double* x, const double* v, int n, bool sort);

// True when every one of the n values is finite.
bool AllFinite(const double* a, int n);

// True when bandwidth h leaves out-of-window weights exactly 0 with every
// square in the weight normal: h finite and at least 2^-400.
bool WindowableBandwidth(double h);

// The window of u0 (a superset of the open window, in ranks of the ordered
// copy): listed in scratch->rows when narrow, marked in scratch->marks when
// wide. False when the point must take the sweep over all n (link not ordered,
// u0 not finite, a distance whose square is not finite, or a window of more
// than sweepAbove observations); nothing is listed or marked then.
// *maxDistance receives the largest |x_j - u0|.
bool FindWindow(WindowSpan* span, WindowScratch* scratch, const LinkAxis& link, double u0, double h,
                std::size_t sweepAbove, double* maxDistance);

// Observations in the window of u0 at h as FindWindow counts them (0 when
// the link is not ordered or u0 is not finite): the widest of a table's
// windows sizes the weights of its variance scratch.
std::size_t WindowExtent(const LinkAxis& link, double u0, double h);

// Calls visit(j) for every observation j of a found window in increasing
// order; with `clear` the marks are cleared on the way (the last pass over a
// window must clear them: every mark is clear between points).
template <class Visit>
void ForWindowRows(WindowScratch* scratch, const WindowSpan& span, bool clear, Visit visit)
{
    if (span.listed) {
        const int* rows = scratch->rows.data();
        const std::size_t w = span.Count();
        for (std::size_t r = 0; r < w; ++r) visit(static_cast<std::size_t>(rows[r]));
        return;
    }
    std::uint64_t* marks = scratch->marks.data();
    const std::size_t words = scratch->marks.size();
    for (std::size_t word = 0; word < words; ++word) {
        std::uint64_t bits = marks[word];
        if (bits == 0) continue;
        if (clear) marks[word] = 0;
        do {
            visit(word * 64 + LowestBit(bits));
            bits &= bits - 1;
        } while (bits != 0);
    }
}

// Clears the marks of a found window that is left before its last pass.
void ClearWindow(WindowScratch* scratch, const WindowSpan& span, const LinkAxis& link);

// The observations of the window of u0 in increasing order, in
// scratch->rows (grown to hold them), and their count; -1 when the point must
// take the sweep (as FindWindow with a window of more than n - n/8
// observations, the kernel estimate's rule). A listing for tests and callers
// outside the tables, which visit the rows with ForWindowRows instead.
int WindowRows(WindowScratch* scratch, const LinkAxis& link, double u0, double h,
               double* maxDistance);

// First rank r in [0, n) with pred(r) false, pred true then false along the ranks.
template <class Pred>
std::size_t FirstFalseRank(std::size_t n, Pred pred)
{
    std::size_t lo = 0, hi = n;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (pred(mid))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// ---- Kernel estimate at one point ----

// Intercept of the kernel-weighted least-squares line of y on v and v*(x - u0);
// 0 where the local determinant is below 1/n in magnitude. `yFinite` says that
// every y is finite. The sweep over all n is used where the window cannot be.
double LocalLinearAt(const LinkAxis& link, const double* y, bool yFinite, double u0, double h,
                     WindowScratch* scratch);

// The same estimate by the sweep over all n observations (reference path);
// where its sums overflow with every input finite, the rescaled estimate.
double LocalLinearSweep(const double* x, const double* y, const double* v, int n, double u0,
                        double h);

// The same estimate when the design sums S0, S1, S2 at u0 (those of x, v, h)
// are known: only the response sums are added, window or sweep as above.
double LocalLinearFromDesign(const LinkAxis& link, const double* y, bool yFinite, double u0,
                             double h, const double* design, WindowScratch* scratch);

// Design sums S0, S1, S2 of every link at every grid point, kept by one kernel
// fit so that a second fit of another response on the same index values,
// multipliers, points and bandwidths adds only its response sums (the sums are
// independent accumulators, so they have the bits they would have had).
struct DesignSumsStore {
    int n = 0, G = 0, q = 0;
    std::vector<double> S;       // S0, S1, S2 of link k at point j: S[3*(j + G*k)]
    std::vector<double> x, v, u; // what they were taken on: n x q, n x q, G x q
    std::vector<double> h;       // q bandwidths
    std::vector<LinkAxis> links; // the links ordered, over the copies x and v
    // True when link k of another fit has bit for bit the same columns, points
    // and bandwidth, so that its design sums are S + 3*G*k.
    bool Matches(int k, const double* xk, const double* vk, const double* uk, double hk, int nk,
                 int Gk) const;
};

// ---- Pointwise variance at one point ----

// Sum over j of l_j^2 e_j^2 divided as var2 divides it; `eMax` is the largest
// |e_j| (NaN or Inf when some e_j is not finite).
double LocalVarianceAt(const LinkAxis& link, const double* e, double eMax, double u0, double h,
                       WindowScratch* scratch);

// The same value by the two sweeps over all n (rescaled where they overflow
// with every input finite); kappa holds n weights of scratch (null: the
// second sweep forms each weight again, with the same bits).
double LocalVarianceSweep(const double* x, const double* e, const double* v, int n, double u0,
                          double h, double* kappa);

// Largest |e_j|, NaN when some e_j is NaN, Inf when some is infinite.
double MaxMagnitude(const double* e, int n);

// ---- Sums that overflow ----
// With every input finite and h > 0 a non-finite sum or product can only be an
// overflow, after which the formula's value is lost (NaN, Inf or a false 0).
// These recompute it from x - u0, h, v and y (e) multiplied by powers of two,
// which is exact (short of values the scaling makes subnormal), so the result
// is the formula's value without an exponent limit, scaled back. Used only
// where the plain computation overflowed.
double RescaledLocalLinear(const double* x, const double* y, const double* v, int n, double u0,
                           double h);
// (The variance forms each weight again in its second pass: no scratch.)
double RescaledLocalVariance(const double* x, const double* e, const double* v, int n, double u0,
                             double h);

// ---- Every link at several bandwidths, spread over threads ----

// Y (n x q) receives the partial responses W_k .* ghat_k + r of the links.
void PartialResponses(std::vector<double>* Y, const double* W, const double* ghat, const double* r,
                      int n, int q);

// Orders the q links of the n x q index matrix U with multipliers W, one sort
// per link; `points` is how many evaluations each link will see (with fewer
// than a handful the sort does not pay and the links stay unordered).
void OrderLinks(std::vector<LinkAxis>* links, const double* U, const double* W, int n, int q,
                std::size_t points, const Parallel& par);

// Where a table is evaluated: link k at grid[j + G*k], j < G, with the
// bandwidths hs[i + lead*k], i < rows.
struct TablePoints {
    const double* grid;
    int G;
    const double* hs;
    int rows = 1, lead = 1;
};

// E[j + G*(i + rows*k)]: estimate of link k with response column k of Y (n x q)
// at the points and bandwidths of `at`; scratch from `work` when given.
void KernelTable(double* E, const std::vector<LinkAxis>& links, const double* Y,
                 const TablePoints& at, const KernelSettings& kernel, const Parallel& par,
                 KernelWork* work = nullptr);

// As KernelTable with one row (hs[k] for link k); `keep` receives the design
// sums and what they were taken on (the links' index values and multipliers);
// the ordered links move into keep->links.
void KernelTableKeeping(double* E, DesignSumsStore* keep, std::vector<LinkAxis>* links,
                        const double* Y, const TablePoints& at, const KernelSettings& kernel,
                        const Parallel& par, KernelWork* work = nullptr);

// Estimates of one link at the points of `at` (one bandwidth) from known
// design sums (3 per point); window scratch from `windows` when given.
void KernelFromDesign(double* out, const LinkAxis& link, const double* y, const double* design,
                      const TablePoints& at, const Parallel& par,
                      std::vector<WindowScratch>* windows = nullptr);

// ---- Running sums (opt-in, approximate) ----
// KernelTable's estimates with the window sums taken from running compensated
// sums over the ordered index values instead of term by term. The points of a
// link are taken in increasing order and cut into runs spanning at most h/2
// (and 512 points); within a run every sum is a difference of two running
// (Neumaier) sums of v^2 z^m and y v z^m, z = (x - c)/h about the run's first
// point c, moved to the point by the binomial shift. The window is the exact
// one (the same test rho < 1). A point whose local determinant cannot be told
// apart from 0 or from the 1/n threshold by its error bound, or whose sums are
// not finite, takes the exact sums; so do whole tables with non-finite
// inputs. Which points form a run depends on the data alone, so the bits do
// not depend on the thread count. Cost O(n log n) per table instead of O(n w).
void RunningKernelTable(double* E, const std::vector<LinkAxis>& links, const double* Y,
                        const TablePoints& at, const Parallel& par, KernelWork* work = nullptr);

// V[j + G*(i + rows*k)]: variance of link k from the residuals e (n, shared by
// every link) at the points and bandwidths of `at`.
void VarianceTable(double* V, const std::vector<LinkAxis>& links, const double* e,
                   const TablePoints& at, const Parallel& par);

#endif
