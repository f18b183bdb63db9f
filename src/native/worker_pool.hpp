#pragma once
// A fixed set of threads that run one indexed job at a time: job(i) for every
// i in [0, count). Each thread works through one contiguous share of the
// indices, the same share on every run, so that a game's state stays in the
// cache of the core that stepped it last; a thread done with its share takes
// what is left of the others' (a thread the machine holds back then costs
// only its current job). Jobs must be independent of each other.
//
// Two ways to run:
// - run(): the calling thread takes the first share and returns when every
//   job is done. It never waits for a thread that has not joined the run
//   yet: waking a sleeping thread can take longer than all the jobs (a
//   virtual machine's idle core), and a thread that wakes after the run is
//   over finds nothing to do. One thread means no extra thread.
// - start() then wait(): the pool's own threads (threads() - 1 of them) do
//   the jobs while the caller does something else, say, runs its policy;
//   wait() joins in with what is left, then blocks. The caller counts as one
//   of the threads, as in run(): with one thread nothing runs beside the
//   caller, and wait() does every job.
//
// After a run() the threads spin through gaps as short as the caller's
// recent ones (at most about a millisecond), then sleep: a caller that steps back to
// back finds them awake, one that spends milliseconds between runs gets its
// cores back at once. After a started run they sleep at once: its caller is
// busy elsewhere (that is why it started the run) and wakes them with the
// next one.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvik::native {

class WorkerPool {
public:
    explicit WorkerPool(std::size_t threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    std::size_t threads() const noexcept { return workers_.size() + 1; }

    // Runs job(i) for every i; returns when all are done. The exception of
    // the lowest failing index is rethrown here, after every job has run.
    void run(std::size_t count, const std::function<void(std::size_t)>& job);

    // Starts job(i) for every i on the pool's threads and returns at once
    // (with one thread, the jobs wait for wait()). No other run may start
    // before wait() has returned.
    void start(std::size_t count, std::function<void(std::size_t)> job);
    // Returns when every job of the started run is done, helping with the
    // jobs not taken yet; rethrows as run() does. Nothing when none started.
    void wait();
    bool started() const noexcept { return started_; }

private:
    // One thread's share: indices next..last-1 not yet taken.
    struct alignas(64) Share {
        std::atomic<std::size_t> next{0};
        std::size_t last = 0;
    };

    void begin(std::size_t count, bool started);
    void finish();
    void work(std::size_t worker);
    void take_jobs(std::size_t share) noexcept;
    void run_job(std::size_t i) noexcept;

    std::vector<std::thread> workers_;  // worker w takes share w (1..); share 0 is the caller's
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void(std::size_t)>* job_ = nullptr;
    std::function<void(std::size_t)> started_job_;  // the job of a started run, kept until wait()
    std::unique_ptr<Share[]> shares_;
    std::atomic<std::size_t> generation_{0};  // changed under mutex_
    std::atomic<std::size_t> unfinished_{0};  // jobs of the run not done yet
    // How long threads spin after this run, in steady_clock ticks: set by the caller at each run.
    std::atomic<std::chrono::steady_clock::rep> spin_time_{0};
    // Caller's side: when the last run ended, and the recent gap between runs.
    std::chrono::steady_clock::time_point last_finish_{};
    std::chrono::steady_clock::duration recent_gap_{};
    bool started_ = false;    // caller's side: a started run has not been waited for
    bool open_ = false;       // guarded by mutex_: threads may still join the run
    bool started_run_ = false;  // guarded by mutex_: the run was started (its caller is away)
    // Threads that joined and have not left: changed under mutex_, read without it by a caller spinning.
    std::atomic<std::size_t> active_{0};
    bool stopping_ = false;   // guarded by mutex_
    std::size_t failed_index_ = 0;  // guarded by mutex_
    std::exception_ptr failure_;    // guarded by mutex_
};

}  // namespace tarvik::native
