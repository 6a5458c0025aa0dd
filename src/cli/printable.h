// Texts that come from outside (the service's names and error texts, the
// output of the tunnel tools, the user's own arguments echoed in messages)
// made safe to write to a terminal.
#pragma once

#include <string>
#include <string_view>

namespace cli {

// `text` with every control character written as the escape base::Quote
// uses (\a \b \f \n \r \t \v, \xHH, \u00HH for C1 controls) and every byte of
// invalid UTF-8 as \xHH, so that no escape sequence of the terminal, no
// carriage return overwriting a line and no tab or line feed splitting a
// table cell reaches the screen. With `keepLines`, line feeds and tabs stay
// as they are: messages may span lines.
std::string Printable(std::string_view text, bool keepLines = false);

// `text` from outside as it is written to a stream: escaped as Printable
// does when a terminal shows the stream, where control characters would
// act; byte for byte otherwise, so that a program reading a pipe or a file
// gets what the service sent.
std::string OutsideText(std::string_view text, bool terminal, bool keepLines = false);

}  // namespace cli
