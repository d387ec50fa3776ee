// The delegation manager without a model: registration, the result it forms from what a sub-agent
// gave, the records it forwards with their step links, and the call over scripted sub-agents.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ornil_agents/agent/langflow_agent.hpp"
#include "ornil_agents/utils/langgraph/tool_managers.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "ornil_agents/utils/metadata_step_counter.hpp"
#include "platform/core/chunk.hpp"
#include "platform/graph/command.hpp"
#include "platform/graph/stream.hpp"
#include "runtime/async/run.hpp"
#include "runtime/async/task.hpp"
#include "runtime/value/enums.hpp"
#include "runtime/value/errors.hpp"
#include "tests/agents/graph_agent_support.hpp"
#include "tests/agents/scripted_graph_agent.hpp"
#include "tests/fakes/fake_langflow_server.hpp"
#include "tests/fakes/server_thread.hpp"
#include "tests/support/log_capture.hpp"

namespace {

namespace rt = ornil::rt;
namespace lg = ornil::lg;
namespace lc = ornil::lc;
namespace logging = ornil::rt::logging;
using namespace ornil_agents::utils::langgraph::tool_managers;
using executor_test::Script;
using executor_test::ScriptedGraphAgent;
using ornil_agents::agent::LangGraphAgentOptions;
using ornil_agents::agent::make_agent;
using ornil_agents::schema::A2AStreamEventType;

// Wraps the enum member itself as a value, so a test can tell it from the bare text of the same
// event, such as "tool_call".
rt::Value member(A2AStreamEventType type) { return rt::to_value(type); }

// Builds an agent whose stream a test scripts. An empty description is left unset rather than
// passed as empty text, which is what lets the agent describe itself by its instruction "Help.".
// The key names the entry of "configurable" that carries this agent's thread.
std::shared_ptr<ScriptedGraphAgent> scripted(std::string name, std::string description = "",
                                             std::string thread_id_key = "thread_id") {
  LangGraphAgentOptions options;
  options.name = std::move(name);
  options.instruction = "Help.";
  if (!description.empty()) options.description = std::move(description);
  options.thread_id_key = std::move(thread_id_key);
  return make_agent<ScriptedGraphAgent>(std::move(options));
}

// Each test gets its own logger manager and log capture. Members are built in this order and
// destroyed in reverse, so the capture begins after the manager exists and ends before it goes.
class DelegationTest : public ::testing::Test {
 protected:
  ornil_agents::utils::LoggerManager manager;
  ornil::testing::LogCapture capture;
};

// ---- registration ----

class DelegationTools : public DelegationTest {};

// Follows registration from an empty manager through two agents to a second registration, checking
// the tools, their metadata and the log lines on the way.
TEST_F(DelegationTools, OneMarkedAsynchronousToolPerAgent) {
  DelegationToolManager tools;
  // The parent is held weakly. A manager built without one behaves like a manager whose parent is
  // gone, so code must lock the pointer before use.
  EXPECT_TRUE(tools.parent_agent.expired());
  // The context variables are read inside a running coroutine, where delegation code reads them
  // too. With nothing set, the step id is null and the sub-start pointer is nullptr, not an empty
  // container.
  rt::run([]() -> rt::Awaitable<void> {
    EXPECT_TRUE(DELEGATION_PARENT_STEP_ID_CVAR.get().is_null());
    EXPECT_EQ(DELEGATION_SUB_START_STEP_CVAR.get(), nullptr);
    co_return;
  }());

  auto table = scripted("TableAgent", "Builds tables");
  auto helper = scripted("Helper");
  // Drops whatever building the two agents logged, so the exact INFO list compared further down
  // holds registration lines only.
  capture.handler().clear();
  // Registering no agents is valid: it gives an empty list and still logs its line with the counts
  // 0 and 0.
  EXPECT_TRUE(tools.register_resources({}).empty());
  EXPECT_TRUE(tools.get_resource_names().empty());
  const Tools& made = tools.register_resources({table, helper});
  // The result is a reference to the manager's own list, not a copy. A later registration
  // therefore changes what the caller sees through it.
  EXPECT_EQ(&made, &tools.created_tools);
  ASSERT_EQ(made.size(), 2u);
  // The name is "delegate_to_" followed by the agent's name unchanged. The step id code later cuts
  // this same prefix off, so the two must stay in agreement.
  EXPECT_EQ(made[0]->name, "delegate_to_TableAgent");
  EXPECT_EQ(made[0]->description,
            "Delegate tasks to internal agent 'TableAgent'. Use this when you need to: Builds tables");
  // Without a description of its own an agent describes itself by its instruction.
  EXPECT_EQ(made[1]->description,
            "Delegate tasks to internal agent 'Helper'. Use this when you need to: Help.");
  ASSERT_TRUE(made[0]->metadata.has_value());
  // The key order is checked apart from the values that follow.
  EXPECT_EQ(made[0]->metadata->keys(), (std::vector<std::string>{"is_delegation_tool", "delegated_agent_name",
                                                                 "tool_type", "delegation_manager"}));
  EXPECT_EQ(rt::Value(*made[0]->metadata), rt::Value::map({{"is_delegation_tool", true},
                                                           {"delegated_agent_name", "TableAgent"},
                                                           {"tool_type", "delegation"},
                                                           {"delegation_manager", "DelegationToolManager"}}));
  // The model is offered a single argument, "query". The thread and the parent step come from the
  // call's config instead.
  EXPECT_EQ(rt::Value(made[0]->args_schema.json_schema()).get("properties").as_map().keys(),
            std::vector<std::string>{"query"});
  // The tool runs only through ainvoke; a blocking call throws at once and does not start the
  // agent.
  EXPECT_THROW(made[0]->invoke(rt::Value::map({{"query", "a table"}})), rt::NotImplementedError);
  EXPECT_EQ(
      capture.messages(logging::INFO),
      (std::vector<std::string>{"DelegationToolManager: Created 0 streaming delegation tools for 0 agents",
                                "DelegationToolManager: Created 2 streaming delegation tools for 2 agents"}));

  // A new registration replaces the earlier one: after two agents and then one, the names and the
  // tools both hold just "Other".
  tools.register_resources({scripted("Other")});
  EXPECT_EQ(tools.get_resource_names(), std::vector<std::string>{"Other"});
  EXPECT_EQ(tools.created_tools.size(), 1u);
}

// ---- results ----

class DelegationResults : public DelegationTest {};

// A reference is an object value, not a mapping, so the expected strings below are built from its
// repr.
rt::Value chunk_ref(std::string content) {
  return rt::Value(ornil_core::Chunk::make(std::move(content), rt::make_map()));
}

// A final record as the stream gives it, reshaped and formed into the result.
rt::Value result_of(const DelegationToolManager& tools, const rt::Value& final_record) {
  // Two steps: the record is first reshaped into "output", "full_final_state" and "metadata", then
  // that run result gets the "[A] " prefix and becomes either plain text or a command.
  return tools._handle_delegation_response_with_extras(
      "A", rt::Value(DelegationToolManager::_format_final_chunk_sub_agent_output(final_record)));
}

// Flattens both kinds of result into one string so a single table can hold them. The "?" in front
// of other values keeps a number or mapping from passing as the expected text.
std::string shown(const rt::Value& result) {
  if (auto command = result.object_as<lg::Command>()) return "Command " + command->update.repr();
  return result.is_text() ? result.as_text() : "?" + result.repr();
}

// A result stays plain text as long as no extra survives filtering; one surviving artifact,
// reference, usage or metadata entry turns it into a command whose update holds the text under
// "result".
TEST_F(DelegationResults, TheFinalRecordBecomesTextOrACommandWithItsExtras) {
  struct Case {
    const char* what;
    rt::Value final_record;
    std::string expected;
  };
  // The expected strings fix key order as well as content. In the filtered case "step_id" comes
  // second in the input but last in the output, because links are taken out and added behind the
  // rest. "langgraph_step" is dropped while "Langgraph_kept" stays, so the match on internal names
  // depends on case.
  const Case cases[] = {
      {"no final record", rt::Value(), "[A] None"},
      {"content only", rt::Value::map({{"content", "hi"}}), "[A] hi"},
      {"no content: the whole record", rt::Value::map({{"is_final", true}}), "[A] {'is_final': True}"},
      {"null content", rt::Value::map({{"content", rt::Value()}}), "[A] None"},
      {"empty extras, internal metadata only",
       rt::Value::map({{"content", "x"},
                       {"total_usage", rt::make_map()},
                       {"artifacts", rt::make_list()},
                       {"references", rt::make_list()},
                       {"metadata", rt::Value::map({{"agent_name", "A"},
                                                    {"__x", 1},
                                                    {"langgraph_step", 2},
                                                    {"langchain_run", 3},
                                                    {"step_id", ""}})}}),
       "[A] x"},
      {"metadata filtered, the links behind",
       rt::Value::map({{"content", "x"},
                       {"metadata", rt::Value::map({{"kind", "final_response"},
                                                    {"step_id", "s9"},
                                                    {"previous_step_ids", rt::Value::list({"s1"})},
                                                    {"agent_name", "A"},
                                                    {"status", "finished"},
                                                    {"Langgraph_kept", true}})}}),
       "Command {'result': '[A] x', 'metadata': {'kind': 'final_response', 'status': 'finished', "
       "'Langgraph_kept': True, 'previous_step_ids': ['s1'], 'step_id': 's9'}}"},
      {"empty or non-list previous steps dropped",
       rt::Value::map(
           {{"content", "x"}, {"metadata", rt::Value::map({{"previous_step_ids", 5}, {"kind", "k"}})}}),
       "Command {'result': '[A] x', 'metadata': {'kind': 'k'}}"},
      {"references only",
       rt::Value::map({{"content", "x"}, {"references", rt::Value::list({chunk_ref("a fact")})}}),
       "Command {'result': '[A] x', 'references': [" + chunk_ref("a fact").repr() + "]}"},
      {"usage that is no mapping", rt::Value::map({{"content", "x"}, {"total_usage", 5}}),
       "Command {'result': '[A] x', 'usage_metadata': 5}"},
      {"metadata that is no mapping", rt::Value::map({{"content", "x"}, {"metadata", rt::Value::list({1})}}),
       "[A] x"},
  };
  DelegationToolManager tools;
  for (const Case& c : cases) EXPECT_EQ(shown(result_of(tools, c.final_record)), c.expected) << c.what;
}

// Feeds both steps separately with inputs that the combined path above does not produce, such as
// bare text or a run result with parts left out.
TEST_F(DelegationResults, RunResultsAndReshapingEdges) {
  DelegationToolManager tools;
  // Text that is no mapping is taken as the answer itself.
  EXPECT_EQ(shown(tools._handle_delegation_response_with_extras("A", rt::Value("plain"))), "[A] plain");
  // With no "output" key the whole mapping is shown, so an agent returning another shape still
  // gives the parent something to read.
  EXPECT_EQ(shown(tools._handle_delegation_response_with_extras("A", rt::Value::map({{"answer", 1}}))),
            "[A] {'answer': 1}");

  // A step id becomes the reshaped result's link; a metadata list leaves it empty.
  rt::Map linked = DelegationToolManager::_format_final_chunk_sub_agent_output(
      rt::Value::map({{"content", "x"}, {"metadata", rt::Value::map({{"step_id", "s4"}})}}));
  // All three keys are present, and the nested state has its four keys, although the record gave
  // only content and metadata. Later code can read them without testing for each.
  EXPECT_EQ(linked.keys(), (std::vector<std::string>{"output", "full_final_state", "metadata"}));
  // The record's own step "s4" becomes the previous step of whatever follows it, hence a list with
  // one entry.
  EXPECT_EQ(linked.at("metadata"), rt::Value::map({{"previous_step_ids", rt::Value::list({"s4"})}}));
  EXPECT_EQ(linked.at("full_final_state").as_map().keys(),
            (std::vector<std::string>{"artifacts", "references", "metadata", "total_usage"}));
  // Metadata of the wrong type is tolerated: no step id can be read from it, so the link mapping
  // is empty and nothing throws.
  EXPECT_EQ(DelegationToolManager::_format_final_chunk_sub_agent_output(
                rt::Value::map({{"metadata", rt::Value::list({1})}}))
                .at("metadata"),
            rt::make_map());

  // One artifact: the plural stays.
  rt::Value artifact = rt::Value::map({{"name", "t.csv"}, {"data", "YQ=="}});
  // This run result skips the reshaping step, so its state lacks references, metadata and usage.
  // Missing entries must count as no extras.
  rt::Value with_artifact = tools._handle_delegation_response_with_extras(
      "A",
      rt::Value::map({{"output", "done"},
                      {"full_final_state", rt::Value::map({{"artifacts", rt::Value::list({artifact})}})}}));
  EXPECT_EQ(shown(with_artifact), "Command {'result': '[A] done', 'artifacts': [" + artifact.repr() + "]}");
  EXPECT_EQ(capture.messages(logging::INFO),
            std::vector<std::string>{"DelegationToolManager: Agent 'A' responded with 1 artifacts"});
}

// The state is a list where a mapping is expected, which makes forming the extras fail. The
// fallback uses "output" alone; falling back to the whole run would carry the state, here
// "secret", into the parent's conversation.
TEST_F(DelegationResults, AFormingFailureGivesTheAnswerAloneNeverTheWholeRun) {
  DelegationToolManager tools;
  rt::Value run =
      rt::Value::map({{"output", "the answer"}, {"full_final_state", rt::Value::list({"secret"})}});
  EXPECT_EQ(shown(tools._handle_delegation_response_with_extras("A", run)), "[A] the answer");
  // The failure is logged once as a warning and not thrown. Only the start of the line is
  // compared, since the rest is the text of the caught exception.
  ASSERT_EQ(capture.messages(logging::WARNING).size(), 1u);
  EXPECT_EQ(capture.messages(logging::WARNING)[0].rfind(
                "DelegationToolManager: Error formatting delegation response from 'A': ", 0),
            0u);
}

// The nested "api_key" is the value to watch: it sits one level below the metadata keys, so hiding
// top-level strings alone would still let it into the log.
TEST_F(DelegationResults, TheMetadataLineNamesKeysAndTheDebugLineHidesSecrets) {
  DelegationToolManager tools;
  rt::Value run = rt::Value::map(
      {{"output", "ok"},
       {"full_final_state",
        rt::Value::map(
            {{"metadata",
              rt::Value::map({{"kind", "k"}, {"tool_configs", rt::Value::map({{"api_key", "sk-live-1"}})}})},
             {"total_usage", rt::Value::map({{"input_tokens", 3}})}})}});
  // The returned command is ignored on purpose; what counts here is what forming it writes to the
  // log.
  tools._handle_delegation_response_with_extras("A", run);
  // Both levels are joined into one text so that a single search covers them, and the failure
  // message can show every line searched.
  std::string all;
  for (const auto& line : capture.messages(logging::DEBUG)) all += line + "\n";
  for (const auto& line : capture.messages(logging::INFO)) all += line + "\n";
  EXPECT_EQ(all.find("sk-live-1"), std::string::npos) << all;
  // In the metadata line each value is masked, even the harmless "kind", so a new key cannot leak
  // by being unknown. Token usage is logged as it is.
  EXPECT_EQ(capture.messages(logging::INFO),
            (std::vector<std::string>{
                "DelegationToolManager: Agent 'A' responded with metadata updates: {'kind': '***', "
                "'tool_configs': '***'}",
                "DelegationToolManager: Agent 'A' responded with token usage: {'input_tokens': 3}"}));
}

// The helper turns an exception pointer into the text the parent's model reads, and logs one ERROR
// line for it. An empty message is kept, leaving the text to end in ": ".
TEST_F(DelegationResults, TheErrorTextAndItsLine) {
  const std::exception_ptr empty = std::make_exception_ptr(rt::RuntimeError(""));
  EXPECT_EQ(DelegationToolManager::_handle_delegation_error("A", empty), "Error calling agent A: ");
  const std::exception_ptr named = std::make_exception_ptr(rt::RuntimeError("boom"));
  EXPECT_EQ(DelegationToolManager::_handle_delegation_error("A", named), "Error calling agent A: boom");
  EXPECT_EQ(capture.messages(logging::ERROR),
            (std::vector<std::string>{"DelegationToolManager: Error delegating to 'A': ",
                                      "DelegationToolManager: Error delegating to 'A': boom"}));
}

// ---- forwarding ----

class DelegationForwarding : public DelegationTest {};

// Forwards the records in one fresh context, the step counter's next number `next_step`.
std::vector<rt::Value> forward(const DelegationToolManager& tools, std::vector<rt::Map> records,
                               rt::Value parent_step = {}, int64_t next_step = 1) {
  // The records are passed by value, but the mappings inside them are shared with the caller. That
  // is why tests can look at their own metadata after this returns.
  std::vector<rt::Value> written;
  rt::run([&]() -> rt::Awaitable<void> {
    // The counter and the parent step are set before the first record, because forwarding a call
    // reads both. With a next step of 7, the first id drawn ends in "007".
    ornil_agents::utils::start_step_counter_scope(next_step);
    DELEGATION_PARENT_STEP_ID_CVAR.set(parent_step);
    // This closure is a coroutine that uses its captures while it runs, so it is kept in a named
    // variable that outlives each awaited write below.
    ToolEventWriter writer = [&written](rt::Value item) -> rt::Awaitable<void> {
      written.push_back(std::move(item));
      co_return;
    };
    // One record is awaited after another in the same context. Links noted for a call must be in
    // place before its result arrives.
    for (rt::Map& record : records) co_await tools._forward_sub_agent_chunk(record, writer);
  }());
  return written;
}

// Builds a call record from pairs of call id and tool name. An empty list of pairs still gives a
// "tool_calls" entry, just with nothing in it. The metadata is shared, so forwarding can change
// the caller's mapping.
rt::Map tool_call(rt::Value type, std::vector<std::pair<std::string, std::string>> calls,
                  rt::Value metadata) {
  rt::List details;
  for (auto& [id, name] : calls)
    details.push_back(rt::Value::map({{"id", id}, {"name", name}, {"args", rt::make_map()}}));
  // The content "calling" is there to be replaced: forwarding writes its own line with the tool
  // names.
  return rt::Map{
      {"event_type", std::move(type)},
      {"content", "calling"},
      {"metadata", std::move(metadata)},
      {"tool_info", rt::Value::map({{"tool_calls", rt::Value(std::move(details))}, {"status", "running"}})}};
}

// A result describes one call, so its id and name lie directly in "tool_info" instead of in a
// "tool_calls" list.
rt::Map tool_result(std::string id, std::string name, rt::Value metadata) {
  return rt::Map{{"event_type", member(A2AStreamEventType::TOOL_RESULT)},
                 {"metadata", std::move(metadata)},
                 {"tool_info", rt::Value::map({{"id", id}, {"name", name}, {"output", "out"}})}};
}

// Sub-agents may give the event type as the enum member or as its value text, and both must pass.
// Everything else, the final response and errors included, stays out of the parent's stream at
// this point.
TEST_F(DelegationForwarding, OnlyToolCallsAndResultsAreForwardedByMemberOrValueText) {
  DelegationToolManager tools;
  struct Case {
    rt::Value type;
    bool forwarded;
  };
  // The text must match the value exactly: "tool_call" passes, while "TOOL_CALL" and "toolcall" do
  // not. A number or null is skipped without an error.
  const Case cases[] = {{member(A2AStreamEventType::TOOL_CALL), true},
                        {rt::Value("tool_call"), true},
                        {member(A2AStreamEventType::TOOL_RESULT), true},
                        {rt::Value("tool_result"), true},
                        {rt::Value("status_update"), false},
                        {member(A2AStreamEventType::CONTENT_CHUNK), false},
                        {member(A2AStreamEventType::FINAL_RESPONSE), false},
                        {member(A2AStreamEventType::ERROR), false},
                        {rt::Value("TOOL_CALL"), false},
                        {rt::Value("toolcall"), false},
                        {rt::Value(3), false},
                        {rt::Value(), false}};
  for (const Case& c : cases) {
    // A new mapping for each case, since forwarding changes it in place and would otherwise carry
    // links over to the next case.
    rt::Value metadata = rt::Value::map({{"agent_name", "W"}, {"step_id", "s1"}});
    std::vector<rt::Value> written = forward(tools, {tool_call(c.type, {{"c1", "get_time"}}, metadata)});
    EXPECT_EQ(written.size(), c.forwarded ? 1u : 0u) << c.type.repr();
    // A skipped record must be left untouched: no link keys are added to metadata that belongs to
    // the sub-agent.
    if (!c.forwarded) {
      EXPECT_EQ(metadata.as_map().keys(), (std::vector<std::string>{"agent_name", "step_id"}));
    }
  }
  rt::Value forwarded = forward(tools, {tool_call(rt::Value("tool_call"), {}, rt::Value())})[0];
  EXPECT_EQ(forwarded.get("event_type"), member(A2AStreamEventType::TOOL_CALL));  // the member, not the text
}

// Covers what a forwarded call looks like, how it is tied to the parent's step "p9", and how a
// step id is made when the sub-agent gave none.
TEST_F(DelegationForwarding, AToolCallGetsTheParentStepAndStepIdsFollowTheGrammar) {
  DelegationToolManager tools;
  rt::Value metadata = rt::Value::map(
      {{"agent_name", "WeatherAgent"}, {"step_id", "s1"}, {"previous_step_ids", rt::Value::list({"x"})}});
  rt::Map record =
      tool_call(member(A2AStreamEventType::TOOL_CALL), {{"c1", "get_weather"}, {"c2", "get_time"}}, metadata);
  // Artifacts are set and references left out, to show that the first pass through as the same
  // object and the second appear as null.
  record.set("artifacts", rt::Value::list({1}));
  rt::Value written = forward(tools, {record}, rt::Value("p9"))[0];
  EXPECT_EQ(written.as_map().keys(),
            (std::vector<std::string>{"event_type", "content", "metadata", "tool_info", "is_final",
                                      "artifacts", "references"}));
  EXPECT_EQ(written.get("content"), rt::Value("Processing with tools: get_weather, get_time"));
  EXPECT_TRUE(written.get("metadata").is(metadata));  // the sub-agent's own mapping, changed in place
  // An existing step id is kept, but the previous steps ["x"] are replaced by the parent's step,
  // not extended with it.
  EXPECT_EQ(metadata.get("step_id"), rt::Value("s1"));
  EXPECT_EQ(metadata.get("previous_step_ids"), rt::Value::list({"p9"}));
  EXPECT_TRUE(written.get("tool_info").is(record.at("tool_info")));
  EXPECT_TRUE(written.get("artifacts").is(record.at("artifacts")));
  EXPECT_TRUE(written.get("references").is_null());
  EXPECT_EQ(written.get("is_final"), rt::Value(false));

  struct Case {
    std::vector<std::pair<std::string, std::string>> calls;
    int64_t next_step;
    std::string step_id;
  };
  // A single call gives up to four characters of the tool name, "_call_" and the step padded to
  // three digits. A delegation tool first loses "delegate_to_" and a trailing "Agent" and is
  // lowercased: "delegate_to_ResearchAgent" at 42 gives "rese_call_042", and "delegate_to_Agent"
  // leaves nothing before "_call_005". Other names keep their case, as in "WebS". Several calls
  // share one id with "_parent_", no calls give "delegate", and 1234 is not cut.
  const Case cases[] = {{{{"c1", "get_weather"}, {"c2", "get_time"}}, 12, "get_ge_parent_012"},
                        {{{"c1", "delegate_to_TableAgent"}}, 7, "tabl_call_007"},
                        {{}, 7, "delegate_call_007"},
                        {{{"c1", "delegate_to_TableAgent"}}, 1234, "tabl_call_1234"},
                        {{{"c1", "delegate_to_ResearchAgent"}}, 42, "rese_call_042"},
                        {{{"c1", "delegate_to_Agent"}}, 5, "_call_005"},
                        {{{"c1", "WebSearch"}}, 5, "WebS_call_005"},
                        {{{"c1", "sum"}}, 5, "sum_call_005"}};
  for (const Case& c : cases) {
    // The metadata has no step id, which is what makes the code draw one from the counter.
    rt::Value fresh = rt::Value::map({{"agent_name", "WeatherAgent"}});
    forward(tools, {tool_call(member(A2AStreamEventType::TOOL_CALL), c.calls, fresh)}, {}, c.next_step);
    EXPECT_EQ(fresh.get("step_id"), rt::Value(c.step_id));
  }
  // The helper gives the bare prefix. An ordinary name is cut after four characters, underscore
  // included, so "get_weather" gives "get_".
  EXPECT_EQ(DelegationToolManager::_extract_delegation_tool_name_prefix("delegate_to_math"), "math");
  EXPECT_EQ(DelegationToolManager::_extract_delegation_tool_name_prefix("get_weather"), "get_");
}

// Links are looked up by agent name and then by call id. Two calls run before either result comes,
// as with parallel tools, so using the latest step alone would tie "c1" to the wrong call.
TEST_F(DelegationForwarding, ResultsLinkToTheStepOfTheCallTheyAnswer) {
  DelegationToolManager tools;
  // Makes a separate mapping each time, as each record's metadata is changed on its own.
  auto meta = [](rt::Value step) {
    return rt::Value::map({{"agent_name", "W"}, {"step_id", std::move(step)}});
  };
  rt::Value first_result = meta("r1");
  rt::Value second_result = meta("r2");
  rt::Value nameless_result = rt::Value::map({{"agent_name", "W"}});
  rt::Map without_id{{"event_type", member(A2AStreamEventType::TOOL_RESULT)},
                     {"metadata", nameless_result},
                     {"tool_info", rt::Value::map({{"name", "t"}})}};
  rt::Value other_agent = rt::Value::map({{"agent_name", "Other"}});
  // All six records go through one call of the helper, because the noted links live in its
  // context. Call "c1" notes step "a" and "c2" notes "b"; the results that follow are matched
  // against these.
  forward(tools, {tool_call(member(A2AStreamEventType::TOOL_CALL), {{"c1", "t"}}, meta("a")),
                  tool_call(member(A2AStreamEventType::TOOL_CALL), {{"c2", "t"}}, meta("b")),
                  tool_result("c1", "t", first_result), tool_result("c2", "t", second_result), without_id,
                  tool_result("c3", "t", other_agent)});
  EXPECT_EQ(first_result.get("previous_step_ids"), rt::Value::list({"a"}));  // its own call, not the latest
  EXPECT_EQ(second_result.get("previous_step_ids"), rt::Value::list({"b"}));
  EXPECT_EQ(first_result.get("step_id"), rt::Value("r1"));  // results keep their own steps
  EXPECT_EQ(nameless_result.get("previous_step_ids"), rt::Value::list({"b"}));  // no id: the latest call
  EXPECT_EQ(other_agent.get("previous_step_ids"), rt::make_list());  // nothing forwarded for it here

  // A call whose step is null links its results to nothing.
  rt::Value null_step_result = rt::Value::map({{"agent_name", "W"}});
  forward(tools, {tool_call(member(A2AStreamEventType::TOOL_CALL), {{"c1", "t"}}, meta(rt::Value())),
                  tool_result("c1", "t", null_step_result)});
  // The list is empty and does not hold a null entry, so readers of the links need not filter it.
  EXPECT_EQ(null_step_result.get("previous_step_ids"), rt::make_list());
}

TEST_F(DelegationForwarding, BareRecordsAndMissingNames) {
  DelegationToolManager tools;
  // These records have nothing but an event type. Both are still forwarded, with defaults filled
  // in, so a sparse sub-agent does not lose its tool events.
  std::vector<rt::Value> written =
      forward(tools, {rt::Map{{"event_type", "tool_call"}}, rt::Map{{"event_type", "tool_result"}}}, {}, 3);
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].get("content"), rt::Value("Processing with tools: "));
  EXPECT_EQ(written[0].get("tool_info"), rt::make_map());
  // The call draws step 3 from the counter even without metadata. The marker shows that no link
  // was noted, since links are kept under the agent's name.
  EXPECT_EQ(written[0].get("metadata"), rt::Value::map({{"step_id", "delegate_call_003"},
                                                        {"previous_step_ids", rt::make_list()},
                                                        {"agent_name_missing", true}}));
  EXPECT_EQ(written[1].get("content"), rt::Value("Processing with tools: unknown_tool"));
  // A result without a step id does not get one drawn for it; only calls do.
  EXPECT_EQ(written[1].get("metadata"),
            rt::Value::map({{"previous_step_ids", rt::make_list()}, {"agent_name_missing", true}}));
  // One warning for each record, with different wording for calls and results, while the
  // forwarding itself goes on.
  EXPECT_EQ(capture.messages(logging::WARNING),
            (std::vector<std::string>{"Delegation tool call missing 'agent_name'; skipping linkage",
                                      "Delegation tool result missing 'agent_name'; skipping linkage"}));

  // An empty metadata mapping stays empty: the record gets a new one.
  rt::Value empty = rt::make_map();
  rt::Value out = forward(tools, {tool_call(rt::Value("tool_call"), {}, empty)})[0];
  EXPECT_FALSE(out.get("metadata").is(empty));
  EXPECT_TRUE(empty.as_map().empty());
}

