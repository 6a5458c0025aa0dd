// A deliberately small URL parser: it only has to find the scheme and the
// authority of a server URL, and to refuse what a URL parser refuses
// (control characters, stray characters in the host, broken escapes, bad
// ports) so that nothing odd reaches the HTTP layer or the preferences.
#include "api/base_url.h"

#include <optional>

#include "api/client.h"
#include "base/strings.h"

namespace api {

namespace {

enum class Part { Host, UserInfo, Other };

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

bool HasControlByte(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

bool OneOf(unsigned char c, std::string_view set) { return c != 0 && set.find(static_cast<char>(c)) != set.npos; }

// Whether a byte is written as a %XX escape in the given part of a URL.
bool NeedsEscape(unsigned char c, Part part) {
  if (base::IsAsciiAlnum(static_cast<char>(c)) || OneOf(c, "-_.~")) return false;
  // Sub-delimiters, and the brackets and colon of "[v6]:port".
  if (part == Part::Host && OneOf(c, "!$&'()*+,;=:[]<>\"")) return false;
  if (OneOf(c, "$&+,/:;=?@")) {
    // Inside user information ':' and '@' would change the meaning.
    return part == Part::UserInfo && OneOf(c, "@/?:");
  }
  return true;
}

// Resolves %XX escapes. In a host, escapes may only stand for non-ASCII
// bytes (or "%25" in an IPv6 zone) and ASCII characters outside the host
// alphabet are refused.
std::optional<std::string> Unescape(std::string_view text, Part part) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      const auto hi = static_cast<unsigned char>(text[i + 1]);
      const auto lo = static_cast<unsigned char>(text[i + 2]);
      if (!base::IsHexDigit(static_cast<char>(hi)) || !base::IsHexDigit(static_cast<char>(lo))) return std::nullopt;
      if (part == Part::Host && HexValue(hi) < 8 && text.substr(i, 3) != "%25") return std::nullopt;
      out.push_back(static_cast<char>(HexValue(hi) << 4 | HexValue(lo)));
      i += 3;
      continue;
    }
    if (part == Part::Host && c < 0x80 && NeedsEscape(c, part)) return std::nullopt;
    out.push_back(static_cast<char>(c));
    ++i;
  }
  return out;
}

std::string Escape(std::string_view text, Part part) {
  std::string out;
  for (unsigned char c : text) {
    if (NeedsEscape(c, part)) {
      out.push_back('%');
      out.push_back(base::kUpperHexDigits[c >> 4]);
      out.push_back(base::kUpperHexDigits[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// The scheme ends at the first ':' and must begin with a letter; without
// one the whole text is a path.
struct SchemeSplit {
  std::string_view scheme;
  std::string_view rest;
};
std::optional<SchemeSplit> SplitScheme(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return std::nullopt;
      return SchemeSplit{text.substr(0, i), text.substr(i + 1)};
    }
    break;
  }
  return SchemeSplit{{}, text};
}

// "" or ":" followed by digits only.
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool ValidUserInfoCharacters(std::string_view userinfo) {
  for (unsigned char c : userinfo) {
    if (!base::IsAsciiAlnum(static_cast<char>(c)) && !OneOf(c, "-._:~!$&'()*+,;=%@")) return false;
  }
  return true;
}

// The user information in the form a URL formatter writes it.
std::optional<std::string> FormatUserInfo(std::string_view userinfo) {
  if (!ValidUserInfoCharacters(userinfo)) return std::nullopt;
  const size_t colon = userinfo.find(':');
  auto user = Unescape(userinfo.substr(0, colon), Part::UserInfo);
  if (!user) return std::nullopt;
  std::string out = Escape(*user, Part::UserInfo);
  if (colon != std::string_view::npos) {
    auto password = Unescape(userinfo.substr(colon + 1), Part::UserInfo);
    if (!password) return std::nullopt;
    out += ':';
    out += Escape(*password, Part::UserInfo);
  }
  return out;
}

// The host and optional port, checked and in the formatter's form. A host
// without a name ("https://:443", "http://[]") names no server, whatever
// its port.
std::optional<std::string> FormatHost(std::string_view host) {
  std::string_view name = host;
  std::string_view port;
  if (!host.empty() && host[0] == '[') {
    const size_t close = host.rfind(']');
    if (close == std::string_view::npos) return std::nullopt;
    name = host.substr(1, close - 1);
    port = host.substr(close + 1);
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    port = host.substr(colon);
  }
  if (name.empty() || !ValidOptionalPort(port)) return std::nullopt;
  auto unescaped = Unescape(host, Part::Host);
  if (!unescaped) return std::nullopt;
  return Escape(*unescaped, Part::Host);
}

// The lower-cased scheme and the authority of a URL.
struct ParsedURL {
  std::string scheme;
  std::optional<std::string> userinfo;
  std::string host;  // with the port, if any
};

// Nullopt when `text` is not a URL.
std::optional<ParsedURL> ParseURL(std::string_view text) {
  if (HasControlByte(text)) return std::nullopt;
  std::string_view fragment;
  if (size_t hash = text.find('#'); hash != std::string_view::npos) {
    fragment = text.substr(hash + 1);
    text = text.substr(0, hash);
  }
  if (!Unescape(fragment, Part::Other)) return std::nullopt;

  auto split = SplitScheme(text);
  if (!split) return std::nullopt;
  ParsedURL url;
  url.scheme = base::AsciiLower(split->scheme);
  std::string_view rest = split->rest;
  rest = rest.substr(0, rest.find('?'));
  if (url.scheme.empty() || !rest.starts_with("//")) return url;  // no authority

  rest.remove_prefix(2);
  const size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  if (!Unescape(path, Part::Other)) return std::nullopt;

  std::string_view host = authority;
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    url.userinfo = FormatUserInfo(authority.substr(0, at));
    if (!url.userinfo) return std::nullopt;
    host = authority.substr(at + 1);
  }
  auto formatted = FormatHost(host);
  if (!formatted) return std::nullopt;
  url.host = std::move(*formatted);
  return url;
}

}  // namespace

base::Result<std::string> NormalizeBaseURL(std::string_view input) {
  std::string_view trimmed = base::TrimSpace(input);
  if (trimmed.empty()) return base::Fail("enter a Quorvel server URL");
  auto url = ParseURL(trimmed);
  if (!url || url->scheme.empty() || url->host.empty()) {
    return base::Fail("enter a valid http or https server URL");
  }
  if (url->scheme != "http" && url->scheme != "https") {
    return base::Fail("server URL must start with http:// or https://");
  }
  std::string out = url->scheme + "://";
  if (url->userinfo) out += *url->userinfo + "@";
  out += url->host;
  return out;
}

std::string RedactPassword(std::string_view url) {
  const size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return std::string(url);
  const size_t start = schemeEnd + 3;
  const std::string_view authority = url.substr(start, url.find('/', start) - start);
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  const std::string_view userinfo = authority.substr(0, at);
  const size_t colon = userinfo.find(':');
  if (colon == std::string_view::npos) return std::string(url);
  // The user name is shown decoded, as it was meant.
  auto user = Unescape(userinfo.substr(0, colon), Part::UserInfo);
  std::string out(url.substr(0, start));
  out += user ? *user : std::string(userinfo.substr(0, colon));
  out += ":***";
  out += url.substr(start + at);
  return out;
}

}  // namespace api
