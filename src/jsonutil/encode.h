// JSON text output shared by the preferences file and request bodies.
#pragma once

#include <string>
#include <string_view>

namespace jsonutil {

// Appends `text` as a JSON string. Besides the standard escapes it writes
// <, >, &, U+2028 and U+2029 as \u escapes and replaces invalid UTF-8 by
// U+FFFD, so the output is safe to embed anywhere.
void AppendString(std::string& out, std::string_view text);

}  // namespace jsonutil
