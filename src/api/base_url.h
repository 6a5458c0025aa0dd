// The server URL as the client keeps it (scheme and authority only), and
// the form in which a request URL may appear in a message.
#pragma once

#include <string>
#include <string_view>

namespace api {

// `url` with the password of its user information replaced, written as
// "user:***@", so that an error message never shows it. URLs without a
// password come back unchanged.
std::string RedactPassword(std::string_view url);

}  // namespace api
