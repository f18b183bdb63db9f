#include "native/worker_pool.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

namespace tarvik::native {

namespace {

using Clock = std::chrono::steady_clock;

// How long the caller spins for the last jobs of a run before it sleeps.
constexpr std::chrono::microseconds kFinishSpin{100};
// Threads spin between runs through the caller's gaps up to this long (a
// caller that steps back to back, with a little work between steps): waking
// a sleeping thread takes tens of microseconds on a virtual machine, as long
// as a game's step, and a thread that wakes late leaves the caller to do its
// share. A caller that spent longer than this between its last two runs (a
// policy of milliseconds) gets its cores back at once.
constexpr std::chrono::microseconds kLongestGap{1000};
// A spin lasts twice the caller's recent gap, plus this, so that a gap a
// little longer than the last ones is still caught. The recent gap is the
// longest of the last few (it fades by a quarter a run): a step makes more
// than one run, with hardly a gap between them, and the gap worth spinning
// through is the one between steps.
constexpr std::chrono::microseconds kSpinMargin{50};

// Spins until done() or `limit` has passed, offering the core to other
// threads every few dozen pauses: with more threads than free cores, a
// spinning thread would otherwise hold the core that the thread it waits
// for needs.
template <class Done>
bool spin_until(Clock::duration limit, Done&& done) {
    if (limit <= Clock::duration::zero()) return done();
    const auto deadline = Clock::now() + limit;
    for (unsigned spin = 1; !done(); ++spin) {
        if (spin % 64 == 0) {
            if (Clock::now() >= deadline) return false;
            std::this_thread::yield();
            continue;
        }
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    return true;
}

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
    bool spin = false;  // the last run was a run(): the next may follow at once
    for (;;) {
        if (spin) {
            spin_until(Clock::duration(spin_time_.load(std::memory_order_relaxed)),
                       [&] { return generation_.load(std::memory_order_acquire) != seen; });
        }
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || generation_.load(std::memory_order_acquire) != seen; });
            if (stopping_) return;
            seen = generation_.load(std::memory_order_acquire);
            spin = !started_run_;
            if (!open_) continue;  // over already
            ++active_;
        }
        take_jobs(worker);
        std::lock_guard<std::mutex> lock(mutex_);
        if (--active_ == 0 && !open_) done_.notify_all();
    }
}

void WorkerPool::begin(std::size_t count, bool started) {
    // Kept below twice the longest gap that is spun through, so that it fades
    // below it within a few runs; no gap before the first run.
    const Clock::duration gap = last_finish_ == Clock::time_point{} ? Clock::duration::zero()
                                                                   : Clock::now() - last_finish_;
    recent_gap_ = std::min<Clock::duration>(std::max<Clock::duration>(gap, recent_gap_ * 3 / 4), 2 * kLongestGap);
    spin_time_.store(recent_gap_ <= kLongestGap ? (2 * recent_gap_ + kSpinMargin).count() : 0,
                     std::memory_order_relaxed);
    failure_ = nullptr;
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
            started_run_ = started;
            generation_.fetch_add(1, std::memory_order_release);
        }
        wake_.notify_all();
    }
}

void WorkerPool::finish() {
    take_jobs(0);  // every job is taken when this returns; some may still run elsewhere
    if (!spin_until(kFinishSpin, [&] { return unfinished_.load(std::memory_order_acquire) == 0; })) {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return unfinished_.load(std::memory_order_acquire) == 0; });
    }
    // A thread that ran the last job leaves the run just after: caught awake,
    // the caller need not sleep until it is told (a wake-up costs tens of
    // microseconds on a virtual machine).
    spin_until(kFinishSpin, [&] { return active_.load(std::memory_order_acquire) == 0; });
    {
        std::unique_lock<std::mutex> lock(mutex_);
        open_ = false;  // from here no thread joins: only those that did are waited for
        done_.wait(lock, [&] { return active_ == 0; });
    }
    last_finish_ = Clock::now();
    job_ = nullptr;
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void WorkerPool::run(std::size_t count, const std::function<void(std::size_t)>& job) {
    job_ = &job;
    begin(count, false);
    finish();
}

void WorkerPool::start(std::size_t count, std::function<void(std::size_t)> job) {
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
