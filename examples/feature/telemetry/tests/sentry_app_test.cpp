// The telemetry demo's application on a loopback server of the test's own: LangGraph requests that
// overlap, its documentation, and the static files it serves and refuses.
#include "examples/feature/telemetry/sentry_app.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "platform/inference/chat_openai.hpp"
#include "runtime/async/gather.hpp"
#include "runtime/async/run.hpp"
#include "runtime/http/client.hpp"
#include "runtime/value/json.hpp"
#include "tests/fakes/fake_model_server.hpp"
#include "tests/fakes/server_thread.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/serve_for.hpp"

namespace {

namespace rt = ornil::rt;
namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace demo = ornil_agents::examples::hello_world_sentry;
using ornil::fakes::FakeModelServer;
using ornil::fakes::Script;
using ornil::fakes::ServerThread;

// The application with telemetry off (no DSN) and its models on the scripted server.
std::shared_ptr<rt::HttpApplication> app_on(const FakeModelServer& fake,
                                            fs::path static_directory = "static") {
  demo::SentryAppOptions options;
  // Captures the address by value, so the factory keeps no reference to `fake`, and each call
  // builds a new model client. The server itself must still outlive the application's requests.
  options.model = [base_url = fake.base_url()] {
    return std::make_shared<ornil_inference::ChatOpenAI>(
        ornil_inference::ChatOpenAISettings{.model = "gpt-4.1",
                                            .base_url = base_url,
                                            .api_key = "stand-in",
                                            .hyperparameters = {{"temperature", 0}}});
  };
  options.telemetry = ornil_agents::sentry::TelemetrySettings{};
  options.static_directory = std::move(static_directory);
  return demo::create_app(std::move(options));
}

// Serves the application's routes for one batch of GET requests and blocks until the replies are
// in. Callers match replies to paths by position: got[0] belongs to paths[0].
std::vector<rt::HttpResponse> fetch(const std::shared_ptr<rt::HttpApplication>& app,
                                    const std::vector<std::string>& paths) {
  std::vector<rt::HttpRequest> requests;
  for (const std::string& path : paths) requests.emplace_back("GET", path);
  return rt::run(ornil::testing::serve_for(app->routes(), std::move(requests)));
}

// `count` GET requests of `path`, all sent at once.
rt::Awaitable<std::vector<rt::HttpResponse>> at_once(rt::Routes routes, std::string path, int count) {
  auto executor = co_await asio::this_coro::executor;
  rt::HttpServer server(executor);
  routes.install(server);
  const std::string url = "http://127.0.0.1:" + std::to_string(server.start()) + path;
  rt::HttpClient client;
  std::vector<rt::Awaitable<rt::HttpResponse>> requests;
  // Collects the requests without awaiting them; gather below awaits them together. A co_await
  // here would finish one run before the next was sent, and nothing would overlap.
  for (int i = 0; i < count; ++i) requests.push_back(client.request({"GET", url}));
  std::vector<rt::HttpResponse> responses = co_await rt::gather(std::move(requests));
  co_await server.stop(std::chrono::milliseconds(100));
  co_return responses;
}

// Runs the same query twice at once and expects the full text in both replies. Output collected in
// a place the runs share would show up as missing, doubled or mixed lines.
TEST(hello_world_sentry, OverlappingLangGraphRequestsEachGetTheirOwnSixLines) {
  ServerThread<FakeModelServer> fake;
  fake->set_script(Script::from_file(SENTRY_MODEL_SCRIPT));
  // The application is a temporary that lives to the end of this full expression, which covers the
  // whole of rt::run.
  const std::vector<rt::HttpResponse> got =
      rt::run(at_once(app_on(*fake)->routes(), "/langgraph-hello-world", 2));
  const std::string six_lines =
      "--- Agent: LangGraphArithmeticAgent ---\n"
      "Query: What is the sum of 23 and 47? And then add 10 to that, then add 5 more.\n"
      "\n"
      "Running arun...\n"
      "[arun] Final Response: 23 + 47 = 70, 70 + 10 = 80, and 80 + 5 = 85: the answer is 85.\n"
      "--- End of LangGraph Example ---\n";
  ASSERT_EQ(got.size(), 2u);
  for (const rt::HttpResponse& response : got) {
    EXPECT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(response.headers.get("Content-Type"), "application/json");
    // Compares parsed values, so JSON spacing and escaping don't matter, but an extra key beside
    // "output" fails.
    EXPECT_EQ(rt::parse_json(response.body), rt::Value::map({{"output", six_lines}}));
  }
  EXPECT_EQ(fake->requests().size(), 8u) << "four model turns per run";
}

TEST(hello_world_sentry, DocumentsItsRoutesWithAReDocPage) {
  ServerThread<FakeModelServer> fake;
  const std::vector<rt::HttpResponse> got = fetch(app_on(*fake), {"/openapi.json", "/docs"});
  ASSERT_EQ(got[0].status, 200);
  const rt::Value document = rt::parse_json(got[0].body);
  EXPECT_EQ(
      document.get("info"),
      rt::Value::map({{"title", "Tarvo SDK - Sentry with Open Telemetry"},
                      {"description", "This is a simple FastAPI app to test Sentry with Open Telemetry."},
                      {"version", "0.0.1"}}));
  // Compares vectors, so the order of the paths counts too, and the two documentation routes
  // fetched above must not be listed.
  EXPECT_EQ(document.get("paths").as_map().keys(),
            (std::vector<std::string>{"/", "/langgraph-hello-world", "/test-telemetry", "/raise-error"}));
  const rt::Value langgraph = document.get("paths").get("/langgraph-hello-world").get("get");
  EXPECT_EQ(langgraph.get("tags"), rt::Value::list({"LangGraph"}));
  EXPECT_EQ(langgraph.get("summary"), rt::Value("Langgraph Hello World"));
  // The id joins handler name, path and method, with other characters turned into underscores:
  // langgraph_hello_world, /langgraph-hello-world, get. For "/" the same rule gives "index" + "_"
  // + "_get", hence the double underscore below.
  EXPECT_EQ(langgraph.get("operationId"), rt::Value("langgraph_hello_world_langgraph_hello_world_get"));
  EXPECT_EQ(document.get("paths").get("/").get("get").get("operationId"), rt::Value("index__get"));

  EXPECT_EQ(got[1].status, 200);
  EXPECT_EQ(got[1].headers.get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(got[1].body.find("<title>Tarvo SDK - Sentry with Open Telemetry - ReDoc</title>"),
            std::string::npos);
  EXPECT_NE(got[1].body.find(R"(<redoc spec-url="/openapi.json"></redoc>)"), std::string::npos);
}

TEST(hello_world_sentry, ServesOnlyRegularFilesInsideItsStaticDirectory) {
  ornil::testing::TempDir dir;
  dir.write("static/site.css", "body{}");
  // Makes "sub" a real directory, which two cases need: the request for the directory itself, and
  // the encoded path that climbs from it, static/sub/../../secret.txt, to the file outside.
  dir.write("static/sub/.keep", "");
  dir.write("secret.txt", "outside");
  // A relative link target is resolved from the link's own directory, so static/out.txt leads to
  // static/../secret.txt, which exists. Its 404 is therefore a refusal and not a dangling link.
  fs::create_symlink("../secret.txt", dir.path() / "static/out.txt");
  ServerThread<FakeModelServer> fake;
  // The doubled slash leaves "/etc/passwd" after the prefix, and joining an absolute path to a
  // std::filesystem::path drops the base directory.
  const std::vector<std::string> refused = {
      "/static/../secret.txt", "/static/%2e%2e/secret.txt", "/static/sub/%2E%2E/%2e%2e/secret.txt",
      "/static//etc/passwd",   "/static/out.txt",           "/static/sub"};
  // The allowed file goes first, so refused[i] is answered by got[i + 1]. Its 200 also shows that
  // the directory is in use, without which the 404s would prove little.
  std::vector<std::string> paths = {"/static/site.css"};
  paths.insert(paths.end(), refused.begin(), refused.end());
  const std::vector<rt::HttpResponse> got = fetch(app_on(*fake, dir.path() / "static"), paths);
  EXPECT_EQ(got[0].status, 200);
  EXPECT_EQ(got[0].body, "body{}");
  for (std::size_t i = 0; i < refused.size(); ++i) {
    EXPECT_EQ(got[i + 1].status, 404) << refused[i];
    EXPECT_EQ(got[i + 1].body.find("outside"), std::string::npos) << refused[i];
  }

  const std::vector<rt::HttpResponse> without =
      fetch(app_on(*fake, dir.path() / "none"), {"/static/site.css"});
  EXPECT_EQ(without[0].status, 404) << "no directory, nothing served";
}

}  // namespace