TEST_F(DelegationForwarding, ThePerStreamLookUpOfTheParentIsUsedWithoutAParentStep) {
  DelegationToolManager orphan;
  // Without a parent there is no agent to ask, so the look-up must be ruled out before it is
  // tried.
  EXPECT_FALSE(orphan._can_lookup_parent_step());
  auto parent = scripted("Parent");
  // The manager does not keep the parent alive; the local pointer does so until the test ends.
  DelegationToolManager owned(parent);
  EXPECT_TRUE(owned._can_lookup_parent_step());
  // Outside the parent's stream nothing is found.
  rt::run([&]() -> rt::Awaitable<void> {
    // A thread is set so that the look-up gets as far as searching. The parent has streamed
    // nothing in it, so the answer is null and not an exception.
    ornil_agents::agent::THREAD_ID_CVAR.set(rt::Value("T1"));
    EXPECT_TRUE(owned._lookup_parent_step_from_agent(rt::Value::map({{"id", "c1"}})).is_null());
    co_return;
  }());
}

// ---- the call ----

class DelegationCall : public DelegationTest {};

// Keeps the two outputs of a delegation apart: what the parent's model receives, and what went to
// the parent's stream meanwhile.
struct CallOutcome {
  rt::Value result;
  std::vector<rt::Value> written;
};

