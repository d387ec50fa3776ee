/*
 * Runs a state graph step by step, either to a final state or as a stream. ainvoke awaits run
 * directly with an empty Sink. astream and astream_events fill a Sink with a queue and flags, then
 * stream_run spawns produce, which drives run and closes the queue while the stream passes queued
 * parts to the consumer. Inside run, state changes by going through apply_writes, nodes and
 * routers see it through state_for_step, and the result is checkpointed before it is streamed. The
 * Sink is const once the run has it.
 */
#include "platform/graph/compiled_graph.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/graph/errors.hpp"
#include "platform/graph/stream_handler.hpp"
#include "runtime/async/gather.hpp"
#include "runtime/async/task.hpp"
#include "runtime/value/errors.hpp"

namespace ornil::lg {

// In run each use of queue is gated by one of these flags, so a default Sink with its null queue
// is never dereferenced there.
struct CompiledStateGraph::Sink {
  std::shared_ptr<detail::StreamQueue> queue;  // null: nothing is streamed (ainvoke)
  bool values = false;
  bool updates = false;
  bool custom = false;
  bool messages = false;
  bool events = false;
  bool lockstep = false;
};

namespace {

using Writes = std::vector<std::pair<std::string, rt::Value>>;  // (writer, update) in order

// A null configuration becomes an empty map, so the lookups in run need no null check of their
// own.
rt::Value normalised_config(const lc::RunnableConfig& config) {
  if (config.is_null()) return rt::make_map();
  if (!config.is_map()) throw rt::TypeError("A run configuration must be a map, got " + config.type_name());
  return config;
}

int64_t recursion_limit_of(const rt::Value& config) {
  const rt::Value* limit = config.find(lc::CONFIG_RECURSION_LIMIT);
  // An absent or null entry falls back to the default of 25, while 0, -3 or a text value raises.
  if (!limit || limit->is_null()) return CompiledStateGraph::DEFAULT_RECURSION_LIMIT;
  if (!limit->is_int() || limit->as_int() < 1)
    throw rt::ValueError("config[\"recursion_limit\"] must be a positive integer, got " + limit->repr());
  return limit->as_int();
}

// "input" is the writer name run gives to the graph input, so messages read "The input" for it and
// "Node 'agent'" for a node called agent.
std::string writer_label(const std::string& writer) {
  return writer == "input" ? "The input" : "Node '" + writer + "'";
}

// `state` with every write applied, as a new map; `state` itself is left as it was.
rt::Value apply_writes(const StateSchema& schema, const rt::Value& state, const Writes& writes) {
  // The copy is shallow: a throw at a later write drops the earlier ones along with `next`, but
  // nested values are still shared with `state`, so a reducer must return a new value rather than
  // change its first argument in place.
  rt::Value next = state.copy();
  rt::Map& target = next.as_map();
  // Covers the writes of one call, that is one step. Two nodes writing "answer" in the same step
  // raise, while writes in steps 1 and 2 simply replace each other.
  std::vector<std::string> written_last_values;
  for (const auto& [writer, update] : writes) {
    // A null update means no change. This is also how a run with null input goes on from the saved
    // state.
    if (update.is_null()) continue;
    if (!update.is_map())
      throw InvalidUpdateError(writer_label(writer) + " must give a map of state updates or None, got " +
                               update.type_name());
    for (const auto& [key, value] : update.as_map()) {
      const ChannelSpec* channel = schema.find(key);
      if (!channel) throw InvalidUpdateError(writer_label(writer) + " wrote unknown state key '" + key + "'");
      switch (channel->kind) {
        case ChannelKind::IsLastStep:
        case ChannelKind::RemainingSteps:
          throw InvalidUpdateError(writer_label(writer) + " wrote managed state key '" + key + "'");
        case ChannelKind::LastValue:
          if (std::find(written_last_values.begin(), written_last_values.end(), key) !=
              written_last_values.end())
            throw InvalidUpdateError("State key '" + key +
                                     "' holds one value and was written twice in one step");
          written_last_values.push_back(key);
          target.set(key, value);
          break;
        case ChannelKind::Reduced: {
          // Looked up in `target`, not `state`, so writes within a step build on each other. With
          // an adding reducer and writes 2 then 3, no initial value gives 2, then 5; an initial
          // value of 10 gives 12, then 15.
          const rt::Value* current = target.find(key);
          if (!current && !channel->initial) {
            target.set(key, value);
            break;
          }
          // The initial value belongs to the schema and serves each run of the graph, so the
          // reducer gets a deep copy it cannot spoil for the next run.
          rt::Value base = current ? *current : channel->initial->deep_copy();
          try {
            rt::Value merged = channel->reducer(base, value);
            target.set(key, std::move(merged));
          } catch (...) {
            auto error = rt::current_ordinary_error();
            throw InvalidUpdateError(
                "The reducer of state key '" + key + "' failed on the update of " +
                    (writer == "input" ? std::string("the input") : "node '" + writer + "'") + ": " +
                    rt::error_type_name(error) + ": " + rt::error_text(error),
                error);
          }
          break;
        }
      }
    }
  }
  return next;
}

// A shallow copy of the state with the managed values of `step`.
rt::Value state_for_step(const StateSchema& schema, const rt::Value& state, int64_t step, int64_t limit) {
  // The managed values go into this view alone, so they never reach the checkpoint or the final
  // state.
  rt::Value view = state.copy();
  // Counts the current step as well: with a limit of 25, step 1 sees 25, and step 25 sees 1 and is
  // the last step.
  const int64_t remaining = limit - step + 1;
  for (const auto& channel : schema.channels()) {
    if (channel.kind == ChannelKind::IsLastStep) view.as_map().set(channel.key, remaining == 1);
    if (channel.kind == ChannelKind::RemainingSteps) view.as_map().set(channel.key, remaining);
  }
  return view;
}

// Gives nothing when "configurable" is not a map or lacks the saver's key, which run turns into an
// error. An id that is not text is used in its str() form.
std::optional<std::string> thread_id_of(const BaseCheckpointSaver& saver, const rt::Value& config) {
  rt::Value configurable = config.get(lc::CONFIG_CONFIGURABLE);
  const rt::Value* id = configurable.is_map() ? configurable.find(saver.thread_id_key()) : nullptr;
  if (!id) return std::nullopt;
  return id->is_text() ? id->as_text() : id->str();
}

// The name, state and config are taken by value because the spawned task runs on after the
// spawning loop has moved to the next node. `fn` is borrowed and must outlive the task.
rt::Awaitable<rt::Value> run_node(std::string name, const NodeFn* fn, rt::Value state, rt::Value config,
                                  StreamWriter writer) {
  detail::set_stream_writer(std::move(writer));  // this task's own context, inherited by its children
  try {
    co_return co_await (*fn)(std::move(state), std::move(config));
  } catch (...) {
    auto error = rt::current_ordinary_error();
    throw NodeError(name, error);
  }
}

std::string route(const std::string& source, const detail::Branch& branch, const rt::Value& state) {
  std::string choice;
  try {
    choice = branch.router(state);
  } catch (...) {
    throw NodeError(source, rt::current_ordinary_error());
  }
  // Without a path map the router's answer is itself the target name. With {"yes": "tools"}, "yes"
  // leads to "tools" and "no" raises.
  if (branch.path_map.empty()) return choice;
  auto found = branch.path_map.find(choice);
  if (found == branch.path_map.end())
    throw InvalidUpdateError("The router of '" + source + "' chose branch '" + choice +
                             "', which is not in its path map");
  return found->second;
}

}  // namespace

CompiledStateGraph::CompiledStateGraph(Key, detail::GraphDefinition definition,
                                       std::shared_ptr<BaseCheckpointSaver> checkpointer)
    : definition_(std::move(definition)), checkpointer_(std::move(checkpointer)) {}

rt::Awaitable<rt::Value> CompiledStateGraph::run(rt::Value input, lc::RunnableConfig raw_config,
                                                 std::shared_ptr<const Sink> sink_ptr) const {
  // The reference stays valid across suspensions because the coroutine's own parameter keeps the
  // Sink alive.
  const Sink& sink = *sink_ptr;
  const rt::Value config = normalised_config(raw_config);
  const int64_t limit = recursion_limit_of(config);
  const StateSchema& schema = definition_.schema;

  std::optional<std::string> thread_id;
  rt::Value state = rt::make_map();
  if (checkpointer_) {
    thread_id = thread_id_of(*checkpointer_, config);
    if (!thread_id)
      throw rt::ValueError("A graph with a checkpointer needs config[\"configurable\"][\"" +
                           checkpointer_->thread_id_key() + "\"]");
    // A thread with nothing saved starts from the empty map.
    if (auto saved = co_await checkpointer_->aget(*thread_id)) state = std::move(*saved);
  }
  if (!input.is_null() && !input.is_map())
    throw rt::TypeError("The graph input must be a map of state keys or None, got " + input.type_name());
  // The input passes through the channels like a node's update, so a new message is merged into
  // the saved conversation instead of replacing it.
  Writes input_writes;
  input_writes.emplace_back(std::string("input"), input);
  state = apply_writes(schema, state, input_writes);
  // Saved before step 1, so the input stays in the thread even if the first step fails.
  if (checkpointer_) co_await checkpointer_->aput(*thread_id, state);
  if (sink.values) {
    StreamPart snapshot{STREAM_VALUES, state.copy()};  // named: GCC 12 mishandles temporaries in co_await
    co_await sink.queue->send(std::move(snapshot));
  }

  rt::Value run_metadata = config.get(lc::CONFIG_METADATA);
  // A checkpoint holds state but no position, so a continued run also starts at the entry point.
  std::vector<std::string> next{definition_.entry_point};
  for (int64_t step = 1; !next.empty(); ++step) {
    // Checked only while nodes are waiting: with a limit of 2, a run that ends after step 2
    // succeeds, and one with a node left for step 3 raises.
    if (step > limit)
      throw rt::StepLimitError(
          "The graph run reached its recursion limit of " + std::to_string(limit) +
          " steps without reaching the end; set config[\"recursion_limit\"] to allow more");
    if (sink.lockstep) co_await sink.queue->drained();
    const rt::Value view = state_for_step(schema, state, step, limit);

    std::vector<rt::Task<rt::Value>> tasks;
    tasks.reserve(next.size());
    for (const auto& name : next) {
      // Each node gets its own config, since the handler added below carries that node's name and
      // must not hear its siblings' callbacks.
      rt::Value node_config = lc::copy_config(config);
      if (sink.messages || sink.events) {
        rt::Value metadata = run_metadata.is_map() ? run_metadata.copy() : rt::make_map();
        metadata.as_map().set("langgraph_step", step);
        metadata.as_map().set("langgraph_node", name);
        lc::add_config_callback(node_config, std::make_shared<detail::StreamHandler>(
                                                 sink.queue, metadata, sink.messages, sink.events));
      }
      StreamWriter writer(sink.custom ? sink.queue : nullptr);
      // The nodes are all spawned before the first await, which makes them concurrent. Each gets
      // its own top-level map, but nested lists and maps are shared between siblings.
      tasks.push_back(
          rt::spawn(run_node(name, definition_.find_node(name), view.copy(), node_config, writer)));
    }
    // An error here leaves before apply_writes, so nothing of a failed step is applied or saved,
    // not even the updates of nodes that succeeded.
    std::vector<rt::Value> updates = co_await rt::gather(std::move(tasks));

    Writes writes;
    // Results are paired with nodes by index, so updates apply in the order of `next`, not in the
    // order the nodes finished.
    for (size_t i = 0; i < next.size(); ++i) writes.emplace_back(next[i], updates[i]);
    state = apply_writes(schema, state, writes);
    if (checkpointer_) co_await checkpointer_->aput(*thread_id, state);
    if (sink.updates) {
      // A node that returned null still gets its part, with null as the update.
      for (const auto& [name, update] : writes) {
        rt::Value data = rt::make_map();
        data.as_map().set(name, update);
        StreamPart part{STREAM_UPDATES, std::move(data)};
        co_await sink.queue->send(std::move(part));
      }
    }
    if (sink.values) {
      StreamPart snapshot{STREAM_VALUES, state.copy()};  // named: GCC 12 mishandles temporaries in co_await
      co_await sink.queue->send(std::move(snapshot));
    }

    // Routers see the state after this step's updates, but with the same step number, so they read
    // the same managed values as the nodes did.
    const rt::Value routed = state_for_step(schema, state, step, limit);
    std::vector<std::string> following;
    // If nodes a and b both lead to c, c runs once. END adds nothing but doesn't stop the other
    // paths.
    auto add_target = [&](const std::string& target) {
      if (target == END) return;
      if (!definition_.find_node(target))
        throw InvalidUpdateError("A router chose '" + target + "', which is not a node of the graph");
      if (std::find(following.begin(), following.end(), target) == following.end())
        following.push_back(target);
    };
    // A node's plain edges and its routers are both followed, edges first. The order built here is
    // the next step's update order.
    for (const auto& name : next) {
      if (auto edges = definition_.edges.find(name); edges != definition_.edges.end())
        for (const auto& target : edges->second) add_target(target);
      if (auto branches = definition_.branches.find(name); branches != definition_.branches.end())
        for (const auto& branch : branches->second) add_target(route(name, branch, routed));
    }
    next = std::move(following);
  }
  co_return state;
}

// Unlike a stream, this takes no hold on the graph, so the caller must keep it alive until the run
// ends.
rt::Awaitable<rt::Value> CompiledStateGraph::ainvoke(rt::Value input, lc::RunnableConfig config) const {
  co_return co_await run(std::move(input), std::move(config), std::make_shared<const Sink>());
}

namespace {

// Cancels the run when the consumer leaves before it ended.
struct RunGuard {
  rt::Task<void> task;
  std::shared_ptr<detail::StreamQueue> queue;
  // Runs when the stream's frame is destroyed, including while it is paused at a yield.
  ~RunGuard() {
    if (task.done()) return;
    queue->abandon();
    task.cancel();
  }
};

}  // namespace

// Runs the graph into the sink's queue. Holds the graph and the sink, so a run cancelled after its
// consumer left can still finish.
rt::Awaitable<void> CompiledStateGraph::produce(std::shared_ptr<const CompiledStateGraph> graph,
                                                rt::Value input, lc::RunnableConfig config,
                                                std::shared_ptr<const Sink> sink) {
  std::exception_ptr error;
  try {
    (void)co_await graph->run(std::move(input), std::move(config), sink);
  } catch (...) {
    error = std::current_exception();  // handed to the consumer; cancellation is raised again below
  }
  // Reached after success and failure alike; without the close the consumer would go on waiting
  // for parts.
  sink->queue->close(error);
  // An ordinary error travels through the queue alone and the task ends normally.
  if (error && rt::is_cancellation(error)) std::rethrow_exception(error);
}

rt::AsyncStream<StreamPart> CompiledStateGraph::stream_run(std::shared_ptr<const CompiledStateGraph> graph,
                                                           rt::Value input, lc::RunnableConfig config,
                                                           std::shared_ptr<const Sink> sink) {
  // `sink` is copied, not moved, because the loop below goes on reading its queue.
  RunGuard guard{rt::spawn(produce(graph, std::move(input), std::move(config), sink)), sink->queue};
  // No variable declared in the loop condition: GCC 12 mishandles one when the await throws.
  for (;;) {
    std::optional<StreamPart> part = co_await sink->queue->receive();
    if (!part) break;
    co_yield std::move(*part);
  }
}

// Not a coroutine itself, so a bad mode raises at the call and not at the first next(). Naming a
// mode twice just sets its flag again.
rt::AsyncStream<StreamPart> CompiledStateGraph::astream(rt::Value input, lc::RunnableConfig config,
                                                        std::vector<std::string> modes,
                                                        StreamOptions options) const {
  if (modes.empty()) throw rt::ValueError("astream needs at least one stream mode");
  auto sink = std::make_shared<Sink>();
  sink->queue = detail::make_stream_queue();
  sink->lockstep = options.lockstep;
  for (const auto& mode : modes) {
    if (mode == STREAM_VALUES)
      sink->values = true;
    else if (mode == STREAM_UPDATES)
      sink->updates = true;
    else if (mode == STREAM_CUSTOM)
      sink->custom = true;
    else if (mode == STREAM_MESSAGES)
      sink->messages = true;
    else
      throw rt::ValueError("Unknown stream mode '" + mode + "'");
  }
  return stream_run(shared_from_this(), std::move(input), std::move(config), std::move(sink));
}

namespace {
// Owns the inner stream, so dropping this one drops that too and cancels the run.
rt::AsyncStream<rt::Value> event_data(rt::AsyncStream<StreamPart> parts) {
  for (;;) {
    std::optional<StreamPart> part = co_await parts.next();
    if (!part) break;
    co_yield std::move(part->data);
  }
}
}  // namespace

rt::AsyncStream<rt::Value> CompiledStateGraph::astream_events(rt::Value input,
                                                              lc::RunnableConfig config) const {
  auto sink = std::make_shared<Sink>();
  sink->queue = detail::make_stream_queue();
  // With this flag alone set, the queue carries just what StreamHandler reports, so event_data can
  // discard the mode.
  sink->events = true;
  return event_data(stream_run(shared_from_this(), std::move(input), std::move(config), std::move(sink)));
}

}  // namespace ornil::lg
