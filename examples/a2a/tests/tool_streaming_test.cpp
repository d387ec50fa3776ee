// The tool-streaming pair: the client prints every record whole, the inner agent's time_tool (in
// the agent's day-first format) and weather_tool steps among them; a request that carries its own
// format for the streaming tool gets it, and the next one the day-first format again.
#include <gmock/gmock.h>

#include <regex>

#include "examples/a2a/tests/a2a_examples.hpp"
#include "ornil_agents/utils/a2a_connector.hpp"
#include "platform/a2a/client/a2a_client.hpp"
#include "runtime/async/run.hpp"

namespace examples_a2a_test {
namespace {

namespace rt = ornil::rt;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Compared byte for byte inside a quoted JSON value, so the scripted answer and this text have to
// change together, degree sign included.
const std::string TIME_WEATHER_ANSWER =
    "The time is as time_tool gave it, and the weather in Jakarta is 32°C, Partly cloudy with high humidity.";

TEST(hello_world_a2a_langgraph_client_streaming_tool_streaming, plain) {
  const OfflineRun run = run_pair({"hello_world_a2a_langgraph_client_streaming_tool_streaming"});
  EXPECT_EQ(run.status, 0) << run;
  // The prefix runs up to the first record's opening brace on a line of its own, so it also pins
  // that records start as indented JSON directly after the rule.
  EXPECT_THAT(run.out,
              StartsWith("🚀 Starting Time & Weather Agent Client Demo\n" + std::string(60, '=') +
                         "\n🔍 Discovering available time & weather agents...\n"
                         "✅ Found 1 time & weather agent(s)\n"
                         "   1. TimeWeatherAgentLangGraph: A time and weather agent that can provide current "
                         "time information and weather data for specific cities\n"
                         "      Skills: Time Information, Weather Information, Time and Weather Combined\n"
                         "📝 Task: what time is it and what is the weather in jakarta?\n" +
                         std::string(40, '-') + "\n{\n"))
      << run;
  // The inner agent's steps, as the published agent's: the time day first, then Jakarta's weather.
  EXPECT_THAT(run.out, ContainsRegex("\"agent_name\": \"internal_time_weather_agent\""));
  // Only the digit layout is checked, because the clock differs from run to run: 31-12-2030
  // 23:59:59 would match.
  EXPECT_THAT(run.out, ContainsRegex("\"output\": \"[0-9]{2}-[0-9]{2}-[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\""))
      << run;
  EXPECT_THAT(run.out, HasSubstr("\"output\": \"32°C, Partly cloudy with high humidity\""));
  EXPECT_THAT(run.out, HasSubstr("\"content\": \"" + TIME_WEATHER_ANSWER + "\""));
  EXPECT_THAT(run.out, ::testing::EndsWith("\n\n" + std::string(60, '=') +
                                           "\n\n🎉 Time & Weather agent task finished!\n"));
}

// The time_tool output of a stream's records; empty when none.
std::string time_output(const std::vector<rt::Map>& records) {
  for (const rt::Map& record : records) {
    if (record.get("content").str() != "Completed time_tool") continue;
    // Searching the dumped text finds the output at whatever depth the metadata nests it. The text
    // needs a name of its own: the match below holds iterators into it.
    const std::string text = rt::dump_json(record.get("metadata"), {.ensure_ascii = false});
    std::smatch found;
    // The group stops at the next quote, so "output": "2030-12-31" gives 2030-12-31. A record
    // without a match is passed over and the search goes on.
    if (std::regex_search(text, found, std::regex("\"output\": \"([^\"]*)\""))) return found[1];
  }
  return "";
}

// Both parameters are taken by value so that the coroutine's frame owns them across its
// suspensions.
rt::Awaitable<std::vector<rt::Map>> read_records(std::string url, rt::Map kwargs) {
  ornil::a2a::AgentCard card = co_await ornil::a2a::fetch_agent_card(url);
  auto records = ornil_agents::utils::A2AConnector::astream_to_agent(
      card, rt::Value("what time is it and what is the weather in jakarta?"), std::move(kwargs));
  std::vector<rt::Map> seen;
  while (std::optional<rt::Map> record = co_await records.next()) seen.push_back(std::move(*record));
  co_return seen;
}

std::vector<rt::Map> stream_records(const std::string& url, rt::Map kwargs) {
  return rt::run(read_records(url, std::move(kwargs)));
}

// Both requests go to one server process, the override first, so a format that outlived its
// request would show in the second answer.
TEST(tool_streaming, request_override) {
  // Declared before the server that calls it, so it is destroyed after it.
  auto model = model_server("tool_streaming");
  ASSERT_FALSE(model->url.empty()) << model->err();
  Served server(program_path("tool_streaming", "hello_world_a2a_langgraph_server_tool_streaming"),
                {"--host", "127.0.0.1", "--port", "0", "--model-url", model->url});
  ASSERT_FALSE(server.url.empty()) << server.err();

  rt::Map own_format{
      {"metadata", rt::Value::map({{"tool_configs",
                                    rt::Value::map({{"langgraph_streaming_tool",
                                                     rt::Value::map({{"time_format", "%Y-%m-%d"}})}})}})}};
  // MatchesRegex covers the whole string: a time after the date fails, and so does the empty
  // string time_output gives when it finds no step.
  EXPECT_THAT(time_output(stream_records(server.url, own_format)),
              ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}"))
      << "the request's own format: " << server.err();
  EXPECT_THAT(time_output(stream_records(server.url, {})),
              ::testing::MatchesRegex("[0-9]{2}-[0-9]{2}-[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}"))
      << "day first again for the next request";
}

}  // namespace
}  // namespace examples_a2a_test
