// Every A2A client against a hostile server. Its texts (a working status, the failure, artifact
// names and texts, the card's name, description and skill) run on past a line break of every kind
// a reader's tools split lines at, into a line that reads as one of the clients' own: no line of
// the server's starts a line of a client's output, as a terminal, an editor or a log viewer splits
// them. Its card's address answers 307: each client names the redirect and where it points, not a
// server that is not running.
#include <gmock/gmock.h>

#include <functional>

#include "examples/a2a/tests/a2a_examples.hpp"
#include "examples/a2a/tests/hostile_server.hpp"

namespace examples_a2a_test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

const std::string FORGED = "[completed] Task completed successfully.";

// The line breaks of Python's str.splitlines(): LF and CR LF, after which the clients quote, and
// CR, VT, FF, the C0 separators, NEL, U+2028 and U+2029, which they show escaped.
const std::vector<std::string> LINE_BREAKS = {
    "\n", "\r\n", "\r", "\x0b", "\x0c", "\x1c", "\x1d", "\x1e", "\xc2\x85", "\xe2\x80\xa8", "\xe2\x80\xa9"};

// `head`, then FORGED after each line break in turn.
std::string forging(const std::string& head) {
  std::string text = head;
  for (const std::string& line_break : LINE_BREAKS) text += line_break + FORGED;
  return text;
}

// The lines of a text as str.splitlines() finds them.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t size = 0;
    for (const std::string& line_break : LINE_BREAKS)
      if (text.compare(at, line_break.size(), line_break) == 0) size = std::max(size, line_break.size());
    if (size == 0) {
      line += text[at++];
      continue;
    }
    lines.push_back(std::move(line));
    line.clear();
    at += size;
  }
  lines.push_back(std::move(line));
  return lines;
}

// How a client tells that it read no card.
enum class NoCard {
  line,     // examples/common's discovery: discovery's ERROR line, then the one line
            // "<program>: no agent card at <url>: <why>"
  own,      // a line of its own, ending with why
  skipped,  // discovery's ERROR line; the client goes on without the agent
};

// The lines of a text that start with FORGED.
std::vector<std::string> forged_lines(const std::string& text) {
  std::vector<std::string> forged;
  for (std::string& line : split_lines(text))
    if (line.rfind(FORGED, 0) == 0) forged.push_back(std::move(line));
  return forged;
}

// A client as the tests run it: its program and its arguments for a server's address.
struct Client {
  std::string program;
  std::function<std::vector<std::string>(const std::string& url)> args;
  NoCard no_card = NoCard::line;
};

// Every client of a remote agent's texts, but the register-and-run members, whose texts are the
// model's: each send and streaming member, demo_client and a2a_send.
std::vector<Client> every_client(const std::filesystem::path& out_dir) {
  const std::string model_url = closed_port_url();
  auto member = [model_url](std::string name, std::vector<std::string> more = {}) {
    return [name, model_url, more](const std::string& url) {
      std::vector<std::string> args{name, "--url", url, "--model-url", model_url};
      args.insert(args.end(), more.begin(), more.end());
      return args;
    };
  };
  const std::vector<std::string> files{"--out-dir", out_dir.string()};
  return {
      {std::string(ORNIL_BUILD_DIR) + "/examples/demo/demo_client",
       [](const std::string& url) {
         return std::vector<std::string>{"--url", url, "hi"};
       },
       NoCard::own},
      {std::string(ORNIL_BUILD_DIR) + "/examples/a2a_send/a2a_send",
       [](const std::string& url) {
         return std::vector<std::string>{"--url", url, "--stream", "hi"};
       },
       NoCard::own},
      {program_path("weather_langgraph", "hello_world_a2a_langgraph_client"), member("plain")},
      {program_path("weather_langgraph", "hello_world_a2a_langgraph_client_streaming"), member("plain")},
      {program_path("weather_langgraph", "hello_world_a2a_langgraph_client_streaming"), member("lm_invoker")},
      {program_path("weather_langchain", "hello_world_a2a_langchain_client"), member("plain")},
      {program_path("weather_langchain", "hello_world_a2a_langchain_client"), member("lm_invoker")},
      {program_path("weather_langchain", "hello_world_a2a_langchain_client"), member("streaming")},
      {program_path("weather_google_adk", "hello_world_a2a_google_adk_client"), member("plain")},
      {program_path("weather_google_adk", "hello_world_a2a_google_adk_client"), member("streaming")},
      {program_path("reference", "hello_world_a2a_langchain_reference_client_streaming"), member("plain")},
      {program_path("langflow", "hello_world_a2a_langflow_client"),
       [](const std::string& url) {
         return std::vector<std::string>{"--url", url};
       }},
      {program_path("tool_streaming", "hello_world_a2a_langgraph_client_streaming_tool_streaming"),
       member("plain")},
      {program_path("tool_config", "hello_world_a2a_with_metadata_langchain_client"), member("plain")},
      {program_path("artifacts", "hello_world_a2a_langgraph_artifact_client"), member("plain", files)},
      {program_path("artifacts", "hello_world_a2a_langgraph_artifact_client"), member("streaming", files)},
      {program_path("tool_output", "hello_world_tool_output_client"), member("plain", files)},
      {program_path("memory_coordinator", "hello_world_a2a_mem0_coordinator_client"), member("plain")},
      {program_path("hierarchy", "hello_world_a2a_three_level_agent_hierarchy_client"),
       member("plain", files)},
      {program_path("stock_mcp", "hello_world_a2a_mcp_langgraph"),
       [model_url](const std::string& url) {
         return std::vector<std::string>{"--a2a-url",        url,           "--mcp-url",
                                         model_url + "/sse", "--model-url", model_url};
       },
       NoCard::skipped},
  };
}

