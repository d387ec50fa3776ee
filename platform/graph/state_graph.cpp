/*
 * Gathers nodes, edges and routers in one definition and hands it over once it has been checked as
 * a whole. The add and set calls test only what they can judge alone, so an edge may name a node
 * that is added later. compile() then looks up the names in the finished definition, and the first
 * bad one raises InvalidGraphError before a graph exists.
 */
#include "platform/graph/state_graph.hpp"

#include "platform/graph/compiled_graph.hpp"
#include "platform/graph/errors.hpp"

namespace ornil::lg {

// The result points into `nodes`, so adding another node may leave it dangling.
const NodeFn* detail::GraphDefinition::find_node(const std::string& name) const {
  for (const auto& [node, fn] : nodes)
    if (node == name) return &fn;
  return nullptr;
}

StateGraph::StateGraph(StateSchema schema) { definition_.schema = std::move(schema); }

StateGraph& StateGraph::add_node(std::string name, NodeFn fn) {
  // compile() reads an empty entry point as "none set" and lets END pass as a target without a
  // lookup, so neither can name a node.
  if (name.empty() || name == END) throw InvalidGraphError("'" + name + "' cannot be the name of a node");
  if (definition_.find_node(name)) throw InvalidGraphError("Node '" + name + "' is already in the graph");
  if (!fn) throw InvalidGraphError("Node '" + name + "' needs a function");
  definition_.nodes.emplace_back(std::move(name), std::move(fn));
  return *this;
}

StateGraph& StateGraph::set_entry_point(std::string name) {
  definition_.entry_point = std::move(name);
  return *this;
}

StateGraph& StateGraph::add_edge(std::string source, std::string target) {
  // Calls for one source add up in call order, and a target given twice is kept twice.
  definition_.edges[std::move(source)].push_back(std::move(target));
  return *this;
}

StateGraph& StateGraph::add_conditional_edges(std::string source, Router router, PathMap path_map) {
  if (!router) throw InvalidGraphError("The conditional edges of '" + source + "' need a router");
  definition_.branches[std::move(source)].push_back({std::move(router), std::move(path_map)});
  return *this;
}

std::shared_ptr<const CompiledStateGraph> StateGraph::compile(
    std::shared_ptr<BaseCheckpointSaver> checkpointer) const {
  const auto& d = definition_;
  auto require_node = [&](const std::string& name, const std::string& what) {
    if (!d.find_node(name)) throw InvalidGraphError(what + " names unknown node '" + name + "'");
  };
  // END is valid only as a target: sources and the entry point go through require_node, which
  // refuses it.
  auto require_target = [&](const std::string& name, const std::string& what) {
    if (name != END) require_node(name, what);
  };
  if (d.entry_point.empty()) throw InvalidGraphError("The graph has no entry point; call set_entry_point");
  require_node(d.entry_point, "The entry point");
  for (const auto& [source, targets] : d.edges) {
    require_node(source, "An edge");
    for (const auto& target : targets) require_target(target, "The edge from '" + source + "'");
  }
  for (const auto& [source, branches] : d.branches) {
    require_node(source, "A conditional edge");
    // With an empty path map there is nothing to check here, as the router's names are known only
    // when it runs.
    for (const auto& branch : branches)
      for (const auto& [name, target] : branch.path_map)
        require_target(target, "Branch '" + name + "' of '" + source + "'");
  }
  return std::make_shared<const CompiledStateGraph>(CompiledStateGraph::Key{}, d, std::move(checkpointer));
}

}  // namespace ornil::lg
