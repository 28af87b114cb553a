/*
 * Takes the state of an archive before an update and later puts the archive back to it.
 * restore_archive makes all its checks before its first write, so a refusal leaves the file as it
 * was found.
 */
#include "run/archive_undo.h"

#include "base/status.h"
#include "files/file_entry.h"

bool read_archive_before(const os::InPlaceFile& file, ArchiveBefore& before) {
    const int32_t size = static_cast<int32_t>(before.header.size());
    // A short read counts as a failure, and the length and identity are then left unset.
    if (os::read_file_at(file.handle(), 0, before.header.data(), size) != size) return false;
    before.length = file.length();
    before.identity = file.identity();
    return true;
}

Status restore_archive(const os::TrustedFolder& game, const std::string& relative,
                       const ArchiveBefore& before) {
    const std::string path = game.path() + "\\" + relative;
    if (const char* problem = archive_record_problem(relative, before))
        return failure_f("could not restore %s (its record %s)", path.c_str(), problem);
    const auto refused = [&path](const char* why) {
        return failure_f("could not restore %s (%s)", path.c_str(), why);
    };
    os::InPlaceFile file;
    if (!game.open_for_update(path, file)) return failed_call("restore", path);
    // Another file given the archive's name since is none of the run's: nothing of it is touched.
    if (!(file.identity() == before.identity)) return refused("another file is in its place");
    // With a recorded length of 1000, a file of 1200 is cut back and one of 1000 passes, as after
    // an earlier undo; one of 900 has lost old content.
    if (file.length() < before.length) return refused("it is shorter than before the patch");
    const int32_t size = static_cast<int32_t>(before.header.size());
    if (os::write_file_at(file.handle(), 0, before.header.data(), size) != size ||
        !os::flush_file(file.handle()) || !os::set_file_length(file.handle(), before.length) ||
        !os::flush_file(file.handle())) {
        // Kept before the close, which could replace the error.
        const uint32_t why = os::last_error();
        file.close();
        return failed_call("restore", path, why);
    }
    return file.close() ? Status() : failed_call("restore", path);
}
