// The models the model-switch chat offers, the configuration each one's agent is built with, and
// the agent itself.
//
//   ModelTables tables = ModelTables::from_environment();   // after load_local_env(false)
//   auto agent = make_agent(tables, "bedrock/us.anthropic.claude-sonnet-4-20250514-v1:0");
//
// The tables are read from the environment once, when they are built: the three endpoint settings
// (DEEPINFRA_BASE_URL, MODEL_SERVER_BASE_URL, AZURE_RESOURCE_ENDPOINT, each with its default) and
// the credentials some configurations carry (BEDROCK_ACCESS_KEY_ID, BEDROCK_SECRET_ACCESS_KEY and
// GOOGLE_VERTEX_AI_CREDENTIAL_PATH, each with a placeholder that the provider refuses at the first
// run; DEEPINFRA_API_KEY without default). Every configuration is built once and shared by every
// agent made for its model.
//
// Offline (OfflineServers given), every model goes to the scripted server of its wire format:
// the same identifiers and configurations, with credentials whose "base_url" is that server (a
// stand-in key; Bedrock keeps its configured key pair, which the offline server's signing front
// checks, in region us-east-1).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ornil_agents/agent/langgraph_react_agent.hpp"
#include "ornil_agents/schema/agent.hpp"

namespace ornil_agents::examples::model_switch {

inline constexpr std::string_view DEFAULT_DEEPINFRA_BASE_URL = "https://api.deepinfra.com/v1/openai";
inline constexpr std::string_view DEFAULT_MODEL_SERVER_BASE_URL = "https://models.example.com/v1/";
inline constexpr std::string_view DEFAULT_AZURE_RESOURCE_ENDPOINT =
    "https://example-resource.openai.azure.com";

inline constexpr std::string_view INSTRUCTION = "You are a helpful assistant.";
// The region the offline Bedrock server signs for.
inline constexpr std::string_view OFFLINE_BEDROCK_REGION = "us-east-1";

using ConfigPtr = std::shared_ptr<const schema::AgentConfig>;

struct ModelTables {
  std::string deepinfra_base_url;       // DEEPINFRA_BASE_URL
  std::string model_server_base_url;    // MODEL_SERVER_BASE_URL
  std::string azure_resource_endpoint;  // AZURE_RESOURCE_ENDPOINT
  // The ten identifiers the switch menu offers, numbered from 1; the first is the one the chat
  // starts with.
  std::vector<std::string> model_ids;
  // Identifier to configuration, in the order they were built; a model without an entry is built
  // without a configuration.
  std::vector<std::pair<std::string, ConfigPtr>> model_configs;
  // Identifier to the variables its configuration read its credentials from.
  std::vector<std::pair<std::string, std::vector<std::string>>> credential_variables;

  static ModelTables from_environment();

  // None for a model without an entry.
  ConfigPtr config_for(std::string_view model_id) const;
  // The variables the key of the model comes from that are unset or empty: those its configuration
  // reads, else its provider's (for a Google model GOOGLE_API_KEY). Empty when its key is there, or
  // when the model needs none that a variable could give.
  std::vector<std::string> missing_key_variables(std::string_view model_id) const;
};

// The scripted servers of each wire format, for a chat run offline.
struct OfflineServers {
  std::string openai_url;                  // OpenAI format, ".../v1" (Azure's path at its origin)
  std::optional<std::string> google_url;   // Google format
  std::optional<std::string> bedrock_url;  // Bedrock's Converse API
};

// A new LangChainAgent "HelloWorldAgent-<model id>", instruction INSTRUCTION, model `model_id`,
// its configuration from the tables (offline, routed to its server), no tools. The model
// invoker's error when the identifier cannot be built into one; offline, ValueError for a model
// whose format's server was not given.
std::shared_ptr<agent::LangChainAgent> make_agent(
    const ModelTables& tables, const std::string& model_id,
    const std::optional<OfflineServers>& offline = std::nullopt);

}  // namespace ornil_agents::examples::model_switch