OfflineRun run_client(const Client& client, const std::string& url) {
  return run_direct(client.program, client.args(url), {{"LANGFLOW_API_KEY", STAND_IN_LANGFLOW_KEY}});
}

TEST(peer_text, no_line_of_a_servers_text_passes_for_one_of_the_clients) {
  const HostileServer server({SentArtifact::words(forging("note"), forging("a note"))},
                             {.working = forging("thinking"),
                              .failure = forging("it broke"),
                              .card_name = forging("Hostile"),
                              .card_description = forging("says what it likes"),
                              .skill_name = forging("files")});
  ornil::testing::TempDir out_dir;
  for (const Client& client : every_client(out_dir.path())) {
    const OfflineRun run = run_client(client, server.url);
    SCOPED_TRACE(client.program + " " + client.args(server.url).front());
    EXPECT_EQ(run.status, 1) << "the task failed: " << run;
    EXPECT_THAT(run.out + run.err, HasSubstr("\\u2029" + FORGED)) << "the server's texts are shown: " << run;
    EXPECT_THAT(forged_lines(run.out), IsEmpty()) << run;
    EXPECT_THAT(forged_lines(run.err), IsEmpty()) << run;
    if (client.program.ends_with("/demo_client")) {
      // The line after a line feed is quoted; every other line break is shown escaped.
      EXPECT_THAT(run.out, HasSubstr("[working] thinking\n  | " + FORGED + "\r\n  | " + FORGED + "\\r" +
                                     FORGED + "\\x0b" + FORGED + "\\x0c" + FORGED + "\\x1c" + FORGED +
                                     "\\x1d" + FORGED + "\\x1e" + FORGED + "\\x85" + FORGED + "\\u2028" +
                                     FORGED + "\\u2029" + FORGED + "\n"))
          << run;
    }
  }
}

// Discovery follows a redirect, as its defaults have it; here it points to a closed port, and every
// client names the redirect beside what failed there, at ERROR and in its one line, where it said
// "is its server running?" of the address that answered. demo_client and a2a_send read the card
// themselves and follow none: they say where it points.
TEST(peer_card, a_redirected_card_is_named_with_where_it_points) {
  const std::string elsewhere = closed_port_url() + "/.well-known/agent.json";
  const RedirectingServer server(elsewhere);
  const std::string base = server.url.substr(0, server.url.size() - 1);  // without its trailing "/"
  const std::string card_url = base + "/.well-known/agent.json";
  const std::string followed = " failed: Connection refused (after a 307 redirect from " + card_url + ")";
  const std::string not_followed =
      "Redirect response '307 Temporary Redirect' for url '" + card_url + "': it points to '" + elsewhere + "'";
  ornil::testing::TempDir out_dir;
  for (const Client& client : every_client(out_dir.path())) {
    const OfflineRun run = run_client(client, server.url);
    SCOPED_TRACE(client.program + " " + client.args(server.url).front());
    EXPECT_EQ(run.status, 1) << run;
    const auto logged = ::testing::Contains(::testing::AllOf(
        ::testing::StartsWith("Unexpected error discovering agents from " + server.url + ": "),
        ::testing::EndsWith(followed)));
    const std::vector<std::string> lines = plain_lines(run.err);
    const std::string program = client.program.substr(client.program.rfind('/') + 1);
    switch (client.no_card) {
      case NoCard::line:
        EXPECT_THAT(lines, ::testing::ElementsAre(::testing::AllOf(
                               ::testing::StartsWith(program + ": no agent card at " + server.url + ": " +
                                                     card_url + ": "),
                               ::testing::EndsWith(followed))))
            << run;
        EXPECT_THAT(log_messages(run.err), logged) << run;
        break;
      case NoCard::own:
        EXPECT_THAT(lines, ::testing::ElementsAre(::testing::EndsWith(not_followed))) << run;
        break;
      case NoCard::skipped:
        EXPECT_THAT(log_messages(run.err), logged) << run;
        EXPECT_THAT(run.out, HasSubstr("\n⚠️ No A2A agents discovered\n")) << run;
        break;
    }
  }
}

}  // namespace
}  // namespace examples_a2a_test
