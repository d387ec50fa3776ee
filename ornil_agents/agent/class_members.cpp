/*
 * Describes two agent classes as plain data: each entry holds a class name, the names of its
 * bases, and its members tagged by kind. The table is written out by hand and not derived from the
 * C++ classes, so a member renamed there or made asynchronous must be changed here as well. Each
 * call builds a new vector that belongs to the caller.
 */
#include "ornil_agents/agent/class_members.hpp"

namespace ornil_agents::agent {

std::vector<sentry::ClassInfo> library_agent_classes() {
  using K = sentry::MemberKind;
  // AgentInterface stands first because BaseAgent names it as a base. A member that BaseAgent
  // defines again is listed again, perhaps with another kind: mcp_config is Data above and
  // Property below. run and arun appear only under AgentInterface.
  return {
      {"AgentInterface",
       {},
       {{"__init__", K::Operation},
        {"mcp_config", K::Data},
        {"run", K::Operation},
        {"arun", K::AsyncOperation},
        {"arun_stream", K::AsyncOperation},
        {"add_mcp_server", K::Operation},
        {"register_a2a_agents", K::Operation}}},
      {"BaseAgent",
       {"AgentInterface"},
       {{"__init__", K::Operation},
        {"get_name_preprocessor", K::Operation},
        {"model_provider", K::Property},
        {"_detect_provider_from_model", K::Operation},
        {"_detect_provider_from_string", K::Operation},
        {"_detect_provider_from_class", K::Operation},
        {"_process_config", K::Operation},
        {"_extract_credentials_from_config", K::Operation},
        {"_auto_detect_credential_type", K::Operation},
        {"mcp_config", K::Property},
        {"_get_credentials", K::Operation},
        {"_extract_retry_config", K::Operation},
        {"_update_config_with_tools", K::Operation},
        {"_finalize_lm_invoker_config", K::Operation},
        {"_setup_lm_invoker_param", K::Operation},
        {"_process_model_parameter", K::Operation},
        {"to_a2a", K::Operation},
        {"discover_agents", K::ClassOperation},
        {"send_to_agent", K::Operation},
        {"asend_to_agent", K::AsyncOperation},
        {"astream_to_agent", K::AsyncOperation},
        {"format_agent_description", K::StaticOperation},
        {"add_mcp_server", K::Operation},
        {"_initialize_mcp_client", K::Operation},
        {"_set_mcp_client_safely", K::Operation},
        {"_ensure_mcp_tools_initialized", K::AsyncOperation},
        {"_handle_mcp_client_initialization", K::AsyncOperation},
        {"_perform_mcp_tool_registration", K::AsyncOperation},
        {"_register_mcp_tools", K::AsyncOperation}}},
  };
}

}  // namespace ornil_agents::agent
