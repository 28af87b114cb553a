// The extractor's entry point: its switches, the archive mounted, and every entry written under
// the output folder.
#include "archive/unpack.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/decimal_switch.h"
#include "archive/unpack_extraction.h"
#include "platform/path_text.h"
#include "platform/platform.h"
#include "vfs/vfs.h"

namespace {

const char* const USAGE_TEXT =
    "Syntax: %s [switches] file.kwv [outdir]\n-q         Quiet (no shell output)\n";

// "__" + the archive's file name: everything up to the last "\" or "/" goes.
std::string default_output_folder(const char* archive_path) {
    return std::string("__") + os::path_file_name(archive_path);
}

struct UnpackSwitches {
    bool quiet = false;  // -q
    int threads = 0;     // -j<n>: 0 one per processor, 1 the calling thread alone
};

// The index of the archive argument, after the switches; argc when the usage text is due (no
// archive named, or an unknown switch).
int archive_argument(int argc, char** argv, UnpackSwitches& switches) {
    int index = 1;
    for (; index < argc && argv[index][0] == '-'; ++index) {
        if (argv[index][1] == 'q') {
            switches.quiet = true;
        } else if (argv[index][1] == 'j') {
            const int threads = parse_decimal(argv[index] + 2);
            switches.threads = threads < 0 ? 0 : threads;
        } else {
            return argc;
        }
    }
    return index;
}

// The names the mounted archive of `archive_path` writes, by their slots (of names that differ
// only in ASCII case, the table serves the first).
unpacking::WrittenNames written_names(const char* archive_path, int base_offset) {
    std::vector<VfsCatalogEntry> catalog;
    unpacking::WrittenNames written(VFS_TABLE_SIZE);
    if (vfs_read_catalog(archive_path, base_offset, catalog) != VFS_CATALOG_READ) return written;
    for (VfsCatalogEntry& entry : catalog) {
        const int slot = entry.shadowed ? -1 : vfs_find(entry.name.c_str());
        if (slot >= 0 && slot < VFS_TABLE_SIZE) written[static_cast<size_t>(slot)].swap(entry.name);
    }
    return written;
}

}  // namespace

bool unpack_arguments_are_complete(int argc, char** argv) {
    UnpackSwitches switches;
    return archive_argument(argc, argv, switches) < argc;
}

int unpack_run(int argc, int base_offset, char** argv, UnpackNames names) {
    UnpackSwitches switches;
    const int index = archive_argument(argc, argv, switches);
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
        const unpacking::WrittenNames written =
            names == UnpackNames::as_written ? written_names(archive_path, base_offset)
                                             : unpacking::WrittenNames{};
        status = unpacking::extract_all_entries(
            folder, switches.quiet, base_offset, switches.threads,
            names == UnpackNames::as_written ? &written : nullptr);
    }
    vfs_shutdown();
    std::fflush(stdout);
    return status;
}

int unpack_main(int argc, int base_offset, char** argv) {
    const int status = os::finish_standard_output(unpack_run(argc, base_offset, argv));
    if (status != 0) std::exit(status);
    return 0;
}
