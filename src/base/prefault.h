// Filling a large fresh buffer costs one page fault for every page it
// touches, which on a virtual machine can cost more than the work the
// buffer is for. The kernel populates a range in one call for a fraction of
// that.
#pragma once

#include <cstddef>

namespace base {

// Asks the kernel to back the whole pages inside [data, data + size) with
// memory now, as writing to them would. Only for memory about to be written
// whole: it counts as used from then on. Best effort: a kernel that cannot
// (before Linux 5.14) leaves the pages to be faulted in as they are touched.
void Prefault(void* data, size_t size);

}  // namespace base
