/*
 * Turns an agent's options into a kit agent ready to run. The constructor hands the common options
 * to the base, then sets model, tools and name, and calls load_agent last, since that reads all
 * three. Tools pass through process_tool, which brings the accepted kinds to one kit type, so
 * later steps handle a single kind. load_agent can run again after the tool list changes: it works
 * in locals and replaces adk_native_agent only at the end.
 */
#include "ornil_agents/agent/google_adk_agent.hpp"

#include <algorithm>
#include <limits>

#include "ornil_agents/agent/detail/google_adk_agent_logger.hpp"
#include "ornil_agents/credentials/manager.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "runtime/value/errors.hpp"

#ifndef ORNIL_ADK_DEFAULT_AUTH_URL
#define ORNIL_ADK_DEFAULT_AUTH_URL "https://auth.example.invalid/authorize"
#endif

namespace ornil_agents::agent {

namespace rt = ornil::rt;
namespace adk = ornil::adk;

// A const at namespace scope is local to its file by default; the extern declaration in the
// included header is what lets other files link to this one.
const char* const DEFAULT_AUTH_URL = ORNIL_ADK_DEFAULT_AUTH_URL;

namespace detail {

rt::logging::Logger& google_adk_agent_logger() {
  // Looked up once, on the first call. The manager is a temporary that ends with this statement,
  // so the logger must outlive it.
  static rt::logging::Logger& instance =
      utils::LoggerManager().get_logger("ornil_agents.agent.google_adk_agent");
  return instance;
}

}  // namespace detail

namespace {

// Models of the kit's agents find their keys where the agents' own models do, once the kit's own
// sources (credentials set on the registry, GOOGLE_API_KEY) gave none.
void use_credential_manager() {
  // The static's initialiser runs once per process, when the first agent is built, even with
  // several threads. The lookup captures nothing, so it depends on no agent's lifetime.
  static const bool installed = [] {
    adk::ModelRegistry::set_credential_lookup([](const std::string& model_id) {
      return credentials::CredentialsManager::get_credentials(rt::Value(model_id));
    });
    return true;
  }();
  (void)installed;
}

// Moves only config and tool_configs out of the options and copies the rest, because the
// constructor still reads model, tools and agents afterwards. Model and tools go to the base empty
// and are set later. A description of "" with the instruction "Answer briefly." becomes "Answer
// briefly.".
BaseAgentOptions base_options(GoogleADKAgentOptions& options) {
  std::optional<std::string> description = options.description;
  if (!description || description->empty()) description = options.instruction;
  return BaseAgentOptions{.name = options.name,
                          .instruction = options.instruction,
                          .description = std::move(description),
                          .model = {},
                          .tools = {},
                          .config = std::move(options.config),
                          .tool_configs = std::move(options.tool_configs)};
}

// ['a', 'b']
std::string names_of(const std::vector<adk::ToolPtr>& tools) {
  rt::List names;
  for (const adk::ToolPtr& tool : tools) names.push_back(tool->name);
  return rt::Value(std::move(names)).repr();
}

adk::GenerateContentConfig generate_content_config() {
  return adk::GenerateContentConfig{.temperature = MODEL_TEMPERATURE};
}

// Expects a list whose entries are already kit tools, as setup_tools makes them; it converts
// nothing.
std::vector<adk::ToolPtr> kit_tools(const rt::List& tools) {
  std::vector<adk::ToolPtr> out;
  for (const rt::Value& tool : tools) out.push_back(tool.object_as<adk::BaseTool>());
  return out;
}

}  // namespace

// The base is initialised before the members, so config is read from the base below, not from the
// moved-from options. max_iterations is clamped: 0 becomes 1, 3 stays, 50 becomes 10.
GoogleADKAgent::GoogleADKAgent(GoogleADKAgentOptions options)
    : BaseAgent(base_options(options)),
      max_iterations(std::max<std::int64_t>(1, std::min<std::int64_t>(options.max_iterations, 10))),
      agents(std::move(options.agents)),
      session_service(std::make_shared<adk::InMemorySessionService>()) {
  use_credential_manager();
  // Without the setting the kit's default stays. The cap comes before the cast, so 3000000000
  // becomes 2147483647 with a 32-bit int instead of wrapping.
  if (const auto calls = _config_integer(config.get(), "max_llm_calls", 1))
    run_config.max_llm_calls =
        static_cast<int>(std::min<std::int64_t>(*calls, std::numeric_limits<int>::max()));
  model = rt::Value(options.model);
  // Anything but a non-empty list gives a new empty one, so tools is never null when setup_tools
  // walks it.
  tools = options.tools.is_list() && !options.tools.as_list().empty() ? options.tools.list_ptr()
                                                                      : std::make_shared<rt::List>();
  adk_native_agent = nullptr;
  _mcp_tools_initialized = false;
  name = name_preprocessor.sanitize_agent_name(name);
  // Runs outside load_agent's try block, so an unsupported tool raises its own message here,
  // without the "Failed to initialize" prefix. The new list also leaves the caller's list
  // unchanged.
  tools = setup_tools();
  load_agent();
}

rt::Map GoogleADKAgent::kit_invoker_config() const {
  rt::Map entries;
  if (const auto bytes = _config_integer(config.get(), "max_answer_size", 1))
    entries.set("max_answer_size", *bytes);
  return entries;
}

// Gives null when no shared_ptr owns the agent, where shared_from_this would throw.
std::shared_ptr<GoogleADKAgent> GoogleADKAgent::keep_alive() {
  return std::static_pointer_cast<GoogleADKAgent>(weak_from_this().lock());
}

// Kit tools are tested first, so a tool wrapped earlier comes back as the same object and is not
// wrapped twice when load_agent converts the list again.
adk::ToolPtr GoogleADKAgent::process_tool(const rt::Value& tool) const {
  if (auto kit_tool = tool.object_as<adk::BaseTool>()) {
    kit_tool->name = name_preprocessor.sanitize_tool_name(kit_tool->name);
    return kit_tool;
  }
  if (auto function = tool.object_as<adk::NamedFunction>()) {
    function->name = name_preprocessor.sanitize_tool_name(function->name);
    return std::make_shared<adk::FunctionTool>(function);
  }
  if (auto chat_tool = tool.object_as<ornil::lc::BaseTool>()) {
    auto wrapped = std::make_shared<adk::LangchainTool>(chat_tool);
    // Only the wrapper is renamed; the chat tool keeps its own name, unlike the two kinds above,
    // which are changed in place.
    wrapped->name = name_preprocessor.sanitize_tool_name(wrapped->name);
    return wrapped;
  }
  throw rt::ValueError("Unsupported tool type: " + tool.type_name());
}

rt::ListPtr GoogleADKAgent::setup_tools() const {
  auto prepared = std::make_shared<rt::List>();
  for (const rt::Value& tool : *tools) prepared->push_back(rt::Value(process_tool(tool)));
  return prepared;
}

void GoogleADKAgent::load_agent() {
  try {
    const rt::ListPtr current_tools = setup_tools();
    const std::vector<adk::ToolPtr> prepared = kit_tools(*current_tools);
    detail::google_adk_agent_logger().info("GoogleADKAgent '" + name + "': Using " +
                                           std::to_string(prepared.size()) + " tools they are " +
                                           names_of(prepared) + ".");
    std::vector<std::shared_ptr<const adk::LlmAgent>> sub_agents;
    if (!agents.empty()) {
      detail::google_adk_agent_logger().info(
          "Initializing Google ADK agent with " + std::to_string(prepared.size()) + " tools and " +
          std::to_string(agents.size()) + " sub-agents using model " + model.str());
      for (std::size_t i = 0; i < agents.size(); ++i) {
        const std::shared_ptr<GoogleADKAgent>& entry = agents[i];
        // Checked before the first dereference. The handler below turns it into "Failed to
        // initialize ADK agent: sub-agent 0 is missing (null)" for the first entry.
        if (!entry) throw rt::ValueError("sub-agent " + std::to_string(i) + " is missing (null)");
        std::vector<adk::ToolPtr> entry_tools;
        // Used without conversion, since the sub-agent's own constructor has already made them kit
        // tools.
        if (entry->tools && !entry->tools->empty()) entry_tools = kit_tools(*entry->tools);
        // Sub-agents go one level deep: an entry's own agents are not passed on. Its answer size
        // limit comes from its own configuration.
        sub_agents.push_back(std::make_shared<const adk::LlmAgent>(
            adk::LlmAgentOptions{.name = name_preprocessor.sanitize_agent_name(entry->name),
                                 .instruction = entry->instruction,
                                 .model = entry->model.str(),
                                 .tools = std::move(entry_tools),
                                 .sub_agents = {},
                                 .generate_content_config = generate_content_config(),
                                 .invoker_config = entry->kit_invoker_config()}));
      }
    }
    // Counted now because the list is moved away below, before the closing log line needs the
    // number.
    const std::size_t built = sub_agents.size();
    adk_native_agent = std::make_shared<const adk::LlmAgent>(
        adk::LlmAgentOptions{.name = name,
                             .instruction = instruction,
                             .model = model.str(),
                             .tools = prepared,
                             .sub_agents = std::move(sub_agents),
                             .generate_content_config = generate_content_config(),
                             .invoker_config = kit_invoker_config()});
    detail::google_adk_agent_logger().info("GoogleADKAgent '" + name + "' initialized with " +
                                           std::to_string(prepared.size()) + " total tools and " +
                                           std::to_string(built) + " sub-agents");
  } catch (...) {
    const std::exception_ptr failure = rt::current_ordinary_error();
    const std::string error_msg = "Failed to initialize ADK agent: " + rt::error_text(failure);
    detail::google_adk_agent_logger().log(rt::logging::ERROR, rt::Value(error_msg), {},
                                          {.exc_info = failure});
    throw rt::ValueError(error_msg, failure);
  }
}

}  // namespace ornil_agents::agent
