/*
 * Holds the run's shared folders, joins path pieces within the length limit, and flushes a prompt
 * before waiting for a key.
 */
#include "driver/patch_folders.h"

#include <cstdio>

#include "platform/platform.h"

PatchFolders g_patch_folders;

bool compose_path(std::string& out, std::initializer_list<const char*> parts) {
    out.clear();
    for (const char* part : parts) out += part;
    return out.size() <= PATCH_PATH_MAX;
}

void ask_for_key(const char* message) {
    std::fputs(message, stdout);
    std::fflush(stdout);
    os::wait_for_key();
}
