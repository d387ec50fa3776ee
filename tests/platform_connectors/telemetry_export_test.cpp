// Error reports and traces sent to the fake ingest (tests/fakes) in the error-reporting service's
// envelope format: captured errors, the requests of an instrumented application on a real loopback
// server, what send_default_pii lets through, and a service that is down, slow or refusing.
#include <gtest/gtest.h>

#include "platform/connectors/dsn.hpp"
#include "platform/connectors/error_reporting.hpp"
#include "platform/connectors/functions_instrumentor.hpp"
#include "platform/connectors/request_telemetry.hpp"
#include "platform/connectors/telemetry.hpp"
#include "platform/connectors/tracing.hpp"
#include "runtime/async/run.hpp"
#include "runtime/http/application.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"
#include "tests/fakes/fake_error_ingest.hpp"
#include "tests/fakes/server_thread.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/serve_for.hpp"

namespace {

namespace rt = ornil::rt;
namespace asio = boost::asio;
using namespace std::chrono_literals;
using ornil::fakes::FakeErrorIngest;
using ornil::fakes::IngestedItem;
using ornil::fakes::ServerThread;

tarvo_core::TelemetryConfig config(std::string dsn, bool tracing, bool send_default_pii = false) {
  tarvo_core::SentryConfig sentry{.dsn = std::move(dsn),
                                  .traces_sampler = [](const rt::List&) { return 1.0; },
                                  .environment = "staging",
                                  .release = "demo@1.0.0+7",
                                  .send_default_pii = send_default_pii,
                                  .open_telemetry_config = std::nullopt};
  if (tracing)
    sentry.open_telemetry_config =
        tarvo_core::OpenTelemetryConfig{.use_langchain = true, .fastapi_config = std::nullopt};
  return {.sentry_config = std::move(sentry)};
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

class TelemetryExportTest : public ::testing::Test {
 protected:
  ~TelemetryExportTest() override { tarvo_core::shutdown_telemetry(1.0); }
  std::vector<IngestedItem> received(std::size_t count) {
    EXPECT_TRUE(tarvo_core::flush_telemetry(5.0));
    EXPECT_TRUE(ingest->wait_for(count, 5s)) << ingest->items().size() << " items";
    return ingest->items();
  }
  ServerThread<FakeErrorIngest> ingest;
};

TEST_F(TelemetryExportTest, ACapturedErrorIsAnEventAtTheDsnsProjectWithTheKeyInTheAuthHeaderOnly) {
  tarvo_core::init_telemetry(config(ingest->dsn(), false));
  const auto cause = std::make_exception_ptr(rt::ValueError("the cause"));
  const auto error = std::make_exception_ptr(rt::RuntimeError("It failed", cause));
  const std::optional<std::string> id = tarvo_core::capture_exception(error);
  ASSERT_TRUE(id);
  const std::vector<IngestedItem> items = received(1);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].type, "event");
  const rt::Value& event = items[0].payload;
  EXPECT_EQ(event.get("event_id"), rt::Value(*id));
  EXPECT_EQ(event.get("level"), rt::Value("error"));
  EXPECT_EQ(event.get("environment"), rt::Value("staging"));
  EXPECT_EQ(event.get("release"), rt::Value("demo@1.0.0+7"));
  const rt::Value values = event.get("exception").get("values");
  ASSERT_TRUE(values.is_list());
  ASSERT_EQ(values.as_list().size(), 2u);
  EXPECT_EQ(values.as_list()[0].get("type"), rt::Value("ValueError"));
  EXPECT_EQ(values.as_list()[1].get("type"), rt::Value("RuntimeError"));
  EXPECT_EQ(values.as_list()[1].get("value"), rt::Value("It failed"));
  EXPECT_FALSE(event.contains("request"));

  const auto request = ingest->requests().at(0);
  EXPECT_EQ(request.target, "/api/1/envelope/");
  EXPECT_EQ(request.headers.get("Content-Type"), "application/x-sentry-envelope");
  EXPECT_TRUE(contains(request.headers.get("X-Sentry-Auth").value_or(""), "sentry_key=public"));
  EXPECT_FALSE(contains(request.raw_body, "public@"));
  EXPECT_EQ(tarvo_core::telemetry_counts().sent, 1u);
  EXPECT_FALSE(tarvo_core::capture_exception(std::make_exception_ptr(rt::CancelledError())));
}

