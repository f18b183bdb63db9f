#include "engine/replay_writer.hpp"

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <string_view>
#include <unistd.h>

#include "engine/decimal.hpp"
#include "engine/error.hpp"

namespace tarvik {

namespace {

// ---------------------------------------------------------------------------
// Sinks: where the generated text goes. Both offer put(char) and
// append(pointer, size); the generator below is written once against them.

class StringSink {
public:
    explicit StringSink(std::string& out) noexcept : out_(out) {}
    void put(char c) { out_.push_back(c); }
    void append(const char* data, std::size_t size) { out_.append(data, size); }

private:
    std::string& out_;
};

[[noreturn]] void fail(const char* action, const std::string& path, int error) {
    std::string message = "Failed to ";
    message += action;
    message += " replay file '";
    message += path;
    message += "': ";
    message += std::strerror(error);
    throw EngineError(std::move(message));
}

// Streams into an open file through a fixed 8192-byte buffer; finish()
// writes what is left in it. The descriptor belongs to the caller.
class FileSink {
public:
    FileSink(int fd, const std::string& path, BlockingCalls& io) noexcept : fd_(fd), path_(path), io_(io) {}
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    void put(char c) {
        if (used_ == kBufferSize) flush();
        buffer_[used_++] = c;
    }

    void append(const char* data, std::size_t size) {
        if (size <= kBufferSize - used_) {
            std::memcpy(buffer_.data() + used_, data, size);
            used_ += size;
            return;
        }
        while (size > 0) {
            if (used_ == kBufferSize) flush();
            std::size_t chunk = kBufferSize - used_;
            if (chunk > size) chunk = size;
            std::memcpy(buffer_.data() + used_, data, chunk);
            used_ += chunk;
            data += chunk;
            size -= chunk;
        }
    }

    void finish() { flush(); }

private:
    static constexpr std::size_t kBufferSize = 8192;

    void flush() {
        if (const int error = write_all(fd_, buffer_.data(), used_, io_); error != 0) fail("write", path_, error);
        used_ = 0;
    }

    int fd_;
    const std::string& path_;
    BlockingCalls& io_;
    std::size_t used_ = 0;
    std::array<char, kBufferSize> buffer_;
};

// Where the replay goes. A regular file, or a path where nothing exists yet,
// is replaced whole: the text goes to a new file beside it, renamed over the
// path only once complete and on disk, so that neither a failed write nor a
// crash leaves anything but the old file or the new one. A symbolic link
// keeps pointing at the replaced file. Anything else (a FIFO, a device) is
// opened and written in place, and so are the paths that open() itself must
// refuse, so that its error is the one reported.
class ReplayTarget {
public:
    ReplayTarget(const std::string& path, BlockingCalls& io) : path_(path), io_(io) {
        struct stat info {};
        const bool exists = ::stat(path.c_str(), &info) == 0;
        const bool replace = exists ? S_ISREG(info.st_mode) : errno == ENOENT && !path.empty() && path.back() != '/';
        if (!replace) {
            fd_ = open_file(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666, io);
            if (fd_ < 0) fail("create", path, errno);
            return;
        }
        target_ = resolved(path);
        open_temporary();
        // The replaced file's permissions carry over (as they would on truncation).
        if (exists) (void)::fchmod(fd_, info.st_mode & 07777);
    }
    ReplayTarget(const ReplayTarget&) = delete;
    ReplayTarget& operator=(const ReplayTarget&) = delete;
    ~ReplayTarget() {
        if (fd_ >= 0) ::close(fd_);
        if (!temporary_.empty()) ::unlink(temporary_.c_str());
    }

    int fd() const noexcept { return fd_; }

