// A column-aligned text writer: cells end at a tab, lines at a line feed;
// every cell of a column block is padded to the block's widest cell.
// Widths count code points. It behaves like Go's text/tabwriter with no
// flags and a space as padding character, down to its edge cases (vertical
// tab as a cell end, form feed as a block break, 0xff-escaped text).
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

class TabWriter {
 public:
  TabWriter(std::ostream& out, int minwidth, int padding) : out_(out), minwidth_(minwidth), padding_(padding) {}

  void Write(std::string_view text);
  // Writes out everything buffered; false when writing to the stream failed.
  bool Flush();

 private:
  struct Cell {
    size_t size = 0;   // bytes
    size_t width = 0;  // code points
  };

  void Append(std::string_view text);
  void UpdateWidth();
  size_t TerminateCell();
  void AddLine();
  void FlushBuffered();
  void Reset();
  size_t Format(size_t pos, size_t line0, size_t line1);
  size_t WriteLines(size_t pos, size_t line0, size_t line1);

  std::ostream& out_;
  const int minwidth_;
  const int padding_;
  std::string buf_;
  size_t pos_ = 0;  // start of the text not yet counted in cell_.width
  Cell cell_;
  bool escaped_ = false;
  std::vector<std::vector<Cell>> lines_;
  std::vector<size_t> widths_;
};

}  // namespace cli
