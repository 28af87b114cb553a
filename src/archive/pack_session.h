// One pack under the builder's state, for the builder itself and for the other writer of
// archives, the update in place: the options in force, the workers that compress blocks, and the
// result as a Status. Only the builder's own files include this.
#pragma once

#include <functional>

#include "archive/pack_options.h"

namespace packing {

// Runs `walk` (which begins the archive and adds its entries, the builder's way: pack_begin or
// pack_begin_in_place, then pack_add_file and take_record, their finishes in order through
// g_pack.work) with `options` brought within their ranges and in force, then, once every entry is
// written and every input could be read, `finish` (pack_finish). The archive being written is
// abandoned on any failure. The switches pack_run keeps are neither read nor changed.
PackResult run_pack(const PackOptions& options, const std::function<bool(const char* label)>& walk,
                    const std::function<bool()>& finish);

}  // namespace packing
