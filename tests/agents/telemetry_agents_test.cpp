// setup_telemetry on a served application, end to end: a graph agent answering from the fake model
// server inside the application's requests, reported to the fake ingest. Each request is one
// transaction, the agent's run a span in it, and a request that fails an error event.
#include <gtest/gtest.h>

#include "ornil_agents/agent/class_members.hpp"
#include "ornil_agents/sentry/sentry.hpp"
#include "platform/connectors/error_reporting.hpp"
#include "runtime/async/run.hpp"
#include "runtime/http/application.hpp"
#include "tests/agents/graph_agent_fixture.hpp"
#include "tests/fakes/fake_error_ingest.hpp"
#include "tests/support/serve_for.hpp"

namespace {

using namespace graph_agent_test;
using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace sentry = ornil_agents::sentry;
using ornil::fakes::IngestedItem;
using ornil::fakes::ScriptedReply;

// Each test makes its agent, scripts the model's replies, builds the application, sets telemetry
// up on it, serves the requests and only then collects through received(). The order matters:
// telemetry is set up on the application before serve() reads its routes.
class TelemetryExportAgents : public GraphAgentFixture {
 protected:
  // Other suites register classes of their own under the library's names: the library's are put back.
  TelemetryExportAgents() {
    // gtest builds a new fixture for each test, so this runs before every test body makes its
    // agent.
    for (sentry::ClassInfo& info : ornil_agents::agent::library_agent_classes())
      sentry::register_class(std::move(info));
  }
  // The body of a derived destructor runs before its members are destroyed, so `ingest` still
  // exists while telemetry shuts down. It also lets the next test set telemetry up afresh with
  // other settings.
  ~TelemetryExportAgents() override { tarvo_core::shutdown_telemetry(1.0); }

  // Only use_opentelemetry varies between the tests. The version and build numbers come back in
  // the reported release: "1.0.0" and "3" end it as "1.0.0+3".
  sentry::TelemetrySettings settings(bool tracing) const {
    sentry::TelemetrySettings s;
    s.sentry_dsn = ingest->dsn();
    s.sentry_environment = "test";
    s.version_number = "1.0.0";
    s.build_number = "3";
    s.use_opentelemetry = tracing;
    return s;
  }

  // The application: one route runs the agent, one streams it, one fails.
  std::shared_ptr<rt::HttpApplication> application(std::shared_ptr<TestGraphAgent> agent) const {
    auto app = std::make_shared<rt::HttpApplication>();
    // The handler holds its own shared_ptr, so the agent lives as long as the route does.
    app->add("GET", "/run", [agent](const rt::HttpServerRequest&) -> asio::awaitable<rt::HttpResponse> {
      rt::Map result = co_await agent->arun("What is 2 + 3?", {});
      co_return rt::HttpResponse{200, "", {}, result.get("output").as_text()};
    });
    app->add("GET", "/stream", [agent](const rt::HttpServerRequest&) -> asio::awaitable<rt::HttpResponse> {
      std::string text;
      auto items = agent->arun_stream("Stream it", {});
      // An empty item ends the stream; items that are not text are passed over, so the body is the
      // text pieces joined in order.
      while (auto item = co_await items.next())
        if (item->is_text()) text += item->as_text();
      co_return rt::HttpResponse{200, "", {}, text};
    });
    app->add("GET", "/raise-error", [](const rt::HttpServerRequest&) -> asio::awaitable<rt::HttpResponse> {
      throw rt::RuntimeError("This is a test error for Sentry!");
      // Never reached, but a co_return makes the lambda a coroutine: the throw then surfaces when
      // the handler's awaitable is awaited, not when the handler is called.
      co_return rt::HttpResponse{};
    });
    return app;
  }

  // The statuses of GET requests of these paths, the application served on loopback.
  static std::vector<int> serve(const std::shared_ptr<rt::HttpApplication>& app,
                                std::vector<std::string> paths) {
    std::vector<rt::HttpRequest> requests;
    for (std::string& path : paths) requests.emplace_back("GET", std::move(path));
    std::vector<int> statuses;
    for (const rt::HttpResponse& response :
         rt::run(ornil::testing::serve_for(app->routes(), std::move(requests))))
      statuses.push_back(response.status);
    return statuses;
  }

  // Flushes first, then waits up to 5 seconds for `count` items. It returns whatever the ingest
  // holds, so callers check the size themselves. EXPECT is used because gtest's ASSERT macros
  // cannot return from a function with a value.
  std::vector<IngestedItem> received(std::size_t count) {
    EXPECT_TRUE(tarvo_core::flush_telemetry(5.0));
    EXPECT_TRUE(ingest->wait_for(count, 5s)) << ingest->items().size();
    return ingest->items();
  }

  ornil::fakes::ServerThread<ornil::fakes::FakeErrorIngest> ingest;
};

std::vector<std::string> span_names(const IngestedItem& transaction) {
  std::vector<std::string> names;
  for (const rt::Value& span : transaction.payload.get("spans").as_list())
    names.push_back(span.get("description").as_text());
  return names;
}

TEST_F(TelemetryExportAgents, EachRequestIsATransactionAndTheAgentsRunsAreItsSpans) {
  auto agent = make_agent<TestGraphAgent>(on_fake_model(named("traced")));
  // One reply for each route that runs the agent, in request order; /raise-error throws without
  // reaching the model.
  fake->push(ScriptedReply::text("5"));
  fake->push(ScriptedReply::text("streamed answer"));
  auto app = application(agent);
  sentry::setup_telemetry(rt::ObjectPtr(app), settings(true));
  EXPECT_EQ(serve(app, {"/run", "/stream", "/raise-error"}), (std::vector<int>{200, 200, 500}));

  // Three transactions, one per request, plus one error event from /raise-error make four.
  const std::vector<IngestedItem> items = received(4);
  std::vector<IngestedItem> transactions, events;
  // Whatever is not a transaction lands in `events`, so an item of an unexpected type would break
  // the count of one below.
  for (const IngestedItem& item : items) (item.type == "transaction" ? transactions : events).push_back(item);
  ASSERT_EQ(transactions.size(), 3u);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(transactions[0].payload.get("transaction"), rt::Value("GET /run"));
  // The plain run must give exactly this one span, while the streamed run is only required to
  // contain its own.
  EXPECT_EQ(span_names(transactions[0]), std::vector<std::string>{"BaseLangGraphAgent.arun"});
  const std::vector<std::string> streamed = span_names(transactions[1]);
  EXPECT_NE(std::find(streamed.begin(), streamed.end(), "BaseLangGraphAgent.arun_stream"), streamed.end());
  EXPECT_EQ(transactions[0].payload.get("release"), rt::Value("None@1.0.0+3"));
  EXPECT_EQ(transactions[0].payload.get("environment"), rt::Value("test"));
  EXPECT_EQ(events[0].payload.get("exception").get("values").as_list().back().get("value"),
            rt::Value("This is a test error for Sentry!"));
}

TEST_F(TelemetryExportAgents, SentryOnlyReportsTheFailingRequestAndNoTransactions) {
  auto agent = make_agent<TestGraphAgent>(on_fake_model(named("untraced")));
  fake->push(ScriptedReply::text("5"));
  auto app = application(agent);
  sentry::setup_telemetry(rt::ObjectPtr(app), settings(false));
  serve(app, {"/run", "/raise-error"});
  const std::vector<IngestedItem> items = received(1);
  // Even the successful /run must report nothing, so the one item can only come from /raise-error.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].type, "event");
}

}  // namespace
