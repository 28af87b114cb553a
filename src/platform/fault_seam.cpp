/*
 * Numbers the disk-changing calls in counters shared by all threads, and refuses them by mode and
 * target.
 */
#include "platform/fault_seam.h"

#include <atomic>
#include <cstdint>

#include "platform/platform.h"

namespace os {
namespace {

std::atomic<FaultMode> g_mode{FaultMode::off};
std::atomic<uint32_t> g_target{0};
std::atomic<uint32_t> g_calls{0};

}  // namespace

void set_fault_seam(FaultMode mode, uint32_t n) {
    g_calls = 0;
    g_target = n;
    // Stored last, so a concurrent call that sees the new mode also sees its target.
    g_mode = mode;
}

uint32_t fault_seam_calls() {
    return g_calls;
}

bool fault_seam_refuses() {
    // Counts even when off; with target 3, fail_one refuses call 3, fail_from also 4 onward.
    const uint32_t call = ++g_calls;
    switch (g_mode.load()) {
        case FaultMode::off:
            return false;
        case FaultMode::fail_one:
            return call == g_target;
        case FaultMode::fail_from:
            return call >= g_target;
    }
    return false;
}

}  // namespace os
