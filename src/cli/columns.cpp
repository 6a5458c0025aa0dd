/*
 * Writes aligned rows. Fit grows each column's width to its widest cell plus the padding, and
 * Write pads each cell to that width, so every row must be fitted before the first one is written.
 */
#include "cli/columns.h"

#include <algorithm>

#include "base/strings.h"

namespace cli {

void Columns::Fit(std::span<const std::string_view> row) {
  if (row.empty()) return;
  // The last cell is never measured: fitting ["a", "b"] widens only column 0.
  const size_t padded = row.size() - 1;
  if (widths_.size() < padded) widths_.resize(padded, 0);
  for (size_t i = 0; i < padded; ++i) {
    widths_[i] = std::max(widths_[i], base::CodePointCount(row[i]) + padding_);
  }
}

void Columns::Write(std::ostream& out, std::span<const std::string_view> row) const {
  for (size_t i = 0; i < row.size(); ++i) {
    out << row[i];
    if (i + 1 < row.size() && i < widths_.size()) {
      const size_t width = base::CodePointCount(row[i]);
      if (widths_[i] > width) out << std::string(widths_[i] - width, ' ');
    }
  }
  out << '\n';
}

}  // namespace cli
