// Numerical toolkit shared by both plug-ins: vector statistics, dense linear
// algebra, B-spline bases and the congruential generator. Plain functions over
// raw column-major arrays; element (i, j) of a matrix with R rows is at i + j*R.
#ifndef TOOLKIT_TOOLKIT_H
#define TOOLKIT_TOOLKIT_H

// The generator below overloads the C library's rand(); including <cstdlib>
// here keeps both declarations visible together in every translation unit.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// Threads kept for a run of many short phases: the calling thread and up to
// want - 1 workers, started at construction and joined at destruction (a
// started thread costs far more than a phase of one fit's rows). Run(f, used)
// calls f(t) on the members t in [0, used) (0 is the caller; used <= 0 or
// above Size(): every member) and returns when all are done. What a member
// computes must depend on t and `used` only, never on timing. Workers the
// system refuses to start are done without (Size() counts those that
// started). An exception in a member is rethrown by Run on the calling thread
// once every member has finished. Between phases a worker polls for a while,
// then sleeps. No worker calls the host.
class ThreadTeam {
  public:
    explicit ThreadTeam(int want);
    ~ThreadTeam();
    ThreadTeam(const ThreadTeam&) = delete;
    ThreadTeam& operator=(const ThreadTeam&) = delete;
    int Size() const { return size_; }
    template <class F>
    void Run(F& f, int used = 0)
    {
        RunErased([](void* g, int t) { (*static_cast<F*>(g))(t); }, &f, used);
    }

  private:
    void RunErased(void (*fn)(void*, int), void* ctx, int used);
    void Work(int t);
    std::vector<std::thread> workers_;
    int size_ = 1;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::atomic<unsigned> generation_{0};
    std::atomic<int> remaining_{0};
    std::atomic<bool> quit_{false};
    void (*fn_)(void*, int) = nullptr;
    void* ctx_ = nullptr;
    int used_ = 1;
    std::exception_ptr failure_;
};

// Vector statistics
double minx(const double* vector, int n);
double maxx(const double* vector, int n);
// minx and maxx of the same vector in one pass, with their values.
void MinMax(const double* vector, int n, double* lo, double* hi);
void QSort(double* array, int first, int last);
void SampleQuantile(double* result, int nq, const double* sample, int nx, const double* levels);
// Scratch of the quantiles for samples of up to nx values at up to nq levels,
// taken once and reused: the calls with it allocate nothing of their own.
struct QuantileWork {
    std::vector<double> copy;           // the sample, or its values inside the brackets
    std::vector<int> lower;             // per level: the rank read, -1 outside the sample
    std::vector<char> whole;            // per level: whether n p is whole
    std::vector<std::size_t> ranks, at; // the ranks read, ascending, and where each one is
    std::vector<std::pair<double, double>> brackets;
    std::vector<std::size_t> under, upto; // per bracket: values below it, values up to its top
    void Reserve(int nx, int nq);
};
void SampleQuantile(double* result, int nq, const double* sample, int nx, const double* levels,
                    QuantileWork& work);
// SampleQuantile started from brackets [below[k], above[k]], one per level (say
// about the quantiles of a nearby sample): one pass counts the values below each
// bracket and copies the ones inside, and when every order statistic the levels
// read is inside a bracket only the copied values are selected from. Otherwise,
// and when the sample holds a NaN or a -0.0 (whose place only the plain sort
// fixes) or a bracket is NaN or empty, the plain path. The bits of SampleQuantile
// either way; returns whether the brackets held.
bool SampleQuantileBracketed(double* result, int nq, const double* sample, int nx,
                             const double* levels, const double* below, const double* above,
                             QuantileWork& work);
double Std(const double* vector, int n, int population);

// Tail probabilities
// I_x(a, b), the regularised incomplete beta function, for a, b > 0 (finite):
// 0 for x <= 0, 1 for x >= 1; NaN for a NaN x or a, b outside that range.
// Relative accuracy about 1e-13 for parameters up to 100, 1e-11 up to 1e4
// (the log-gamma terms cancel), wherever the result is above 1e-300.
double RegularizedIncompleteBeta(double x, double a, double b);
// P(F > f) for F with df1 and df2 degrees of freedom (finite, positive; else
// NaN): 1 for f <= 0, 0 for f = +inf, NaN for a NaN f.
double FUpperTail(double f, double df1, double df2);

