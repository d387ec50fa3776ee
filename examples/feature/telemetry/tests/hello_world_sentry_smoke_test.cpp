// hello_world_sentry as a reader runs it: through examples/run_offline, the scripted model and the
// error-reporting ingest on loopback, real curl fetching the four routes. What it shows: the four
// replies logged in order (the last 500), and what reached the ingest: the route's error and, with
// tracing, one transaction per request with the agent's run as a span of the LangGraph one.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "examples/feature/telemetry/sentry_app.hpp"
#include "examples/local/tests/offline_run.hpp"
#include "runtime/value/json.hpp"
#include "tests/fakes/fake_error_ingest.hpp"
#include "tests/fakes/server_thread.hpp"

namespace {

namespace rt = ornil::rt;
namespace fs = std::filesystem;
using examples_local_test::ARITHMETIC_ANSWER;
using examples_local_test::ARITHMETIC_QUERY_LINE;
using examples_local_test::Env;
using examples_local_test::last_line;
using examples_local_test::OfflineRun;

const std::string PROGRAM = SENTRY_PROGRAM;
// Compared whole with the route's "output"; the empty line after the query is one of the six.
const std::string SIX_LINES = "--- Agent: LangGraphArithmeticAgent ---\n" + ARITHMETIC_QUERY_LINE +
                              "\n\nRunning arun...\n[arun] Final Response: " + ARITHMETIC_ANSWER +
                              "\n--- End of LangGraph Example ---\n";
const std::string NO_DSN_WARNING = "Warning: SENTRY_DSN not set. Sentry will not be enabled.";

// The telemetry settings of the environment are the test's: none unless a test gives them.
Env telemetry_env(Env more = {}) {
  Env env = {{"SENTRY_DSN", std::nullopt},
             {"USE_OPENTELEMETRY", std::nullopt},
             {"SENTRY_ENVIRONMENT", std::nullopt}};
  // Additions go after the defaults, so a name can occur twice, such as SENTRY_DSN unset and then
  // "not-a-dsn". The tests count on the later entry taking effect.
  for (auto& change : more) env.push_back(std::move(change));
  return env;
}

// The JSON log lines of standard error, in order.
std::vector<rt::Value> log_records(const std::string& err) {
  std::vector<rt::Value> records;
  std::istringstream lines(err);
  // Lines that do not start with '{' are passed over, which lets plain text such as the program's
  // closing error line share the stream with the log.
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line.front() == '{') records.push_back(rt::parse_json(line));
  return records;
}

// The messages logged at exactly this level, in the order they were written; the tests rely on
// that order to match replies and errors to routes.
std::vector<std::string> messages_at(const std::string& err, const std::string& level) {
  std::vector<std::string> messages;
  for (const rt::Value& record : log_records(err))
    if (record.get("level") == rt::Value(level)) messages.push_back(record.get("message").as_text());
  return messages;
}

// One logged reply cut in two: the first line without its line end, and what follows the blank
// line after the headers.
struct Reply {
  std::string status_line;
  std::string body;
};

// The replies the program logged, as curl wrote them.
std::vector<Reply> replies(const std::string& err) {
  std::vector<Reply> out;
  for (const std::string& message : messages_at(err, "INFO")) {
    // rfind with position 0 tests only the start of the message, so INFO lines that are not
    // replies are skipped and do not shift the indexes the tests use.
    if (message.rfind("HTTP/", 0) != 0) continue;
    // In "HTTP/1.1 200 OK\r\nA: b\r\n\r\n{}" the blank line is found at 21, so the body starts at
    // 25 and is "{}". A reply without a blank line gets an empty body.
    const std::size_t head_end = message.find("\r\n\r\n");
    out.push_back({message.substr(0, message.find("\r\n")),
                   head_end == std::string::npos ? "" : message.substr(head_end + 4)});
  }
  return out;
}

// What the ingest stand-in received: its log holds one {"type", "payload"} line per item.
std::vector<rt::Value> ingested(const fs::path& logs) {
  std::vector<rt::Value> items;
  // A log that does not exist reads as no items, so a run that reported nothing shows up as a
  // wrong count in the test, not as an error here.
  std::ifstream in(logs / "fake_error_ingest.log");
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line.front() == '{') items.push_back(rt::parse_json(line));
  return items;
}

// Picks the items of one type and unwraps them: the result holds the payloads alone, in the order
// they arrived.
std::vector<rt::Value> of_type(const std::vector<rt::Value>& items, const std::string& type) {
  std::vector<rt::Value> out;
  for (const rt::Value& item : items)
    if (item.get("type") == rt::Value(type)) out.push_back(item.get("payload"));
  return out;
}

std::vector<std::string> span_names(const rt::Value& transaction) {
  std::vector<std::string> names;
  for (const rt::Value& span : transaction.get("spans").as_list())
    names.push_back(span.get("description").as_text());
  return names;
}

