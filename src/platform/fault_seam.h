// The fault seam's side inside the platform layer: each implementation asks it at the top of every
// call that changes the disk (see os::set_fault_seam in platform.h).
#pragma once

namespace os {

// Counts one call that changes the disk; true when the seam refuses it.
bool fault_seam_refuses();

}  // namespace os
