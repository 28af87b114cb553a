#include "archive/unpack.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "platform/path_text.h"
#include "platform/platform.h"
#include "stream/native_stream.h"
#include "vfs/archive_entry_stream.h"
#include "vfs/vfs.h"

namespace {

const char* const USAGE_TEXT =
    "Syntax: %s [switches] file.kwv [outdir]\n-q         Quiet (no shell output)\n";

// "__" + the archive's file name: everything up to the last "\" or "/" goes.
std::string default_output_folder(const char* archive_path) {
    return std::string("__") + os::path_file_name(archive_path);
}

// Creates every folder of `path` from the separator at `from` on, "/" becoming "\".
void make_entry_folders(std::string& path, size_t from) {
    for (size_t i = from; i < path.size(); ++i) {
        if (path[i] == '/') path[i] = '\\';
        if (path[i] == '\\') os::create_directory(path.substr(0, i).c_str());
    }
}

enum class Copy { complete, short_entry, write_failed };

// Copies until a read delivers nothing: an archived entry stops at its size, a disk-file entry at
// its file's end (a gzip file inflates to more than the size it reports). Fewer bytes than the
// size is damage.
Copy copy_entry(ArchiveEntryStream& entry, NativeFileStream& output, int size, int base_offset,
                const std::function<void(int)>& on_bytes) {
    static char buffer[UNPACK_COPY_SIZE];
    int64_t copied = 0;
    for (int count; (count = entry.ReadWithBase(buffer, UNPACK_COPY_SIZE, base_offset)) > 0;) {
        if (output.Write(buffer, count) != count) return Copy::write_failed;
        copied += count;
        if (on_bytes) on_bytes(count);
    }
    return copied < size ? Copy::short_entry : Copy::complete;
}

int extract_entries(const std::string& folder, bool quiet, int base_offset) {
    int status = 0;
    char name[UNPACK_PATH_SIZE + 1] = {};
    for (int next = vfs_enumerate(0, name, UNPACK_PATH_SIZE); next >= 0;
         next = vfs_enumerate(next, name, UNPACK_PATH_SIZE)) {
        if (name[UNPACK_PATH_SIZE - 1] != '\0') {
            name[UNPACK_PATH_SIZE - 1] = '\0';
            std::fprintf(stderr,
                         "ERROR: entry name %s would leave the output folder; not written\n", name);
            status = 1;
            continue;
        }
        switch (unpack_entry(name, folder, quiet, base_offset)) {
            case UnpackEntry::written:
                break;
            case UnpackEntry::refused:
                status = 1;
                break;
            case UnpackEntry::failed:
                return 1;
        }
    }
    return status;
}

// The index of the archive argument, after the switches; argc when the usage text is due (no
// archive named, or an unknown switch).
int archive_argument(int argc, char** argv, bool& quiet) {
    int index = 1;
    for (; index < argc && argv[index][0] == '-'; ++index) {
        if (argv[index][1] != 'q') return argc;
        quiet = true;
    }
    return index;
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
    const int size = entry.Size();
    if (!quiet) std::printf("%d\n", size);

    std::string path = folder + "\\" + name;
    if (path.size() >= UNPACK_PATH_SIZE) {
        std::fprintf(stderr, "ERROR: output path too long: %s\n", path.c_str());
        entry.Close();
        return UnpackEntry::refused;
    }
    make_entry_folders(path, folder.size());
    if (!output.Open(path.c_str(), STREAM_MODE_CREATE)) {
        std::fprintf(stderr, "Cannot write %s\n", path.c_str());
        entry.Close();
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

bool unpack_arguments_are_complete(int argc, char** argv) {
    bool quiet = false;
    return archive_argument(argc, argv, quiet) < argc;
}

int unpack_run(int argc, int base_offset, char** argv) {
    bool quiet = false;
    const int index = archive_argument(argc, argv, quiet);
    if (index >= argc) {
        std::printf(USAGE_TEXT, argc > 0 ? argv[0] : "");
        return 1;
    }
    const char* archive_path = argv[index];
    vfs_init();
    if (!vfs_mount_archive(archive_path, base_offset, "", 0)) {
        std::fprintf(stderr, "Could not open resource file: %s\n", archive_path);
        if (vfs_last_mount_failure() == VFS_MOUNT_TABLE_FULL)
            std::fprintf(stderr, "ERROR: %s holds more entries than the file table's %d slots\n",
                         archive_path, VFS_TABLE_SIZE);
        return 1;
    }
    std::string folder = index + 1 < argc ? argv[index + 1] : default_output_folder(archive_path);
    while (!folder.empty() && os::is_path_separator(folder.back())) folder.pop_back();
    int status = 1;
    if (folder.size() >= UNPACK_PATH_SIZE) {
        std::fprintf(stderr, "ERROR: output folder name too long: %s\n", folder.c_str());
    } else {
        os::create_directory(folder.c_str());  // an existing folder is kept
        status = extract_entries(folder, quiet, base_offset);
    }
    vfs_shutdown();
    std::fflush(stdout);
    return status;
}

int unpack_main(int argc, int base_offset, char** argv) {
    int status = unpack_run(argc, base_offset, argv);
    if (status != 0) std::exit(status);
    return 0;
}
