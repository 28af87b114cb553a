// A failure that a room below author/ has already printed on standard error as it happened (the
// signing tool's checks and runs, the signature check): it travels up as any other Status, and
// mkpatch_run prints nothing more for it. Never given `context`: its message is only a mark.
#pragma once

#include "base/status.h"

inline constexpr const char* REPORTED_FAILURE_MARK = "(already said on standard error)";

inline Status reported_failure() {
    return Status::failure(REPORTED_FAILURE_MARK);
}

inline bool is_reported(const Status& status) {
    return !status.ok() && status.message() == REPORTED_FAILURE_MARK;
}
