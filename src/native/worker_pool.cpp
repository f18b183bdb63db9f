#include "native/worker_pool.hpp"

#include <chrono>
#include <utility>

namespace tarvik::native {

namespace {

// How long a thread spins before it sleeps: long enough to catch the next
// run of a caller that steps back to back (a turn takes tens of
// microseconds), short enough that a caller busy for milliseconds between
// runs (its policy) gets the core back almost at once.
constexpr std::chrono::microseconds kSpinTime{100};

// Spins until done() or kSpinTime has passed, offering the core to other
// threads every few dozen pauses: with more threads than free cores, a
// spinning thread would otherwise hold the core that the thread it waits
// for needs.
template <class Done>
bool spin_until(Done&& done) {
    const auto deadline = std::chrono::steady_clock::now() + kSpinTime;
    for (unsigned spin = 1; !done(); ++spin) {
        if (spin % 64 == 0) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::yield();
            continue;
        }
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    return true;
}

constexpr std::size_t kStandIn = 0;

}  // namespace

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
    if (started_) {
        try {
            wait();
        } catch (...) {  // nobody is left to hear of it
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
    if (stand_in_.joinable()) stand_in_.join();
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
    if (unfinished_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        // The last job: a caller blocked in finish() may be asleep.
        std::lock_guard<std::mutex> lock(mutex_);
        done_.notify_all();
    }
}

void WorkerPool::work(std::size_t worker) {
    std::size_t seen = 0;
    for (;;) {
        spin_until([&] { return generation_.load(std::memory_order_acquire) != seen; });
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || generation_.load(std::memory_order_acquire) != seen; });
            if (stopping_) return;
            seen = generation_.load(std::memory_order_acquire);
            if (!open_ || (worker == kStandIn && !stand_in_run_)) continue;  // over, or not its run
            ++active_;
        }
        take_jobs(worker);
        std::lock_guard<std::mutex> lock(mutex_);
        if (--active_ == 0 && !open_) done_.notify_all();
    }
}

void WorkerPool::begin(std::size_t count, bool stand_in) {
    failure_ = nullptr;
    unfinished_.store(count, std::memory_order_relaxed);
    const std::size_t shares = threads();
    for (std::size_t k = 0; k < shares; ++k) {
        shares_[k].last = count * (k + 1) / shares;
        shares_[k].next.store(count * k / shares, std::memory_order_relaxed);
    }
    if (!workers_.empty() || stand_in) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
            stand_in_run_ = stand_in;
            generation_.fetch_add(1, std::memory_order_release);
        }
        wake_.notify_all();
    }
}

void WorkerPool::finish() {
    take_jobs(0);  // every job is taken when this returns; some may still run elsewhere
    if (!spin_until([&] { return unfinished_.load(std::memory_order_acquire) == 0; })) {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return unfinished_.load(std::memory_order_acquire) == 0; });
    }
    {
        std::unique_lock<std::mutex> lock(mutex_);
        open_ = false;  // from here no thread joins: only those that did are waited for
        done_.wait(lock, [&] { return active_ == 0; });
    }
    job_ = nullptr;
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void WorkerPool::run(std::size_t count, const std::function<void(std::size_t)>& job) {
    job_ = &job;
    begin(count, false);
    finish();
}

void WorkerPool::start(std::size_t count, std::function<void(std::size_t)> job) {
    // First what can fail: then nothing has started.
    if (!stand_in_.joinable()) stand_in_ = std::thread([this] { work(kStandIn); });
    started_job_ = std::move(job);
    job_ = &started_job_;
    started_ = true;
    begin(count, true);
}

void WorkerPool::wait() {
    if (!started_) return;
    started_ = false;
    struct Release {
        WorkerPool* pool;
        ~Release() { pool->started_job_ = nullptr; }
    } release{this};
    finish();
}

}  // namespace tarvik::native
