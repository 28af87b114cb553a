// The extractor's single-entry writer (unpack_entry), for callers that pick entries one by one.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "archive/unpack.h"
#include "archive/unpack_paths.h"
#include "format/archive_format.h"
#include "platform/platform.h"
#include "stream/native_stream.h"
#include "vfs/archive_entry_stream.h"
#include "vfs/vfs.h"

namespace {

enum class Copy { complete, short_entry, write_failed };

// Copies until a read delivers nothing: an archived entry stops at its size, a disk-file entry at
// its file's end (a gzip file inflates to more than the size it reports). Fewer bytes than the
// size is damage.
Copy copy_entry(ArchiveEntryStream& entry, NativeFileStream& output, uint32_t size, int base_offset,
                const std::function<void(int)>& on_bytes) {
    char buffer[UNPACK_COPY_SIZE];  // the call's own: entries may be copied side by side
    int64_t copied = 0;
    for (int count; (count = entry.ReadWithBase(buffer, UNPACK_COPY_SIZE, base_offset)) > 0;) {
        if (output.Write(buffer, count) != count) return Copy::write_failed;
        copied += count;
        if (on_bytes) on_bytes(count);
    }
    return copied < size ? Copy::short_entry : Copy::complete;
}

}  // namespace

UnpackEntry unpack_entry(const char* name, const std::string& folder, bool quiet, int base_offset,
                         const std::function<void(int)>& on_bytes) {
    if (!vfs_entry_name_is_safe(name)) {
        std::fprintf(stderr, "ERROR: entry name %s would leave the output folder; not written\n",
                     name);
        return UnpackEntry::refused;
    }
    if (!quiet) std::printf("%s ", name);
    ArchiveEntryStream entry;
    NativeFileStream output;
    if (!entry.Open(name, STREAM_MODE_READ)) {
        if (!quiet) std::printf("\n");
        std::fflush(stdout);
        std::fprintf(stderr, "ERROR: could not open entry %s; not written\n", name);
        return UnpackEntry::refused;
    }
    const uint32_t size = unpacking::entry_size(entry.Size());
    if (!quiet) std::printf("%u\n", size);

    std::string path = folder + "\\" + name;
    if (path.size() >= UNPACK_PATH_SIZE) {
        std::fprintf(stderr, "ERROR: output path too long: %s\n", path.c_str());
        entry.Close();
        return UnpackEntry::refused;
    }
    os::create_directory(folder.c_str());  // an existing folder is kept
    os::TrustedFolder trusted;
    trusted.open(folder);  // a folder that is not there makes the file's open fail
    if (entry_names_folder(name)) {
        entry.Close();
        return unpacking::make_folder_entry(trusted, name, size, path);
    }
    bool created = false;
    if (!unpacking::make_entry_folders(trusted, path) ||
        !output.CreateBelow(trusted, path, false, created)) {
        const uint32_t why = os::last_error();
        entry.Close();
        if (why == os::ERROR_CODE_STOPPED_ON_LINK) {
            unpacking::report_link(path);
            return UnpackEntry::refused;
        }
        std::fprintf(stderr, "Cannot write %s\n", path.c_str());
        return UnpackEntry::failed;
    }
    const Copy copied = copy_entry(entry, output, size, base_offset, on_bytes);
    const bool closed = output.Close() != 0;
    entry.Close();
    if (copied == Copy::write_failed || !closed) {
        std::fprintf(stderr, "ERROR: could not write %s\n", path.c_str());
        return UnpackEntry::failed;
    }
    if (copied == Copy::short_entry) {
        std::fprintf(stderr, "ERROR: entry %s is damaged or cut short; %s is incomplete\n", name,
                     path.c_str());
        return UnpackEntry::refused;
    }
    return UnpackEntry::written;
}
