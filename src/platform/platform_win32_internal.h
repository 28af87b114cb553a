// What the Win32 implementation's files share.
#pragma once

#include <windows.h>

#include "platform/fault_seam.h"
#include "platform/platform.h"

namespace os {

// A call the fault seam refuses fails as on a full disk.
inline bool refused_by_seam() {
    if (!fault_seam_refuses()) return false;
    SetLastError(ERROR_DISK_FULL);
    return true;
}

inline HANDLE to_handle(FileHandle handle) {
    return reinterpret_cast<HANDLE>(handle);
}

}  // namespace os
