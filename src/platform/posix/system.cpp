// What the system asks about the machine.
#include <unistd.h>

#include "platform/platform.h"

namespace os {

int processor_count() {
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

}  // namespace os
