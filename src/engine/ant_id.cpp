/*
 * Hands out random 16-byte ant ids from a 512-byte buffer filled by the operating system's random
 * source. used_ starts at the buffer size, so the first next() refills. Each refill yields 32 ids
 * before the next one is needed. refill tries getrandom first and falls back to reading
 * /dev/urandom, throwing EngineError only when both fail. format_ant_id turns an id into dashed
 * lower-case hex, and ant_id_text wraps that in a string.
 */
#include "engine/ant_id.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include "engine/error.hpp"

namespace tarvik {

namespace {

// Loops because getrandom may return fewer bytes than asked. An interrupted call is retried, and
// any other failure returns false with errno left set.
bool fill_from_getrandom(std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t got = getrandom(data + done, size - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

bool fill_from_urandom(std::uint8_t* data, std::size_t size) {
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < size) {
        ssize_t got = ::read(fd, data + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        // A zero-byte read counts as failure as well; otherwise the loop would spin forever.
        if (got <= 0) {
            ::close(fd);
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return true;
}

}  // namespace

void AntIdSource::refill() {
    if (!fill_from_getrandom(buffer_.data(), buffer_.size()) &&
        !fill_from_urandom(buffer_.data(), buffer_.size())) {
        // errno here comes from whichever fallback failed last.
        throw EngineError(std::string("Failed to read the operating system's random source: ") +
                          std::strerror(errno));
    }
    used_ = 0;
}

AntId AntIdSource::next() {
    if (used_ + 16 > buffer_.size()) refill();
    AntId id;
    std::memcpy(id.data(), buffer_.data() + used_, id.size());
    used_ += id.size();
    // Only these four bits and the two bits on id[8] are fixed; the remaining 122 bits stay
    // random.
    id[6] = static_cast<std::uint8_t>((id[6] & 0x0F) | 0x40);  // version 4
    id[8] = static_cast<std::uint8_t>((id[8] & 0x3F) | 0x80);  // variant 10
    return id;
}

void format_ant_id(const AntId& id, char* out) noexcept {
    static constexpr char kHex[] = "0123456789abcdef";
    std::size_t pos = 0;
    for (std::size_t i = 0; i < id.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out[pos++] = '-';
        out[pos++] = kHex[id[i] >> 4];
        out[pos++] = kHex[id[i] & 0x0F];
    }
}

std::string ant_id_text(const AntId& id) {
    std::string text(kAntIdTextLength, '\0');
    format_ant_id(id, text.data());
    return text;
}

}  // namespace tarvik
