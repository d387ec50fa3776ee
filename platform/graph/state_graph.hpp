// Building a state graph.
//
//   StateGraph graph(StateSchema().messages().is_last_step().remaining_steps());
//   graph.add_node("agent", call_model);
//   graph.add_node("tools", run_tools);
//   graph.set_entry_point("agent");
//   graph.add_conditional_edges("agent", should_continue, {{"tools", "tools"}, {END, END}});
//   graph.add_edge("tools", "agent");
//   auto compiled = graph.compile(std::make_shared<InMemorySaver>());
//
// A node is an asynchronous function of the state (a map of the written keys plus the managed
// values) and the run configuration, returning an update: a map of state keys, or null for none.
// After a node, every plain edge and every router of that node adds its target to the next step; a
// node with neither ends its branch. Nodes of one step run concurrently.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/chat/runnable_config.hpp"
#include "platform/graph/checkpoint.hpp"
#include "platform/graph/schema.hpp"
#include "runtime/async/awaitable.hpp"

namespace ornil::lg {

// The target that ends a run.
inline constexpr const char* END = "__end__";

using NodeFn = std::function<rt::Awaitable<rt::Value>(rt::Value state, lc::RunnableConfig config)>;
// Reads the state after its node's step and names a branch.
using Router = std::function<std::string(const rt::Value& state)>;
// Branch name -> target node (or END). Empty: the branch name is the target itself.
using PathMap = std::map<std::string, std::string>;

class CompiledStateGraph;

namespace detail {

struct Branch {
  Router router;
  PathMap path_map;
};

struct GraphDefinition {
  StateSchema schema;
  std::vector<std::pair<std::string, NodeFn>> nodes;  // in the order they were added
  std::string entry_point;
  std::map<std::string, std::vector<std::string>> edges;
  std::map<std::string, std::vector<Branch>> branches;

  const NodeFn* find_node(const std::string& name) const;
};

}  // namespace detail

class StateGraph {
 public:
  explicit StateGraph(StateSchema schema);

  // InvalidGraphError for an empty or reserved name, a name used twice, or no function.
  StateGraph& add_node(std::string name, NodeFn fn);
  StateGraph& set_entry_point(std::string name);
  StateGraph& add_edge(std::string source, std::string target);
  StateGraph& add_conditional_edges(std::string source, Router router, PathMap path_map = {});

  // InvalidGraphError for no entry point, or an edge, router or entry point naming an unknown node.
  // The compiled graph never changes and may serve any number of concurrent runs.
  std::shared_ptr<const CompiledStateGraph> compile(
      std::shared_ptr<BaseCheckpointSaver> checkpointer = nullptr) const;

 private:
  detail::GraphDefinition definition_;
};

}  // namespace ornil::lg
