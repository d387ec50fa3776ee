#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "runtime/http/origin.hpp"
#include "runtime/http/proxy.hpp"
#include "runtime/http/types.hpp"
#include "runtime/http/url.hpp"

namespace ornil::rt {
namespace {

TEST(Headers, KeepOrderAndCompareNamesWithoutCase) {
  Headers headers{{"Content-Type", "text/plain"}, {"Set-Cookie", "a=1"}};
  headers.add("set-cookie", "b=2");
  headers.add("X-Id", "7");
  EXPECT_EQ(headers.get("content-type"), "text/plain");
  EXPECT_EQ(headers.get_all("SET-COOKIE"), (std::vector<std::string>{"a=1", "b=2"}));
  headers.set("SET-COOKIE", "c=3");
  EXPECT_EQ(headers.fields(), (std::vector<Headers::Field>{
                                  {"Content-Type", "text/plain"}, {"Set-Cookie", "c=3"}, {"X-Id", "7"}}));
  headers.remove("x-id");
  EXPECT_FALSE(headers.contains("X-Id"));
  EXPECT_EQ(headers.get("missing"), std::nullopt);
}

TEST(HttpResponse, RaiseForStatusCarriesStatusAndBody) {
  HttpResponse ok{204, "", {}, ""};
  EXPECT_NO_THROW(ok.raise_for_status());
  HttpResponse missing{404, "", {}, "no such task"};
  try {
    missing.raise_for_status();
    FAIL();
  } catch (const HttpStatusError& e) {
    EXPECT_EQ(e.status(), 404);
    EXPECT_EQ(e.body(), "no such task");
    EXPECT_EQ(std::string(e.what()), "Client error '404 Not Found'");
  }
  // A redirect that reaches the caller was not followed: an error saying where it pointed, without
  // the credentials a Location may carry.
  for (auto [response, text] : std::vector<std::pair<HttpResponse, std::string>>{
           {{307, "", {{"Location", "https://user:secret@api.example/v1?key=k"}}, ""},
            "Redirect response '307 Temporary Redirect': it points to 'https://api.example/v1?key=***'"},
           {{300, "", {}, ""}, "Redirect response '300 Multiple Choices': it names no Location"}}) {
    try {
      response.raise_for_status();
      ADD_FAILURE() << text;
    } catch (const HttpStatusError& e) {
      EXPECT_EQ(std::string(e.what()), text);
    }
  }
  // A caller that reads the peer's own account of the failure puts it after the status.
  HttpStatusError detailed(500, "Internal Server Error", R"({"error": "boom"})", "http://127.0.0.1:9/run",
                           "boom");
  EXPECT_EQ(std::string(detailed.what()),
            "Server error '500 Internal Server Error' for url 'http://127.0.0.1:9/run': boom");
  EXPECT_EQ(detailed.body(), R"({"error": "boom"})");
  // A peer's reason phrase may be as long as a head allows: the message quotes its beginning.
  const std::string long_reason(60000, 'r');
  HttpStatusError verbose(400, long_reason, "");
  EXPECT_EQ(std::string(verbose.what()), "Client error '400 " + std::string(200, 'r') + "...'");
  EXPECT_EQ(verbose.reason(), long_reason);
}

TEST(OriginIsLoopback, OnlyRequestsWithoutOriginOrFromLoopbackPagesPass) {
  struct Case {
    std::optional<std::string> origin;
    bool allowed;
  };
  for (const Case& c : std::vector<Case>{
           {std::nullopt, true},  // a program, not a browser
           {"http://localhost:5173", true},
           {"http://LOCALHOST", true},
           {"http://127.0.0.1:3000", true},
           {"http://127.8.9.10", true},
           {"http://[::1]:8080", true},
           {"https://attacker.example", false},
           {"http://127.attacker.example", false},  // a name that only starts like an address
           {"http://127.0.0.1.nip.io:80", false},
           {"http://192.168.1.10", false},
           {"null", false},  // a sandboxed page
           {"", false},
       }) {
    HttpServerRequest request;
    if (c.origin) request.headers.add("Origin", *c.origin);
    EXPECT_EQ(origin_is_loopback(request), c.allowed) << c.origin.value_or("(none)");
    // The rule for routes that serve any address: only a server on loopback refuses.
    request.loopback_server = true;
    EXPECT_EQ(origin_allowed(request), c.allowed) << c.origin.value_or("(none)");
    request.loopback_server = false;
    EXPECT_TRUE(origin_allowed(request)) << c.origin.value_or("(none)");
  }
}

TEST(HostIsLoopback, LocalhostAndLoopbackAddressesOnly) {
  struct Case {
    const char* host;
    bool loopback;
  };
  for (const Case& c : std::vector<Case>{
           {"127.0.0.1", true},
           {"127.8.9.10", true},
           {"localhost", true},
           {"LocalHost", true},
           {"::1", true},
           {"[::1]", true},
           {"0.0.0.0", false},  // every interface
           {"::", false},
           {"192.168.1.10", false},
           {"127.attacker.example", false},
           {"localhost.example", false},
           {"", false},
       }) {
    EXPECT_EQ(host_is_loopback(c.host), c.loopback) << c.host;
  }
}

TEST(HttpUrl, ParsesAbsoluteUrlsAndResolvesReferences) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* host;
    int port;
    const char* target;
  };
  for (const auto& c : std::vector<Case>{
           {"http://example.com", "http", "example.com", 80, "/"},
           {"HTTPS://example.com/a/b?x=1#frag", "https", "example.com", 443, "/a/b?x=1"},
           {"http://127.0.0.1:8080/p%20q", "http", "127.0.0.1", 8080, "/p%20q"},
           {"http://[::1]:9/", "http", "::1", 9, "/"},
           // Names that begin like an IPv4 address are names, not that address.
           {"http://127.0.0.1.nip.io:8080/x?y#f", "http", "127.0.0.1.nip.io", 8080, "/x?y"},
           {"http://1.2.3.4.example", "http", "1.2.3.4.example", 80, "/"},
           {"https://user@10.0.0.1.example?q", "https", "10.0.0.1.example", 443, "/?q"},
       }) {
    auto url = parse_http_url(c.text);
    EXPECT_EQ(url.scheme, c.scheme) << c.text;
    EXPECT_EQ(url.host, c.host) << c.text;
    EXPECT_EQ(url.port, c.port) << c.text;
    EXPECT_EQ(url.target, c.target) << c.text;
  }
  EXPECT_EQ(parse_http_url("http://[::1]:9/x").authority(), "[::1]:9");
  // A server's address written as a URL: an IPv6 address in brackets, once.
  EXPECT_EQ(http_origin("::1", 8000), "http://[::1]:8000");
  EXPECT_EQ(http_origin("[::1]", 8000), "http://[::1]:8000");
  EXPECT_EQ(host_port("fe80::1", 80), "[fe80::1]:80");
  EXPECT_EQ(http_origin("127.0.0.1", 80), "http://127.0.0.1:80");
  EXPECT_EQ(http_origin("localhost", 1), "http://localhost:1");
  EXPECT_EQ(parse_http_url(http_origin("::1", 8000)).host, "::1");
  for (const char* bad : {"", "example.com/path", "ftp://example.com/", "http:///nohost", "http://h:99999/",
                          "http://a b/", "http://1.2.3.4.example:0/", "http://1.2.3.4.ex<ample/"}) {
    EXPECT_THROW(parse_http_url(bad), ValueError) << bad;
  }
  auto base = parse_http_url("http://h:1/a/b?q");
  EXPECT_EQ(resolve_http_url(base, "c").text(), "http://h:1/a/c");
  EXPECT_EQ(resolve_http_url(base, "/root").text(), "http://h:1/root");
  EXPECT_EQ(resolve_http_url(base, "https://other/x").text(), "https://other/x");
}

