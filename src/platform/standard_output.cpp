// The end of a tool's standard output, the same on every platform: the runtime reports a write
// that failed (a full disk, a closed pipe) only through the stream's error flag.
#include <cstdio>

#include "platform/platform.h"

namespace os {

int finish_standard_output(int status) {
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return status;
    std::fputs("ERROR: could not write to standard output\n", stderr);
    return 1;
}

}  // namespace os
