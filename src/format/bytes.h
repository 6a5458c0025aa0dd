// Human-readable byte counts for reports.
#pragma once

#include <cstdint>
#include <string>

namespace format {

// "512 B", "1.5 KB", ... up to "TB", one decimal rounded half to even; the
// unit is chosen before rounding, so 1048575 is "1024.0 KB".
std::string Bytes(int64_t count);

}  // namespace format
