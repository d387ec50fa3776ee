/*
 * Drives an agent through one session message as a stream: run_stream loops over model_turn,
 * call_functions and credential_requests until a turn ends the run. The session's event list is
 * the state that joins the turns: model_turn rebuilds the conversation from it, so an event has to
 * be appended before the next model call. TurnOutcome carries what the tool calls asked for back
 * to the loop, which then stops for a credential or switches agent. Runner holds the agent,
 * application name and service and gives the stream its own copies.
 */
#include "platform/adk/runner.hpp"

#include <vector>

#include "platform/adk/conversation.hpp"
#include "platform/adk/invocation_context.hpp"
#include "runtime/async/gather.hpp"
#include "runtime/async/task.hpp"
#include "runtime/text/utf8.hpp"
#include "runtime/text/uuid.hpp"
#include "runtime/value/errors.hpp"

namespace ornil::adk {

namespace {

// What stays fixed for one run. run_stream keeps it in its frame and lends it by reference to the
// helpers, which finish before the frame goes. The root is kept apart from the current agent
// because a transfer is looked up from the top of the tree.
struct Invocation {
  std::shared_ptr<const LlmAgent> root;
  std::shared_ptr<InMemorySessionService> sessions;
  SessionPtr session;
  std::string id;
};

rt::Awaitable<Event> model_turn(const Invocation& invocation, const LlmAgent& agent) {
  rt::Map hyperparameters;
  // The temperature is passed on only when the agent has a configuration and that configuration
  // sets one; otherwise the map stays empty.
  if (agent.generate_content_config() && agent.generate_content_config()->temperature)
    hyperparameters.set("temperature", *agent.generate_content_config()->temperature);
  ornil_inference::LMOutput output =
      co_await agent.invoker()->invoke(conversation(agent, invocation.sessions->events(invocation.session)),
                                       nullptr, std::move(hyperparameters));
  Content content{"model", {}};
  // An empty response adds no text part, so a turn that only calls tools yields just function-call
  // parts.
  if (!output.response.empty()) content.parts.push_back(Part::from_text(output.response));
  for (ornil_inference::ToolCall& call : output.tool_calls)
    content.parts.push_back(
        Part::from_function_call({std::move(call.id), std::move(call.name), std::move(call.args)}));
  co_return Event::make(invocation.id, agent.name(), std::move(content));
}

// What the model asked for beside running tools.
struct TurnOutcome {
  std::shared_ptr<const LlmAgent> transfer_to;
  std::vector<std::shared_ptr<ToolContext>> contexts;
};

// Takes the tool and the context by value, so the coroutine's frame owns them for as long as the
// task runs.
rt::Awaitable<rt::Value> run_tool(ToolPtr tool, rt::Map args, std::shared_ptr<ToolContext> context) {
  co_return co_await tool->run_async(std::move(args), std::move(context));
}

// Fills a transfer call's place among the tasks, so there is still one result per call; its none
// value is reported as {"result": none}.
rt::Awaitable<rt::Value> transferred() { co_return rt::Value(); }

// Runs the calls concurrently; the responses come in the calls' order. Every call is resolved
// before any runs, so a call of an unknown function starts none.
rt::Awaitable<Event> call_functions(const Invocation& invocation, const LlmAgent& agent,
                                    const std::vector<FunctionCall>& calls, TurnOutcome& outcome) {
  std::vector<ToolPtr> tools;
  for (const FunctionCall& call : calls) {
    // Contexts and tools get one entry per call, transfers included, so index i means the same
    // call in both lists and in `calls`.
    outcome.contexts.push_back(std::make_shared<ToolContext>(call.id));
    // The transfer name is special only for an agent with sub-agents; otherwise it is looked up
    // like any tool. A call without arguments gives an empty target, and of two transfers in one
    // turn the later one wins.
    if (call.name == TRANSFER_TO_AGENT && !agent.sub_agents().empty()) {
      const std::string target = call.args ? call.args->get("agent_name").str() : std::string();
      outcome.transfer_to = invocation.root->find_agent(target, invocation.root);
      if (!outcome.transfer_to)
        throw rt::ValueError("Agent " + rt::utf8::excerpt(target) + " not found in the agent tree.");
      tools.push_back(nullptr);
      continue;
    }
    tools.push_back(agent.find_tool(call.name));
    if (!tools.back())
      throw rt::ValueError("Function " + rt::utf8::excerpt(call.name) + " is not found in the tools_dict.");
  }
  std::vector<rt::Task<rt::Value>> tasks;
  for (std::size_t i = 0; i < calls.size(); ++i)
    tasks.push_back(rt::spawn(tools[i]
                                  ? run_tool(tools[i], calls[i].args.value_or(rt::Map{}), outcome.contexts[i])
                                  : transferred()));
  std::vector<rt::Value> results = co_await rt::gather(std::move(tasks));
  Content content{"user", {}};
  for (std::size_t i = 0; i < calls.size(); ++i) {
    rt::Map response = results[i].is_map() ? results[i].as_map() : rt::Map{{"result", results[i]}};
    content.parts.push_back(Part::from_function_response({calls[i].id, calls[i].name, std::move(response)}));
  }
  co_return Event::make(invocation.id, agent.name(), std::move(content));
}

// The credential requests of the tools that made one; none when no tool did.
std::optional<Event> credential_requests(const Invocation& invocation, const LlmAgent& agent,
                                         const TurnOutcome& outcome) {
  Content content{"model", {}};
  std::vector<std::string> ids;
  for (const auto& context : outcome.contexts) {
    if (!context->requested_auth_config()) continue;
    // The request is a new call with an id of its own; the id of the tool call behind it travels
    // in the arguments, which ties the two together.
    ids.push_back("adk-" + rt::Uuid::random4().str());
    rt::Map args{{"function_call_id", context->function_call_id},
                 {"auth_config", *context->requested_auth_config()}};
    content.parts.push_back(
        Part::from_function_call({ids.back(), REQUEST_CREDENTIAL_FUNCTION, std::move(args)}));
  }
  if (ids.empty()) return std::nullopt;
  Event event = Event::make(invocation.id, agent.name(), std::move(content));
  event.long_running_tool_ids = std::move(ids);
  return event;
}

// The parameters are taken by value because the body first runs when the stream is read, and the
// caller's own arguments may be gone by then.
rt::AsyncStream<Event> run_stream(std::shared_ptr<const LlmAgent> root, std::string app_name,
                                  std::shared_ptr<InMemorySessionService> sessions, std::string user_id,
                                  std::string session_id, Content new_message, RunConfig run_config) {
  // The lookup does not create a session, so an unknown key fails here before any event is
  // appended.
  SessionPtr session = sessions->get_session(app_name, user_id, session_id);
  if (!session) throw rt::ValueError("Session not found: " + session_id);
  const Invocation invocation{root, sessions, session, new_invocation_context_id()};
  sessions->append_event(session, Event::make(invocation.id, "user", std::move(new_message)));

  std::shared_ptr<const LlmAgent> agent = root;
  // The count covers the whole run and a transfer does not reset it. With a limit of 2, calls 1
  // and 2 are made and a third turn throws before its call.
  for (int llm_calls = 1;; ++llm_calls) {
    if (llm_calls > run_config.max_llm_calls)
      throw rt::RuntimeError("Max number of llm calls limit of `" + std::to_string(run_config.max_llm_calls) +
                             "` exceeded");
    Event model_event = co_await model_turn(invocation, *agent);
    // The calls are read out and the event is copied into the session first, because the yield
    // below moves it away.
    const std::vector<FunctionCall> calls = model_event.function_calls();
    sessions->append_event(session, model_event);
    co_yield std::move(model_event);
    if (calls.empty()) co_return;

    TurnOutcome outcome;
    Event responses = co_await call_functions(invocation, *agent, calls, outcome);
    sessions->append_event(session, responses);
    co_yield std::move(responses);
    // This comes before the switch of agent: when one turn both requests a credential and
    // transfers, the run ends and the transfer is not followed.
    if (std::optional<Event> request = credential_requests(invocation, *agent, outcome)) {
      sessions->append_event(session, *request);
      co_yield std::move(*request);
      co_return;
    }
    if (outcome.transfer_to) agent = outcome.transfer_to;
  }
}

}  // namespace

Runner::Runner(std::shared_ptr<const LlmAgent> agent, std::string app_name,
               std::shared_ptr<InMemorySessionService> session_service)
    : agent_(std::move(agent)), app_name_(std::move(app_name)), session_service_(std::move(session_service)) {
  // The checks read the members, since the parameters have already been moved from.
  if (!agent_) throw rt::ValueError("Runner needs an agent");
  if (!session_service_) throw rt::ValueError("Runner needs a session service");
}

rt::AsyncStream<Event> Runner::run_async(std::string user_id, std::string session_id, Content new_message,
                                         RunConfig run_config) const {
  return run_stream(agent_, app_name_, session_service_, std::move(user_id), std::move(session_id),
                    std::move(new_message), run_config);
}

}  // namespace ornil::adk
