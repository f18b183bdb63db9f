#include "engine/blocking_io.hpp"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace tarvik {

namespace {

class NoHooks final : public BlockingCalls {};

// Runs one blocking call between the hooks, keeping its errno.
template <class F>
auto blocking(BlockingCalls& io, F&& call) {
    io.before();
    const auto result = call();
    const int error = errno;
    io.after();
    errno = error;
    return result;
}

}  // namespace

BlockingCalls& no_blocking_hooks() noexcept {
    static NoHooks hooks;
    return hooks;
}

int write_all(int fd, const char* data, std::size_t size, BlockingCalls& io) {
    while (size > 0) {
        const ssize_t written = blocking(io, [&] { return ::write(fd, data, size); });
        if (written < 0) {
            if (errno == EINTR) {
                io.interrupted();
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // The descriptor may have been made non-blocking by someone else.
                pollfd ready{fd, POLLOUT, 0};
                if (blocking(io, [&] { return ::poll(&ready, 1, -1); }) < 0) {
                    if (errno != EINTR) return errno;
                    io.interrupted();
                }
                continue;
            }
            return errno;
        }
        if (written == 0) return EIO;
        data += written;
        size -= static_cast<std::size_t>(written);
        // A short write is what a signal leaves behind when it arrives after
        // the first bytes went through.
        if (size > 0) io.interrupted();
    }
    return 0;
}

int open_file(const char* path, int flags, mode_t mode, BlockingCalls& io) {
    for (;;) {
        const int fd = blocking(io, [&] { return ::open(path, flags, mode); });
        if (fd >= 0 || errno != EINTR) return fd;
        io.interrupted();
    }
}

int sync_file(int fd, BlockingCalls& io) {
    for (;;) {
        if (blocking(io, [&] { return ::fsync(fd); }) == 0) return 0;
        if (errno != EINTR) return errno;
        io.interrupted();
    }
}

}  // namespace tarvik
