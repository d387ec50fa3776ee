// The agent contract: what its constructor stores, the base bodies of its operations, and the class
// name that messages and publishing use.
#include <gtest/gtest.h>

#include <type_traits>

#include "ornil_agents/agent.hpp"
#include "ornil_agents/sentry/class_registry.hpp"
#include "runtime/async/run.hpp"
#include "runtime/value/errors.hpp"
#include "tests/agents/agent_test_kinds.hpp"

namespace {

namespace rt = ornil::rt;
using namespace ornil_agents::agent;
using agent_test::named;
using agent_test::ProbeAgent;

// Checked while compiling: if either class gained a body for all its pure operations, a kind that
// overrides nothing could be built, and this would stop the build.
static_assert(std::is_abstract_v<AgentInterface>);
static_assert(std::is_abstract_v<BaseAgent>);

// A kind that leaves every operation to the base bodies.
class CallsTheBase : public ProbeAgent {
 public:
  using ProbeAgent::ProbeAgent;
  // The qualified call skips virtual dispatch. ProbeAgent overrides run() and arun() with working
  // bodies, so a plain call, or no override here, would not reach the base body under test.
  rt::Map run(const std::string& query, const rt::Map& kwargs) override {
    return BaseAgent::run(query, kwargs);
  }
  rt::Awaitable<rt::Map> arun(std::string query, rt::Map kwargs) override {
    return BaseAgent::arun(std::move(query), std::move(kwargs));
  }
  rt::AsyncStream<rt::Value> arun_stream(std::string query, rt::Map kwargs) override {
    return AgentInterface::arun_stream(std::move(query), std::move(kwargs));
  }
  void add_mcp_server(const rt::Map& mcp_config) override { AgentInterface::add_mcp_server(mcp_config); }
  void register_a2a_agents(std::vector<ornil::a2a::AgentCard> agents) override {
    BaseAgent::register_a2a_agents(std::move(agents));
  }
};

namespace outer::inner {
// Sits two namespaces deep so that class_name() has a qualifier to drop: the expected name is
// "NestedKind", without "outer::inner::".
class NestedKind : public ProbeAgent {
 public:
  using ProbeAgent::ProbeAgent;
};
}  // namespace outer::inner

// Runs f and hands back the text of the NotImplementedError it raises. A call that raises nothing
// gives "(nothing raised)", so the comparison fails with a readable value; an exception of another
// type passes through and fails the test.
template <class F>
std::string not_implemented(F f) {
  try {
    f();
  } catch (const rt::NotImplementedError& e) {
    return e.what();
  }
  return "(nothing raised)";
}

// Null and "" both fall back to the instruction, and when that is empty too the description stays
// empty. The instruction itself must come through unchanged in each case.
TEST(AgentInterface, AnAbsentOrEmptyDescriptionIsTheInstruction) {
  struct Case {
    std::optional<std::string> description;
    std::string instruction;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{{std::nullopt, "Be kind.", "Be kind."},
                                         {"", "Be kind.", "Be kind."},
                                         {"", "", ""},
                                         {"Says hello", "Be kind.", "Says hello"}}) {
    BaseAgentOptions options = named("a");
    options.instruction = c.instruction;
    options.description = c.description;
    ProbeAgent agent(options);
    EXPECT_EQ(agent.description, c.expected);
    EXPECT_EQ(agent.instruction, c.instruction);
  }
}

TEST(AgentInterface, BaseBodiesNameTheAgentsOwnClass) {
  CallsTheBase agent(named("a"));
  EXPECT_EQ(not_implemented([&] { agent.run("q", {}); }),
            "'CallsTheBase' has not implemented the 'run' method.");
  // The asynchronous bodies raise when awaited, or when the stream is read.
  rt::Awaitable<rt::Map> pending = agent.arun("q", {});
  // The awaitable was made outside not_implemented(), so an error thrown by the call itself would
  // escape the helper and fail the test. Here the error may come from the awaiting alone.
  EXPECT_EQ(not_implemented([&] { rt::run(std::move(pending)); }),
            "'CallsTheBase' has not implemented the 'arun' method.");
  auto stream = agent.arun_stream("q", {});
  // Wraps a single next() in a coroutine, as rt::run() needs an awaitable to drive. It holds the
  // stream by reference, so the stream must outlive the run.
  auto first = [&]() -> rt::Awaitable<bool> {
    co_await stream.next();
    co_return true;
  };
  EXPECT_EQ(not_implemented([&] { rt::run(first()); }),
            "'CallsTheBase' has not implemented the 'arun_stream' method.");
  EXPECT_EQ(not_implemented([&] {
              agent.add_mcp_server(rt::Map{{"s", rt::Map{{"url", "u"}}}});
            }),
            "'CallsTheBase' has not implemented the 'add_mcp_server' method.");
  EXPECT_EQ(not_implemented([&] { agent.register_a2a_agents({}); }),
            "'CallsTheBase' has not implemented the 'register_a2a_agents' method.");
}

TEST(AgentInterface, ClassNameIsTheExactClassUnqualified) {
  EXPECT_EQ(ProbeAgent(named("a")).class_name(), "ProbeAgent");
  EXPECT_EQ(outer::inner::NestedKind(named("a")).class_name(), "NestedKind");
  EXPECT_EQ(ProbeAgent(named("a")).type_name(), "ProbeAgent");
}

// Builds no agent itself. The whole vector is compared, so an operation added, dropped or listed
// out of alphabetical order fails.
TEST(AgentInterface, TelemetryListsTheBaseAgentsOperationsBeforeAnyAgentIsBuilt) {
  std::vector<std::string> names;
  for (const auto& op : ornil_agents::sentry::get_all_methods("BaseAgent")) names.push_back(op.name);
  EXPECT_EQ(names, (std::vector<std::string>{
                       "add_mcp_server", "arun", "arun_stream", "asend_to_agent", "astream_to_agent",
                       "discover_agents", "format_agent_description", "get_name_preprocessor",
                       "initialize_mcp_tools", "register_a2a_agents", "run", "send_to_agent", "to_a2a"}));
}

}  // namespace
