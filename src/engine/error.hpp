#pragma once
// The one way the engine reports an aborted call. The message may hold any
// bytes (map text can contain NUL), so it is kept with its length.
#include <exception>
#include <string>

namespace tarvik {

class EngineError : public std::exception {
public:
    explicit EngineError(std::string message) : message_(std::move(message)) {}
    const std::string& message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

}  // namespace tarvik