// Invokes the tool as a graph node would: with a stream writer in place, drained afterwards.
CallOutcome call_tool(const lc::ToolPtr& tool, rt::Value config, std::string query = "do it") {
  CallOutcome outcome;
  // Built outside the coroutine: GCC 12 mis-compiles braced lists inside a co_await expression.
  const rt::Value input = rt::Value::map({{"query", query}});
  rt::run([&]() -> rt::Awaitable<void> {
    // The queue stands in for the parent's stream. The writer has to be set before the tool is
    // invoked, in the same context, or the call throws.
    auto queue = lg::detail::make_stream_queue();
    lg::detail::set_stream_writer(lg::StreamWriter(queue));
    // The queue is emptied after the tool has finished, so taking parts without waiting is enough
    // to collect them all.
    outcome.result = co_await tool->ainvoke(input, std::move(config));
    while (auto part = queue->try_receive()) outcome.written.push_back(part->data);
  }());
  return outcome;
}

// Has no metadata, artifacts or usage, so the delegation gives plain text that a test can compare
// directly.
rt::Map final_record(std::string content) {
  return rt::Map{{"event_type", member(A2AStreamEventType::FINAL_RESPONSE)},
                 {"content", std::move(content)},
                 {"is_final", true}};
}

// Parent and sub-agent name their thread differently, "conversation" and "session". The id has to
// be read under the first and passed on under the second.
TEST_F(DelegationCall, TheSubAgentRunsInTheParentsThreadUnderEachOnesOwnKey) {
  auto parent = scripted("Parent", "", "conversation");
  auto sub = scripted("Sub", "", "session");
  sub->script_for = [](const std::string&) { return Script({final_record("done")}); };
  DelegationToolManager tools(parent);
  auto tool = tools.register_resources({sub}).at(0);

  struct Case {
    rt::Value config;
    rt::Value thread;  // null: a new delegation thread
  };
  // Only the parent's own key counts: a "thread_id" of "T" is ignored here, as the parent uses
  // "conversation". An empty id, an empty mapping and a null config each lead to a new thread.
  const Case cases[] = {
      {rt::Value::map({{"configurable", rt::Value::map({{"conversation", "T"}})}}), rt::Value("T")},
      {rt::Value::map({{"configurable", rt::Value::map({{"thread_id", "T"}})}}), rt::Value()},
      {rt::Value::map({{"configurable", rt::Value::map({{"conversation", ""}})}}), rt::Value()},
      {rt::Value::map({{"configurable", rt::make_map()}}), rt::Value()},
      {rt::Value(), rt::Value()},
  };
  // Gathers the generated ids to show that no two delegations share a thread, which would mix
  // their histories.
  std::vector<std::string> drawn;
  for (const Case& c : cases) {
    // Clears the record of earlier calls, so the count of one refers to this case.
    sub->calls.clear();
    EXPECT_EQ(call_tool(tool, c.config).result, rt::Value("[Sub] done"));
    ASSERT_EQ(sub->calls.size(), 1u);
    const rt::Value thread = sub->calls[0].at("configurable").get("session");
    if (c.thread.truthy()) {
      EXPECT_EQ(thread, c.thread);
    } else {
      ASSERT_TRUE(thread.is_text());
      const std::string& id = thread.as_text();
      // A new id is "delegation_to_Sub_" and eight more characters.
      EXPECT_EQ(id.rfind("delegation_to_Sub_", 0), 0u) << id;
      EXPECT_EQ(id.size(), std::string("delegation_to_Sub_").size() + 8) << id;
      for (const std::string& seen : drawn) EXPECT_NE(seen, id);
      drawn.push_back(id);
    }
  }

  // Without a graph agent for a parent, the parent's thread is its "thread_id".
  DelegationToolManager orphan;
  auto orphan_tool = orphan.register_resources({sub}).at(0);
  sub->calls.clear();
  call_tool(orphan_tool, rt::Value::map({{"configurable", rt::Value::map({{"thread_id", "T"}})}}));
  ASSERT_EQ(sub->calls.size(), 1u);
  // The whole mapping is compared: the sub-agent gets its thread under its own key and not the
  // parent's key as well.
  EXPECT_EQ(sub->calls[0].at("configurable"), rt::Value::map({{"session", "T"}}));
}

