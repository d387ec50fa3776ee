// Static files behind a rest-of-path route, confined to their directory, over real HTTP on
// loopback; the route patterns that take the rest of a path; middleware of an application.
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "runtime/async/run.hpp"
#include "runtime/http/application.hpp"
#include "runtime/http/route_pattern.hpp"
#include "runtime/http/static_files.hpp"
#include "runtime/value/errors.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/serve_for.hpp"

namespace ornil::rt {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// Serves the routes for requests of (method, path); the responses, in order.
std::vector<HttpResponse> fetch_from(const Routes& routes,
                                     const std::vector<std::pair<std::string, std::string>>& requests) {
  std::vector<HttpRequest> sent;
  for (const auto& [method, path] : requests) sent.emplace_back(method, path);
  return run(ornil::testing::serve_for(routes, std::move(sent)));
}

// A response without the header gives an empty string, so a comparison fails with a readable
// message.
std::string type_of(const HttpResponse& response) {
  return response.headers.get("Content-Type").value_or("");
}

// The test framework builds a new fixture for each test, so each has a fresh tree. Only the static
// directory is served; secret.txt lies next to it, where a path that climbs one level would find
// it.
class HttpStaticFilesTest : public ::testing::Test {
 protected:
  HttpStaticFilesTest() {
    dir.write("static/index.html", "<h1>hi</h1>");
    dir.write("static/css/site.css", "body{}");
    // Gives sub an entry, so that it exists as a directory for the requests that must not be
    // answered with one.
    dir.write("static/sub/.keep", "");
    dir.write("secret.txt", "outside");
    // A relative link target is resolved from the link's own directory: css/site.css stays under
    // static, while ../secret.txt in the next link lands on the file beside it.
    fs::create_symlink("css/site.css", dir.path() / "static/inside_link.css");
    fs::create_symlink("../secret.txt", dir.path() / "static/outside_link.txt");
    // An absolute target leaves the directory whatever the link's own place. Where the host lacks
    // that file the link dangles, and the expected answer is the same.
    fs::create_symlink("/etc/hostname", dir.path() / "static/absolute_link");
    ::mkfifo((dir.path() / "static/pipe").c_str(), 0600);
  }
  std::vector<HttpResponse> fetch(const std::vector<std::pair<std::string, std::string>>& requests) {
    Routes routes;
    // The root handed over is the static subdirectory, not the temporary directory itself, and the
    // rest of the path after /static/ is looked up below it.
    routes.add("GET", "/static/{path...}", StaticFiles(dir.path() / "static"));
    return fetch_from(routes, requests);
  }
  ornil::testing::TempDir dir;
};

TEST_F(HttpStaticFilesTest, ServesRegularFilesUnderTheDirectoryWithTheirType) {
  auto got = fetch({{"GET", "/static/index.html"},
                    {"GET", "/static/css/site.css"},
                    {"GET", "/static/inside_link.css"},
                    {"HEAD", "/static/index.html"}});
  EXPECT_EQ(got[0].status, 200);
  EXPECT_EQ(type_of(got[0]), "text/html; charset=utf-8");
  EXPECT_EQ(got[0].body, "<h1>hi</h1>");
  EXPECT_EQ(type_of(got[1]), "text/css; charset=utf-8");
  EXPECT_EQ(got[1].body, "body{}");
  EXPECT_EQ(got[2].status, 200);  // a link that stays inside is followed
  EXPECT_EQ(got[2].body, "body{}");
  // HEAD is answered by the route added for GET, with its status but without the body.
  EXPECT_EQ(got[3].status, 200);
  EXPECT_EQ(got[3].body, "");
}

// The list mixes plain and percent-encoded forms, so the decision has to be made on the decoded
// path. index.html exists, yet ./index.html is refused: a dot segment is rejected, not resolved. A
// NUL would end a C string early and turn index.html%00.txt into index.html. A plain open of the
// pipe for reading would block, as it has no writer.
TEST_F(HttpStaticFilesTest, AnswersNotFoundForAnythingThatLeavesTheDirectoryOrIsNoRegularFile) {
  const std::vector<std::string> refused = {
      "/static/../secret.txt",
      "/static/%2e%2e/secret.txt",
      "/static/%2E%2E%2Fsecret.txt",
      "/static/..%2fsecret.txt",
      "/static/css/../../secret.txt",
      "/static/./index.html",
      "/static//etc/passwd",
      "/static/%2Fetc%2Fpasswd",
      "/static/outside_link.txt",
      "/static/absolute_link",
      "/static/sub",
      "/static/sub/",
      "/static/pipe",
      "/static/missing.txt",
      "/static/",
      "/static/index.html%00.txt",
      "/static/..%5Csecret.txt",
  };
  std::vector<std::pair<std::string, std::string>> requests;
  for (const std::string& path : refused) requests.emplace_back("GET", path);
  const auto got = fetch(requests);
  // Responses come back in request order, so one index serves both lists. Status and body are the
  // same for each refusal, so a client cannot tell a link that leads outside from a missing file.
  for (std::size_t i = 0; i < refused.size(); ++i) {
    EXPECT_EQ(got[i].status, 404) << refused[i];
    EXPECT_EQ(got[i].body, "Not Found") << refused[i];
  }
}

// The extension is compared without regard to case, and an unknown, absent or empty one falls back
// to application/octet-stream.
TEST(HttpStaticFiles, ContentTypesByExtensionAndADirectoryThatIsNone) {
  struct Case {
    const char* name;
    const char* type;
  };
  for (const Case& c :
       {Case{"app.JS", "text/javascript; charset=utf-8"}, Case{"logo.png", "image/png"},
        Case{"data.json", "application/json"}, Case{"font.woff2", "font/woff2"},
        Case{"archive.tar.gz", "application/octet-stream"}, Case{"README", "application/octet-stream"},
        Case{"trailing.", "application/octet-stream"}})
    EXPECT_EQ(content_type_for(c.name), c.type) << c.name;
  // A root that is no directory is refused by the constructor, so a wrong path shows at set-up and
  // not as a 404 for each request.
  EXPECT_THROW(StaticFiles("/no/such/directory/ornil"), ValueError);
}

// A slash that was encoded in the request is a plain slash in the value: c%2Fd arrives as c/d, so
// a handler cannot take the value's slashes for the request's own. With /static/ the rest is
// present but empty and matches; /static has no segment left for it and does not.
TEST(HttpRoutes, ARestOfPathParameterTakesTheRemainingSegments) {
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
    const char* value;
  };
  const Case cases[] = {
      {"/static/{path...}", "/static/css/site.css", true, "css/site.css"},
      {"/static/{path...}", "/static/a%20b/c%2Fd", true, "a b/c/d"},
      {"/static/{path...}", "/static/", true, ""},
      {"/static/{path...}", "/static", false, ""},
      {"/static/{path...}", "/other/x", false, ""},
      {"/files/{id}/{rest...}", "/files/7/a/b", true, "a/b"},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string, std::less<>> params;
    const RoutePattern pattern(c.pattern);
    EXPECT_EQ(pattern.match(split_path(c.path), params), c.matches) << c.pattern << " " << c.path;
    if (c.matches) {
      const std::string name =
          std::string(c.pattern).find("{rest...}") != std::string::npos ? "rest" : "path";
      EXPECT_EQ(params[name], c.value) << c.pattern << " " << c.path;
    }
  }
  // Nothing may follow a rest parameter, since it takes all remaining segments, and a parameter
  // needs a name.
  EXPECT_THROW(RoutePattern("/{rest...}/more"), ValueError);
  EXPECT_THROW(RoutePattern("/a/{}"), ValueError);
}

