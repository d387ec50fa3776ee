/*
 * Checks how raw tool names become display names and how tool metadata becomes the "thinking"
 * record shown to users. Small builders make the metadata maps, tables of cases feed them to the
 * code under test, and whole results are compared. Names pass through format_name on their way
 * into a message, so the first table explains the wording in the later ones. Metadata that yields
 * no usable name falls back to a shared default record.
 */
#include <gtest/gtest.h>

#include "ornil_agents/utils/metadata_builders.hpp"
#include "ornil_agents/utils/metadata_thinking.hpp"

namespace {

namespace rt = ornil::rt;
using namespace ornil_agents::utils;
using detail::format_name;

TEST(FormatName, DisplayNames) {
  struct Case {
    const char* name;
    bool remove_prefix;
    const char* display;
  };
  // A space goes in where a lowercase letter or digit meets a capital, and before the last capital
  // of a run when a lowercase letter follows. So "A2AAgent" splits after "A2" and again before
  // "Agent", giving "A2 A Agent", and "HTTPs" gives "HTT Ps". Pieces wholly in capitals stay as
  // they are; others get one capital and lowercase after it. A hyphen doesn't separate words, so
  // "foo-Bar" becomes "Foo-bar". The delegate prefix is removed wherever it stands, as
  // "my_delegate_to_x" shows.
  const Case cases[] = {
      {"table_generator", false, "Table Generator"},
      {"delegate_to_TableAgent", true, "Table Agent"},
      {"delegate_to_TableAgent", false, "Delegate To Table Agent"},
      {"delegate_to_research_agent", true, "Research Agent"},
      {"JSONParser", false, "JSON Parser"},
      {"get_HTTPResponse", false, "Get HTTP Response"},
      {"DataAPIClient", false, "Data API Client"},
      {"GPT4Agent", false, "GPT4 Agent"},
      {"tool2Go", false, "Tool2 Go"},
      {"iPhone", false, "I Phone"},
      {"myTOOLName", false, "My TOOL Name"},
      {"MY_TOOL", false, "MY TOOL"},
      {"A2AAgent", false, "A2 A Agent"},
      {"HTTPs", false, "HTT Ps"},
      {"a2a_agent", false, "A2a Agent"},
      {"foo-Bar", false, "Foo-bar"},
      {"my-tool", false, "My-tool"},
      {"_private__name_", false, "Private Name"},
      {"My Tool", false, "My Tool"},
      {"my_delegate_to_x", true, "My X"},
      {"delegate_to_", true, ""},
      {"", false, ""},
      {"___", false, ""},
      // Case rules of any script; the camel-case splits see ASCII only.
      {"straße_finder", false, "Straße Finder"},
      {"étatÉcole", false, "Étatécole"},
      {"ÉtatAgent", false, "État Agent"},
      {"émile_tool", false, "Émile Tool"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format_name(c.name, c.remove_prefix), c.display);
  }
}

// Gives the shape for several calls at once, a map whose "tool_calls" is a list. A single call
// instead has its "name" directly in the map.
rt::Value calls(std::initializer_list<rt::Value> entries) {
  return rt::Value::map({{"tool_calls", rt::Value::list(entries)}});
}
rt::Value call(const char* name) { return rt::Value::map({{"name", name}}); }
// Passing rt::Value() as the output still sets the key, to null. The "null output counts" case
// depends on this: the presence of the key marks completion, not its value.
rt::Value with_output(rt::Value info, rt::Value output = "done") {
  info.as_map().set("output", output);
  return info;
}

TEST(ToolThinkingInfo, MessagesForToolsAndSubagents) {
  struct Case {
    const char* label;
    rt::Value tool_info;
    const char* message;
  };
  // The message depends on which kinds of name occur and on whether an output is present. With
  // calls to web_search and delegate_to_WriterAgent still running, the second is listed as
  // subagent "Writer Agent". Once there is an output, both are listed as tools and the prefix
  // stays, giving "Delegate To Writer Agent". Only a name that begins with the exact prefix counts
  // as a subagent.
  const Case cases[] = {
      {"tools running", calls({call("search_web"), call("get_weather")}),
       "**Processing Agent with Tools**\n\nRunning tool Search Web, Get Weather"},
      {"subagent complete", with_output(rt::Value::map({{"name", "delegate_to_ResearchAgent"}})),
       "**Subagent Execution Complete**\n\nOutput received from subagent Research Agent"},
      {"mixed running", calls({call("web_search"), call("delegate_to_WriterAgent")}),
       "**Processing with Tools and Subagents**\n\nRunning tools: Web Search and delegating to subagents: "
       "Writer Agent"},
      {"mixed with output", with_output(calls({call("web_search"), call("delegate_to_WriterAgent")})),
       "**Tool Execution Complete**\n\nOutput received from Web Search, Delegate To Writer Agent"},
      {"subagents delegated", calls({call("delegate_to_a"), call("delegate_to_b")}),
       "**Delegating to Subagent**\n\nHanding over the process to subagent A, B for execution."},
      {"null output counts", with_output(rt::Value::map({{"name", "get_weather"}}), rt::Value()),
       "**Tool Execution Complete**\n\nOutput received from Get Weather"},
      {"repeated calls", calls({call("get_weather"), call("get_weather")}),
       "**Processing Agent with Tools**\n\nRunning tool Get Weather, Get Weather"},
      {"name wins over tool_calls",
       rt::Value::map({{"name", "alpha"}, {"tool_calls", rt::Value::list({call("beta")})}}),
       "**Processing Agent with Tools**\n\nRunning tool Alpha"},
      {"entries without a name skipped",
       calls({rt::Value::map({{"id", "1"}}), rt::Value("text"), call("gamma")}),
       "**Processing Agent with Tools**\n\nRunning tool Gamma"},
      {"prefix later in the name", calls({call("my_delegate_to_x")}),
       "**Processing Agent with Tools**\n\nRunning tool My Delegate To X"},
      {"prefix twice", calls({call("delegate_to_delegate_to_x")}),
       "**Delegating to Subagent**\n\nHanding over the process to subagent X for execution."},
      {"prefix is case-sensitive", calls({call("Delegate_to_Writer")}),
       "**Processing Agent with Tools**\n\nRunning tool Delegate To Writer"},
      // A name is inserted verbatim, braces and all.
      {"braces in a name", calls({call("{agent_names}")}),
       "**Processing Agent with Tools**\n\nRunning tool {agent Names}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    rt::Value info = detail::create_tool_thinking_info(rt::Value::map({{"tool_info", c.tool_info}}));
    // Comparing the whole map means an extra key fails the test just as a wrong message does.
    EXPECT_EQ(info, rt::Value::map({{"data_type", "thinking"}, {"data_value", c.message}}));
  }
}

TEST(ToolThinkingInfo, NoToolNameGivesTheDefault) {
  const rt::Value defaults = DEFAULT_THINKING_AND_ACTIVITY_INFO.to_value();
  // Each entry breaks the path to a name at a different depth: no metadata, no tool_info,
  // tool_info of the wrong type, an empty or malformed call list, or a name that isn't text.
  const rt::Value metadata_cases[] = {
      rt::Value(),
      rt::make_map(),
      rt::Value::map({{"status", "running"}}),
      rt::Value::map({{"tool_info", rt::Value()}}),
      rt::Value::map({{"tool_info", rt::Value::list({call("x")})}}),
      rt::Value::map({{"tool_info", "text"}}),
      rt::Value::map({{"tool_info", calls({})}}),
      rt::Value::map({{"tool_info", calls({rt::Value::map({{"id", "1"}})})}}),
      rt::Value::map({{"tool_info", rt::Value::map({{"tool_calls", "not a list"}})}}),
      // Names that are not text are left out rather than failing the update.
      rt::Value::map({{"tool_info", rt::Value::map({{"name", rt::Value()}, {"output", 1}})}}),
      rt::Value::map({{"tool_info", calls({rt::Value::map({{"name", 42}})})}}),
  };
  for (const auto& metadata : metadata_cases) {
    SCOPED_TRACE(metadata.repr());
    EXPECT_EQ(detail::create_tool_thinking_info(metadata), defaults);
    // The public builder must reach the same default through its own path, nested under
    // "thinking_and_activity_info".
    EXPECT_EQ(create_tool_processing_metadata(metadata).get("thinking_and_activity_info"), defaults);
  }
}

TEST(ToolThinkingInfo, EmptyNameListsGiveEmptyPlaceholders) {
  // Called directly because metadata with an empty call list gives the default and never reaches
  // this template. Both placeholders become empty text, which leaves two spaces before "and" and
  // one at the end.
  EXPECT_EQ(
      detail::generate_mixed_message({}, {}).get("data_value"),
      rt::Value("**Processing with Tools and Subagents**\n\nRunning tools:  and delegating to subagents: "));
}

}  // namespace
