/*
 * Reads the proxy variables into a settings value, from which each URL is then answered without
 * looking at the environment again. A no_proxy match wins over both proxies; failing that, the
 * scheme of the requested URL, not of the proxy, picks the setting. An exception from parsing a
 * proxy URL passes on to the caller.
 */
#include "runtime/http/proxy.hpp"

#include <cstdlib>
#include <string_view>

#include "runtime/http/types.hpp"

namespace ornil::rt {

namespace {

std::string env_value(const char* upper, const char* lower) {
  // The lower-case form wins, as curl and most clients read it.
  if (const char* value = std::getenv(lower); value && *value) return value;
  // A variable set to the empty string counts as unset, so an empty lower-case form does not hide
  // the upper-case one.
  if (const char* value = std::getenv(upper); value && *value) return value;
  return {};
}

std::optional<HttpUrl> proxy_url(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return parse_http_url(text.find("://") == std::string::npos ? "http://" + text : text);
}

bool host_matches(std::string_view host, std::string_view entry) {
  if (entry == "*") return true;
  if (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
  if (iequals(host, entry)) return true;
  // The suffix must start at a dot. For the entry "example.com" (11 characters), "api.example.com"
  // (15) has its dot at index 3 and matches, while "badexample.com" (14) has a "d" at index 2 and
  // does not. The size test comes first because the subtraction would wrap for a shorter host.
  return host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
         iequals(host.substr(host.size() - entry.size()), entry);
}

}  // namespace

ProxySettings proxy_settings_from_env() {
  ProxySettings settings;
  settings.http = proxy_url(env_value("HTTP_PROXY", "http_proxy"));
  settings.https = proxy_url(env_value("HTTPS_PROXY", "https_proxy"));
  std::string no_proxy = env_value("NO_PROXY", "no_proxy");
  std::string_view rest = no_proxy;
  while (!rest.empty()) {
    auto comma = rest.find(',');
    std::string_view entry = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    while (!entry.empty() && entry.front() == ' ') entry.remove_prefix(1);
    while (!entry.empty() && entry.back() == ' ') entry.remove_suffix(1);
    // An entry may name a port ("host:8080"); hosts are matched without it.
    if (auto colon = entry.rfind(':'); colon != std::string_view::npos &&
                                       entry.find(']') == std::string_view::npos &&
                                       entry.find(':') == colon) {
      // Reached only with a single colon and no bracket, so IPv6 entries stay whole: in "::1" the
      // last colon is at 1 and the first at 0.
      entry = entry.substr(0, colon);
    }
    if (!entry.empty()) settings.no_proxy.emplace_back(entry);
  }
  return settings;
}

std::optional<HttpUrl> proxy_for(const ProxySettings& settings, const HttpUrl& url) {
  for (const auto& entry : settings.no_proxy) {
    if (host_matches(url.host, entry)) return std::nullopt;
  }
  return url.is_tls() ? settings.https : settings.http;
}

}  // namespace ornil::rt
