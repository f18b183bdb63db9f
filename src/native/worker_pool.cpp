#include "native/worker_pool.hpp"

namespace tarvik::native {

WorkerPool::WorkerPool(std::size_t threads) {
    const std::size_t extra = threads > 1 ? threads - 1 : 0;
    failures_.resize(extra + 1);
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

void WorkerPool::run_block(std::size_t block) noexcept {
    const std::size_t blocks = threads();
    const std::size_t begin = count_ * block / blocks;
    const std::size_t end = count_ * (block + 1) / blocks;
    try {
        for (std::size_t i = begin; i < end; ++i) (*job_)(i);
    } catch (...) {
        failures_[block] = std::current_exception();
    }
}

void WorkerPool::work(std::size_t worker) {
    std::size_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) return;
            seen = generation_;
        }
        run_block(worker);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            --pending_;
        }
        done_.notify_one();
    }
}

void WorkerPool::run(std::size_t count, const std::function<void(std::size_t)>& job) {
    for (std::exception_ptr& failure : failures_) failure = nullptr;
    job_ = &job;
    count_ = count;
    if (!workers_.empty()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            pending_ = workers_.size();
            ++generation_;
        }
        wake_.notify_all();
    }
    run_block(0);
    if (!workers_.empty()) {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return pending_ == 0; });
    }
    job_ = nullptr;
    for (std::exception_ptr& failure : failures_) {
        if (failure) std::rethrow_exception(failure);
    }
}

}  // namespace tarvik::native