// Dense linear algebra
// Thin QR by classical Gram-Schmidt. A column that keeps less than 1e-6 (and
// at least 1e-10) of its norm after its projections is projected once more, so
// that Q stays orthonormal when a few rows dominate several columns; every
// other column has the bits of the single pass.
void QRDecompN(double* Q, double* R, const double* A, int nrow, int ncol);
// As QRDecompN, but a column that lies in the span of the earlier kept ones to
// rounding (the test of OLSIndependent) is flagged in `dependent` (ncol flags,
// 1 flagged, else 0): its Q column and R(i,i) are 0 and it is left out of the
// later projections. Returns the number of flagged columns. Without such a
// column every value is the one of QRDecompN.
int QRDecompIndependent(double* Q, double* R, const double* A, int nrow, int ncol, char* dependent);
int UpTriangularInv(double* Rinv, int dim, const double* R);
void OLS(double* beta, const double* X, const double* y, int nrow, int ncol);
// As OLS, but a column that lies in the span of the earlier kept ones to rounding
// (residual at most 1e-10 of its norm after a second Gram-Schmidt pass; a zero
// column included) gets coefficient 0, and the others are the least-squares fit
// without it. A design without such a column gives the bits of OLS.
void OLSIndependent(double* beta, const double* X, const double* y, int nrow, int ncol);
int LinearSolveSym(double* b, int dim, double* A);
// The same on the caller's scratch of dim values; allocates nothing.
int LinearSolveSym(double* b, int dim, double* A, double* scratch);
// Scratch of OLS and OLSIndependent for designs of up to the reserved size,
// taken once and reused. With threads > 1 the later columns' projections on
// each finished panel of four columns and Q'y run on up to that many
// threads, each with a block of at least minBlockRows rows (the calls with it
// start their threads, or work on the caller's team); every value is formed as on one thread, so the
// bits do not depend on either.
struct LeastSquaresWork {
    std::vector<double> Q, R, redo, Rk, Rinv, t;
    std::vector<char> dependent;
    std::vector<std::ptrdiff_t> cols;
    int threads = 1;
    int minBlockRows = 16384;
    // A team kept by the caller (a fit's threads, borrowed for each call instead
    // of starting threads of its own); at most `threads` of its members work.
    ThreadTeam* team = nullptr;
    // Leading columns of X that are those of the last call on this work (the
    // same rows, columns and call): their factors, still in place, are kept
    // instead of formed again, with the same bits. The caller sets it before
    // each call; 0 forms every column.
    int sameLeadingColumns = 0;
    // What the factors in place belong to (kept by the calls; -1: none).
    int factoredRows = -1, factoredColumns = -1, factoredIndependent = -1;
    void Reserve(int nrow, int ncol);
};
void OLS(double* beta, const double* X, const double* y, int nrow, int ncol,
         LeastSquaresWork& work);
void OLSIndependent(double* beta, const double* X, const double* y, int nrow, int ncol,
                    LeastSquaresWork& work);

// B-spline basis
void BsplineBasis(int order, const double* t, int nt, const double* x, int n, double* out, int i);
void BsplineMatrix(int order, const double* t, int nt, const double* x, int n, double* B);
void BsplineDerivative(int order, const double* t, int nt, const double* x, int n, double* D,
                       int deriv);
// BsplineMatrix that also keeps, at each point, the order-1 level of its
// recursion: lower (n x (order - 1), point j's at lower + j (order - 1)) and
// first (n), the index of its first function or a mark for points it could not
// keep. BsplineDerivativeFromLower then forms BsplineDerivative(..., 1) at the
// same points and knots from it, with the same bits.
void BsplineMatrixKeepingLower(int order, const double* t, int nt, const double* x, int n,
                               double* B, double* lower, int* first);
void BsplineDerivativeFromLower(int order, const double* t, int nt, const double* x, int n,
                                const double* lower, const int* first, double* D);
// Scratch of the two calls above and of BsplineMatrix, grown on first use and reused: with it, calls
// on ordered finite knots at finite points below the last knot allocate nothing
// once it has served a call as large. The bits are those of the calls without it.
struct BsplineWork {
    std::vector<std::ptrdiff_t> span, spanCount, grouped, rest;
    std::vector<double> groupedX, values, row, restX, restValues, coef1, coef2, lowerRow;
    void Reserve(int order, int nt, int n);
};
void BsplineMatrix(int order, const double* t, int nt, const double* x, int n, double* B,
                   BsplineWork& work);
// The knot vector of a basis: nt knots t for B-splines of the given order.
struct BsplineKnots {
    int order;
    const double* t;
    int nt;
};
void BsplineMatrixKeepingLower(const BsplineKnots& knots, const double* x, int n, double* B,
                               double* lower, int* first, BsplineWork& work);
void BsplineDerivativeFromLower(const BsplineKnots& knots, const double* x, int n,
                                const double* lower, const int* first, double* D,
                                BsplineWork& work);
// out_j = sum over i of BsplineDerivativeFromLower's D(j, i) * gamma_i, from
// 0.0 in increasing i, with the bits of forming D and that sum, from the at
// most order non-zero entries of each row. Returns false, writing nothing that
// counts, where that cannot be promised (a knot gap of the derivative's
// coefficients that is zero, a gamma that is not finite, a point without a kept
// level): the caller then forms D.
// The points themselves are not needed: every one must have its kept level.
bool BsplineDerivativeTimes(const BsplineKnots& knots, int n, const double* lower, const int* first,
                            const double* gamma, double* out, BsplineWork& work);

// Pseudo-random numbers; the state is the caller's and is advanced in place.
void rand(double* out, int n, double* s);
void randn(double* out, int n, double mean, double sd, double* s);
// Two-point (Mammen) multipliers from rand started at state `seed`: one
// uniform u per element, -(sqrt5 - 1)/2 when u < (sqrt5 + 1)/(2 sqrt5), else
// (sqrt5 + 1)/2 (mean 0, variance 1).
void MammenMultipliers(double* out, int n, double seed);

// Truncation toward zero that is defined for every double: NaN and values
// outside the int range give `outside`.
int TruncToInt(double x, int outside);

// Element count of an array side of `count` entries; a negative count holds none.
inline std::size_t Extent(int count) { return count > 0 ? static_cast<std::size_t>(count) : 0; }

#endif
