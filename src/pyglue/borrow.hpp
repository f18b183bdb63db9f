#pragma once
// The borrow guard. Every object of the module carries a BorrowState: free,
// n shared borrows, or one exclusive borrow. A conflicting borrow fails at
// once with a RuntimeError; nothing waits. The guard releases on every exit,
// so a failed call (Python error or C++ exception) leaves the object usable.
//
// The interpreter lock serialises callers today; the state is still updated
// atomically so that a call that drops the lock cannot corrupt it.
#include <atomic>
#include <cstdint>

#include "pyglue/ref.hpp"

namespace tarvik::py {

struct BorrowState {
    std::intptr_t value = 0;  // 0 free, n > 0 shared borrows, -1 exclusive
};

enum class BorrowKind { Shared, Exclusive };

template <BorrowKind Kind>
class [[nodiscard]] Borrow {
public:
    // On refusal sets RuntimeError and holds nothing; test with `if (!guard)`.
    explicit Borrow(BorrowState& state) noexcept : state_(&state) {
        std::atomic_ref<std::intptr_t> value(state.value);
        std::intptr_t seen = value.load(std::memory_order_relaxed);
        if constexpr (Kind == BorrowKind::Shared) {
            do {
                if (seen < 0) {
                    refuse("Already mutably borrowed");
                    return;
                }
            } while (!value.compare_exchange_weak(seen, seen + 1, std::memory_order_acquire,
                                                  std::memory_order_relaxed));
        } else {
            seen = 0;
            if (!value.compare_exchange_strong(seen, -1, std::memory_order_acquire,
                                               std::memory_order_relaxed)) {
                refuse("Already borrowed");
                return;
            }
        }
    }
    Borrow(const Borrow&) = delete;
    Borrow& operator=(const Borrow&) = delete;
    ~Borrow() {
        if (state_ == nullptr) return;
        std::atomic_ref<std::intptr_t> value(state_->value);
        if constexpr (Kind == BorrowKind::Shared) {
            value.fetch_sub(1, std::memory_order_release);
        } else {
            value.store(0, std::memory_order_release);
        }
    }
    explicit operator bool() const noexcept { return state_ != nullptr; }

private:
    void refuse(const char* message) noexcept {
        state_ = nullptr;
        PyErr_SetString(PyExc_RuntimeError, message);
    }
    BorrowState* state_;
};

using SharedBorrow = Borrow<BorrowKind::Shared>;
using ExclusiveBorrow = Borrow<BorrowKind::Exclusive>;

}  // namespace tarvik::py
