/*
 * Buffers text and cell sizes until a block can be laid out. Write splits input into cells at tab,
 * vertical tab, line feed and form feed, and records each cell's bytes and code points.
 * FlushBuffered runs on a form feed, on a line with one cell, or from Flush. It lays the lines out
 * through Format, which finds column blocks recursively, and WriteLines, which copies bytes and
 * pads. Reset then clears the state.
 */
#include "cli/tabwriter.h"

#include "base/strings.h"

namespace cli {

namespace {
// Text between two of these bytes stays in one cell as written, tabs included, and the two marker
// bytes are not counted in its width.
constexpr char kEscape = '\xff';
}

void TabWriter::Reset() {
  buf_.clear();
  pos_ = 0;
  cell_ = Cell{};
  escaped_ = false;
  lines_.clear();
  widths_.clear();
  AddLine();
}

void TabWriter::AddLine() { lines_.emplace_back(); }

void TabWriter::Append(std::string_view text) {
  buf_.append(text);
  cell_.size += text.size();
}

void TabWriter::UpdateWidth() {
  // Counts only the bytes since the last count, so a cell built over several Write calls has each
  // byte counted once.
  cell_.width += base::CodePointCount(std::string_view(buf_).substr(pos_));
  pos_ = buf_.size();
}

size_t TabWriter::TerminateCell() {
  lines_.back().push_back(cell_);
  cell_ = Cell{};
  return lines_.back().size();
}

void TabWriter::Write(std::string_view text) {
  if (lines_.empty()) AddLine();
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (escaped_) {
      if (ch == kEscape) {
        Append(text.substr(n, i + 1 - n));
        n = i + 1;
        UpdateWidth();
        cell_.width -= 2;  // the two escape bytes take no room
        escaped_ = false;
      }
      continue;
    }
    switch (ch) {
      case '\t':
      case '\v':
      case '\n':
      case '\f': {
        Append(text.substr(n, i - n));
        UpdateWidth();
        n = i + 1;
        // One cell means the line had no tab before its end.
        const size_t ncells = TerminateCell();
        if (ch == '\n' || ch == '\f') {
          AddLine();
          // A line without cell ends closes every column block.
          if (ch == '\f' || ncells == 1) FlushBuffered();
        }
        break;
      }
      case kEscape:
        Append(text.substr(n, i - n));
        UpdateWidth();
        n = i;
        escaped_ = true;
        break;
      default:
        break;
    }
  }
  Append(text.substr(n));
}

bool TabWriter::Flush() {
  if (lines_.empty()) AddLine();
  FlushBuffered();
  out_.flush();
  return static_cast<bool>(out_);
}

void TabWriter::FlushBuffered() {
  if (cell_.size > 0) {
    if (escaped_) {
      UpdateWidth();
      cell_.width -= 2;
      escaped_ = false;
    }
    TerminateCell();
  }
  Format(0, 0, lines_.size());
  Reset();
}

size_t TabWriter::Format(size_t pos, size_t line0, size_t line1) {
  const size_t column = widths_.size();
  for (size_t current = line0; current < line1; ++current) {
    // A column is aligned only on lines with a cell after it, so the last cell is never padded: in
    // a\tb\n, column 0 is aligned but column 1 is not.
    if (column + 1 >= lines_[current].size()) continue;
    // This line has a cell in this column: a column block starts here.
    pos = WriteLines(pos, line0, current);
    line0 = current;
    size_t width = static_cast<size_t>(minwidth_);
    for (; current < line1; ++current) {
      const auto& line = lines_[current];
      if (column + 1 >= line.size()) break;
      width = std::max(width, line[column].width + static_cast<size_t>(padding_));
    }
    widths_.push_back(width);
    // Inner columns are laid out with this width pushed; popping it leaves widths_ holding the
    // enclosing columns again.
    pos = Format(pos, line0, current);
    widths_.pop_back();
    line0 = current;
    if (current >= line1) break;
  }
  return WriteLines(pos, line0, line1);
}

size_t TabWriter::WriteLines(size_t pos, size_t line0, size_t line1) {
  for (size_t i = line0; i < line1; ++i) {
    const auto& line = lines_[i];
    for (size_t j = 0; j < line.size(); ++j) {
      const Cell& c = line[j];
      if (c.size > 0) {
        out_.write(buf_.data() + pos, static_cast<std::streamsize>(c.size));
        pos += c.size;
      }
      if (j < widths_.size() && widths_[j] > c.width) {
        out_ << std::string(widths_[j] - c.width, ' ');
      }
    }
    // The last buffered line is the unterminated one: no line feed.
    if (i + 1 < lines_.size()) out_ << '\n';
  }
  return pos;
}

}  // namespace cli
