/*
 * Turns URL text into an HttpUrl and back, and encodes or masks URL text for other code.
 * parse_http_url and resolve_http_url leave the grammar to Boost.URL, then both go through
 * from_boost, which enforces the scheme, host and port rules and fills in the default port and
 * path. IPv6 hosts are held without brackets, and url_host puts them back when text is written.
 * Errors that quote a URL pass it through url_for_logs first.
 */
#include "runtime/http/url.hpp"

#include <algorithm>
#include <cctype>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "runtime/http/types.hpp"
#include "runtime/value/errors.hpp"

namespace ornil::rt {

namespace {

bool is_port(std::string_view port) {
  // Five digits at most keeps the stoi below from overflowing; the range test then refuses 0 and
  // 65536 to 99999.
  if (port.empty() || port.size() > 5) return false;
  for (char c : port)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  const int number = std::stoi(std::string(port));
  return number > 0 && number <= 65535;
}

// Boost.URL 1.81 ends a host at a leading dotted IPv4 address: "http://127.0.0.1.example.com:80/x"
// reads as host "127.0.0.1" with the path ".example.com:80/x", which would send a request for one
// host to another. An authority's path is empty or starts with "/", so such a parse shows itself;
// the authority is then read again from the text.
bool host_cut_short(const boost::urls::url_view& url) {
  const std::string_view path = url.encoded_path();
  return url.host_type() == boost::urls::host_type::ipv4 && !path.empty() && path.front() != '/';
}

void read_authority_again(std::string_view text, HttpUrl& out) {
  std::string_view rest = text.substr(text.find("://") + 3);
  const std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  std::string_view host = authority;
  // Without a colon, out.port keeps the default that from_boost has already set.
  if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    if (!is_port(authority.substr(colon + 1)))
      throw ValueError("URL has an invalid port: '" + url_for_logs(text) + "'");
    out.port = static_cast<std::uint16_t>(std::stoi(std::string(authority.substr(colon + 1))));
    host = authority.substr(0, colon);
  }
  // This host did not come from Boost's parse, so its characters are checked here.
  for (char c : host) {
    if (!std::isalnum(static_cast<unsigned char>(c)) &&
        std::string_view("-._~%!$&'()*+,;=").find(c) == std::string_view::npos)
      throw ValueError("URL has an invalid host: '" + url_for_logs(text) + "'");
  }
  out.host = std::string(host);
  rest = rest.substr(0, rest.find('#'));
  // The target must begin with a slash even when the path is empty: "?q=1" becomes "/?q=1".
  out.target = rest.empty() || rest.front() != '/' ? "/" + std::string(rest) : std::string(rest);
}

HttpUrl from_boost(const boost::urls::url_view& url, std::string_view text) {
  HttpUrl out;
  out.scheme = url.scheme();
  // Lowercasing here lets the test below and same_origin compare schemes with plain equality.
  for (char& c : out.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (out.scheme != "http" && out.scheme != "https") {
    throw ValueError("unsupported URL scheme in '" + url_for_logs(text) + "' (expected http or https)");
  }
  if (!url.has_authority() || url.encoded_host().empty()) {
    throw ValueError("URL has no host: '" + url_for_logs(text) + "'");
  }
  if (url.host_type() == boost::urls::host_type::ipv6) {
    out.host = url.host_ipv6_address().to_string();
  } else {
    out.host = url.encoded_host();
  }
  if (url.has_port()) {
    if (url.port().empty() || url.port().size() > 5 || std::stoi(std::string(url.port())) > 65535 ||
        url.port_number() == 0) {
      throw ValueError("URL has an invalid port: '" + url_for_logs(text) + "'");
    }
    out.port = url.port_number();
  } else {
    out.port = out.is_tls() ? 443 : 80;
  }
  // Path and query stay percent-encoded, so "%2F" does not turn into a separator. The fragment is
  // left out.
  out.target = url.encoded_path();
  if (out.target.empty()) out.target = "/";
  if (url.has_query()) out.target.append("?").append(url.encoded_query());
  // Must come last, since it overwrites the host, target and possibly port set above.
  if (host_cut_short(url)) read_authority_again(text, out);
  return out;
}

}  // namespace

std::string url_host(std::string_view host) {
  // A name never holds a colon, an IPv6 address always does.
  if (host.find(':') == std::string_view::npos || host.front() == '[') return std::string(host);
  return "[" + std::string(host) + "]";
}

std::string host_port(std::string_view host, std::uint16_t port) {
  return url_host(host) + ":" + std::to_string(port);
}

std::string http_origin(std::string_view host, std::uint16_t port) {
  return "http://" + host_port(host, port);
}

std::string HttpUrl::authority() const {
  // The scheme's default port is left out: https on 443 gives "example.com", on 8443
  // "example.com:8443".
  return port != (is_tls() ? 443 : 80) ? host_port(host, port) : url_host(host);
}

std::string HttpUrl::text() const { return scheme + "://" + authority() + target; }

HttpUrl parse_http_url(std::string_view text) {
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) throw ValueError("invalid URL '" + url_for_logs(text) + "': " + parsed.error().message());
  return from_boost(*parsed, text);
}

