// How an agent holds its approval manager: created lazily when some tool has a setting, replaced by
// the application, and given a notifier.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ornil_agents/agent/hitl.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "runtime/async.hpp"
#include "tests/agents/graph_agent_support.hpp"
#include "tests/runtime/async_test_support.hpp"
#include "tests/support/co_assert.hpp"
#include "tests/support/log_capture.hpp"

namespace {

namespace rt = ornil::rt;
using namespace ornil_agents::agent;
using graph_agent_test::TestGraphAgent;

// The default name matters to callers: the auto-initialization log line quotes it, and a test
// compares that line in full.
std::shared_ptr<TestGraphAgent> wired_agent(rt::Value tool_configs, std::string name = "wired") {
  ReactAgentOptions options = graph_agent_test::named(std::move(name));
  options.tool_configs = std::move(tool_configs);
  return make_agent<TestGraphAgent>(options);
}

const rt::Value GATED =
    rt::Value::map({{"pay", rt::Value::map({{"hitl", rt::Value::map({{"timeout_seconds", 5}})}})}});

// Members are built in the order declared and destroyed in reverse, so the LoggerManager exists
// before the capture starts and outlives it.
class HitlWiring : public ::testing::Test {
 protected:
  // Returns whole lines rather than a count, so one comparison checks both how often a manager was
  // made and which agent made it.
  std::vector<std::string> auto_lines() {
    std::vector<std::string> lines;
    for (const auto& m : capture.handler().messages(rt::logging::DEBUG))
      if (m.find("HITL manager auto-initialized") != std::string::npos) lines.push_back(m);
    return lines;
  }
  ornil_agents::utils::LoggerManager manager;
  ornil::testing::LogCapture capture;
};

// The three ways to reach the manager, hitl_manager, ensure_hitl_manager and
// _initialize_hitl_manager_for_tool, have to agree: all give null without a setting, and all give
// the same object once one has been made.
TEST_F(HitlWiring, TheDefaultManagerComesOnlyWithASettingAndOnce) {
  auto ungated = wired_agent(rt::Value::map({{"search", rt::Value::map({{"max_results", 3}})}}));
  EXPECT_EQ(ungated->hitl_manager(), nullptr);
  EXPECT_EQ(ungated->ensure_hitl_manager(), nullptr);
  EXPECT_EQ(ungated->_initialize_hitl_manager_for_tool("search"), nullptr);
  // Not remembered: a setting added later takes effect at the next read.
  ungated->tool_configs->set("search", rt::make_map());
  // The entry just written is an empty map, and even that counts as a setting, whereas the
  // max_results entry given at construction did not.
  EXPECT_NE(ungated->hitl_manager(), nullptr);

  auto agent = wired_agent(GATED);
  // The ungated agent has just made its own manager and bears the same name, so without this clear
  // its log line would be counted below.
  capture.handler().clear();
  const hitl::ApprovalManagerPtr first = agent->hitl_manager();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(std::dynamic_pointer_cast<hitl::DeferredPromptHandler>(first->_prompt_handler));
  EXPECT_EQ(agent->hitl_manager(), first);
  EXPECT_EQ(agent->ensure_hitl_manager(), first);
  // Once a manager is stored the tool name no longer matters: "anything" has no setting, and the
  // existing manager is still returned.
  EXPECT_EQ(agent->_initialize_hitl_manager_for_tool("anything"), first);
  EXPECT_EQ(auto_lines(), std::vector<std::string>{"Agent 'wired': HITL manager auto-initialized"});

  // Writing none lets the next read make a new one; the old keeps its requests.
  auto request = first->create_approval_request("pay", rt::make_map(), hitl::ToolApprovalConfig());
  // Clears the stored pointer only. The local copy keeps the old manager alive, and its one
  // pending request is not carried over to the new one.
  agent->hitl_manager(nullptr);
  const hitl::ApprovalManagerPtr second = agent->hitl_manager();
  EXPECT_NE(second, first);
  EXPECT_EQ(first->list_pending_requests().size(), 1u);
  EXPECT_TRUE(second->list_pending_requests().empty());
}

// No tool has a setting here, so a plain read would give null; a stored manager is returned
// without regard to the settings, and nothing is auto-initialized.
TEST_F(HitlWiring, AManagerOfOnesOwnIsKept) {
  auto agent = wired_agent(rt::make_map());
  auto own = hitl::ApprovalManager::create();
  agent->use_hitl_manager(own);
  EXPECT_EQ(agent->hitl_manager(), own);
  EXPECT_EQ(agent->_initialize_hitl_manager_for_tool("none"), own);
  EXPECT_TRUE(auto_lines().empty());
}

TEST_F(HitlWiring, RegisteringANotifierMakesAManagerAndReplacesTheNotifier) {
  rt::run(ornil::rt::testing::owned([&]() -> rt::Awaitable<void> {
    auto agent = wired_agent(rt::make_map());
    std::vector<std::string> told;
    // Unlike a read, registering a notifier creates the manager even though no tool has a setting.
    agent->register_hitl_notifier(
        [&](const hitl::ApprovalRequestPtr& r) { told.push_back("first " + r->tool_name); });
    const hitl::ApprovalManagerPtr manager = agent->hitl_manager();
    CO_ASSERT_TRUE(manager != nullptr);
    agent->register_hitl_notifier(
        [&](const hitl::ApprovalRequestPtr& r) { told.push_back("second " + r->tool_name); });
    // The second registration keeps the manager and changes only the notifier, so waiters and
    // requests held by it are not lost.
    EXPECT_EQ(agent->hitl_manager(), manager);
    auto request = manager->create_approval_request("pay", rt::make_map(), hitl::ToolApprovalConfig());
    co_await manager->prompt_for_decision(request, 5);
    // Only the second notifier is told: registering replaces the earlier one instead of adding to
    // it.
    EXPECT_EQ(told, std::vector<std::string>{"second pay"});
    // The handler must still point back to this manager after both registrations, since that link
    // is what lets a prompt register its waiter.
    EXPECT_EQ(
        std::dynamic_pointer_cast<hitl::DeferredPromptHandler>(manager->_prompt_handler)->_manager.lock(),
        manager);
  }));
}

// A handler that re-attaching counts, and that takes no notifier.
class Stubborn : public hitl::BasePromptHandler {
 public:
  int attached = 0;
  void attach_manager(const std::shared_ptr<hitl::ApprovalManager>&) override {
    // The count goes up before the check, so an attempt that throws is counted too. The first
    // attach, made by ApprovalManager::create, passes; the second takes the count to 2 and throws.
    if (++attached > 1) throw rt::ValueError("attach again");
  }
  void set_notify(hitl::Notifier) override { throw rt::TypeError("no notifier here"); }
  rt::Awaitable<std::optional<ornil_agents::schema::ApprovalDecision>> prompt_for_decision(
      hitl::ApprovalRequestPtr, double, std::optional<std::vector<std::string>>) override {
    co_return std::nullopt;
  }
};

TEST_F(HitlWiring, AHandlerThatTakesNoNotifierGivesAWarningNamingTheAgent) {
  // A name other than the default shows that the warning carries this agent's own name.
  auto agent = wired_agent(rt::make_map(), "refuser");
  auto handler = std::make_shared<Stubborn>();
  agent->use_hitl_manager(hitl::ApprovalManager::create(handler));
  // Drops whatever the set-up logged, so the single record expected below must come from the
  // registration.
  capture.handler().clear();
  agent->register_hitl_notifier([](const hitl::ApprovalRequestPtr&) {});
  // Both overrides throw during the one registration: the attach error leaves no record, while the
  // set_notify error becomes the single warning, and neither reaches the caller.
  EXPECT_EQ(handler->attached, 2);  // re-attached; its error dropped
  const auto records = capture.handler().records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].levelno, rt::logging::WARNING);
  EXPECT_EQ(records[0].get_message(), "Failed to attach HITL notifier callback");
  // The agent's name travels in the record's extra fields, not in the message text, so a search of
  // the messages alone would not find it.
  EXPECT_EQ(records[0].extra.get("agent"), rt::Value("refuser"));

  // A manager without a handler: the call only makes sure the manager is stored.
  auto bare = hitl::ApprovalManager::create();
  // Creating a manager without arguments installs a default handler, so it has to be removed by
  // hand to reach this case.
  bare->_prompt_handler = nullptr;
  agent->use_hitl_manager(bare);
  agent->register_hitl_notifier([](const hitl::ApprovalRequestPtr&) {});
  EXPECT_EQ(agent->hitl_manager(), bare);
}

}  // namespace
