// What each side of the platform layer tells TrustedFolder (trusted_folder.cpp) about handles and
// folders; for the layer's own files alone.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace os::trust {

// The folder at `path`, links on its way and at its last name followed, as the system resolves
// it; false when no folder is there.
bool resolve_folder(const char* path, std::string& resolved);
// True when `handle` holds a file that is no link or other reparse point, has no name but one, and
// lies, as the system resolves the handle, at `relative` below the folder `resolved` (resolved as
// above): no link on its way either. Otherwise false with ERROR_CODE_STOPPED_ON_LINK.
bool holds_own_file(FileHandle handle, const std::string& resolved, const char* relative);
// The same for the folder at `path` (which names `relative` below it), opened without following a
// link at its last name; false with ERROR_CODE_STOPPED_ON_LINK for a link, and with another error
// when no folder is there.
bool is_own_folder(const char* path, const std::string& resolved, const char* relative);
void set_last_error(uint32_t code);

}  // namespace os::trust
