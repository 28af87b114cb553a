// The one way library code reports a failure: a Status is success, or a message naming what failed
// ("could not read data/a.txt: access denied"); an Expected<T> is a value, or such a Status. The
// message is printed once, by the program at the top; a caller that knows more wraps it with
// `context`. The interfaces whose results the archive format's own callers rely on (the streams'
// and the file table's integers, the tools' exit statuses) keep them.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

class [[nodiscard]] Status {
  public:
    // Success.
    Status() = default;
    // A failure; `message` names what failed and is never empty.
    static Status failure(std::string message) {
        Status status;
        status.message_ = message.empty() ? "failed" : std::move(message);
        return status;
    }

    bool ok() const { return message_.empty(); }
    explicit operator bool() const { return ok(); }
    // What failed; empty on success.
    const std::string& message() const { return message_; }

    // This failure with `what` before its message ("<what>: <message>"); success stays success.
    Status context(const std::string& what) const {
        return ok() ? Status() : failure(what + ": " + message_);
    }

  private:
    std::string message_;
};

// A failure whose message is formatted as printf formats it.
[[gnu::format(printf, 1, 2)]] inline Status failure_f(const char* format, ...) {
    va_list arguments, copy;
    va_start(arguments, format);
    va_copy(copy, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string message(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) std::vsnprintf(message.data(), message.size() + 1, format, arguments);
    va_end(arguments);
    return Status::failure(std::move(message));
}

template <typename T>
class [[nodiscard]] Expected {
  public:
    Expected(T value) : value_(std::move(value)) {}
    // A failed Status; a successful one is no value and must not be passed.
    Expected(Status failure) : status_(std::move(failure)) {
        if (status_.ok()) status_ = Status::failure("no value");
    }

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    // The value; only when ok().
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    // The failure; success when there is a value.
    const Status& status() const { return status_; }

  private:
    std::optional<T> value_;
    Status status_;
};
