// What the system asks about the machine and its volumes.
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/internal.h"

namespace os {

int processor_count() {
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

bool free_disk_space(const char* path, DiskSpace& space) {
    struct statvfs volume {};
    if (::statvfs(posix::native_path(path).c_str(), &volume) != 0) return posix::fail_with_errno();
    space.bytes_free = static_cast<uint64_t>(volume.f_bavail) * volume.f_frsize;  // a user's share
    // The fragment size is the unit of allocation the file system reports; ext4's bigalloc
    // clusters stay hidden behind its block size here.
    space.cluster_size = static_cast<uint32_t>(volume.f_frsize);
    // A file system without a fixed number of inodes (btrfs, tmpfs without nr_inodes) reports none
    // at all.
    space.free_file_slots =
        volume.f_files == 0 ? NO_FILE_SLOT_LIMIT : static_cast<uint64_t>(volume.f_favail);
    return true;
}

}  // namespace os
