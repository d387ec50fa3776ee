/*
 * Checks how a tool's single input value reaches `_arun` as positional and keyword arguments, and
 * how the blocking or unimplemented paths warn on the root logger and then throw
 * `NotImplementedError`. One tool echoes what `_arun` received, so the argument tests compare its
 * answer with the expected split; the other overrides nothing, so the base's own bodies run. The
 * fixture captures log records for as long as a test lives, which is why the refusal cases clear
 * them before each call. Coroutines are driven to their end with `run_blocking`, since without
 * that their bodies would not run.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ornil_agents/tools/base.hpp"
#include "ornil_agents/utils/logger_manager.hpp"
#include "runtime/async/run.hpp"
#include "runtime/value/errors.hpp"
#include "tests/support/log_capture.hpp"

namespace {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace logging = ornil::rt::logging;
using ornil_agents::tools::BaseTool;

// Answers with what _arun was given: {"args": [...], "kwargs": {...}}.
class RecordingTool : public BaseTool {
 public:
  RecordingTool() : BaseTool("recorder", "records its arguments") {}
  rt::Value _run(const rt::List&, const rt::Map&) override {
    ++run_calls;
    return rt::Value("ran");
  }
  rt::Awaitable<rt::Value> _arun(rt::List args, rt::Map kwargs) override {
    co_return rt::Value::map(
        {{"args", rt::Value(std::move(args))}, {"kwargs", rt::Value(std::move(kwargs))}});
  }
  // Shows whether `run` or `invoke` got as far as the override: both must throw before it, so the
  // refusal test expects 0.
  int run_calls = 0;
};

// Only the base's operations.
class BareTool : public BaseTool {
 public:
  BareTool() : BaseTool("bare") {}
};

class ToolsBase : public ::testing::Test {
 protected:
  // The root logger's warnings, "<logger> <message>".
  std::vector<std::string> warnings() {
    std::vector<std::string> out;
    for (const auto& r : capture.handler().records())
      if (r.levelno == logging::WARNING) out.push_back(r.name + " " + r.get_message());
    return out;
  }

  ornil_agents::utils::LoggerManager manager;
  ornil::testing::LogCapture capture;
};

TEST_F(ToolsBase, AMapIsSpreadIntoKeywordsAndAnythingElseIsTheOnePositionalArgument) {
  RecordingTool tool;
  const rt::Value dict_in_list = rt::Value::list({rt::Value::map({{"a", 1}})});
  struct Case {
    const char* what;
    rt::Value input;
    rt::Value args;
    rt::Value kwargs;
  };
  // The expected split, traced: {"a": 1, "b": 2} gives args [] and the same map as kwargs, while
  // [1, 2] gives args [[1, 2]], one argument that is a list and not two numbers. None still counts
  // as an argument, so args is [None], but an empty map leaves both sides empty.
  const Case cases[] = {
      {"two entries", rt::Value::map({{"a", 1}, {"b", 2}}), rt::Value::list({}),
       rt::Value::map({{"a", 1}, {"b", 2}})},
      {"empty map", rt::make_map(), rt::Value::list({}), rt::make_map()},
      {"text", rt::Value("hello"), rt::Value::list({"hello"}), rt::make_map()},
      {"list", rt::Value::list({1, 2}), rt::Value::list({rt::Value::list({1, 2})}), rt::make_map()},
      {"none", rt::Value(), rt::Value::list({rt::Value()}), rt::make_map()},
      {"only the top level", dict_in_list, rt::Value::list({dict_in_list}), rt::make_map()},
      {"nested map stays whole", rt::Value::map({{"m", rt::Value::map({{"x", 1}})}}), rt::Value::list({}),
       rt::Value::map({{"m", rt::Value::map({{"x", 1}})}})},
  };
  for (const Case& c : cases) {
    rt::Value got = rt::run_blocking(tool.arun(c.input));
    EXPECT_EQ(got.get("args"), c.args) << c.what;
    EXPECT_EQ(got.get("kwargs"), c.kwargs) << c.what;
    // Extra options never reach _arun, and calling the tool is arun.
    EXPECT_EQ(rt::run_blocking(tool.arun(c.input, rt::Map{{"callbacks", rt::Value::list({})}, {"x", 1}})),
              got)
        << c.what;
    EXPECT_EQ(rt::run_blocking(tool(c.input)), got) << c.what;
  }
  EXPECT_TRUE(warnings().empty());
}

TEST_F(ToolsBase, TheChatLayersRunSpreadsTheCheckedArgumentsAndKeepsTheConfigurationOut) {
  RecordingTool tool;
  rt::Value config = rt::Value::map({{"metadata", rt::Value::map({{"user", "u"}})}});
  rt::Value got = rt::run_blocking(tool.ainvoke(rt::Value::map({{"q", "x"}}), config));
  EXPECT_EQ(got.get("args"), rt::Value::list({}));
  // Compares the whole map, so a "metadata" key leaking in from the configuration would fail here.
  EXPECT_EQ(got.get("kwargs"), rt::Value::map({{"q", "x"}}));
}

TEST_F(ToolsBase, EveryBlockingPathWarnsOnTheRootLoggerThenRefuses) {
  RecordingTool tool;  // overrides _run and _arun; run and invoke still refuse
  BareTool bare;
  const std::string run_warning =
      "root BaseTool 'recorder' synchronous 'run' method was called but is not implemented. Use 'arun' "
      "instead.";
  const std::string run_error =
      "Tool recorder does not support sync execution. Please use the 'arun' method.";
  struct Case {
    const char* what;
    std::function<void()> call;
    std::string warning;
    std::string error;
  };
  const Case cases[] = {
      {"run",
       [&] {
         tool.run(rt::Value::map({{"a", 1}}));
       },
       run_warning, run_error},
      {"chat layer invoke",
       [&] {
         tool.invoke(rt::Value::map({{"a", 1}}));
       },
       run_warning, run_error},
      {"base _run",
       [&] {
         // Calls the base body directly with arguments already split, so its message differs from
         // the one `run` gives and does not point to 'arun'.
         bare._run({1}, {{"k", 2}});
       },
       "root BaseTool bare _run called, but not implemented.", "Tool bare does not support sync execution."},
      {"base _arun awaited", [&] { rt::run_blocking(bare.arun(rt::Value("x"))); },
       "root BaseTool bare _arun called, but not implemented.",
       "Tool bare does not support async execution."},
  };
  for (const Case& c : cases) {
    // Without this, warnings from the case before would still be captured and the exact
    // one-element comparison below would fail.
    capture.handler().clear();
    try {
      c.call();
      ADD_FAILURE() << c.what << " returned";
    } catch (const rt::NotImplementedError& e) {
      EXPECT_EQ(std::string(e.what()), c.error) << c.what;
    }
    EXPECT_EQ(warnings(), std::vector<std::string>{c.warning}) << c.what;
  }
  EXPECT_EQ(tool.run_calls, 0);
}

// The awaitable is destroyed at the closing brace without being awaited. Its body, warning
// included, starts only when awaited, as the "base _arun awaited" case above does.
TEST_F(ToolsBase, CallingTheBaseArunWithoutAwaitingDoesNothing) {
  BareTool bare;
  { rt::Awaitable<rt::Value> pending = bare._arun({}, {}); }
  EXPECT_TRUE(warnings().empty());
}

// The constructor itself throws, so no tool object with an empty name comes into being.
TEST_F(ToolsBase, AnEmptyNameIsRefusedByTheChatLayer) { EXPECT_THROW(BaseTool(""), rt::ValueError); }

}  // namespace
