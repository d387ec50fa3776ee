// The hello-world A2A programs run as a reader runs them: a pair through examples/run_offline
// (offline_run.hpp of the local examples), or a program of this build started directly, pointed at
// stand-ins of the test's own.
//
//   OfflineRun run = run_pair({"hello_world_a2a_langgraph_client_streaming"});
//   Served server(program_path("weather_langgraph", "hello_world_a2a_langgraph_server"),
//                 {"--host", "127.0.0.1", "--port", "0", "--model-url", model.url});
//   EXPECT_THAT(log_messages(run.err), Contains("Processing Query: What is the weather in Jakarta?"));
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "examples/local/tests/offline_run.hpp"
#include "tests/support/closed_port.hpp"
#include "runtime/value/json.hpp"

namespace examples_a2a_test {

using examples_local_test::Env;
using examples_local_test::OfflineRun;

// The line a weather client logs for its question, and the answer the weather members give.
inline const std::string JAKARTA_QUERY_LINE = "Processing Query: What is the weather in Jakarta?";
inline const std::string JAKARTA_ANSWER = "The weather in Jakarta is 32°C, Partly cloudy with high humidity.";

// Unset for every run: a reader's choice of server and a Langflow key would change what runs.
inline Env reader_env(Env env = {}) {
  env.insert(env.begin(), {{"ORNIL_A2A_SERVER", std::nullopt}, {"LANGFLOW_API_KEY", std::nullopt}});
  return env;
}

// examples/run_offline with these arguments, from a scratch folder (or `cwd` when given).
inline OfflineRun run_pair(std::vector<std::string> args, Env env = {},
                           const std::filesystem::path& cwd = {}) {
  return examples_local_test::run_offline(std::move(args), reader_env(std::move(env)), cwd);
}

// A program of this build run directly, from a scratch folder.
inline OfflineRun run_direct(const std::string& program, std::vector<std::string> args, Env env = {}) {
  return examples_local_test::run_program(program, std::move(args), reader_env(std::move(env)));
}

// The build's program of a folder of examples/a2a.
inline std::string program_path(const std::string& folder, const std::string& program) {
  return std::string(ORNIL_BUILD_DIR) + "/examples/a2a/" + folder + "/" + program;
}
inline std::string fake_path(const std::string& program) {
  return std::string(ORNIL_BUILD_DIR) + "/tests/fakes/" + program;
}
inline std::string script_path(const std::string& folder) {
  return std::string(ORNIL_SOURCE_DIR) + "/examples/a2a/" + folder + "/model_script.json";
}

// The messages of the JSON log lines of a standard error text, in order; other lines are left out.
inline std::vector<std::string> log_messages(const std::string& err) {
  std::vector<std::string> messages;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line.front() != '{') continue;
    const ornil::rt::Value record = ornil::rt::parse_json(line);
    messages.push_back(record.as_map().get("message").str());
  }
  return messages;
}

// The lines of a text that are not JSON log lines.
inline std::vector<std::string> plain_lines(const std::string& err) {
  std::vector<std::string> kept;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line.front() != '{') kept.push_back(line);
  return kept;
}

