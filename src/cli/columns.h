// A table written in aligned columns, one row at a time: the widths are
// measured over all rows first, so that each row goes straight out.
#pragma once

#include <cstddef>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// Every cell but the last of a row is padded with spaces to the widest cell
// of its column plus `padding`; the last cell is written as it is, then a
// line feed. Widths count code points. A cell is one cell whatever it holds:
// a tab or line feed inside it is text, not a cell or row end.
class Columns {
 public:
  explicit Columns(size_t padding) : padding_(padding) {}

  // Widens the columns to hold the cells of `row`.
  void Fit(std::span<const std::string_view> row);
  void Write(std::ostream& out, std::span<const std::string_view> row) const;

 private:
  size_t padding_;
  std::vector<size_t> widths_;  // code points, padding included
};

}  // namespace cli
