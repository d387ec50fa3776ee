// What a tool's output becomes: messages, artifacts and the step's metadata delta, by kind of output.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ornil_agents/utils/logger_manager.hpp"
#include "platform/graph/command.hpp"
#include "tests/agents/graph_agent_support.hpp"
#include "tests/support/log_capture.hpp"

namespace {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace lg = ornil::lg;
using namespace ornil_agents::agent;
using graph_agent_test::TestGraphAgent;

using graph_agent_test::command;
// Keeps order and repeats as written, so the expected lists in the tables show exactly where
// duplicates were removed.
rt::Value ids(std::initializer_list<rt::Value> items) { return rt::Value::list(items); }

// Calls the conversion directly, without running a tool or the node. The call record, the elapsed
// time and the step's artifact list are fixed here, so a test varies only the output and can then
// check that the list was left alone.
class ReactAgentToolOutput : public ::testing::Test {
 protected:
  ornil_agents::utils::LoggerManager logging;
  ornil::testing::LogCapture capture;
  std::shared_ptr<TestGraphAgent> agent = make_agent<TestGraphAgent>(graph_agent_test::named("converter"));
  rt::Map call{{"id", "call_1"}, {"name", "lookup"}, {"args", rt::Value::map({{"q", "x"}})}};
  rt::Value step_artifacts = rt::Value::list({rt::Value::map({{"name", "earlier"}})});