bool same_origin(const HttpUrl& a, const HttpUrl& b) noexcept {
  return a.scheme == b.scheme && iequals(a.host, b.host) && a.port == b.port;
}

HttpUrl resolve_http_url(const HttpUrl& base, std::string_view reference) {
  auto ref = boost::urls::parse_uri_reference(reference);
  if (!ref) throw ValueError("invalid URL reference '" + url_for_logs(reference) + "'");
  const std::string base_text = base.text();  // the view below points into it
  auto base_url = boost::urls::parse_uri(base_text);
  if (!base_url) throw ValueError("invalid base URL '" + url_for_logs(base_text) + "'");
  boost::urls::url resolved;
  auto result = boost::urls::resolve(*base_url, *ref, resolved);
  if (!result)
    throw ValueError("cannot resolve '" + url_for_logs(reference) + "' against '" +
                     url_for_logs(base.text()) + "'");
  // Passes the resolved text, not the reference, because from_boost may read the authority again
  // from it and a relative reference has none.
  return from_boost(resolved, resolved.buffer());
}

std::string percent_encode(std::string_view text, bool keep_slash) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // The unsigned copy keeps byte >> 4 within 0 to 15, the range of HEX. Encoding works byte by
    // byte: a space becomes "%20", and a two-byte UTF-8 character becomes two escapes.
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || c == '-' || c == '_' || c == '.' || c == '~';
    if (unreserved || (keep_slash && c == '/')) {
      out += c;
    } else {
      out += '%';
      out += HEX[byte >> 4];
      out += HEX[byte & 0x0F];
    }
  }
  return out;
}

bool is_dot_segment(std::string_view segment) noexcept { return segment == "." || segment == ".."; }

bool has_dot_segment(std::string_view path) noexcept {
  for (std::size_t start = 0;;) {
    const std::size_t end = path.find('/', start);
    // On the last segment end is npos, and npos - start is still large enough for substr to take
    // all that remains.
    if (is_dot_segment(path.substr(start, end - start))) return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

std::string path_segment(std::string_view name, std::string_view what) {
  // Dots pass through percent_encode unchanged, so "." and ".." must be refused here or they would
  // act as path steps in the URL.
  if (name.empty() || is_dot_segment(name))
    throw ValueError("Invalid " + std::string(what) + ": '" + std::string(name) + "'");
  return percent_encode(name);
}

std::string url_for_logs(std::string_view url) {
  std::string out;
  out.reserve(url.size());
  std::size_t rest = 0;
  if (const std::size_t scheme_end = url.find("://"); scheme_end != std::string_view::npos) {
    const std::size_t host_start = scheme_end + 3;
    const std::size_t authority_end = std::min(url.find_first_of("/?#", host_start), url.size());
    // The last '@' before the path ends the user info, so one inside a password goes with it.
    const std::size_t at = url.substr(host_start, authority_end - host_start).rfind('@');
    out.append(url.substr(0, host_start));
    rest = at == std::string_view::npos ? host_start : host_start + at + 1;
  }
  const std::size_t query_start = url.find('?', rest);
  if (query_start == std::string_view::npos) {
    out.append(url.substr(rest));
    return out;
  }
  out.append(url.substr(rest, query_start + 1 - rest));
  const std::size_t query_end = std::min(url.find('#', query_start), url.size());
  const std::string_view query = url.substr(query_start + 1, query_end - query_start - 1);
  for (std::size_t pos = 0;;) {
    const std::size_t amp = query.find('&', pos);
    const std::string_view item =
        query.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
    // An item without '=' is masked whole, since nothing tells whether it is a name or a value.
    // Empty items add nothing, but their '&' is kept.
    if (const std::size_t eq = item.find('='); eq != std::string_view::npos)
      out.append(item.substr(0, eq + 1)).append("***");
    else if (!item.empty())
      out.append("***");
    if (amp == std::string_view::npos) break;
    out.push_back('&');
    pos = amp + 1;
  }
  out.append(url.substr(query_end));
  return out;
}

}  // namespace ornil::rt
