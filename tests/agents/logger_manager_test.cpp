/*
 * Checks how LoggerManager sets up the process-wide root logger and how the loggers, handlers and
 * formatters it manages behave afterwards. The fixture resets the manager's state around each test
 * and keeps the masking hook, so a test can swap in a recording, failing or empty one. The tests
 * then drive a manager and judge it by the records that capturing handlers receive and by the
 * formatter and filter objects attached to the handlers. Because the root logger outlives a test,
 * handlers added by hand are taken off again at the end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "ornil_agents/utils/logger_manager.hpp"
#include "runtime/value/errors.hpp"
#include "tests/support/log_capture.hpp"

namespace {

namespace rt = ornil::rt;
namespace logging = ornil::rt::logging;
using namespace ornil_agents::utils;
using ornil::testing::CaptureHandler;

// Each test starts from a fresh set-up, with the masking set-up recorded instead of run when asked.
class LoggerManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    detail::reset_logger_manager_for_tests();
    // Setting the hook returns the previous one, and that is how it is read here: null goes in for
    // a moment, then the saved hook goes straight back.
    saved_setup_ = detail::set_pii_masking_setup(nullptr);
    detail::set_pii_masking_setup(saved_setup_);
  }
  // The hook is put back first because a recording hook holds a pointer to this fixture; left in
  // place, a later get_logger would write into a destroyed vector.
  void TearDown() override {
    detail::set_pii_masking_setup(saved_setup_);
    detail::reset_logger_manager_for_tests();
    LoggerManager();  // leave a configured root for the other tests
  }
  // Replaces masking with a recorder, so a test sees which names reach the hook while nothing is
  // masked.
  void record_masking_calls() {
    detail::set_pii_masking_setup(
        [this](const std::optional<std::string>& name, bool enabled) { calls.emplace_back(name, enabled); });
  }
  // Kept in call order. An absent name (nullopt) and an empty one stay distinct here, though both
  // lead to the root logger.
  std::vector<std::pair<std::optional<std::string>, bool>> calls;

 private:
  detail::PiiMaskingSetup saved_setup_;
};

TEST_F(LoggerManagerTest, FirstConstructionConfiguresTheRoot) {
  auto earlier = std::make_shared<CaptureHandler>();
  logging::root_logger().add_handler(earlier);
  LoggerManager manager;
  auto& root = logging::root_logger();
  auto handlers = root.handlers();
  // A fatal check, since handlers[0] is read next.
  ASSERT_EQ(handlers.size(), 1u) << "handlers attached before the set-up are removed";
  auto* stream = dynamic_cast<logging::StreamHandler*>(handlers[0].get());
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->stream(), stderr);
  EXPECT_TRUE(std::dynamic_pointer_cast<StandardizedFormatter>(stream->formatter()));
  EXPECT_EQ(root.level(), logging::INFO);
  ASSERT_EQ(manager.filters().size(), 1u);
  auto filter = manager.filters()[0];
  EXPECT_TRUE(std::dynamic_pointer_cast<GoogleAdkLogFilter>(filter));
  // Shared pointers compare by address, so this asks for the very same filter object on the
  // handler, and the search below asks for it on the root logger.
  EXPECT_EQ(stream->filters(), std::vector<logging::FilterPtr>{filter});
  auto root_filters = root.filters();
  EXPECT_NE(std::find(root_filters.begin(), root_filters.end(), filter), root_filters.end());
  EXPECT_EQ(manager.output_format(), "standardized");

  // Shows that set-up runs once: a second run would strip this handler as it did the earlier one,
  // leaving 1 instead of 2.
  auto later = std::make_shared<CaptureHandler>();
  root.add_handler(later);
  LoggerManager again;
  EXPECT_EQ(root.handlers().size(), 2u) << "a second construction configures nothing";
  root.remove_handler(later);
}

TEST_F(LoggerManagerTest, GetLoggerNamesAndMaskingCalls) {
  record_masking_calls();
  LoggerManager manager;
  EXPECT_EQ(&manager.get_logger(), &logging::root_logger());
  EXPECT_EQ(&manager.get_logger(std::string()), &logging::root_logger());
  auto& a = manager.get_logger(std::string("ornil_agents.agent.base_agent"));
  auto& b = manager.get_logger(std::string("ornil_agents.agent.base_agent"));
  // Addresses are compared, so a repeated name must give the same logger object and not an equal
  // copy.
  EXPECT_EQ(&a, &b);
  EXPECT_EQ(a.name(), "ornil_agents.agent.base_agent");
  using Call = std::pair<std::optional<std::string>, bool>;
  // The hook runs on every get_logger call, also for a name seen before: four calls give four
  // entries, the last two alike. Constructing the manager adds none.
  EXPECT_EQ(calls, (std::vector<Call>{{std::nullopt, true},
                                      {"", true},
                                      {"ornil_agents.agent.base_agent", true},
                                      {"ornil_agents.agent.base_agent", true}}));
}

TEST_F(LoggerManagerTest, MaskingUnavailableIsSaidOnceAtWarning) {
  LoggerManager manager;
  ornil::testing::LogCapture capture;
  // A null hook stands for masking being unavailable, which tarvo_core_available then reports.
  detail::set_pii_masking_setup(nullptr);
  EXPECT_FALSE(tarvo_core_available());
  manager.get_logger(std::string("mgrtest.one"));
  manager.get_logger(std::string("mgrtest.two"));
  // Two different loggers were asked for, yet there is one message: this notice is not repeated
  // per logger, unlike the failure warning in the next test.
  EXPECT_EQ(capture.messages(), std::vector<std::string>{"Tarvo_core is not available"});
  EXPECT_EQ(capture.handler().records()[0].levelno, logging::WARNING);
}

TEST_F(LoggerManagerTest, MaskingFailureIsSaidOncePerLogger) {
  LoggerManager manager;
  ornil::testing::LogCapture capture;
  // The exception must stay inside get_logger; if it escaped, the calls below would end the test.
  detail::set_pii_masking_setup(
      [](const std::optional<std::string>&, bool) { throw rt::RuntimeError("no patterns"); });
  auto& logger = manager.get_logger(std::string("mgrtest.failing"));
  manager.get_logger(std::string("mgrtest.failing"));
  EXPECT_EQ(logger.name(), "mgrtest.failing") << "the logger is still returned";
  manager.get_logger(std::string("mgrtest.other"));
  // Three calls for two names give two warnings: the repeated name adds none. The text does not
  // carry the logger's name, so the two entries are identical.
  EXPECT_EQ(capture.messages(logging::WARNING),
            (std::vector<std::string>{"Failed to initialize Regex PII logging handler: no patterns",
                                      "Failed to initialize Regex PII logging handler: no patterns"}));
}

// Runs with the hook that SetUp put back. The address is passed as an argument and not in the
// format string, so masking has to cover the argument too.
TEST_F(LoggerManagerTest, RealMaskingAppliesToTheNamedLogger) {
  LoggerManager manager;
  ornil::testing::LogCapture capture;
  auto& logger = manager.get_logger(std::string("mgrtest.masked"));
  logger.info("reach me at %s", "ann@example.com");
  EXPECT_EQ(capture.messages(), std::vector<std::string>{"reach me at [EMAIL]"});
}

TEST_F(LoggerManagerTest, RootLevelDecidesForLoggersWithoutOne) {
  LoggerManager manager;
  auto handler = std::make_shared<CaptureHandler>();
  manager.add_handler(handler);
  auto& quiet = manager.get_logger(std::string("mgrtest.level"));
  auto& own = manager.get_logger(std::string("mgrtest.own"));
  // A level of its own outranks the root's, so the info record below is dropped even after the
  // root goes down to DEBUG.
  own.set_level(logging::WARNING);
  // Dropped because the root is still at INFO from the set-up; the same call passes once the root
  // is at DEBUG.
  quiet.debug("hidden");
  manager.set_level(logging::DEBUG);
  quiet.debug("shown");
  own.info("still hidden");
  EXPECT_EQ(handler->messages(), std::vector<std::string>{"shown"});
  logging::root_logger().remove_handler(handler);
  // Loggers are shared by name, so a level left here would outlast the test.
  own.set_level(logging::NOTSET);
}

TEST_F(LoggerManagerTest, HandlersAndFormatsChangedFromTwoThreadsStayConsistent) {
  // Every managed handler carries the current formatter, and no handler added is lost.
  LoggerManager manager;
  constexpr int kEach = 200;
  std::vector<std::shared_ptr<CaptureHandler>> added;
  // All 400 handlers exist before the threads start, so the threads only read this vector.
  for (int i = 0; i < 2 * kEach; ++i) added.push_back(std::make_shared<CaptureHandler>());
  // Stepping by two from 0 or 1 gives one thread the even indices and the other the odd ones, so
  // no handler is added twice.
  auto add_from = [&](int first, bool switch_formats) {
    for (int i = first; i < 2 * kEach; i += 2) {
      manager.add_handler(added[i]);
      // Odd indices alternate: 1 gives traditional, 3 standardized, 5 traditional. The last, 399,
      // leaves standardized in force.
      if (switch_formats) manager.set_output_format(i % 4 == 1 ? "traditional" : "standardized");
    }
  };
  std::thread adding(add_from, 0, false);
  std::thread switching(add_from, 1, true);
  adding.join();
  switching.join();
  auto handlers = manager.handlers();
  // The default handler plus 2 * 200 added ones makes 401; a lost addition would show as a smaller
  // number.
  EXPECT_EQ(handlers.size(), 1u + 2 * kEach);
  // Formatters are compared by address, so a handler that missed the latest switch counts as stale
  // even if its formatter is of the right type.
  auto stale = std::count_if(handlers.begin(), handlers.end(),
                             [&](const auto& h) { return h->formatter() != manager.formatter(); });
  EXPECT_EQ(stale, 0);
  for (const auto& h : added) logging::root_logger().remove_handler(h);
}

TEST_F(LoggerManagerTest, OutputFormatSwitchesReachManagedHandlersOnly) {
  LoggerManager manager;
  auto managed = std::make_shared<CaptureHandler>();
  auto direct = std::make_shared<CaptureHandler>();
  manager.add_handler(managed);
  logging::root_logger().add_handler(direct);
  EXPECT_EQ(managed->filters(), manager.filters()) << "the same filter object as the default handler";
  EXPECT_EQ(managed->formatter(), manager.formatter());

  // Format names must match exactly, including case.
  for (const char* bad : {"Traditional", "STANDARDIZED", "json"}) {
    try {
      manager.set_output_format(bad);
      ADD_FAILURE() << bad;
    } catch (const rt::ValueError& e) {
      EXPECT_STREQ(e.what(), "output_format must be either 'standardized' or 'traditional'");
    }
  }
  // A rejected name leaves the format as it was, which is why the two setters below still refuse.
  EXPECT_EQ(manager.output_format(), "standardized");
  try {
    manager.set_log_format("%(message)s");
    ADD_FAILURE();
  } catch (const rt::ValueError& e) {
    EXPECT_STREQ(
        e.what(),
        "set_log_format is only available in traditional mode. Use set_output_format('traditional') first.");
  }
  try {
    manager.set_date_format("%H");
    ADD_FAILURE();
  } catch (const rt::ValueError& e) {
    EXPECT_STREQ(
        e.what(),
        "set_date_format is only available in traditional mode. Use set_output_format('traditional') first.");
  }

  // The switch has to come first, as the two setters throw in standardized mode.
  manager.set_output_format("traditional");
  manager.set_log_format("F %(message)s");
  manager.set_date_format("D");
  auto colored = std::dynamic_pointer_cast<ColoredFormatter>(managed->formatter());
  ASSERT_TRUE(colored);
  EXPECT_EQ(colored->fmt(), "F %(message)s");
  EXPECT_EQ(colored->datefmt(), "D");
  EXPECT_EQ(logging::root_logger().handlers()[0]->formatter(), colored) << "the default handler too";
  EXPECT_FALSE(direct->formatter()) << "a handler attached directly is not managed";
  // Choosing traditional again is not a no-op: it brings back the default formats and drops the
  // two custom ones. The formatter is fetched afresh from the handler to see this.
  manager.set_output_format("traditional");
  colored = std::dynamic_pointer_cast<ColoredFormatter>(managed->formatter());
  EXPECT_EQ(colored->fmt(), DEFAULT_LOG_FORMAT);
  EXPECT_EQ(colored->datefmt(), std::string(DEFAULT_DATE_FORMAT));
  manager.set_output_format("standardized");
  EXPECT_TRUE(std::dynamic_pointer_cast<StandardizedFormatter>(managed->formatter()));
  logging::root_logger().remove_handler(managed);
  logging::root_logger().remove_handler(direct);
}

TEST_F(LoggerManagerTest, JsonColourCanBeAskedFor) {
  LoggerManager manager;
  auto handler = std::make_shared<CaptureHandler>();
  manager.add_handler(handler);
  auto& logger = manager.get_logger(std::string("mgrtest.color"));
  // The handler was added before either switch, so the colour setting has to reach handlers
  // already attached.
  manager.set_json_color(false);
  logger.info("plain");
  manager.set_json_color(true);
  logger.info("green");
  auto lines = handler->lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("\"message\": \"plain\""), std::string::npos) << lines[0];
  // The colour codes sit inside the JSON quotes as raw escape bytes, not in an escaped JSON form.
  EXPECT_NE(lines[1].find("\"message\": \"\x1b[32mgreen\x1b[0m\""), std::string::npos) << lines[1];
  logging::root_logger().remove_handler(handler);
}

TEST_F(LoggerManagerTest, AdkBurstIsDroppedFromPropagatedRecords) {
  LoggerManager manager;
  auto handler = std::make_shared<CaptureHandler>();
  manager.add_handler(handler);
  // Both records come from the same logger and reach the handler by propagation, so the filter
  // must choose by message and not by logger name.
  logging::get_logger("google.adk.models").info("Updating LLM class for %s", "gemini-.*");
  logging::get_logger("google.adk.models").info("Model ready");
  EXPECT_EQ(handler->messages(), std::vector<std::string>{"Model ready"});
  logging::root_logger().remove_handler(handler);
}

}  // namespace