    // Closes the written file and, when replacing, puts it in place of the old one.
    void commit() {
        const bool replacing = !temporary_.empty();
        if (replacing) {
            if (const int error = sync_file(fd_, io_); error != 0) fail("write", path_, error);
        }
        const int fd = fd_;
        fd_ = -1;
        // The descriptor is gone even when close reports an error; EINTR
        // says nothing about the data, so only the other errors count.
        if (::close(fd) != 0 && errno != EINTR) fail("write", path_, errno);
        if (!replacing) return;
        if (::rename(temporary_.c_str(), target_.c_str()) != 0) fail("write", path_, errno);
        temporary_.clear();
        sync_directory();
    }

private:
    // target.<pid>-<attempt>.tmp beside the target; when that name is too
    // long for the file system, a short one in the same directory.
    void open_temporary() {
        const std::string directory = target_.substr(0, target_.rfind('/') + 1);  // "" when relative
        const std::string pid = std::to_string(::getpid());
        bool short_name = false;
        for (unsigned attempt = 0; fd_ < 0; ++attempt) {
            const std::string suffix = pid + "-" + std::to_string(attempt) + ".tmp";
            temporary_ = short_name ? directory + ".replay-" + suffix : target_ + "." + suffix;
            fd_ = open_file(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666, io_);
            if (fd_ >= 0) break;
            if (errno == ENAMETOOLONG && !short_name) {
                short_name = true;
                continue;
            }
            if (errno != EEXIST || attempt >= 99) {
                temporary_.clear();
                fail("create", path_, errno);
            }
        }
    }

    // Makes the rename itself durable. Best effort: the new file is already
    // in place, and some file systems refuse to sync a directory.
    void sync_directory() {
        const std::string directory = target_.substr(0, target_.rfind('/') + 1);
        const int fd = open_file(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0,
                                 io_);
        if (fd < 0) return;
        (void)sync_file(fd, io_);
        ::close(fd);
    }

    // The file a symbolic link points at, or the path itself.
    static std::string resolved(const std::string& path) {
        struct stat link {};
        if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return path;
        char* real = ::realpath(path.c_str(), nullptr);
        if (real == nullptr) return path;
        std::string target(real);
        std::free(real);
        return target;
    }

    const std::string& path_;
    BlockingCalls& io_;
    std::string target_;
    std::string temporary_;  // empty when writing in place, or once committed
    int fd_ = -1;
};

// ---------------------------------------------------------------------------
// The pretty-printed JSON layout: two spaces per level, "key": value, a
// break before every member or element and before a non-empty container's
// closing bracket, "[]" for an empty one.

constexpr std::size_t kMaxDepth = 16;

// ",\n" and enough spaces for the deepest level.
constexpr std::array<char, 2 + 2 * kMaxDepth> kBreak = [] {
    std::array<char, 2 + 2 * kMaxDepth> text{};
    text[0] = ',';
    text[1] = '\n';
    for (std::size_t i = 2; i < text.size(); ++i) text[i] = ' ';
    return text;
}();

// For each byte: 0 when it is written as it is, 'u' for a \u00XX escape,
// otherwise the letter that follows the backslash.
constexpr std::array<char, 256> kEscape = [] {
    std::array<char, 256> table{};
    for (std::size_t c = 0; c < 0x20; ++c) table[c] = 'u';
    table['\b'] = 'b';
    table['\t'] = 't';
    table['\n'] = 'n';
    table['\f'] = 'f';
    table['\r'] = 'r';
    table['"'] = '"';
    table['\\'] = '\\';
    return table;
}();

constexpr char kHexDigits[] = "0123456789abcdef";

template <class Sink>
class JsonEmitter {
public:
    explicit JsonEmitter(Sink& out) noexcept : out_(out) {}

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }

    // Starts a member of the current object; keys here never need escapes.
    void key(std::string_view name) {
        separate();
        out_.put('"');
        out_.append(name.data(), name.size());
        out_.append("\": ", 3);
    }

    // Starts an element of the current array.
    void element() { separate(); }

    void null() { out_.append("null", 4); }

    void number(std::uint64_t value) {
        const Decimal digits(value);
        out_.append(digits.text().data(), digits.text().size());
    }

    // A string known to hold nothing that needs escaping.
    void plain_string(std::string_view text) {
        out_.put('"');
        out_.append(text.data(), text.size());
        out_.put('"');
    }

    void string(std::string_view text) {
        out_.put('"');
        const char* run = text.data();
        const char* const end = run + text.size();
        for (const char* p = run; p != end; ++p) {
            const unsigned char c = static_cast<unsigned char>(*p);
            const char escape = kEscape[c];
            if (escape == 0) continue;
            if (p != run) out_.append(run, static_cast<std::size_t>(p - run));
            if (escape == 'u') {
                const char text_u[6] = {'\\', 'u', '0', '0', kHexDigits[c >> 4], kHexDigits[c & 0x0F]};
                out_.append(text_u, sizeof(text_u));
            } else {
                const char text_c[2] = {'\\', escape};
                out_.append(text_c, sizeof(text_c));
            }
            run = p + 1;
        }
        if (end != run) out_.append(run, static_cast<std::size_t>(end - run));
        out_.put('"');
    }

private:
    void open(char bracket) {
        out_.put(bracket);
        ++depth_;
        first_ = true;
    }

