#pragma once
// System calls that may block (writing to a pipe, opening a FIFO), with a
// hook around each: the binding lets other threads run meanwhile, and runs
// the signal handlers when a call is interrupted.
#include <cstddef>
#include <sys/types.h>

namespace tarvik {

class BlockingCalls {
public:
    // Around every call that may block; `after` undoes `before`.
    virtual void before() noexcept {}
    virtual void after() noexcept {}
    // A call was interrupted by a signal or stopped short, and is about to
    // be retried. May throw to abandon the operation (a signal handler's
    // exception); what was written stays written.
    virtual void interrupted() {}

protected:
    ~BlockingCalls() = default;
};

// Hooks that do nothing: the calls simply block.
BlockingCalls& no_blocking_hooks() noexcept;

// Writes all `size` bytes to `fd` (waiting for a non-blocking descriptor to
// become writable); returns 0, or the errno of the failure.
int write_all(int fd, const char* data, std::size_t size, BlockingCalls& io);

// open(2), retried when interrupted; returns the descriptor or -1 with errno set.
int open_file(const char* path, int flags, mode_t mode, BlockingCalls& io);

// fsync(2), retried when interrupted; returns 0, or the errno of the failure.
int sync_file(int fd, BlockingCalls& io);

}  // namespace tarvik
