// What the codec reads and writes through: bytes in order (the delta, a target to encode), bytes
// by position (the source), and the decoder's output (written in order, read back by position).
// File-backed ones are in delta_files.h; the in-memory ones here serve tests and small callers.
#pragma once

#include <algorithm>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/status.h"

// Bytes in order.
class ByteInput {
  public:
    virtual ~ByteInput() = default;
    // Up to `length` bytes into `buffer`: how many, fewer than asked only at the end (0 there);
    // a failure names what could not be read.
    virtual Expected<size_t> read(void* buffer, size_t length) = 0;
};

// Bytes by position.
class SourceInput {
  public:
    virtual ~SourceInput() = default;
    virtual uint64_t size() const = 0;
    // Exactly `length` bytes from `position` (the caller keeps within size()); a failure names
    // what could not be read.
    virtual Status read_at(uint64_t position, void* buffer, size_t length) = 0;
};

// Bytes written in order.
class ByteOutput {
  public:
    virtual ~ByteOutput() = default;
    // All `length` bytes, or a failure naming what could not be written.
    virtual Status write(const void* data, size_t length) = 0;
};

// The decoder's output: written in order, and read back by position, for windows that copy from
// the target rebuilt so far. The caller keeps a read back within what was written.
class TargetOutput : public ByteOutput {
  public:
    virtual Status read_back(uint64_t position, void* buffer, size_t length) = 0;
};

// An output that also writes again, in place, bytes it has written: the encoder's delta, whose
// header records the target's length and checksum, known once the target is read. A file and
// memory are both, and are read back as well. The caller keeps a rewrite within what was written.
class RewritableOutput : public TargetOutput {
  public:
    virtual Status rewrite(uint64_t position, const void* data, size_t length) = 0;
};

// Bytes held by the caller, read in order.
class MemoryInput : public ByteInput {
  public:
    MemoryInput(const void* data, size_t size)
        : at_(static_cast<const uint8_t*>(data)), end_(at_ + size) {}
    explicit MemoryInput(const std::string& bytes) : MemoryInput(bytes.data(), bytes.size()) {}
    Expected<size_t> read(void* buffer, size_t length) override {
        const size_t count = std::min(length, static_cast<size_t>(end_ - at_));
        if (count > 0) std::memcpy(buffer, at_, count);
        at_ += count;
        return count;
    }

  private:
    const uint8_t* at_;
    const uint8_t* end_;
};

// Bytes held by the caller, read by position.
class MemorySource : public SourceInput {
  public:
    MemorySource(const void* data, size_t size)
        : data_(static_cast<const uint8_t*>(data)), size_(size) {}
    explicit MemorySource(const std::string& bytes) : MemorySource(bytes.data(), bytes.size()) {}
    uint64_t size() const override { return size_; }
    Status read_at(uint64_t position, void* buffer, size_t length) override {
        if (position > size_ || length > size_ - position)
            return failure_f("read past the end of %" PRIu64 " bytes",
                             static_cast<uint64_t>(size_));
        if (length > 0) std::memcpy(buffer, data_ + position, length);
        return {};
    }

  private:
    const uint8_t* data_;
    size_t size_;
};

// A range of a source, read in order.
class SourceRangeInput : public ByteInput {
  public:
    SourceRangeInput(SourceInput& source, uint64_t position, uint64_t size)
        : source_(source), next_(position), end_(position + size) {}
    Expected<size_t> read(void* buffer, size_t length) override {
        const size_t count = static_cast<size_t>(std::min<uint64_t>(length, end_ - next_));
        if (count > 0)
            if (Status read = source_.read_at(next_, buffer, count); !read) return read;
        next_ += count;
        return count;
    }

  private:
    SourceInput& source_;
    uint64_t next_;
    uint64_t end_;
};

// Everything written, kept in a string.
class MemoryOutput : public RewritableOutput {
  public:
    Status write(const void* data, size_t length) override {
        bytes.append(static_cast<const char*>(data), length);
        return {};
    }
    Status read_back(uint64_t position, void* buffer, size_t length) override {
        if (!written(position, length)) return Status::failure("read back past what was written");
        if (length > 0) std::memcpy(buffer, bytes.data() + position, length);
        return {};
    }
    Status rewrite(uint64_t position, const void* data, size_t length) override {
        if (!written(position, length)) return Status::failure("rewrite past what was written");
        if (length > 0) std::memcpy(bytes.data() + position, data, length);
        return {};
    }
    std::string bytes;

  private:
    bool written(uint64_t position, size_t length) const {
        return position <= bytes.size() && length <= bytes.size() - position;
    }
};