// A final record does not end the reading; later records can still change the outcome. The cases
// check the text returned, the records written and the error event together.
TEST_F(DelegationCall, TheStreamIsReadToItsEndAndTheLastDecidingRecordCounts) {
  auto sub = scripted("Sub");
  DelegationToolManager tools;
  auto tool = tools.register_resources({sub}).at(0);
  // The one record in these scripts that is forwarded, so it adds one to the expected count
  // wherever it appears.
  rt::Map call = tool_call(member(A2AStreamEventType::TOOL_CALL), {{"c1", "t"}},
                           rt::Value::map({{"agent_name", "Sub"}, {"step_id", "s1"}}));
  rt::Map status{{"event_type", member(A2AStreamEventType::STATUS_UPDATE)}, {"content", "thinking"}};
  // Has no event type at all; its "completed" status is what marks it as final.
  rt::Map adk_done{{"status", "completed"}, {"content", "adk answer"}};
  rt::Map error{
      {"event_type", member(A2AStreamEventType::ERROR)}, {"status", "failed"}, {"content", "Error: boom"}};

  struct Case {
    const char* what;
    Script script;
    std::string result;
    std::size_t written;           // records reaching the parent's stream
    std::string error_event = "";  // the content of the error event, when one is written
  };
  // The counts add up forwarded calls and the error event. "Two finals" writes 1, the call between
  // them; "an error record" writes 2, the call and then the event. When a final follows an error
  // nothing is written, so the event must wait until the stream has ended. The last case leaves
  // its text unchecked and asks only that bad "tool_info" does not escape as an exception.
  const Case cases[] = {
      {"two finals: the second", Script({status, final_record("first"), call, final_record("second")}),
       "[Sub] second", 1},
      {"a completed item is final", Script({rt::Map{{"status", "working"}}, adk_done}), "[Sub] adk answer",
       0},
      {"an error record fails it", Script({call, error}), "Error calling agent Sub: Error: boom", 2,
       "Error in Sub: Error: boom"},
      {"a final after an error: the final decides", Script({error, final_record("recovered")}),
       "[Sub] recovered", 0},
      {"a failed item", Script({rt::Map{{"status", "failed"}, {"content", "no quota"}}}),
       "Error calling agent Sub: no quota", 1, "Error in Sub: no quota"},
      {"a canceled item", Script({rt::Map{{"status", "canceled"}, {"content", "stopped by the user"}}}),
       "Error calling agent Sub: stopped by the user", 1, "Error in Sub: stopped by the user"},
      {"no final record", Script({status}), "Error calling agent Sub: Sub ended without a final response", 1,
       "Error in Sub: Sub ended without a final response"},
      {"the stream raises", Script({call}).raising("lost"), "Error calling agent Sub: lost", 2,
       "Error in Sub: lost"},
      {"a tool_info that is no mapping",
       Script({rt::Map{{"event_type", member(A2AStreamEventType::TOOL_CALL)}, {"tool_info", 4}}}), "", 1},
  };
  for (const Case& c : cases) {
    // The case is captured by reference, which works because the call below finishes within this
    // iteration and the next one sets a new script.
    sub->script_for = [&c](const std::string&) { return c.script; };
    // Makes the count of ERROR lines below belong to this case alone.
    capture.handler().clear();
    CallOutcome outcome = call_tool(tool, rt::Value());
    // Failures of the sub-agent come back as text for the parent's model to act on; they are not
    // thrown into the graph.
    ASSERT_TRUE(outcome.result.is_text()) << c.what;
    if (!c.result.empty()) {
      EXPECT_EQ(outcome.result.as_text(), c.result) << c.what;
    }
    EXPECT_EQ(outcome.written.size(), c.written) << c.what;
    if (!c.error_event.empty()) {
      // The error event comes after any forwarded calls, so it is the last record. It is not
      // marked final, because the parent's own run goes on.
      const rt::Value last = outcome.written.back();
      EXPECT_EQ(last, rt::Value::map({{"event_type", member(A2AStreamEventType::ERROR)},
                                      {"content", c.error_event},
                                      {"metadata", rt::make_map()},
                                      {"is_final", false}}))
          << c.what;
      EXPECT_EQ(last.as_map().keys(),
                (std::vector<std::string>{"event_type", "content", "metadata", "is_final"}));
      // One failure gives one ERROR line, whether it came as a record, as a missing final or as an
      // exception.
      EXPECT_EQ(capture.messages(logging::ERROR).size(), 1u) << c.what;
    }
  }
}

