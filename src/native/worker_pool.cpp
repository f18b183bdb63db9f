#include "native/worker_pool.hpp"

#include <chrono>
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
    unfinished_.fetch_sub(1, std::memory_order_acq_rel);
}

namespace {

// How long a thread spins before it sleeps, as OpenMP runtimes do: longer
// than a training loop usually spends between two steps (drawing actions,
// running a small policy), so that the next step finds the threads awake. On
// a virtual machine a sleeping thread can take longer to wake than half a
// step takes, and the caller then does the whole step alone (measured: 1.25x
// instead of 2x on two threads with 3 ms between steps and a 1 ms spin).
// Spinning yields the core every few dozen pauses, so it only uses time that
// nothing else wants.
constexpr std::chrono::microseconds kSpinTime{20000};

// Spins until done() or kSpinTime has passed. Every so often the core is
// offered to other threads: when there are more threads than free cores, a
// spinning thread would otherwise hold the core that the thread it waits for
// needs.
template <class Done>
void spin_until(Done&& done) {
    const auto deadline = std::chrono::steady_clock::now() + kSpinTime;
    for (unsigned spin = 1; !done(); ++spin) {
        if (spin % 64 == 0) {
            if (std::chrono::steady_clock::now() >= deadline) return;
            std::this_thread::yield();
            continue;
        }
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
}

}  // namespace

void WorkerPool::work(std::size_t worker) {
    std::size_t seen = 0;
    for (;;) {
        spin_until([&] { return generation_.load(std::memory_order_acquire) != seen; });
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || generation_.load(std::memory_order_acquire) != seen; });
            if (stopping_) return;
            seen = generation_.load(std::memory_order_acquire);
            if (!open_) continue;  // woke after the run was over
            ++active_;
        }
        take_jobs(worker);
        std::lock_guard<std::mutex> lock(mutex_);
        if (--active_ == 0 && !open_) done_.notify_one();
    }
}

void WorkerPool::run(std::size_t count, const std::function<void(std::size_t)>& job) {
    failure_ = nullptr;
    job_ = &job;
    unfinished_.store(count, std::memory_order_relaxed);
    const std::size_t shares = threads();
    for (std::size_t k = 0; k < shares; ++k) {
        shares_[k].last = count * (k + 1) / shares;
        shares_[k].next.store(count * k / shares, std::memory_order_relaxed);
    }
    if (!workers_.empty()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
            generation_.fetch_add(1, std::memory_order_release);
        }
        wake_.notify_all();
    }
    take_jobs(0);  // every job is taken when this returns; some may still run elsewhere
    if (!workers_.empty()) {
        spin_until([&] { return unfinished_.load(std::memory_order_acquire) == 0; });
        std::unique_lock<std::mutex> lock(mutex_);
        open_ = false;  // from here no thread joins: only those that did are waited for
        done_.wait(lock, [&] { return active_ == 0; });
    }
    job_ = nullptr;
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

}  // namespace tarvik::native
