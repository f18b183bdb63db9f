#pragma once
// A fixed set of threads that run one indexed job at a time: job(i) for every
// i in [0, count), spread over the workers in contiguous blocks. The calling
// thread takes the first block itself, so one thread means no extra thread.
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

    // Runs job(i) for every i; returns when all are done. The first exception
    // a job throws (in index order of the blocks) is rethrown here, after
    // every block has finished.
    void run(std::size_t count, const std::function<void(std::size_t)>& job);

private:
    void work(std::size_t worker);
    void run_block(std::size_t block) noexcept;

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void(std::size_t)>* job_ = nullptr;
    std::size_t count_ = 0;
    std::size_t generation_ = 0;
    std::size_t pending_ = 0;
    bool stopping_ = false;
    std::vector<std::exception_ptr> failures_;  // one per block
};

}  // namespace tarvik::native
