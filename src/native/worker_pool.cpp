#include "native/worker_pool.hpp"

#include <utility>

namespace tarvik::native {

WorkerPool::WorkerPool(std::size_t threads) {
    const std::size_t extra = threads > 1 ? threads - 1 : 0;
    shares_ = std::make_unique<Share[]>(extra + 1);
    workers_.reserve(extra);
    try {
        for (std::size_t w = 1; w <= extra; ++w) workers_.emplace_back([this, w] { work(w); });
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : workers_) t.join();
        throw;
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
}

void WorkerPool::take_jobs(std::size_t share) noexcept {
    const std::size_t shares = threads();
    for (std::size_t k = 0; k < shares; ++k) {
        Share& from = shares_[(share + k) % shares];
        for (;;) {
            const std::size_t i = from.next.fetch_add(1, std::memory_order_relaxed);
            if (i >= from.last) break;
            run_job(i);
        }
    }
}

void WorkerPool::run_job(std::size_t i) noexcept {
    try {
        (*job_)(i);
    } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!failure_ || i < failed_index_) {
            failure_ = std::current_exception();
            failed_index_ = i;
        }
    }
}

namespace {

constexpr int kSpins = 20000;  // up to about a millisecond, as OpenMP runtimes spin, then sleep

// One round of waiting. Every so often the core is offered to other threads:
// when there are more threads than free cores, a spinning thread would
// otherwise hold the core that the thread it waits for needs.
inline void relax(int spin) noexcept {
    if (spin % 64 == 63) {
        std::this_thread::yield();
        return;
    }
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

void WorkerPool::work(std::size_t worker) {
    std::size_t seen = 0;
    for (;;) {
        for (int spin = 0; spin < kSpins && generation_.load(std::memory_order_acquire) == seen; ++spin) relax(spin);
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || generation_.load(std::memory_order_acquire) != seen; });
            if (stopping_) return;
            seen = generation_.load(std::memory_order_acquire);
        }
        take_jobs(worker);
        if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::lock_guard<std::mutex> lock(mutex_);
            done_.notify_one();
        }
    }
}

void WorkerPool::run(std::size_t count, const std::function<void(std::size_t)>& job) {
    failure_ = nullptr;
    job_ = &job;
    const std::size_t shares = threads();
    for (std::size_t k = 0; k < shares; ++k) {
        shares_[k].last = count * (k + 1) / shares;
        shares_[k].next.store(count * k / shares, std::memory_order_relaxed);
    }
    if (!workers_.empty()) {
        pending_.store(workers_.size(), std::memory_order_relaxed);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            generation_.fetch_add(1, std::memory_order_release);
        }
        wake_.notify_all();
    }
    take_jobs(0);
    if (!workers_.empty()) {
        for (int spin = 0; spin < kSpins && pending_.load(std::memory_order_acquire) != 0; ++spin) relax(spin);
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return pending_.load(std::memory_order_acquire) == 0; });
    }
    job_ = nullptr;
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

}  // namespace tarvik::native
