#include "ornil_agents/utils/langgraph/tool_managers/a2a_tool_manager.hpp"

#include <memory>
#include <variant>

#include "ornil_agents/utils/logger_manager.hpp"
#include "platform/a2a/client/a2a_client.hpp"
#include "platform/a2a/utils/parts.hpp"
#include "platform/chat/structured_tool.hpp"
#include "runtime/async/run.hpp"
#include "runtime/text/uuid.hpp"
#include "runtime/value/errors.hpp"

namespace ornil_agents::utils::langgraph::tool_managers {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace a2a = ornil::a2a;

namespace {

rt::logging::Logger& logger() {
  static rt::logging::Logger& instance =
      LoggerManager().get_logger("ornil_agents.utils.langgraph.tool_managers.a2a_tool_manager");
  return instance;
}

std::string join_lines(const std::vector<std::string>& texts) {
  std::string out;
  for (size_t i = 0; i < texts.size(); ++i) out += (i ? "\n" : "") + texts[i];
  return out;
}

// The reply's text: a message's text parts; for a task, its artifacts' text parts (the answer), else
// its status message; else the whole reply's text form.
std::string reply_content(const a2a::SendMessageResponse& reply) {
  if (const auto* message = std::get_if<a2a::Message>(&reply)) return join_lines(a2a::get_text_parts(message->parts));
  if (const auto* task = std::get_if<a2a::Task>(&reply)) {
    std::vector<std::string> texts;
    for (const a2a::Artifact& artifact : task->artifacts.value_or(std::vector<a2a::Artifact>{}))
      for (std::string& text : a2a::get_text_parts(artifact.parts)) texts.push_back(std::move(text));
    if (texts.empty() && task->status.message) texts = a2a::get_text_parts(task->status.message->parts);
    if (!texts.empty()) return join_lines(texts);
    return task->to_value().str();
  }
  return std::get<a2a::JsonRpcErrorResponse>(reply).to_value().str();
}

rt::Awaitable<std::string> send_query(a2a::AgentCard card, std::string query) {
  a2a::MessageSendParams params;
  params.message.role = a2a::Role::user;
  params.message.message_id = rt::Uuid::random4().str();
  a2a::TextPart part;
  part.text = std::move(query);
  params.message.parts.push_back(a2a::Part(std::move(part)));
  a2a::A2AClient client(card);
  a2a::SendMessageResponse reply = co_await client.send_message(std::move(params));
  co_return reply_content(reply);
}

}  // namespace

const Tools& A2AToolManager::register_resources(std::vector<a2a::AgentCard> agent_cards) {
  registered_agents = agent_cards;
  Tools tools;
  for (const a2a::AgentCard& card : registered_agents) tools.push_back(_create_a2a_tool(card));
  created_tools = std::move(tools);
  logger().info("A2AToolManager: Created %d A2A communication tools", static_cast<int64_t>(created_tools.size()));
  return created_tools;
}

std::vector<std::string> A2AToolManager::get_resource_names() const {
  std::vector<std::string> names;
  for (const a2a::AgentCard& card : registered_agents) names.push_back(card.name);
  return names;
}

lc::ToolPtr A2AToolManager::_create_a2a_tool(const a2a::AgentCard& agent_card) const {
  const std::string& wanted = agent_card.description.empty() ? std::string("collaborate with this agent")
                                                             : agent_card.description;
  std::string description =
      "Communicate with external agent '" + agent_card.name + "'. Use this when you need to: " + wanted;
  lc::ToolSchema schema =
      lc::ToolSchema::Builder("communicate_with_agent").field("query", lc::arg_string(), true).build();
  auto card = std::make_shared<const a2a::AgentCard>(agent_card);
  // Blocking, so the tool runs on the worker pool, where the send gets a loop of its own.
  auto communicate_with_agent = [card](const rt::Map& args) -> rt::Value {
    const std::string query = args.at("query").as_text();
    try {
      return rt::Value(rt::run_blocking(send_query(*card, query)));
    } catch (...) {
      std::exception_ptr error = rt::current_ordinary_error();
      std::string text = "A2A communication with '" + card->name + "' failed: " + rt::error_text(error);
      logger().error("A2AToolManager: %s", text);
      return rt::Value(text);
    }
  };
  return lc::StructuredTool::from_function(agent_card.name, std::move(description), std::move(schema),
                                           communicate_with_agent);
}

}  // namespace ornil_agents::utils::langgraph::tool_managers
