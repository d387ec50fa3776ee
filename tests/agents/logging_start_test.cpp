// Logging is set up while the program starts. CTest runs each case in a process of its own, so
// what the root logger holds when a case begins is what the start-up left.
#include <gtest/gtest.h>

#include <algorithm>

#include "ornil_agents/utils/deprecation.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "tests/support/log_capture.hpp"

namespace {

namespace logging = ornil::rt::logging;
using ornil::testing::CaptureHandler;

TEST(LoggingAtStart, HandlersAttachedFromMainOnStayWhenTheLibraryFirstLogs) {
  auto& root = logging::root_logger();
  ASSERT_EQ(root.handlers().size(), 1u) << "the set-up ran before main";
  auto handler = std::make_shared<CaptureHandler>();
  root.add_handler(handler);
  // The first record of a library module, which takes its logger now.
  ornil_agents::utils::warn_deprecation("first record of the library");
  auto handlers = root.handlers();
  EXPECT_NE(std::find(handlers.begin(), handlers.end(), handler), handlers.end());
  EXPECT_EQ(handler->messages(), std::vector<std::string>{"first record of the library"});
  root.remove_handler(handler);
}

}  // namespace
