/*
 * Keeps the one folder record the whole patch run shares, beside helpers for length-limited paths
 * and for key prompts.
 */
#include "run/run_folders.h"

#include <cstdio>

#include "platform/path_text.h"
#include "platform/platform.h"

PatchFolders g_patch_folders;

bool compose_path(std::string& out, std::initializer_list<const char*> parts) {
    return os::join_path(out, parts, PATCH_PATH_MAX);
}

void ask_for_key(const char* message) {
    std::fputs(message, stdout);
    std::fflush(stdout);
    os::wait_for_key();
}