// Runs the demo with the ingest's log kept in the test's own directory, so that `ingested` finds
// only this run's items. Port 0 takes any free port, which keeps runs from colliding on the
// default one.
OfflineRun run_offline_logging_to(const fs::path& logs, Env env) {
  env.emplace_back("ORNIL_FAKES_LOG_DIR", logs.string());
  return examples_local_test::run_offline({"hello_world_sentry", "--port", "0"}, std::move(env));
}

// The test gives no DSN and still expects "telemetry_enabled" to be true: run_offline is what
// points the program at the local ingest.
TEST(hello_world_sentry, ReportsAndTracesEachRequest) {
  ornil::testing::TempDir logs;
  const OfflineRun run = run_offline_logging_to(logs.path(), telemetry_env());
  ASSERT_EQ(run.status, 0) << run;
  EXPECT_EQ(run.out, "") << "the replies are logged, nothing is printed";

  const std::vector<Reply> got = replies(run.err);
  ASSERT_EQ(got.size(), 4u) << run;
  EXPECT_EQ(got[0].status_line, "HTTP/1.1 200 OK");
  // Compared as text, so the order of the keys is checked as well as their values.
  EXPECT_EQ(got[0].body,
            R"({"message":"Application running with Sentry + OpenTelemetry.","telemetry_mode":"Sentry with )"
            R"(OpenTelemetry","environment":"development","telemetry_enabled":true})");
  EXPECT_EQ(got[1].status_line, "HTTP/1.1 200 OK");
  // Parsed first, because the line breaks of the six lines are escaped in the JSON text.
  EXPECT_EQ(rt::parse_json(got[1].body), rt::Value::map({{"output", SIX_LINES}}));
  EXPECT_EQ(got[2].body, R"({"message":"Telemetry test endpoint called.","using_opentelemetry":true,)"
                         R"("check":"Check your Sentry dashboard for traces.","telemetry_enabled":true})");
  EXPECT_EQ(got[3].status_line, "HTTP/1.1 500 Internal Server Error");

  // The log can be read at once: the program flushes its telemetry before it ends, and the run is
  // over by now.
  const std::vector<rt::Value> items = ingested(logs.path());
  const std::vector<rt::Value> events = of_type(items, "event");
  ASSERT_EQ(events.size(), 1u) << run;
  // Sentry lists chained exceptions from the oldest to the newest, so the last entry is the one
  // the handler raised.
  EXPECT_EQ(events[0].get("exception").get("values").as_list().back().get("value"),
            rt::Value("This is a test error for Sentry!"));
  const std::vector<rt::Value> transactions = of_type(items, "transaction");
  std::vector<std::string> names;
  for (const rt::Value& transaction : transactions) names.push_back(transaction.get("transaction").as_text());
  // The order is fixed because each curl run ends before the next one starts. The failing route
  // has its transaction too.
  EXPECT_EQ(names, (std::vector<std::string>{"GET /", "GET /langgraph-hello-world", "GET /test-telemetry",
                                             "GET /raise-error"}));
  // The comparison of names lets the test go on after a mismatch, so the size is asserted before
  // the list is indexed.
  ASSERT_EQ(transactions.size(), 4u);
  EXPECT_EQ(span_names(transactions[1]), std::vector<std::string>{"BaseLangGraphAgent.arun"});
  EXPECT_TRUE(span_names(transactions[0]).empty());
}

// With tracing off, the error of "/raise-error" must still arrive.
TEST(hello_world_sentry, SentryOnlyReportsTheErrorWithoutTransactions) {
  ornil::testing::TempDir logs;
  const OfflineRun run = run_offline_logging_to(logs.path(), telemetry_env({{"USE_OPENTELEMETRY", "False"}}));
  ASSERT_EQ(run.status, 0) << run;
  const std::vector<Reply> got = replies(run.err);
  ASSERT_EQ(got.size(), 4u) << run;
  EXPECT_EQ(got[0].body,
            R"({"message":"Application running with Sentry only (no OpenTelemetry).","telemetry_mode":)"
            R"("Sentry only","environment":"development","telemetry_enabled":true})");
  EXPECT_EQ(rt::parse_json(got[2].body).get("using_opentelemetry"), rt::Value(false));

  const std::vector<rt::Value> items = ingested(logs.path());
  // Counts items of every type, so a single stray transaction would fail the test.
  ASSERT_EQ(items.size(), 1u) << run;
  EXPECT_EQ(items[0].get("type"), rt::Value("event"));
}

