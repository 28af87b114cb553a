// The gzip back-ends.
//
// GzipFileStream reads (STREAM_MODE_READ) or writes (STREAM_MODE_CREATE) one gzip file; positions
// count in the uncompressed data, Size is 0, seeking from the end is refused (-1), and zlib's
// negative results pass through (Read on a file open for writing, Write on one open for reading).
//
// GzipBufferStream collects what is written in memory and writes it as one gzip file on Close; it
// seeks anywhere, a gap past the end reading as zero bytes, and cannot be read.
//
// Names go to the OS as the caller passes them, for the file and for the folder the make-folder
// retry creates; names of 256 bytes or more are refused. The file systems' MakeDirectory takes a
// UTF-8 path and creates the folder under its ANSI form.
#pragma once

#include <zlib.h>

#include <cstdlib>
#include <memory>

#include "stream/stream.h"

class GzipFileStream : public Stream {
  public:
    GzipFileStream() = default;
    ~GzipFileStream() override;
    GzipFileStream(const GzipFileStream&) = delete;
    GzipFileStream& operator=(const GzipFileStream&) = delete;

    int IsOpen() override;
    int Open(const char* name, uint32_t mode) override;
    int Close() override;
    int ReadWithBase(void* buffer, int length, int base) override;
    int Read(void* buffer, int length) override;
    int Write(const void* buffer, int length) override;
    int Flush() override;
    int Seek(int offset, int origin) override;
    int Tell() override;
    int Size() override;
    FileSystem* GetFileSystem() override;

  private:
    gzFile file_ = nullptr;
    bool writing_ = false;
};

class GzipBufferStream : public Stream {
  public:
    GzipBufferStream() = default;
    ~GzipBufferStream() override;
    GzipBufferStream(const GzipBufferStream&) = delete;
    GzipBufferStream& operator=(const GzipBufferStream&) = delete;

    int IsOpen() override;
    int Open(const char* name, uint32_t mode) override;
    // Writes the collected data (all of it) as the gzip file and closes it; gzclose's result,
    // also when no file is open.
    int Close() override;
    int ReadWithBase(void* buffer, int length, int base) override;
    int Read(void* buffer, int length) override;
    // `length` once the bytes are kept; 0 when closed or when the buffer cannot grow.
    int Write(const void* buffer, int length) override;
    int Flush() override;
    // The new position; -1 when closed or when a gap cannot be made.
    int Seek(int offset, int origin) override;
    int Tell() override;
    int Size() override;
    FileSystem* GetFileSystem() override;

    int capacity() const { return capacity_; }

  private:
    bool grow_for(int count);
    bool put_at_position(const void* source, int count);

    struct FreeDeleter {
        void operator()(unsigned char* block) const { std::free(block); }
    };
    gzFile file_ = nullptr;
    std::unique_ptr<unsigned char, FreeDeleter> buffer_;
    int capacity_ = 0;
    int size_ = 0;
    int position_ = 0;
};

class GzipFileSystem : public FileSystem {
  public:
    constexpr GzipFileSystem() = default;
    Stream* CreateStream() override;
    DirectoryFinder* CreateFinder() override;
    int MakeDirectory(const char* path) override;
};

class GzipBufferFileSystem : public FileSystem {
  public:
    constexpr GzipBufferFileSystem() = default;
    Stream* CreateStream() override;
    DirectoryFinder* CreateFinder() override;
    int MakeDirectory(const char* path) override;
};

FileSystem* gzip_file_system();
FileSystem* gzip_buffer_file_system();
