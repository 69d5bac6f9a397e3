#pragma once
// The choice among the kernels of one computation that differ only in the
// processor features they use: the fastest this processor runs, chosen at its
// first use (not while statics are set up, when the features may not be known
// yet); tests may choose another.

#include <atomic>

namespace base {

// kFastestFirst lists the kernels from the fastest; the last runs everywhere.
template <typename Kernel, Kernel... kFastestFirst> class KernelChoice {
public:
    explicit constexpr KernelChoice(bool (*supported)(Kernel)) : supported_(supported) {}

    Kernel Best() const {
        Kernel best{};
        // The first supported one; the last when none is.
        (void)((best = kFastestFirst, supported_(best)) || ...);
        return best;
    }

    Kernel Active() {
        int k = active_.load(std::memory_order_relaxed);
        if (k == kUnchosen) {
            k = static_cast<int>(Best());
            active_.store(k, std::memory_order_relaxed);
        }
        return static_cast<Kernel>(k);
    }

    // False, changing nothing, for a kernel this processor does not run.
    bool Select(Kernel kernel) {
        if (!supported_(kernel))
            return false;
        active_.store(static_cast<int>(kernel), std::memory_order_relaxed);
        return true;
    }

private:
    static constexpr int kUnchosen = -1;
    bool (*supported_)(Kernel);
    std::atomic<int> active_{kUnchosen};
};

} // namespace base
