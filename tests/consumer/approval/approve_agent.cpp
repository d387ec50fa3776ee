// Human approval of a tool call: get_weather runs only once the application's notifier has
// approved the request the agent opens for it.
#include <exception>
#include <iostream>
#include <memory>

#include "ornil_agents/agent.hpp"
#include "ornil_agents/agent/hitl.hpp"
#include "ornil_agents/utils.hpp"
#include "platform/chat/chat.hpp"
#include "runtime/async.hpp"

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace hitl = ornil_agents::agent::hitl;
using namespace ornil_agents::agent;

rt::Awaitable<int> amain() {
  auto weather = lc::StructuredTool::from_function(
      "get_weather", "Gives the weather of a city.",
      lc::ToolSchema::Builder("get_weather").field("city", lc::arg_string("the city"), true).build(),
      [](const rt::Map& args) { return rt::Value("Sunny in " + args.at("city").as_text() + "."); });
  auto model = std::make_shared<lc::FakeChatModel>();
  model->queue_answer({.tool_calls = {{"call_1", "get_weather", rt::Map{{"city", "Paris"}}}}});
  model->queue_answer({.tokens = {"It is sunny in Paris."}});
  ReactAgentOptions options{.name = "weather_agent", .model = model, .tools = rt::Value::list({weather})};
  // get_weather waits for a decision, at most 30 seconds (then it is skipped).
  options.tool_configs = rt::Value::map(
      {{"get_weather", rt::Value::map({{"hitl", rt::Value::map({{"timeout_seconds", 30}})}})}});
  auto agent = make_agent<LangGraphReactAgent>(std::move(options));

  // The agent keeps the notifier (through its approval manager), so the notifier holds the agent
  // weakly: a shared pointer would keep the two alive for ever, and a raw one could outlive it.
  std::weak_ptr<LangGraphReactAgent> weak_agent = agent;
  agent->register_hitl_notifier([weak_agent](const hitl::ApprovalRequestPtr& request) {
    std::cout << "Approval asked for " << request->tool_name << ", its arguments:\n"
              << request->arguments_preview << "\n";
    if (request->context)  // {"last_user_message", "thread_id"}, each when there is one
      std::cout << "  after: " << request->context->get("last_user_message").str() << "\n";
    // Shown at once, also when the output is a file or a pipe (a served agent's log): the request
    // waits for someone who reads it.
    std::cout.flush();
    // Called on the agent's loop, inside the call, so it decides at once here; an application
    // keeps request->request_id and decides later, posting this call to the agent's loop.
    if (std::shared_ptr<LangGraphReactAgent> agent = weak_agent.lock())
      agent->hitl_manager()->resolve_pending_request(request->request_id, "approved", "fine by me");
  });

  rt::Map result = co_await agent->arun("What is the weather in Paris?", {});
  std::cout << result.at("output").as_text() << "\n";
  co_return 0;
}

int main() {
  ornil_agents::utils::LoggerManager().set_level(ornil::rt::logging::WARNING);
  try {
    return rt::run(amain());
  } catch (const std::exception& error) {
    std::cerr << "approve_agent: " << error.what() << "\n";
    return 1;
  }
}
