// Running a compiled state graph.
//
// A run: the checkpointed state of the thread (when there is a checkpointer), the input applied
// through the channels as the first update, then steps. A step runs its nodes concurrently, each
// on the state as the step began (a fresh shallow copy each, with the managed values), applies their
// updates in node order all at once (a failing update leaves the state as it was), then follows the
// edges and routers of those nodes to the next step. The run ends when no node is left.
//
// Steps are counted from 1; config["recursion_limit"] (DEFAULT_RECURSION_LIMIT when absent) is the
// number of steps a run may take; "remaining_steps" is limit - step + 1 and "is_last_step" is true
// at step == limit. A run that would start step limit + 1 raises rt::StepLimitError.
//
// Streams pull: the run is a task of its own, started at the first next(), feeding a queue of
// STREAM_BUFFER_SIZE items (with StreamOptions::lockstep, no step starts before the consumer took
// everything before it); closing the stream early cancels the run.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/chat/runnable_config.hpp"
#include "platform/graph/checkpoint.hpp"
#include "platform/graph/state_graph.hpp"
#include "platform/graph/stream.hpp"
#include "runtime/async/stream.hpp"

namespace ornil::lg {

class CompiledStateGraph : public std::enable_shared_from_this<CompiledStateGraph> {
 public:
  static constexpr int DEFAULT_RECURSION_LIMIT = 25;

  struct Key {};  // only StateGraph::compile makes one
  CompiledStateGraph(Key, detail::GraphDefinition definition,
                     std::shared_ptr<BaseCheckpointSaver> checkpointer);

  // The final state: a map of the written keys (no managed values), the run's own map.
  // `input`: a map of state keys, or null (go on from the checkpoint alone).
  rt::Awaitable<rt::Value> ainvoke(rt::Value input, lc::RunnableConfig config = {}) const;

  // (mode, data) items for the requested modes:
  //   "values"    the whole state (a copy), after the input and after every step
  //   "updates"   {node: update} for each node of a step, in node order, once the step is applied
  //   "custom"    each item given to the stream writer, while the node runs
  //   "messages"  [chunk, metadata] for each chat-model token reported under a node; metadata holds
  //               the run's metadata entries, "langgraph_step" and "langgraph_node"
  // ValueError for an unknown mode or none at all, at the call.
  rt::AsyncStream<StreamPart> astream(rt::Value input, lc::RunnableConfig config,
                                      std::vector<std::string> modes, StreamOptions options = {}) const;

  // {"event": kind, ["name"], "data": {...}, "metadata": {...}} maps:
  //   "on_chat_model_stream"  data {"chunk": the AIMessageChunk}
  //   "on_tool_end"           name: the tool; data {"output": its output}
  rt::AsyncStream<rt::Value> astream_events(rt::Value input, lc::RunnableConfig config = {}) const;

  const std::shared_ptr<BaseCheckpointSaver>& checkpointer() const noexcept { return checkpointer_; }

 private:
  struct Sink;
  rt::Awaitable<rt::Value> run(rt::Value input, lc::RunnableConfig config,
                               std::shared_ptr<const Sink> sink) const;
  static rt::Awaitable<void> produce(std::shared_ptr<const CompiledStateGraph> graph, rt::Value input,
                                     lc::RunnableConfig config, std::shared_ptr<const Sink> sink);
  static rt::AsyncStream<StreamPart> stream_run(std::shared_ptr<const CompiledStateGraph> graph,
                                                rt::Value input, lc::RunnableConfig config,
                                                std::shared_ptr<const Sink> sink);

  detail::GraphDefinition definition_;
  std::shared_ptr<BaseCheckpointSaver> checkpointer_;
};

}  // namespace ornil::lg