// Adds its name to a header of the response, around the handler.
class Tagging final : public HttpMiddleware {
 public:
  explicit Tagging(std::string name) : name_(std::move(name)) {}
  asio::awaitable<HttpResponse> handle(const Route& route, const HttpServerRequest& request,
                                       const HttpHandler& next) override {
    // The inner handler runs first and its finished body is then wrapped, so the nesting of the
    // names shows the order of the middleware. The tag uses the route's pattern, not the requested
    // path.
    HttpResponse response = co_await next(request);
    response.body = name_ + "(" + response.body + ")@" + route.pattern;
    co_return response;
  }
  asio::awaitable<void> handle_stream(const Route&, const HttpServerRequest& request, ResponseWriter& writer,
                                      const HttpStreamHandler& next) override {
    // A streamed body cannot be wrapped afterwards, so the name has to be written before next()
    // produces its part.
    co_await writer.write(name_ + ":");
    co_await next(request, writer);
  }

 private:
  std::string name_;
};

// /before is added ahead of both middlewares and must be wrapped all the same. Its body goes from
// b to inner(b)@/before, and then outer puts its own name and pattern around that.
TEST(HttpApplication, MiddlewareWrapsEveryRouteWhenEverAddedTheLastOneOutermost) {
  auto app = std::make_shared<HttpApplication>();
  app->add("GET", "/before", [](const HttpServerRequest&) -> asio::awaitable<HttpResponse> {
    co_return HttpResponse{200, "", {}, "b"};
  });
  app->add_middleware(std::make_shared<Tagging>("inner"));
  app->add_middleware(std::make_shared<Tagging>("outer"));
  app->add("GET", "/after/{id}", [](const HttpServerRequest& r) -> asio::awaitable<HttpResponse> {
    co_return HttpResponse{200, "", {}, r.path_param("id")};
  });
  app->add_stream("GET", "/stream", [](const HttpServerRequest&, ResponseWriter& w) -> asio::awaitable<void> {
    co_await w.write("body");
  });
  // The routes are taken once everything is registered, so they include the middleware added after
  // /before.
  const auto got = fetch_from(app->routes(), {{"GET", "/before"}, {"GET", "/after/7"}, {"GET", "/stream"}});
  EXPECT_EQ(got[0].body, "outer(inner(b)@/before)@/before");
  EXPECT_EQ(got[1].body, "outer(inner(7)@/after/{id})@/after/{id}");
  EXPECT_EQ(got[2].body, "outer:inner:body");
}

}  // namespace
}  // namespace ornil::rt
