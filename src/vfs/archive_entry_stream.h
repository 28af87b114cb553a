// The read-only Stream over one entry of the archive file table. It binds to a slot by name and
// forwards to the entry access; the open state and the position belong to the entry, so two
// streams bound to one entry share them. Write always gives 0 and Flush 1.
#pragma once

#include "stream/stream.h"

class ArchiveEntryStream : public Stream {
  public:
    ArchiveEntryStream() = default;
    ~ArchiveEntryStream() override;
    ArchiveEntryStream(const ArchiveEntryStream&) = delete;
    ArchiveEntryStream& operator=(const ArchiveEntryStream&) = delete;

    int IsOpen() override;
    // Closes the entry it is bound to, binds to `name` (the mode is not looked at: entries are
    // read only) and opens it; 0 when the name is unknown (unbound) or the entry cannot be opened.
    int Open(const char* name, uint32_t mode) override;
    int Close() override;
    // Reads from an archive that begins `base` bytes into its file.
    int ReadWithBase(void* buffer, int length, int base) override;
    int Read(void* buffer, int length) override;
    int Write(const void* buffer, int length) override;
    int Flush() override;
    int Seek(int offset, int origin) override;
    int Tell() override;
    int Size() override;
    FileSystem* GetFileSystem() override;

  private:
    int slot_ = -1;
};

// No finder (entries are walked with vfs_enumerate) and no folders.
class ArchiveFileSystem : public FileSystem {
  public:
    constexpr ArchiveFileSystem() = default;
    Stream* CreateStream() override;
    DirectoryFinder* CreateFinder() override;
    int MakeDirectory(const char* path) override;
};

FileSystem* archive_file_system();
