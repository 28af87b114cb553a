// What the system asks about the machine and its volumes.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "platform/posix/internal.h"

namespace os {

namespace {

// st_blocks counts units of 512 bytes on every file system, whatever its block size.
constexpr uint64_t STAT_BLOCK_SIZE = 512;

// A new file at `native` that this call alone has opened; -1 when none can be made. O_EXCL takes
// nothing that lies there already, a link included, so nothing planted there is written through.
int create_probe(const std::string& native) {
    auto create = [&] {
        return ::open(native.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    };
    int fd = create();
    // A probe left by a killed run, or something planted: an unlink takes a link away, never what
    // it leads to, and leaves a folder (and so no probe) in place. Then one try more.
    if (fd < 0 && errno == EEXIST && ::unlink(native.c_str()) == 0) fd = create();
    // Linked to by another name since (a hard link): nothing is written to it.
    struct stat made {};
    if (fd >= 0 && (::fstat(fd, &made) != 0 || made.st_nlink != 1)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The room a file of one byte takes at `probe_path`, its file deleted again; 0 when it cannot be
// told. ext4 with bigalloc allocates clusters of several blocks, and statvfs reports the block.
uint64_t probed_allocation_unit(const char* probe_path) {
    const std::string native = posix::native_path(probe_path);
    const int fd = create_probe(native);
    if (fd < 0) return 0;
    const char byte = 0;
    struct stat written {};
    // Flushed first: delayed allocation gives the byte its room only when it goes to the disk.
    const bool measured =
        ::write(fd, &byte, 1) == 1 && ::fsync(fd) == 0 && ::fstat(fd, &written) == 0;
    ::close(fd);
    ::unlink(native.c_str());
    return measured ? static_cast<uint64_t>(written.st_blocks) * STAT_BLOCK_SIZE : 0;
}

}  // namespace

int processor_count() {
    // A process held to some processors (taskset, a container's cpuset) is offered those alone.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        return CPU_COUNT(&allowed);
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

bool free_disk_space(const char* path, DiskSpace& space, const char* probe_path) {
    struct statvfs volume {};
    if (::statvfs(posix::native_path(path).c_str(), &volume) != 0) return posix::fail_with_errno();
    space.bytes_free = static_cast<uint64_t>(volume.f_bavail) * volume.f_frsize;  // a user's share
    // The probe is made after the free bytes are counted, so that they are the volume's without it.
    // A file kept in its inode (ext4's inline data) takes no unit at all: then, as when no probe
    // can be made, the fragment size is the unit.
    const uint64_t probed = probe_path != nullptr ? probed_allocation_unit(probe_path) : 0;
    space.cluster_size = static_cast<uint32_t>(
        std::min<uint64_t>(std::max<uint64_t>(volume.f_frsize, probed), UINT32_MAX));
    // A file system without a fixed number of inodes (btrfs, tmpfs without nr_inodes) reports none
    // at all.
    space.free_file_slots =
        volume.f_files == 0 ? NO_FILE_SLOT_LIMIT : static_cast<uint64_t>(volume.f_favail);
    return true;
}

}  // namespace os