// Without a DSN, or with one the set-up refuses, the application is served all the same and says
// that nothing is reported.
TEST(hello_world_sentry, ServesUnreportedWithoutAUsableDsn) {
  struct Case {
    std::string dsn;
    std::string logged;  // the line the library writes
    std::string level;
  };
  // An empty DSN is treated as none and only warned of; a malformed one gets as far as the set-up,
  // which logs the refusal as an error.
  const std::vector<Case> cases = {
      {"", NO_DSN_WARNING, "WARNING"},
      {"not-a-dsn", "Failed to initialize telemetry with OpenTelemetry: Invalid Sentry DSN", "ERROR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("SENTRY_DSN=" + c.dsn);
    const OfflineRun run = examples_local_test::run_offline(
        {"hello_world_sentry", "--port", "0"},
        telemetry_env({{"SENTRY_DSN", c.dsn}, {"SENTRY_ENVIRONMENT", "staging"}}));
    EXPECT_EQ(run.status, 0) << run;
    const std::vector<std::string> logged = messages_at(run.err, c.level);
    ASSERT_FALSE(logged.empty()) << run;
    // Only the start of the line is compared, but it has to be the first of its level, ahead of
    // anything logged there while requests are served.
    EXPECT_EQ(logged[0].rfind(c.logged, 0), 0u) << logged[0];
    const std::vector<Reply> got = replies(run.err);
    ASSERT_EQ(got.size(), 4u) << run;
    const rt::Value index = rt::parse_json(got[0].body);
    EXPECT_EQ(index.get("environment"), rt::Value("staging"));
    // USE_OPENTELEMETRY is unset here, which counts as on, so the mode names OpenTelemetry
    // although nothing is reported.
    EXPECT_EQ(index.get("telemetry_mode"), rt::Value("Sentry with OpenTelemetry"));
    EXPECT_EQ(index.get("telemetry_enabled"), rt::Value(false));
    EXPECT_EQ(rt::parse_json(got[2].body).get("telemetry_enabled"), rt::Value(false));
    EXPECT_EQ(got[3].status_line, "HTTP/1.1 500 Internal Server Error");
  }
}

// A probe that fails is its own error line, the others still run, and the program ends with 1.
TEST(hello_world_sentry, AFailedProbeMakesTheRunFail) {
  // Serves as the whole PATH of the first case, so curl cannot be found. It is declared outside
  // the loop because the directory has to last until that run is over.
  ornil::testing::TempDir no_programs;
  struct Case {
    std::string what;
    Env env;
    std::vector<std::string> errors;  // the program's error lines, in order
  };
  // Without curl all four probes fail before a request is sent; the wait for the server still
  // succeeds, as it opens a socket itself. With an unreachable model only the LangGraph route
  // changes, to 500, while the 500 of "/raise-error" is the expected answer and adds no line.
  const std::vector<Case> cases = {
      {"no curl",
       {{"PATH", no_programs.path().string()}},
       {"Error fetching /: curl was not found on PATH ([Errno 2] No such file or directory: 'curl')",
        "Error fetching /langgraph-hello-world: curl was not found on PATH ([Errno 2] No such file or directory: 'curl')",
        "Error fetching /test-telemetry: curl was not found on PATH ([Errno 2] No such file or directory: 'curl')",
        "Error fetching /raise-error: curl was not found on PATH ([Errno 2] No such file or directory: 'curl')"}},
      {"the model does not answer",
       {},
       {"Error fetching /langgraph-hello-world: expected status 200, got 500"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Port 1 on loopback: nothing listens there, so the LangGraph run fails at its first model call.
    const OfflineRun run = examples_local_test::run_program(
        PROGRAM, {"--port", "0", "--model-url", "http://127.0.0.1:1/v1"}, telemetry_env(c.env));
    EXPECT_EQ(run.status, 1) << run;
    std::vector<std::string> errors;
    // Keeps the probes' own lines; whatever else is logged at ERROR, such as a handler's failure,
    // does not enter the comparison.
    for (const std::string& message : messages_at(run.err, "ERROR"))
      if (message.rfind("Error fetching ", 0) == 0) errors.push_back(message);
    EXPECT_EQ(errors, c.errors) << run;
    // The count follows from the case: "4 of 4 routes" without curl, "1 of 4 routes" when the
    // model does not answer.
    EXPECT_EQ(last_line(run.err), "hello_world_sentry: " + std::to_string(c.errors.size()) +
                                      " of 4 routes did not answer as they should");
  }
}

// The ingest serves here merely as something that already listens on a loopback port; it has to
// stay alive until the program has tried to bind.
TEST(hello_world_sentry, APortInUseIsOneLineAndExitTwo) {
  ornil::fakes::ServerThread<ornil::fakes::FakeErrorIngest> taken;
  const std::string url = taken->base_url();
  const std::string port = url.substr(url.rfind(':') + 1);
  const OfflineRun run = examples_local_test::run_program(
      PROGRAM, {"--port", port, "--model-url", "http://127.0.0.1:1/v1"}, telemetry_env());
  // A model without its key also ends with 2; the message checked below tells the two apart.
  EXPECT_EQ(run.status, 2) << run;
  // The first line break must be the last character. Empty output would pass as well, since both
  // sides are then npos, but the next check rejects it.
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run;
  EXPECT_EQ(run.err.rfind("hello_world_sentry: cannot serve on 127.0.0.1:" + port + ": ", 0), 0u) << run;
}

}  // namespace
