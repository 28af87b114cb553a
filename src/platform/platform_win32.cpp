// Win32 implementation of the platform layer: thin wrappers over the calls the system is built on.
#include <windows.h>

#include "platform/platform.h"

namespace os {

uint32_t last_error() { return GetLastError(); }

struct FolderSearch::State {
    HANDLE handle = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAA data{};
};

FolderSearch::FolderSearch() : state_(std::make_unique<State>()) {}
FolderSearch::~FolderSearch() { close(); }

FolderSearch::Start FolderSearch::first(const char* pattern) {
    close();
    state_->handle = FindFirstFileA(pattern, &state_->data);
    if (state_->handle != INVALID_HANDLE_VALUE) return Start::found;
    switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_NO_MORE_FILES:
            return Start::not_found;
        default:
            return Start::failed;
    }
}

bool FolderSearch::next() {
    if (state_->handle == INVALID_HANDLE_VALUE) return false;
    return FindNextFileA(state_->handle, &state_->data) != 0;
}

void FolderSearch::close() {
    if (state_->handle == INVALID_HANDLE_VALUE) return;
    FindClose(state_->handle);
    state_->handle = INVALID_HANDLE_VALUE;
}

bool FolderSearch::is_open() const { return state_->handle != INVALID_HANDLE_VALUE; }
const char* FolderSearch::name() const { return state_->data.cFileName; }
uint32_t FolderSearch::attributes() const { return state_->data.dwFileAttributes; }
uint32_t FolderSearch::size() const { return state_->data.nFileSizeLow; }

std::FILE* open_buffered(const char* path, const char* mode) { return std::fopen(path, mode); }

gzFile open_gzip(const char* path, const char* mode) { return gzopen(path, mode); }

bool replace_file(const char* from, const char* to) {
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}

bool delete_file(const char* path) { return DeleteFileA(path) != 0; }

}  // namespace os
