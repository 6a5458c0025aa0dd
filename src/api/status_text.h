// Reason phrases of HTTP status codes, for messages about failed requests.
#pragma once

#include <string_view>

namespace api {

// The phrase registered for `code` with IANA ("Not Found" for 404), or
// empty text for a code without one.
std::string_view StatusText(long code);

}  // namespace api
