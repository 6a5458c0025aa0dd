// Texts that come from outside (the service's names and error texts, the
// output of the tunnel tools) made safe to write to a terminal.
#pragma once

#include <string>
#include <string_view>

namespace cli {

// `text` with every control character written as an escape in the style of
// %q (\a \b \f \n \r \t \v, \xHH, \u00HH for C1 controls) and every byte of
// invalid UTF-8 as \xHH, so that no escape sequence of the terminal, no
// carriage return overwriting a line and no tab or line feed splitting a
// table cell reaches the screen. With `keepLines`, line feeds and tabs stay
// as they are: messages may span lines.
std::string Printable(std::string_view text, bool keepLines = false);

}  // namespace cli