// The statuses of the requests (their urls paths) to the application, served on loopback.
std::vector<int> serve_application(const std::shared_ptr<rt::HttpApplication>& app,
                                   std::vector<rt::HttpRequest> requests) {
  std::vector<int> statuses;
  for (const rt::HttpResponse& response :
       rt::run(ornil::testing::serve_for(app->routes(), std::move(requests))))
    statuses.push_back(response.status);
  return statuses;
}

// An application with a route that answers, one that fails, and one that runs an instrumented
// operation.
std::shared_ptr<rt::HttpApplication> demo_application(const std::string& operation) {
  auto app = std::make_shared<rt::HttpApplication>();
  app->add("GET", "/ok", [](const rt::HttpServerRequest&) -> asio::awaitable<rt::HttpResponse> {
    co_return rt::HttpResponse{200, "", {}, "fine"};
  });
  app->add("GET", "/raise-error", [](const rt::HttpServerRequest&) -> asio::awaitable<rt::HttpResponse> {
    throw rt::RuntimeError("This is a test error for Sentry!");
    co_return rt::HttpResponse{};
  });
  app->add("GET", "/agent/{name}",
           [operation](const rt::HttpServerRequest&) -> asio::awaitable<rt::HttpResponse> {
             tarvo_core::OperationSpan span(operation);
             tarvo_core::OperationSpan not_instrumented("Probe.not_instrumented");
             co_return rt::HttpResponse{200, "", {}, "ran"};
           });
  return app;
}

std::vector<IngestedItem> of_type(const std::vector<IngestedItem>& items, std::string_view type) {
  std::vector<IngestedItem> out;
  for (const IngestedItem& item : items)
    if (item.type == type) out.push_back(item);
  return out;
}

TEST_F(TelemetryExportTest, WithTracingEachRequestIsOneTransactionAndAFailingOneAlsoAnUnhandledEvent) {
  // The traced operations are process-wide: a class name of its own for each run of this test.
  static int runs = 0;
  const std::string operation = "ExportProbe" + std::to_string(++runs) + ".arun";
  tarvo_core::TARVOFunctionsInstrumentor().instrument({{operation}});
  tarvo_core::init_telemetry(config(ingest->dsn(), true));
  auto app = demo_application(operation);
  ASSERT_TRUE(tarvo_core::instrument_application(rt::ObjectPtr(app)));
  ASSERT_TRUE(tarvo_core::instrument_application(rt::ObjectPtr(app)));  // once, however often asked
  EXPECT_EQ(app->middleware().size(), 1u);
  struct NotAnApplication : rt::Object {
    std::string type_name() const override { return "NotAnApplication"; }
  };
  EXPECT_FALSE(tarvo_core::instrument_application(std::make_shared<NotAnApplication>()));
  const std::vector<int> statuses =
      (serve_application(app, {rt::HttpRequest("GET", "/ok"), rt::HttpRequest("GET", "/raise-error"),
                               rt::HttpRequest("GET", "/agent/x")}));
  EXPECT_EQ(statuses, (std::vector<int>{200, 500, 200}));

  const std::vector<IngestedItem> items = received(4);
  const auto transactions = of_type(items, "transaction");
  const auto events = of_type(items, "event");
  ASSERT_EQ(transactions.size(), 3u);
  ASSERT_EQ(events.size(), 1u);
  struct Expected {
    const char* name;
    const char* status;
    std::size_t spans;
  };
  const Expected expected[] = {
      {"GET /ok", "ok", 0}, {"GET /raise-error", "internal_error", 0}, {"GET /agent/{name}", "ok", 1}};
  for (std::size_t i = 0; i < 3; ++i) {
    const rt::Value& transaction = transactions[i].payload;
    EXPECT_EQ(transaction.get("transaction"), rt::Value(expected[i].name));
    EXPECT_EQ(transaction.get("contexts").get("trace").get("op"), rt::Value("http.server"));
    EXPECT_EQ(transaction.get("contexts").get("trace").get("status"), rt::Value(expected[i].status));
    EXPECT_EQ(transaction.get("spans").as_list().size(), expected[i].spans);
  }
  const rt::Value span = transactions[2].payload.get("spans").as_list().at(0);
  EXPECT_EQ(span.get("description"), rt::Value(operation));
  EXPECT_EQ(span.get("op"), rt::Value("function"));
  EXPECT_EQ(span.get("parent_span_id"), transactions[2].payload.get("contexts").get("trace").get("span_id"));

  const rt::Value& event = events[0].payload;
  const rt::Value error = event.get("exception").get("values").as_list().back();
  EXPECT_EQ(error.get("value"), rt::Value("This is a test error for Sentry!"));
  EXPECT_EQ(error.get("mechanism").get("handled"), rt::Value(false));
  EXPECT_EQ(event.get("transaction"), rt::Value("GET /raise-error"));
  EXPECT_EQ(event.get("contexts").get("trace").get("trace_id"),
            transactions[1].payload.get("contexts").get("trace").get("trace_id"));
  EXPECT_EQ(event.get("request").get("method"), rt::Value("GET"));
  EXPECT_TRUE(contains(event.get("request").get("url").as_text(), "/raise-error"));
}