    void close(char bracket) {
        const bool empty = first_;
        --depth_;
        first_ = false;  // the container just closed was a value of its parent
        if (!empty) out_.append(kBreak.data() + 1, 1 + 2 * depth_);
        out_.put(bracket);
    }

    void separate() {
        if (first_) {
            first_ = false;
            out_.append(kBreak.data() + 1, 1 + 2 * depth_);
        } else {
            out_.append(kBreak.data(), 2 + 2 * depth_);
        }
    }

    Sink& out_;
    std::size_t depth_ = 0;  // the replay document nests 6 deep; kMaxDepth bounds it
    bool first_ = false;
};

template <class Sink>
void emit_numbers(JsonEmitter<Sink>& json, const std::vector<std::uint64_t>& values) {
    json.begin_array();
    for (std::uint64_t value : values) {
        json.element();
        json.number(value);
    }
    json.end_array();
}

template <class Sink>
void emit_location(JsonEmitter<Sink>& json, bool present, const Location& location) {
    if (!present) {
        json.null();
        return;
    }
    json.begin_array();
    json.element();
    json.number(location.row);
    json.element();
    json.number(location.col);
    json.end_array();
}

template <class Sink>
void emit_event(JsonEmitter<Sink>& json, const ReplayEvent& event) {
    json.begin_object();
    json.key("destination");
    emit_location(json, event.has_destination, event.destination);
    json.key("entity");
    json.plain_string(entity_name(event.entity));
    json.key("entity_id");
    if (event.has_entity_id) {
        char id[kAntIdTextLength];
        format_ant_id(event.entity_id, id);
        json.plain_string(std::string_view(id, sizeof(id)));
    } else {
        json.null();
    }
    json.key("event_type");
    json.plain_string(event_type_name(event.event_type));
    json.key("location");
    emit_location(json, event.has_location, event.location);
    json.key("player");
    if (event.has_player) {
        json.number(event.player);
    } else {
        json.null();
    }
    json.end_object();
}

// The one description of the replay document; members in ascending key order.
template <class Sink>
void emit_replay(const ReplayDocument& document, Sink& sink) {
    JsonEmitter<Sink> json(sink);
    json.begin_object();

    json.key("finished_reason");
    if (document.finished_reason) {
        json.string(*document.finished_reason);
    } else {
        json.null();
    }

    json.key("map");
    json.begin_object();
    json.key("contents");
    json.string(document.contents);
    json.key("height");
    json.number(document.height);
    json.key("width");
    json.number(document.width);
    json.end_object();

    json.key("players");
    json.number(document.players);

    json.key("turns");
    json.begin_array();
    for (const TurnRecord& turn : document.turns) {
        json.element();
        json.begin_object();
        json.key("ants");
        emit_numbers(json, turn.ants);
        json.key("events");
        json.begin_array();
        for (const ReplayEvent& event : turn.events) {
            json.element();
            emit_event(json, event);
        }
        json.end_array();
        json.key("hive");
        emit_numbers(json, turn.hive);
        json.key("scores");
        emit_numbers(json, turn.scores);
        json.key("turn");
        json.number(turn.turn);
        json.end_object();
    }
    json.end_array();

    json.key("winner");
    if (document.winner) {
        json.number(*document.winner);
    } else {
        json.null();
    }

    json.end_object();
}

}  // namespace

void render_replay(const ReplayDocument& document, std::string& out) {
    StringSink sink(out);
    emit_replay(document, sink);
}

void write_replay(const ReplayDocument& document, BlockingCalls& io) {
    const std::string& path = document.replay_filename;
    // open() would silently cut the path at the first NUL.
    if (path.find('\0') != std::string::npos) fail("create", path, EINVAL);
    ReplayTarget target(path, io);
    FileSink sink(target.fd(), path, io);
    emit_replay(document, sink);
    sink.finish();
    target.commit();
}

}  // namespace tarvik
