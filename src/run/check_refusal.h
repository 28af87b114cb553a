// How a check before patching refuses: what failed and what to do, in the words every refusal
// ends with (the run prints "Check failed: " before them).
#pragma once

#include <string>

#include "base/status.h"

// A refusal: what failed (`what`, with `subject` for its %s) and what to do (`remedy`, without its
// full stop), then "Nothing was changed. ".
Status refuse(const char* what, const std::string& subject, const char* remedy);

inline constexpr const char* REPAIR = "Repair or reinstall the game, then start the patch again";
