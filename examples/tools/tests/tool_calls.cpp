/*
 * Drives a tool's asynchronous call from synchronous test code and reports what came of it: the
 * text of a validation error, or the warnings logged meanwhile. expect_refused runs refusal on
 * each case and searches the text it returns, while deprecation_warnings listens on one named
 * logger as a coroutine makes the calls.
 */
#include "examples/tools/tests/tool_calls.hpp"

#include <gtest/gtest.h>

#include "runtime/async/run.hpp"
#include "runtime/log/logging.hpp"
#include "runtime/value/errors.hpp"
#include "runtime/value/json.hpp"

namespace example_tools_test {

namespace rt = ornil::rt;

std::string refusal(const ornil::lc::ToolPtr& tool, const std::string& args_json) {
  try {
    rt::run_blocking(tool->ainvoke(rt::parse_json(args_json)));
  } catch (const rt::ValidationError& e) {
    return e.what();
  }
  // ADD_FAILURE does not stop the test, so the empty text below goes back to expect_refused and
  // its remaining cases still run.
  ADD_FAILURE() << tool->name << " took " << args_json;
  return {};
}

void expect_refused(const ornil::lc::ToolPtr& tool, const std::vector<Refused>& cases) {
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.args_json);
    const std::string text = refusal(tool, c.args_json);
    EXPECT_NE(text.find(c.expected), std::string::npos) << text;
  }
}

namespace {

// emit runs under the handler's own lock, whichever thread logs.
class NotingHandler : public rt::logging::Handler {
 public:
  LoggedWarnings logged;

 protected:
  void emit(rt::logging::LogRecord& record) override {
    logged.messages.push_back(record.get_message());
    logged.threads.insert(std::this_thread::get_id());
  }
};

}  // namespace

LoggedWarnings deprecation_warnings(const ornil::lc::ToolPtr& tool, int calls) {
  auto handler = std::make_shared<NotingHandler>();
  rt::logging::Logger& deprecations = rt::logging::get_logger("ornil_agents.utils.deprecation");
  deprecations.add_handler(handler);
  std::thread::id loop;
  auto run = [&]() -> rt::Awaitable<void> {
    // Taken inside the coroutine, so it names the thread that makes the calls and can be compared
    // with the threads that logged.
    loop = std::this_thread::get_id();
    for (int i = 0; i < calls; ++i) {
      rt::Value none;
      co_await tool->ainvoke(none);
    }
  };
  rt::run(run());
  deprecations.remove_handler(handler);
  handler->logged.loop = loop;
  return handler->logged;
}

}  // namespace example_tools_test