TEST_F(TelemetryExportTest, WithoutTracingOnlyTheFailingRequestIsReported) {
  tarvo_core::init_telemetry(config(ingest->dsn(), false));
  auto app = demo_application("Probe.untraced");
  tarvo_core::instrument_application(rt::ObjectPtr(app));
  serve_application(app, {rt::HttpRequest("GET", "/ok"), rt::HttpRequest("GET", "/raise-error")});
  const std::vector<IngestedItem> items = received(1);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].type, "event");
  EXPECT_FALSE(items[0].payload.contains("contexts"));
}

TEST_F(TelemetryExportTest, BytesThatAreNotUtf8ReachTheReportAsReplacementsAndNeverChangeTheReply) {
  ornil::testing::LogCapture capture(rt::logging::get_logger("tarvo_core.telemetry"));
  tarvo_core::init_telemetry(config(ingest->dsn(), true, true));
  auto app = demo_application("Probe.bytes");
  tarvo_core::instrument_application(rt::ObjectPtr(app));
  const std::string bad = "\xff";
  const std::vector<int> statuses = serve_application(
      app, {rt::HttpRequest("GET", "/ok", rt::Headers{{"User-Agent", bad}}),
            rt::HttpRequest("GET", "/agent/%ff"),  // a decoded path
            rt::HttpRequest("GET", "/raise-error", rt::Headers{{"Host", "h" + bad}, {"X-Note", bad}})});
  EXPECT_EQ(statuses, (std::vector<int>{200, 200, 500}));
  tarvo_core::capture_exception(std::make_exception_ptr(rt::ValueError("a peer wrote " + bad)));
  const std::vector<IngestedItem> items = received(5);
  const auto transactions = of_type(items, "transaction");
  const auto events = of_type(items, "event");
  ASSERT_EQ(transactions.size(), 3u);
  ASSERT_EQ(events.size(), 2u);
  const std::string replacement = "\xef\xbf\xbd";  // U+FFFD
  EXPECT_EQ(transactions[0].payload.get("request").get("headers").get("User-Agent"), rt::Value(replacement));
  EXPECT_TRUE(contains(transactions[1].payload.get("request").get("url").as_text(), "/agent/" + replacement));
  const rt::Value request = events[0].payload.get("request");
  EXPECT_EQ(events[0].payload.get("exception").get("values").as_list().back().get("value"),
            rt::Value("This is a test error for Sentry!"));
  EXPECT_EQ(request.get("url"), rt::Value("http://h" + replacement + "/raise-error"));
  EXPECT_EQ(request.get("headers").get("X-Note"), rt::Value(replacement));
  EXPECT_EQ(events[1].payload.get("exception").get("values").as_list().back().get("value"),
            rt::Value("a peer wrote " + replacement));
  EXPECT_TRUE(capture.messages(rt::logging::WARNING).empty());

  // A report that cannot be written at all (the configuration's own text is not UTF-8) is one
  // warning, and the reply is the handler's.
  tarvo_core::TelemetryConfig unwritable = config(ingest->dsn(), false);
  unwritable.sentry_config.environment = bad;
  tarvo_core::init_telemetry(unwritable);
  EXPECT_EQ(serve_application(app, {rt::HttpRequest("GET", "/raise-error")}), std::vector<int>{500});
  EXPECT_TRUE(tarvo_core::flush_telemetry(5.0));
  const std::vector<std::string> warnings = capture.messages(rt::logging::WARNING);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(contains(warnings[0], "Error report not written: ")) << warnings[0];
  EXPECT_EQ(ingest->items().size(), items.size());
}