TEST_F(DelegationCall, TheParentStepIsSetInTheCallsOwnTask) {
  auto sub = scripted("Sub");
  rt::Value seen;
  DelegationToolManager tools;
  auto tool = tools.register_resources({sub}).at(0);
  // The script is asked for while the sub-agent runs, so reading the variable here shows what the
  // sub-agent itself would see.
  sub->script_for = [&seen](const std::string&) {
    seen = DELEGATION_PARENT_STEP_ID_CVAR.get();
    return Script({final_record("ok")});
  };
  call_tool(tool, rt::Value::map({{"configurable", rt::Value::map({{"parent_step_id", "p7"}})}}));
  EXPECT_EQ(seen, rt::Value("p7"));
  // A "configurable" of the wrong type counts as having no parent step. The value must go from
  // "p7" back to null, so nothing is left over from the call before.
  call_tool(tool, rt::Value::map({{"configurable", "not a mapping"}}));
  EXPECT_TRUE(seen.is_null());
}

// No stream writer is set here. That is a misuse of the tool and not a failure of the sub-agent,
// so it is thrown instead of turned into text, and the sub-agent is not started.
TEST_F(DelegationCall, OutsideAGraphNodeTheCallItselfFails) {
  auto sub = scripted("Sub");
  DelegationToolManager tools;
  auto tool = tools.register_resources({sub}).at(0);
  const rt::Value input = rt::Value::map({{"query", "q"}});
  EXPECT_THROW(rt::run(tool->ainvoke(input)), rt::RuntimeError);
  EXPECT_TRUE(sub->calls.empty());
}

