/*
 * Forwards stream calls to the vfs entry functions through the slot that Open finds by name. The
 * stream itself holds just that slot number, so whether it is open is asked of the entry each
 * time. On a closed entry reads give 0, while Seek, Tell and Size give -1.
 */
#include "vfs/archive_entry_stream.h"

#include <new>

#include "vfs/vfs.h"

namespace {
constinit ArchiveFileSystem g_archive_file_system;
}

FileSystem* archive_file_system() {
    return &g_archive_file_system;
}

ArchiveEntryStream::~ArchiveEntryStream() {
    if (IsOpen()) vfs_close_entry(slot_);
}

// slot_ is -1 before the first Open and after an unknown name, so vfs_is_entry_open must accept
// that.
int ArchiveEntryStream::IsOpen() {
    return vfs_is_entry_open(slot_);
}

int ArchiveEntryStream::Open(const char* name, uint32_t) {
    // Must come before slot_ is overwritten, or the old entry would stay open.
    Close();
    slot_ = vfs_find(name);
    if (slot_ < 0) return 0;
    return vfs_open_entry(slot_) ? 1 : 0;
}

int ArchiveEntryStream::Close() {
    if (!IsOpen()) return 0;
    vfs_close_entry(slot_);
    return 1;
}

int ArchiveEntryStream::ReadWithBase(void* buffer, int length, int base) {
    return IsOpen() ? vfs_read_entry(slot_, buffer, length, base) : 0;
}

int ArchiveEntryStream::Read(void* buffer, int length) {
    return ReadWithBase(buffer, length, 0);
}
int ArchiveEntryStream::Write(const void*, int) {
    return 0;
}
int ArchiveEntryStream::Flush() {
    return 1;
}
int ArchiveEntryStream::Seek(int offset, int origin) {
    return IsOpen() ? vfs_seek_entry(slot_, offset, origin) : -1;
}
int ArchiveEntryStream::Tell() {
    return IsOpen() ? vfs_tell_entry(slot_) : -1;
}
int ArchiveEntryStream::Size() {
    return IsOpen() ? vfs_entry_size(slot_) : -1;
}
FileSystem* ArchiveEntryStream::GetFileSystem() {
    return archive_file_system();
}

Stream* ArchiveFileSystem::CreateStream() {
    // Null when memory runs out, instead of an exception.
    return new (std::nothrow) ArchiveEntryStream();
}
DirectoryFinder* ArchiveFileSystem::CreateFinder() {
    return nullptr;
}
int ArchiveFileSystem::MakeDirectory(const char*) {
    return 0;
}
