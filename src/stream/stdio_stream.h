// The buffered runtime-file back-end: streams over fopen'ed files, in the runtime's default
// translation mode. Unlike the native back-end, STREAM_MODE_WRITE creates or truncates, Seek
// returns 0 on success (not the position), Close returns 0 on success, and Size counts only what
// has reached the file (after Flush or Close). ReadLine returns 0 for a line, -1 at the end.
// Finders and folders are the native ones.
#pragma once

#include <cstdio>

#include "stream/stream.h"

class StdioFileStream : public Stream {
  public:
    StdioFileStream() = default;
    ~StdioFileStream() override;
    StdioFileStream(const StdioFileStream&) = delete;
    StdioFileStream& operator=(const StdioFileStream&) = delete;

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
    int ReadLine(char* buffer, int length) override;
    int Printf(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    FileSystem* GetFileSystem() override;

  private:
    std::FILE* file_ = nullptr;
};

class StdioFileSystem : public FileSystem {
  public:
    constexpr StdioFileSystem() = default;
    Stream* CreateStream() override;
    DirectoryFinder* CreateFinder() override;
    int MakeDirectory(const char* path) override;
};

FileSystem* stdio_file_system();