// Two failures meet: the stream raises "lost", and then writing the error event fails as well. The
// second must neither escape nor replace the first in the text.
TEST_F(DelegationCall, AWriterThatRaisesStillGivesTheErrorText) {
  auto sub = scripted("Sub");
  sub->script_for = [](const std::string&) { return Script().raising("lost"); };
  DelegationToolManager tools;
  auto tool = tools.register_resources({sub}).at(0);
  const rt::Value input = rt::Value::map({{"query", "q"}});
  rt::Value result = rt::run([&]() -> rt::Awaitable<rt::Value> {
    auto queue = lg::detail::make_stream_queue();
    queue->close();  // every write now fails
    lg::detail::set_stream_writer(lg::StreamWriter(queue));
    co_return co_await tool->ainvoke(input);
  }());
  EXPECT_EQ(result, rt::Value("Error calling agent Sub: lost"));
}

// Cancellation must travel up to the caller. Handling it like other exceptions would give an error
// text and let a cancelled parent carry on.
TEST_F(DelegationCall, CancellationPassesWithNoEventAndNoResult) {
  auto sub = scripted("Sub");
  // This event is not set in the test, so the sub-agent's stream stays open until the task is
  // cancelled.
  rt::Event hold;
  sub->script_for = [&hold](const std::string&) { return Script().holding(&hold); };
  DelegationToolManager tools;
  auto tool = tools.register_resources({sub}).at(0);
  std::size_t written = 0;
  const rt::Value input = rt::Value::map({{"query", "q"}});
  rt::run([&]() -> rt::Awaitable<void> {
    auto queue = lg::detail::make_stream_queue();
    lg::detail::set_stream_writer(lg::StreamWriter(queue));
    // Runs as a task of its own so that it can be cancelled from here. The loop after it waits
    // until the sub-agent has been called, otherwise the cancel could come before the delegation
    // has begun.
    rt::Task<rt::Value> running = rt::spawn(tool->ainvoke(input));
    while (sub->calls.empty()) co_await rt::sleep(0.001);
    running.cancel();
    bool cancelled = false;
    try {
      // Waiting on the task brings its cancellation out here. If the tool swallowed it, this would
      // return normally and the flag would stay false.
      co_await running.wait();
    } catch (const rt::CancelledError&) {
      cancelled = true;
    }
    EXPECT_TRUE(cancelled);
    while (queue->try_receive()) ++written;
  }());
  EXPECT_EQ(written, 0u);
  EXPECT_TRUE(capture.messages(logging::ERROR).empty());
}

