// The codec's inputs and outputs as files, through the platform's buffered files. Every failure
// names the operation and the path ("could not read old.bin"). A source and a target read back are
// read by position, and positions are signed 32-bit on every system the tools run on: such files
// must stay below 2 GiB (FILE_POSITION_LIMIT); files read or written in order have no limit.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/status.h"
#include "delta/delta_io.h"

inline constexpr uint64_t FILE_POSITION_LIMIT = 0x7FFFFFFF;

// A file read in order.
class FileInput : public ByteInput {
  public:
    // The file opened for reading, or a failure naming it.
    static Expected<std::unique_ptr<FileInput>> open(const std::string& path);
    ~FileInput() override;
    Expected<size_t> read(void* buffer, size_t length) override;
    // The file's size when it was opened.
    uint64_t size() const { return size_; }

  private:
    FileInput(std::FILE* file, std::string path, uint64_t size)
        : file_(file), path_(std::move(path)), size_(size) {}
    std::FILE* file_;
    std::string path_;
    uint64_t size_;
};

// A file read by position through a small cache of blocks, so that the many short copies of a
// delta cost few reads. Below FILE_POSITION_LIMIT.
class FileSource : public SourceInput {
  public:
    static constexpr size_t CACHE_BLOCK = 1 << 16;
    static constexpr int CACHE_BLOCKS = 16;

    static Expected<std::unique_ptr<FileSource>> open(const std::string& path);
    ~FileSource() override;
    uint64_t size() const override { return size_; }
    Status read_at(uint64_t position, void* buffer, size_t length) override;

  private:
    FileSource(std::FILE* file, std::string path, uint64_t size);
    Status read_direct(uint64_t position, void* buffer, size_t length);

    std::FILE* file_;
    std::string path_;
    uint64_t size_;
    std::vector<uint8_t> cache_;                         // CACHE_BLOCKS blocks
    std::array<uint64_t, CACHE_BLOCKS> cached_block_{};  // block number + 1; 0 for none
    int next_victim_ = 0;
};

// A file written in order, and read back and rewritten by position (below FILE_POSITION_LIMIT).
// Created empty by create(); finish() flushes and closes it, and only its success means that every
// byte is written.
class FileOutput : public RewritableOutput {
  public:
    static Expected<std::unique_ptr<FileOutput>> create(const std::string& path);
    ~FileOutput() override;
    Status write(const void* data, size_t length) override;
    Status read_back(uint64_t position, void* buffer, size_t length) override;
    Status rewrite(uint64_t position, const void* data, size_t length) override;
    Status finish();

  private:
    FileOutput(std::FILE* file, std::string path) : file_(file), path_(std::move(path)) {}
    // `transfer` (true when every byte went) with the file at `position`; write() goes back to
    // the end.
    template <typename Transfer>
    Status at_position(uint64_t position, size_t length, const char* what, Transfer transfer);
    std::FILE* file_;
    std::string path_;
    uint64_t written_ = 0;
    bool at_end_ = true;  // where the next write goes
};
