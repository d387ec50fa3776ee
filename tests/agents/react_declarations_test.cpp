#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ornil_agents/agent/react_agent_state.hpp"
#include "platform/core/chunk.hpp"

namespace {

namespace rt = ornil::rt;
namespace lg = ornil::lg;
using namespace ornil_agents::agent;

TEST(ReactDeclarations, StateSchemaKeysAndHowUpdatesCombine) {
  const lg::StateSchema& schema = ReactAgentState::schema();
  std::vector<std::string> keys;
  for (const lg::ChannelSpec& channel : schema.channels()) keys.push_back(channel.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"messages", "is_last_step", "remaining_steps", "event_emitter",
                                            "artifacts", "references", "metadata", "tool_output_manager",
                                            "total_usage"}));
  EXPECT_EQ(schema.find("is_last_step")->kind, lg::ChannelKind::IsLastStep);
  EXPECT_EQ(schema.find("remaining_steps")->kind, lg::ChannelKind::RemainingSteps);
  for (const char* key : {"event_emitter", "artifacts", "metadata", "tool_output_manager"})
    EXPECT_EQ(schema.find(key)->kind, lg::ChannelKind::LastValue) << key;

  const lg::ChannelSpec& references = *schema.find("references");
  ASSERT_EQ(references.kind, lg::ChannelKind::Reduced);
  rt::Value chunk(ornil_core::Chunk::make(rt::Value("a"), rt::make_map()));
  rt::Value merged = references.reducer(*references.initial, rt::Value::list({chunk, "not a chunk"}));
  ASSERT_EQ(merged.as_list().size(), 1u);  // even the first write passes the reducer
  EXPECT_TRUE(merged.as_list()[0].is(chunk));

  const lg::ChannelSpec& usage = *schema.find("total_usage");
  ASSERT_EQ(usage.kind, lg::ChannelKind::Reduced);
  rt::Value one = rt::Value::map({{"input_tokens", 1}, {"output_tokens", 2}, {"total_tokens", 3}});
  EXPECT_EQ(usage.reducer(one, one).get("total_tokens"), rt::Value(6));
}

TEST(ReactDeclarations, ConstantsAndToolCallContext) {
  EXPECT_EQ(DEFAULT_INSTRUCTION, "You are a helpful assistant. Use the available tools to help answer questions.");
  EXPECT_EQ(TOOL_RUN_STREAMING_METHOD, "arun_streaming");
  EXPECT_EQ(TOOL_OUTPUT_MANAGER_KEY, "tool_output_manager");
  EXPECT_EQ(CALL_ID_KEY, "call_id");
  rt::Value artifacts = rt::make_list();
  ToolCallContext context{.config = rt::make_map(), .state = rt::make_map(), .pending_artifacts = artifacts};
  EXPECT_FALSE(context.hitl_decision.has_value());
  EXPECT_TRUE(context.pending_artifacts.is(artifacts));
}

}  // namespace