// A kind without an A2A event stream: its blocking run would fail on the loop, so arun is awaited.
class PlainAgent : public ornil_agents::agent::BaseAgent {
 public:
  PlainAgent() : BaseAgent(ornil_agents::agent::BaseAgentOptions{.name = "Plain", .instruction = "Help."}) {}
  // Throws so that any use of the blocking path shows up as a failed delegation.
  rt::Map run(const std::string&, const rt::Map&) override { throw rt::RuntimeError("blocking run used"); }
  rt::Awaitable<rt::Map> arun(std::string query, rt::Map kwargs) override {
    seen_kwargs = kwargs;
    co_return rt::Map{{"output", "answered " + query}};
  }
  // Yields the bare query, which differs from the "answered" text of arun, so the test can tell
  // which one gave the result.
  rt::AsyncStream<rt::Value> arun_stream(std::string query, rt::Map) override { co_yield rt::Value(query); }
  void register_a2a_agents(std::vector<ornil::a2a::AgentCard>) override {}
  // Starts with an entry on purpose: finding it empty afterwards proves that arun was called and
  // was given no arguments.
  rt::Map seen_kwargs{{"untouched", true}};
};

// The mapping from arun goes straight to the forming step, where its "output" becomes the text
// after "[Plain] ".
TEST_F(DelegationCall, AnAgentWithoutAStreamIsAwaited) {
  auto plain = std::make_shared<PlainAgent>();
  DelegationToolManager tools;
  auto tool = tools.register_resources({plain}).at(0);
  CallOutcome outcome = call_tool(tool, rt::Value(), "q");
  EXPECT_EQ(outcome.result, rt::Value("[Plain] answered q"));
  EXPECT_TRUE(plain->seen_kwargs.empty());  // no thread key: no configurable arguments
}

