// Quoting of texts for messages: double quotes around the text, with \" and
// \\ for those two characters, the letter escapes (\n, \t, ...) for controls
// that have one, \xHH for other ASCII controls and for each byte of broken
// UTF-8, and \uHHHH or \UHHHHHHHH (lower-case hex) for code points that are
// not printable, so that control characters and broken UTF-8 in a user's
// input can never garble a terminal or hide in an error message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace base {

std::string Quote(std::string_view text);

// Appends the escape Quote writes for the character at the start of `text`,
// decoded as `rune` (negative for a byte of invalid UTF-8): \n and the other
// letter escapes, else \xHH, \uHHHH or \UHHHHHHHH.
void AppendEscape(std::string& out, int32_t rune, std::string_view text);

// Whether a code point is printed as is inside a quoted text: letters,
// marks, numbers, punctuation, symbols and the ASCII space.
bool IsPrint(int32_t rune);

}  // namespace base
