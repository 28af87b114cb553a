// Opens below a trusted folder: what an open reached is checked on its handle before anything is
// written through it.
#include "platform/trusted_folder_checks.h"

namespace os {

bool TrustedFolder::open(const std::string& path) {
    path_ = path;
    resolved_.clear();
    return trust::resolve_folder(path.empty() ? "\\" : path.c_str(), resolved_);
}

const char* TrustedFolder::relative(const std::string& path) const {
    if (!resolved_.empty()) return path.c_str() + path_.size() + 1;
    trust::set_last_error(ERROR_CODE_PATH_NOT_FOUND);
    return nullptr;
}

FileHandle TrustedFolder::create_file(const std::string& path, bool only_new, bool& created) const {
    created = false;
    const char* below = relative(path);
    if (below == nullptr) return INVALID_FILE_HANDLE;
    FileHandle handle = os::open_file(path.c_str(), ACCESS_WRITE, SHARE_READ,
                                      CREATE_NEW_DISPOSITION, OPEN_LINK_ITSELF);
    if (handle != INVALID_FILE_HANDLE) {
        if (trust::holds_own_file(handle, resolved_, below)) {
            created = true;
            return handle;
        }
        // Made where a link swapped in on the way leads: it goes again, while its name still
        // names it.
        FileIdentity made, named;
        const bool ours =
            handle_identity(handle, made) && path_identity(path.c_str(), named) && made == named;
        close_file(handle);
        if (ours) delete_file(path.c_str());
        trust::set_last_error(ERROR_CODE_STOPPED_ON_LINK);
        return INVALID_FILE_HANDLE;
    }
    const uint32_t error = last_error();
    if (only_new || (error != ERROR_CODE_FILE_EXISTS && error != ERROR_CODE_ALREADY_EXISTS))
        return INVALID_FILE_HANDLE;
    handle = os::open_file(path.c_str(), ACCESS_WRITE, SHARE_READ, OPEN_EXISTING_DISPOSITION,
                           OPEN_LINK_ITSELF);
    if (handle == INVALID_FILE_HANDLE) {
        // Something is there that no open reaches by its name: a link that leads nowhere (wine
        // neither lists nor opens one).
        if (last_error() == ERROR_CODE_FILE_NOT_FOUND)
            trust::set_last_error(ERROR_CODE_STOPPED_ON_LINK);
        return INVALID_FILE_HANDLE;
    }
    if (!trust::holds_own_file(handle, resolved_, below) || !set_file_length(handle, 0)) {
        const uint32_t why = last_error();
        close_file(handle);
        trust::set_last_error(why);
        return INVALID_FILE_HANDLE;
    }
    return handle;
}

FileHandle TrustedFolder::open_file(const std::string& path) const {
    const char* below = relative(path);
    if (below == nullptr) return INVALID_FILE_HANDLE;
    const FileHandle handle = os::open_file(path.c_str(), ACCESS_READ, SHARE_READ,
                                            OPEN_EXISTING_DISPOSITION, OPEN_LINK_ITSELF);
    if (handle == INVALID_FILE_HANDLE || trust::holds_own_file(handle, resolved_, below))
        return handle;
    close_file(handle);
    trust::set_last_error(ERROR_CODE_STOPPED_ON_LINK);
    return INVALID_FILE_HANDLE;
}

bool TrustedFolder::open_for_update(const std::string& path, InPlaceFile& file) const {
    file.close();
    const char* below = relative(path);
    if (below == nullptr) return false;
    // Shared with nobody: a reader let in beside the writer (the game, its editor) would read a
    // header that points at tables not yet written, or at none.
    const FileHandle handle = os::open_file(path.c_str(), ACCESS_READ | ACCESS_WRITE, SHARE_NONE,
                                            OPEN_EXISTING_DISPOSITION, OPEN_LINK_ITSELF);
    if (handle == INVALID_FILE_HANDLE) return false;
    if (!trust::holds_own_file(handle, resolved_, below) ||
        !handle_identity(handle, file.identity_) || !file_length(handle, file.length_)) {
        const uint32_t why = last_error();
        close_file(handle);
        trust::set_last_error(why);
        return false;
    }
    file.handle_ = handle;
    return true;
}

bool TrustedFolder::can_update(const std::string& path) const {
    InPlaceFile file;
    if (!open_for_update(path, file)) return false;
    // A close that fails changes nothing that the check asked about.
    file.close();
    return true;
}

TrustedFolder::Folder TrustedFolder::make_folder(const std::string& path) const {
    const char* below = relative(path);
    if (below == nullptr) return Folder::failed;
    const bool made = create_directory(path.c_str());
    if (trust::is_own_folder(path.c_str(), resolved_, below))
        return made ? Folder::made : Folder::found;
    const uint32_t why = last_error();
    // Made where a link swapped in on the way leads: an empty folder of its own making goes.
    if (made && why == ERROR_CODE_STOPPED_ON_LINK) remove_directory(path.c_str());
    trust::set_last_error(why);
    return why == ERROR_CODE_STOPPED_ON_LINK ? Folder::refused : Folder::failed;
}

}  // namespace os
