// Proxy settings from the environment (HTTP_PROXY, HTTPS_PROXY, NO_PROXY and their lower-case
// forms), read only when a client is told to trust the environment.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "runtime/http/url.hpp"

namespace ornil::rt {

struct ProxySettings {
  std::optional<HttpUrl> http;        // for http:// URLs (requests in absolute form)
  std::optional<HttpUrl> https;       // for https:// URLs (a CONNECT tunnel)
  std::vector<std::string> no_proxy;  // host names or domain suffixes; "*" means every host
};

// Reads the environment now. A proxy URL without a scheme is taken as http://.
ProxySettings proxy_settings_from_env();

// The proxy to use for this URL, or none.
std::optional<HttpUrl> proxy_for(const ProxySettings& settings, const HttpUrl& url);

}  // namespace ornil::rt
