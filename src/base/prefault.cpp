#include "base/prefault.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace base {

void Prefault(void* data, size_t size) {
  // Below a few pages the faults cost less than the call.
  constexpr size_t kWorthIt = size_t{64} << 10;
  if (size < kWorthIt) return;
  const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  char* const bytes = static_cast<char*>(data);
  // madvise takes whole pages: the first one that starts inside the range,
  // up to the last one that ends inside it.
  const size_t skip = (page - reinterpret_cast<uintptr_t>(bytes) % page) % page;
  if (size <= skip) return;
  const size_t length = (size - skip) / page * page;
  if (length == 0) return;
  (void)::madvise(bytes + skip, length, MADV_POPULATE_WRITE);
}

}  // namespace base
