// The chat's models as the library sees them: every identifier it offers builds an agent with its
// configuration, and the configurations carry what the environment held when they were built.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "examples/feature/model_switch/models.hpp"
#include "tests/support/scoped_env.hpp"

namespace ornil_agents::examples::model_switch {
namespace {

using ornil::testing::ScopedEnv;

TEST(hello_world_model_switch_cli, every_offered_model_builds_its_agent) {
  ScopedEnv no_vertex_file("GOOGLE_VERTEX_AI_CREDENTIAL_PATH", std::nullopt);
  ScopedEnv no_key_id("BEDROCK_ACCESS_KEY_ID", std::nullopt);
  const ModelTables tables = ModelTables::from_environment();
  ASSERT_EQ(tables.model_ids.size(), 10u);
  for (const std::string& id : tables.model_ids) {
    SCOPED_TRACE(id);
    std::shared_ptr<agent::LangChainAgent> built;
    ASSERT_NO_THROW(built = make_agent(tables, id));
    EXPECT_EQ(built->name, "HelloWorldAgent-" + id);
    // Offline too, each to the server of its format.
    ASSERT_NO_THROW(make_agent(
        tables, id, OfflineServers{"http://127.0.0.1:9/v1", "http://127.0.0.1:9", "http://127.0.0.1:9"}));
  }
}

TEST(hello_world_model_switch_cli, configurations_read_the_environment_once) {
  ScopedEnv key_id("BEDROCK_ACCESS_KEY_ID", "AKIDEXAMPLE");
  ScopedEnv no_secret("BEDROCK_SECRET_ACCESS_KEY", std::nullopt);
  ScopedEnv no_deepinfra_key("DEEPINFRA_API_KEY", std::nullopt);
  ScopedEnv endpoint("AZURE_RESOURCE_ENDPOINT", "https://mine.openai.azure.com");
  const ModelTables tables = ModelTables::from_environment();

  const ConfigPtr bedrock = tables.config_for(tables.model_ids[2]);
  ASSERT_TRUE(bedrock && bedrock->lm_credentials);
  const auto& pair = std::get<ornil::rt::Map>(*bedrock->lm_credentials);
  EXPECT_EQ(pair.get("access_key_id").str(), "AKIDEXAMPLE");
  EXPECT_FALSE(pair.get("secret_access_key").str().empty()) << "a placeholder when unset";
  EXPECT_EQ(tables.missing_key_variables(tables.model_ids[2]),
            std::vector<std::string>{"BEDROCK_SECRET_ACCESS_KEY"});

  EXPECT_EQ(tables.model_ids[9], "azure-openai/quorin-benchmark-gpt-4o-mini@https://mine.openai.azure.com");
  EXPECT_EQ(tables.config_for(tables.model_ids[9])->lm_base_url, "https://mine.openai.azure.com");
  EXPECT_EQ(tables.config_for("google/gemini-2.5-flash"), nullptr) << "built without a configuration";
  // One configuration shared by the DeepInfra models, without a key when none is set.
  const ConfigPtr deepinfra = tables.config_for(tables.model_ids[4]);
  EXPECT_EQ(tables.config_for(tables.model_ids[6]), deepinfra);
  EXPECT_EQ(tables.config_for(tables.model_ids[8]), deepinfra);
  EXPECT_FALSE(deepinfra->lm_api_key);
  EXPECT_EQ(tables.config_for("openai-compatible/Qwen/Qwen3-32B-AWQ"), tables.config_for(tables.model_ids[7]))
      << "the unlisted self-hosted entry";
}

}  // namespace
}  // namespace ornil_agents::examples::model_switch
