/*
 * Turns absolute http and https URLs, or references resolved against one, into an HttpUrl of
 * scheme, host, port and request target. Both entry points end in the same conversion, so a
 * resolved reference passes the same checks as a URL given directly. The text is rebuilt from
 * those parts, and a fragment is dropped on the way.
 */
#include "runtime/url.hpp"

#include <cctype>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "runtime/errors.hpp"

namespace ornil::rt {

namespace {

HttpUrl from_boost(const boost::urls::url_view& url, std::string_view text) {
  HttpUrl out;
  out.scheme = url.scheme();
  for (char& c : out.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (out.scheme != "http" && out.scheme != "https") {
    throw ValueError("unsupported URL scheme in '" + std::string(text) + "' (expected http or https)");
  }
  if (!url.has_authority() || url.encoded_host().empty()) {
    throw ValueError("URL has no host: '" + std::string(text) + "'");
  }
  if (url.host_type() == boost::urls::host_type::ipv6) {
    // Stored without brackets; authority() puts them back.
    out.host = url.host_ipv6_address().to_string();
  } else {
    out.host = url.encoded_host();
  }
  if (url.has_port()) {
    // The empty and length tests must precede stoi, which throws on no digits; five digits at most
    // also keep the number within int. So "99999" fails the range test and "0" the last one.
    if (url.port().empty() || url.port().size() > 5 || std::stoi(std::string(url.port())) > 65535 ||
        url.port_number() == 0) {
      throw ValueError("URL has an invalid port: '" + std::string(text) + "'");
    }
    out.port = url.port_number();
  } else {
    out.port = out.is_tls() ? 443 : 80;
  }
  out.target = url.encoded_path();
  if (out.target.empty()) out.target = "/";
  // A bare "?" is kept: "/a?" stays distinct from "/a".
  if (url.has_query()) out.target.append("?").append(url.encoded_query());
  return out;
}

}  // namespace

std::string HttpUrl::authority() const {
  // Only an IPv6 host holds a colon here, so "::1" on port 8080 gives "[::1]:8080", while a
  // scheme's default port is left out.
  std::string out = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (port != (is_tls() ? 443 : 80)) out.append(":").append(std::to_string(port));
  return out;
}

std::string HttpUrl::text() const { return scheme + "://" + authority() + target; }

HttpUrl parse_http_url(std::string_view text) {
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) throw ValueError("invalid URL '" + std::string(text) + "': " + parsed.error().message());
  return from_boost(*parsed, text);
}

HttpUrl resolve_http_url(const HttpUrl& base, std::string_view reference) {
  auto ref = boost::urls::parse_uri_reference(reference);
  if (!ref) throw ValueError("invalid URL reference '" + std::string(reference) + "'");
  const std::string base_text = base.text();  // the view below points into it
  auto base_url = boost::urls::parse_uri(base_text);
  if (!base_url) throw ValueError("invalid base URL '" + base_text + "'");
  boost::urls::url resolved;
  auto result = boost::urls::resolve(*base_url, *ref, resolved);
  if (!result) throw ValueError("cannot resolve '" + std::string(reference) + "' against '" + base.text() + "'");
  return from_boost(resolved, resolved.buffer());
}

}  // namespace ornil::rt