TEST(HttpUrl, ForLogsWithoutUserInfoAndWithQueryValuesMasked) {
  struct Case {
    const char* text;
    const char* logged;
  };
  for (const auto& c : std::vector<Case>{
           {"http://example.com//", "http://example.com//"},
           {"https://user:secret@host:8443/a?token=abc&x=1#frag", "https://host:8443/a?token=***&x=***#frag"},
           {"http://a@b@host/p", "http://host/p"},
           {"http://host/p?apikey&&k=", "http://host/p?***&&k=***"},
           {"http://host/mail@box", "http://host/mail@box"},  // an "@" in the path is no user-info
           {"not a url?secret=1", "not a url?secret=***"},
           {"user:pw@host", "user:pw@host"},  // without a scheme nothing reads as user-info
       }) {
    EXPECT_EQ(url_for_logs(c.text), c.logged) << c.text;
  }
}

TEST(HttpUrl, ErrorTextsQuoteUrlsAsLogsMayShowThem) {
  try {
    (void)parse_http_url("http://user:pw@h:99999/x?token=t0k");
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_EQ(std::string(e.what()).find("pw"), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find("t0k"), std::string::npos) << e.what();
  }
  EXPECT_EQ(HttpStatusError(404, "Not Found", "", "http://h/x?api_key=k").message(),
            "Client error '404 Not Found' for url 'http://h/x?api_key=***'");
}

TEST(ProxySettings, ComeFromTheEnvironmentAndHonourNoProxy) {
  setenv("HTTP_PROXY", "proxy.local:3128", 1);
  setenv("https_proxy", "http://tls-proxy.local:8080", 1);
  setenv("NO_PROXY", "internal.example, .corp , localhost:8080", 1);
  auto settings = proxy_settings_from_env();
  unsetenv("HTTP_PROXY");
  unsetenv("https_proxy");
  unsetenv("NO_PROXY");
  ASSERT_TRUE(settings.http && settings.https);
  EXPECT_EQ(settings.http->text(), "http://proxy.local:3128/");
  struct Case {
    const char* url;
    const char* proxy;  // "" for direct
  };
  for (const auto& c : std::vector<Case>{
           {"http://api.example.com/", "http://proxy.local:3128/"},
           {"https://api.example.com/", "http://tls-proxy.local:8080/"},
           {"http://internal.example/", ""},
           {"http://deep.internal.example/", ""},
           {"http://x.corp/", ""},
           {"http://localhost:9/", ""},
           {"http://notinternal.example/", "http://proxy.local:3128/"},
       }) {
    auto proxy = proxy_for(settings, parse_http_url(c.url));
    EXPECT_EQ(proxy ? proxy->text() : "", c.proxy) << c.url;
  }
}

}  // namespace
}  // namespace ornil::rt
