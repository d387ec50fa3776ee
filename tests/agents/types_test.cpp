/*
 * Checks the chat message model, the protocol an agent type has to meet, and the names offered by
 * the gathering headers. Much of it is decided by static_assert, so a break there stops the build
 * instead of failing a test at run time.
 */
#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "ornil_agents/a2a.hpp"
#include "ornil_agents/schema.hpp"
#include "ornil_agents/types.hpp"
#include "ornil_agents/types/a2a_events.hpp"
#include "ornil_agents/utils.hpp"
#include "runtime/async/run.hpp"
#include "runtime/value/errors.hpp"

namespace {

namespace rt = ornil::rt;
using ornil_agents::types::AgentProtocol;
using ornil_agents::types::ChatMessage;
using ornil_agents::types::MeetsAgentProtocol;

TEST(ChatMessageTest, TwoTextFieldsExtrasDropped) {
  auto message =
      ChatMessage::model_validate(rt::Map{{"role", "user"}, {"content", "hello"}, {"mood", "fine"}});
  EXPECT_EQ(message.role, "user");
  EXPECT_EQ(message.model_dump(), (rt::Map{{"role", "user"}, {"content", "hello"}}));
  EXPECT_FALSE(message.get("mood").has_value());
  // A missing content and one of the wrong type each give exactly one error, located at "content";
  // the number 3 is not turned into text.
  for (const rt::Map& bad : {rt::Map{{"role", "user"}}, rt::Map{{"role", "user"}, {"content", 3}}}) {
    try {
      ChatMessage::model_validate(bad);
      // FAIL returns from the test and throws nothing, so the catch below cannot swallow it.
      FAIL();
    } catch (const rt::ValidationError& e) {
      ASSERT_EQ(e.errors().size(), 1u);
      EXPECT_EQ(e.errors()[0].loc.front(), "content");
    }
  }
}

// Has the five members, but with other parameters and plain return types; it still meets the
// protocol, since signatures are not compared.
struct UnrelatedAgent {
  std::string id, name, description;
  rt::Map run(int, double) { return {}; }
  rt::Map arun() { return {}; }
};
// The reverse case: plausible signatures, but the missing id alone is enough to be refused.
struct WithoutId {
  std::string name, description;
  rt::Map run(const std::string&) { return {}; }
  rt::Map arun(const std::string&) { return {}; }
};
// Overrides nothing, so run and arun below are the protocol's own defaults, which give null.
struct Derived : AgentProtocol {};

TEST(AgentProtocolTest, PresenceOfTheFiveMembersDecides) {
  static_assert(MeetsAgentProtocol<UnrelatedAgent>);
  static_assert(!MeetsAgentProtocol<WithoutId>);
  static_assert(MeetsAgentProtocol<AgentProtocol>);
  static_assert(MeetsAgentProtocol<Derived>);

  Derived agent;
  EXPECT_TRUE(agent.run("q").is_null());
  EXPECT_TRUE(rt::run(agent.arun("q")).is_null());
}

// The gathering headers offer the defining modules' own types, not copies.
TEST(PackageExportsTest, SameTypesThroughEveryPath) {
  namespace schema = ornil_agents::schema;
  namespace types = ornil_agents::types;
  // Compares the types themselves: a second enumeration with the same members and values would not
  // pass.
  static_assert(std::is_same_v<types::A2AStreamEventType, schema::A2AStreamEventType>);
  static_assert(std::is_same_v<types::A2AEvent, schema::A2AEvent>);
  static_assert(std::is_same_v<types::ToolCallInfo, schema::ToolCallInfo>);
  static_assert(std::is_same_v<types::ToolResultInfo, schema::ToolResultInfo>);
  EXPECT_EQ(rt::to_value(types::A2AStreamEventType::TOOL_CALL),
            rt::to_value(schema::A2AStreamEventType::TOOL_CALL));

  // One name from each module of the schema package, reachable through the one header.
  [[maybe_unused]] schema::StorageConfig storage;
  // Needs only to compile; maybe_unused keeps the compiler from warning about it.
  [[maybe_unused]] schema::ApprovalDecisionType decision = schema::ApprovalDecisionType::PENDING;
  EXPECT_EQ(schema::HttpxClientOptions{}.timeout, 360.0);
  EXPECT_EQ(ornil_agents::a2a::get_mime_type_from_filename("a.pdf"),
            ornil_agents::a2a::MimeType::APPLICATION_PDF);
  // The extension comes with its leading dot.
  EXPECT_EQ(ornil_agents::a2a::get_extension_from_mime_type("font/woff2"), ".woff2");
  EXPECT_EQ(ornil_agents::utils::create_error_response("x"), "Error: x");
}

}  // namespace
