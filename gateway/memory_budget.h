// The memory a call will take, added up before anything is allocated, and the
// refusal of a call that needs more than the machine has (or than a cap).
//
// A call is a sequence of stages (the fit, the bandwidth search, the variance
// step, ...). An item of stage 0 lives for the whole call; the items of one
// stage s > 0 live together and are released before the next stage starts, so
// the call needs everything of stage 0 plus the largest stage. Every count is
// 64-bit and every product and sum is checked: a total that cannot be
// represented saturates at the largest value and is refused like any other.
//
// To budget a new array (a workspace per worker, a store of the new stage):
// add one line to the entry's budget list (kavrel/kavrel_budget.h,
// zelmor/zelmor_budget.h) with its stage, what it is, the input that sets its
// size and its element count as a product of up to four factors; per-worker
// scratch takes the worker count as one factor. Nothing else changes.
//
// No host call: the entries turn a refusal into "<plugin>:outOfMemory". What
// the process already holds, its caps and the memory of its threads are read
// by gateway/process_limits.h; gateway/budget_check.h sets them against the
// budget when it chooses the thread count.
#ifndef GATEWAY_MEMORY_BUDGET_H
#define GATEWAY_MEMORY_BUDGET_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

// a * b, or UINT64_MAX when it does not fit.
inline std::uint64_t SaturatedProduct(std::uint64_t a, std::uint64_t b)
{
    if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
    return a * b;
}

// a + b, or UINT64_MAX when it does not fit.
inline std::uint64_t SaturatedSum(std::uint64_t a, std::uint64_t b)
{
    return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

// A count given as a double (a dimension of the call), as a 64-bit count:
// negative and NaN give 0, values at or above 2^64 saturate.
inline std::uint64_t CountOf(double x)
{
    if (!(x > 0.0)) return 0;
    if (x >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(x);
}

class MemoryBudget {
  public:
    static const int kMaxItems = 64;
    static const int kMaxStages = 16;

    // One array: `what` it is, the input `drivenBy` that sets its size, and its
    // element count a*b*c*e of `elementBytes` bytes each, alive during `stage`.
    void Add(int stage, const char* what, const char* drivenBy, std::uint64_t a,
             std::uint64_t b = 1, std::uint64_t c = 1, std::uint64_t e = 1,
             std::uint64_t elementBytes = sizeof(double))
    {
        std::uint64_t bytes = SaturatedProduct(SaturatedProduct(a, b), SaturatedProduct(c, e));
        bytes = SaturatedProduct(bytes, elementBytes);
        if (stage < 0 || stage >= kMaxStages) stage = kMaxStages - 1;
        stage_[stage] = SaturatedSum(stage_[stage], bytes);
        if (count_ < kMaxItems) {
            Item& item = items_[count_++];
            item.what = what;
            item.drivenBy = drivenBy;
            item.bytes = bytes;
        } else {
            dropped_ = true; // still counted in its stage; never the named largest
        }
    }

    // Bytes of the whole call: stage 0 plus the largest other stage.
    std::uint64_t Total() const
    {
        std::uint64_t peak = 0;
        for (int s = 1; s < kMaxStages; ++s)
            if (stage_[s] > peak) peak = stage_[s];
        return SaturatedSum(stage_[0], peak);
    }

    // The item with the most bytes (the first of equals), or null when empty.
    const char* LargestWhat() const { return count_ ? items_[Largest()].what : nullptr; }
    const char* LargestDrivenBy() const { return count_ ? items_[Largest()].drivenBy : nullptr; }
    std::uint64_t LargestBytes() const { return count_ ? items_[Largest()].bytes : 0; }
    int ItemCount() const { return count_; }
    bool Dropped() const { return dropped_; }

  private:
    struct Item {
        const char* what = "";
        const char* drivenBy = "";
        std::uint64_t bytes = 0;
    };
    int Largest() const
    {
        int best = 0;
        for (int i = 1; i < count_; ++i)
            if (items_[i].bytes > items_[best].bytes) best = i;
        return best;
    }
    Item items_[kMaxItems];
    std::uint64_t stage_[kMaxStages] = {};
    int count_ = 0;
    bool dropped_ = false;
};

// A byte count for people: "1.5 GB", "730 MB", "12 kB", "512 bytes".
inline void FormatBytes(char* out, std::size_t size, std::uint64_t bytes)
{
    if (bytes == UINT64_MAX) {
        std::snprintf(out, size, "more than 2^64 bytes");
        return;
    }
    const double b = static_cast<double>(bytes);
    if (b >= 1e9)
        std::snprintf(out, size, "%.4g GB", b / 1e9);
    else if (b >= 1e6)
        std::snprintf(out, size, "%.4g MB", b / 1e6);
    else if (b >= 1e3)
        std::snprintf(out, size, "%.4g kB", b / 1e3);
    else
        std::snprintf(out, size, "%.0f bytes", b);
}

// When the budget exceeds `limit` bytes, writes the refusal into `message` and
// returns true. `limitName` says where the limit comes from.
inline bool BudgetExceeded(const MemoryBudget& budget, std::uint64_t limit, const char* limitName,
                           char* message, std::size_t size)
{
    const std::uint64_t total = budget.Total();
    if (total <= limit) return false;
    char need[48], have[48], largest[48];
    FormatBytes(need, sizeof need, total);
    FormatBytes(have, sizeof have, limit);
    FormatBytes(largest, sizeof largest, budget.LargestBytes());
    std::snprintf(message, size,
                  "This call needs %s of memory, more than %s (%s); its largest array is %s "
                  "(%s), sized by %s.",
                  need, limitName, have, budget.LargestWhat() ? budget.LargestWhat() : "-", largest,
                  budget.LargestDrivenBy() ? budget.LargestDrivenBy() : "-");
    return true;
}

#endif