// The whole content of a file, byte for byte.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A program that says "listening on URL" once it serves, started with its standard error in a
// file; stopped with SIGTERM when destroyed.
class Served {
 public:
  // In a scratch folder, or in `cwd` when given.
  Served(const std::string& program, std::vector<std::string> args, Env env = {},
         const std::filesystem::path& cwd = {}) {
    err_file_ = (logs_.path() / "stderr").string();
    ornil::testing::ChildOptions options;
    options.cwd = cwd.empty() ? scratch_.path().string() : cwd.string();
    options.stderr_file = err_file_;
    options.env = reader_env(std::move(env));
    child_ = std::make_unique<ornil::testing::ChildProcess>(program, std::move(args), options);
    for (int i = 0; i < 100 && url.empty(); ++i) {
      const std::string line = child_->read_line_within(std::chrono::seconds(30));
      if (line.empty()) break;
      if (line.rfind("listening on ", 0) == 0) url = line.substr(13);
      while (!url.empty() && (url.back() == '\n' || url.back() == '\r')) url.pop_back();
    }
  }
  // What the program wrote on standard error so far.
  std::string err() const {
    std::ifstream in(err_file_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  ornil::testing::ChildProcess& child() { return *child_; }

  std::string url;  // empty: it did not start

 private:
  ornil::testing::TempDir scratch_;
  ornil::testing::TempDir logs_;
  std::string err_file_;
  std::unique_ptr<ornil::testing::ChildProcess> child_;
};

// The scripted model server on a folder's script, in the format of the folder's models (Google's
// for the agent kit's); `url` its base URL.
inline std::unique_ptr<Served> model_server(const std::string& folder) {
  const bool kit = folder == "weather_google_adk";
  return std::make_unique<Served>(fake_path(kit ? "fake_google_server" : "fake_model_server"),
                                  std::vector<std::string>{"--port", "0", "--script", script_path(folder)});
}

// The options and environment a program of a folder runs offline with when its stand-ins are not
// needed (a model at a closed port, a stand-in Langflow key); the Langflow programs build no model.
inline std::vector<std::string> offline_args(const std::string& folder, const std::string& model_url) {
  if (folder == "langflow") return {};
  return {"--model-url", model_url};
}
inline const char* const STAND_IN_LANGFLOW_KEY = "offline-langflow-key";

using ornil::testing::closed_port_url;

// A client run against a closed port, and what it gives (expect_no_server).
struct ClientCase {
  std::string folder;
  std::string program;
  std::string member;
  int status;
  std::string out;                  // standard output, whole; each "{url}" stands for the address
  std::vector<std::string> logged;  // the program's own log lines
  bool no_card_line;                // the one line naming the address
};

// Runs the client at a closed port (with a scripted model when it builds one) and checks its
// status, its whole output, discovery's line on the failure, then its own lines.
inline void expect_no_server(const ClientCase& client) {
  SCOPED_TRACE(client.program + " " + client.member);
  const std::string url = closed_port_url();
  std::vector<std::string> args{client.member, "--url", url};
  std::unique_ptr<Served> model;  // for a client that builds a model
  if (!offline_args(client.folder, "").empty()) {
    model = model_server(client.folder);
    ASSERT_FALSE(model->url.empty()) << model->err();
    for (std::string& arg : offline_args(client.folder, model->url)) args.push_back(std::move(arg));
  }
  const OfflineRun run = run_direct(program_path(client.folder, client.program), std::move(args),
                                    {{"LANGFLOW_API_KEY", STAND_IN_LANGFLOW_KEY}});
  EXPECT_EQ(run.status, client.status) << run;
  std::string out = client.out;
  for (std::size_t at = out.find("{url}"); at != std::string::npos; at = out.find("{url}", at + url.size()))
    out.replace(at, 5, url);
  EXPECT_EQ(run.out, out) << run;
  // Discovery's own line on the failure, at ERROR, then the program's lines.
  std::vector<std::string> logged = log_messages(run.err);
  ASSERT_FALSE(logged.empty()) << run;
  EXPECT_THAT(logged.front(),
              ::testing::StartsWith("Unexpected error discovering agents from " + url + ": "));
  logged.erase(logged.begin());
  EXPECT_EQ(logged, client.logged) << run;
  if (client.no_card_line) {
    EXPECT_THAT(plain_lines(run.err), ::testing::ElementsAre(client.program + ": no agent card at " + url +
                                                             ": is its server running?"))
        << run;
  } else {
    EXPECT_THAT(plain_lines(run.err), ::testing::IsEmpty()) << run;
  }
}

// A tool-output client's run: the chart tool called with the generator's stored output, the chart
// saved as a PNG in `cwd`, the answer's record the last (the closing status yields none) and the
// output ending in two line breaks.
inline void expect_chart_run(const OfflineRun& run, const std::filesystem::path& cwd) {
  EXPECT_THAT(run.out, ::testing::HasSubstr("'name': 'data_visualizer', 'args': {'data_source': "
                                            "'$tool_output.call_generate'"))
      << run;
  const std::size_t answer = run.out.find("I generated 100 months of sales data and drew it as a bar chart.");
  ASSERT_NE(answer, std::string::npos) << run;
  std::size_t blocks_after = 0;
  for (std::size_t at = run.out.find("\nMetadata: ", answer); at != std::string::npos;
       at = run.out.find("\nMetadata: ", at + 1))
    ++blocks_after;
  EXPECT_EQ(blocks_after, 1U) << "the answer's own metadata only: " << run;
  const std::string saved = "\nSaved: ./monthly_sales_bar.png\n";
  EXPECT_THAT(run.out, ::testing::HasSubstr(saved)) << run;
  EXPECT_EQ(run.out.find(saved), run.out.rfind(saved)) << "one file, named once: " << run;
  EXPECT_THAT(run.out, ::testing::EndsWith("\n\n\n")) << run;
  std::ifstream png(cwd / "monthly_sales_bar.png", std::ios::binary);
  std::string signature(8, '\0');
  png.read(signature.data(), 8);
  EXPECT_EQ(signature, std::string("\x89PNG\r\n\x1a\n", 8));
}

}  // namespace examples_a2a_test
