// Win32 error codes in words, for the messages that name why a call failed. The words are the
// layer's own, not FormatMessage's: the same on every system and in every language of Windows.
#include "platform/platform.h"

namespace os {
namespace {

struct ErrorWords {
    uint32_t code;
    const char* words;
};

constexpr ErrorWords ERROR_WORDS[] = {
    {ERROR_CODE_FILE_NOT_FOUND, "not found"},
    {ERROR_CODE_PATH_NOT_FOUND, "its folder is not found"},
    {4, "too many open files"},  // ERROR_TOO_MANY_OPEN_FILES
    {ERROR_CODE_ACCESS_DENIED, "access denied"},
    {19, "the disk is write-protected"},  // ERROR_WRITE_PROTECT
    {ERROR_CODE_SHARING_VIOLATION, "in use by another program"},
    {112, "the disk is full"},         // ERROR_DISK_FULL
    {123, "the name is not valid"},    // ERROR_INVALID_NAME
    {145, "the folder is not empty"},  // ERROR_DIR_NOT_EMPTY
    {206, "the path is too long"},     // ERROR_FILENAME_EXCED_RANGE
    {ERROR_CODE_DIRECTORY, "not a folder"},
    {ERROR_CODE_STOPPED_ON_LINK, "a link is in the way"},
};

}  // namespace

const char* error_words(uint32_t code) {
    for (const ErrorWords& entry : ERROR_WORDS)
        if (entry.code == code) return entry.words;
    return nullptr;
}

}  // namespace os
