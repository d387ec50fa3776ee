// Absolute http/https URLs as the HTTP client needs them, parsed with Boost.URL.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ornil::rt {

struct HttpUrl {
  std::string scheme;      // "http" or "https", lower case
  std::string host;        // without brackets for IPv6 literals
  std::uint16_t port = 0;  // the scheme's default when the URL names none
  std::string target;      // origin form: path (at least "/") and query, no fragment

  bool is_tls() const noexcept { return scheme == "https"; }
  // "host" or "host:port" (port only when not the default), as the Host header carries it.
  std::string authority() const;
  // scheme://authority/target
  std::string text() const;
};

// A host as a URL writes it: an IPv6 address in brackets ("[::1]"), any other host (and one already
// in brackets) as it is.
std::string url_host(std::string_view host);
// "host:port" with the host as url_host writes it: the authority of a server listening there.
std::string host_port(std::string_view host, std::uint16_t port);
// "http://host:port", the base URL of a server listening there; no path, not even "/".
std::string http_origin(std::string_view host, std::uint16_t port);

// Raises ValueError for anything but an absolute http or https URL with a host.
HttpUrl parse_http_url(std::string_view text);

// Whether both have one origin: the same scheme, host (compared without regard to case) and port.
bool same_origin(const HttpUrl& a, const HttpUrl& b) noexcept;

// Resolves a reference (such as a Location header) against a base URL.
HttpUrl resolve_http_url(const HttpUrl& base, std::string_view reference);

// RFC 3986 percent-encoding of everything but the unreserved characters (letters, digits, "-",
// ".", "_", "~"), and "/" too when `keep_slash`: a path segment, a query item, a form value.
std::string percent_encode(std::string_view text, bool keep_slash = false);

// Whether a path segment is "." or "..": resolving a path (RFC 3986 5.2.4), as servers, proxies
// and URL libraries on the way do, removes it and, for "..", the segment before it, so a request
// naming one may reach another resource than the one its maker built it for.
bool is_dot_segment(std::string_view segment) noexcept;
// Whether any of the "/"-separated segments of `path` is one.
bool has_dot_segment(std::string_view path) noexcept;
// `name` percent-encoded as one path segment, whatever it holds ("/" included); ValueError
// "Invalid <what>: '<name>'" for a name that no segment can stand for: "", "." or "..".
std::string path_segment(std::string_view name, std::string_view what);

// The URL as logs may show it: without user-info ("user:secret@") and with every query value
// replaced by "***" (a query item without "=" is masked whole); the rest stays as written, trailing
// slashes included. Works on the text alone, so malformed URLs are cleaned too.
std::string url_for_logs(std::string_view url);

}  // namespace ornil::rt
