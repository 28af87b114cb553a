// The native back-end: streams over OS file handles, the OS's wildcard folder search, and the
// native file system. Every open lets others read the file but not write it.
//
// Open modes: READ and READ_WRITE need an existing file, CREATE creates or truncates, WRITE writes
// an existing file from its start without truncating. Seek returns the new position; Close, Flush
// return nonzero on success.
#pragma once

#include <string>

#include "platform/platform.h"
#include "stream/stream.h"

class NativeFileStream : public Stream {
  public:
    NativeFileStream() = default;
    ~NativeFileStream() override;
    NativeFileStream(const NativeFileStream&) = delete;
    NativeFileStream& operator=(const NativeFileStream&) = delete;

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

    // Beyond the Stream interface, for a writer that fills a file from several threads:
    // - Closes a file still open, then opens `path` below `folder` for writing, never through a
    //   link (os::TrustedFolder::create_file): created where no file is, else, unless `only_new`,
    //   the file there emptied. Nonzero on success; 0 on failure, os::last_error()
    //   ERROR_CODE_STOPPED_ON_LINK when a link was on the way or in the file's place.
    int CreateBelow(const os::TrustedFolder& folder, const std::string& path, bool only_new,
                    bool& created);
    // - Writes `length` bytes at `position`, leaving the position of Write alone on Linux (on
    //   Windows it moves it); any number of threads may write at once, each to bytes of its own.
    //   The bytes written; 0 on failure or when nothing is open.
    int WriteAt(uint64_t position, const void* buffer, int length) const;
    // - Cuts the file to `length` bytes; nonzero on success, 0 on failure or when nothing is open.
    int SetLength(uint64_t length);
    // - The open file's identity (os::handle_identity); false when nothing is open.
    bool Identity(os::FileIdentity& identity) const;

  private:
    os::FileHandle handle_ = os::INVALID_FILE_HANDLE;
};

class NativeDirectoryFinder : public DirectoryFinder {
  public:
    bool FindFirst(const char* pattern) override;
    void Close() override;
    bool FindNext() override;
    const char* FileName() override;
    uint32_t FileAttributes() override;
    uint32_t FileSize() override;

  private:
    bool first_pending_ = false;
    os::FolderSearch search_;
};

class NativeFileSystem : public FileSystem {
  public:
    constexpr NativeFileSystem() = default;
    Stream* CreateStream() override;
    DirectoryFinder* CreateFinder() override;
    int MakeDirectory(const char* path) override;
};

// The back-end's one FileSystem object.
FileSystem* native_file_system();
