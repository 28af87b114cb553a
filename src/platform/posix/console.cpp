// The console: waiting for one key.
#include <termios.h>
#include <unistd.h>

#include "platform/platform.h"

namespace os {

void wait_for_key() {
    char byte = 0;
    if (!::isatty(STDIN_FILENO)) {
        // Not a terminal: one byte, or nothing at the end of the input.
        [[maybe_unused]] ssize_t ignored = ::read(STDIN_FILENO, &byte, 1);
        return;
    }
    struct termios saved {};
    ::tcgetattr(STDIN_FILENO, &saved);
    struct termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    [[maybe_unused]] ssize_t ignored = ::read(STDIN_FILENO, &byte, 1);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

}  // namespace os
