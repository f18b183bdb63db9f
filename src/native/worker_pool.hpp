#pragma once
// A fixed set of threads that run one indexed job at a time: job(i) for every
// i in [0, count), each thread taking the next index as it becomes free (so a
// thread that the machine holds back costs only its current job). The calling
// thread works too, so one thread means no extra thread. Jobs must be
// independent of each other: which thread runs which index varies.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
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

private:
    void work(std::size_t worker);
    void take_jobs() noexcept;

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void(std::size_t)>* job_ = nullptr;
    std::size_t count_ = 0;
    // Turns are short (tens of microseconds per game): threads spin a little
    // on these before they sleep, so that waking them costs no system call.
    std::atomic<std::size_t> generation_{0};
    std::atomic<std::size_t> pending_{0};
    bool stopping_ = false;  // guarded by mutex_
    std::atomic<std::size_t> next_{0};
    std::size_t failed_index_ = 0;  // guarded by mutex_
    std::exception_ptr failure_;    // guarded by mutex_
};

}  // namespace tarvik::native