  LangGraphReactAgent::ProcessedToolOutput process(const rt::Value& output) {
    // The 0.5 is the call's duration and must come back as the time entry of the message's record.
    return agent->_process_tool_output_result(output, call, 0.5, step_artifacts);
  }
  std::vector<std::string> deprecations() {
    std::vector<std::string> found;
    // Only warnings that mention deprecation are kept, so other warnings cannot upset the counts.
    for (const auto& message : capture.messages(rt::logging::WARNING))
      if (message.find("deprecated") != std::string::npos) found.push_back(message);
    return found;
  }
};

TEST_F(ReactAgentToolOutput, EachKindBecomesOneToolMessageWithTheCallsRecord) {
  const rt::Value artifact = rt::Value::map({{"name", "a.csv"}, {"data", "1,2"}});
  struct Case {
    const char* name;
    rt::Value output;
    std::string text;
    // What lands on the message itself, as opposed to delta, which is handed on to the step.
    rt::Map response_metadata;
    rt::List artifacts;
    rt::Map delta;
  };
  // Commands and legacy mappings split metadata differently. A command's k goes to the delta only,
  // while a legacy k goes to the message only. Step ids go to both: a, b, a stays as it is in the
  // delta and becomes a, b on the message. An empty id list is put on the message for a legacy
  // mapping but not for a command. Artifacts or metadata of the wrong shape are dropped without an
  // error. A null output reads \"None\", but a command without an update gives empty text.
  const std::vector<Case> cases = {
      {"command result", command(rt::Value::map({{"result", "done"}})), "done", {}, {}, {}},
      {"command result as text", command(rt::Value::map({{"result", 42}})), "42", {}, {}, {}},
      {"command without update", command(rt::Value()), "", {}, {}, {}},
      {"command with an empty update", command(rt::make_map()), "", {}, {}, {}},
      {"command artifacts and metadata",
       command(rt::Value::map({{"result", "r"},
                               {"artifacts", rt::Value::list({artifact})},
                               {"metadata", rt::Value::map({{"k", 1}, {"previous_step_ids", ids({"a", "b", "a"})}})}})),
       "r",
       {{"previous_step_ids", ids({"a", "b"})}},
       {artifact},
       {{"k", 1}, {"previous_step_ids", ids({"a", "b", "a"})}}},
      {"command with an empty id list", command(rt::Value::map({{"metadata", rt::Value::map({{"previous_step_ids", ids({})}})}})),
       "", {}, {}, {{"previous_step_ids", ids({})}}},
      {"command with misshapen artifacts and metadata",
       command(rt::Value::map({{"result", "r"}, {"artifacts", "nope"}, {"metadata", rt::Value::list({"k"})}})), "r", {}, {}, {}},
      {"text", rt::Value("plain"), "plain", {}, {}, {}},
      {"empty text", rt::Value(""), "", {}, {}, {}},
      {"legacy mapping",
       rt::Value::map({{"result", "ok"}, {"artifacts", rt::Value::list({artifact})}, {"metadata", rt::Value::map({{"k", 1}})}}),
       "ok", {{"k", 1}}, {artifact}, {}},
      {"legacy mapping without result", rt::Value::map({{"rows", 3}}), "{'rows': 3}", {}, {}, {}},
      {"legacy step ids",
       rt::Value::map({{"result", "ok"}, {"metadata", rt::Value::map({{"previous_step_ids", ids({"s1", "s1", "s2"})}})}}),
       "ok", {{"previous_step_ids", ids({"s1", "s2"})}}, {}, {{"previous_step_ids", ids({"s1", "s1", "s2"})}}},
      {"legacy empty step ids",
       rt::Value::map({{"result", "ok"}, {"metadata", rt::Value::map({{"previous_step_ids", ids({})}})}}),
       "ok", {{"previous_step_ids", ids({})}}, {}, {{"previous_step_ids", ids({})}}},
      {"list", rt::Value::list({"a", "b"}), "['a', 'b']", {}, {}, {}},
      {"none", rt::Value(), "None", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LangGraphReactAgent::ProcessedToolOutput processed = process(c.output);
    ASSERT_EQ(processed.messages.size(), 1u);
    // The cast gives null for any other kind of message, which the assertion turns into a clear
    // failure before the pointer is used.
    auto message = std::dynamic_pointer_cast<lc::ToolMessage>(processed.messages[0]);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text(), c.text);
    EXPECT_EQ(message->tool_call_id, "call_1");
    EXPECT_EQ(message->response_metadata, c.response_metadata);
    const rt::Value record = message->extras.get("tool_calls");
    ASSERT_TRUE(record.is_map());
    EXPECT_EQ(record.as_map().keys(), (std::vector<std::string>{"name", "args", "output", "time"}));
    EXPECT_EQ(record.get("name"), rt::Value("lookup"));
    EXPECT_TRUE(record.get("args").is(call.at("args")));  // as the model produced them
    // The record holds the text the model sees, not the raw value, so a result of 42 is recorded
    // as \"42\".
    EXPECT_EQ(record.get("output"), rt::Value(c.text));
    EXPECT_EQ(record.get("time"), rt::Value(0.5));
    EXPECT_EQ(processed.artifacts, c.artifacts);
    EXPECT_EQ(processed.metadata_delta, c.delta);
  }
  // No conversion writes to the step's own list: the tools step adds each call's artifacts once.
  EXPECT_EQ(step_artifacts.as_list().size(), 1u);
}

TEST_F(ReactAgentToolOutput, ACommandsOwnMessagesPassUnchangedAndGainTheStepIds) {
  auto first = std::make_shared<lc::AIMessage>("from the sub-agent");
  // The message already has x and a. Merging a and b must give x, a, b: old ids stay in front and
  // a is not repeated.
  first->response_metadata.set("previous_step_ids", ids({"x", "a"}));
  // Its id differs from the fixture's call_1 on purpose, since a command's own messages are not
  // rewritten to answer the current call.
  auto second = std::make_shared<lc::ToolMessage>("second", "call_9");
  const rt::Value output = command(rt::Value::map({
      {"messages", rt::Value::list({rt::Value(first), rt::Value(second)})},
      {"result", "ignored"},
      {"metadata", rt::Value::map({{"previous_step_ids", ids({"a", "b"})}})},
  }));
  LangGraphReactAgent::ProcessedToolOutput processed = process(output);
  ASSERT_EQ(processed.messages.size(), 2u);
  // Pointers are compared, so the same objects come out. The step ids are therefore written into
  // the caller's message, not into a copy.
  EXPECT_EQ(processed.messages[0], first);
  EXPECT_EQ(processed.messages[1], second);
  EXPECT_EQ(first->response_metadata.get("previous_step_ids"), ids({"x", "a", "b"}));  // any kind of message
  // The call record belongs to messages the conversion builds itself; those a command brings along
  // do not get one.
  EXPECT_FALSE(second->extras.contains("tool_calls"));

  // The legacy merge reaches only a tool message, and never fails.
  std::vector<lc::MessagePtr> messages{first};
  // The id c is not added because this message is an AIMessage. The command path above has no such
  // limit and did extend the same message.
  LangGraphReactAgent::_attach_previous_step_ids_to_message(messages, ids({"c"}).as_list());
  EXPECT_EQ(first->response_metadata.get("previous_step_ids"), ids({"x", "a", "b"}));
  auto broken = std::make_shared<lc::ToolMessage>("t", "call_2");
  // A stored value that is not a list cannot be merged with, so it is left as it stands and no
  // exception is raised.
  broken->response_metadata.set("previous_step_ids", "not a list");
  messages = {broken};
  LangGraphReactAgent::_attach_previous_step_ids_to_message(messages, ids({"c"}).as_list());
  EXPECT_EQ(broken->response_metadata.get("previous_step_ids"), rt::Value("not a list"));
}

TEST_F(ReactAgentToolOutput, MisshapenCommandsFailAndLegacyOutputsWarnEveryTime) {
  // An update that is not a mapping, or a messages list holding plain text, raises, whereas
  // artifacts or metadata of the wrong shape are just ignored.
  EXPECT_THROW(process(command(rt::Value("not a mapping"))), rt::TypeError);
  EXPECT_THROW(process(command(rt::Value::map({{"messages", rt::Value::list({"text"})}}))), rt::TypeError);

  // Four outputs follow, of which the mapping and the number take the legacy path and the text and
  // the command do not. Two warnings are therefore expected, which also shows that the notice is
  // not limited to the first use.
  capture.handler().clear();
  process(rt::Value::map({{"result", "ok"}}));
  process(rt::Value(7));
  process(rt::Value("text is current"));
  process(command(rt::Value::map({{"result", "so is a command"}})));
  const std::vector<std::string> warned = deprecations();
  ASSERT_EQ(warned.size(), 2u);
  EXPECT_EQ(warned[0],
            "Call to deprecated method _process_legacy_tool_output. (Use _process_command_tool_output instead) -- "
            "Deprecated since version 0.5.0.");
}

}  // namespace