TEST_F(TelemetryExportTest, SendDefaultPiiDecidesWhatOfTheRequestIsSent) {
  struct Case {
    bool pii;
    std::vector<std::string> keys;
  };
  const Case cases[] = {{false, {"method", "url"}},
                        {true, {"method", "url", "query_string", "headers", "data", "env"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pii ? "send_default_pii" : "no personal data");
    tarvo_core::init_telemetry(config(ingest->dsn(), false, c.pii));
    auto app = demo_application("Probe.pii");
    app->add("POST", "/raise-error", [](const rt::HttpServerRequest&) -> asio::awaitable<rt::HttpResponse> {
      throw rt::RuntimeError("failed");
      co_return rt::HttpResponse{};
    });
    tarvo_core::instrument_application(rt::ObjectPtr(app));
    rt::Headers headers{{"Authorization", "Bearer sk-live-0123456789abcdef"},
                        {"Cookie", "session=abc"},
                        {"X-Trace-Note", "visible"},
                        {"Referer", "http://127.0.0.1/form?api_key=r3f3rr3d&tab=2#top"},
                        {"Content-Type", "application/json"}};
    // Credential parameters in any case and percent-encoded, one without a value, among others
    // that stay as written.
    rt::HttpRequest request("POST",
                            "/raise-error?user=ann&token=t0k3n&API%5FKey=k3y&Access_Token=acc3ss&q=a%3Db"
                            "&session_id=s3ss&apikey&page=2",
                            headers, R"({"question": "hi", "key": "sk-abcdefghijklmnopqrstuv"})");
    const std::size_t before = ingest->items().size();
    serve_application(app, {request});
    const std::vector<IngestedItem> items = received(before + 1);
    const rt::Value sent = items.back().payload.get("request");
    std::vector<std::string> keys;
    for (const auto& [key, value] : sent.as_map()) keys.push_back(key);
    EXPECT_EQ(keys, c.keys);
    EXPECT_FALSE(contains(sent.get("url").as_text(), "?")) << sent.repr();
    const std::string text = rt::dump_json(sent);
    EXPECT_FALSE(contains(text, "sk-live-0123456789abcdef")) << text;
    EXPECT_FALSE(contains(text, "session=abc")) << text;
    EXPECT_FALSE(contains(text, "sk-abcdefghijklmnopqrstuv")) << text;
    for (const char* secret : {"t0k3n", "k3y", "acc3ss", "s3ss", "r3f3rr3d"})
      EXPECT_FALSE(contains(text, secret)) << text;
    if (c.pii) {
      EXPECT_EQ(sent.get("headers").get("Authorization"), rt::Value("[Filtered]"));
      EXPECT_EQ(sent.get("headers").get("X-Trace-Note"), rt::Value("visible"));
      EXPECT_EQ(sent.get("query_string"),
                rt::Value("user=ann&token=[Filtered]&API%5FKey=[Filtered]&Access_Token=[Filtered]&q=a%3Db"
                          "&session_id=[Filtered]&apikey&page=2"));
      EXPECT_EQ(sent.get("headers").get("Referer"),
                rt::Value("http://127.0.0.1/form?api_key=[Filtered]&tab=2#top"));
      EXPECT_EQ(sent.get("env").get("REMOTE_ADDR"), rt::Value("127.0.0.1"));
      EXPECT_TRUE(contains(sent.get("data").as_text(), "\"question\": \"hi\""));
    }
  }
}

TEST_F(TelemetryExportTest, ASlowServiceNeverHoldsTheCallerAFullQueueDropsAndCounts) {
  ingest->set_delay(20s);  // the first envelope is in flight for the rest of the test
  tarvo_core::init_telemetry(config(ingest->dsn(), false));
  const auto error = std::make_exception_ptr(rt::RuntimeError("again and again"));
  // Every call returns at once: were any to wait for the service, this would take minutes.
  for (int i = 0; i < 150; ++i) tarvo_core::capture_exception(error);
  const tarvo_core::TelemetryCounts counts = tarvo_core::telemetry_counts();
  EXPECT_GE(counts.dropped, 49u);
  EXPECT_EQ(counts.sent, 0u);
  EXPECT_FALSE(tarvo_core::flush_telemetry(0.2));
  tarvo_core::shutdown_telemetry(0.2);  // within its limit, the send in flight given up
  EXPECT_FALSE(tarvo_core::capture_exception(error));
}

TEST_F(TelemetryExportTest, AFailedSendIsOneWarningWithoutTheKey) {
  ornil::testing::LogCapture capture(rt::logging::get_logger("tarvo_core.telemetry"));
  struct Case {
    const char* label;
    std::string dsn;
    const char* reason;
  };
  const Case cases[] = {
      {"a key the service refuses",
       "http://wrongkey0123@" + ingest->dsn().substr(ingest->dsn().find('@') + 1), "HTTP 401"},
      {"the service down", "http://downkey4567@127.0.0.1:1/1", "127.0.0.1:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    capture.handler().clear();
    tarvo_core::init_telemetry(config(c.dsn, false));
    tarvo_core::capture_exception(std::make_exception_ptr(rt::RuntimeError("lost")));
    EXPECT_TRUE(tarvo_core::flush_telemetry(10.0));
    const std::vector<std::string> warnings = capture.messages(rt::logging::WARNING);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(contains(warnings[0], "Error report not sent to ")) << warnings[0];
    EXPECT_TRUE(contains(warnings[0], c.reason)) << warnings[0];
    const std::string key = c.dsn.substr(7, c.dsn.find('@') - 7);
    EXPECT_FALSE(contains(warnings[0], key)) << warnings[0];
    EXPECT_EQ(tarvo_core::telemetry_counts().failed, 1u);
  }
  EXPECT_TRUE(ingest->items().empty());
}

// The warning of a failed send raises, as a faulty log filter makes it, and ends the worker's drain
// of the queue: that drain is over all the same, so flush does not wait for it for ever and the
// next report goes.
TEST_F(TelemetryExportTest, AWarningThatRaisesEndsItsDrainAndTheNextReportStillGoes) {
  ornil::testing::RaisingLogFilter raising(rt::logging::get_logger("tarvo_core.telemetry"),
                                           "Error report not sent to ");
  ingest->refuse_next(500);
  tarvo_core::init_telemetry(config(ingest->dsn(), false));
  tarvo_core::capture_exception(std::make_exception_ptr(rt::RuntimeError("refused")));
  EXPECT_TRUE(tarvo_core::flush_telemetry(5.0));
  EXPECT_EQ(raising.raised(), 1);
  tarvo_core::capture_exception(std::make_exception_ptr(rt::RuntimeError("taken")));
  const std::vector<IngestedItem> items = received(1);
  ASSERT_EQ(items.size(), 1u);
  const rt::Value values = items[0].payload.get("exception").get("values");
  ASSERT_TRUE(values.is_list());
  EXPECT_EQ(values.as_list().back().get("value"), rt::Value("taken"));
  EXPECT_EQ(tarvo_core::telemetry_counts().sent, 1u);
  EXPECT_EQ(tarvo_core::telemetry_counts().failed, 1u);
}

TEST(TelemetryExportDsn, ItsPrintedFormsHoldNoKeyAndABadOneIsRefusedNamingWhy) {
  const tarvo_core::Dsn dsn = tarvo_core::Dsn::parse("https://k3y:s3cr3t@o7.ingest.example.io:8443/sub/42");
  EXPECT_EQ(dsn.envelope_url(), "https://o7.ingest.example.io:8443/sub/api/42/envelope/");
  EXPECT_EQ(dsn.str(), "https://***@o7.ingest.example.io:8443/sub/42");
  EXPECT_EQ(dsn.project_id(), "42");
  EXPECT_EQ(dsn.auth_header("c/1"),
            "Sentry sentry_version=7, sentry_client=c/1, sentry_key=k3y, sentry_secret=s3cr3t");
  try {
    tarvo_core::Dsn::parse("https://o1.example.io/7");
    ADD_FAILURE() << "parsed";
  } catch (const rt::ValueError& error) {
    EXPECT_STREQ(error.what(), "Invalid Sentry DSN: no public key");
  }
}

}  // namespace