// A Langflow sub-agent is read through its A2A event stream: its flow runs streamed, and the flow's
// last message answers or its error event fails the delegation.
TEST_F(DelegationCall, ALangflowSubAgentIsReadAsAStream) {
  using ornil::fakes::add_message_line;
  using ornil::fakes::LangflowReply;
  // The server is started first, because the agent needs its address when it is built.
  ornil::fakes::ServerThread<ornil::fakes::FakeLangflowServer> langflow;
  auto flow = std::make_shared<ornil_agents::agent::LangflowAgent>(ornil_agents::agent::LangflowAgentOptions{
      .name = "Flow", .flow_id = "f1", .base_url = langflow->base_url(), .api_key = "flow-key"});
  DelegationToolManager tools;
  auto tool = tools.register_resources({flow}).at(0);

  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::string result;
  };
  // The first flow sends two messages and only the second is the answer. In the second flow a
  // message comes before the error, and the error still decides.
  const Case cases[] = {
      {"the last message answers",
       {add_message_line("Looking it up"), add_message_line("It is sunny"), ornil::fakes::end_line()},
       "[Flow] It is sunny"},
      {"an error event fails it",
       {add_message_line("Looking it up"), ornil::fakes::error_line("flow broke")},
       "Error calling agent Flow: A2A streaming failed: flow broke"},
  };
  for (const Case& c : cases) {
    // The server outlives the cases, so earlier requests are dropped and the reply is queued
    // before the call that uses it.
    langflow->clear_requests();
    langflow->push(LangflowReply::lines(c.lines));
    const rt::Value result = call_tool(tool, rt::Value()).result;
    const auto requests = langflow->requests();
    ASSERT_EQ(requests.size(), 1u) << c.what;
    EXPECT_EQ(requests[0].path, "/api/v1/run/f1") << c.what;
    // The query shows that the flow was run as a stream, not through the plain run an agent
    // without events would get.
    EXPECT_EQ(requests[0].query, "stream=true") << c.what;
    if (auto command = result.object_as<lg::Command>()) {
      // An answer carries the session the flow ran in.
      EXPECT_EQ(command->update.get("result"), rt::Value(c.result)) << c.what;
      // The session id is not known beforehand, so it is compared with the one found in the
      // request the server received.
      EXPECT_EQ(command->update.get("metadata").get("session_id"), requests[0].body.get("session_id"));
    } else {
      EXPECT_EQ(result, rt::Value(c.result)) << c.what;
    }
  }
}

}  // namespace
